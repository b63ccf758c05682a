// Storage, editing, searching, comparison and wildcard matching of the framework string.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "test_support.h"

using ulm::CString;
using ulm_test::codePoints;
using ulm_test::wide;

namespace {

// Checks the string in its two widths, 8-bit and 32-bit, and its two places for text, inline and
// in a separate block. Many tables run in several width combinations, because the same characters
// must compare, match and be found alike however they are stored. ofWidth builds one operand in
// the wanted width; where there are two, a counter from 0 to 3 gives its low bit to the first and
// its next bit to the second. Comparison ignores width, so isWide is checked separately where the
// width matters.
CString ofWidth(const char* text, bool isWide) { return isWide ? wide(text) : CString(text); }

} // namespace

TEST(CStringStorage, InlineUpTo27BytesThenExactBlock)
{
    struct Case
    {
        int32_t chars;
        bool wide;
        bool inlined;
        // Compared only for texts in a block; the inline rows hold a 0 that is not looked at.
        uint32_t capacity;
    } cases[] = {
        {0, false, true, 0}, {26, false, true, 0}, {27, false, false, 28}, {100, false, false, 101},
        {5, true, true, 0},  {6, true, false, 28}, {10, true, false, 44},
    };
    // The closing zero counts too: 26 narrow characters need 27 bytes and fit, 27 need 28 and do
    // not. A wide character takes four bytes, so 5 need 24 and stay inline, while 6 need 28 and 10
    // need 44.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.chars << (c.wide ? " wide" : " narrow"));
        const std::string text(size_t(c.chars), 'x');
        const CString source = ofWidth(text.c_str(), c.wide);
        const CString copy(source); // a fresh copy decides its storage again
        EXPECT_EQ(copy.isInline(), c.inlined);
        EXPECT_EQ(copy.isWide(), c.wide);
        EXPECT_EQ(copy.length(), c.chars);
        if (!c.inlined)
        {
            EXPECT_EQ(copy.capacity(), c.capacity);
        }
        // Reading at the length itself is allowed and gives the closing zero.
        EXPECT_EQ(copy.at(c.chars), 0u);
        EXPECT_EQ(copy, source);
    }
}

TEST(CStringStorage, GrowthAddsAQuarterPlusConstant)
{
    CString narrow(std::string(39, 'a').c_str()); // a block of exactly 40 bytes
    ASSERT_EQ(narrow.capacity(), 40u);
    narrow.setLength(50, true);
    // The need is 51 bytes, 50 characters and the zero. Added to it are a quarter of the old
    // capacity, 40 / 4 = 10, and 8.
    EXPECT_EQ(narrow.capacity(), 51u + 10 + 8);
    EXPECT_EQ(narrow.at(38), uint32_t('a'));
    EXPECT_EQ(narrow.at(50), 0u);

    CString w = wide("abcdefg"); // 7 characters: a block of 32 bytes
    ASSERT_EQ(w.capacity(), 32u);
    w.setLength(10, true);
    // Wide text needs 11 * 4 = 44 bytes; a quarter of the old 32 is 8, and the constant is 32 here
    // instead of 8.
    EXPECT_EQ(w.capacity(), 44u + 8 + 32);
    EXPECT_EQ(w.mid(0, 7), "abcdefg");

    // Within the capacity nothing moves.
    const uint8_t* before = narrow.narrowData();
    // 61 bytes fit the 69 now available, so the data pointer must stay the same.
    narrow.setLength(60, true);
    EXPECT_EQ(narrow.narrowData(), before);
}

TEST(CStringStorage, ShorteningKeepsTheBlockAndCopiesDecideAfresh)
{
    CString s(std::string(40, 'b').c_str());
    s.setLength(3, true);
    // Three characters would fit inline, but shortening does not move text out of its block; only
    // the copy below chooses again.
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s, "bbb");
    const CString copy(s);
    EXPECT_TRUE(copy.isInline());

    // Repeated appending stays correct across many reallocations.
    CString grown;
    std::string expected;
    for (int i = 0; i < 1000; ++i)
    {
        grown.appendChar(uint8_t('a' + i % 26));
        expected.push_back(char('a' + i % 26));
    }
    EXPECT_EQ(grown, expected.c_str());
}

