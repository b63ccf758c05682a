/*
 * Checks the sorted map and set against the standard library's containers and against fixed
 * expected orders. blackHeight walks a tree's links recursively, isRedBlack turns its result into
 * a pass or a failure, and sameInOrder compares contents with a reference entry by entry; the
 * random tests run both checks as they change a container. The other tests pin down key order by
 * type, floor lookup, node addresses that stay put, teardown, copy and move. The teardown test
 * relies on a shared log that must be emptied before use.
 */
#include "Core/CMap.h"
#include "Core/CRBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

using ulm::CMap;
using ulm::CRBNode;
using ulm::CRBTree;
using ulm::CSet;

namespace {

// Black height of the subtree, checking links and colours on the way; -1 on any fault.
int blackHeight(const CRBNode* node, const CRBNode* parent, uint32_t& nodes)
{
    // An empty subtree has height 1. A node with one black leaf and no other child therefore
    // fails, as its sides measure 2 and 1.
    if (!node)
        return 1;
    ++nodes;
    // The parent link must lead back to the node the walk came from, and the colour must be
    // exactly 0 or 1.
    if (node->parent != parent || node->red > 1)
        return -1;
    if (node->red && ((node->left && node->left->red) || (node->right && node->right->red)))
        return -1;
    const int left = blackHeight(node->left, node, nodes);
    const int right = blackHeight(node->right, node, nodes);
    // A fault on the left is caught by the sign. A fault on the right alone gives -1 against a
    // left height of at least 1, so the second test catches it.
    if (left < 0 || left != right)
        return -1;
    // Only black nodes add to the height: a black root with two red leaves gets 1 from each side
    // and returns 2.
    return left + (node->red ? 0 : 1);
}

::testing::AssertionResult isRedBlack(const CRBTree& tree)
{
    // blackHeight accepts a red node at the top, so the root's colour has to be tested here.
    if (tree.root() && tree.root()->red)
        return ::testing::AssertionFailure() << "red root";
    uint32_t nodes = 0;
    if (blackHeight(tree.root(), nullptr, nodes) < 0)
        return ::testing::AssertionFailure() << "broken links, red-red or unequal black heights";
    // Catches a stored count that no longer agrees with the nodes reachable through the links.
    if (nodes != tree.count())
        return ::testing::AssertionFailure() << "count " << tree.count() << " but " << nodes << " nodes";
    return ::testing::AssertionSuccess();
}

// Walks the container and the reference side by side. The counts are compared first, so that a
// walk of count() nodes never reads past the reference's end.
template <class Map, class Reference>
::testing::AssertionResult sameInOrder(const Map& map, const Reference& reference)
{
    if (map.count() != reference.size())
        return ::testing::AssertionFailure() << "count " << map.count() << " vs " << reference.size();
    auto expected = reference.begin();
    for (const auto& node : map)
    {
        // Decided at compile time: a std::map iterator has a second to compare as the value, while
        // a std::set of plain numbers has none and only its keys are compared.
        if constexpr (requires { expected->second; })
        {
            if (node.key != expected->first || node.value != expected->second)
                return ::testing::AssertionFailure() << "differs at key " << expected->first;
        }
        else if (node.key != *expected)
            return ::testing::AssertionFailure() << "differs at key " << *expected;
        ++expected;
    }
    return ::testing::AssertionSuccess();
}

// Collects the nodes in ascending order by following next() from first() until it returns null.
template <class Map>
std::vector<typename Map::Node*> nodesOf(const Map& map)
{
    std::vector<typename Map::Node*> nodes;
    for (auto* node = map.first(); node; node = Map::next(node))
        nodes.push_back(node);
    return nodes;
}

} // namespace

