// Queued changes: copies, merging of later changes into earlier ones, and the lists that carry them.
#include <gtest/gtest.h>

#include <random>

#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamStorage.h"
#include "param_test_support.h"
#include "support/rt_counter.h"

using namespace paramtest;
using ulm::CAudioParam;
using ulm::CAudioParamChangeList;
using ulm::SAudioParamQueuedChange;

namespace
{

// Parameters are only compared by address here.
int g_paramTags[2];
// The casts give two distinct non-null addresses that hold plain ints, not parameters, so nothing
// run by these tests may dereference them.
CAudioParam* const kP1 = reinterpret_cast<CAudioParam*>(&g_paramTags[0]);
CAudioParam* const kP2 = reinterpret_cast<CAudioParam*>(&g_paramTags[1]);

// Queues the way the collector does while processing is stopped: merged when it can be, else a new copy.
void queue(CAudioParamChangeList& list, CAudioParam* param, const SAudioParamChange& c)
{
    // A false result leaves the change unqueued, whether no node fits or the fitting node refuses
    // it, so it must then be added as its own node. The node merged into need not be the tail:
    // queued after nodes for group 1 and for kP2, a change to kP1's group 0 still reaches the
    // first node.
    if (!list.mergeIntoLast(param, c)) list.add(param, c);
}

// Flat copy of one queued node, so a whole list can be compared with an expected vector and the
// copy no longer depends on the node's lifetime.
struct SNode
{
    CAudioParam* param;
    int32_t group, first, count;
    bool setLength;
    // Counted in numbers, not elements: a kFloat2 change with a count of 1 carries two values
    // here.
    std::vector<double> values;
    bool operator==(const SNode&) const = default;
};

// GoogleTest finds this operator through the namespace of SNode and prints nodes with it when a
// comparison fails. Any parameter other than kP1 is shown as p2.
std::ostream& operator<<(std::ostream& os, const SNode& n)
{
    os << (n.param == kP1 ? "p1" : "p2") << " g" << n.group << " [" << n.first << "+" << n.count
       << (n.setLength ? " set-length" : "") << "]";
    for (double v : n.values)
        os << " " << v;
    return os;
}

// Walks the list from its head and checks each node's internal pointers on the way, so a test that
// compares nodes also checks how they are linked.
std::vector<SNode> queuedNodes(const CAudioParamChangeList& list)
{
    std::vector<SNode> out;
    for (const SAudioParamQueuedChange* n = list.head(); n; n = n->next)
    {
        const SAudioParamChange& c = n->change;
        // The change must point at the node's own value storage, or be null when it has no
        // elements. A merge that regrows the values without updating this pointer is caught here.
        EXPECT_EQ(c.values, c.elementCount > 0 ? n->values.data() : nullptr);
        EXPECT_EQ(c.items, &n->items);
        out.push_back({n->param, c.group, c.firstElement, c.elementCount, c.setLength != 0,
                       std::vector<double>(n->values.begin(), n->values.end())});
        // The last node reached through next has to be the tail, or a later append would link in
        // the wrong place. An empty list never enters the loop, so tests check its null tail
        // themselves.
        if (!n->next)
        {
            EXPECT_EQ(n, list.tail());
        }
    }
    return out;
}

struct SQueued
{
    CAudioParam* param;
    int32_t group, first;
    std::vector<double> values;
    // The last two members have defaults so that table rows can leave them out and mean a plain
    // kFloat1 change.
    bool setLength = false;
    SAudioParamFormat format = kFloat1;
};

} // namespace

