// Anti-aliased strokes: the segment clip, stamp merging against a dense reference, the stamp count per segment,
// composition rules, the coverage buffer's life and the unbuffered stroke.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CBrush;
using ulm::CColor;
using ulm::CCoverageBuffer;
using ulm::CGraphDrawRecord;
using ulm::CGraphPoint;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm_test::pixel;

namespace {

using ulm_test::kBlack;
constexpr int32_t kMargin = 16;

using ulm_test::brush;

// The buffer's coverage as a dense grid in coverage coordinates: bytes outside a row's span read 0.
std::vector<std::vector<int>> coverage(const CCoverageBuffer& b)
{
    std::vector<std::vector<int>> grid(size_t(b.height() + 2 * kMargin), std::vector<int>(b.width() + 2 * kMargin));
    for (int32_t q = 0; q < b.height() + 2 * kMargin; ++q)
    {
        const uint8_t* row = b.buffer() + q * b.pitch();
        uint32_t first, end;
        std::memcpy(&first, row, 4);
        std::memcpy(&end, row + 4, 4);
        if (first == 0xFFFFFFFFu)
            continue;
        EXPECT_LE(end, uint32_t(b.width() + 2 * kMargin));
        for (uint32_t c = first; c < end; ++c)
            grid[q][c] = row[8 + c];
    }
    return grid;
}

// A coverage buffer for a w x h surface with its rows reset for the brush.
CCoverageBuffer& resetBuffer(CLinearBitmap& s, int32_t w, int32_t h, const CBrush& b)
{
    ulm_test::fillSolid(s, w, h, kBlack);
    auto* buffer = new CCoverageBuffer;
    s.setCoverageBuffer(buffer);
    EXPECT_EQ(buffer->init(w, h), nullptr);
    CRaster::strokePath(*buffer, nullptr, 0, b, 0, 0);
    return *buffer;
}

// One pixel of coverage at surface (x, y).
void setCoverage(CCoverageBuffer& b, int32_t x, int32_t y, uint8_t value)
{
    uint8_t* row = b.buffer() + (y + kMargin) * b.pitch();
    const uint32_t first = uint32_t(x + kMargin), end = first + 1;
    std::memcpy(row, &first, 4);
    std::memcpy(row + 4, &end, 4);
    row[8 + first] = value;
}

CColor white(double opacity = 1.0)
{
    CColor c;
    c.setLinear(255, 255, 255);
    c.setOpacity(opacity);
    return c;
}

CGraphDrawRecord brushRecord(const std::vector<CGraphPoint>& points, const CColor& colour, const CBrush* b,
                        double opacity = 1.0)
{
    CGraphDrawRecord r;
    r.points = points.data();
    r.count = uint32_t(points.size());
    r.color = &colour;
    r.brush = b;
    r.opacity = opacity;
    return r;
}

int32_t fixed(double v)
{
    return int32_t(std::floor(v * 1048576.0));
}

} // namespace

TEST(Strokes, ClipSegmentTable)
{
    const double window[4] = {0.0, 0.0, 10.0, 10.0};
    struct Case
    {
        double in[4];
        bool accepted;
        double out[4];
    };
    const Case cases[] = {
        {{1, 1, 9, 9}, true, {1, 1, 9, 9}},          // inside
        {{-5, 5, 15, 5}, true, {0, 5, 10, 5}},       // across, both ends moved
        {{-5, -5, 5, 5}, true, {0, 0, 5, 5}},        // through the corner
        {{5, -4, 5, 4}, true, {5, 0, 5, 4}},         // from above
        {{-5, 1, -1, 9}, false, {-5, 1, -1, 9}},     // left of the window, untouched
        {{11, 12, 20, 30}, false, {11, 12, 20, 30}}, // beyond the corner
        {{-2, 8, 3, 14}, false, {-2, 8, 3, 14}},     // misses the corner: rejected after a move
    };
    for (const Case& c : cases)
    {
        double x0 = c.in[0], y0 = c.in[1], x1 = c.in[2], y1 = c.in[3];
        EXPECT_EQ(CRaster::clipSegment(window, x0, y0, x1, y1) == 0, c.accepted) << c.in[0] << "," << c.in[1];
        EXPECT_DOUBLE_EQ(x0, c.out[0]);
        EXPECT_DOUBLE_EQ(y0, c.out[1]);
        EXPECT_DOUBLE_EQ(x1, c.out[2]);
        EXPECT_DOUBLE_EQ(y1, c.out[3]);
    }
}

