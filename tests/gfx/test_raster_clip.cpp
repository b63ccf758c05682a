// Every drawing entry cuts its rectangles and clips to the surface: rectangles that straddle an edge, lie
// wholly outside or reach the ends of the i32 range draw exactly their part on the surface and nothing else.
// Buffered strokes draw on surfaces of any size as they do on small ones.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CGraphPainter.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CColor;
using ulm::CGraphDrawRecord;
using ulm::CGraphPoint;
using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CRaster;

namespace
{

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kW = 240, kH = 144;

CColor colour(int r, int g, int b)
{
    CColor c;
    c.setLinear(r, g, b);
    return c;
}

using ulm_test::brush;

// Whether a rectangle (in 64 bits: x, y, w, h) covers a pixel, worked out independently of the code under
// test.
std::function<bool(int32_t, int32_t)> area(int64_t rx, int64_t ry, int64_t rw, int64_t rh)
{
    return [=](int32_t x, int32_t y) { return x >= rx && x < rx + rw && y >= ry && y < ry + rh; };
}

std::function<bool(int32_t, int32_t)> area(const CIntRect& r)
{
    return area(r.x, r.y, r.w, r.h);
}

const CIntRect kRects[] = {
    {200, 100, 100, 100}, // past the right and bottom edges
    {-10, -10, 20, 20},   // past the left and top edges
    {-5, 10, 10, 10},     // straddling each edge in turn
    {235, 10, 10, 10},
    {10, -5, 10, 10},
    {10, 139, 10, 10},
    {-50, -50, 400, 400}, // all of it and more
    {300, 0, 10, 10},     // wholly outside, on every side
    {-20, 5, 10, 10},
    {0, -50, 10, 10},
    {0, 200, 10, 10},
    {kMax, 0, kMax, 10}, // the ends of the i32 range
    {kMin, kMin, kMax, kMax},
    {-5, -5, kMax, kMax},
    {kMin, 3, kMax, 1},
    {3, 3, kMin, 5}, // negative sizes
    {3, 3, 5, -1},
};

// Runs an operation on a surface of random pixels and checks that exactly the pixels `covered` names changed
// as `inside` says; all others keep their values.
void expectOnlyInside(const std::function<bool(int32_t, int32_t)>& covered,
                      const std::function<void(CLinearBitmap&)>& draw,
                      const std::function<uint32_t(uint32_t before, int32_t x, int32_t y)>& inside)
{
    std::mt19937 gen(7);
    CLinearBitmap s, before;
    ulm_test::fillRandom(s, kW, kH, gen);
    CRaster::copyBitmap(before, s);
    draw(s);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
        {
            const uint32_t old = before.row(y)[x];
            const uint32_t want = covered(x, y) ? inside(old, x, y) : old;
            ASSERT_EQ(s.row(y)[x], want) << "at " << x << "," << y;
        }
}

} // namespace

TEST(RasterClip, RectangleOperationsDrawOnlyTheirPartOnTheSurface)
{
    const CColor red = colour(255, 0, 0);
    const uint32_t solid = CRaster::resolveColor(red, 255);
    std::mt19937 gen(11);
    CLinearBitmap source;
    ulm_test::fillRandom(source, kW, kH, gen);
    for (const CIntRect& r : kRects)
    {
        SCOPED_TRACE(testing::Message() << "rect " << r.x << "," << r.y << " " << r.w << "x" << r.h);
        expectOnlyInside(
            area(r), [&](CLinearBitmap& s) { CRaster::fillRect(s, r, red, 255, 1.0); },
            [&](uint32_t, int32_t, int32_t) { return solid; });
        expectOnlyInside(
            area(r), [&](CLinearBitmap& s) { CRaster::fillRect(s, r, red, 255, 0.5); },
            [&](uint32_t d, int32_t, int32_t) { return ulm_test::halfUp(d, solid, 16384); });
        expectOnlyInside(
            area(r), [&](CLinearBitmap& s) { CRaster::invertRect(s, r, 1, 2, 3, 4); },
            [&](uint32_t d, int32_t, int32_t) { return d ^ 0x01040302u; });
        expectOnlyInside(
            area(r), [&](CLinearBitmap& s) { CRaster::copyBitmapRect(s, source, r); },
            [&](uint32_t, int32_t x, int32_t y) { return source.row(y)[x]; });
        expectOnlyInside(
            area(r), [&](CLinearBitmap& s) { CRaster::blendBitmap(s, source, r, 0.25); },
            [&](uint32_t d, int32_t x, int32_t y) { return ulm_test::halfUp(d, source.row(y)[x], 8192); });
    }
}

