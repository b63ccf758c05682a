// The ruler scale: value-to-position mapping, label texts, and the rebuild in its modes (empty and zero-span
// rulers, linear stepping with the choice of stepping record, log decades, line count, duplicate labels,
// waveform mirroring).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "UI/CValueList.h"
#include "ruler_test_support.h"
#include "view_test_support.h"

using namespace ulm;
using namespace rulertest;

namespace {

struct PositionCase
{
    const char* what;
    double start, end, min, max;
    bool isLog, isWaveform;
    double power;
    bool invert, absolute;
    double value, expected;
};

TEST(RulerScale, ValueToPosition)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double zeroAt = 100.0 * (1.0 - 60.0 / 66.0);
    const PositionCase cases[] = {
        {"max at start", 0, 100, -60, 6, false, false, 1, false, false, 6, 0},
        {"min at the other end", 0, 100, -60, 6, false, false, 1, false, false, -60, 100},
        {"zero", 0, 100, -60, 6, false, false, 1, false, false, 0, zeroAt},
        {"absolute, end above start", 0, 100, -60, 6, false, false, 1, false, true, 0, zeroAt},
        {"not clamped", 0, 100, -60, 6, false, false, 1, false, false, 72, -100},
        {"inverted max", 0, 100, -60, 6, false, false, 1, true, false, 6, 100},
        {"reversed, absolute max", 100, 0, -60, 6, false, false, 1, false, true, 6, 100},
        {"reversed, absolute min", 100, 0, -60, 6, false, false, 1, false, true, -60, 0},
        {"reversed, relative max", 100, 0, -60, 6, false, false, 1, false, false, 6, 100},
        {"reversed, relative min", 100, 0, -60, 6, false, false, 1, false, false, -60, 0},
        {"waveform max", 0, 200, 0, 1, false, true, 1, false, true, 1, 0},
        {"waveform min", 0, 200, 0, 1, false, true, 1, false, true, 0, 100},
        {"power squares", 0, 100, 0, 1, false, false, 2, false, false, 0.5, 75},
        {"power, below the range", 0, 100, 0, 1, false, false, 2, false, false, -0.5, 100},
        {"power, NaN", 0, 100, 0, 1, false, false, 2, false, false, nan, 100},
        {"log middle", 0, 300, 20, 20000, true, false, 1, false, false, std::sqrt(20.0 * 20000.0), 150},
        {"log, min not positive", 0, 300, 0, 20000, true, false, 1, false, false, 1000, 300},
        {"log, empty range", 0, 300, 50, 50, true, false, 1, false, false, 1000, 300},
        {"linear, empty range", 0, 300, 5, 5, false, false, 1, false, false, 7, 300},
    };
    for (const PositionCase& c : cases)
    {
        CRulerScale scale;
        scale.start = c.start;
        scale.end = c.end;
        scale.min = c.min;
        scale.max = c.max;
        scale.isLog = c.isLog;
        scale.isWaveform = c.isWaveform;
        scale.power = c.power;
        EXPECT_NEAR(scale.valueToPosition(c.invert, c.absolute, c.value), c.expected, 1e-9) << c.what;
    }
}

std::string text(bool kilo, const CString& format, double value)
{
    return ulm_test::text8(CRulerScale::formatRulerValue(kilo, format, nullptr, value, 0.0, 1.0));
}

TEST(RulerScale, NumberTexts)
{
    const CString f0("%.0f");
    EXPECT_EQ(text(true, f0, 2000), "2k");
    EXPECT_EQ(text(true, f0, 999.9), "1000");
    EXPECT_EQ(text(true, f0, 1000), "1k");
    EXPECT_EQ(text(true, f0, 20000), "20k");
    EXPECT_EQ(text(false, f0, 2000), "2000");
    EXPECT_EQ(text(false, f0, -0.3), "0");
    EXPECT_EQ(text(false, CString("%.1f dB"), -3.25), "-3.2 dB");
    // A format held in 32-bit characters prints as its 8-bit text.
    CString wide("%.1f");
    wide.toWide(wide.length());
    EXPECT_EQ(text(false, wide, 2.5), "2.5");
    // At most 63 characters.
    EXPECT_EQ(text(false, CString("%.50f"), 1e20).size(), 63u);
}