TEST(CStringStorage, AssignmentTakesTheSourceWidth)
{
    CString target(std::string(40, 'z').c_str());
    // Two wide characters and the zero take 12 bytes, which the existing block can hold, so only
    // the width changes.
    target = wide("h\xE9");
    EXPECT_TRUE(target.isWide());
    EXPECT_FALSE(target.isInline()); // the block is kept
    EXPECT_EQ(codePoints(target), (std::vector<uint32_t>{'h', 0xE9}));

    target = CString("plain");
    EXPECT_FALSE(target.isWide());
    EXPECT_EQ(target, "plain");

    target = "bytes\xFF";
    // The byte must read back as 255; a signed char widened directly would give 0xFFFFFFFF.
    EXPECT_EQ(target.at(5), 0xFFu);

    CString self("same");
    const CString& alias = self;
    // Source and target are the same object, so the text must not be lost before it is copied.
    self = alias;
    EXPECT_EQ(self, "same");

    CString moved(std::move(target));
    EXPECT_EQ(moved, "bytes\xFF");
    // A string that was moved from is expected to be empty, not merely valid.
    EXPECT_TRUE(target.isEmpty());
}

TEST(CStringStorage, ToWideKeepsCodePointsInPlaceAndInBlocks)
{
    // Texts of 3 and 5 fit inline in both widths, 6 and 26 fit only while narrow, and 30 starts
    // out in a block. When widening within the same storage, going from front to back would
    // overwrite bytes not yet read, since each grows to four. All characters are above 127, so
    // sign extension would show as well.
    for (int n : {3, 5, 6, 26, 30})
    {
        std::string text;
        for (int i = 0; i < n; ++i)
            text.push_back(char(0xA0 + i));
        CString s(text.c_str());
        s.toWide(s.length());
        ASSERT_TRUE(s.isWide());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(s.at(i), uint32_t(0xA0 + i)) << n;
        EXPECT_EQ(s.at(n), 0u);
    }
}

TEST(CStringStorage, NarrowingKeepsLowBytes)
{
    CString w;
    w.appendCodePoint('a');
    w.appendCodePoint(0x20AC);
    w.appendCodePoint(0x1E9);
    CString n;
    n.assignNarrow(w);
    EXPECT_FALSE(n.isWide());
    // Only the low eight bits survive: 0x20AC becomes 0xAC and 0x1E9 becomes 0xE9. Narrowing loses
    // data without any error.
    EXPECT_EQ(codePoints(n), (std::vector<uint32_t>{'a', 0xAC, 0xE9}));
    n.assignNarrow(n);
    EXPECT_EQ(n.length(), 3);
}

TEST(CStringCombine, AppendWidensWhenEitherIsWide)
{
    CString a("ab");
    a.append(wide("cd"));
    EXPECT_TRUE(a.isWide());
    EXPECT_EQ(a, "abcd");
    // The narrow byte is widened to the same code point, and the receiver stays wide.
    a.append(CString("\xE9"));
    EXPECT_EQ(a.at(4), 0xE9u);
    a.appendChar(0xE9);
    EXPECT_EQ(a.at(5), 0xE9u);
    EXPECT_TRUE(a.isWide());

    CString n("x");
    n.appendChar(0xE9);
    // 0xE9 still fits eight bits, so the string stays narrow; 0x3A9 does not and forces the change
    // to 32-bit.
    EXPECT_FALSE(n.isWide());
    n.appendCodePoint(0x3A9);
    EXPECT_TRUE(n.isWide());
    EXPECT_EQ(codePoints(n), (std::vector<uint32_t>{'x', 0xE9, 0x3A9}));

    CString self("ab");
    // The receiver is also the source, so its length and data change while they are still needed;
    // the result must hold the original text exactly twice.
    self.append(self);
    EXPECT_EQ(self, "abab");
}

