#include "Platform/Pasteboard.h"

#include <gtest/gtest.h>

#include <string>

using namespace ulm::platform;

namespace {

TEST(Pasteboard, ItemsAndFlavoursKeepTheirOrder)
{
    Pasteboard board;
    const uint64_t before = board.changeCount();
    EXPECT_TRUE(board.putItemFlavor(7, "public.png", "\x89PNG", 4));
    EXPECT_TRUE(board.putItemFlavor(3, "public.utf8-plain-text", "hi", 2));
    EXPECT_TRUE(board.putItemFlavor(7, "public.tiff", nullptr, 0));
    // One flavour of a type per item; an empty type is no flavour.
    EXPECT_FALSE(board.putItemFlavor(3, "public.utf8-plain-text", "again", 5));
    EXPECT_FALSE(board.putItemFlavor(3, "", "x", 1));
    EXPECT_FALSE(board.putItemFlavor(3, "public.text", nullptr, 1));
    EXPECT_EQ(board.changeCount(), before + 3);

    const auto items = board.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 7u);
    ASSERT_EQ(items[0].flavors.size(), 2u);
    EXPECT_EQ(items[0].flavors[0].type, "public.png");
    EXPECT_EQ(items[0].flavors[1].type, "public.tiff");
    EXPECT_TRUE(items[0].flavors[1].data.empty());
    EXPECT_EQ(items[1].id, 3u);
    EXPECT_EQ(std::string(items[1].flavors[0].data.begin(), items[1].flavors[0].data.end()), "hi");

    board.clear();
    EXPECT_EQ(board.itemCount(), 0u);
    EXPECT_EQ(board.changeCount(), before + 4);
}

TEST(Pasteboard, TypeConformance)
{
    const struct
    {
        const char* type;
        const char* parent;
        bool conforms;
    } cases[] = {
        {"public.utf16-plain-text", "public.utf16-plain-text", true},
        {"public.utf16-plain-text", "public.plain-text", true},
        {"public.utf8-plain-text", "public.plain-text", true},
        {"public.utf8-plain-text", "public.utf16-plain-text", false},
        {"public.plain-text", "public.utf8-plain-text", false},
        {"public.utf8-plain-text", "public.data", true},
        {"public.png", "public.plain-text", false},
        {"public.png", "public.image", true},
        {"com.example.private", "com.example.private", true},
        {"com.example.private", "public.plain-text", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typeConformsTo(c.type, c.parent), c.conforms) << c.type << " -> " << c.parent;
}

} // namespace
