// Number texts of the converters: the decimal parser in both widths, powers of ten, fixed-point texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CString.h"
#include "core/test_support.h"

namespace {

using ulm::CString;

const double kInf = std::numeric_limits<double>::infinity();

// Both widths of the parser on one text: the same flag and the same value, bit for bit.
void expectParse(const char* text, bool ok, double value)
{
    bool okNarrow = !ok;
    const double narrow = ulm::parseDoubleNarrow(text, okNarrow);
    const CString wide = ulm_test::wide(text);
    ASSERT_TRUE(wide.isWide());
    bool okWide = !ok;
    const double fromWide = ulm::parseDoubleWide(wide.wideData(), okWide);
    EXPECT_EQ(okNarrow, ok) << "'" << text << "'";
    EXPECT_EQ(okWide, ok) << "'" << text << "'";
    EXPECT_EQ(narrow, value) << "'" << text << "'";
    EXPECT_EQ(fromWide, value) << "'" << text << "'";
    EXPECT_EQ(std::signbit(narrow), std::signbit(value)) << "'" << text << "'";
    EXPECT_EQ(std::signbit(fromWide), std::signbit(value)) << "'" << text << "'";
}

TEST(NumberText, ParserReadsDecimalTexts)
{
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"1e3", 1000.0},     {"1E+3", 1000.0},  {"1000", 1000.0},     {"2.5e-1", 0.25},   {".5", 0.5},
        {"-,5", -0.5},       {"1,5", 1.5},      {"+3", 3.0},          {"-0", -0.0},       {"0", 0.0},
        {"0.3", 3 * 0.1},    {"12.25", 12.25},  {"1.5e2", 150.0},     {"1e-400", 0.0},    {"-1e-400", -0.0},
        {"1e308", 1e308},    {"1e-5", 1e-5},    {"1e-99999999999999", 0.0},
    };
    for (const auto& c : cases)
        expectParse(c.text, true, c.value);
}

TEST(NumberText, ParserFailsWithWhatWasCompleteBeforeTheFailingCharacter)
{
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        // Nothing that forms a number.
        {"", 0.0}, {".", 0.0}, {"+", 0.0}, {"-", -0.0}, {"e5", 0.0}, {".e5", 0.0}, {"abc", 0.0},
        // Parts started without their digits.
        {"12.", 12.0}, {"12,", 12.0}, {"12e", 12.0}, {"12e+", 12.0}, {"1.5e+", 1.5}, {"1.e5", 1.0},
        // Characters after a number: the fraction counts only when it ended at an exponent mark.
        {"12x", 12.0}, {"1.5x", 1.0}, {"1.5e2x", 150.0}, {"-12x", -12.0}, {"1 ", 1.0}, {" 1", 0.0},
        {"1.2.3", 1.0}, {"1,5.0", 1.0},
        // Not finite: read as 0, never as NaN or infinity.
        {"1e400", 0.0}, {"0e400", 0.0}, {"1e99999999999999", 0.0}, {"-1e309", 0.0}, {"inf", 0.0}, {"nan", 0.0},
    };
    for (const auto& c : cases)
        expectParse(c.text, false, c.value);
}

TEST(NumberText, ParserSumsDigitsInDoublePrecision)
{
    // v + f * 10^-k, not the nearest double of the text: "0.3" is 3 * 0.1, one ulp above 0.3.
    bool ok = false;
    EXPECT_EQ(ulm::parseDoubleNarrow("0.3", ok), 3.0 * 0.1);
    EXPECT_NE(ulm::parseDoubleNarrow("0.3", ok), 0.3);
    EXPECT_EQ(ulm::parseDoubleNarrow("12.345", ok), 12.0 + 345.0 * 0.001);
    EXPECT_EQ(ulm::parseDoubleNarrow("-2.5e-3", ok), -(2.5 * 0.001));
    // A fraction of more digits than a double holds still reads.
    EXPECT_NEAR(ulm::parseDoubleNarrow("0.333333333333333333333333333333", ok), 1.0 / 3.0, 1e-15);
    EXPECT_TRUE(ok);
    // The framework string reads the same way in either width.
    EXPECT_EQ(ulm_test::wide("0,3").toDouble(-1.0, &ok), 3.0 * 0.1);
    EXPECT_TRUE(ok);
}

TEST(NumberText, PowersOfTenAreTheNearestDoubles)
{
    for (int k = -323; k <= 308; ++k)
    {
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", k);
        ASSERT_EQ(ulm::powerOfTen(k), std::strtod(text, nullptr)) << k;
    }
    EXPECT_EQ(ulm::powerOfTen(3), 1000.0);
    EXPECT_EQ(ulm::powerOfTen(-1), 0.1);
    EXPECT_EQ(ulm::powerOfTen(-324), 0.0);
    EXPECT_EQ(ulm::powerOfTen(309), kInf);
    EXPECT_EQ(ulm::powerOfTen(INT64_MIN), 0.0);
    EXPECT_EQ(ulm::powerOfTen(INT64_MAX), kInf);
}

TEST(NumberText, FixedPointTexts)
{
    const struct
    {
        int64_t value;
        int32_t digits;
        const char* text;
    } integers[] = {
        {-5, 1, "-0.5"}, {1000, 3, "1.000"}, {5, 2, "0.05"}, {123, 2, "1.23"}, {0, 2, "0.00"}, {0, 1, "0.0"},
        {-1, 3, "-0.001"}, {42, 0, "42"}, {-42, -3, "-42"}, {INT64_MIN, 1, "-922337203685477580.8"},
    };
    for (const auto& c : integers)
        EXPECT_EQ(ulm::formatFixedPoint(c.value, c.digits), c.text) << c.value << "/" << c.digits;

    // fixed(x, d): x scaled by 10^d, rounded half away from zero, saturating; what is not finite is named.
    const struct
    {
        double x;
        int32_t digits;
        const char* text;
    } doubles[] = {
        {0.25, 1, "0.3"},  {-0.25, 1, "-0.3"}, {-0.04, 1, "0.0"}, {-0.004, 0, "0"},  {2.5, 0, "3"},
        {-2.5, 0, "-3"},   {1.005, 2, "1.00"}, {12345.678, 4, "12345.6780"},
        {1e300, 2, "92233720368547758.07"}, {-1e300, 0, "-9223372036854775808"},
        {kInf, 1, "inf"},  {-kInf, 0, "-inf"}, {std::nan(""), 2, "nan"}, {1e306, 10, "inf"},
    };
    for (const auto& c : doubles)
        EXPECT_EQ(ulm::CAudioParamConverter::fixedText(c.x, c.digits), c.text) << c.x << "/" << c.digits;
}

} // namespace