// The scale's texts through a value list of the editor tree.
struct RulerScaleList : uitest::ViewFixture
{
    void SetUp() override
    {
        xmltest::Node tree = window({});
        tree.kids.at(0).kids.push_back(xmltest::Node{"ui:value-list-manual", "labels"});
        ASSERT_NE(load(tree), nullptr) << lastError;
        list = view<CValueList>("ui.labels");
        ASSERT_NE(list, nullptr);
        setEntries({"a", "b", "c", "d", "e"});
        scale.valueList.init(view<CObject>("ui"), CString("ui.labels"), CString(), nullptr, CString());
    }
    void setEntries(std::vector<const char*> entries)
    {
        CPtrArray<CString> texts;
        for (const char* e : entries)
            texts.add(CString(e));
        CError* e = list->setValues(texts);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    }
    std::string entry(double value, double min = 0.0, double max = 1.0)
    {
        return ulm_test::text8(CRulerScale::formatRulerValue(false, CString("%.0f"), list, value, min, max));
    }

    CValueList* list = nullptr;
    CRulerScale scale;
};

TEST_F(RulerScaleList, EntryByRoundedFraction)
{
    EXPECT_EQ(entry(0.49), "c");
    EXPECT_EQ(entry(0.5), "c");
    EXPECT_EQ(entry(0.625), "d"); // 2.5 rounds up
    EXPECT_EQ(entry(-3.0), "a");
    EXPECT_EQ(entry(7.0), "e");
    EXPECT_EQ(entry(0.9, 1.0, 1.0), "a"); // no range: the first entry
    EXPECT_EQ(entry(std::numeric_limits<double>::quiet_NaN()), "a");
    setEntries({});
    EXPECT_EQ(entry(0.5), "");
}

TEST_F(RulerScaleList, LabelsFromTheListEvenlySpaced)
{
    scale.start = 0;
    scale.end = 100;
    scale.min = 0;
    scale.max = 4;
    scale.labelFormat = CString("%.0f");
    scale.setLabelSize(10);
    // Stepping labels read the list too.
    EXPECT_EQ(ulm_test::text8(scale.formatValueLabel(3.0)), "d");

    scale.isLabelsLinear = true;
    scale.build(false);
    ASSERT_EQ(labels(scale).size(), 5u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_DOUBLE_EQ(labels(scale)[size_t(i)].coord, 25.0 * i);
        EXPECT_EQ(labels(scale)[size_t(i)].text, std::string(1, char('a' + i)));
    }
    EXPECT_EQ(markCount(scale), 0);
    EXPECT_EQ(scale.labelValues.count(), 0);

    // Too close for the label height: the inner entries that crowd go, the ends stay.
    scale.end = 30;
    scale.isHideOverlappingLabels = true;
    scale.build(false);
    EXPECT_EQ(labelTexts(scale), (std::vector<std::string>{"a", "c", "e"}));

    setEntries({"only"});
    scale.build(false);
    ASSERT_EQ(labels(scale).size(), 1u);
    EXPECT_DOUBLE_EQ(labels(scale)[0].coord, 15.0);

    setEntries({});
    scale.build(false);
    EXPECT_TRUE(labels(scale).empty());
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
}

CRulerScale& linearScale(CRulerScale& scale, double length, double min, double max)
{
    scale.start = 0;
    scale.end = length;
    scale.min = min;
    scale.max = max;
    scale.labelFormat = CString("%.0f");
    scale.setLabelSize(10);
    return scale;
}

TEST(RulerScale, EmptyAndZeroSpan)
{
    CRulerScale scale;
    linearScale(scale, 100, 0, 0);
    setSteppings(scale, "1/2/3");
    scale.build(false);
    EXPECT_EQ(markCount(scale), 0);
    EXPECT_TRUE(labels(scale).empty());

    // The rebuild starts afresh: a filled scale empties.
    linearScale(scale, 100, -10, 10);
    scale.build(false);
    EXPECT_GT(markCount(scale), 0);
    scale.min = scale.max = 0;
    scale.build(false);
    EXPECT_EQ(markCount(scale), 0);
    EXPECT_TRUE(labels(scale).empty());
    EXPECT_EQ(scale.labelValues.count(), 0);

    linearScale(scale, 0, -60, 6);
    scale.start = scale.end = 40;
    scale.build(false);
    EXPECT_EQ(markCount(scale), 0);
    ASSERT_EQ(labels(scale).size(), 1u);
    EXPECT_EQ(labels(scale)[0].coord, 40);
    EXPECT_EQ(labels(scale)[0].text, "6");
    EXPECT_EQ(scale.labelValues.count(), 0);
}

