/*
 * Checks the pasteboard and the text clipboard that works on it. A pasteboard holds items, each
 * with typed flavours, in the order they were put. CClipboard::getText goes through them in that
 * order and decodes the first text flavour it meets, while setText replaces everything with one
 * UTF-8 item. Some tests use a board of their own; those calling the forms without a board share
 * the process clipboard, so they clear or overwrite it before reading.
 */
#include "Core/CClipboard.h"
#include "Platform/Pasteboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using namespace ulm::platform;
using ulm::CClipboard;
using ulm::CString;
using ulm_test::codePoints;

namespace {

TEST(Pasteboard, ItemsAndFlavoursKeepTheirOrder)
{
    Pasteboard board;
    // The count is read first and later compared by difference, so the test does not depend on its
    // starting value.
    const uint64_t before = board.changeCount();
    // Item 7 is put before item 3 and then gets a second flavour. Items keep the order in which
    // their ids first appeared, so 7 stays in front and the ids are not sorted.
    EXPECT_TRUE(board.putItemFlavor(7, "public.png", "\x89PNG", 4));
    EXPECT_TRUE(board.putItemFlavor(3, "public.utf8-plain-text", "hi", 2));
    // Null data is accepted with length 0 and makes an empty flavour; with length 1, as below, it
    // is refused.
    EXPECT_TRUE(board.putItemFlavor(7, "public.tiff", nullptr, 0));
    // One flavour of a type per item; an empty type is no flavour.
    EXPECT_FALSE(board.putItemFlavor(3, "public.utf8-plain-text", "again", 5));
    EXPECT_FALSE(board.putItemFlavor(3, "", "x", 1));
    EXPECT_FALSE(board.putItemFlavor(3, "public.text", nullptr, 1));
    // The three accepted puts each count as a change, the three refused ones do not.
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
    // Clearing counts as one change, however many items it drops.
    EXPECT_EQ(board.changeCount(), before + 4);
}

TEST(Pasteboard, TypeConformance)
{
    // A type conforms to itself and to its ancestors, never downwards or to a sibling. An unknown
    // type conforms to itself only, and an empty one not even to itself.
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

// Gives the raw bytes of the units, two for each, without a byte order mark in front.
std::string utf16(std::initializer_list<uint16_t> units)
{
    std::string bytes(units.size() * 2, '\0');
    size_t i = 0;
    for (uint16_t u : units)
    {
        std::memcpy(&bytes[i], &u, 2); // the machine's byte order
        i += 2;
    }
    return bytes;
}

struct Flavor
{
    const char* type;
    std::string data;
};

TEST(Clipboard, ReadsTheFirstTextFlavourInItemOrder)
{
    const struct
    {
        const char* name;
        std::vector<std::vector<Flavor>> items;
        // Expected code points, not storage units: the pair D83D DE00 must arrive as the single
        // value 1F600.
        std::vector<uint32_t> text;
        // Whether the result must use wide storage, which is needed as soon as one character lies
        // above U+00FF.
        bool wide;
    } cases[] = {
        {"empty clipboard", {}, {}, false},
        {"image item before a text item", {{{"public.png", "\x89PNG"}}, {{"public.utf8-plain-text", "two"}}},
         {'t', 'w', 'o'}, false},
        {"unknown and image types only", {{{"com.example.private", "x"}, {"public.tiff", "y"}}}, {}, false},
        {"Latin-1 UTF-16 stays 8-bit", {{{"public.utf16-plain-text", utf16({'c', 0xE9})}}}, {'c', 0xE9}, false},
        {"UTF-16 above U+00FF widens", {{{"public.utf16-plain-text", utf16({'a', 0x20AC})}}}, {'a', 0x20AC}, true},
        {"UTF-16 pair is one character", {{{"public.utf16-plain-text", utf16({0xD83D, 0xDE00, 'x'})}}},
         {0x1F600, 'x'}, true},
        {"UTF-16 lone surrogate kept, odd byte ignored",
         {{{"public.utf16-plain-text", utf16({'a', 0xDC00}) + "z"}}}, {'a', 0xDC00}, true},
        {"UTF-8 decoded", {{{"public.utf8-plain-text", "\xC3\xA9\xE2\x82\xAC"}}}, {0xE9, 0x20AC}, true},
        {"plain text one byte per character", {{{"public.plain-text", "\xC3\xA9"}}}, {0xC3, 0xA9}, false},
        {"the item's own order wins",
         {{{"public.utf8-plain-text", "eight"}, {"public.utf16-plain-text", utf16({'s'})}}},
         {'e', 'i', 'g', 'h', 't'}, false},
        {"an empty text flavour decides", {{{"public.utf8-plain-text", ""}}, {{"public.plain-text", "later"}}}, {},
         false},
    };
    for (const auto& c : cases)
    {
        Pasteboard& board = Pasteboard::clipboard();
        board.clear();
        // Ids count up from 1 in the order of the case's items, so the order of the list is the
        // order on the board.
        uint64_t id = 1;
        for (const auto& item : c.items)
        {
            for (const auto& f : item)
                ASSERT_TRUE(board.putItemFlavor(id, f.type, f.data.data(), f.data.size())) << c.name;
            ++id;
        }
        // Starts with old text, because getText must empty the string when it finds no text
        // flavour, as in the first case.
        CString out("stale");
        CClipboard::getText(out);
        EXPECT_EQ(codePoints(out), c.text) << c.name;
        EXPECT_EQ(out.isWide(), c.wide) << c.name;
    }
}

TEST(Clipboard, SetTextReplacesContentsWithOneUtf8Item)
{
    Pasteboard board;
    board.putItemFlavor(5, "public.png", "x", 1);
    // The length is passed apart from the data, since the second byte is a null and would end a C
    // string early.
    board.putItemFlavor(6, "public.utf16-plain-text", "a\0", 2);
    CClipboard::setText(board, CString());
    auto items = board.items();
    // Setting an empty text does not just clear the board: it leaves one item whose UTF-8 flavour
    // has no bytes. Neither of the old items survives.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, 1u);
    ASSERT_EQ(items[0].flavors.size(), 1u);
    EXPECT_EQ(items[0].flavors[0].type, "public.utf8-plain-text");
    EXPECT_TRUE(items[0].flavors[0].data.empty());

    // Holds sequences of two, three and four bytes, which must come out again byte for byte.
    CString text = CString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    CClipboard::setText(board, text);
    items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::string(items[0].flavors[0].data.begin(), items[0].flavors[0].data.end()),
              "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    CString back;
    CClipboard::getText(board, back);
    EXPECT_EQ(back, text);
}

TEST(Clipboard, RoundTripThroughTheProcessClipboard)
{
    for (const char* utf8 : {"", "plain", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC and \xF0\x9F\x98\x80"})
    {
        const CString text = CString::fromUtf8(utf8);
        CClipboard::setText(text);
        CString back("stale");
        CClipboard::getText(back);
        EXPECT_EQ(back, text) << utf8;
        // The storage width must survive too: Latin-1 text returns as 8-bit even though it
        // travelled as UTF-8.
        EXPECT_EQ(back.isWide(), text.isWide()) << utf8;
    }
}

} // namespace