TEST(CStringCombine, Concatenation)
{
    const CString a("one"), w = wide("two");
    EXPECT_EQ(a + ".x", "one.x");
    EXPECT_EQ(w + "\xE9", "two\xE9");
    EXPECT_TRUE((w + "s").isWide());
    const CString both = a + w;
    EXPECT_EQ(both, "onetwo");
    EXPECT_TRUE(both.isWide());
    EXPECT_EQ(CString::concat(a, CString(".b")), "one.b");
    // Both halves fit inline, but 40 characters with the zero do not, so the result needs a block.
    EXPECT_EQ(CString(std::string(20, 'x').c_str()) + std::string(20, 'y').c_str(),
              (std::string(20, 'x') + std::string(20, 'y')).c_str());
}

TEST(CStringSearch, Mid)
{
    struct Case
    {
        int32_t start, count;
        const char* expected;
    } cases[] = {{2, -1, "cdef"}, {4, 10, "ef"}, {6, 1, ""}, {0, 0, ""}, {1, 2, "bc"}, {0, -5, ""}, {9, 1, ""}};
    // A count of -1 takes the rest of the text, but -5 gives nothing. A count reaching past the
    // end is cut, so 4 with 10 gives "ef", and a start at or behind the end gives an empty string.
    for (bool w : {false, true})
        for (const Case& c : cases)
        {
            const CString r = ofWidth("abcdef", w).mid(c.start, c.count);
            EXPECT_EQ(r, c.expected) << c.start << "," << c.count;
            // An empty result is narrow even when the source is wide.
            EXPECT_EQ(r.isWide(), w && r.length() > 0);
        }
}

TEST(CStringSearch, FindAndFindLastInAllWidths)
{
    struct Case
    {
        bool last;
        const char* text;
        const char* needle;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {false, "banana", "an", 0, 1},   {false, "banana", "an", 2, 3},  {false, "banana", "an", 4, -1},
        {false, "banana", "", 0, -1},    {false, "banana", "a", 6, -1},  {false, "banana", "nab", 0, -1},
        {false, "abc", "abcd", 0, -1},   {false, "x\xE9y", "\xE9", 0, 1}, {false, "banana", "a", -3, 1},
        {true, "banana", "a", -1, 5},    {true, "banana", "a", 4, 3},    {true, "banana", "an", -1, 3},
        {true, "banana", "an", 100, 3},  {true, "banana", "b", 0, 0},    {true, "banana", "", -1, -1},
        {true, "ab", "abc", -1, -1},     {true, "banana", "x", -1, -1},
    };
    // find treats a negative start as 0. For findLast, -1 searches from the end, and other starts
    // are the last position where a match may begin: from 4, the "a" at 3 is found and the one at
    // 5 is not. A start past the end is pulled back, and an empty needle is not found in either
    // direction.
    for (const Case& c : cases)
        for (int widths = 0; widths < 4; ++widths)
        {
            const CString text = ofWidth(c.text, widths & 1), needle = ofWidth(c.needle, widths & 2);
            const int32_t found = c.last ? text.findLast(needle, c.start) : text.find(needle, c.start);
            EXPECT_EQ(found, c.expected) << c.text << " / " << c.needle << " " << c.start << " widths " << widths;
        }
}

