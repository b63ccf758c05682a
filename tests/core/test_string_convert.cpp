// UTF-8 conversion and number texts of the framework string.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "test_support.h"

using ulm::CString;
using ulm_test::codePoints;
using ulm_test::fromCodePoints;
using ulm_test::wide;

namespace {

// The UTF-8 bytes without the terminating zero, which is checked here.
std::string encoded(const CString& s)
{
    ulm::CByteBuffer buffer;
    s.toUtf8(buffer);
    // EXPECT is used because the fatal ASSERT form returns without a value, which a function
    // returning a string does not allow.
    EXPECT_GE(buffer.size(), 1u);
    EXPECT_EQ(buffer[buffer.size() - 1], 0);
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1);
}

} // namespace

// Each row is decoded over a string that already holds other text, then checked for its code
// points, its storage width and its terminating zero.
TEST(CStringUtf8, DecodeCounted)
{
    struct Case
    {
        // A std::string keeps its own length, so rows built with an explicit count can carry a
        // zero byte and what follows it. Literals such as "\x80" "b" are split because b is a hex
        // digit and would otherwise be read as part of the escape.
        std::string bytes;
        std::vector<uint32_t> expected;
        // Expected storage after decoding: 0xE9 still fits 8-bit storage, while a code point above
        // 0xFF, such as 0x20AC or the replacement 0xFFFD, needs the wide form.
        bool wide;
    } cases[] = {
        {"\xC3\xA9", {0xE9}, false},
        {"caf\xC3\xA9 \xE2\x82\xAC!", {'c', 'a', 'f', 0xE9, ' ', 0x20AC, '!'}, true},
        {"a\x80" "b", {'a', 'b'}, false},                     // stray continuation byte skipped
        {"a\xF8\xFF" "b", {'a', 'b'}, false},                 // invalid lead bytes skipped
        {"a\xC3" "b", {'a', 0xFFFD, 'b'}, true},               // a broken sequence keeps the next character
        {"\xE2\x82" "xy", {0xFFFD, 'x', 'y'}, true},
        {"\xF0\x9F\x98\xC3\xA9", {0xFFFD, 0xE9}, true},       // the next sequence is decoded whole
        {"\xE2" "\xC3\xA9", {0xFFFD, 0xE9}, true},
        {std::string("a\xC3\0b", 4), {'a'}, false},           // a zero byte in the sequence ends the text
        {"ab\xC3", {'a', 'b'}, false},                        // lead byte at the very end
        {"ab\xE2\x82", {'a', 'b'}, false},                    // sequence cut by the count
        {std::string("a\0b", 3), {'a'}, false},               // zero byte ends the text
        {"a\xC0\x80" "b", {'a'}, false},                      // overlong zero ends it too
        {"\xF0\x9F\x98\x80", {0x1F600}, true},
        {"\xED\xA0\x80", {0xD800}, true},                     // surrogates are taken as decoded
        {"\xC1\xBF", {0x7F}, false},                          // overlong forms as well
        {"", {}, false},
    };
    for (const Case& c : cases)
    {
        CString s(std::string(40, 'q').c_str()); // previous contents are replaced
        // The count leaves out the literal's own terminating zero, so a truncated row really ends
        // inside its sequence: "ab\xE2\x82" is passed as 4 bytes and the decoder may not look at a
        // fifth.
        s.setUtf8(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(codePoints(s), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(s.isWide(), c.wide) << testing::PrintToString(c.bytes);
        // Reads the slot just past the text. After a short row it would show a leftover 'q' if the
        // decoder set the length without writing a new terminator.
        EXPECT_EQ(s.at(s.length()), 0u);
    }
}

// Arguments pointing into the string's own storage, which the assignment or append may free or widen.
TEST(CStringUtf8, SelfOverlappingArguments)
{
    // 46 characters, enough to leave the inline storage; the ASSERT below guards that, since the
    // test is about arguments that point into a block.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    CString s(text.c_str());
    ASSERT_FALSE(s.isInline());
    s.append(reinterpret_cast<const char*>(s.narrowData()));
    EXPECT_EQ(encoded(s), text + text);

    // The string now holds 92 characters and the source starts 10 into it, so 82 must remain: the
    // last 36 of the first copy and the whole second copy.
    s.assignCStr(reinterpret_cast<const char*>(s.narrowData()) + 10);
    EXPECT_EQ(encoded(s), text.substr(10) + text);

    // 8-bit text holding UTF-8 bytes, decoded onto itself: the euro sign widens the storage.
    const std::string utf8 = "\xE2\x82\xAC and a long enough tail to live in a block";
    // The constructor takes one character per byte, so length() equals the number of UTF-8 bytes
    // and can serve as the byte count in the next call.
    CString bytes(utf8.c_str());
    bytes.setUtf8(bytes.narrowData(), uint32_t(bytes.length()));
    EXPECT_TRUE(bytes.isWide());
    EXPECT_EQ(encoded(bytes), utf8);
}

TEST(CStringUtf8, DecodeZeroTerminatedAndLongInput)
{
    EXPECT_EQ(codePoints(CString::fromUtf8("\xC3\xA9t\xC3\xA9")), (std::vector<uint32_t>{0xE9, 't', 0xE9}));
    // Here the terminating zero cuts the sequence. The partial character is dropped without a
    // 0xFFFD, as in the counted form.
    EXPECT_EQ(codePoints(CString::fromUtf8("ab\xE2\x82")), (std::vector<uint32_t>{'a', 'b'}));
    EXPECT_TRUE(CString::fromUtf8(nullptr).isEmpty());

    // Latin text long enough for a block, widened in the middle by a euro sign.
    std::string text;
    std::vector<uint32_t> expected;
    for (int i = 0; i < 100; ++i)
    {
        // Adds two characters a turn, so 200 narrow characters are already decoded when the euro
        // sign arrives. They must survive the change to wide storage, and the 50 that follow must
        // land behind them, 251 in all.
        text += "\xC3\xA9x";
        expected.push_back(0xE9);
        expected.push_back('x');
    }
    text += "\xE2\x82\xAC";
    expected.push_back(0x20AC);
    for (int i = 0; i < 50; ++i)
    {
        text += "y";
        expected.push_back('y');
    }
    const CString s = CString::fromUtf8(text.c_str());
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(codePoints(s), expected);
}

TEST(CStringUtf8, Encode)
{
    // The rows sit on the borders between encoded lengths: 0x7F takes one byte and 0x80 two, 0x7FF
    // two, 0xFFFF three and 0x10000 four. Surrogates and 0x110000 are left out of the output, so
    // the euro bytes directly follow 'A', although decoding does accept a surrogate.
    struct Case
    {
        CString text;
        std::string bytes;
    } cases[] = {
        {CString("\xE9"), "\xC3\xA9"},
        {CString("a\x7F\x80"), "a\x7F\xC2\x80"},
        {fromCodePoints({'A', 0xD800, 0xDFFF, 0x110000, 0x20AC, 0x7FF, 0xFFFF, 0x10000, 0x10FFFF}),
         "A\xE2\x82\xAC\xDF\xBF\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {CString(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoded(c.text), c.bytes) << c.text;

    ulm::CByteBuffer buffer;
    CString("\xE9").toUtf8(buffer);
    // The size includes the terminating zero: two bytes for 0xE9 and one for the end.
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 3), std::string("\xC3\xA9\0", 3));
    const CString longText(std::string(100, '\xE9').c_str()); // beyond the buffer's inline room
    // The same buffer is filled again and must be replaced, not extended: 100 characters of two
    // bytes plus the zero give 201.
    longText.toUtf8(buffer);
    EXPECT_EQ(buffer.size(), 201u);
    EXPECT_EQ(CString::fromUtf8(reinterpret_cast<const char*>(buffer.data())), longText);
}

TEST(CStringUtf8, RoundTripOfValidCodePoints)
{
    std::mt19937 rng(7);
    // Zero is left out of both ranges because a zero byte ends the text when it is decoded again.
    std::uniform_int_distribution<uint32_t> any(1, 0x10FFFF);
    std::uniform_int_distribution<uint32_t> latin(1, 0xFF);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint32_t> cps;
        const bool narrowOnly = round % 2 == 0;
        // Lengths run from 0 to 39. As 40 is even, the narrow rounds get the even lengths and the
        // mixed rounds the odd ones.
        for (int i = 0; i < round % 40; ++i)
        {
            uint32_t c = narrowOnly ? latin(rng) : any(rng);
            // The encoder drops surrogates, so one left in the list would be missing from the
            // decoded text and fail the comparison.
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 'S';
            cps.push_back(c);
        }
        const std::string bytes = encoded(fromCodePoints(cps));
        CString back;
        back.setUtf8(bytes.data(), uint32_t(bytes.size()));
        ASSERT_EQ(codePoints(back), cps) << round;
    }
}

TEST(CStringNumber, SetInt)
{
    struct Case
    {
        int64_t value;
        // A minimum width that counts the minus sign: -5 with 3 gives "-05", and -255 in radix 16
        // with 6 gives "-000FF". Longer numbers are not cut, and zero still gives one digit when
        // the width is 0.
        uint32_t minDigits;
        int32_t radix;
        const char* expected;
    } cases[] = {
        {-5, 3, 10, "-05"},
        {0, 3, 10, "000"},
        {255, 0, 16, "FF"},
        {INT_MIN, 0, 10, "-2147483648"},
        {7, 3, 10, "007"},
        {0, 0, 10, "0"},
        {-1, 1, 10, "-1"},
        {5, 0, 2, "101"},
        {35, 0, 36, "Z"},
        {-255, 6, 16, "-000FF"},
        {1234, 2, 10, "1234"},
    };
    for (const Case& c : cases)
    {
        CString s;
        s.setInt(int32_t(c.value), c.minDigits, c.radix);
        EXPECT_EQ(s, c.expected);
        EXPECT_FALSE(s.isWide());
    }
    CString s;
    // The lowest value has no positive counterpart in 64 bits, so a conversion that simply negates
    // first would overflow.
    s.setInt64(INT64_MIN);
    EXPECT_EQ(s, "-9223372036854775808");
    s.setInt64(INT64_MIN, 0, 2);
    // The magnitude is 2 to the power 63, in binary a one followed by 63 zeros.
    EXPECT_EQ(s, ("-1" + std::string(63, '0')).c_str());
    s.setInt(1, 500); // minDigits beyond 129 count as 129
    EXPECT_EQ(s.length(), 129);
    EXPECT_FALSE(s.isInline());
    // 129 characters and the terminating zero.
    EXPECT_EQ(s.capacity(), 130u);
    s.setInt(-1, 500);
    // The sign takes one of the 129 places, which leaves 128 for digits.
    EXPECT_EQ(s.length(), 129);
    EXPECT_EQ(s.at(0), uint32_t('-'));
    s.setInt(42, 0, 99); // a radix outside 2..36 falls back to decimal
    EXPECT_EQ(s, "42");
    EXPECT_EQ(CString::fromInt(-12), "-12");
}

TEST(CStringNumber, ToInt)
{
    // The prefixes 0x, 0X, # and $ select hexadecimal and may follow a minus sign, but need at
    // least one digit after them. A plus sign, blanks and trailing characters make the whole text
    // invalid.
    struct Case
    {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},           {"-0", true, 0},         {"42", true, 42},
        {"007", true, 7},         {"-17", true, -17},      {"0x1F", true, 31},
        {"0XfF", true, 255},      {"#ff", true, 255},      {"$10", true, 16},
        {"-0x10", true, -16},     {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"4294967295", true, -1}, {"0xFFFFFFFF", true, -1}, {"0x100000001", true, 1}, // wraps at 32 bits
        {"", false, 0},           {"-", false, 0},         {"0x", false, 0},
        {"#", false, 0},          {"+5", false, 0},        {" 5", false, 0},
        {"5 ", false, 0},         {"1.5", false, 0},       {"12a", false, 0},
        {"0x1G", false, 0},       {"--1", false, 0},
    };
    for (const Case& c : cases)
        for (bool w : {false, true})
        {
            // Starts as the opposite of the expected result, so a call that never writes the flag
            // fails the check.
            bool ok = !c.ok;
            // Each text is parsed from both 8-bit and 32-bit storage, which must give the same
            // answer.
            const CString text = w ? wide(c.text) : CString(c.text);
            // Rejected text must return the caller's default, -99 here, and not the 0 that fills
            // the table's value column.
            EXPECT_EQ(text.toInt(-99, &ok), c.ok ? c.value : -99) << c.text;
            EXPECT_EQ(ok, c.ok) << c.text;
        }
    EXPECT_EQ(CString("12").toInt(0), 12);
}

