// The ruler's hairlines: where each level's line lands for every placement, with and without the inward flag,
// at window scales 1 and 2, in the palette's colour; and a snapshot of a decibel ruler beside its meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Platform/PngWriter.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"
#include "ruler_test_support.h"

using namespace ulm;
using namespace rulertest;
using texttest::TextCanvas;

#ifndef ULM_TEST_SNAPSHOT_DIR
#define ULM_TEST_SNAPSHOT_DIR (::testing::TempDir() + "snapshots") // never the working folder
#endif

namespace {

struct RulerPaint : RulerViewFixture
{
    // Prepares and paints the ruler into a fresh white canvas of the window's size times scale.
    std::unique_ptr<TextCanvas> paint(CRuler* ruler, double scale = 1.0)
    {
        auto canvas = std::make_unique<TextCanvas>(int32_t(300 * scale), int32_t(200 * scale));
        ruler->getWindowSharedData()->drawRecords().recycleFrame();
        ruler->prepareForPaint(emptyString());
        ruler->isPrepared = ruler->preparePaint();
        ruler->paint(canvas->context);
        return canvas;
    }

    // The painted pixels: their bounding box and count, and whether all are in colour.
    struct Ink
    {
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        int count = 0;
        bool uniform = true;
    };
    static Ink inkOf(const TextCanvas& canvas, uint32_t colour)
    {
        Ink ink;
        for (int32_t y = 0; y < canvas.target.height(); ++y)
            for (int32_t x = 0; x < canvas.target.width(); ++x)
                if (canvas.at(x, y) != CRaster::kWhite)
                {
                    ink.x0 = std::min(ink.x0, x);
                    ink.y0 = std::min(ink.y0, y);
                    ink.x1 = std::max(ink.x1, x);
                    ink.y1 = std::max(ink.y1, y);
                    ++ink.count;
                    ink.uniform = ink.uniform && canvas.at(x, y) == colour;
                }
        return ink;
    }

