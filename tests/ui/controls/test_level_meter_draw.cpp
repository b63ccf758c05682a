// The bar level meter's drawing: lamp layout by style and the extents it gives its value ruler, the columns,
// the lamp masks, the zone colours and the bar images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "UI/CViewArea.h"
#include "level_meter_draw_support.h"

using namespace meterdraw;

namespace {

// The grey each pixel of a lamp mask stands for, rows from the top.
std::vector<std::vector<uint32_t>> maskPixels(const ulm::CImageLayer& mask)
{
    // The ramp maps grey t to the opaque colour (t, t, t), so a mask drawn through it gives its
    // own greys back: a mask value of 224 comes out as 0xFFE0E0E0 and can be compared with g(224).
    ulm::CColor greys;
    uint8_t* ramp = greys.editRamp();
    for (int32_t t = 0; t < 256; ++t)
        ramp[4 * t] = ramp[4 * t + 1] = ramp[4 * t + 2] = uint8_t(t), ramp[4 * t + 3] = 255;
    ulm::CLinearBitmap bitmap;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(bitmap.setSize(mask.width, mask.height, true), nullptr);
    ulm::SLayerDrawRecord record;
    ulm::CRaster::prepareImage(record, mask, greys, true, 1.0);
    ulm::CRaster::drawLayer(bitmap, record, 0, 0, ulm::CIntRect{0, 0, mask.width, mask.height});
    std::vector<std::vector<uint32_t>> rows;
    for (int32_t y = 0; y < mask.height; ++y)
        rows.emplace_back(bitmap.row(y), bitmap.row(y) + mask.width);
    return rows;
}

// E, S and T are opaque greys of 160, 100 and 240. The bar image test meets the first two again as
// the strengths 0xA0 and 0x64 of a lamp colour.
constexpr uint32_t E = 0xFFA0A0A0u; // edge
constexpr uint32_t S = 0xFF646464u; // separator
constexpr uint32_t T = 0xFFF0F0F0u; // one pixel thin
// v has to stay within 0 to 255, as a larger value would spill into the neighbouring channel.
constexpr uint32_t g(uint32_t v)
{
    return 0xFF000000u | v << 16 | v << 8 | v;
}

} // namespace

// ---- Lamp layout

TEST_F(MeterDraw, LampLayoutByStyleOrientationAndScale)
{
    // partial is the size in pixels of a cut last lamp, 0 when the lamps fit or the last one is
    // drawn whole. offset moves the first lamp, negative when the bar grows up and positive when
    // it grows down. start is the ruler's top in a vertical meter and its right end in a
    // horizontal one, whichever way the bar grows, so the horizontal rows have start above end.
    struct Case
    {
        const char* what;
        Node::Attrs attrs;
        double scale;
        int32_t count, partial, offset;
        double start, end;
    };
    // For the cut layout, 66 = 16 * 4 + 2 gives partial 2, and the ruler stops 2 pixels short of
    // the far end: 2 to 65 growing up, 0 to 63 growing down. Zero-based meters use an odd number
    // of whole lamps, so that one lies in the middle: 16 lamps would fit, 15 are used, and the
    // spare 66 - 60 = 6 pixels are halved, which gives an offset of 3 and extents of 3 to 62.
    const Case cases[] = {
        // 66 pixels of 4: 17 lamps, the last one 2 pixels short, kept at the far end (the top).
        {"shaded up", {}, 1.0, 17, 2, 0, 2.0, 65.0},
        {"shaded down", {{"is-inverted", "true"}}, 1.0, 17, 2, 0, 0.0, 63.0},
        {"shaded 3 fits", {{"lamp-size", "3"}}, 1.0, 22, 0, 0, 0.0, 65.0},
        {"shaded 65", {{"height", "65"}}, 1.0, 17, 1, 0, 1.0, 64.0},
        {"shaded 67: a pixel short is drawn whole", {{"height", "67"}}, 1.0, 17, 0, 0, 0.0, 66.0},
        {"shaded right", {{"is-vertical", "false"}, {"width", "66"}, {"height", "20"}}, 1.0, 17, 2, 0, 63.0, 0.0},
        {"shaded left",
         {{"is-vertical", "false"}, {"is-inverted", "true"}, {"width", "66"}, {"height", "20"}},
         1.0, 17, 2, 0, 65.0, 2.0},
        {"flat", {{"is-flat", "true"}}, 1.0, 66, 0, 0, 0.0, 65.0},
        {"flat zero-base: odd", {{"is-flat", "true"}, {"is-zerobase", "true"}}, 1.0, 65, 0, 0, 1.0, 65.0},
        {"zero-base up", {{"is-zerobase", "true"}}, 1.0, 15, 0, -3, 3.0, 62.0},
        {"zero-base down", {{"is-zerobase", "true"}, {"is-inverted", "true"}}, 1.0, 15, 0, 3, 3.0, 62.0},
        {"zero-base 67", {{"is-zerobase", "true"}, {"height", "67"}}, 1.0, 15, 0, -3, 3.0, 62.0},
        // 132 device pixels of 8.
        {"shaded up at 2", {}, 2.0, 17, 4, 0, 4.0, 131.0},
        {"shaded right at 2", {{"is-vertical", "false"}, {"width", "66"}, {"height", "20"}}, 2.0, 17, 4, 0, 127.0,
         0.0},
        {"flat at 2", {{"is-flat", "true"}}, 2.0, 132, 0, 0, 0.0, 131.0},
        {"zero-base up at 2", {{"is-zerobase", "true"}}, 2.0, 15, 0, -6, 6.0, 125.0},
    };
    for (const Case& c : cases)
    {
        // ASSERT ends the whole test at the first meter that fails to open, because the checks
        // below dereference meter and ruler.
        ASSERT_NE(openMeter(c.attrs, c.scale), nullptr) << c.what << ": " << lastError;
        EXPECT_EQ(meter->getLampCount(), c.count) << c.what;
        EXPECT_EQ(meter->getPartialLampSize(), c.partial) << c.what;
        EXPECT_EQ(meter->getFirstLampOffset(), c.offset) << c.what;
        EXPECT_EQ(ruler->scale().start, c.start) << c.what;
        EXPECT_EQ(ruler->scale().end, c.end) << c.what;
    }
}