TEST(ParamChangeList, LaterChangesMergeIntoTheLastFittingNode)
{
    const int32_t whole = SAudioParamChange::kWholeSet;
    struct Case
    {
        const char* name;
        std::vector<SQueued> queued;
        std::vector<SNode> expected;
    };
    // A set-length change ends the group after its own last element: one value at 1 over four
    // values gives length 1 + 1 = 2, and the old third and fourth values go. The flag survives a
    // later plain change that covers the node, now with the longer end. A group change must not
    // move back across a whole-set node of its parameter, because it would then be applied before
    // that node and be overridden.
    const Case cases[] = {
        {"touching ranges merge", {{kP1, 0, 0, {1, 2}}, {kP1, 0, 2, {3, 4}}}, {{kP1, 0, 0, 4, false, {1, 2, 3, 4}}}},
        {"a gap keeps two nodes",
         {{kP1, 0, 0, {1, 2}}, {kP1, 0, 3, {4, 5}}},
         {{kP1, 0, 0, 2, false, {1, 2}}, {kP1, 0, 3, 2, false, {4, 5}}}},
        {"inside the node", {{kP1, 0, 0, {1, 2, 3, 4}}, {kP1, 0, 1, {8, 9}}}, {{kP1, 0, 0, 4, false, {1, 8, 9, 4}}}},
        {"before and into the node",
         {{kP1, 0, 2, {1, 2, 3}}, {kP1, 0, 0, {7, 8, 9}}},
         {{kP1, 0, 0, 5, false, {7, 8, 9, 2, 3}}}},
        {"touching the node's start", {{kP1, 0, 2, {1}}, {kP1, 0, 0, {7, 8}}}, {{kP1, 0, 0, 3, false, {7, 8, 1}}}},
        {"covering the node", {{kP1, 0, 2, {1}, true}, {kP1, 0, 1, {7, 8, 9}}}, {{kP1, 0, 1, 3, true, {7, 8, 9}}}},
        {"past the node's end", {{kP1, 0, 0, {1, 2}}, {kP1, 0, 1, {8, 9, 10}}}, {{kP1, 0, 0, 4, false, {1, 8, 9, 10}}}},
        {"set-length shortens the node",
         {{kP1, 0, 0, {1, 2, 3, 4}}, {kP1, 0, 1, {9}, true}},
         {{kP1, 0, 0, 2, true, {1, 9}}}},
        {"set-length starting before replaces the node",
         {{kP1, 0, 2, {1, 2}}, {kP1, 0, 1, {9}, true}},
         {{kP1, 0, 1, 1, true, {9}}}},
        {"set-length before a gap replaces the node too",
         {{kP1, 0, 5, {1, 2}}, {kP1, 0, 0, {9}, true}},
         {{kP1, 0, 0, 1, true, {9}}}},
        {"group after a whole-set change",
         {{kP1, 2, 0, {1}}, {kP1, whole, 0, {5}}, {kP1, 2, 0, {2}}},
         {{kP1, 2, 0, 1, false, {1}}, {kP1, whole, 0, 1, false, {5}}, {kP1, 2, 0, 1, false, {2}}}},
        {"whole-set changes never merge",
         {{kP1, whole, 0, {1}}, {kP1, whole, 0, {2}}},
         {{kP1, whole, 0, 1, false, {1}}, {kP1, whole, 0, 1, false, {2}}}},
        {"another format",
         {{kP1, 0, 0, {1}}, {kP1, 0, 0, {1, 2}, false, kFloat2}},
         {{kP1, 0, 0, 1, false, {1}}, {kP1, 0, 0, 1, false, {1, 2}}}},
        {"another group or parameter",
         {{kP1, 0, 0, {1}}, {kP1, 1, 0, {2}}, {kP2, 0, 0, {3}}, {kP1, 0, 1, {4}}},
         {{kP1, 0, 0, 2, false, {1, 4}}, {kP1, 1, 0, 1, false, {2}}, {kP2, 0, 0, 1, false, {3}}}},
    };
    for (const Case& c : cases)
    {
        CAudioParamChangeList list;
        for (const SQueued& q : c.queued)
            queue(list, q.param, change(q.group, q.first, q.values, q.format, q.setLength));
        EXPECT_EQ(queuedNodes(list), c.expected) << c.name;
    }
}

TEST(ParamChangeList, AppendingMergesIntoTheListsOwnNodes)
{
    const int32_t whole = SAudioParamChange::kWholeSet;
    CAudioParamChangeList list;
    // Built with add, which makes a node per call, so any merging seen below comes from
    // appendMerging alone.
    list.add(kP1, change(0, 0, {1, 2}));
    list.add(kP2, change(0, 0, {7}));
    CAudioParamChangeList other;
    other.add(kP1, change(0, 2, {3, 4}));
    other.add(kP1, change(whole, 0, {5}));
    other.add(kP1, change(0, 0, {6}));
    other.add(kP1, change(0, 1, {8}));
    other.add(kP2, change(0, 0, {9}));
    list.appendMerging(other);
    EXPECT_TRUE(other.isEmpty());
    EXPECT_EQ(other.tail(), nullptr);
    // {3, 4} starts at 2 where {1, 2} ends, giving four values, and p2's 9 replaces its 7. The
    // whole-set node of p1 blocks p1 only, so {6} becomes a new node behind it, and {8} at element
    // 1 then merges into that new node, leaving {6, 8}.
    const std::vector<SNode> expected = {{kP1, 0, 0, 4, false, {1, 2, 3, 4}},
                                         {kP2, 0, 0, 1, false, {9}},
                                         {kP1, whole, 0, 1, false, {5}},
                                         {kP1, 0, 0, 2, false, {6, 8}}};
    EXPECT_EQ(queuedNodes(list), expected);

    // Onto an empty list the nodes come over unmerged, even those that could merge.
    CAudioParamChangeList empty;
    CAudioParamChangeList mergeable;
    mergeable.add(kP1, change(0, 0, {1}));
    mergeable.add(kP1, change(0, 1, {2}));
    empty.appendMerging(mergeable);
    EXPECT_EQ(queuedNodes(empty).size(), 2u);

    // Plain appending keeps every node and empties the other list.
    empty.append(list);
    // Two nodes were there and four come over from the merged list.
    EXPECT_EQ(queuedNodes(empty).size(), 6u);
    EXPECT_TRUE(list.isEmpty());
    // The source is empty by now, so this append must leave both the nodes and the tail as they
    // are.
    empty.append(list);
    EXPECT_EQ(queuedNodes(empty).size(), 6u);
    empty.deleteAll();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.tail(), nullptr);
}