TEST(Strokes, StampsMergeByByteMaxima)
{
    // Random stamps against a dense grid that keeps the maximum per byte: spans that grow right or left, with
    // and without a gap, and stamps inside a span.
    const CBrush& b = brush(3.0);
    CLinearBitmap s;
    CCoverageBuffer& buffer = resetBuffer(s, 60, 20, b);
    const int32_t n = int32_t(b.maskSize());
    std::vector<std::vector<int>> expected(size_t(20 + 2 * kMargin), std::vector<int>(60 + 2 * kMargin));
    std::mt19937 gen(7);
    for (int i = 0; i < 200; ++i)
    {
        const int32_t x = int32_t(gen() % uint32_t((60 + 2 * kMargin - n) << 20));
        const int32_t y = int32_t(gen() % uint32_t((20 + 2 * kMargin - n) << 20));
        CRaster::stampBrush(buffer, x, y, 0, 0, 1);
        const uint8_t* m = b.mask(uint32_t(x >> 16) & 15, uint32_t(y >> 16) & 15);
        for (int32_t r = 0; r < n; ++r)
            for (int32_t j = 0; j < n; ++j)
            {
                int& e = expected[(y >> 20) + r][(x >> 20) + j];
                e = std::max<int>(e, m[r * (n << 4) + j]);
            }
        if (i % 20 == 19)
        {
            ASSERT_EQ(coverage(buffer), expected) << "after stamp " << i;
        }
    }
}

TEST(Strokes, StampsPerSegmentAndTheEndStamp)
{
    const CBrush& b = brush(1.5);
    const double o = kMargin - b.originOffset();
    CLinearBitmap s, t;
    // Stamps the path would make, placed one by one.
    auto same = [&](const std::vector<CGraphPoint>& path, auto stamps) {
        CCoverageBuffer& got = resetBuffer(s, 80, 40, b);
        CRaster::strokePath(got, path.data(), uint32_t(path.size()), b, 3, 2);
        CCoverageBuffer& want = resetBuffer(t, 80, 40, b);
        stamps(want);
        EXPECT_EQ(coverage(got), coverage(want));
    };
    // Shorter than d x 2 / 3.7 (0.81): one stamp and the end stamp; zero length likewise.
    same({{10.25, 10.5}, {10.75, 10.8}}, [&](CCoverageBuffer& w) {
        CRaster::stampBrush(w, fixed(13.25 + o), fixed(12.5 + o), 0, 0, 1);
        CRaster::stampBrush(w, fixed(13.75 + o), fixed(12.8 + o), 0, 0, 1);
    });
    same({{10.25, 10.5}, {10.25, 10.5}}, [&](CCoverageBuffer& w) {
        CRaster::stampBrush(w, fixed(13.25 + o), fixed(12.5 + o), 0, 0, 2);
    });
    // 10 pixels at 1.5: n = floor(10 x 3.7 / 1.5) = 24 stamps, the end the next segment's first.
    same({{10, 10}, {16, 18}, {16, 18.5}}, [&](CCoverageBuffer& w) {
        const double step = 1048576.0 / 24;
        CRaster::stampBrush(w, fixed(13 + o), fixed(12 + o), int32_t(std::lround(6 * step)),
                            int32_t(std::lround(8 * step)), 24);
        CRaster::stampBrush(w, fixed(19 + o), fixed(20 + o), 0, 0, 1);
        CRaster::stampBrush(w, fixed(19 + o), fixed(20.5 + o), 0, 0, 1);
    });
    // A last segment wholly outside the window gets no end stamp: without that segment the stroke ends with a
    // stamp at the clipped end of the one before, which is all the difference.
    const std::vector<CGraphPoint> out = {{10, 10}, {20, 10}, {500, 300}, {600, 300}};
    CCoverageBuffer& withOut = resetBuffer(s, 80, 40, b);
    CRaster::strokePath(withOut, out.data(), 4, b, 3, 2);
    CCoverageBuffer& without = resetBuffer(t, 80, 40, b);
    CRaster::strokePath(without, out.data(), 3, b, 3, 2);
    const auto gotGrid = coverage(withOut), shorterGrid = coverage(without);
    const double window[4] = {1e-5, 1e-5, 80 - 3 + 32 - 1e-5, 40 - 3 + 32 - 1e-5};
    double x0 = 23 + o, y0 = 12 + o, x1 = 503 + o, y1 = 302 + o;
    ASSERT_EQ(CRaster::clipSegment(window, x0, y0, x1, y1), 0);
    CLinearBitmap u;
    CCoverageBuffer& end = resetBuffer(u, 80, 40, b);
    CRaster::stampBrush(end, fixed(x1), fixed(y1), 0, 0, 1);
    const auto endGrid = coverage(end);
    EXPECT_NE(gotGrid, shorterGrid);
    for (size_t q = 0; q < gotGrid.size(); ++q)
        for (size_t c = 0; c < gotGrid[q].size(); ++c)
            ASSERT_EQ(shorterGrid[q][c], std::max(gotGrid[q][c], endGrid[q][c])) << q << "," << c;

    // A single point draws nothing but resets the rows.
    CCoverageBuffer& one = resetBuffer(s, 80, 40, b);
    CRaster::stampBrush(one, fixed(20), fixed(20), 0, 0, 1);
    const CGraphPoint point = {10, 10};
    CRaster::strokePath(one, &point, 1, b, 0, 0);
    for (const auto& row : coverage(one))
        for (int v : row)
            ASSERT_EQ(v, 0);
}