TEST(CStringEdit, Replace)
{
    struct Case
    {
        const char* text;
        int32_t pos, count;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"hello world", 6, 5, "there", "hello there"}, {"abc", 1, 1, "", "ac"}, {"abc", 3, 0, "d", "abcd"},
        {"abc", 10, 2, "d", "abcd"},                     {"abc", 0, 0, "x", "xabc"}, {"abc", 1, 100, "Z", "aZ"},
    };
    // Position and count are cut to the text: position 10 in "abc" appends, and a count of 100
    // from 1 removes just "bc".
    for (const Case& c : cases)
    {
        CString s(c.text);
        s.replace(c.pos, c.count, c.replacement);
        EXPECT_EQ(s, c.expected);
        CString w = wide(c.text);
        w.replace(c.pos, c.count, CString(c.replacement));
        EXPECT_EQ(w, c.expected);
    }
    CString self("ab");
    // Inserting the string into itself must use the text as it was before the change: "a", then
    // "ab", then "b".
    self.replace(1, 0, self);
    EXPECT_EQ(self, "aabb");
}

TEST(CStringEdit, ReplaceAllNeverSearchesInsertedText)
{
    struct Case
    {
        const char* text;
        const char* what;
        const char* with;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"a.b.c", ".", "::", "a::b::c"}, {"abc", "", "x", "abc"},
        {"abab", "ab", "", ""},        {"xyz", "q", "r", "xyz"},         {"aaaa", "aa", "a", "aa"},
    };
    // The search goes on behind the inserted text, or replacing "a" by "aa" would not end. Matches
    // do not overlap: "aaaa" holds "aa" twice and becomes "aa", which is not searched again. An
    // empty search text changes nothing.
    for (const Case& c : cases)
    {
        CString s(c.text);
        s.replaceAll(c.what, c.with);
        EXPECT_EQ(s, c.expected) << c.text;
        CString w = wide(c.text);
        w.replaceAll(CString(c.what), wide(c.with));
        EXPECT_EQ(w, c.expected) << c.text;
    }
    CString n("a-b");
    CString euro;
    euro.appendCodePoint(0x20AC);
    // Text and search text are narrow here; the replacement alone makes the result wide.
    n.replaceAll(CString("-"), euro);
    EXPECT_TRUE(n.isWide());
    EXPECT_EQ(codePoints(n), (std::vector<uint32_t>{'a', 0x20AC, 'b'}));
}

TEST(CStringEdit, ReplaceCharTrimLowerSplitAtStartsWith)
{
    EXPECT_EQ(CString::replaceChar(CString("a/b/c"), '/', '.'), "a.b.c");
    EXPECT_TRUE(CString::replaceChar(wide("a/b"), '/', '.').isWide());

    // trim removes space, tab, carriage return and line feed but keeps the vertical tab. toLower
    // leaves 0xC9 as it is, although Latin-1 has a lower-case form for it.
    for (bool w : {false, true})
    {
        EXPECT_EQ(ofWidth(" \t\r\nab c \n", w).trim(), "ab c");
        EXPECT_EQ(ofWidth(" \t\r\n", w).trim(), "");
        EXPECT_EQ(ofWidth("", w).trim(), "");
        EXPECT_EQ(ofWidth("\vx\v", w).trim(), "\vx\v");
        EXPECT_EQ(ofWidth("MiXeD 09 \xC9", w).toLower(), "mixed 09 \xC9");
        EXPECT_EQ(ofWidth("ABC", w).toLower().isWide(), w);
    }
    CString big;
    big.appendCodePoint('A');
    big.appendCodePoint(0x141); // above the table: unchanged
    EXPECT_EQ(codePoints(big.toLower()), (std::vector<uint32_t>{'a', 0x141}));

    CString first("old"), second("old");
    // Only the first colon divides, so the second part may contain more of them.
    CString("key:va:lue").splitAt(first, second);
    EXPECT_EQ(first, "key");
    EXPECT_EQ(second, "va:lue");
    // Without a colon the first part is emptied, not left alone, and the whole text goes to the
    // second.
    CString("nocolon").splitAt(first, second);
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "nocolon");
    CString self("a:b");
    // The second output is the string being split, so both parts have to be taken before it is
    // overwritten.
    self.splitAt(first, self);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(self, "b");

    EXPECT_TRUE(CString("shared::x").startsWith("shared::"));
    EXPECT_TRUE(wide("abc").startsWith(CString("ab")));
    EXPECT_TRUE(CString("abc").startsWith(""));
    EXPECT_FALSE(CString("ab").startsWith("abc"));
    // "b" occurs in the text but not at its start.
    EXPECT_FALSE(CString("abc").startsWith(wide("b")));
}