// The dB range -60 ... 6 with the description's three stepping records.
struct DecibelCase
{
    double length;
    double main;   // the chosen record's main step
    double middle;
};

TEST(RulerScale, SteppingRecordFollowsTheLength)
{
    // Middle steps of 1, 3 and 6 dB on 66 dB: 1.6 label heights (16 pixels) need 1056, 352 and 176 pixels.
    for (const DecibelCase& c : {DecibelCase{2000, 3, 1}, DecibelCase{600, 6, 3}, DecibelCase{100, 12, 6}})
    {
        SCOPED_TRACE(c.length);
        CRulerScale scale;
        linearScale(scale, c.length, -60, 6);
        setSteppings(scale, "0.5/1/3 1/3/6 3/6/12");
        scale.isHideOverlappingLabels = true;
        scale.build(false);
        auto at = [&](double v) { return c.length * (6.0 - v) / 66.0; };

        expectNear(markCoords(scale, 3), {0.0, at(0), c.length});
        // Main marks: the multiples of the main step inside the range, except zero and those within 3 pixels of
        // an end or zero.
        std::vector<double> main;
        for (double v = -60 + c.main; v < 6; v += c.main)
            if (v != 0 && std::fabs(at(v) - at(0)) > 3 && at(v) > 3 && c.length - at(v) > 3)
                main.push_back(at(v));
        expectNear(markCoords(scale, 2), distinct(main));
        // Middle marks keep 2 pixels from the previous one: on the short ruler every other one.
        const std::vector<double> middle = markCoords(scale, 1);
        ASSERT_FALSE(middle.empty());
        for (size_t i = 1; i < middle.size(); ++i)
            EXPECT_GT(middle[i] - middle[i - 1], 2.0);
        for (double m : middle)
        {
            const double v = 6.0 - m * 66.0 / c.length;
            EXPECT_NEAR(std::remainder(v, c.middle), 0.0, 1e-9) << m;
        }
        for (int32_t level = 0; level <= 3; ++level)
        {
            if (const auto* list = scale.marksAt(level))
            {
                for (const CRulerMark& m : *list)
                {
                    EXPECT_EQ(m.isFine, level == 0);
                }
            }
        }

        // No stepping label comes closer than a label height to any other label (the range's own labels, zero
        // among them, only keep half a height from the ends).
        const std::vector<Label> all = labels(scale);
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[0].text, "6");
        EXPECT_EQ(all[1].text, "-60");
        const size_t rangeLabels = all[2].text == "0" ? 3 : 2;
        EXPECT_GT(all.size(), rangeLabels + 2);
        for (size_t i = rangeLabels; i < all.size(); ++i)
        {
            for (size_t j = 0; j < all.size(); ++j)
            {
                if (j != i)
                {
                    EXPECT_GT(std::fabs(all[i].coord - all[j].coord), 10.0 - 1e-9) << all[i].text << " / " << all[j].text;
                }
            }
        }
    }
}

TEST(RulerScale, ZeroLabelNeedsRoomAtBothEnds)
{
    CRulerScale scale;
    linearScale(scale, 100, -1, 66); // zero lies 1.5 pixels from the bottom
    setSteppings(scale, "10/20/30");
    scale.build(false);
    EXPECT_EQ(markCoords(scale, 3).size(), 3u);
    const std::vector<std::string> texts = labelTexts(scale);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0"), 0);

    linearScale(scale, 100, -50, 50);
    scale.build(false);
    EXPECT_EQ(onlyLabel(scale, "0").coord, 50.0);
}