TEST(Strokes, CrossingStrokesKeepTheBrushMaximum)
{
    const CBrush& b = brush(3.0);
    const int maxByte = *std::max_element(b.maskBlock(), b.maskBlock() + b.maskBytes());
    const CColor colour = white();
    CLinearBitmap s;
    ulm_test::fillSolid(s, 40, 40, kBlack);
    const std::vector<CGraphPoint> cross = {{5, 5}, {35, 35}, {35, 5}, {5, 35}, {20, 2}, {20, 38}};
    CRaster::strokeCurve(s, brushRecord(cross, colour, &b), 0, 0, {0, 0, 40, 40});
    int highest = 0;
    for (const auto& row : coverage(*s.coverageBuffer()))
        for (int v : row)
            highest = std::max(highest, v);
    EXPECT_EQ(highest, maxByte);
    // Full coverage at opacity 1 gives k = 32640: white over black 254, never 255.
    EXPECT_EQ(s.row(20)[20], pixel(254, 254, 254, 255));
}

TEST(Strokes, CoverageComposition)
{
    const CBrush& b = brush(1.5);
    CColor colour;
    colour.setLinear(200, 100, 50);
    CLinearBitmap s;
    CCoverageBuffer& buffer = resetBuffer(s, 10, 4, b);
    setCoverage(buffer, 1, 0, 2);
    setCoverage(buffer, 2, 1, 3);
    setCoverage(buffer, 3, 2, 255);
    setCoverage(buffer, 9, 3, 255); // outside the clip's columns
    CRaster::fillCoverage(buffer, s, {0, 0, 8, 4}, colour, 255, 0.5);
    const uint32_t c = CRaster::resolveColor(colour, 255);
    EXPECT_EQ(s.row(0)[1], kBlack); // coverage 2 leaves the pixel
    EXPECT_EQ(s.row(1)[2], ulm_test::halfUp(kBlack, c, 3 * 64));
    EXPECT_EQ(s.row(2)[3], ulm_test::halfUp(kBlack, c, 255 * 64));
    EXPECT_EQ(s.row(3)[9], kBlack);
    // p = round(opacity x 128 x colour opacity): below 0.5 nothing changes; above 1 it stays 128.
    const CColor faint = white(0.5);
    CRaster::fillCoverage(buffer, s, {0, 0, 10, 4}, faint, 255, 0.0078);
    EXPECT_EQ(s.row(3)[9], kBlack);
    CRaster::fillCoverage(buffer, s, {0, 0, 10, 4}, faint, 255, 5.0);
    EXPECT_EQ(s.row(3)[9], pixel(254, 254, 254, 255));
}

