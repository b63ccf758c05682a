// Each converter kind: reading typed text, writing values in every style, and its mappings.
#include "test_converter_support.h"

#include <cmath>

#include "Audio/CAudioParamData.h"

namespace {

using namespace cvttest;
using ulm::kParamTextCompact;
using ulm::kParamTextNormal;
using ulm::kParamTextPrecise;
using ulm::kParamTextShort;

using ConverterKinds = ConverterTree;

// Links gain factors and decibels: dB = kDb * ln(factor), so exp(dB / kDb) gives the factor. 6 dB
// is exp(6 / 8.686), about 1.9953.
constexpr double kDb = ulm::CAudioParamConverterGain::kDecibelsPerNeper;

// A text read by textToValue (and textToValueRaw), with the value and flag expected.
struct ReadCase
{
    const char* text;
    // Also compared when the read fails, so each failing case states the fallback the converter
    // returns.
    double value;
    bool ok;
};

// Runs one table through either reading method. The plain one clamps to the limits of the info
// record and falls back to the minimum in the failing range cases; the raw one skips that clamp
// and has a fallback for each kind.
void expectReads(const CAudioParamConverter& c, const CAudioParamInfo& info, const ReadCase* cases, size_t n,
                 bool raw)
{
    for (size_t i = 0; i < n; ++i)
    {
        // Starts as the opposite of the expected flag, so a converter that leaves the flag
        // untouched fails the case, whether it should have reported success or failure.
        bool ok = !cases[i].ok;
        const CString text(cases[i].text);
        const double v = raw ? c.textToValueRaw(info, 0, text, &ok) : c.textToValue(info, 0, text, &ok);
        EXPECT_DOUBLE_EQ(v, cases[i].value) << (raw ? "raw '" : "'") << cases[i].text << "'";
        EXPECT_EQ(ok, cases[i].ok) << (raw ? "raw '" : "'") << cases[i].text << "'";
    }
}

// Takes the length from the array type, so a table and its count cannot drift apart. The call
// inside passes five arguments and therefore reaches the function above, not this template again.
template <size_t N>
void expectReads(const CAudioParamConverter& c, const CAudioParamInfo& info, const ReadCase (&cases)[N],
                 bool raw = false)
{
    expectReads(c, info, cases, N, raw);
}

// A value written in a style.
struct WriteCase
{
    // A plain value as the converter stores it, not the displayed one: a gain is a factor here and
    // a time is in seconds.
    double value;
    int32_t style;
    const char* text;
};

// Passes a null item store, which is enough for the kinds that format the number itself. The text
// kind looks its string up in that store and is therefore tested without this helper.
template <size_t N>
void expectWrites(const CAudioParamConverter& c, const CAudioParamInfo& info, const WriteCase (&cases)[N])
{
    for (const WriteCase& w : cases)
        EXPECT_EQ(str(c.valueToText(info, 0, nullptr, w.style, w.value)), w.text)
            << str(c.getFullName()) << " " << w.value << " style " << w.style;
}

TEST_F(ConverterKinds, Gain)
{
    CAudioParamInfo info;
    // The range runs from -24 to +24 dB, stored as factors of about 0.063 and 15.85.
    setLimits(info, std::exp(-24.0 / kDb), std::exp(24.0 / kDb));
    const CAudioParamConverter& gain = converter("gain");
    EXPECT_NEAR(gain.textToValue(info, 0, CString("6"), nullptr), 1.9953, 5e-5);
    EXPECT_NEAR(info.getMin(0), 0.0631, 5e-5);
    // Text out of range still reads successfully and is clamped, so "30" gives the maximum with a
    // true flag. Text that cannot be read gives the minimum. "1e4" belongs to the second group:
    // exp(10000 / 8.686) is about exp(1151), and a double overflows near exp(709).
    const ReadCase reads[] = {
        {"6", std::exp(6.0 / kDb), true}, {"abc", info.getMin(0), false}, {"30", info.getMax(0), true},
        {"-24", info.getMin(0), true},    {"0", 1.0, true},           {"1e4", info.getMin(0), false},
    };
    expectReads(gain, info, reads);
    // Decibels beyond a finite factor do not read.
    const ReadCase raw[] = {
        {"abc", 1.0, false}, {"30", std::exp(30.0 / kDb), true}, {"", 1.0, false}, {"1e4", 1.0, false}};
    expectReads(gain, info, raw, true);

    // Compact writes one decimal below 10 dB and none from there on, judged after rounding: 9.96
    // would become 10.0, so it is written "10". A tiny negative value loses its sign and gives
    // "0". Precise adds one decimal to the configured one. The logarithm of 0 is written "-inf",
    // that of a negative factor "nan".
    const WriteCase writes[] = {
        {1.0, kParamTextNormal, "0.0"},
        {std::exp(-3.14 / kDb), kParamTextCompact, "-3.1"},
        {std::exp(-12.6 / kDb), kParamTextCompact, "-13"},
        {std::exp(-0.004 / kDb), kParamTextCompact, "0"},
        {std::exp(9.96 / kDb), kParamTextCompact, "10"},
        {std::exp(-3.14159 / kDb), kParamTextPrecise, "-3.14"},
        {std::exp(6.0 / kDb), kParamTextShort, "6.0"},
        {0.0, kParamTextNormal, "-inf"},
        {0.0, kParamTextCompact, "-inf"},
        {-1.0, kParamTextNormal, "nan"},
    };
    expectWrites(gain, info, writes);
    CAudioParamConverter* whole = nullptr;
    ASSERT_EQ(make("audio:cvt-gain", {{"decimals", "0"}}, &whole), nullptr);
    EXPECT_EQ(whole->valueToText(info, 0, nullptr, kParamTextNormal, 1.0), "0");
    whole->destroy();

    // Display in decibels: the middle of a symmetric range is 0 dB.
    EXPECT_NEAR(gain.normToDisplay(info, 0, 0.5), 0.0, 1e-12);
    // The display mapping takes the limits through the logarithm, so the top of the range shows as
    // 24 dB; on the way back 99 dB is clamped to that top and gives 1.0.
    EXPECT_NEAR(gain.normToDisplay(info, 0, 1.0), 24.0, 1e-12);
    EXPECT_NEAR(gain.displayToNorm(info, 0, 0.0), 0.5, 1e-12);
    EXPECT_NEAR(gain.displayToNorm(info, 0, 99.0), 1.0, 1e-12);
}

// The switch value 0 lies below the minimum of 20 Hz, which shows how a named switch and the
// limits interact.
TEST_F(ConverterKinds, Frequency)
{
    CAudioParamInfo info;
    setLimits(info, 20.0, 20000.0);
    info.switchValues.add(0.0);
    addStates(info.switchNames, {"Off"});
    const CAudioParamConverter& freq = converter("freq");
    // A "k" of either case directly after the number multiplies it by 1000; a blank between them
    // or a missing number makes the text unreadable. "1e2k" is 100000 and is clamped to 20000.
    // "Off" gives 20 and not its switch value 0, because the limits apply to it.
    const ReadCase reads[] = {
        {"2.5k", 2500.0, true}, {"2.5K", 2500.0, true}, {"k", 20.0, false},  {"abck", 20.0, false},
        {"440", 440.0, true},   {"1e2k", 20000.0, true},
        {"Off", 20.0, true},    {"2.5 k", 20.0, false}, {"", 20.0, false},
    };
    expectReads(freq, info, reads);
    // Here the failing fallback is 0.0. "Off" still gives 20, so its switch value is limited even
    // in the raw reading, while "30k" passes the maximum. "1e308k" is a readable number that
    // overflows once multiplied by 1000, and so fails.
    const ReadCase raw[] = {
        {"k", 0.0, false}, {"30k", 30000.0, true}, {"Off", 20.0, true}, {"1,5", 1.5, true}, {"1e308k", 0.0, false}};
    expectReads(freq, info, raw, true);

    // Normal keeps three significant digits and picks the unit after rounding: 999.96 rounds to
    // 1000 and becomes "1.00k". 15.25 is exact in binary and gives "15.3", so halves round away
    // from zero. Compact keeps two digits, except that whole numbers below 1000 stay whole, as in
    // "440". A value close to a switch value is written by its name in place of a number.
    const WriteCase writes[] = {
        {999.96, kParamTextNormal, "1.00k"}, {440.0, kParamTextNormal, "440"},
        {1234.5, kParamTextNormal, "1.23k"}, {12345.0, kParamTextNormal, "12.3k"},
        {15.25, kParamTextNormal, "15.3"},   {99.94, kParamTextNormal, "99.9"},
        {5.56, kParamTextCompact, "5.6"},    {440.0, kParamTextCompact, "440"},
        {1234.0, kParamTextCompact, "1.2k"}, {12345.0, kParamTextCompact, "12k"},
        {9.94, kParamTextCompact, "9.9"},    {440.126, kParamTextPrecise, "440.13"},
        {0.004, kParamTextNormal, "Off"},    {0.004, kParamTextCompact, "Off"},
        {1234.5, kParamTextShort, "1.23k"},
    };
    expectWrites(freq, info, writes);
}

// The plain value is the output slope, the second term divided by the first: "4:1" is 1 / 4 =
// 0.25. A steeper ratio is therefore a smaller number.
TEST_F(ConverterKinds, Ratio)
{
    const CAudioParamConverter& ratio = converter("ratio");
    CAudioParamInfo info;
    // The limits read from the description's texts: '1:1' above '20:1', in that order.
    setLimits(info, ratio.textToValueRaw(info, 0, CString("1:1"), nullptr),
              ratio.textToValueRaw(info, 0, CString("20:1"), nullptr));
    // The minimum is the larger number, so clamping has to work with reversed limits. "1:1" is
    // stored as 0.999, not 1.
    EXPECT_EQ(info.getMin(0), 0.999);
    EXPECT_EQ(info.getMax(0), 0.05);
    // Slopes outside the limits clamp and succeed: "1:2" is 2.0 and gives 0.999, "100:1" is 0.01
    // and gives 0.05. A failed read also returns 0.999, so the flag is what tells the two apart.
    // "1e-300:1e300" fails because its quotient overflows.
    const ReadCase reads[] = {
        {"1:1", 0.999, true},  {" 4 : 1 ", 0.25, true}, {"4", 0.25, true},   {"0:1", 0.999, false},
        {"4:1:2", 0.999, false}, {"", 0.999, false},     {":", 0.999, false}, {"a:1", 0.999, false},
        {"4:b", 0.999, false}, {"1:2", 0.999, true},      {"100:1", 0.05, true}, {"1e-300:1e300", 0.999, false},
        // A negative term is no ratio, like a first term of zero: its slope would clamp to the far end.
        {"-1", 0.999, false},  {"-20", 0.999, false},     {"-4:1", 0.999, false}, {"4:-1", 0.999, false},
        {"-0", 0.999, false},  {"-1:-4", 0.999, false},  {"1:-0", 0.999, false}, {"4:-0.0", 0.999, false},
        // Empty pieces are skipped: a lone term is A:1; a blank that is not empty is still no number.
        {":1", 0.999, true},   {"4:", 0.25, true},        {"4::1", 0.25, true},  {"::4::1", 0.25, true},
        {"1:1:", 0.999, true}, {"::", 0.999, false},      {" :4", 0.999, false}, {"4:: 2", 0.5, true},
        {"4::1::2", 0.999, false}, {":-0", 0.999, false}, {"-0:", 0.999, false}, {"4::-1", 0.999, false},
        // A second term of zero is an output slope of 0, an infinite ratio: the steepest there is, beyond the top.
        {"1:0", 0.05, true},   {"4:0", 0.05, true},       {"4:0.0", 0.05, true}, {"4::0", 0.05, true},
        {"4:1e-300", 0.05, true},
        // A decimal comma reads as a point.
        {"9,5:1", 1.0 / 9.5, true}, {"0,5:1", 0.999, true}, {"25,0:1", 0.05, true},
    };
    expectReads(ratio, info, reads);
    // A slope near 1 is moved to 0.999 or 1.001, depending on its side: "1:1.0005" is 1.0005 and
    // gives 1.001, "1.0005:1" is about 0.9995 and gives 0.999. A raw failure returns 0.5.
    const ReadCase raw[] = {
        {"1:2", 2.0, true},         {"1:1.0005", 1.001, true}, {"1.0005:1", 0.999, true},
        {"4:1:2", 0.5, false},      {"-2:1", 0.5, false},      {"4::1", 0.25, true},
        {"2:-1", 0.5, false},       {"1:0", 0.0, true},        {"4:0", 0.0, true},
    };
    expectReads(ratio, info, raw, true);

    // Slopes below 1 are written as their reciprocal before ":1", slopes above 1 as themselves
    // after "1:", so 0.05 is "20.0:1" and 2.0 is "1:2.00". Normal keeps three digits and compact
    // two.
    const WriteCase writes[] = {
        {0.25, kParamTextNormal, "4.00:1"},  {0.999, kParamTextNormal, "1.00:1"}, {0.05, kParamTextNormal, "20.0:1"},
        {1.001, kParamTextNormal, "1:1.00"}, {2.0, kParamTextNormal, "1:2.00"},   {0.1, kParamTextNormal, "10.0:1"},
        {0.25, kParamTextCompact, "4.0:1"},  {0.05, kParamTextCompact, "20:1"},   {20.0, kParamTextNormal, "1:20.0"},
        {0.25, kParamTextPrecise, "4.00:1"},
    };
    expectWrites(ratio, info, writes);
    // Text in 32-bit storage reads the same.
    bool ok = false;
    EXPECT_EQ(ratio.textToValue(info, 0, ulm_test::wide(" 4 : 1 "), &ok), 0.25);
    EXPECT_TRUE(ok);
    EXPECT_EQ(converter("freq").textToValueRaw(info, 0, ulm_test::wide("2,5K"), &ok), 2500.0);
    EXPECT_TRUE(ok);

    EXPECT_NEAR(ratio.normToPlain(info, 0, 0.0), 0.999, 1e-15);
    EXPECT_NEAR(ratio.normToPlain(info, 0, 1.0), 0.05, 1e-15);
    // The mapping is linear in the angle of the slope, not in the slope. Half way between the
    // angles of 0.999 and 0.05 lies a slope of about 0.44, where the mean of the two slopes would
    // be 0.52.
    EXPECT_DOUBLE_EQ(ratio.normToPlain(info, 0, 0.5), std::tan((std::atan(0.999) + std::atan(0.05)) / 2));
}

// Names match without regard to case and with blanks around them ignored; a text that is no name
// is tried as a decimal or hexadecimal number.
TEST_F(ConverterKinds, StatesByName)
{
    CAudioParamConverter* made = nullptr;
    ASSERT_EQ(make("audio:cvt-enum", {{"state-names", "Off;On"}}, &made), nullptr);
    const CAudioParamConverter& states = *made;
    CAudioParamInfo info;
    setLimits(info, 0.0, 1.0);
    // 4294967297 is 2^32 + 1 and wraps to 1. 4294967295 wraps to -1, which the clamp turns into 0;
    // clamping before wrapping would give 1.
    const ReadCase reads[] = {
        {"on", 1.0, true},   {"ON ", 1.0, true},   {"1", 1.0, true},  {"maybe", 0.0, false},
        {"Off", 0.0, true},  {"0x1", 1.0, true},   {"", 0.0, false},
        // A number is a state's position, clamped into the list; one beyond 32 bits wraps first, then clamps.
        {"7", 1.0, true},    {"2", 1.0, true},     {"-1", 0.0, true}, {"4294967297", 1.0, true},
        {"0x100000001", 1.0, true}, {"-4294967295", 1.0, true}, {"0x000000001", 1.0, true}, {"-0", 0.0, true},
        {"4294967295", 0.0, true},
    };
    expectReads(states, info, reads);
    // Unclamped, any number is a state, wrapped to 32 bits.
    const ReadCase statesRaw[] = {{"7", 7.0, true}, {"-1", -1.0, true}, {"4294967297", 1.0, true}};
    expectReads(states, info, statesRaw, true);
    // The value is rounded to the nearest state, so 0.6 is "On". A position outside the list is
    // written as "Reserve", or "Rsv" when compact.
    const WriteCase writes[] = {
        {2.0, kParamTextNormal, "Reserve"}, {2.0, kParamTextCompact, "Rsv"}, {-1.0, kParamTextNormal, "Reserve"},
        {0.0, kParamTextNormal, "Off"},     {0.6, kParamTextShort, "On"},    {1.0, kParamTextCompact, "On"},
        {1.0, kParamTextPrecise, "On"},
    };
    expectWrites(states, info, writes);
    made->destroy();

    // The boolean reads true and false whatever the first state; the result is clamped.
    const CAudioParamConverter& enable = converter("enum-enable");
    // The limits start at 5 to separate the two ways of reading. "true" stands for 1 and is
    // clamped up to 5, while "On" is the second state counted from the minimum, 5 + 1 = 6. The raw
    // reading gives 1 for both.
    setLimits(info, 5.0, 6.0);
    const ReadCase boolean[] = {{"true", 5.0, true}, {" FALSE ", 5.0, true}, {"On", 6.0, true}, {"x", 5.0, false}};
    expectReads(enable, info, boolean);
    const ReadCase booleanRaw[] = {{"true", 1.0, true}, {"0", 0.0, true}, {"On", 1.0, true}, {"x", 0.0, false}};
    expectReads(enable, info, booleanRaw, true);

    // "is-boolean" that does not convert is false.
    ASSERT_EQ(make("audio:cvt-enum", {{"is-boolean", "maybe"}}, &made), nullptr);
    EXPECT_FALSE(static_cast<ulm::CAudioParamConverterEnum*>(made)->isBoolean());
    made->destroy();

    // A first state beyond 32 bits: the found index is counted past it without overflow, then clamped.
    setLimits(info, 3e9, 2e9);
    // The minimum of 3e9 is held at the largest 32-bit number, 2147483647, which is what the
    // failed read returns. "On" adds its index 1 to that, one more than 32 bits can hold. Both
    // results lie between 2e9 and 3e9, so the clamp leaves them alone.
    const ReadCase far[] = {{"On", 2147483648.0, true}, {"x", 2147483647.0, false}};
    expectReads(enable, info, far);
}

TEST_F(ConverterKinds, StatesOfTheRecordAndShortNames)
{
    CAudioParamConverter* made = nullptr;
    // A semicolon separates the states and a bar splits a state into its long and short name.
    // Without a short name the first seven characters of the long one serve, so "Hi-shelf-filter"
    // gives "Hi-shel". A bar with nothing around it is kept as a name.
    ASSERT_EQ(make("audio:cvt-enum", {{"state-names", "Lo-shelf|Lo-shlf;Hi-shelf-filter;|"}}, &made), nullptr);
    const auto& own = *static_cast<ulm::CAudioParamConverterEnum*>(made);
    ASSERT_EQ(own.getStateNames().count(), 3);
    EXPECT_EQ(*own.getStateNames()[0], "Lo-shelf");
    EXPECT_EQ(*own.getShortStateNames()[0], "Lo-shlf");
    EXPECT_EQ(*own.getStateNames()[1], "Hi-shelf-filter");
    EXPECT_EQ(*own.getShortStateNames()[1], "Hi-shel");
    EXPECT_EQ(*own.getStateNames()[2], "|");
    made->destroy();

    // "enum" names nothing itself: the record's states count from its minimum.
    const CAudioParamConverter& states = converter("enum");
    CAudioParamInfo info;
    setLimits(info, 1.0, 3.0);
    addStates(info.stateNames, {"Off", "Peaking", "Lo-shelf"});
    addStates(info.shortStateNames, {"Off", "Peaking", "Lo-shlf"});
    // The third name is 1 + 2 = 3. "Lo-shlf-x" still matches, since its first seven characters are
    // the short name. "2" is the state's value itself, not an offset from the minimum, which would
    // give 3. "true" fails because this converter is not boolean.
    const ReadCase reads[] = {
        {"lo-shelf", 3.0, true}, {"LO-SHLF", 3.0, true}, {"peaking", 2.0, true}, {"Lo-shlf-x", 3.0, true},
        {"true", 1.0, false},    {"2", 2.0, true},
    };
    expectReads(states, info, reads);
    // Compact cuts the name to three characters. 0 and 4 lie just outside the three states counted
    // from 1, and 1e300 lies far beyond any integer type, yet must still end as "Reserve".
    const WriteCase writes[] = {
        {3.0, kParamTextNormal, "Lo-shelf"}, {3.0, kParamTextShort, "Lo-shlf"}, {3.0, kParamTextCompact, "Lo-"},
        {1.0, kParamTextNormal, "Off"},      {0.0, kParamTextNormal, "Reserve"}, {4.0, kParamTextShort, "Reserve"},
        {1e300, kParamTextNormal, "Reserve"},
    };
    expectWrites(states, info, writes);

    // Without names anywhere a state is its number.
    CAudioParamInfo bare;
    setLimits(bare, 0.0, 10.0);
    // The number is rounded with halves going away from zero, and it is not limited to the range:
    // -3 lies below the minimum of 0.
    const WriteCase numbers[] = {{3.4, kParamTextNormal, "3"}, {-2.5, kParamTextShort, "-3"}};
    expectWrites(states, bare, numbers);
}

TEST_F(ConverterKinds, Time)
{
    const CAudioParamConverter& time = converter("time");
    CAudioParamInfo info;
    setLimits(info, 0.001, 0.1);
    // The default time mapping squares the position, which gives short times more of the travel:
    // 0.5^2 = 0.25 of the 0.099 s span. Dividing the resulting 0.02575 s by the scale gives the
    // 25.75 ms shown.
    EXPECT_DOUBLE_EQ(time.normToPlain(info, 0, 0.5), 0.001 + 0.099 * 0.25);
    EXPECT_DOUBLE_EQ(time.normToDisplay(info, 0, 0.5), 25.75);
    EXPECT_NEAR(time.displayToNorm(info, 0, 25.75), 0.5, 1e-12);
    EXPECT_EQ(time.displayToNorm(info, 0, 500.0), 1.0);
    // Typed numbers are in the displayed unit and are multiplied by the scale. "0,5" is 0.0005 s,
    // a successful read that is clamped to the minimum; "abc" returns the same value as a failure.
    const ReadCase reads[] = {{"5", 0.005, true}, {"abc", 0.001, false}, {"500", 0.1, true}, {"0,5", 0.001, true}};
    expectReads(time, info, reads);
    const ReadCase raw[] = {{"5", 0.005, true}, {"x", 0.0, false}, {"500", 0.5, true}};
    expectReads(time, info, raw, true);

    // Normal keeps three digits of the milliseconds. Compact changes to seconds, marked with a
    // star, from one second on, and decides this after rounding: 0.9996 s is 999.6 ms, which
    // rounds to 1000 and becomes "1.0*".
    const WriteCase writes[] = {
        {0.00525, kParamTextNormal, "5.25"}, {0.0153, kParamTextNormal, "15.3"}, {0.15, kParamTextNormal, "150"},
        {0.0, kParamTextNormal, "0.00"},     {0.00004, kParamTextCompact, "0"},  {0.00525, kParamTextCompact, "5.3"},
        {0.15, kParamTextCompact, "150"},    {2.5, kParamTextCompact, "2.5*"},   {0.00996, kParamTextCompact, "10"},
        {0.9996, kParamTextCompact, "1.0*"}, {15.0, kParamTextCompact, "15*"},   {-0.15, kParamTextNormal, "-150"},
        {0.0153, kParamTextShort, "15.3"},
    };
    expectWrites(time, info, writes);

    // With a scale of 1 the display is already in seconds, so compact adds no star.
    const WriteCase seconds[] = {{1.5, kParamTextNormal, "1.50"}, {2.5, kParamTextCompact, "2.5"}};
    expectWrites(converter("time-sec"), info, seconds);

    // Exact and precise: more digits, linear mapping; logarithmic mapping.
    CAudioParamConverter* exact = nullptr;
    ASSERT_EQ(make("audio:cvt-time", {{"scale", "0.001"}, {"is-exact", "true"}, {"is-precise", "true"}}, &exact),
              nullptr);
    // With both flags set, three decimals are written whatever the size of the number.
    const WriteCase precise[] = {{0.15, kParamTextNormal, "150.000"}, {0.00525, kParamTextNormal, "5.250"}};
    expectWrites(*exact, info, precise);
    // The exact flag replaces the squared mapping by a linear one, so the middle is the mean of
    // 0.001 and 0.1.
    EXPECT_DOUBLE_EQ(exact->normToPlain(info, 0, 0.5), 0.0505);
    exact->destroy();
    CAudioParamConverter* log = nullptr;
    ASSERT_EQ(make("audio:cvt-time", {{"scale", "1"}, {"is-log", "true"}, {"is-precise", "true"}}, &log), nullptr);
    // The logarithmic middle is the geometric mean, sqrt(0.001 * 0.1) = 0.01.
    EXPECT_DOUBLE_EQ(log->normToPlain(info, 0, 0.5), 0.01);
    EXPECT_NEAR(log->plainToNorm(info, 0, 0.01), 0.5, 1e-15);
    // Precise without exact adds one digit to the normal three, so the number of decimals still
    // depends on the size: one for 150, two for 15.3.
    const WriteCase precise2[] = {{150.0, kParamTextNormal, "150.0"}, {15.3, kParamTextNormal, "15.30"}};
    expectWrites(*log, info, precise2);
    log->destroy();
}

TEST_F(ConverterKinds, PercentBandwidthRealText)
{
    CAudioParamInfo info;
    setLimits(info, 0.0, 1.0);
    const CAudioParamConverter& percent = converter("percent");
    // The text is divided by 100 and then clamped, so "150" gives 1.0 here and 1.5 in the raw
    // table below.
    const ReadCase reads[] = {{"50", 0.5, true}, {"x", 0.0, false}, {"150", 1.0, true}, {"-5", 0.0, true}};
    expectReads(percent, info, reads);
    const ReadCase raw[] = {{"150", 1.5, true}, {"x", 0.0, false}};
    expectReads(percent, info, raw, true);
    const WriteCase percents[] = {
        {0.505, kParamTextNormal, "50.5"}, {0.505, kParamTextCompact, "51"}, {1.0, kParamTextPrecise, "100.0"}};
    expectWrites(percent, info, percents);
    EXPECT_EQ(percent.normToDisplay(info, 0, 0.5), 50.0);
    EXPECT_EQ(percent.displayToNorm(info, 0, 150.0), 1.0);
    info.switchValues.add(0.0);
    addStates(info.switchNames, {"Off"});
    // The switch lookup works on the plain value and comes before the number is formatted; 0.001
    // is close enough to the switch value 0 to take its name.
    EXPECT_EQ(percent.valueToText(info, 0, nullptr, kParamTextNormal, 0.001), "Off");
    bool ok = false;
    EXPECT_EQ(percent.textToValueRaw(info, 0, CString("Off"), &ok), 0.0);
    EXPECT_TRUE(ok);

    const CAudioParamConverter& bw = converter("bw");
    setLimits(info, 0.1, 4.0);
    const ReadCase bwReads[] = {{"1", 1.0, true}, {"x", 0.1, false}, {"9", 4.0, true}};
    expectReads(bw, info, bwReads);
    // The raw fallback of a bandwidth is 0.001, a small positive number, where the percent and
    // real kinds return 0.
    const ReadCase bwRaw[] = {{"x", 0.001, false}, {"9", 9.0, true}};
    expectReads(bw, info, bwRaw, true);
    const WriteCase bws[] = {{1.5, kParamTextNormal, "1.50"}, {1.5, kParamTextPrecise, "1.500"},
                             {1.5, kParamTextCompact, "1.50"}};
    expectWrites(bw, info, bws);
    // The bandwidth mapping squares the position like the default time mapping, which gives 1.075
    // in the middle.
    EXPECT_DOUBLE_EQ(bw.normToPlain(info, 0, 0.5), 0.1 + 3.9 * 0.25);

    const CAudioParamConverter& real = converter("real");
    setLimits(info, -100.0, 100.0);
    const ReadCase realReads[] = {{"x", -100.0, false}, {"1e3", 100.0, true}, {"-2,5", -2.5, true}};
    expectReads(real, info, realReads);
    const ReadCase realRaw[] = {{"x", 0.0, false}, {"1e3", 1000.0, true}};
    expectReads(real, info, realRaw, true);
    // Compact goes by magnitude after rounding, as the gain does: 9.94 keeps one decimal, 9.96
    // becomes "10" and -12.3 loses its decimal. Normal and precise both use the two configured
    // decimals.
    const WriteCase reals[] = {
        {3.14159, kParamTextNormal, "3.14"}, {12.34, kParamTextCompact, "12"}, {9.94, kParamTextCompact, "9.9"},
        {9.96, kParamTextCompact, "10"},     {-12.3, kParamTextCompact, "-12"}, {2.0, kParamTextPrecise, "2.00"},
    };
    expectWrites(real, info, reals);
    EXPECT_EQ(converter("real1").valueToText(info, 0, nullptr, kParamTextNormal, 3.14159), "3.1");
    CAudioParamConverter* whole = nullptr;
    ASSERT_EQ(make("audio:cvt-real", {{"decimals", "0"}}, &whole), nullptr);
    EXPECT_EQ(whole->valueToText(info, 0, nullptr, kParamTextNormal, -2.5), "-3");
    whole->destroy();

    // The text kind reads nothing and writes the string item the value names.
    const CAudioParamConverter& text = converter("text");
    // The flag is reset before each call, so the true found afterwards comes from the converter,
    // which reports success although it ignores the text.
    ok = false;
    EXPECT_EQ(text.textToValue(info, 0, CString("anything"), &ok), 0.0);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(text.textToValueRaw(info, 0, CString("anything"), &ok), 0.0);
    EXPECT_TRUE(ok);
    ulm::CAudioParamData items;
    // The value of a text parameter is the key of an item in the store, carried as a double.
    const int32_t key = items.addString(CString("Default"));
    const int32_t rawKey = items.addEmptyRaw();
    EXPECT_EQ(text.valueToText(info, 0, &items, kParamTextNormal, double(key)), "Default");
    // The fraction is dropped on the way from the double to the key, so a slightly inexact value
    // still finds its string.
    EXPECT_EQ(text.valueToText(info, 0, &items, kParamTextNormal, double(key) + 0.3), "Default");
    // An item that holds raw data and not a string, a key that names no string, and a missing
    // store each give an empty text instead of an error.
    EXPECT_EQ(text.valueToText(info, 0, &items, kParamTextNormal, double(rawKey)), "");
    EXPECT_EQ(text.valueToText(info, 0, &items, kParamTextNormal, 99.0), "");
    EXPECT_EQ(text.valueToText(info, 0, nullptr, kParamTextNormal, double(key)), "");
}

// plainToNorm(normToPlain(n)) gives n back over [0, 1] for every continuous kind.
TEST_F(ConverterKinds, MappingsRoundTrip)
{
    // These three variants are made here because the shared converters of the same kinds have
    // neither a shaped threshold, nor the exact, nor the logarithmic time mapping.
    CAudioParamConverter* shaped = nullptr;
    ASSERT_EQ(make("audio:cvt-gain", {{"scale-threshold", "0.6"}, {"scale-power", "2"}}, &shaped), nullptr);
    CAudioParamConverter* exact = nullptr;
    ASSERT_EQ(make("audio:cvt-time", {{"scale", "0.001"}, {"is-exact", "true"}}, &exact), nullptr);
    CAudioParamConverter* logTime = nullptr;
    ASSERT_EQ(make("audio:cvt-time", {{"scale", "0.001"}, {"is-log", "true"}}, &logTime), nullptr);
    // The kinds that map logarithmically get positive limits, since zero has no logarithm. The
    // ratio keeps its reversed limits, so the falling direction is covered as well.
    const struct
    {
        const CAudioParamConverter* converter;
        double min;
        double max;
    } kinds[] = {
        {&converter("gain"), std::exp(-24.0 / kDb), std::exp(24.0 / kDb)},
        {shaped, std::exp(-60.0 / kDb), std::exp(12.0 / kDb)},
        {&converter("freq"), 20.0, 22050.0},
        {&converter("bw"), 0.1, 4.0},
        {&converter("percent"), 0.0, 1.0},
        {&converter("ratio"), 0.999, 0.05},
        {&converter("real"), -100.0, 100.0},
        {&converter("text"), 0.0, 8388608.0},
        {&converter("time"), 0.001, 0.1},
        {exact, 0.005, 2.0},
        {logTime, 0.005, 2.0},
    };
    for (const auto& k : kinds)
    {
        CAudioParamInfo info;
        setLimits(info, k.min, k.max);
        // Keeps the largest error over 1001 positions, both ends included, so a faulty mapping is
        // reported once with its converter's name and not once for each position.
        double worst = 0.0;
        for (int i = 0; i <= 1000; ++i)
        {
            const double n = i / 1000.0;
            worst = std::max(worst, std::fabs(k.converter->plainToNorm(info, 0, k.converter->normToPlain(info, 0, n)) - n));
        }
        EXPECT_LE(worst, 1e-12) << str(k.converter->getFullName());
    }
    // The variants belong to this test and are destroyed here; the other entries point at
    // converters of the fixture and must be left alone.
    shaped->destroy();
    exact->destroy();
    logTime->destroy();
}

} // namespace