// Cuts each character to one byte, so lists of narrow and wide pieces compare equal; characters
// above 255 would lose their upper bits.
std::vector<std::string> pieces(const ulm::CPtrArray<CString>& list)
{
    std::vector<std::string> v;
    for (const CString* s : list)
    {
        std::string piece;
        for (int32_t i = 0; i < s->length(); ++i)
            piece.push_back(char(s->at(i)));
        v.push_back(piece);
    }
    return v;
}

TEST(CStringSplit, PiecesBetweenSeparators)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char* text;
        char separator;
        bool skipEmpty;
        V expected;
    } cases[] = {
        {"a;;b", ';', false, {"a", "", "b"}}, {"a;;b", ';', true, {"a", "b"}}, {"a;", ';', false, {"a", ""}},
        {"a;", ';', true, {"a"}},             {";", ';', false, {"", ""}},     {";", ';', true, {}},
        {"", ';', false, {}},                 {"abc", ';', false, {"abc"}},   {";a", ';', false, {"", "a"}},
        {"k=v=w", '=', false, {"k", "v", "w"}},
    };
    // An empty text gives no pieces at all, whereas a lone separator gives two empty ones and a
    // trailing separator one more at the end, unless empty pieces are skipped.
    for (const Case& c : cases)
        for (bool w : {false, true})
        {
            ulm::CPtrArray<CString> list;
            // This entry tells the last argument of split apart: with false the pieces are added
            // behind it, with true the list is cleared first.
            list.add(CString("kept"));
            ofWidth(c.text, w).split(uint8_t(c.separator), list, c.skipEmpty, false);
            V expected{"kept"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            EXPECT_EQ(pieces(list), expected) << c.text << (c.skipEmpty ? " skip" : "");
            ofWidth(c.text, w).split(uint8_t(c.separator), list, c.skipEmpty, true);
            EXPECT_EQ(pieces(list), c.expected) << c.text;
        }

    // A separator above 255 is never found in 8-bit text but is in 32-bit text.
    ulm::CPtrArray<CString> list;
    // 0xAC is the low byte of 0x20AC, so a separator cut to eight bits would split here. The
    // literal is in two parts because "b" would otherwise be read as a further hex digit.
    CString("a\xAC" "b").split(0x20AC, list, false, true);
    EXPECT_EQ(list.count(), 1);
    CString euro("a");
    euro.appendCodePoint(0x20AC);
    euro.append("b");
    euro.split(0x20AC, list, false, true);
    EXPECT_EQ(pieces(list), (V{"a", "b"}));
}

TEST(CStringSplit, JoinIsTheInverse)
{
    ulm::CPtrArray<CString> list;
    CString target("old");
    // Joining an empty list clears the target, so "old" must not survive.
    CString::join(target, list, CString(";"));
    EXPECT_EQ(target, "");
    // Empty pieces are kept, including the one behind the last separator; the four pieces then
    // bring back all three separators.
    CString("a;;b;").split(';', list, false, true);
    CString::join(target, list, CString(";"));
    EXPECT_EQ(target, "a;;b;");
    CString sep(", ");
    // The separator is needed between the pieces while the result is being built, so it must not
    // be overwritten too early.
    CString::join(sep, list, sep); // the target may be the separator
    EXPECT_EQ(sep, "a, , b, ");
}

