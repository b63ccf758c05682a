// Text to and from the host: UTF-16 with surrogate pairs, the 127-unit cut that never splits a pair, lone
// surrogates read as U+FFFD, and UTF-8 into the factory's 8-bit fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/VST/HostText.h"
#include "core/test_support.h"

namespace {

using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;
using ulm::CString;
using ulm::vst3::fromHostText;
using ulm::vst3::toHostBytes;
using ulm::vst3::toHostText;
using ulm_test::codePoints;
using ulm_test::fromCodePoints;

// Collects the units before the first zero, so the text must be terminated; there is no other
// bound.
std::vector<uint16_t> units(const TChar* text)
{
    std::vector<uint16_t> out;
    for (int i = 0; text[i]; ++i)
        out.push_back(uint16_t(text[i]));
    return out;
}

std::vector<uint32_t> repeat(uint32_t c, int n)
{
    return std::vector<uint32_t>(size_t(n), c);
}

TEST(HostText, ToHost)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> text;
        std::vector<uint16_t> expected;
    };
    // A String128 holds 128 units, one of them the terminator, which leaves 127 for text.
    std::vector<uint16_t> a127(127, 'a');
    std::vector<uint16_t> a126(126, 'a');
    // 126 letters and a pair need 128 units, one too many, so the whole pair goes and 126 remain.
    // With 125 letters the total is exactly 127 and the pair stays.
    std::vector<uint32_t> a126pair = repeat('a', 126);
    a126pair.push_back(0x1F600);
    std::vector<uint32_t> a125pair = repeat('a', 125);
    a125pair.push_back(0x1F600);
    std::vector<uint16_t> a125units(125, 'a');
    a125units.insert(a125units.end(), {0xD83D, 0xDE00});
    // A worked pair: 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its
    // lower ten, 0x200, give 0xDE00.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"8-bit", {'O', 0xE9, 'G'}, {'O', 0xE9, 'G'}},
        {"basic plane", {0x20AC, 0xFFFF}, {0x20AC, 0xFFFF}},
        {"pair", {0x1F600}, {0xD83D, 0xDE00}},
        {"last code point", {0x10FFFF}, {0xDBFF, 0xDFFF}},
        {"stored surrogate", {0xD800, 'x'}, {0xFFFD, 'x'}},
        {"beyond unicode", {0x110000}, {0xFFFD}},
        {"cut at 127", repeat('a', 200), a127},
        {"exactly 127", repeat('a', 127), a127},
        {"pair would straddle the cut", a126pair, a126},
        {"pair fits", a125pair, a125units},
    };
    for (const Case& c : cases)
    {
        String128 out;
        // The fill leaves no zero unit in the buffer, so a terminator can only come from
        // toHostText.
        std::memset(out, 0x55, sizeof out);
        // The result counts UTF-16 units without the terminator, so a single pair returns 2.
        EXPECT_EQ(toHostText(fromCodePoints(c.text), out), int32_t(c.expected.size())) << c.what;
        EXPECT_EQ(units(out), c.expected) << c.what;
    }
    // A smaller buffer cuts at its own size; no room at all writes nothing.
    TChar small[3] = {1, 1, 1};
    EXPECT_EQ(toHostText(CString("abc"), small, 3), 2);
    EXPECT_EQ(units(small), (std::vector<uint16_t>{'a', 'b'}));
    EXPECT_EQ(toHostText(CString("abc"), small, 0), 0);
    EXPECT_EQ(toHostText(CString("abc"), nullptr, 8), 0);
}

TEST(HostText, FromHost)
{
    struct Case
    {
        const char* what;
        std::vector<uint16_t> units;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"ascii", {'-', '6', '.', '5'}, {'-', '6', '.', '5'}},
        {"above 255", {0x20AC}, {0x20AC}},
        {"pair", {0xD83D, 0xDE00, 'x'}, {0x1F600, 'x'}},
        {"lone high", {'a', 0xD83D, 'b'}, {'a', 0xFFFD, 'b'}},
        {"lone low", {0xDE00, 'b'}, {0xFFFD, 'b'}},
        {"high at the end", {'a', 0xD83D}, {'a', 0xFFFD}},
        {"swapped pair", {0xDE00, 0xD83D}, {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases)
    {
        std::vector<TChar> text(c.units.begin(), c.units.end());
        // The terminator also gives the empty case a real address to read from.
        text.push_back(0);
        EXPECT_EQ(codePoints(fromHostText(text.data())), c.expected) << c.what;
    }
    EXPECT_EQ(fromHostText(nullptr).length(), 0);
    // A text without terminator is read up to the bound; a pair cut by the bound is a lone surrogate.
    std::vector<TChar> unterminated(300, 'z');
    // With no zero among the 300 units only the default bound stops the reading, and it lets
    // through all 128 units of a String128, not 127.
    EXPECT_EQ(fromHostText(unterminated.data()).length(), 128);
    const TChar cut[] = {'a', 0xD83D, 0xDE00};
    EXPECT_EQ(codePoints(fromHostText(cut, 2)), (std::vector<uint32_t>{'a', 0xFFFD}));
}

TEST(HostText, RoundTripOfEveryPlane)
{
    // The values sit at the edges: 0xD7FF and 0xE000 enclose the surrogates, and 0x10000 is the
    // first to need a pair. Three pairs and six single units make 12, far below the cut.
    const std::vector<uint32_t> text = {'A', 0xFF, 0x100, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    String128 out;
    toHostText(fromCodePoints(text), out);
    EXPECT_EQ(codePoints(fromHostText(out)), text);
}

TEST(HostText, FactoryBytesAreUtf8CutAtWholeCharacters)
{
    // The letter a takes one byte, 0xE9 two and 0x20AC three. Those six would fill the field and
    // leave no room for the terminator, so the last character is dropped whole.
    char field[6];
    toHostBytes(fromCodePoints({'a', 0xE9, 0x20AC}), field, sizeof field);
    EXPECT_EQ(std::string(field), "a\xC3\xA9");
    toHostBytes(CString("Fx|Dynamics"), field, sizeof field);
    EXPECT_EQ(std::string(field), "Fx|Dy");
    char one[1] = {'x'};
    toHostBytes(CString("abc"), one, 1);
    // A field of one byte has room for the terminator alone, which must replace the x.
    EXPECT_EQ(one[0], 0);
}

} // namespace
