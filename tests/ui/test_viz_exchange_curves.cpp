// The curves of a graph's level history: records built from a hand-computed history (line points, resampled
// fill, gradient parameters), the cases that build nothing, pruning, and the grid with the records painted into
// a bitmap checked against a golden image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Platform/PngWriter.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CVizExchange.h"
#include "view_test_support.h"

#ifndef ULM_TEST_SNAPSHOT_DIR
#define ULM_TEST_SNAPSHOT_DIR (::testing::TempDir() + "snapshots") // never the working folder
#endif
#ifndef ULM_TEST_UI_DATA
#define ULM_TEST_UI_DATA "ui/data"
#endif

using namespace ulm;
using namespace uitest;

namespace {

struct Sample
{
    double time;
    std::vector<SVizGraphHistory::STriple> triples;
};

void fill(SVizGraphHistory& h, const std::vector<Sample>& samples)
{
    for (const Sample& s : samples)
        for (const auto& t : s.triples)
            h.samples[s.time].add(t);
}

// The RGB bytes of a PNG as the project's writer makes it (8-bit RGB, filter 0 on every row); empty when it is
// not one.
std::vector<uint8_t> readPngRgb(const std::string& path, int32_t& width, int32_t& height)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&file](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    std::vector<uint8_t> packed;
    width = height = 0;
    for (size_t at = 8; at + 12 <= file.size();)
    {
        const uint32_t length = u32(at);
        if (at + 12 + length > file.size())
            return {};
        const std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
        if (type == "IHDR")
        {
            width = int32_t(u32(at + 8));
            height = int32_t(u32(at + 12));
        }
        else if (type == "IDAT")
            packed.insert(packed.end(), file.begin() + long(at) + 8, file.begin() + long(at) + 8 + length);
        at += 12 + length;
    }
    std::vector<uint8_t> raw(size_t(width) * 3 * size_t(height) + size_t(height));
    uLongf size = uLongf(raw.size());
    if (width <= 0 || uncompress(raw.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != raw.size())
        return {};
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = raw.data() + size_t(y) * (size_t(width) * 3 + 1);
        if (row[0] != 0)
            return {};
        rgb.insert(rgb.end(), row + 1, row + 1 + size_t(width) * 3);
    }
    return rgb;
}

struct VizCurves : ViewFixture
{
    // A window with one plain view as the graph, laid out at (x, y, w, h) window pixels.
    CView* graph(double x, double y, double w, double h)
    {
        if (!load(window({Node{"ui:view", "graph"}})))
            return nullptr;
        CView* v = view("ui.root.graph");
        const double total[4] = {x, y, w, h};
        EXPECT_EQ(v->handleViewAreaUpdate(total, total), nullptr);
        return v;
    }

    CColor lineColour = linearColour(240, 240, 240);
    CColor fillColour = linearColour(40, 160, 220);
    CColor gridColour = linearColour(70, 80, 100);
};

void expectPoints(const CArray<CGraphPoint, 4>& got, int32_t count, const std::vector<CGraphPoint>& expected,
                  const char* what)
{
    ASSERT_EQ(count, int32_t(expected.size())) << what;
    for (int32_t i = 0; i < count; ++i)
    {
        EXPECT_NEAR(got[i].x, expected[size_t(i)].x, 1e-9) << what << " " << i;
        EXPECT_NEAR(got[i].y, expected[size_t(i)].y, 1e-9) << what << " " << i;
    }
}