TEST(CStringSplit, JoinIntoTheReceiverWidensTheSeparator)
{
    ulm::CPtrArray<CString> list;
    CString target("old");
    target.join(list, ", ");
    EXPECT_EQ(target, "");
    // This variable hides the wide() helper for the rest of the test.
    CString wide;
    wide.appendCodePoint(0x20AC);
    list.add(wide);
    list.add(CString("R"));
    // The first piece makes the target 32-bit, so the three separator bytes must be widened and
    // 0xE9 must stay one character: 1 + 3 + 1 = 5.
    target.join(list, ", \xE9");
    CString expected(wide);
    expected.append(", ");
    expected.appendCodePoint(0xE9);
    expected.append("R");
    EXPECT_EQ(target, expected);
    EXPECT_EQ(target.length(), 5);
}

TEST(CStringCompare, OrdinalAcrossWidths)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"a", "ab", -1}, {"ab", "b", -1}, {"B", "a", -1},     {"abc", "abc", 0}, {"", "", 0},
        {"", "a", -1},   {"z", "\xE9", -1}, {"abd", "abc", 1}, {"abc", "ab", 1},
    };
    // Reduces the result to its sign, as only the sign is expected to agree in all width
    // combinations.
    auto sign = [](int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    // The order is by character value: "B" sorts before "a", a prefix before the longer text, and
    // 0xE9 after "z", which fails if bytes are compared as signed.
    for (const Case& c : cases)
        for (int widths = 0; widths < 4; ++widths)
        {
            const CString a = ofWidth(c.a, widths & 1), b = ofWidth(c.b, widths & 2);
            SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " widths " << widths);
            EXPECT_EQ(sign(CString::compare(a, b)), c.sign);
            EXPECT_EQ(sign(CString::compare(b, a)), -c.sign);
            EXPECT_EQ(a == b, c.sign == 0);
            EXPECT_EQ(a < b, c.sign < 0);
            // The overloads for plain C text must agree with those for two strings.
            EXPECT_EQ(sign(CString::compare(a, c.b)), c.sign);
            EXPECT_EQ(a == c.b, c.sign == 0);
        }
    // Mixed widths give exactly -1, 0 or 1.
    EXPECT_EQ(CString::compare(CString("a"), wide("z")), -1);
    EXPECT_TRUE(CString("x") != "y");
}

// Counted texts may hold a zero character, and code points are unsigned: neither may make two different keys
// compare equal or order them differently by storage width.
TEST(CStringCompare, ZeroCharactersAndHighCodePointsOrderOrdinally)
{
    auto sign = [](int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    // The length is passed explicitly, because text read up to its closing zero would end after
    // "a".
    const CString zb("a\0b", 3), zc("a\0c", 3), a("a");
    CString high("a");
    // As a signed number this code point is negative and would sort before 0x100.
    high.appendCodePoint(0x80000000u);
    CString low("a");
    low.appendCodePoint(0x100u);
    struct Case
    {
        CString x;
        CString y;
        int sign;
    } cases[] = {{zb, zc, -1}, {a, zb, -1}, {low, high, -1}};
    for (const Case& c : cases)
        for (int widths = 0; widths < 4; ++widths)
        {
            // toWide changes the string, so each round converts fresh copies and leaves the table
            // as it was.
            CString x = c.x, y = c.y;
            if (widths & 1)
                x.toWide(x.length());
            if (widths & 2)
                y.toWide(y.length());
            SCOPED_TRACE(testing::Message() << "widths " << widths);
            EXPECT_EQ(sign(CString::compare(x, y)), c.sign);
            EXPECT_EQ(sign(CString::compare(y, x)), -c.sign);
        }
    ulm::CSet<CString> set;
    CString wzb = zb, wzc = zc;
    wzb.toWide(3);
    wzc.toWide(3);
    set.findOrInsert(wzb);
    set.findOrInsert(wzc);
    set.findOrInsert(a);
    set.findOrInsert(zb);
    // Four insertions give three keys: zb equals its wide copy. A comparison ending at the zero
    // character would merge "b" and "c" keys as well.
    EXPECT_EQ(set.count(), 3u);
}

TEST(CStringCompare, OrdersMapKeysAcrossWidths)
{
    ulm::CMap<CString, int> map;
    int next = 0;
    for (const char* key : {"b", "a", "B", "A", "ab", ""})
        map[CString(key)] = next++;
    // Overwrites the value stored under the narrow key, so the count stays 6 and the lookup
    // through narrow text finds 100.
    map[wide("a")] = 100; // the same key in 32-bit storage
    EXPECT_EQ(map.count(), 6u);
    std::vector<std::string> order;
    for (const auto& node : map)
    {
        std::string key;
        for (int32_t i = 0; i < node.key.length(); ++i)
            key.push_back(char(node.key.at(i)));
        order.push_back(key);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"", "A", "B", "a", "ab", "b"}));
    ASSERT_NE(map.findValue(CString("a")), nullptr);
    EXPECT_EQ(*map.findValue(CString("a")), 100);
    EXPECT_EQ(map.findValue(wide("zz")), nullptr);

    ulm::CSet<CString> set;
    set.findOrInsert(CString("x\xE9"));
    set.findOrInsert(wide("x\xE9"));
    EXPECT_EQ(set.count(), 1u);
}