TEST(Strokes, ResizedSurfaceRemakesTheBuffer)
{
    const CBrush& b = brush(2.0);
    const CColor colour = white();
    CLinearBitmap s;
    ulm_test::fillSolid(s, 20, 10, kBlack);
    const std::vector<CGraphPoint> line = {{2, 5}, {60, 5}};
    CRaster::strokeCurve(s, brushRecord(line, colour, &b), 0, 0, {0, 0, 20, 10});
    ASSERT_NE(s.coverageBuffer(), nullptr);
    EXPECT_EQ(s.coverageBuffer()->width(), 20);
    ASSERT_EQ(s.setSize(64, 30, true), nullptr);
    CRaster::strokeCurve(s, brushRecord(line, colour, &b), 0, 0, {0, 0, 64, 30});
    EXPECT_EQ(s.coverageBuffer()->width(), 64);
    EXPECT_EQ(s.coverageBuffer()->height(), 30);
    EXPECT_NE(s.row(5)[50], 0u);
}

TEST(Strokes, ColumnStrokeUsesOnlyPointsThatReachTheClip)
{
    const CBrush& b = brush(1.5);
    const CColor colour = white();
    std::vector<CGraphPoint> history;
    for (int i = 0; i < 200; ++i)
        history.push_back({100.0 + i, 20 + 15 * std::sin(i * 0.2)});
    CLinearBitmap a, c;
    ulm_test::fillSolid(a, 64, 48, kBlack);
    ulm_test::fillSolid(c, 64, 48, kBlack);
    // Clip columns 20..39 with dx = -110: points x 127..152 (lo = 20 - 3 + 110, hi = 40 + 3 + 110).
    const ulm::CIntRect clip{20, 0, 20, 48};
    CRaster::strokeCurveColumns(a, brushRecord(history, colour, &b), -110, 0, clip);
    const std::vector<CGraphPoint> used(history.begin() + 27, history.begin() + 53);
    CRaster::strokeCurve(c, brushRecord(used, colour, &b), -110, 0, clip);
    EXPECT_EQ(coverage(*a.coverageBuffer()), coverage(*c.coverageBuffer()));
    EXPECT_EQ(std::memcmp(a.pixels(), c.pixels(), size_t(a.stride()) * 48), 0);

    // Nothing when the curve starts right of the reach, or fewer than 2 points remain.
    CLinearBitmap d;
    ulm_test::fillSolid(d, 64, 48, kBlack);
    CRaster::strokeCurveColumns(d, brushRecord(history, colour, &b), -57, 0, clip);
    CRaster::strokeCurveColumns(d, brushRecord(history, colour, &b), -302, 0, {0, 0, 1, 48});
    EXPECT_EQ(d.coverageBuffer(), nullptr);
}

TEST(Strokes, DirectStrokeAccumulates)
{
    const CBrush& b = brush(3.0);
    const CColor colour = white();
    CLinearBitmap s;
    ulm_test::fillSolid(s, 20, 20, kBlack);
    // Zero length: one stamp and the end stamp at the same place, so each pixel is blended twice.
    const std::vector<CGraphPoint> dot = {{10, 10}, {10, 10}};
    CRaster::strokeCurveDirect(s, brushRecord(dot, colour, &b), 0, 0, {0, 0, 20, 20});
    const double o = b.originOffset();
    const uint8_t* m = b.mask(uint32_t((10 - o - std::floor(10 - o)) * 16), uint32_t((10 - o - std::floor(10 - o)) * 16));
    const int32_t col = int32_t(std::floor(10 - o));
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            const uint32_t once = CRaster::blendTruncate8(kBlack, 0xFFFFFFFFu, m[i * 64 + j]);
            EXPECT_EQ(s.row(col + i)[col + j], CRaster::blendTruncate8(once, 0xFFFFFFFFu, m[i * 64 + j]));
        }
    // Blended at a15 below the opaque path with the 23-bit factor; cut to the clip.
    CLinearBitmap t;
    ulm_test::fillSolid(t, 20, 20, kBlack);
    CRaster::strokeCurveDirect(t, brushRecord(dot, colour, &b, 0.5), 0, 0, {0, 0, 10, 20});
    const uint32_t once = CRaster::blendTruncate23(kBlack, 0xFFFFFFFFu, m[64] * 16384);
    EXPECT_EQ(t.row(col + 1)[col], CRaster::blendTruncate23(once, 0xFFFFFFFFu, m[64] * 16384));
    EXPECT_NE(t.row(col + 1)[col], once);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 10; x < 20; ++x)
            ASSERT_EQ(t.row(y)[x], kBlack);
}