TEST(RulerScale, LogDecades)
{
    CRulerScale scale;
    linearScale(scale, 3000, 20, 20000);
    scale.isLog = true;
    setSteppings(scale, "1/2/3");
    scale.build(false);

    auto at = [&](double v) { return scale.valueToPosition(false, true, v); };
    std::vector<double> expected = {at(20000), at(20)};
    for (double decade : {1000.0, 100.0, 10.0})
        for (int k = 9; k >= 1; --k)
            if (k * decade > 20)
                expected.push_back(at(k * decade));
    expected.push_back(at(10000));
    EXPECT_EQ(distinct(markCoords(scale, 1)), distinct(expected));
    EXPECT_EQ(scale.marksAt(2), nullptr);
    EXPECT_EQ(scale.marksAt(3), nullptr);

    EXPECT_EQ(onlyLabel(scale, "20k").coord, 0.0);
    EXPECT_EQ(onlyLabel(scale, "20").coord, 3000.0);
    EXPECT_NEAR(onlyLabel(scale, "1k").coord, at(1000), 1e-9);
    EXPECT_NEAR(onlyLabel(scale, "100").coord, at(100), 1e-9);
    // Thousands read with the suffix, everything below without; nothing reads "-0".
    for (const Label& label : labels(scale))
    {
        const double v = scale.min * std::pow(scale.max / scale.min, 1.0 - label.coord / 3000.0);
        EXPECT_EQ(label.text.back() == 'k', v > 999.9) << label.text;
        EXPECT_NE(label.text, "-0");
    }
    // Labels keep a label height apart.
    std::vector<double> coords;
    for (const Label& label : labels(scale))
        coords.push_back(label.coord);
    coords = distinct(coords);
    EXPECT_EQ(coords.size(), labels(scale).size());
    for (size_t i = 1; i < coords.size(); ++i)
        EXPECT_GT(coords[i] - coords[i - 1], 10.0);
}

TEST(RulerScale, DuplicateTextKeepsTheNearestValue)
{
    // Main step 3.4 prints 3.4 as "3", the middle step 1.5 prints 3.0 as "3" as well.
    CRulerScale scale;
    linearScale(scale, 1000, 0, 10);
    setSteppings(scale, "100/1.5/3.4");
    scale.build(false);
    EXPECT_DOUBLE_EQ(onlyLabel(scale, "3").coord, 700.0);
    EXPECT_DOUBLE_EQ(onlyLabel(scale, "7").coord, 1000.0 - 680.0);
    // The range labels' texts are never repeated.
    onlyLabel(scale, "10");
    onlyLabel(scale, "0");

    // A format with decimals keeps every label.
    scale.labelFormat = CString("%.1f");
    scale.build(false);
    onlyLabel(scale, "3.4");
    onlyLabel(scale, "3.0");
}

TEST(RulerScale, RelativeStepsFollowTheRange)
{
    CRulerScale scale;
    linearScale(scale, 1000, 0, 200);
    setSteppings(scale, "0/0/0");
    scale.steppings[0].isRelative[CRulerStepping::kMain] = true;
    scale.steppings[0].fractions[CRulerStepping::kMain] = 0.25;
    scale.build(false);
    expectNear(markCoords(scale, 2), {250, 500, 750});
    EXPECT_EQ(scale.steppings[0].values[CRulerStepping::kMain], 50.0);
    // Steps of zero walk nowhere.
    EXPECT_EQ(scale.marksAt(1), nullptr);
    EXPECT_EQ(scale.marksAt(0), nullptr);
}

TEST(RulerScale, StepsThatCannotBeWalkedGiveNoMarks)
{
    // Backwards, not a number, endless, or too fine to count.
    for (double step : {-3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-12})
    {
        CRulerScale scale;
        linearScale(scale, 1000, -60, 6);
        setSteppings(scale, "0/0/0");
        scale.steppings[0].values[CRulerStepping::kMain] = step;
        scale.build(false);
        EXPECT_EQ(scale.marksAt(2), nullptr) << step;
        EXPECT_EQ(markCoords(scale, 3).size(), 3u) << step;
    }
}

TEST(RulerScale, InvertedRangeWalksFromMaxToMin)
{
    CRulerScale scale;
    linearScale(scale, 200, 10, -10); // min above max
    setSteppings(scale, "1/2/5");
    scale.build(false);
    expectNear(markCoords(scale, 2), {50, 150});
    onlyLabel(scale, "-5");
    onlyLabel(scale, "5");
}

