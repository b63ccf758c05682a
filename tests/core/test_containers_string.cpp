// Containers of framework strings: the string-keyed map and the string list.
#include "Core/CMap.h"
#include "Core/CString.h"

#include <gtest/gtest.h>

using ulm::CMap;
using ulm::CPtrArray;
using ulm::CString;

// A key is found by its characters, whatever width they are stored in, and the order goes by
// character code.
TEST(StringMap, OrdinalOrderAcrossWidths)
{
    CMap<CString, CString> map;
    for (const char* key : {"b", "a", "B", "A"})
        map[key] = key;
    CString wideA("a");
    wideA.toWide(wideA.length());
    ASSERT_TRUE(wideA.isWide());
    bool inserted = true;
    EXPECT_EQ(map.findOrInsert(wideA, &inserted)->value, "a"); // the same key in 32-bit storage
    EXPECT_FALSE(inserted);

    CString order;
    for (const auto& node : map)
        order.append(node.key);
    // Capitals (0x41, 0x42) sort before small letters (0x61, 0x62), and the wide "a" has added no
    // fifth letter.
    EXPECT_EQ(order, "ABab");

    auto* node = map.findOrInsert("new", &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_TRUE(node->value.isEmpty());
    EXPECT_EQ(map.count(), 5u);
    // The greatest key not above "aa" is "a", since "b" and "new" sort after it.
    EXPECT_EQ(map.findFloor("aa")->key, "a");
}

TEST(StringList, RemoveClearAndReuse)
{
    CPtrArray<CString> list;
    for (const char* text : {"one", "two", "three"})
        list.appendNew(text);
    EXPECT_TRUE(list.removeAt(0));
    // Removing index 0 moves the later entries down by one.
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(*list[0], "two");
    EXPECT_EQ(*list[1], "three");
    // clear() drops the strings but keeps the slots for reuse.
    const uint32_t capacity = list.capacity();
    list.clear();
    EXPECT_EQ(list.capacity(), capacity);
    list.add(CString("again"));
    EXPECT_EQ(*list[0], "again");
    CPtrArray<CString> copy(list);
    // The copy owns its own string objects: the pointers differ while the text is equal.
    EXPECT_NE(copy[0], list[0]);
    EXPECT_EQ(*copy[0], "again");
}
