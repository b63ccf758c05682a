// Graph painters: the selection table, thin lines, column spans, the gradient fill, and every painter fed points
// that are not finite.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CBrush;
using ulm::CColor;
using ulm::CGraphDrawRecord;
using ulm::CGraphPainter;
using ulm::CGraphPoint;
using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm_test::pixel;

namespace {

using ulm_test::kBlack;
constexpr uint32_t kGrey = 0x00404040u; // fourth byte 0, to see which writes keep it

CColor linear(int r, int g, int b)
{
    CColor c;
    c.setLinear(r, g, b);
    return c;
}

CGraphDrawRecord record(const std::vector<CGraphPoint>& points, const CColor& colour, double opacity = 1.0)
{
    CGraphDrawRecord r;
    r.points = points.data();
    r.count = uint32_t(points.size());
    r.color = &colour;
    r.opacity = opacity;
    return r;
}

// Rows of column x that differ from the background.
std::vector<int32_t> paintedRows(const CLinearBitmap& s, int32_t x, uint32_t background)
{
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < s.height(); ++y)
        if (s.row(y)[x] != background)
            rows.push_back(y);
    return rows;
}

std::vector<int32_t> rowRange(int32_t from, int32_t to)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// A column curve at x = 0, 1, ... with these y values.
std::vector<CGraphPoint> columns(const std::vector<double>& ys)
{
    std::vector<CGraphPoint> p;
    for (size_t i = 0; i < ys.size(); ++i)
        p.push_back({double(i), ys[i]});
    return p;
}

} // namespace

TEST(GraphPainters, SelectionTable)
{
    ulm::CBrushCache cache;
    const CBrush* b = &CBrush::getCached(cache, 1.5);
    struct Case
    {
        uint32_t count;
        bool thin, columns, filled;
        const CBrush* brush;
        CGraphPainter painter;
    };
    const Case cases[] = {
        {1, true, false, false, b, ulm::drawNothing},
        {0, false, true, false, b, ulm::drawNothing},
        {2, true, false, true, nullptr, CRaster::drawPolyline},
        {2, true, true, false, nullptr, CRaster::drawColumnCurve},
        {2, true, true, true, b, CRaster::fillCurveGradient},
        {2, false, false, false, nullptr, ulm::drawNothing},
        {2, false, true, true, nullptr, ulm::drawNothing},
        {2, false, false, true, b, CRaster::strokeCurve},
        {2, false, true, false, b, CRaster::strokeCurveColumns},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulm::selectGraphPainter(c.count, c.thin, c.columns, c.filled, c.brush), c.painter)
            << c.count << c.thin << c.columns << c.filled;
}

TEST(GraphPainters, ThinLines)
{
    const CColor red = linear(255, 0, 0);
    CLinearBitmap s;
    // A polyline segment sets 10..19; the end pixel 20 keeps its fourth byte.
    ulm_test::fillSolid(s, 40, 20, kGrey);
    const std::vector<CGraphPoint> h = {{10.5, 10.5}, {20.5, 10.5}};
    CRaster::drawPolyline(s, record(h, red), 0, 0, {0, 0, 40, 20});
    for (int32_t x = 0; x < 40; ++x)
        EXPECT_EQ(s.row(10)[x], x >= 10 && x <= 19 ? pixel(255, 0, 0, 255) : x == 20 ? pixel(255, 0, 0, 0) : kGrey) << x;
    EXPECT_EQ(paintedRows(s, 15, kGrey), std::vector<int32_t>{10});

    // The end row is drawn only on the surface's edge rows.
    ulm_test::fillSolid(s, 10, 8, kBlack);
    CRaster::drawLine(s, 5, 0, 5, 7, 255, 255, 255);
    EXPECT_EQ(paintedRows(s, 5, kBlack), rowRange(0, 7));
    ulm_test::fillSolid(s, 10, 8, kBlack);
    CRaster::drawLine(s, 5, 0, 5, 6, 255, 255, 255);
    EXPECT_EQ(paintedRows(s, 5, kBlack), rowRange(0, 5));
    CRaster::drawLine(s, 2, 3, 2, 4, 255, 255, 255); // one step, not an edge: the first pixel only
    EXPECT_EQ(paintedRows(s, 2, kBlack), std::vector<int32_t>{3});
    CRaster::drawLine(s, 8, 7, 8, 7, 255, 255, 255); // a point on the last row
    EXPECT_EQ(paintedRows(s, 8, kBlack), std::vector<int32_t>{7});
    // Stepping in x at a slope of 1/2 (the error starts at 0, so the first step moves down), leaving the end.
    ulm_test::fillSolid(s, 10, 8, kBlack);
    CRaster::drawLine(s, 1, 1, 5, 3, 255, 255, 255);
    EXPECT_EQ(paintedRows(s, 2, kBlack), std::vector<int32_t>{2});
    for (auto [x, y] : {std::pair{1, 1}, {2, 2}, {3, 2}, {4, 3}})
        EXPECT_EQ(s.row(y)[x], 0xFFFFFFFFu) << x;
    EXPECT_EQ(s.row(3)[5], kBlack);

    // Below the opaque path the truncating blend of R, G and B, first and end pixels included.
    ulm_test::fillSolid(s, 40, 20, kGrey);
    CRaster::drawPolyline(s, record(h, red, 0.5), 0, 0, {0, 0, 40, 20});
    const uint32_t half = CRaster::blendTruncate15(kGrey, CRaster::resolveColor(red, 255), 16384);
    EXPECT_EQ(s.row(10)[10], half);
    EXPECT_EQ(s.row(10)[20], half);
    // Clipped to the clip: the end pixel is the clipped end's.
    ulm_test::fillSolid(s, 40, 20, kGrey);
    CRaster::drawPolyline(s, record(h, red), 0, 0, {0, 0, 15, 20});
    EXPECT_EQ(s.row(10)[14], pixel(255, 0, 0, 0));
    EXPECT_EQ(s.row(10)[15], kGrey);
}