// Mixed inserts and removals against std::map: the red-black rules and the in-order contents hold throughout.
TEST(RBTreeProperty, RandomInsertsAndRemovalsMatchReference)
{
    CMap<int32_t, int32_t> map;
    std::map<int32_t, int32_t> reference;
    // The fixed seed gives the same sequence on each run, so the step number in a failure message
    // can be reproduced.
    std::mt19937 random(20240611u);
    constexpr int kSteps = 100000;
    for (int step = 0; step < kSteps; ++step)
    {
        // Phases of 5,000 steps alternately grow and shrink the tree, down to empty at times.
        const bool growing = (step / 5000) % 2 == 0;
        // While growing, a roll of 0 to 69 inserts, 70 to 96 erases by key and 97 to 99 removes an
        // edge entry. While shrinking, only 0 to 29 insert, so removals outweigh insertions.
        const uint32_t roll = random() % 100;
        // Keys run from -1000 to 1999. The range is small enough for draws to repeat, so
        // insertions meet existing keys and erasures meet both present and absent ones.
        const int32_t key = int32_t(random() % 3000) - 1000;
        if (roll < (growing ? 70u : 30u))
        {
            bool inserted = false;
            auto* node = map.findOrInsert(key, &inserted);
            ASSERT_EQ(node->key, key);
            const bool expectInserted = reference.emplace(key, 0).second;
            ASSERT_EQ(inserted, expectInserted) << "step " << step;
            if (inserted)
            {
                // A new node starts with a zero value, even though earlier nodes held step
                // numbers.
                ASSERT_EQ(node->value, 0);
            }
            node->value = step;
            reference[key] = step;
        }
        else if (roll < 97)
        {
            ASSERT_EQ(map.erase(key), reference.erase(key) == 1) << "step " << step;
        }
        else if (!reference.empty())
        {
            // Remove the smallest or largest entry, where the tree's edges get exercised.
            auto* node = roll == 97 ? map.first() : map.last();
            // The key is copied out before the erase, because the reference still needs it when
            // the node is gone.
            const int32_t edge = node->key;
            ASSERT_EQ(edge, roll == 97 ? reference.begin()->first : reference.rbegin()->first);
            map.erase(node);
            reference.erase(edge);
        }
        ASSERT_EQ(map.count(), reference.size()) << "step " << step;
        // A full O(n) check after every step while the tree is small, then every 50 steps.
        if (map.count() <= 200 || step % 50 == 0 || step == kSteps - 1)
        {
            ASSERT_TRUE(isRedBlack(map.tree())) << "step " << step;
            ASSERT_TRUE(sameInOrder(map, reference)) << "step " << step;
        }
    }
}

TEST(RBTreeProperty, SetMatchesReference)
{
    CSet<int64_t> set;
    std::set<int64_t> reference;
    std::mt19937_64 random(7u);
    for (int step = 0; step < 20000; ++step)
    {
        // The factor repeats the number in both 32-bit halves: 3 becomes 0x300000003. Every key
        // but 0 is thus too large for 32 bits.
        const int64_t key = int64_t(random() % 500) * 0x100000001LL;
        // Insertions and erasures are equally likely over 500 possible keys, so both calls often
        // meet a key that is present and one that is absent.
        if (random() % 2)
            ASSERT_EQ(set.erase(key), reference.erase(key) == 1);
        else
        {
            bool inserted = false;
            set.findOrInsert(key, &inserted);
            ASSERT_EQ(inserted, reference.insert(key).second);
        }
        if (step % 20 == 0)
        {
            ASSERT_TRUE(isRedBlack(set.tree()));
            ASSERT_TRUE(sameInOrder(set, reference));
        }
    }
}

TEST(RBTree, RemovingRootOfTwoLeavesBlackRoot)
{
    // The remaining key is once the left child of 2 and once the right one. In both cases it must
    // move up to be the root, turn black and lose its parent link.
    for (int second : {1, 3})
    {
        CSet<int> set;
        set.findOrInsert(2);
        set.findOrInsert(second);
        set.erase(2);
        ASSERT_EQ(set.count(), 1u);
        EXPECT_EQ(set.first()->key, second);
        EXPECT_EQ(set.tree().root(), set.first());
        EXPECT_EQ(set.tree().root()->red, 0u);
        EXPECT_EQ(set.tree().root()->parent, nullptr);
        set.erase(second);
        EXPECT_EQ(set.tree().root(), nullptr);
        EXPECT_TRUE(set.isEmpty());
    }
}

TEST(RBTree, NodeAddressesStayWhileOtherKeysComeAndGo)
{
    CMap<int, int> map;
    std::vector<int> keys(2000);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 random(99u);
    std::shuffle(keys.begin(), keys.end(), random);
    // Keeps the address each node had when it was inserted, to compare with later lookups.
    std::map<int, CMap<int, int>::Node*> addresses;
    for (int key : keys)
    {
        auto* node = map.findOrInsert(key);
        node->value = key * 3;
        addresses[key] = node;
    }
    // Remove every other key in shuffled order (inner nodes with two children among them), then add new ones.
    for (size_t i = 0; i < keys.size(); i += 2)
    {
        ASSERT_TRUE(map.erase(keys[i]));
        addresses.erase(keys[i]);
    }
    // These keys lie above the old range of 0 to 1999, so none of the removed keys comes back.
    for (int key = 5000; key < 6000; ++key)
        map.findOrInsert(key);
    ASSERT_TRUE(isRedBlack(map.tree()));
    // The 1000 keys left must still sit in their first nodes. A removal that copied a successor's
    // key and value into an inner node, instead of relinking nodes, would fail here.
    for (const auto& [key, node] : addresses)
    {
        ASSERT_EQ(map.find(key), node) << key;
        ASSERT_EQ(node->key, key);
        ASSERT_EQ(node->value, key * 3);
    }
}

