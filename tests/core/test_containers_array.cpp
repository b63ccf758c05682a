/*
 * Pins down the storage rules of the array classes and the byte buffer: when elements lie in the
 * room inside the object, how a block grows or shrinks, and what copying and moving do with it.
 * CArray and CSmallArray hold values, while CPtrArray owns separately allocated elements and
 * destroys them itself. Tracked records destructions in a shared list that its fixture clears
 * before each test, so the order can be compared. Several tests pass a container its own contents,
 * which must survive a move of the storage.
 */
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ulm::CArray;
using ulm::CByteBuffer;
using ulm::CPtrArray;
using ulm::CSmallArray;

namespace {

// Records its id when destroyed, to check destruction order.
struct Tracked
{
    // Shared by all Tracked objects, including temporaries, so a test clears it before the step it
    // wants to observe.
    static std::vector<int> destroyed;
    int id = -1;
    Tracked() = default;
    explicit Tracked(int i) : id(i) {}
    Tracked(const Tracked&) = default;
    // The source loses its id, so destroying a moved-from object leaves no record. A copy keeps
    // the id, and then both objects are recorded.
    Tracked(Tracked&& other) noexcept : id(other.id) { other.id = -1; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked()
    {
        // An id below 0 marks a default-made or moved-from object, which must not show up in the
        // expected order.
        if (id >= 0)
            destroyed.push_back(id);
    }
};
std::vector<int> Tracked::destroyed;

struct TrackedFixture : ::testing::Test
{
    void SetUp() override { Tracked::destroyed.clear(); }
};

} // namespace

TEST(ArrayGrowth, CapacitySequenceFromEmpty)
{
    // Each capacity c is followed by c + c * 10 / 16 + 1 in whole numbers: 12 gives 12 + 7 + 1 =
    // 20, and 20 gives 20 + 12 + 1 = 33.
    const uint32_t expected[] = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144, 235, 382, 621, 1010};
    CArray<void*> array;
    std::vector<uint32_t> seen;
    // 1010 elements just fill the last expected capacity; one more would start another step.
    for (int i = 0; i < 1010; ++i)
    {
        // The index itself is stored as the pointer value and never dereferenced, so the check
        // below can find an element lost or displaced by a move.
        array.add(reinterpret_cast<void*>(uintptr_t(i)));
        if (seen.empty() || seen.back() != array.capacity())
            seen.push_back(array.capacity());
    }
    EXPECT_EQ(seen, std::vector<uint32_t>(std::begin(expected), std::end(expected)));
    for (int i = 0; i < array.count(); ++i)
        ASSERT_EQ(array[i], reinterpret_cast<void*>(uintptr_t(i)));
}

TEST(ArrayGrowth, PointerArrayMovesToBlockAtEighthElement)
{
    CPtrArray<std::string> list;
    std::vector<std::string*> elements;
    for (int i = 0; i < 8; ++i)
    {
        elements.push_back(list.add(std::to_string(i)));
        EXPECT_EQ(list.isInline(), i < 7) << i;
    }
    // The seven earlier elements filled the capacity of 7. The next step is 7 + 4 + 1 = 12, which
    // no longer fits inside.
    EXPECT_EQ(list.capacity(), 12u);
    for (int i = 0; i < 8; ++i)
    {
        // Only the table of pointers has moved. The elements keep their addresses, so pointers
        // returned by add stay valid while the list grows.
        EXPECT_EQ(list[i], elements[size_t(i)]);
        EXPECT_EQ(*list[i], std::to_string(i));
    }
}

TEST(ArrayGrowth, SmallCollectionsStayInline)
{
    // Inline while the grown capacity fits the room: 54 bytes of 64, 12 ints of 16, 7 doubles of 8.
    CArray<uint8_t> bytes;
    CArray<int32_t> ints;
    CArray<double> doubles;
    for (int i = 0; i < 54; ++i)
        bytes.add(uint8_t(i));
    for (int i = 0; i < 12; ++i)
        ints.add(i);
    for (int i = 0; i < 7; ++i)
        doubles.add(i);
    EXPECT_TRUE(bytes.isInline());
    EXPECT_TRUE(ints.isInline());
    EXPECT_TRUE(doubles.isInline());
    // One element more asks for the next step of the growth, which is 88 bytes, 20 ints or 12
    // doubles. It is this new capacity, not the new count, that no longer fits inside.
    bytes.add(54);
    ints.add(12);
    doubles.add(7);
    EXPECT_FALSE(bytes.isInline());
    EXPECT_FALSE(ints.isInline());
    EXPECT_FALSE(doubles.isInline());
    EXPECT_EQ(bytes[54], 54);
    EXPECT_EQ(ints[12], 12);
    EXPECT_EQ(doubles[7], 7.0);
}

