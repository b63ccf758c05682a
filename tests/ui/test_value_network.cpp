// The layout value network: evaluation of formulas, propagation, node and constant stores, queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "area_test_support.h"
#include "support/log_capture.h"

using namespace ulm;
using namespace uitest;

namespace {

// Checks a store of numeric nodes whose values come from postfix token formulas run on a stack.
// Setting a formula links the node into the dependents list of the nodes it reads, so a later
// change to one of those recomputes its readers and puts the owners of changed nodes in the update
// queue. The fixture supplies one network plus areas that serve as owners, and its short helpers
// allocate nodes, intern constants and set formulas. Tests that count queued owners first detach
// and release the update queue, because earlier set-up calls have already filled it. The random
// test rebuilds the links from the formulas and compares them with the stored ones.
struct Net : ::testing::Test
{
    CValueNetwork net;
    // Owners to queue: areas of a window of their own, which this network only queues.
    AreaTree t;
    std::vector<CViewArea*> owners;

    // Creates areas up to index i on demand and returns the same pointer on later calls, so a test
    // can name an owner by number and compare it with queue entries. The tree holds the areas; the
    // vector only points at them.
    CViewArea* owner(int i)
    {
        while (int(owners.size()) <= i)
        {
            owners.push_back(&t.add(t.root()));
            t.drain(); // out of their own window's queues
        }
        return owners[size_t(i)];
    }
    int32_t alloc(int who = 0)
    {
        SValueNode* address = nullptr;
        const int32_t index = net.allocNode(owner(who), &address);
        EXPECT_EQ(address, net.node(index));
        return index;
    }
    double value(int32_t n) const { return net.node(n)->value; }
    int32_t k(double v) { return net.addConstant(v); }
    // Token 0 is followed by a constant's index and token 13 by a node's index; the operators
    // stand alone and work on the values pushed before them. {13, a, 0, k(2), 10} therefore means
    // a * 2.
    void formula(int32_t n, std::vector<int32_t> tokens) { net.setFormula(n, tokens.data(), int32_t(tokens.size())); }
    // A queue does not exist until something is put in it, so a missing update queue counts as
    // zero entries.
    int updates() const { return net.queue(kUpdateQueue) ? net.queue(kUpdateQueue)->count() : 0; }
};

TEST_F(Net, TokenTable)
{
    // The result starts as NaN, which compares unequal to everything, so an evaluation that
    // returned true without writing a result would still fail the comparison.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::vector<double> constants; // pushed in order
        std::vector<int32_t> ops;
        double expected;
    };
    // Token 6 takes a count from the top, then the greatest of that many values: {5, 9, 7, 3}
    // gives 9. A count of zero gives 0, and -1e30 comes out as -1e20, the floor the search starts
    // from. Token 8 raises to the lower bound before it caps at the upper one, so with crossed
    // bounds the upper wins: 5, 7, 6 goes to 7, then 6. Token 2 divides the first value by the
    // second and yields the third when the divisor is zero. Token 12 takes halves away from zero,
    // so -2.5 gives -3.
    const Case cases[] = {
        {{2.5}, {12}, 3.0},
        {{-2.5}, {12}, -3.0},
        {{0.49999999999999994}, {12}, 1.0}, // floor(x + 0.5), as the rule is written
        {{2.7}, {4}, 2.0},
        {{-2.5}, {4}, -3.0},
        {{7}, {3}, 3.5},
        {{5, 9, 7, 3}, {6}, 9.0},
        {{0}, {6}, 0.0},
        {{-1e30, 1}, {6}, -1e20},
        {{5, 1, 7}, {8}, 5.0},
        {{9, 1, 7}, {8}, 7.0},
        {{0, 1, 7}, {8}, 1.0},
        {{5, 7, 6}, {8}, 6.0},
        {{6, 4}, {1}, 1.5},
        {{6, 4}, {5}, 6.0},
        {{6, 4}, {7}, 4.0},
        {{6, 4}, {9}, 2.0},
        {{6, 4}, {10}, 24.0},
        {{6, 4}, {11}, 10.0},
        {{6, 4, 99}, {2}, 1.5},
        {{6, 0, 99}, {2}, 99.0},
        {{6}, {77, -3}, 6.0}, // unknown tokens are skipped
    };
    for (const Case& c : cases)
    {
        // Constants that lie close together share a slot, so each case gets its own pool; a value
        // left by an earlier case can't stand in for its own.
        CValueNetwork fresh;
        std::vector<int32_t> tokens;
        for (double v : c.constants)
            tokens.insert(tokens.end(), {kTokConst, fresh.addConstant(v)});
        tokens.insert(tokens.end(), c.ops.begin(), c.ops.end());
        double result = nan;
        ASSERT_TRUE(fresh.evaluate(tokens.data(), int32_t(tokens.size()), result)) << c.expected;
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(Net, DivisionFallsBackForZeroAndInfiniteDivisor)
{
    const int32_t a = alloc(), b = alloc(), c = alloc(), n = alloc();
    net.setValue(a, 12.0);
    net.setValue(b, 4.0);
    net.setValue(c, -7.0);
    // Computes a / b with c as the fallback: 12 / 4 is 3, a zero b gives -7, and b = 2 gives 6.
    // The formula is set once; the later results come from propagation when b changes.
    formula(n, {13, a, 13, b, 13, c, 2});
    EXPECT_EQ(value(n), 3.0);
    net.setValue(b, 0.0);
    EXPECT_EQ(value(n), -7.0);
    net.setValue(b, 2.0);
    EXPECT_EQ(value(n), 6.0);
}

TEST_F(Net, UnevaluableFormulasLeaveTheValue)
{
    const int32_t n = alloc(), other = alloc();
    const int32_t five = k(5), zero = k(0), huge = k(1e300);
    std::vector<int32_t> overflow;
    // The 256 additions would reduce 257 values to exactly one, so the formula is balanced and
    // only the stack's depth limit can reject it.
    for (int i = 0; i < 257; ++i)
        overflow.insert(overflow.end(), {kTokConst, five});
    for (int i = 0; i < 256; ++i)
        overflow.push_back(kTokAdd);
    std::vector<int32_t> fullStack;
    for (int i = 0; i < 256; ++i)
        fullStack.insert(fullStack.end(), {kTokConst, five});
    fullStack.insert(fullStack.end(), {255, 6});
    std::vector<std::vector<int32_t>> rejected = {
        {0, five, 0, five},             // two values left
        {},                             // nothing left (empty: the node stays plain)
        {0, five, 0, zero, 1},          // 5 / 0 is infinite
        {0, zero, 0, zero, 1},          // NaN
        {0, huge, 0, huge, 10},         // overflow to infinity
        {0, five, 0, k(-1), 6},         // negative count
        {0, five, 0, k(2), 6},          // count above the values below it
        {0, five, 0, k(1e12), 6},       // far above
        {0, 999},                       // constant outside the pool
        {13, 1 << 20},                  // node outside the store
        {13, -5},                       // negative node
        {0, five, 13},                  // ends inside an operand
        {0},                            // ends inside an operand
        {11},                           // too few operands
        {0, five, 8},                   // too few operands for a clamp
        overflow,                       // more than 256 values
        fullStack,                      // 256 fine, but the count 255 comes on top: 257
    };
    for (const auto& tokens : rejected)
    {
        // Puts a known value in place, then empties the update queue, so that an entry found
        // afterwards can only come from the rejected formula.
        net.setValue(n, 42.0);
        CValueNetwork::releaseQueue(net.detachQueue(kUpdateQueue));
        net.setFormula(n, tokens.data(), int32_t(tokens.size()));
        EXPECT_EQ(value(n), 42.0);
        EXPECT_EQ(updates(), 0);
    }
    // A change within the tolerance is no change.
    net.setValue(other, 1.0);
    CValueNetwork::releaseQueue(net.detachQueue(kUpdateQueue));
    // The sum rounds to the next double above 1.0, so the two values really differ and a plain
    // equality test would treat this as a change.
    net.setValue(other, 1.0 + 2.2e-16);
    EXPECT_EQ(value(other), 1.0);
    EXPECT_EQ(updates(), 0);
    // NaN and infinity are refused by setValue as well, not just as formula results: the old value
    // stays and no owner is queued.
    net.setValue(other, std::numeric_limits<double>::quiet_NaN());
    net.setValue(other, std::numeric_limits<double>::infinity());
    EXPECT_EQ(value(other), 1.0);
    EXPECT_EQ(updates(), 0);
}

TEST_F(Net, SameFormulaDoesNothing)
{
    const int32_t a = alloc(1), n = alloc(2);
    net.setValue(a, 3.0);
    formula(n, {13, a, 0, k(2), 10});
    EXPECT_EQ(value(n), 6.0);
    CValueNetwork::releaseQueue(net.detachQueue(kUpdateQueue));
    // Writes the field directly, past setValue, so nothing is propagated or queued. If the formula
    // were evaluated again the value would return to 6.
    net.node(n)->value = 100.0; // a recompute would show
    formula(n, {13, a, 0, k(2), 10});
    EXPECT_EQ(value(n), 100.0);
    EXPECT_EQ(updates(), 0);
    // Setting the same formula again must not add a second link from a to its reader.
    EXPECT_EQ(net.node(a)->dependents.count(), 1);
}

TEST_F(Net, ChainStopsAtTheLevelLimit)
{
    ulmtest::LogCapture log;
    std::vector<int32_t> chain;
    // Each node gets an owner of its own, so the order of the queue later shows the order in which
    // the nodes were finished.
    for (int i = 0; i < 201; ++i)
        chain.push_back(alloc(i));
    const int32_t one = k(1);
    // Built from front to back, each node reads one that already has its value and has no readers
    // itself yet, so building never recurses deeply. Node i ends up with the value i.
    for (int i = 1; i < 201; ++i)
        formula(chain[i], {13, chain[i - 1], 0, one, 11});
    for (int i = 0; i < 201; ++i)
        ASSERT_EQ(value(chain[i]), double(i));
    log.lines.clear();

    // Evaluating the formula of the first node counts as level 1, so node 199 is level 200 and
    // node 200 would be level 201. That last step is refused and logged, and the node keeps its
    // old 200 instead of reaching 300.
    formula(chain[0], {0, k(100)});
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(value(chain[i]), 100.0 + i);
    EXPECT_EQ(value(chain[200]), 200.0);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Too many recursions (level 201)"});

    log.lines.clear();
    CValueNetwork::releaseQueue(net.detachQueue(kUpdateQueue));
    // A directly set value uses up no level: the first reader is level 1 and node 200 is level
    // 200, so the same chain now updates to its end.
    net.setValue(chain[0], 1000.0);
    for (int i = 0; i < 201; ++i)
        EXPECT_EQ(value(chain[i]), 1000.0 + i);
    EXPECT_TRUE(log.lines.empty());
    // The deepest owner is queued first.
    ASSERT_EQ(updates(), 201);
    // A node passes its change on to its readers before its own owner is queued, which is why the
    // end of the chain comes first.
    EXPECT_EQ((*net.queue(kUpdateQueue))[0], owner(200));
    EXPECT_EQ((*net.queue(kUpdateQueue))[200], owner(0));
}

TEST_F(Net, ConstantsAreInterned)
{
    const int32_t a = k(1000);
    // The match is relative to size: 1000.05 differs from 1000 by 5 parts in 100000 and shares its
    // slot, while 1000.5 differs by 5 in 10000 and gets a new one. The slot keeps the first value,
    // so asking for 100.005 reads back as 100. Zero matches only itself here, not even 1e-300.
    EXPECT_EQ(k(1000.05), a);
    const int32_t b = k(1000.5);
    EXPECT_NE(b, a);
    const int32_t c = k(100.0);
    EXPECT_EQ(net.constant(k(100.005)), 100.0);
    EXPECT_EQ(k(100.005), c);
    const int32_t z = k(0.0);
    EXPECT_EQ(k(0.0), z);
    EXPECT_NE(k(1e-300), z);
    const int32_t count = net.constantCount();
    // NaN equals nothing, itself included, so each request for it adds another slot.
    const int32_t nan1 = k(std::nan("")), nan2 = k(std::nan(""));
    EXPECT_NE(nan1, nan2);
    EXPECT_EQ(net.constantCount(), count + 2);
}

TEST_F(Net, PagesAndFreeList)
{
    std::vector<int32_t> nodes;
    for (int i = 0; i < 2048; ++i)
        nodes.push_back(alloc());
    EXPECT_EQ(net.pageCount(), 1);
    EXPECT_EQ(nodes.front(), 0);
    EXPECT_EQ(nodes.back(), 2047);
    SValueNode* first = net.node(0);
    nodes.push_back(alloc());
    EXPECT_EQ(net.pageCount(), 2);
    // The node count is the capacity of the pages, 2 * 2048, not the number of nodes handed out,
    // which is 2049 here.
    EXPECT_EQ(net.nodeCount(), 4096);
    EXPECT_EQ(nodes.back(), 2048);
    EXPECT_EQ(net.node(0), first); // pages never move

    net.setValue(nodes[5], 9.0);
    net.freeNode(nodes[5]);
    net.freeNode(nodes[7]);
    EXPECT_EQ(alloc(), nodes[7]); // last released first
    const int32_t again = alloc();
    EXPECT_EQ(again, nodes[5]);
    // A reused node starts again at zero; the 9 set before its release must not show through.
    EXPECT_EQ(value(again), 0.0);
    // With both released nodes taken again, allocation goes on after the highest index used so
    // far.
    EXPECT_EQ(alloc(), 2049);
}

// Pages are kept in pool-sized blocks: every node keeps its address and its own value across block and page
// boundaries, a chain reads across them, and a network built where another was released starts from fresh nodes.
TEST_F(Net, NodesAcrossBlocksAndPages)
{
    constexpr int32_t count = 2 * CValueNetwork::kPageSize + 100;
    std::vector<SValueNode*> addresses;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t n = alloc();
        ASSERT_EQ(n, i);
        addresses.push_back(net.node(n));
        net.setValue(n, double(i + 1));
    }
    EXPECT_EQ(net.pageCount(), 3);
    for (int32_t i = 0; i < count; ++i)
    {
        ASSERT_EQ(net.node(i), addresses[size_t(i)]) << i;
        ASSERT_EQ(value(i), double(i + 1)) << i;
    }
    EXPECT_EQ(std::set<SValueNode*>(addresses.begin(), addresses.end()).size(), size_t(count));
    // Each node adds one to the one before it, across block boundaries and the first page's end.
    const int32_t start = CValueNetwork::kPageSize - 70, end = CValueNetwork::kPageSize + 70;
    // The run of 140 steps stays below the propagation limit of 200 levels, so the change to the
    // first node reaches the last: 10 + 140 = 150.
    for (int32_t i = start + 1; i <= end; ++i)
        formula(i, {13, i - 1, 0, k(1), 11});
    net.setValue(start, 10.0);
    EXPECT_EQ(value(end), 10.0 + (end - start));

    {
        // The inner scope destroys this network before the next one is built, so its memory can be
        // handed out again. Each formula has 43 tokens, 20 reads of the previous node and a
        // maximum over 20 values.
        CValueNetwork spilled;
        for (int32_t i = 0; i < count; ++i)
            spilled.allocNode(owner(0), nullptr);
        for (int32_t i = 1; i < count; ++i)
        {
            std::vector<int32_t> tokens;
            for (int32_t j = 0; j < 20; ++j) // beyond the formula's inline room
                tokens.insert(tokens.end(), {13, i - 1});
            tokens.insert(tokens.end(), {0, spilled.addConstant(20), 6});
            spilled.setFormula(i, tokens.data(), int32_t(tokens.size()));
        }
    }
    CValueNetwork fresh;
    for (int32_t i = 0; i < count; ++i)
    {
        SValueNode* n = fresh.node(fresh.allocNode(nullptr, nullptr));
        ASSERT_EQ(n->value, 0.0);
        ASSERT_TRUE(n->formula.isEmpty());
        ASSERT_TRUE(n->dependents.isEmpty());
    }
}

TEST_F(Net, ReleaseDropsTheReadersFormulas)
{
    const int32_t a = alloc(), b = alloc(), reader = alloc(), other = alloc();
    net.setValue(a, 2.0);
    net.setValue(b, 3.0);
    formula(reader, {13, a, 13, b, 11});
    formula(other, {13, b, 0, k(1), 11});
    EXPECT_EQ(value(reader), 5.0);
    net.freeNode(a);
    EXPECT_EQ(value(reader), 5.0);
    EXPECT_TRUE(net.node(reader)->formula.isEmpty());
    // The reader's other link went with its formula: a later release of b keeps the reader's new formula.
    EXPECT_EQ(net.node(b)->dependents.indexOf(reader), -1);
    // The new node takes the index a had, since the last released node is reused first. The
    // reader's new formula thus names the same index as its dropped one.
    const int32_t c = alloc();
    net.setValue(c, 1.0);
    formula(reader, {13, c});
    net.freeNode(b);
    EXPECT_FALSE(net.node(reader)->formula.isEmpty());
    EXPECT_TRUE(net.node(other)->formula.isEmpty());
    EXPECT_EQ(value(other), 4.0);
}

TEST_F(Net, ClearFormulaKeepsTheValue)
{
    const int32_t a = alloc(), n = alloc();
    net.setValue(a, 2.0);
    formula(n, {13, a});
    net.clearFormula(n);
    net.setValue(a, 5.0);
    EXPECT_EQ(value(n), 2.0);
    // Clearing cuts the link on both sides: the node loses its formula and a no longer lists it as
    // a reader, so a's change to 5 has nowhere to go.
    EXPECT_TRUE(net.node(a)->dependents.isEmpty());
}

TEST_F(Net, QueuesAddOnceAndRemove)
{
    net.requestLayout(owner(1));
    net.requestLayout(owner(2));
    // A repeated request neither adds a second entry nor moves the first one, so owner 1 stays at
    // the front.
    net.requestLayout(owner(1));
    ASSERT_EQ(net.queue(kLayoutQueue)->count(), 2);
    EXPECT_EQ((*net.queue(kLayoutQueue))[0], owner(1));
    EXPECT_EQ(net.queue(kContentQueue), nullptr);
    net.requestContentUpdate(owner(1));
    net.requestRepaint(owner(1));
    net.queueUpdate(owner(1));
    net.queueUpdate(owner(3));
    net.removeFromQueues(owner(1));
    EXPECT_EQ(net.queue(kLayoutQueue)->count(), 1);
    // Removing the last entry leaves an empty queue in place, unlike the null returned for a queue
    // that was never used.
    EXPECT_EQ(net.queue(kContentQueue)->count(), 0);
    EXPECT_EQ(net.queue(kRepaintQueue)->count(), 0);
    EXPECT_EQ(net.queue(kUpdateQueue)->count(), 1);
    EXPECT_EQ((*net.queue(kUpdateQueue))[0], owner(3));
}

// Collects the nodes a formula reads. The operand after a node or constant token is stepped over,
// otherwise a constant at index 13 would be taken for a node token. Repeated reads collapse into
// one entry, and a node token with no operand adds nothing.
std::set<int32_t> reads(const SValueNode& n)
{
    std::set<int32_t> nodes;
    for (int32_t t = 0; t < n.formula.count(); ++t)
    {
        if (n.formula[t] == kTokNode && t + 1 < n.formula.count())
            nodes.insert(n.formula[t + 1]);
        if (n.formula[t] == kTokNode || n.formula[t] == kTokConst)
            ++t;
    }
    return nodes;
}

// Random operations keep the links matching the formulas, free nodes empty and every value finite.
TEST_F(Net, RandomOperationsKeepTheInvariants)
{
    // The fixed seed makes each run repeat the same operations, so the step number printed on
    // failure leads back to the same state.
    std::mt19937 rng(1234);
    std::vector<int32_t> live;
    std::set<int32_t> freed;
    const auto pick = [&] { return live[rng() % live.size()]; };
    const int32_t constants[] = {k(0), k(1), k(-2.5), k(3), k(1e6), k(0.5)};
    for (int step = 0; step < 4000; ++step)
    {
        const unsigned op = rng() % 10;
        // With fewer than four live nodes the step always allocates, so pick() and the release
        // branch never take a remainder by zero. Otherwise allocation is twice as likely as
        // release, and the network tends to grow.
        if (live.size() < 4 || op < 2)
        {
            const int32_t n = alloc(int(rng() % 5));
            live.push_back(n);
            // Allocation may hand back a released index, which must then leave the freed set or
            // the final check would expect it to be empty.
            freed.erase(n);
        }
        else if (op < 3)
        {
            const size_t at = rng() % live.size();
            net.freeNode(live[at]);
            freed.insert(live[at]);
            live.erase(live.begin() + long(at));
        }
        else if (op < 8)
        {
            // The tokens are strung together blindly, so many formulas can't be evaluated, and a
            // node may read itself or form a cycle. The links must match the formula in these
            // cases too. Operators are drawn from 1 to 12, leaving out 0 and 13, which would
            // swallow the next token as an operand.
            std::vector<int32_t> tokens;
            const int len = int(rng() % 8);
            for (int i = 0; i < len; ++i)
            {
                const unsigned kind = rng() % 3;
                if (kind == 0)
                    tokens.insert(tokens.end(), {kTokNode, pick()});
                else if (kind == 1)
                    tokens.insert(tokens.end(), {kTokConst, constants[rng() % 6]});
                else
                    tokens.push_back(int32_t(1 + rng() % 12));
            }
            formula(pick(), tokens);
        }
        else
            net.setValue(pick(), double(int(rng() % 200)) - 100.0);

        for (int32_t i : live)
        {
            const SValueNode& n = *net.node(i);
            ASSERT_TRUE(std::isfinite(n.value));
            // Links are checked both ways: each read must be listed by the node it reads, and each
            // listed reader must be live, listed once and really read this node. One link stands
            // for several reads by the same formula.
            for (int32_t j : reads(n))
                ASSERT_EQ(net.node(j)->dependents.indexOf(i) >= 0, true) << "step " << step;
            std::set<int32_t> seen;
            for (int32_t d : n.dependents)
            {
                ASSERT_TRUE(seen.insert(d).second) << "listed twice";
                ASSERT_FALSE(freed.count(d)) << "a free node listed as reader";
                ASSERT_TRUE(reads(*net.node(d)).count(i)) << "a link without a read";
            }
        }
        // A released node must be cleared at the release itself, not just when it is next
        // allocated, so this holds while it waits in the free list.
        for (int32_t f : freed)
        {
            ASSERT_EQ(net.node(f)->value, 0.0);
            ASSERT_TRUE(net.node(f)->formula.isEmpty());
        }
    }
}

} // namespace