TEST(ParamChangeList, StringCopiesOwnTheirItems)
{
    const STexts first({"a", "b", "c"});
    const STexts second({"x", "y"}, 30);
    CAudioParamChangeList list;
    queue(list, kP1, first.change(0, 0));
    queue(list, kP1, second.change(0, 2));
    // Has to be fatal, since the head is dereferenced next.
    ASSERT_EQ(queuedNodes(list).size(), 1u);
    const SAudioParamQueuedChange& node = *list.head();
    // The first change covers elements 0 to 2 and the second starts at 2 with two texts, so "c" is
    // replaced and the node ends at 4. For texts the values are keys into the node's own items,
    // which is why both are passed.
    EXPECT_EQ(texts(node.items, node.values.data(), node.change.elementCount),
              (std::vector<std::string>{"a", "b", "x", "y"}));
    expectItemsOwned(node.items, std::vector<double>(node.values.begin(), node.values.end()));
    // The sources keep theirs.
    EXPECT_EQ(first.items.count(), 3u);
    EXPECT_EQ(second.items.count(), 2u);
}

namespace
{

std::string randomText(std::mt19937& rng)
{
    return "t" + std::to_string(rng() % 1000);
}

// Values of a random record, or its texts in items.
SAudioParamChange randomChange(std::mt19937& rng, const SAudioParamFormat& format, int32_t group,
                               std::vector<double>& values, STexts*& texts, int32_t maxFirst)
{
    const int32_t first = int32_t(rng() % (maxFirst + 1));
    // Zero to four elements, so empty changes are drawn as well, with and without set-length.
    const int32_t count = int32_t(rng() % 5);
    const bool setLength = rng() % 10 < 3;
    values.clear();
    if (format.hasItems())
    {
        std::vector<std::string> t;
        for (int32_t i = 0; i < count; ++i)
            t.push_back(randomText(rng));
        // The caller owns this object and must keep it until the returned change is no longer
        // used. For formats without items the pointer stays untouched and the numbers go into the
        // caller's vector instead.
        texts = new STexts(t, int32_t(rng() % 5));
        return texts->change(group, first, setLength);
    }
    for (int32_t i = 0; i < count * format.elementSize; ++i)
        values.push_back(double(rng() % 100));
    return change(group, first, values, format, setLength);
}

// Draws zero to three groups, so the group a change addresses may not exist yet when it is
// applied.
CAudioParamStorage randomSet(std::mt19937& rng, const SAudioParamFormat& format)
{
    const int32_t groups = int32_t(rng() % 4);
    const int32_t fallbackElements = int32_t(rng() % 4);
    if (format.hasItems())
    {
        std::vector<std::string> f;
        for (int32_t i = 0; i < fallbackElements; ++i)
            f.push_back(randomText(rng));
        std::vector<std::vector<std::string>> g(groups);
        for (auto& group : g)
            for (uint32_t e = rng() % 7; e > 0; --e)
                group.push_back(randomText(rng));
        return stringSet(g, f);
    }
    std::vector<double> f;
    for (int32_t i = 0; i < fallbackElements * format.elementSize; ++i)
        f.push_back(double(-1 - int32_t(rng() % 100)));
    std::vector<std::vector<double>> g(groups);
    // Drawing zero to six elements and multiplying by the element size keeps every group at whole
    // elements.
    for (auto& group : g)
        for (uint32_t v = (rng() % 7) * uint32_t(format.elementSize); v > 0; --v)
            group.push_back(double(rng() % 100));
    return floatSet(g, f, format);
}

// What a reader of the set sees: element counts and values, or texts.
std::string describeStorage(const CAudioParamStorage& s)
{
    std::string out;
    for (int32_t g = 0; g < s.groupCount(); ++g)
    {
        // The mark before each group keeps empty groups visible, so sets that differ only in group
        // count or in where a value sits do not compare equal. Texts are compared rather than
        // keys, as two equal sets may number their items differently.
        out += "|";
        if (s.format().hasItems())
            for (const std::string& t : texts(s.items(), s.groupValues(g), s.elementCount(g)))
                out += t + ",";
        else
            for (double v : groupValues(s, g))
                out += std::to_string(v) + ",";
    }
    return out;
}

} // namespace