TEST(CStringMatch, WildcardsInAllFourWidthCombinations)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"file.txt", "*.txt", true}, {"file.txt", "f?le*", true},  {"file.txt", "*.tx", false},
        {"", "", true},              {"a", "", false},             {"", "*", true},
        {"anything", "*", true},     {"", "?", false},             {"ab", "a?", true},
        {"ab", "a??", false},        {"abc", "*?", true},          {"abc", "a*b*c", true},
        {"abcbc", "a*bc", true},     {"abcb", "a*bc", false},      {"File.txt", "f*", false},
        {"x*y", "x\\*y", false},     {"aaa", "**a**", true},       {"meter 12%", "*%", true},
        {"compact 3%", "compact *%", true}, {"compact3%", "compact *%", false},
        {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*?ss?*p?", true},
    };
    // "?" stands for exactly one character and "*" for none or more. In "abcbc" the star must
    // stretch over the first "bc" so that the pattern ends with the text. A backslash is an
    // ordinary character and does not escape the star, so "x\*y" does not match "x*y".
    for (const Case& c : cases)
        for (int widths = 0; widths < 4; ++widths)
        {
            const CString text = ofWidth(c.text, widths & 1), pattern = ofWidth(c.pattern, widths & 2);
            EXPECT_EQ(CString::matchWildcard(text, pattern), c.match)
                << c.text << " ~ " << c.pattern << " widths " << widths;
        }
    // Code points above 255 match exactly or through "?".
    CString t, p;
    t.appendCodePoint(0x20AC);
    p.appendCodePoint(0x20AC);
    EXPECT_TRUE(CString::matchWildcard(t, p));
    EXPECT_TRUE(CString::matchWildcard(t, CString("?")));
    // 0xAC is only the low byte of the character, so comparing cut values would match by mistake.
    EXPECT_FALSE(CString::matchWildcard(t, CString("\xAC")));
}

TEST(CStringMatch, ManyStarsStayFast)
{
    // Backtracking over every star would take exponential time here.
    const CString text(std::string(2000, 'a').c_str());
    // The text has no "b", so the match must fail however the stars are spread. Returning only to
    // the latest star is enough to find that out, which keeps the work near text length times
    // pattern length.
    const CString pattern((std::string(40, '*') + "a*a*a*a*a*a*a*a*a*a*a*a*b").c_str());
    EXPECT_FALSE(CString::matchWildcard(text, pattern));
}

TEST(CStringGlobals, EmptyStringIsEmptyAndNarrow)
{
    const CString& e = ulm::emptyString();
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(e.isWide());
    // Both calls must return the same object, not two equal ones.
    EXPECT_EQ(&e, &ulm::emptyString());
}