TEST(GraphPainters, ColumnSpansJoinNeighbours)
{
    const CColor white = linear(255, 255, 255);
    CLinearBitmap s;
    ulm_test::fillSolid(s, 8, 30, kBlack);
    // 10 -> 14 (d = 4): the first column takes 10..11, the next 12..14 and its own part.
    const std::vector<CGraphPoint> down = columns({10, 14, 14, 9, 9.4});
    CRaster::drawColumnCurve(s, record(down, white), 1, 0, {0, 0, 8, 30});
    EXPECT_EQ(paintedRows(s, 0, kBlack), std::vector<int32_t>{});
    EXPECT_EQ(paintedRows(s, 1, kBlack), rowRange(10, 11));
    EXPECT_EQ(paintedRows(s, 2, kBlack), rowRange(12, 14));
    // 14 -> 9 (d = 5, h1 = 3): own part 12..14, carry 9..11 to the next column.
    EXPECT_EQ(paintedRows(s, 3, kBlack), rowRange(12, 14));
    EXPECT_EQ(paintedRows(s, 4, kBlack), rowRange(9, 11));
    EXPECT_EQ(paintedRows(s, 5, kBlack), std::vector<int32_t>{9}); // the last point: its own row
    // Columns left of the clip advance the spans; the clip cuts rows and columns; a half opacity blends.
    ulm_test::fillSolid(s, 8, 30, kBlack);
    CRaster::drawColumnCurve(s, record(down, white, 0.5), 1, 0, {2, 0, 2, 13});
    EXPECT_EQ(paintedRows(s, 1, kBlack), std::vector<int32_t>{});
    EXPECT_EQ(paintedRows(s, 2, kBlack), rowRange(12, 12));
    EXPECT_EQ(paintedRows(s, 3, kBlack), rowRange(12, 12));
    EXPECT_EQ(paintedRows(s, 4, kBlack), std::vector<int32_t>{});
    EXPECT_EQ(s.row(12)[2], ulm_test::halfUp(kBlack, 0xFFFFFFFFu, 16384));
}