TEST_F(MeterDraw, ATooSmallLampKeepsTheOldGeometry)
{
    // Laid out at frames only: a layout pass would return the error itself.
    ASSERT_NE(openMeter({{"is-update-ruler-scale", "false"}}), nullptr) << lastError;
    // A first good frame gives the meter a geometry of 17 lamps to fall back on.
    listener->setChannelCount(1);
    ASSERT_TRUE(meter->preparePaint());
    ASSERT_EQ(meter->getLampCount(), 17);
    // The attribute itself is accepted; the size is rejected only when a layout uses it.
    EXPECT_EQ(setAttr(meter, "lamp-size", "0.4"), "");
    ASSERT_EQ(meter->handleViewAreaUpdate(meter->lastTotalRect(), meter->lastClipRect()), nullptr);
    // Emptied here so that the message searched for below can only come from the next
    // preparePaint.
    log.lines.clear();
    EXPECT_TRUE(meter->preparePaint()) << "drawn with the old geometry";
    // The failed layout still clears the dirty flag, although the lamp size remains invalid.
    EXPECT_FALSE(meter->isLayoutDirty());
    EXPECT_EQ(meter->getLampCount(), 17);
    EXPECT_EQ(meter->getLampPitch(), 4);
    bool logged = false;
    for (const std::string& line : log.lines)
        logged = logged || line.find("Invalid lamp height.") != std::string::npos;
    EXPECT_TRUE(logged);

    // Nothing to draw while there never was a mask.
    ASSERT_NE(openMeter({{"is-update-ruler-scale", "false"}, {"lamp-size", "0.4"}}), nullptr) << lastError;
    listener->setChannelCount(1);
    EXPECT_FALSE(meter->preparePaint());
}