TEST(CStringNumber, ToBoolAndDoubles)
{
    // The words are matched in lower case only. Other text is read as a number and is true from a
    // magnitude of 0.5 upwards: "-0.5" gives true and "0.49" false.
    struct BoolCase
    {
        const char* text;
        bool ok;
        bool value;
    } bools[] = {
        {"0", true, false},    {"false", true, false}, {"1", true, true},  {"true", true, true},
        {"0.5", true, true},   {"-0.5", true, true},   {"0.49", true, false}, {"2e3", true, true},
        {"0,7", true, true},   {"TRUE", false, false}, {"yes", false, false}, {"", false, false},
    };
    for (const BoolCase& c : bools)
    {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toBool(false, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    bool ok = true;
    // A default of true shows that the fallback is really returned, which the failing rows above
    // cannot, as they expect false anyway.
    EXPECT_TRUE(CString("maybe").toBool(true, &ok));
    EXPECT_FALSE(ok);

    // Point and comma both work as the decimal sign, and digits are required after it but not
    // before it: ".5" passes and "5." fails. A value too small for a double becomes 0 and passes,
    // while one too large is rejected.
    struct DoubleCase
    {
        const char* text;
        bool ok;
        double value;
    } doubles[] = {
        {"1.5", true, 1.5},      {"1,5", true, 1.5},    {"-2.25e2", true, -225.0}, {"+3", true, 3.0},
        {".5", true, 0.5},       {"5.", false, 0},       {"1E-3", true, 0.001},     {"0", true, 0.0},
        {"1e-400", true, 0.0},   {"1e400", false, 0},   {"inf", false, 0},         {"nan", false, 0},
        {"0x10", false, 0},      {"1.2.3", false, 0},   {"1e", false, 0},          {"", false, 0},
        {".", false, 0},         {"1 ", false, 0},      {"- 1", false, 0},         {"1e+", false, 0},
    };
    for (const DoubleCase& c : doubles)
    {
        bool okN = !c.ok, okW = !c.ok;
        const double n = ulm::parseDoubleNarrow(c.text, okN);
        const CString w = wide(c.text);
        const double v = ulm::parseDoubleWide(w.wideData(), okW);
        EXPECT_EQ(okN, c.ok) << c.text;
        EXPECT_EQ(okW, c.ok) << c.text;
        // For rejected text only the flag is checked; the number the parsers return then is left
        // open.
        if (c.ok)
        {
            EXPECT_DOUBLE_EQ(n, c.value) << c.text;
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        EXPECT_DOUBLE_EQ(CString(c.text).toDouble(-1.0), c.ok ? c.value : -1.0) << c.text;
    }
}

TEST(CStringNumber, FormatFixedPoint)
{
    // The value counts units of the last decimal place, so 12345 with 4 decimals is 1.2345. Small
    // values are padded with zeros up to the whole part, as in 7 with 3 giving "0.007", and the
    // sign stays even when that part is 0. Without decimals there is no point.
    struct Case
    {
        int64_t value;
        int32_t decimals;
        const char* expected;
    } cases[] = {
        {12345, 4, "1.2345"}, {5000, 4, "0.5000"}, {0, 4, "0.0000"},  {-5000, 4, "-0.5000"},
        {1234, 2, "12.34"},   {7, 3, "0.007"},     {-7, 1, "-0.7"},    {42, 0, "42"},
        {-42, 0, "-42"},      {0, 0, "0"},         {INT64_MIN, 2, "-92233720368547758.08"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulm::formatFixedPoint(c.value, c.decimals), c.expected) << c.value << "/" << c.decimals;
}