TEST(RasterClip, LinesAndColumnsStopAtTheEdges)
{
    const uint32_t white = 0xFFFFFFFFu;
    const std::vector<uint32_t> table(400, 0xFF123456u);
    // (x0, x1, y) of horizontal lines, or (x, y0, y1) of columns, as rectangles of what they cover.
    const struct
    {
        int32_t a, b, c;
    } spans[] = {{-10, 10, 5}, {230, 300, 143}, {kMin, kMax, 0}, {5, 5, -1}, {5, 5, kH}, {kMax - 1, kMax, 3}};
    for (const auto& l : spans)
    {
        SCOPED_TRACE(testing::Message() << "span " << l.a << ".." << l.b << " at " << l.c);
        expectOnlyInside(
            area(l.a, l.c, int64_t(l.b) - l.a + 1, 1),
            [&](CLinearBitmap& s) { CRaster::drawHLine(s, l.a, l.b, l.c, 255, 255, 255, 32768); },
            [&](uint32_t, int32_t, int32_t) { return white; });
        expectOnlyInside(
            area(l.c, l.a, 1, int64_t(l.b) - l.a + 1),
            [&](CLinearBitmap& s) { CRaster::drawVLine(s, l.c, l.a, l.b, 255, 255, 255, 32768); },
            [&](uint32_t, int32_t, int32_t) { return white; });
    }
    // Column tables: row y0 + i takes entry i, also when rows above the surface are cut off.
    std::vector<uint32_t> ramp(400);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0xFF000000u | uint32_t(i);
    expectOnlyInside(
        area(7, -20, 1, 200),
        [&](CLinearBitmap& s) { CRaster::copyColumnTable(s, ramp.data(), 32768, 7, -20, 180); },
        [&](uint32_t, int32_t, int32_t y) { return ramp[size_t(y + 20)]; });
    expectOnlyInside(
        area(7, -20, 1, 200),
        [&](CLinearBitmap& s) { CRaster::copyColumnTable(s, ramp.data(), 16384, 7, -20, 180); },
        [&](uint32_t d, int32_t, int32_t y) { return ulm_test::halfUp(d, ramp[size_t(y + 20)], 16384); });
    expectOnlyInside(
        area(kW, 0, 1, kH),
        [&](CLinearBitmap& s) { CRaster::copyColumnTable(s, table.data(), 32768, kW, 0, kH); },
        [&](uint32_t d, int32_t, int32_t) { return d; });
}

TEST(RasterClip, ClipRectTakesOnlyWhatTheSourceHas)
{
    std::mt19937 gen(3);
    CLinearBitmap source;
    ulm_test::fillRandom(source, 20, 10, gen);
    // Source rectangle (-5, -5, 10, 10) holds source pixels (0..4, 0..4); with origin (8, 9) they land at
    // (8..12, 9..13), where they would have landed had the source been larger.
    expectOnlyInside(
        area(8, 9, 5, 5),
        [&](CLinearBitmap& s) {
            CRaster::clipRect(s, source, 8, 9, {-5, -5, 10, 10});
        },
        [&](uint32_t, int32_t x, int32_t y) { return source.row(y - 9)[x - 8]; });
    expectOnlyInside(
        area(0, 0, 0, 0),
        [&](CLinearBitmap& s) {
            CRaster::clipRect(s, source, 0, 0, {kMax, kMax, kMax, kMax});
        },
        [&](uint32_t d, int32_t, int32_t) { return d; });
}