TEST_F(MeterDraw, ColumnsShareTheCrossSize)
{
    // wide holds one flag per channel, 1 for a column that takes an extra pixel. Without the
    // margin the cross size is divided by the channels: 20 / 3 gives 6 with 2 pixels over, which
    // go to the outer columns, 7 + 6 + 7 = 20. With it the expected widths fit a divisor smaller
    // by one half, 20 / 2.5 = 8 and 20 / 0.5 = 40, while the wide columns stay the same.
    struct Case
    {
        int32_t channels;
        double cross;
        bool margin;
        int32_t width;
        std::vector<int> wide;
    };
    const Case cases[] = {
        {1, 20.0, false, 20, {0}},
        {1, 20.0, true, 40, {0}},
        {3, 20.0, false, 6, {1, 0, 1}},
        {3, 20.0, true, 8, {1, 0, 1}},
        {4, 20.0, false, 5, {0, 0, 0, 0}},
        {2, 21.0, false, 10, {1, 0}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openMeter({{"is-half-lamp-margin", c.margin ? "true" : "false"}}), nullptr) << lastError;
        listener->setChannelCount(c.channels);
        meter->layoutColumns(c.cross, false);
        EXPECT_EQ(meter->getColumnCount(), c.channels);
        EXPECT_EQ(meter->getColumnWidth(), c.width) << c.channels << " " << c.margin;
        for (int32_t i = 0; i < c.channels; ++i)
            EXPECT_EQ(meter->isWideColumn(i), c.wide[size_t(i)] != 0) << c.channels << " column " << i;
    }
}

// ---- Lamp masks

TEST_F(MeterDraw, LampMasksByOrientationStyleAndInversion)
{
    using Rows = std::vector<std::vector<uint32_t>>;
    const uint32_t W = g(255), F = g(224), C = g(192);
    struct Case
    {
        const char* what;
        Node::Attrs attrs;
        int32_t width, pitch;
        Rows rows;
    };
    // In the vertical masks of pitch 4 the edge takes one of the three shade lines, so C shows
    // only in the horizontal ones. Inversion moves the separator to the other end of the pitch;
    // with a zero base as well, the edge line comes before the shades. A lamp one pixel wide has
    // no room between its edges, so T replaces edge and shades alike.
    const Case cases[] = {
        {"vertical", {}, 6, 4, {{S, S, S, S, S, S}, {E, W, W, W, W, E}, {E, F, F, F, F, E}, {E, E, E, E, E, E}}},
        {"vertical inverted",
         {{"is-inverted", "true"}},
         6, 4,
         {{E, W, W, W, W, E}, {E, F, F, F, F, E}, {E, E, E, E, E, E}, {S, S, S, S, S, S}}},
        {"vertical inverted zero-base",
         {{"is-inverted", "true"}, {"is-zerobase", "true"}},
         6, 4,
         {{E, E, E, E, E, E}, {E, W, W, W, W, E}, {E, F, F, F, F, E}, {S, S, S, S, S, S}}},
        {"horizontal",
         {{"is-vertical", "false"}},
         6, 4,
         {{E, E, E, S}, {W, F, C, S}, {W, F, C, S}, {W, F, C, S}, {W, F, C, S}, {E, E, E, S}}},
        {"horizontal inverted",
         {{"is-vertical", "false"}, {"is-inverted", "true"}},
         6, 4,
         {{S, E, E, E}, {S, W, F, C}, {S, W, F, C}, {S, W, F, C}, {S, W, F, C}, {S, E, E, E}}},
        {"flat", {{"is-flat", "true"}}, 6, 1, {{E, T, T, T, T, E}}},
        {"one pixel wide", {}, 1, 4, {{S}, {T}, {T}, {T}}},
        {"pitch 2", {}, 3, 2, {{E, W, E}, {S, S, S}}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openMeter(c.attrs), nullptr) << c.what << ": " << lastError;
        meter->resetMasks();
        ASSERT_EQ(meter->buildLampMasks(c.width, c.pitch, 0), nullptr) << c.what;
        EXPECT_EQ(maskPixels(*meter->getLampMask(0)), c.rows) << c.what;
        // The extra pixel lies across the bar, so it adds to the width of a vertical mask and to
        // the height of a horizontal one. One build call yields both masks.
        const bool vertical = !meter->isVertical() ? false : true;
        EXPECT_EQ(meter->getLampMask(1)->width, vertical ? c.width + 1 : c.pitch) << c.what << ": one pixel wider";
        EXPECT_EQ(meter->getLampMask(1)->height, vertical ? c.pitch : c.width + 1) << c.what;
    }
}