TEST(MapOrder, KeyKindsAscend)
{
    CMap<int, int> ints;
    for (int key : {-1, 3, 0})
        ints[key] = key;
    std::vector<int> intOrder;
    for (const auto& node : ints)
        intOrder.push_back(node.key);
    EXPECT_EQ(intOrder, (std::vector<int>{-1, 0, 3}));

    // Keys with a compare member (text) order by it: ordinal, case-sensitive.
    CMap<std::string, std::string> texts;
    for (const char* key : {"b", "a", "B", "A", "ab"})
        texts[key];
    std::string textOrder;
    for (const auto& node : texts)
        textOrder += node.key + ",";
    // A prefix sorts before the longer text, so "ab" falls between "a" and "b".
    EXPECT_EQ(textOrder, "A,B,a,ab,b,");

    CSet<uint32_t> unsignedKeys; // u32 keys order as signed 32-bit values
    for (uint32_t key : {0u, 0x80000000u, 5u, 0xFFFFFFFFu})
        unsignedKeys.findOrInsert(key);
    std::vector<uint32_t> unsignedOrder;
    for (const auto& node : unsignedKeys)
        unsignedOrder.push_back(node.key);
    // Read as signed, 0x80000000 is the lowest value and 0xFFFFFFFF is -1, so both come before 0
    // and 5.
    EXPECT_EQ(unsignedOrder, (std::vector<uint32_t>{0x80000000u, 0xFFFFFFFFu, 0u, 5u}));

    // Elements of one array have ascending addresses, which gives the pointer keys a known order
    // whatever the order of insertion.
    int cells[3];
    CSet<int*> pointers;
    for (int* p : {&cells[2], &cells[0], &cells[1]})
        pointers.findOrInsert(p);
    EXPECT_EQ(pointers.first()->key, &cells[0]);
    EXPECT_EQ(pointers.last()->key, &cells[2]);
}

TEST(MapOrder, DoubleKeysAndFloorLookup)
{
    CMap<double, int> map;
    for (double key : {4.0, 1.0, 2.5, -0.0})
        map[key] = int(key * 10);
    map[0.0] = 7; // +0 and -0 are one key
    EXPECT_EQ(map.count(), 4u);
    struct Case
    {
        double probe;
        double floor; // NaN: none
    };
    // 2.49 lies between the keys 1.0 and 2.5, so its floor is 1.0. -1.0 is below the lowest key
    // and has no floor. NaN ranks above the numbers, so its floor is the greatest key, 4.0.
    const Case cases[] = {{-1.0, NAN}, {0.0, 0.0}, {1.0, 1.0}, {2.49, 1.0}, {3.9, 2.5}, {100.0, 4.0}, {NAN, 4.0}};
    for (const Case& c : cases)
    {
        auto* node = map.findFloor(c.probe);
        // NaN is unequal even to itself, so the marker for "none" can only be recognised with
        // isnan.
        if (std::isnan(c.floor))
            EXPECT_EQ(node, nullptr) << c.probe;
        else
        {
            ASSERT_NE(node, nullptr) << c.probe;
            EXPECT_EQ(node->key, c.floor) << c.probe;
        }
    }
    // NaN is a key of its own after every number, not equal to whatever the descent meets.
    map[NAN] = 99;
    EXPECT_EQ(map.count(), 5u);
    EXPECT_TRUE(std::isnan(map.last()->key));
    // The lookup finds the stored NaN again rather than adding a sixth key with value 0.
    EXPECT_EQ(map[NAN], 99);
    // The NaN key ranks above 1e300 and so must not be returned as its floor.
    EXPECT_EQ(map.findFloor(1e300)->key, 4.0);
}