TEST(RasterClip, LayersAndPainterClipsLargerThanTheSurface)
{
    // A 64 x 64 opaque layer drawn with a clip of 300 x 300: the same as with the surface's own rectangle.
    constexpr int32_t n = 64;
    std::mt19937 gen(5);
    std::vector<uint8_t> raw(size_t(n) * n * 4);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = i % 4 == 3 ? 255 : uint8_t(gen());
    ulm::CImageLayer layer;
    layer.init(0, n, n, 0, 0, 0, 0, 0, 4, 0, raw.data(), 32, 1.0, 0.0);
    layer.setPixels(raw.data(), 32);
    ulm::SLayerDrawRecord record;
    CRaster::prepareImage(record, layer, CColor(), true, 1.0);

    const CColor green = colour(0, 255, 0);
    const CGraphPoint points[] = {{-40.5, -30.0}, {70.0, 90.0}, {10.0, 60.5}, {100.0, -5.0}};
    CGraphDrawRecord line;
    line.points = points;
    line.count = 4;
    line.color = &green;
    CGraphDrawRecord faint = line;
    faint.opacity = 0.5;
    std::vector<CGraphPoint> column(200);
    for (size_t i = 0; i < column.size(); ++i)
        column[i] = {double(i) - 60.0, 30.0 + 40.0 * std::sin(double(i) / 9.0)};
    CGraphDrawRecord curve = line;
    curve.points = column.data();
    curve.count = uint32_t(column.size());
    CGraphDrawRecord thick = line;
    thick.brush = &brush(3.0);
    CGraphDrawRecord thickColumns = curve;
    thickColumns.brush = &brush(3.0);

    const std::function<void(CLinearBitmap&, const CIntRect&)> draws[] = {
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::drawLayer(s, record, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::drawLayer(s, record, -20, 30, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::drawPolyline(s, line, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::drawPolyline(s, faint, 3, -2, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::drawColumnCurve(s, curve, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::fillCurveGradient(s, curve, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::strokeCurve(s, thick, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::strokeCurveColumns(s, thickColumns, 0, 0, c); },
        [&](CLinearBitmap& s, const CIntRect& c) { CRaster::strokeCurveDirect(s, thick, 0, 0, c); },
    };
    const CIntRect clips[] = {
        {0, 0, 300, 300}, {-100, -100, 300, 300}, {kMin / 2, kMin / 2, kMax, kMax}, {-5, -5, kMax, kMax}};
    int index = 0;
    for (const auto& draw : draws)
    {
        CLinearBitmap want, got;
        ulm_test::fillSolid(want, n, n, 0xFF202020u);
        draw(want, {0, 0, n, n});
        for (const CIntRect& clip : clips)
        {
            ulm_test::fillSolid(got, n, n, 0xFF202020u);
            draw(got, clip);
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                    ASSERT_EQ(got.row(y)[x], want.row(y)[x]) << "painter " << index << " clip " << clip.x
                                                             << "," << clip.y << " at " << x << "," << y;
        }
        // A clip wholly off the surface draws nothing.
        ulm_test::fillSolid(got, n, n, 0xFF202020u);
        draw(got, {n, 0, 50, 50});
        draw(got, {kMin, 0, 100, n});
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                ASSERT_EQ(got.row(y)[x], 0xFF202020u) << "painter " << index;
        ++index;
    }
}

// A buffered stroke across a surface 2016 pixels or more on a side draws what the same stroke draws on a
// small surface (shifted so that it lies near the large surface's far corner).
TEST(RasterClip, BufferedStrokesDrawOnLargeSurfaces)
{
    const CColor blue = colour(40, 80, 255);
    const CGraphPoint points[] = {{3.25, 20.5}, {40.0, 4.75}, {90.5, 30.0}, {150.0, 12.0}};
    CGraphDrawRecord record;
    record.points = points;
    record.count = 4;
    record.color = &blue;
    record.brush = &brush(4.5);
    record.opacity = 0.8;
    constexpr int32_t sw = 160, sh = 40;
    CLinearBitmap small;
    ulm_test::fillSolid(small, sw, sh, 0xFF000000u);
    CRaster::strokeCurve(small, record, 0, 0, {0, 0, sw, sh});
    int64_t drawn = 0;
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            drawn += small.row(y)[x] != 0xFF000000u;
    ASSERT_GT(drawn, 400);

    const struct
    {
        int32_t w, h;
    } sizes[] = {{2100, 200}, {4000, 2400}, {2016, 2016}};
    for (const auto& size : sizes)
    {
        CLinearBitmap large;
        ulm_test::fillSolid(large, size.w, size.h, 0xFF000000u);
        const int32_t dx = size.w - sw, dy = size.h - sh;
        CRaster::strokeCurve(large, record, dx, dy, {0, 0, size.w, size.h});
        for (int32_t y = 0; y < size.h; ++y)
            for (int32_t x = 0; x < size.w; ++x)
            {
                const bool inSmall = x >= dx && y >= dy;
                const uint32_t want = inSmall ? small.row(y - dy)[x - dx] : 0xFF000000u;
                ASSERT_EQ(large.row(y)[x], want) << size.w << " x " << size.h << " at " << x << "," << y;
            }
        // The column painter too, near the top-left corner of the large surface.
        CLinearBitmap columns;
        ulm_test::fillSolid(columns, size.w, size.h, 0xFF000000u);
        CRaster::strokeCurveColumns(columns, record, 0, 0, {0, 0, size.w, size.h});
        int64_t columnPixels = 0;
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x)
                columnPixels += columns.row(y)[x] != 0xFF000000u;
        EXPECT_GT(columnPixels, 100) << size.w << " x " << size.h;
    }
}