TEST_F(MeterDraw, RampGreysFallAcrossTheLamp)
{
    // A pitch of 7 leaves six shades beside the separator. They match 256 - 64 * i / 5 cut to
    // whole numbers, with the first held at 255: i = 1 gives 243.2 and so 243, i = 5 gives 192.
    const std::vector<uint32_t> seven = {g(255), g(243), g(230), g(217), g(204), g(192)};
    ASSERT_NE(openMeter({{"is-vertical", "false"}}), nullptr) << lastError;
    meter->resetMasks();
    ASSERT_EQ(meter->buildLampMasks(3, 7, 0), nullptr);
    const auto rows = maskPixels(*meter->getLampMask(0));
    // Row 1 lies between the two edge rows, and stopping at 6 leaves out the separator in the
    // seventh column.
    EXPECT_EQ(std::vector<uint32_t>(rows[1].begin(), rows[1].begin() + 6), seven);
    meter->resetMasks();
    // Pitch 2 leaves a single shade, which has to be the brightest.
    ASSERT_EQ(meter->buildLampMasks(3, 2, 0), nullptr);
    EXPECT_EQ(maskPixels(*meter->getLampMask(0))[1], (std::vector<uint32_t>{g(255), S}));

    ASSERT_NE(openMeter(), nullptr) << lastError;
    meter->resetMasks();
    ASSERT_EQ(meter->buildLampMasks(3, 7, 0), nullptr);
    std::vector<uint32_t> column;
    for (const auto& row : maskPixels(*meter->getLampMask(0)))
        column.push_back(row[1]);
    // The edge takes the last line, so the sixth shade, 192, does not appear.
    EXPECT_EQ(column, (std::vector<uint32_t>{S, g(255), g(243), g(230), g(217), g(204), E}));
}

// ---- Zone colours

namespace {

// Neighbouring zones share a full component. A blend of the first two therefore keeps green at 1
// and a blend of the last two keeps red at 1, which lets the tests tell the segments apart.
struct Zones
{
    ulm::CColor green, yellow, red;
    Zones()
    {
        green.setLinear(0, 255, 0);
        yellow.setLinear(255, 255, 0);
        red.setLinear(255, 0, 0);
    }
};

} // namespace

TEST_F(MeterDraw, LampColoursBlendTheZones)
{
    Zones zones;
    // One lamp: the first zone's colour.
    ASSERT_NE(openMeter({{"height", "4"}, {"zone-red", "0"}, {"zone-yellow", "-20"}}), nullptr) << lastError;
    // Slots 3, 4 and 5 supply the first, second and third zone colour. They are set after
    // openMeter, hence the explicit updateLayout before the colours are read.
    setSlotColour(3, zones.green), setSlotColour(4, zones.yellow), setSlotColour(5, zones.red);
    ASSERT_EQ(meter->updateLayout(), nullptr);
    ASSERT_EQ(meter->getLampCount(), 1);
    ASSERT_EQ(meter->getLampColors().count(), 1);
    EXPECT_EQ(meter->getLampColors()[0].red, 0.0);
    EXPECT_EQ(meter->getLampColors()[0].green, 1.0);
    EXPECT_GT(meter->getBarImage(0)->width, 0) << "the single lamp is drawn too";

    // A red zone above the range's maximum: yellow is passed, red never reached.
    ASSERT_NE(openMeter({{"zone-red", "10"}, {"zone-yellow", "-20"}}), nullptr) << lastError;
    setSlotColour(3, zones.green), setSlotColour(4, zones.yellow), setSlotColour(5, zones.red);
    ASSERT_EQ(meter->updateLayout(), nullptr);
    const auto& colours = meter->getLampColors();
    ASSERT_EQ(colours.count(), 17);
    // The yellow zone's place along the bar: 40 / 66 fits a range from -60 to 6. Lamp 9 at 9 / 16
    // = 0.56 comes before it, lamp 10 at 0.63 after it. Red at 10 would lie at 70 / 66, past the
    // end, so the last lamp is only 26 / 30 of the way from yellow to red.
    const double yellowAt = 40.0 / 66.0;
    for (int32_t i = 0; i < colours.count(); ++i)
    {
        const double q = i / 16.0;
        if (q < yellowAt)
            EXPECT_EQ(colours[i].green, 1.0) << i << ": between the first two zones";
        else
        {
            EXPECT_EQ(colours[i].red, 1.0) << i;
            EXPECT_GT(colours[i].green, 0.0) << i << ": short of the red zone";
        }
    }
    // Each pair lies within one segment: red rises from lamp 0 to 8, before yellow, and green
    // falls from lamp 12 to 16, after it.
    EXPECT_LT(colours[0].red, colours[8].red);
    EXPECT_GT(colours[12].green, colours[16].green);
}