TEST_F(VizCurves, ATwoSidedHistoryAsComputedByHand)
{
    // 8 pixels for 8 seconds: one pixel a second; time 8 falls on the right edge (x = t + 10).
    CView* v = graph(10, 20, 8, 40);
    ASSERT_NE(v, nullptr) << lastError;
    SVizGraphHistory h;
    h.period = 8.0;
    fill(h, {{-2.0, {{0, 0.9, 0.9}}},                 // older than the period and a pixel: pruned
             {0.5, {{0, 0.2, 0.4}, {1, 0.6, 0.1}}},   // two bands: the larger of each value
             {2.5, {{0, 0.0, 0.0}}},
             {4.5, {{0, 0.5, 1.0}}},
             {9.0, {{0, 0.0, 0.0}}},                  // right of the edge: the last one walked
             {10.0, {{0, 0.3, 0.3}}}});
    const CBrush& brush = CBrush::getCached(1.5);
    CVizExchange::drawSpectrum(h, *v, true, &brush, &lineColour, 255, 2, &fillColour, 200, 8.0, 1.0, 0.5);

    EXPECT_EQ(h.width, 8);
    EXPECT_TRUE(h.resized);
    EXPECT_EQ(h.samples.count(), 5u);
    EXPECT_DOUBLE_EQ(h.phase, 0.0);
    // y of the first value: (0.5 + 0.5 v) x 40 + 20; of the second: (0.5 - 0.5 v) x 40 + 20.
    expectPoints(h.lineUpper, h.lineCount, {{10.5, 52}, {12.5, 40}, {14.5, 50}, {19, 40}}, "line upper");
    expectPoints(h.lineLower, h.lineCount, {{10.5, 32}, {12.5, 40}, {14.5, 20}, {19, 40}}, "line lower");
    // One point a column from column 10, interpolated between neighbouring samples, at most ceil(width).
    expectPoints(h.fillUpper, h.fillCount,
                 {{10, 55}, {11, 49}, {12, 43}, {13, 42.5}, {14, 47.5}, {15, 50 - 10.0 / 9}, {16, 50 - 10.0 / 3},
                  {17, 50 - 50.0 / 9}},
                 "fill upper");
    expectPoints(h.fillLower, h.fillCount,
                 {{10, 30}, {11, 34}, {12, 38}, {13, 35}, {14, 25}, {15, 20 + 20.0 / 9}, {16, 20 + 20.0 / 3},
                  {17, 20 + 100.0 / 9}},
                 "fill lower");

    ASSERT_EQ(h.recordCount, 3);
    const CGraphDrawRecord& f = h.records[0];
    EXPECT_EQ(f.painter, &CRaster::fillCurveGradient);
    EXPECT_EQ(f.points, h.fillUpper.data());
    EXPECT_EQ(f.secondPoints, h.fillLower.data());
    EXPECT_TRUE(f.twoCurve);
    EXPECT_EQ(f.count, 8u);
    EXPECT_EQ(f.entryIndex, 200u);
    EXPECT_DOUBLE_EQ(f.opacity, 0.5);
    EXPECT_DOUBLE_EQ(f.gradient.g0, 1.35);
    EXPECT_DOUBLE_EQ(f.gradient.g1, 0.85);
    EXPECT_DOUBLE_EQ(f.gradient.split, 0.5);
    EXPECT_DOUBLE_EQ(f.gradient.top, 20.0);
    EXPECT_DOUBLE_EQ(f.gradient.height, 40.0);
    for (int32_t i : {1, 2})
    {
        EXPECT_EQ(h.records[i].painter, &CRaster::strokeCurve);
        EXPECT_EQ(h.records[i].brush, &brush);
        EXPECT_EQ(h.records[i].count, 4u);
    }
    EXPECT_EQ(h.records[1].points, h.lineUpper.data());
    EXPECT_EQ(h.records[2].points, h.lineLower.data());

    // The same width again is no resize.
    h.resized = false;
    CVizExchange::drawSpectrum(h, *v, true, &brush, &lineColour, 255, 2, &fillColour, 200, 8.0, 1.0, 0.5);
    EXPECT_FALSE(h.resized);
}

TEST_F(VizCurves, OneSidedFillsAndWhatBuildsNothing)
{
    CView* v = graph(0, 0, 20, 10);
    ASSERT_NE(v, nullptr) << lastError;
    const CBrush& brush = CBrush::getCached(1.0);
    struct Case
    {
        const char* what;
        std::vector<Sample> samples;
        int32_t fillMode;
        int32_t records;
        double g0, g1, split;
    };
    const Case cases[] = {
        {"empty", {}, 2, 0, 0, 0, 0},
        {"one sample", {{10.0, {{0, 0.5, 0.5}}}}, 2, 0, 0, 0, 0},
        // Two samples inside one column: a line, but only one resampled column and so no fill.
        {"one column", {{10.2, {{0, 0.5, 0.5}}}, {10.7, {{0, 0.5, 0.5}}}}, 2, 1, 0, 0, 0},
        {"towards the top", {{5.0, {{0, 0.5, 0.2}, {1, 0.3, 0.9}}}, {15.0, {{0, 1.0, 1.0}}}}, 1, 2, 0.85, 1.35, 0.0},
        {"towards the bottom", {{5.0, {{0, 0.5, 0.5}}}, {15.0, {{0, 1.0, 1.0}}}}, 2, 2, 1.35, 0.85, 1.0},
        {"no fill", {{5.0, {{0, 0.5, 0.5}}}, {15.0, {{0, 1.0, 1.0}}}}, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SVizGraphHistory h;
        h.period = 20.0;
        fill(h, c.samples);
        CVizExchange::drawSpectrum(h, *v, false, &brush, &lineColour, 255, c.fillMode, &fillColour, 255, 20.0, 1.0,
                                   0.5);
        ASSERT_EQ(h.recordCount, c.records) << c.what;
        EXPECT_LE(h.fillCount, 20) << c.what;
        if (c.records == 2)
        {
            EXPECT_EQ(h.records[0].secondPoints, nullptr) << c.what;
            EXPECT_DOUBLE_EQ(h.records[0].gradient.g0, c.g0) << c.what;
            EXPECT_DOUBLE_EQ(h.records[0].gradient.g1, c.g1) << c.what;
            EXPECT_DOUBLE_EQ(h.records[0].gradient.split, c.split) << c.what;
        }
    }
    // One-sided values take the smaller of each pair: y = (1 - v) x 10.
    SVizGraphHistory h;
    h.period = 20.0;
    fill(h, {{5.0, {{0, 0.5, 0.2}, {1, 0.3, 0.9}}}, {15.0, {{0, 1.0, 1.0}}}});
    CVizExchange::drawSpectrum(h, *v, false, &brush, &lineColour, 255, 1, &fillColour, 255, 20.0, 1.0, 0.5);
    EXPECT_DOUBLE_EQ(h.lineUpper[0].y, 7.0);
    EXPECT_DOUBLE_EQ(h.lineLower[0].y, 8.0);

    // A zero width builds nothing and keeps the history.
    CView* flat = graph(0, 0, 0.5, 10);
    ASSERT_NE(flat, nullptr);
    CVizExchange::drawSpectrum(h, *flat, false, &brush, &lineColour, 255, 1, &fillColour, 255, 20.0, 1.0, 0.5);
    EXPECT_EQ(h.recordCount, 0);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.samples.count(), 2u);
}