TEST(ArrayGrowth, NoInlineRoom)
{
    CArray<int, 0> array;
    // With no room inside, an empty array still reports inline, because it has no block yet.
    EXPECT_TRUE(array.isInline());
    array.add(5);
    EXPECT_FALSE(array.isInline());
    EXPECT_EQ(array.capacity(), 1u);
    EXPECT_EQ(array[0], 5);
}

TEST(Array, ReserveKeepsElementsAndNeverDropsBelowCount)
{
    CArray<int> array;
    for (int i = 0; i < 20; ++i)
        array.add(i);
    array.reserve(100);
    EXPECT_EQ(array.capacity(), 100u);
    array.reserve(3); // would lose elements
    // The request is raised to the count rather than ignored, so the capacity falls from 100 to
    // 20.
    EXPECT_EQ(array.capacity(), 20u);
    ASSERT_EQ(array.count(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(array[i], i);
}

TEST(Array, InsertRemoveAndIndex)
{
    CArray<std::string> array; // non-trivial elements take the element-wise paths
    for (const char* s : {"b", "d"})
        array.add(s);
    // Step by step: "b d" becomes "a b d", "a b c d", "a b c d e" and at last "a a b c d e".
    array.insertAt(0, "a");
    array.insertAt(2, "c");
    array.insertAt(4, "e");
    // The argument refers into the array's own storage, so its value must be secured before
    // elements shift or the storage moves.
    array.insertAt(1, array[0]); // an element of the array itself
    while (array.count() < 40)
        array.add(array[0]); // also while the storage moves
    ASSERT_EQ(array.count(), 40);
    EXPECT_EQ(array[39], "a");
    // Cuts off the copies added by the loop and leaves "a a b c d e", where "c" stands at index 3.
    array.setSize(6);
    EXPECT_EQ(array.indexOf("c"), 3);
    EXPECT_EQ(array.indexOf("z"), -1);
    EXPECT_TRUE(array.removeAt(1));
    // Five elements are left, so the last valid index is 4. An index out of range is refused
    // without changing anything.
    EXPECT_FALSE(array.removeAt(5));
    EXPECT_FALSE(array.removeAt(-1));
    std::string joined;
    for (const std::string& s : array)
        joined += s;
    EXPECT_EQ(joined, "abcde");
    array.removeLast();
    EXPECT_EQ(array.last(), "d");
}

TEST(Array, CopyTakesSourceCapacityAndMoveStealsBlock)
{
    CArray<std::string, 2> source;
    for (int i = 0; i < 5; ++i)
        source.add(std::string(40, char('a' + i)));
    CArray<std::string, 2> copy(source);
    // Five adds went through the capacities 1, 2, 4 and 7, and the copy takes the 7 and not just
    // the 5 in use.
    EXPECT_EQ(copy.capacity(), source.capacity());
    ASSERT_EQ(copy.count(), 5);
    EXPECT_EQ(copy[4], source[4]);

    const std::string* block = source.data();
    CArray<std::string, 2> moved(std::move(source));
    // The same address proves that the block changed hands and no string was copied. The source is
    // left empty with capacity 0 and can be filled again, as the end of the test shows.
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(source.count(), 0);
    EXPECT_EQ(source.capacity(), 0u);

    CArray<std::string, 2> small;
    small.add("x");
    CArray<std::string, 2> movedSmall;
    movedSmall = std::move(small);
    // Elements that lie inside the source object cannot be handed over as a block, so they are
    // moved one by one into the target's own room.
    EXPECT_TRUE(movedSmall.isInline());
    ASSERT_EQ(movedSmall.count(), 1);
    EXPECT_EQ(movedSmall[0], "x");

    copy = moved;
    EXPECT_EQ(copy.count(), 5);
    source.add("reused after move");
    EXPECT_EQ(source[0], "reused after move");
}

TEST(SmallArray, SetSizeIsExactOnceInBlock)
{
    CSmallArray<double> values;
    values.setSize(8);
    EXPECT_TRUE(values.isInline());
    EXPECT_EQ(values.count(), 8);
    for (int i = 0; i < 8; ++i)
        values[i] = i + 0.5;
    values.setSize(3); // inside: only the count changes
    EXPECT_TRUE(values.isInline());
    values.setSize(9); // moves into a block of exactly 9
    EXPECT_FALSE(values.isInline());
    EXPECT_EQ(values.capacity(), 9u);
    EXPECT_EQ(values[2], 2.5);
    values.setSize(4); // shrinks the block, never back inside
    EXPECT_FALSE(values.isInline());
    EXPECT_EQ(values.capacity(), 4u);
    EXPECT_EQ(values[0], 0.5);
    EXPECT_EQ(values[2], 2.5);
    *values.addNew() = 7.0;
    *values.addSlot() = 8.0;
    // The two added slots come on top of the four elements kept by setSize(4).
    EXPECT_EQ(values.count(), 6);
    EXPECT_EQ(values[5], 8.0);
    values.assignSize(2);
    EXPECT_EQ(values.count(), 2);
    EXPECT_EQ(values.capacity(), 2u);
    // A negative size counts as zero.
    values.setSize(-1);
    EXPECT_EQ(values.count(), 0);
}

TEST_F(TrackedFixture, ArraySetSizeDestroysDroppedElementsLastFirst)
{
    CArray<Tracked, 4> array;
    array.setSize(6);
    // Ids are set only after sizing, so nothing destroyed while the array grew has left a record.
    for (int i = 0; i < 6; ++i)
        array[i].id = i;
    array.setSize(2);
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{5, 4, 3, 2}));
    // Shrinking reallocates to exactly the new size. The two elements kept are moved there, and
    // since moved-from objects have no id, only 5 to 2 are recorded.
    EXPECT_EQ(array.capacity(), 2u);
    array.setSize(3);
    EXPECT_EQ(array[2].id, -1); // a cleared entry
}