TEST_F(MeterDraw, MirroredZonesAreSymmetricAboutTheZeroLamp)
{
    ASSERT_NE(openMeter({{"is-zerobase", "true"}, {"is-mirrored-zones", "true"}}), nullptr) << lastError;
    ASSERT_EQ(meter->updateLayout(), nullptr);
    // The middle one of 15 lamps, so d up to 7 reaches both ends.
    const int32_t zero = 7;
    for (int32_t d = 1; d <= zero; ++d)
        EXPECT_EQ(meter->getZoneColorIndex(zero, zero + d), meter->getZoneColorIndex(zero, zero - d)) << d;
    // The colour index is one less than the lamp's: lamp 10 uses colour 9 and, by the symmetry
    // above, so does lamp 4.
    EXPECT_EQ(meter->getZoneColorIndex(zero, zero + 3), zero + 2);
    EXPECT_EQ(meter->getZoneColorIndex(zero, 40), meter->getLampColors().count() - 1) << "held in the list";
}

TEST_F(MeterDraw, APaletteChangeRebuildsColoursAtTheNextFrameWithoutALayout)
{
    Zones zones;
    ASSERT_NE(openMeter({{"zone-red", "0"}, {"zone-yellow", "-20"}}), nullptr) << lastError;
    listener->setChannelCount(1);
    setSlotColour(3, zones.green);
    ASSERT_TRUE(meter->preparePaint());
    ASSERT_EQ(meter->getLampColors()[0].green, 1.0);
    // Set after the first frame, whose own layout could otherwise overwrite it.
    ruler->scale().start = 999.0; // a layout would write it

    setSlotColour(3, zones.red);
    ASSERT_EQ(meter->runEvent(CString("dynamic-palette-updated")), nullptr);
    ASSERT_TRUE(meter->preparePaint());
    EXPECT_EQ(meter->getLampColors()[0].red, 1.0);
    EXPECT_EQ(meter->getLampColors()[0].green, 0.0);
    EXPECT_EQ(ruler->scale().start, 999.0);
}

TEST_F(MeterDraw, BarImagesDrawnWithTheNeutralTintShowTheLampColours)
{
    Zones zones;
    ASSERT_NE(openMeter({{"zone-red", "0"}, {"zone-yellow", "-20"}}), nullptr) << lastError;
    setSlotColour(3, zones.green), setSlotColour(4, zones.yellow), setSlotColour(5, zones.red);
    ASSERT_EQ(meter->updateLayout(), nullptr);
    // A reference to the meter's own image, so no layout may run between here and the draw.
    const ulm::CImageLayer& bar = *meter->getBarImage(0);
    ASSERT_EQ(bar.width, 20);
    ASSERT_EQ(bar.height, 66);
    ulm::CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.setSize(20, 66, true), nullptr);
    ulm::SLayerDrawRecord record;
    // The image already carries the zone colours, so unlike maskPixels this draw passes no grey
    // ramp.
    const ulm::CColor neutral; // as the palette keeps it: opacity 1, no ramp
    ulm::CRaster::prepareImage(record, bar, neutral, false, 1.0);
    ulm::CRaster::drawLayer(bitmap, record, 0, 0, ulm::CIntRect{0, 0, 20, 66});
    // Lamp 0 at the bottom (rows 62 ... 65): separator, then the brightest ramp line in the full colour.
    EXPECT_EQ(bitmap.row(63)[5], ulm::CRaster::resolveColor(zones.green, 255));
    // Rows 62 to 65 follow the vertical mask: separator, 255, 224, edge. Column 5 is inside the
    // lamp, column 0 on its side edge.
    EXPECT_EQ(bitmap.row(62)[5], ulm::CRaster::resolveColor(zones.green, 0x64));
    EXPECT_EQ(bitmap.row(65)[0], ulm::CRaster::resolveColor(zones.green, 0xA0));
    // The top lamp, in the third zone's colour, is cut by the view's top: its last two rows are left.
    EXPECT_EQ(bitmap.row(0)[5], ulm::CRaster::resolveColor(zones.red, 224));
    // Lamp 16 starts at row 62 - 4 * 16 = -2, so its separator and brightest line fall outside and
    // row 1 is its edge line.
    EXPECT_EQ(bitmap.row(1)[5], ulm::CRaster::resolveColor(zones.red, 0xA0));
}