TEST(Map, FindOrInsertLookupAndErase)
{
    CMap<std::string, std::string> map;
    bool inserted = false;
    auto* node = map.findOrInsert("k", &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(node->value, ""); // a new value is empty
    node->value = "v";
    // A second call with the same key returns the existing node and leaves its value "v" alone.
    EXPECT_EQ(map.findOrInsert("k", &inserted), node);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(map.count(), 1u);
    EXPECT_EQ(map["k"], "v");
    EXPECT_EQ(*map.findValue("k"), "v");
    EXPECT_EQ(map.findValue("x"), nullptr);
    EXPECT_FALSE(map.erase("x"));
    EXPECT_TRUE(map.contains("k"));

    CMap<int, void*> pointers; // a new pointer value is null
    // Reading through [] inserts the key when it is absent, so this looks at a freshly made value.
    EXPECT_EQ(pointers[3], nullptr);
    struct Record
    {
        int a, b, c;
    };
    CMap<int, Record> records; // a new record is zeroed
    const Record& r = records[1];
    EXPECT_EQ(r.a + r.b + r.c, 0);
}

TEST(Map, TraversalBothWays)
{
    CSet<int> set;
    for (int key : {5, 1, 9, 3, 7})
        set.findOrInsert(key);
    std::vector<int> down;
    // prev() returns null before the smallest key, which ends the loop.
    for (auto* node = set.last(); node; node = CSet<int>::prev(node))
        down.push_back(node->key);
    EXPECT_EQ(down, (std::vector<int>{9, 7, 5, 3, 1}));
    std::vector<int> up;
    for (auto* node : nodesOf(set))
        up.push_back(node->key);
    EXPECT_EQ(up, (std::vector<int>{1, 3, 5, 7, 9}));
    CSet<int> empty;
    EXPECT_EQ(empty.first(), nullptr);
    EXPECT_EQ(empty.findFloor(3), nullptr);
    // With begin equal to end, a range loop over an empty set runs no steps.
    EXPECT_TRUE(empty.begin() == empty.end());
}

namespace {

// Filled by the destructor of Logged, in the order in which objects die.
std::vector<std::string> teardownLog;

struct Logged
{
    std::string name;
    Logged() = default;
    Logged(const char* n) : name(n) {}
    Logged(const Logged&) = default;
    ~Logged()
    {
        // Objects without a name leave no entry, so default-made values that are still empty do
        // not disturb the log.
        if (!name.empty())
            teardownLog.push_back(name);
    }
    // The map orders its keys through this member, here by name.
    int compare(const Logged& other) const { return name.compare(other.name); }
};

} // namespace

TEST(Map, TeardownIsPostOrderValueBeforeKey)
{
    teardownLog.clear();
    {
        CMap<Logged, Logged> map;
        // k2 goes in first and stays the root, with k1 and k3 as its children, so no rotation is
        // needed. The digit of the key names the value: "k2" gets "v2".
        for (const char* key : {"k2", "k1", "k3"})
            map[key].name = std::string("v") + key[1];
        teardownLog.clear(); // the key temporaries
    }
    // Root k2 with children k1 and k3: left subtree, right subtree, then the root.
    EXPECT_EQ(teardownLog, (std::vector<std::string>{"v1", "k1", "v3", "k3", "v2", "k2"}));

    CMap<int, int*> owned;
    for (int key = 0; key < 5; ++key)
        owned[key] = new int(key);
    int seen = 0;
    // The map holds plain pointers, so the callback has to delete what each one points to. The sum
    // 0+1+2+3+4 = 10 shows that each value was visited.
    owned.clear([&](int*& value) {
        seen += *value;
        delete value;
    });
    EXPECT_EQ(seen, 10);
    EXPECT_TRUE(owned.isEmpty());
    owned[1] = nullptr; // usable after teardown
    EXPECT_EQ(owned.count(), 1u);
}

TEST(Map, CopyAndMove)
{
    CMap<int, std::string> map;
    for (int key = 0; key < 100; ++key)
        map[key] = std::to_string(key);
    CMap<int, std::string> copy(map);
    EXPECT_TRUE(isRedBlack(copy.tree()));
    std::map<int, std::string> reference;
    for (int key = 0; key < 100; ++key)
        reference[key] = std::to_string(key);
    EXPECT_TRUE(sameInOrder(copy, reference));
    // The copy has nodes of its own, so changing its entry 50 leaves the source at "50".
    EXPECT_NE(copy.find(50), map.find(50));
    copy[50] = "changed";
    EXPECT_EQ(map[50], "50");

    auto* node = map.find(7);
    CMap<int, std::string> moved(std::move(map));
    // A move hands over the nodes themselves: the address taken before it is still the node of key
    // 7, and the source is left empty but can be assigned again.
    EXPECT_EQ(moved.find(7), node);
    EXPECT_TRUE(map.isEmpty());
    map = moved;
    EXPECT_EQ(map.count(), 100u);
    map = std::move(copy);
    // Move assignment replaces the 100 entries that map held, including its old "50".
    EXPECT_EQ(map[50], "changed");
}