TEST(GraphPainters, GradientFill)
{
    const CColor colour = linear(200, 80, 40);
    CLinearBitmap s;
    ulm_test::fillSolid(s, 6, 40, kBlack);
    // A flat curve at row 0 over a view of height 40 from the top: the fill covers rows 1..39.
    const std::vector<CGraphPoint> flat = columns({0, 0, 0, 0, 0, 0, 0});
    CGraphDrawRecord r = record(flat, colour, 1.0);
    r.gradient = {40.0, 0.0, 1.35, 0.85, 0.5};
    CRaster::fillCurveGradient(s, r, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(paintedRows(s, 3, kBlack), rowRange(1, 39));
    auto red = [&](int32_t y) { return int(s.row(y)[3] & 0xFF); };
    // g0 at the view's top and bottom, g1 at the split line: 200 x 1.35 is limited to 255.
    EXPECT_EQ(s.row(1)[3], pixel(255, 106, 53, 255)); // factor 1.35 - 0.025 = 1.325
    EXPECT_EQ(red(20), 170);                          // 200 x 0.85
    EXPECT_GT(red(39), red(30));
    EXPECT_LT(red(20), red(10));
    for (int32_t y = 1; y < 39; ++y)
        EXPECT_EQ(s.row(y)[0], s.row(y)[5]) << y;

    // Opacity 0.99 (a15 = 32440) blends the table colours; 0.997 (32670) stores them.
    ulm_test::fillSolid(s, 6, 40, kBlack);
    r.opacity = 0.99;
    CRaster::fillCurveGradient(s, r, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(s.row(20)[3], ulm_test::halfUp(kBlack, pixel(170, 68, 34, 255), 32440));
    r.opacity = 0.997;
    CRaster::fillCurveGradient(s, r, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(s.row(20)[3], pixel(170, 68, 34, 255));

    // The split follows the view's position and the surface's offset: a sector lower in the window.
    CLinearBitmap t;
    ulm_test::fillSolid(t, 6, 20, kBlack);
    CRaster::fillCurveGradient(t, r, 0, -20, {0, 0, 6, 20});
    EXPECT_EQ(t.row(0)[3], s.row(20)[3]);
    EXPECT_EQ(t.row(19)[3], s.row(39)[3]);

    // Two equal curves fill from one row below the common top to the common end.
    const std::vector<CGraphPoint> upper = columns({10, 10, 12, 12, 12, 12});
    CGraphDrawRecord two = record(upper, colour, 1.0);
    two.gradient = r.gradient;
    two.secondPoints = upper.data();
    two.twoCurve = true;
    ulm_test::fillSolid(s, 6, 40, kBlack);
    CRaster::fillCurveGradient(s, two, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(paintedRows(s, 1, kBlack), std::vector<int32_t>{}); // span 10..10
    EXPECT_EQ(paintedRows(s, 2, kBlack), rowRange(12, 12));         // span 11..12
    EXPECT_EQ(paintedRows(s, 4, kBlack), std::vector<int32_t>{}); // span 12..12
    // Between a curve and one below it.
    const std::vector<CGraphPoint> lower = columns({20, 20, 20, 20, 20, 20});
    two.secondPoints = lower.data();
    ulm_test::fillSolid(s, 6, 40, kBlack);
    CRaster::fillCurveGradient(s, two, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(paintedRows(s, 4, kBlack), rowRange(13, 20));
    two.points = lower.data();
    two.secondPoints = upper.data();
    ulm_test::fillSolid(s, 6, 40, kBlack);
    CRaster::fillCurveGradient(s, two, 0, 0, {0, 0, 6, 40});
    EXPECT_EQ(paintedRows(s, 4, kBlack), rowRange(13, 20));
}

TEST(GraphPainters, NonFinitePointsDrawTheFinitePartsInsideTheClip)
{
    // A meter going silent: -infinity, +infinity and NaN among finite points, with the curve running off the
    // clip on every side. Nothing may be written outside the clip, and the finite parts are drawn.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    ulm::CBrushCache cache;
    const CColor colour = linear(250, 200, 100);
    std::vector<double> ys;
    for (int i = 0; i < 120; ++i)
        ys.push_back(i % 17 == 5 ? -inf : i % 23 == 7 ? inf : i % 29 == 11 ? nan : i % 31 == 3 ? 1e300 : 30 + (i % 40));
    ys[0] = -inf;
    ys[119] = nan;
    const std::vector<CGraphPoint> points = columns(ys);
    std::vector<CGraphPoint> scattered = points;
    scattered[40].x = nan;
    scattered[60].x = -inf;
    scattered[80].x = inf;

    const CIntRect clip{16, 8, 48, 40};
    for (double brushSize : {1.5, 15.5})
        for (CGraphPainter painter : {CRaster::strokeCurve, CRaster::strokeCurveColumns, CRaster::strokeCurveDirect,
                                      CRaster::drawPolyline, CRaster::drawColumnCurve, CRaster::fillCurveGradient})
            for (int32_t dx : {-40, 0, 30})
            {
                CGraphDrawRecord r = record(painter == CRaster::drawPolyline || painter == CRaster::strokeCurve ||
                                                    painter == CRaster::strokeCurveDirect
                                                ? scattered
                                                : points,
                                            colour, 0.8);
                r.brush = &CBrush::getCached(cache, brushSize);
                r.gradient = {80.0, -inf, 1.2, 0.9, 0.3};
                r.secondPoints = points.data() + 0;
                CLinearBitmap s;
                ulm_test::fillSolid(s, 80, 56, kBlack);
                painter(s, r, dx, -10, clip);
                bool drew = false;
                for (int32_t y = 0; y < 56; ++y)
                    for (int32_t x = 0; x < 80; ++x)
                    {
                        const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
                        if (!inside)
                        {
                            ASSERT_EQ(s.row(y)[x], kBlack) << x << "," << y << " dx " << dx;
                        }
                        drew = drew || s.row(y)[x] != kBlack;
                    }
                EXPECT_TRUE(drew) << "dx " << dx << " brush " << brushSize;
            }
}