TEST_F(VizCurves, GridAndCurvesPainted)
{
    // 120 pixels for 2 seconds: a grid line every 30 pixels; time 3.1 puts the grid's phase at 6 pixels.
    CView* v = graph(10, 10, 120, 40);
    ASSERT_NE(v, nullptr) << lastError;
    SVizGraphHistory h;
    h.period = 2.0;
    for (int32_t i = 0; i <= 70; ++i)
    {
        const double t = 1.0 + i * 0.03;
        const double level = 0.5 + 0.4 * std::sin(i * 0.25);
        h.samples[t].add({0, level, level * 0.7});
    }
    const CBrush& brush = CBrush::getCached(1.5);
    CVizExchange::drawSpectrum(h, *v, true, &brush, &lineColour, 255, 2, &fillColour, 255, 3.1, 1.0, 0.5);
    EXPECT_DOUBLE_EQ(h.phase, 6.0);

    const int32_t w = 140, hgt = 60;
    CLinearBitmap target;
    ASSERT_EQ(target.setSize(w, hgt, true), nullptr);
    for (int32_t y = 0; y < hgt; ++y)
        for (int32_t x = 0; x < w; ++x)
            target.row(y)[x] = CRaster::rgbPixel(20, 22, 28);
    CPaintContext context;
    context.width = w;
    context.height = hgt;
    context.target = &target;
    context.clip = CIntRect{10, 10, 120, 40};

    // The grid alone first: opaque one-pixel columns at offsets -6, 24, 54, 84, 114 from the left edge, those
    // inside the clip from its top row to its last.
    SVizGraphHistory gridOnly;
    gridOnly.width = h.width;
    gridOnly.period = h.period;
    gridOnly.phase = h.phase;
    CVizExchange::drawHistory(gridOnly, *v, context, &gridColour, 255);
    const uint32_t grid = CRaster::resolveColor(gridColour, 255);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < hgt; ++y)
        {
            const bool line = (x == 34 || x == 64 || x == 94 || x == 124) && y >= 10 && y < 50;
            ASSERT_EQ(target.row(y)[x] == grid, line) << x << "," << y;
        }

    CVizExchange::drawHistory(h, *v, context, &gridColour, 255);
    const std::filesystem::path snapshots = ULM_TEST_SNAPSHOT_DIR;
    std::filesystem::create_directories(snapshots);
    const std::string written = (snapshots / "viz_history.png").string();
    ASSERT_EQ(platform::writePng(written.c_str(), target.pixels(), w, hgt, target.stride()), 0);

    int32_t gw = 0, gh = 0;
    const std::vector<uint8_t> golden = readPngRgb(std::string(ULM_TEST_UI_DATA) + "/viz_history.png", gw, gh);
    ASSERT_EQ(gw, w) << "golden missing or unreadable; this run's image is " << written;
    ASSERT_EQ(gh, hgt);
    int32_t differing = 0;
    for (int32_t y = 0; y < hgt; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint32_t p = target.row(y)[x];
            const uint8_t* g = golden.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            differing += (p & 0xFF) != g[0] || (p >> 8 & 0xFF) != g[1] || (p >> 16 & 0xFF) != g[2];
        }
    EXPECT_EQ(differing, 0) << "see " << written;
}

} // namespace