TEST_F(TrackedFixture, PtrArrayClearRemoveAndDestroyOrder)
{
    {
        // The inner scope ends the list's life before the last check, which looks at the order
        // used by its destructor.
        CPtrArray<Tracked> list;
        for (int i = 0; i < 10; ++i)
            list.addNew(i);
        const uint32_t capacity = list.capacity();
        list.clear();
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
        EXPECT_EQ(list.count(), 0);
        // Clearing destroys the elements but keeps the table of pointers, so refilling needs no
        // new allocation.
        EXPECT_EQ(list.capacity(), capacity);
        Tracked::destroyed.clear();

        for (int i = 0; i < 3; ++i)
            list.add(Tracked(i));
        Tracked::destroyed.clear(); // the temporaries
        EXPECT_EQ(list.capacity(), capacity);
        EXPECT_TRUE(list.removeAt(0));
        EXPECT_FALSE(list.removeAt(2));
        ASSERT_EQ(list.count(), 2);
        EXPECT_EQ(list[0]->id, 1);
        EXPECT_EQ(list[1]->id, 2);
        list.adopt(nullptr); // a null element is skipped on destruction
        // Removal destroys the element at once, while the later ones only move down as pointers
        // and are not recorded.
        EXPECT_EQ(Tracked::destroyed, std::vector<int>{0});
        Tracked::destroyed.clear();
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 1}));
}

TEST_F(TrackedFixture, PtrArraySetSize)
{
    CPtrArray<Tracked> list;
    list.setSize(10);
    EXPECT_EQ(list.count(), 10);
    // Growing through setSize adds the same reserve as a normal growth step: 10 + 6 + 1 = 17.
    EXPECT_EQ(list.capacity(), 10u + 10u * 10 / 16 + 1);
    // setSize has made an element for each new index, so the pointers can be used right away.
    for (int i = 0; i < 10; ++i)
        list[i]->id = i;
    list.setSize(7);
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{9, 8, 7}));
    list.setSize(8);
    // The new element is a fresh one, not the old element with id 7.
    EXPECT_EQ(list[7]->id, -1);
}

TEST(PtrArray, DeepCopy)
{
    CPtrArray<std::string> list;
    list.appendNew("one");
    list.adopt(nullptr);
    list.add("three");
    CPtrArray<std::string> copy;
    copy.add("dropped");
    copy = list;
    ASSERT_EQ(copy.count(), 3);
    // Each element is copied into an object of its own, so the two lists never own the same
    // string. A null entry stays null in the copy.
    EXPECT_NE(copy[0], list[0]);
    EXPECT_EQ(*copy[0], "one");
    EXPECT_EQ(copy[1], nullptr);
    EXPECT_EQ(*copy[2], "three");
    CPtrArray<std::string> constructed(list);
    EXPECT_EQ(*constructed[2], "three");
}

TEST(PtrArray, InsertCopiesAtAClampedIndex)
{
    CPtrArray<std::string> list;
    list.add("b");
    // A copy of an element of the list itself, in front of it.
    EXPECT_EQ(*list.insert(0, *list[0]), "b");
    // The list is "b b" here, then "b a b". Index 99 is cut to the count and appends, and -1 is
    // raised to 0 and goes in front.
    list.insert(1, "a");
    list.insert(99, "end");
    list.insert(-1, "start");
    ASSERT_EQ(list.count(), 5);
    std::string joined;
    for (const std::string* item : list)
        joined += *item + " ";
    EXPECT_EQ(joined, "start b a b end ");

    // A new empty element pushes the one at its index up.
    EXPECT_EQ(*list.insertNew(1), "");
    EXPECT_EQ(*list.insertNew(99, "last"), "last");
    joined.clear();
    for (const std::string* item : list)
        joined += *item + ",";
    EXPECT_EQ(joined, "start,,b,a,b,end,last,");
}