    uint32_t hairlinePixel() const { return CRaster::resolveColor(*paletteColour("RulerLabel"), 255); }
};

TEST_F(RulerPaint, EachLevelIsItsLengthFromTheGap)
{
    struct Case
    {
        const char* placement;
        bool inward;
        double scale;
        int32_t x, y, level;
        // The line's ends as drawn: from the end near the ruled view to the far end.
        int32_t ax, ay, bx, by;
    } cases[] = {
        // Scale 2, lengths 8, 10, 12, 16, gap 6: every level of a left ruler ends at x - 22.
        {"left", false, 2, 100, 50, 0, 85, 50, 78, 50},
        {"left", false, 2, 100, 50, 1, 87, 50, 78, 50},
        {"left", false, 2, 100, 50, 3, 93, 50, 78, 50},
        {"left", true, 2, 100, 50, 0, 93, 50, 86, 50},
        {"left", true, 1, 100, 50, 3, 96, 50, 89, 50},
        {"left", false, 1, 100, 50, 0, 92, 50, 89, 50},
        {"right", true, 1, 100, 50, 1, 103, 50, 107, 50},
        {"right", false, 1, 100, 50, 0, 107, 50, 110, 50},
        {"right", false, 2, 100, 50, 2, 110, 50, 121, 50},
        {"top", true, 1, 40, 200, 0, 40, 197, 40, 194},
        {"top", false, 1, 40, 100, 0, 40, 93, 40, 90},
        {"top", false, 2, 40, 100, 3, 40, 94, 40, 79},
        {"bottom", true, 2, 40, 100, 3, 40, 106, 40, 121},
        {"bottom", false, 1, 40, 100, 2, 40, 105, 40, 110},
        {"overlay", false, 1, 40, 100, 3, 40, 100, 40, 100},
        {"full", true, 2, 12, 34, 0, 12, 34, 12, 34},
    };
    for (const Case& c : cases)
    {
        const std::string what = std::string(c.placement) + (c.inward ? " inward" : "") + " scale " +
                                 std::to_string(int(c.scale)) + " level " + std::to_string(c.level);
        RecordingRuler* ruler = loadRuler({{"placement", c.placement},
                                           {"height", "14"},
                                           {"is-hairline-inward", c.inward ? "true" : "false"}});
        ASSERT_NE(ruler, nullptr) << lastError;
        setScale(c.scale);
        // In place of the layout's points: one point at the case's level.
        ruler->hairlinePoints().clear();
        ruler->hairlinePoints()[c.level].add(CRulerHairlinePoint::make(c.x, c.y));
        const Ink ink = inkOf(*paint(ruler, c.scale), hairlinePixel());
        EXPECT_EQ(ink.x0, std::min(c.ax, c.bx)) << what;
        EXPECT_EQ(ink.x1, std::max(c.ax, c.bx)) << what;
        EXPECT_EQ(ink.y0, std::min(c.ay, c.by)) << what;
        EXPECT_EQ(ink.y1, std::max(c.ay, c.by)) << what;
        EXPECT_EQ(ink.count, (ink.x1 - ink.x0 + 1) * (ink.y1 - ink.y0 + 1)) << what;
        EXPECT_TRUE(ink.uniform) << what;
    }
}

TEST_F(RulerPaint, PointsPackXInTheLowHalf)
{
    const CRulerHairlinePoint p = CRulerHairlinePoint::make(-3, 70000);
    EXPECT_EQ(p.packed, (uint64_t(70000) << 32) | 0xFFFFFFFDu);
    EXPECT_EQ(p.x(), -3);
    EXPECT_EQ(p.y(), 70000);
}

TEST_F(RulerPaint, NothingWithoutHairlinesOrPalette)
{
    RecordingRuler* ruler = loadRuler({{"is-show-hairlines", "false"}});
    ASSERT_NE(ruler, nullptr) << lastError;
    ruler->hairlinePoints()[3].add(CRulerHairlinePoint::make(100, 50));
    EXPECT_EQ(inkOf(*paint(ruler), 0).count, 0);
    EXPECT_FALSE(ruler->isPrepared);

    // A window whose palette went away: no colour, nothing drawn.
    ruler = loadRuler();
    ASSERT_NE(ruler, nullptr) << lastError;
    rootView()->getColors()->setPalette(nullptr);
    ruler->hairlinePoints()[3].add(CRulerHairlinePoint::make(100, 50));
    const auto canvas = paint(ruler);
    EXPECT_TRUE(ruler->isPrepared);
    EXPECT_EQ(ruler->hairlineColor(), nullptr);
    EXPECT_EQ(inkOf(*canvas, 0).count, 0);
}

TEST_F(RulerPaint, Snapshot)
{
    // A decibel ruler left of a meter whose left edge is column 100, marks every 10 pixels from row 20: range
    // ends at level 3, main steps at 2, middle at 1, fine at 0, as the layout files them.
    for (double scale : {1.0, 2.0})
    {
        for (bool inward : {true, false})
        {
            RecordingRuler* ruler = loadRuler({{"is-hairline-inward", inward ? "true" : "false"}});
            ASSERT_NE(ruler, nullptr) << lastError;
            setScale(scale);
            const int32_t edge = int32_t(100 * scale);
            for (int32_t i = 0; i <= 16; ++i)
            {
                const int32_t level = i == 0 || i == 16 ? 3 : i % 4 == 0 ? 2 : i % 2 == 0 ? 1 : 0;
                ruler->hairlinePoints()[level].add(
                    CRulerHairlinePoint::make(edge, int32_t((20 + 10 * i) * scale)));
            }
            const auto canvas = paint(ruler, scale);
            const Ink ink = inkOf(*canvas, hairlinePixel());
            EXPECT_TRUE(ink.uniform);
            // The longest hairlines span the gap's far side to the level-3 length.
            EXPECT_EQ(ink.x0, edge - int32_t(3 * scale) - int32_t(8 * scale));
            EXPECT_EQ(ink.x1, edge - int32_t(3 * scale) - 1);

            const std::filesystem::path dir = ULM_TEST_SNAPSHOT_DIR;
            std::filesystem::create_directories(dir);
            const std::string file = (dir / ("ruler-hairlines-" + std::string(inward ? "inward" : "outward") + "@" +
                                             std::to_string(int(scale)) + "x.png"))
                                         .string();
            EXPECT_EQ(platform::writePng(file.c_str(), canvas->target.pixels(), canvas->target.width(),
                                         canvas->target.height(), canvas->target.stride()),
                      0);
        }
    }
}

} // namespace