TEST(ParamChangeList, MergedNodeAppliedOnceEqualsBothChangesInOrder)
{
    // The fixed seed makes a reported round repeatable, as long as the order and number of draws
    // stay the same.
    std::mt19937 rng(1234);
    for (const SAudioParamFormat& format : {kFloat1, kFloat2, kString})
    {
        int merged = 0;
        for (int round = 0; round < 3000; ++round)
        {
            const CAudioParamStorage set = randomSet(rng, format);
            const int32_t group = int32_t(rng() % 3);
            std::vector<double> qValues, cValues;
            STexts *qTexts = nullptr, *cTexts = nullptr;
            // Starts up to 7 and 9 with at most four elements give overlaps, touching ranges and
            // gaps on both sides.
            const SAudioParamChange q = randomChange(rng, format, group, qValues, qTexts, 7);
            const SAudioParamChange c = randomChange(rng, format, group, cValues, cTexts, 9);

            CAudioParamStorage sequential = set;
            sequential.applyChange(q);
            sequential.applyChange(c);

            // The node takes its own copy of q, so q still describes the first change after the
            // merge and can be used for the gap check below.
            SAudioParamQueuedChange node(kP1, q);
            const std::vector<double> before(node.values.begin(), node.values.end());
            if (node.merge(c))
            {
                ++merged;
                CAudioParamStorage once = set;
                once.applyChange(node.change);
                ASSERT_EQ(describeStorage(once), describeStorage(sequential))
                    << format.dataType << " round " << round;
                expectItemsOwned(once);
                if (format.hasItems())
                    expectItemsOwned(node.items, std::vector<double>(node.values.begin(), node.values.end()));
            }
            else
            {
                // Only a gap refuses; the node is unchanged.
                const bool gap = c.firstElement > q.firstElement ? c.firstElement > q.firstElement + q.elementCount
                                                                 : !c.setLength &&
                                                                       c.firstElement + c.elementCount < q.firstElement;
                // With q at 2 holding one element, a change at 3 touches its end and must merge,
                // while one at 4 leaves a gap. A change at 0 with one element ends at 1 and is
                // refused too, unless it sets the length, because that drops everything q wrote.
                EXPECT_TRUE(gap) << "round " << round;
                EXPECT_EQ(std::vector<double>(node.values.begin(), node.values.end()), before);
                EXPECT_EQ(node.change.firstElement, q.firstElement);
                EXPECT_EQ(node.change.elementCount, q.elementCount);
            }
            // Null for the float formats, where deleting does nothing.
            delete qTexts;
            delete cTexts;
            // A fatal assertion inside a helper only leaves that helper, so the test has to stop
            // itself here.
            if (HasFatalFailure()) return;
        }
        // Without this bound the comparison above could pass simply because hardly any pair was
        // merged.
        EXPECT_GT(merged, 1000) << format.dataType;
    }
}

TEST(ParamChangeList, OrdinaryChangesMakeNoSystemHeapCallOnceWarm)
{
    ULM_REQUIRE_RT_COUNTING();
    // These vectors and the storage are built before counting starts, so their own allocations are
    // not counted.
    const std::vector<double> eight{1, 2, 3, 4, 5, 6, 7, 8}, three{9, 10, 11}, one{12};
    CAudioParamStorage audioSide = floatSet({{0}, {0}, {0}});
    // One full cycle: add, merge inside a node and at its end, append with and without merging,
    // apply, then delete. The storage is captured by reference and keeps what earlier runs left in
    // it.
    auto run = [&] {
        CAudioParamChangeList list;
        list.add(kP1, change(0, 0, eight));
        list.add(kP2, change(1, 0, three));
        list.mergeIntoLast(kP1, change(0, 2, three));
        list.mergeIntoLast(kP2, change(1, 3, one, kFloat1, true));
        CAudioParamChangeList other;
        other.add(kP1, change(0, 5, three));
        other.add(kP1, change(SAudioParamChange::kWholeSet, 0, eight));
        other.add(kP2, change(1, 1, one));
        list.appendMerging(other);
        CAudioParamChangeList more;
        more.add(kP1, change(2, 0, eight, kFloat2));
        list.append(more);
        // What the audio thread then does with them.
        for (const SAudioParamQueuedChange* node = list.head(); node; node = node->next)
            audioSide.applyChange(node->change);
        list.deleteAll();
    };
    // The warm-up runs take the same path as the measured one, so whatever the lists and the
    // storage need for the first time is obtained before counting.
    run();
    run();
    ulm::test::SRtCounts counts;
    {
        ulm::test::CRtCountScope scope;
        run();
        // Read inside the scope and checked after it, so the assertions themselves add nothing to
        // the counts.
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}