namespace {

struct Side
{
    virtual ~Side() = default;
    // Gives the Side part some size, so that the Shape part of a Square starts well inside the
    // block.
    long long pad[3] = {};
};

struct Shape
{
    virtual ~Shape() = default;
    virtual int sides() const = 0;
};

// Shape is not the first base, so a Shape* is not the start of the block.
struct Square final : Side, Shape
{
    // Longer than strings usually store inside themselves, so it holds memory that is freed only
    // if the destructor of Square really runs.
    std::string name = std::string(50, 's');
    int sides() const override { return 4; }
};

struct PooledNode final : ulm::CCheckedObject
{
    int value = 3;
};

} // namespace

TEST(PtrArray, PolymorphicElementsReturnTheirWholeBlock)
{
    CPtrArray<Shape> shapes;
    // Twelve elements also push the table of pointers out of the inline room. The list must find
    // the start of each Square's block itself, as the Shape pointer it holds points further in.
    for (int i = 0; i < 12; ++i)
        shapes.adopt(ulm::poolNew<Square>());
    EXPECT_EQ(shapes[11]->sides(), 4);
    EXPECT_TRUE(shapes.removeAt(3));

    CPtrArray<ulm::CCheckedObject> objects;
    // Plain new is right here because CCheckedObject brings its own allocation from the pool;
    // Square has no such base and is made with poolNew.
    objects.adopt(new PooledNode);
    EXPECT_EQ(static_cast<PooledNode*>(objects[0])->value, 3);
}

TEST(ByteBuffer, SetSizeUsesInlineRoomUpTo64Bytes)
{
    CByteBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    buffer.setSize(64);
    EXPECT_TRUE(buffer.isInline());
    EXPECT_EQ(buffer.size(), 64u);
    buffer.setSize(65);
    EXPECT_FALSE(buffer.isInline());
    EXPECT_EQ(buffer.capacity(), 65u);
    std::memset(buffer.data(), 0x5A, 65);
    // setSize need not keep the bytes, which is why it can return to the inline room; resize has
    // to keep them.
    buffer.setSize(10); // discards: back inside
    EXPECT_TRUE(buffer.isInline());
    EXPECT_EQ(buffer.size(), 10u);
}

TEST(ByteBuffer, ResizeAndAppendKeepContents)
{
    CByteBuffer buffer;
    const char text[] = "0123456789";
    buffer.assign(text, 10);
    buffer.resize(200); // inline to block
    EXPECT_FALSE(buffer.isInline());
    EXPECT_EQ(std::memcmp(buffer.data(), text, 10), 0);
    buffer.resize(5);
    EXPECT_EQ(buffer.size(), 5u);
    for (int i = 0; i < 1000; ++i)
        buffer.appendByte(uint8_t('a' + i % 26));
    // Five bytes kept by the resize and 1000 appended make 1005. The last one was written with i =
    // 999, and 999 % 26 = 11 gives 'l'.
    ASSERT_EQ(buffer.size(), 1005u);
    EXPECT_EQ(std::memcmp(buffer.data(), "01234abc", 8), 0);
    EXPECT_EQ(buffer[1004], uint8_t('a' + 999 % 26));

    // The source lies in the buffer's own storage, so its bytes must be copied before an old block
    // is given up.
    buffer.append(buffer.data(), 5); // bytes from itself while it may move
    EXPECT_EQ(std::memcmp(buffer.data() + 1005, "01234", 5), 0);
    // Source and target overlap in the same buffer: bytes 2 to 4, "234", move to the front.
    buffer.assign(buffer.data() + 2, 3);
    EXPECT_EQ(std::memcmp(buffer.data(), "234", 3), 0);
    EXPECT_EQ(buffer.size(), 3u);
}

TEST(ByteBuffer, CopyMoveAndRelease)
{
    CByteBuffer small("abc", 3), large;
    large.setSize(300);
    std::memset(large.data(), 7, 300);
    CByteBuffer copy(large);
    EXPECT_TRUE(copy == large);
    EXPECT_NE(copy.data(), large.data());
    const uint8_t* block = large.data();
    CByteBuffer moved(std::move(large));
    // As with the arrays, a block changes hands and leaves the source empty, while bytes stored
    // inside, as in small, have to be copied.
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(large.size(), 0u);
    CByteBuffer movedSmall(std::move(small));
    EXPECT_TRUE(movedSmall.isInline());
    EXPECT_EQ(std::memcmp(movedSmall.data(), "abc", 3), 0);
    moved = movedSmall;
    EXPECT_EQ(moved.size(), 3u);
    moved.release();
    // After release the buffer is like a new one, with no data pointer, unlike a buffer merely set
    // to a small size.
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_TRUE(moved.isEmpty());
}