TEST(RulerScale, LineCountFullyVisible)
{
    CRulerScale scale;
    linearScale(scale, 100, -60, 6);
    scale.lineCount = 5;
    scale.visibleLow = 0;
    scale.visibleHigh = 100;
    scale.build(false);
    EXPECT_EQ(markCoords(scale, 1), (std::vector<double>{0, 25, 50, 75, 100}));
    EXPECT_EQ(scale.marksAt(0), nullptr);
    ASSERT_EQ(labels(scale).size(), 5u);
    EXPECT_EQ(labels(scale)[0].coord, 100); // fraction 0 first
    EXPECT_EQ(labels(scale)[0].text, "");   // no parameter, no text
    EXPECT_EQ(scale.labelValues.count(), 0);
}

TEST(RulerScale, LineCountSubdividesWhatIsVisible)
{
    CRulerScale scale;
    linearScale(scale, 100, -60, 6);
    scale.lineCount = 5;
    // Fractions 0.6 ... 1: 0.75 and 1, then 0.625 and 0.875; the third level's three would make 7.
    scale.visibleLow = 0;
    scale.visibleHigh = 40;
    scale.build(false);
    EXPECT_EQ(markCoords(scale, 1), (std::vector<double>{0, 25}));
    EXPECT_EQ(markCoords(scale, 0), (std::vector<double>{12.5, 37.5}));

    // Nothing visible at the first level: the deeper levels still fill the view, up to the count (the next
    // level would make 9 of 30 ... 45 and 7 of 26 ... 49); a view beside the ruler ends at the depth bound.
    const struct
    {
        double low, high;
        std::vector<double> lines;
    } zoomed[] = {{30, 45, {31.25, 34.375, 37.5, 40.625, 43.75}},
                  {26, 49, {31.25, 37.5, 43.75}},
                  {500, 600, {}}};
    for (const auto& z : zoomed)
    {
        scale.visibleLow = z.low;
        scale.visibleHigh = z.high;
        scale.build(false);
        EXPECT_EQ(scale.marksAt(1), nullptr) << z.low;
        EXPECT_EQ(markCoords(scale, 0), z.lines) << z.low;
        EXPECT_EQ(labels(scale).size(), z.lines.size()) << z.low;
    }

    // Many lines asked of a small visible part: it stops at the count without walking the hidden lines.
    scale.lineCount = 20000;
    scale.visibleLow = 0;
    scale.visibleHigh = 1;
    scale.build(false);
    EXPECT_LE(int(labels(scale).size()), 20000);
    EXPECT_GT(labels(scale).size(), 200u);
}

TEST(RulerScale, WaveformMirrorsItsLabels)
{
    CRulerScale scale;
    linearScale(scale, 200, 0, 1);
    scale.isWaveform = true;
    scale.labelFormat = CString("%.1f");
    setSteppings(scale, "0.1/0.1/0.5");
    scale.build(false);
    EXPECT_EQ(scale.span, 100);
    EXPECT_EQ(distinct(markCoords(scale, 3)), (std::vector<double>{0, 100, 200}));
    const std::vector<Label> all = labels(scale);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].coord, 0);
    EXPECT_EQ(all[1].coord, 200);
    EXPECT_EQ(all[2].coord, 100);
    EXPECT_EQ(all[0].text, "1.0");
    EXPECT_EQ(all[2].text, "0.0");
    // The stepping labels, then their mirror images in the same order.
    const size_t stepping = (all.size() - 3) / 2;
    ASSERT_GT(stepping, 0u);
    ASSERT_EQ(all.size(), 3 + 2 * stepping);
    for (size_t i = 0; i < stepping; ++i)
    {
        EXPECT_EQ(all[3 + stepping + i].text, all[3 + i].text);
        EXPECT_DOUBLE_EQ(all[3 + stepping + i].coord, 200 - all[3 + i].coord);
    }
    // Step marks come in mirrored pairs too.
    for (double m : markCoords(scale, 2))
    {
        const std::vector<double> main = markCoords(scale, 2);
        EXPECT_NE(std::find_if(main.begin(), main.end(), [&](double o) { return std::fabs(o - (200 - m)) < 1e-9; }),
                  main.end());
    }
}

} // namespace
