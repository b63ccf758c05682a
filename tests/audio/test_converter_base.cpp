// The converters of the shared description, initialisation errors, the logarithmic and whole-number mappings,
// the clamp and the switch lookups of the info record.
#include "test_converter_support.h"

#include <cmath>
#include <typeinfo>

namespace {

using namespace cvttest;
using ulm::CAudioParamConverterBW;
using ulm::CAudioParamConverterEnum;
using ulm::CAudioParamConverterFreq;
using ulm::CAudioParamConverterGain;
using ulm::CAudioParamConverterLog;
using ulm::CAudioParamConverterPercent;
using ulm::CAudioParamConverterRatio;
using ulm::CAudioParamConverterReal;
using ulm::CAudioParamConverterText;
using ulm::CAudioParamConverterTime;

using ConverterBase = ConverterTree;

// Compares the exact dynamic type through typeid on a reference, so a converter of a derived or
// neighbouring kind registered under the same name fails even when its label and discreteness
// agree.
TEST_F(ConverterBase, SharedDescriptionDeclaresTheTwelveConverters)
{
    const struct
    {
        const char* name;
        const std::type_info& type;
        const char* label;
        bool discrete;
    } expected[] = {
        {"gain", typeid(CAudioParamConverterGain), "dB", false},
        {"freq", typeid(CAudioParamConverterFreq), "Hz", false},
        {"bw", typeid(CAudioParamConverterBW), "Oct", false},
        {"ratio", typeid(CAudioParamConverterRatio), "", false},
        {"text", typeid(CAudioParamConverterText), "", true},
        {"real", typeid(CAudioParamConverterReal), "", false},
        {"real1", typeid(CAudioParamConverterReal), "", false},
        {"percent", typeid(CAudioParamConverterPercent), "%", false},
        {"time", typeid(CAudioParamConverterTime), "ms", false},
        {"time-sec", typeid(CAudioParamConverterTime), "s", false},
        {"enum", typeid(CAudioParamConverterEnum), "", true},
        {"enum-enable", typeid(CAudioParamConverterEnum), "", true},
    };
    for (const auto& e : expected)
    {
        const CAudioParamConverter& c = converter(e.name);
        EXPECT_EQ(typeid(c), e.type) << e.name;
        EXPECT_EQ(c.getLabel(), e.label) << e.name;
        EXPECT_EQ(c.isDiscrete(), e.discrete) << e.name;
    }
    // The settings of one kind need the typed lookup, since the table above goes through the base
    // class. A threshold of -1.0 means that none was given.
    EXPECT_EQ(converter<CAudioParamConverterGain>("gain").getDecimals(), 1);
    EXPECT_EQ(converter<CAudioParamConverterGain>("gain").getScalePower(), 1.0);
    EXPECT_EQ(converter<CAudioParamConverterGain>("gain").getScaleThreshold(), -1.0);
    EXPECT_EQ(converter<CAudioParamConverterRatio>("ratio").getDecimals(), 2);
    EXPECT_EQ(converter<CAudioParamConverterReal>("real1").getDecimals(), 1);
    const auto& time = converter<CAudioParamConverterTime>("time");
    // The scale is the plain value of one displayed unit. The plain value is in seconds, so 0.001
    // makes the display milliseconds and 1.0 leaves it in seconds.
    EXPECT_EQ(time.getScale(), 0.001);
    EXPECT_FALSE(time.isLogarithmic() || time.isExact() || time.getPrecise() != 0);
    EXPECT_EQ(converter<CAudioParamConverterTime>("time-sec").getScale(), 1.0);
    const auto& enable = converter<CAudioParamConverterEnum>("enum-enable");
    EXPECT_TRUE(enable.isBoolean());
    // An ASSERT, because the next line indexes the second name and must not run on a shorter list.
    ASSERT_EQ(enable.getStateNames().count(), 2);
    EXPECT_EQ(*enable.getStateNames()[1], "On");
    // This converter carries no names of its own and takes them from the info record, so an empty
    // list is its correct state.
    EXPECT_EQ(converter<CAudioParamConverterEnum>("enum").getStateNames().count(), 0);
}

// Each case sets a single attribute, so a required one is tested as absent by setting an unrelated
// one instead: a time converter given just a label fails on its scale.
TEST_F(ConverterBase, InitErrors)
{
    // The cases sit on both sides of each limit. Gain decimals run from 0 to 10, ratio decimals
    // from 1 to 10. The kinds also report differently: ratio prints the decimals text it found, so
    // an absent one leaves two spaces in the message, while time prints the parsed scale with four
    // places, which turns -0.00005 into -0.0001.
    const struct
    {
        const char* tag;
        std::pair<const char*, const char*> attribute;
        const char* message; // empty: init succeeds
    } cases[] = {
        {"audio:cvt-freq", {"scale-power", "0"}, "Invalid 'scale-power' attribute value 0 specified."},
        {"audio:cvt-freq", {"scale-power", "-2"}, "Invalid 'scale-power' attribute value -2 specified."},
        {"audio:cvt-freq", {"scale-power", "abc"}, ""},
        {"audio:cvt-freq", {"scale-threshold", "1.5"}, "Invalid 'scale-threshold' attribute value 1.5 specified."},
        {"audio:cvt-freq", {"scale-threshold", "1"}, ""},
        {"audio:cvt-gain", {"scale-power", "0"}, "Invalid 'scale-power' attribute value 0 specified."},
        {"audio:cvt-gain", {"decimals", "10"}, ""},
        {"audio:cvt-gain", {"decimals", "11"}, "Invalid 'decimals' attribute value 11 specified."},
        {"audio:cvt-gain", {"decimals", "-1"}, "Invalid 'decimals' attribute value -1 specified."},
        {"audio:cvt-gain", {"label", "dB"}, ""}, // absent decimals read 0
        {"audio:cvt-ratio", {"decimals", "1"}, ""},
        {"audio:cvt-ratio", {"decimals", "10"}, ""},
        {"audio:cvt-ratio", {"decimals", "0"}, "Invalid decimals 0 specified."},
        {"audio:cvt-ratio", {"decimals", "11"}, "Invalid decimals 11 specified."},
        {"audio:cvt-ratio", {"label", ""}, "Invalid decimals  specified."},
        {"audio:cvt-real", {"decimals", "0"}, ""},
        {"audio:cvt-real", {"decimals", "11"}, "Invalid decimals 11 specified."},
        {"audio:cvt-real", {"decimals", "-3"}, "Invalid decimals -3 specified."},
        {"audio:cvt-time", {"scale", "0"}, "Invalid scale 0.0000 specified."},
        {"audio:cvt-time", {"scale", "-0.00005"}, "Invalid scale -0.0001 specified."},
        {"audio:cvt-time", {"label", "ms"}, "Invalid scale 0.0000 specified."},
        {"audio:cvt-time", {"scale", "0.001"}, ""},
    };
    for (const auto& c : cases)
    {
        // A null result means success, and both errorText and release are called with it in the
        // succeeding cases. The text is copied into a std::string first because the error is gone
        // after the release.
        CError* e = make(c.tag, {c.attribute});
        const std::string text = errorText(e);
        CError::release(e);
        // The succeeding cases must yield no text at all. For the others just the first line is
        // compared; when there is no newline, find returns npos and substr keeps the whole text.
        if (*c.message == 0)
            EXPECT_EQ(text, "") << c.tag << " " << c.attribute.first << "=" << c.attribute.second;
        else
            EXPECT_EQ(text.substr(0, text.find('\n')), c.message)
                << c.tag << " " << c.attribute.first << "=" << c.attribute.second;
    }
    // An unreadable power reads 1.0, an absent threshold -1.0.
    CAudioParamConverter* made = nullptr;
    // The third argument receives the new converter, which then belongs to the test and must be
    // given back with destroy. The ASSERT keeps the lines below from using a null pointer.
    ASSERT_EQ(make("audio:cvt-freq", {{"scale-power", "abc"}}, &made), nullptr);
    // The cast is unchecked and relies on the tag: the frequency kind derives from the logarithmic
    // one, which holds the power and the threshold.
    EXPECT_EQ(static_cast<CAudioParamConverterLog*>(made)->getScalePower(), 1.0);
    EXPECT_EQ(static_cast<CAudioParamConverterLog*>(made)->getScaleThreshold(), -1.0);
    made->destroy();
}

// Without a threshold, equal steps of the normalised position multiply the value by equal factors,
// so the middle is the geometric mean of the limits.
TEST_F(ConverterBase, LogMapping)
{
    CAudioParamInfo info;
    setLimits(info, 20.0, 22050.0);
    const CAudioParamConverter& freq = converter("freq");
    // The limits span a factor of 22050 / 20 = 1102.5. Half the way is its square root, about
    // 33.2, and 20 times that gives 664.08.
    const double plain = freq.normToPlain(info, 0, 0.5);
    EXPECT_DOUBLE_EQ(plain, 20.0 * std::sqrt(1102.5));
    EXPECT_NEAR(plain, 664.08, 0.005);
    EXPECT_NEAR(freq.plainToNorm(info, 0, plain), 0.5, 1e-15);
    EXPECT_DOUBLE_EQ(freq.normToPlain(info, 0, 0.0), 20.0);
    EXPECT_DOUBLE_EQ(freq.normToPlain(info, 0, 1.0), 22050.0);

    // A threshold puts unity at its position whatever the limits; the power shapes only the part below.
    for (const char* power : {"1", "2.5"})
    {
        CAudioParamConverter* c = nullptr;
        ASSERT_EQ(make("audio:cvt-gain", {{"scale-threshold", "0.5"}, {"scale-power", power}}, &c), nullptr);
        // The two ranges differ on purpose. The geometric mean of 0.01 and 10 is about 0.316, so
        // unity at 0.5 must come from the threshold there; for 0.5 and 2 the mean is already 1.
        for (const auto& [min, max] : {std::pair{0.01, 10.0}, std::pair{0.5, 2.0}})
        {
            setLimits(info, min, max);
            // Compared exactly, not within a tolerance: the threshold position and unity must map
            // to each other without rounding error, for either power.
            EXPECT_EQ(c->normToPlain(info, 0, 0.5), 1.0) << power;
            EXPECT_EQ(c->plainToNorm(info, 0, 1.0), 0.5) << power;
            EXPECT_DOUBLE_EQ(c->normToPlain(info, 0, 0.0), min) << power;
            EXPECT_DOUBLE_EQ(c->normToPlain(info, 0, 1.0), max) << power;
            // Two points below the threshold and two above it, so both branches of the mapping are
            // inverted, the shaped one included.
            for (double n : {0.1, 0.25, 0.75, 0.9})
                EXPECT_NEAR(c->plainToNorm(info, 0, c->normToPlain(info, 0, n)), n, 1e-12) << power << " " << n;
        }
        c->destroy();
    }
    // With the threshold at 1 the top is unity instead of 0/0.
    CAudioParamConverter* top = nullptr;
    ASSERT_EQ(make("audio:cvt-freq", {{"scale-threshold", "1"}}, &top), nullptr);
    // The whole travel now lies below the threshold and runs from 0.1 up to unity, so half way is
    // 0.1 * 10^0.5 = sqrt(0.1), and the maximum of 10 is not reached even at position 1.
    setLimits(info, 0.1, 10.0);
    EXPECT_EQ(top->normToPlain(info, 0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(top->normToPlain(info, 0, 0.5), std::sqrt(0.1));
    EXPECT_EQ(top->plainToNorm(info, 0, 1.0), 1.0);
    top->destroy();
}

// The position is raised to 1/power on the way to the plain value, and the logarithmic position to
// the power on the way back: 10 lies half way between 1 and 100 on the logarithmic scale, and
// 0.5^2 = 0.25.
TEST_F(ConverterBase, PowerShapesTheMapping)
{
    CAudioParamInfo info;
    setLimits(info, 1.0, 100.0);
    CAudioParamConverter* square = nullptr;
    ASSERT_EQ(make("audio:cvt-freq", {{"scale-power", "2"}}, &square), nullptr);
    EXPECT_DOUBLE_EQ(square->normToPlain(info, 0, 0.25), 10.0); // 0.25^(1/2) = 0.5
    EXPECT_DOUBLE_EQ(square->plainToNorm(info, 0, 10.0), 0.25);
    square->destroy();
}

// Discrete kinds map linearly between the limits and then round to a whole number; the way back
// divides without rounding.
TEST_F(ConverterBase, RoundMappingAndClamp)
{
    CAudioParamInfo info;
    setLimits(info, 0.0, 2.0);
    const CAudioParamConverter& states = converter("enum");
    EXPECT_EQ(states.normToPlain(info, 0, 0.25), 1.0); // 0.5 rounds up
    // 0.2 * 2 = 0.4 stays below the half and falls to 0, the counterpart of the case above.
    EXPECT_EQ(states.normToPlain(info, 0, 0.2), 0.0);
    EXPECT_EQ(states.normToPlain(info, 0, 1.0), 2.0);
    EXPECT_EQ(states.plainToNorm(info, 0, 1.0), 0.5);
    setLimits(info, -3.0, 0.0);
    // The final value is rounded, not the distance from the minimum: rounding the distance 1.5 to
    // 2 first would give -3 + 2 = -1.
    EXPECT_EQ(states.normToPlain(info, 0, 0.5), -2.0); // -1.5 rounds away from zero

    // Either order of the limits; NaN passes.
    EXPECT_EQ(CAudioParamConverter::clampToRange(5.0, 0.0, 2.0), 2.0);
    EXPECT_EQ(CAudioParamConverter::clampToRange(-1.0, 0.0, 2.0), 0.0);
    // Reversed limits occur in practice: the ratio converter runs from 0.999 down to 0.05. The
    // same inputs as above must therefore give the same results with the limits swapped.
    EXPECT_EQ(CAudioParamConverter::clampToRange(5.0, 2.0, 0.0), 2.0);
    EXPECT_EQ(CAudioParamConverter::clampToRange(-1.0, 2.0, 0.0), 0.0);
    EXPECT_EQ(CAudioParamConverter::clampToRange(1.5, 2.0, 0.0), 1.5);
    // Checked with isnan because a NaN compares unequal to itself, so EXPECT_EQ could not pass.
    EXPECT_TRUE(std::isnan(CAudioParamConverter::clampToRange(std::nan(""), 0.0, 2.0)));

    // The base display mapping clamps first.
    setLimits(info, 0.0, 10.0);
    const CAudioParamConverter& real = converter("real");
    // 20 is first limited to the maximum of 10 and so gives 1.0; dividing without the clamp would
    // give 2.0, outside the normalised range.
    EXPECT_EQ(real.displayToNorm(info, 0, 20.0), 1.0);
    EXPECT_EQ(real.displayToNorm(info, 0, 2.5), 0.25);
    EXPECT_EQ(real.normToDisplay(info, 0, 0.25), 2.5);
}

// The values and the names of the switches are parallel lists joined by index, so they must be
// filled in the same order and to the same length.
TEST(ParamInfo, SwitchLookups)
{
    CAudioParamInfo info;
    info.switchValues.add(200.0);
    info.switchValues.add(0.0);
    info.switchValues.add(-100.0);
    addStates(info.switchNames, {"Wide", "Off", "Neg"});
    // The accepted distance depends on the switch value and its end is excluded. 200 takes values
    // 0.9 away but not 1.0 away, 0 takes 0.004 but not 0.005, and -100 takes 0.004 but not 0.1.
    const struct
    {
        double value;
        const char* name; // null: no match
    } values[] = {
        {200.9, "Wide"}, {199.1, "Wide"}, {201.0, nullptr}, {0.004, "Off"}, {-0.004, "Off"},
        {0.005, nullptr}, {-100.004, "Neg"}, {-100.1, nullptr},
    };
    for (const auto& v : values)
    {
        // Prefilled, so the comparison below also shows that a failed lookup leaves the caller's
        // text as it was.
        CString text("unchanged");
        EXPECT_EQ(info.switchValueToText(text, v.value), v.name != nullptr) << v.value;
        EXPECT_EQ(text, v.name ? v.name : "unchanged") << v.value;
    }
    // Starts at a number that is no switch value, so the 0.0 found below must have been written by
    // the lookup.
    double value = -1.0;
    EXPECT_TRUE(info.textToSwitchValue(CString("Off"), value));
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(info.textToSwitchValue(CString("off"), value)); // case-sensitive
    // The text is not trimmed: one trailing blank prevents the match. The value check that follows
    // shows that neither failed call has touched the earlier result.
    EXPECT_FALSE(info.textToSwitchValue(CString("Wide "), value));
    EXPECT_EQ(value, 0.0);
    // With no switches in the record both directions find nothing, even for an empty text, which
    // must not count as a match.
    CAudioParamInfo none;
    EXPECT_FALSE(none.textToSwitchValue(CString(""), value));
    CString text;
    EXPECT_FALSE(none.switchValueToText(text, 0.0));
}

} // namespace
