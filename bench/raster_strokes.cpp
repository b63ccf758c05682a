// Anti-aliased strokes and graph painters beside cairo, in one run, on one 240 x 144 sector with the same
// points: a 1000-point polyline stroked with brushes of 1.5 and 3.0 pixels (cairo: the same widths, round caps
// and joins), and a meter history of 240 columns stroked and gradient-filled beneath (cairo: the same path
// stroked, and closed to the bottom and filled with a three-stop linear gradient). Times are per sector.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CRaster.h"

namespace {

using ulm::CBrush;
using ulm::CColor;
using ulm::CGraphDrawRecord;
using ulm::CGraphPoint;
using ulm::CLinearBitmap;
using ulm::CRaster;

constexpr int32_t kWidth = 240;
constexpr int32_t kHeight = 144;

void blackSurface(CLinearBitmap& s)
{
    if (s.setSize(kWidth, kHeight, true))
        std::abort();
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            s.row(y)[x] = 0xFF000000u;
}

// A cairo surface over the sector's own pixels (same size and stride; the channel order changes the colours,
// not the work).
cairo_surface_t* wrap(CLinearBitmap& s)
{
    return cairo_image_surface_create_for_data(s.pixels(), CAIRO_FORMAT_RGB24, s.width(), s.height(), s.stride());
}

// 1000 points across the sector: a random walk in y, fixed seed.
std::vector<CGraphPoint> polyline()
{
    std::vector<CGraphPoint> p;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> step(-4.0, 4.0);
    double y = kHeight / 2.0;
    for (int i = 0; i < 1000; ++i)
    {
        y = std::fmin(std::fmax(y + step(gen), 4.0), kHeight - 4.0);
        p.push_back({0.5 + i * (kWidth - 1.0) / 999.0, y});
    }
    return p;
}

// A level-meter history: one point per column, decaying peaks.
std::vector<CGraphPoint> history()
{
    std::vector<CGraphPoint> p;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> hit(0.0, 1.0);
    double level = 100.0;
    for (int i = 0; i < kWidth; ++i)
    {
        level = hit(gen) < 0.1 ? 20.0 + 60.0 * hit(gen) : std::fmin(level + 1.5, 130.0);
        p.push_back({double(i), level});
    }
    return p;
}

CColor meterColour()
{
    CColor c;
    c.setColor(80, 200, 120, 0.5, 1.0, 0.0);
    return c;
}

void path(cairo_t* cr, const std::vector<CGraphPoint>& points)
{
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x, points[i].y);
}

void Polyline_Raster(benchmark::State& state)
{
    const double width = double(state.range(0)) / 10.0;
    const std::vector<CGraphPoint> points = polyline();
    const CColor colour = meterColour();
    CGraphDrawRecord r;
    r.points = points.data();
    r.count = uint32_t(points.size());
    r.color = &colour;
    r.brush = &CBrush::getCached(width);
    CLinearBitmap s;
    blackSurface(s);
    for (auto _ : state)
    {
        CRaster::strokeCurve(s, r, 0, 0, {0, 0, kWidth, kHeight});
        benchmark::ClobberMemory();
    }
}

void Polyline_Cairo(benchmark::State& state)
{
    const double width = double(state.range(0)) / 10.0;
    const std::vector<CGraphPoint> points = polyline();
    CLinearBitmap s;
    blackSurface(s);
    cairo_surface_t* surface = wrap(s);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(cr, 80 / 255.0, 200 / 255.0, 120 / 255.0);
    for (auto _ : state)
    {
        path(cr, points);
        cairo_stroke(cr);
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Argument: 1 the gradient fill alone, 2 the column stroke alone, 3 both (what cairo is measured doing).
void MeterHistory_Raster(benchmark::State& state)
{
    const std::vector<CGraphPoint> points = history();
    const CColor colour = meterColour();
    CGraphDrawRecord fill;
    fill.points = points.data();
    fill.count = uint32_t(points.size());
    fill.color = &colour;
    fill.opacity = 0.6;
    fill.gradient = {double(kHeight), 0.0, 1.35, 0.85, 0.5};
    CGraphDrawRecord line = fill;
    line.opacity = 1.0;
    line.brush = &CBrush::getCached(1.5);
    CLinearBitmap s;
    blackSurface(s);
    for (auto _ : state)
    {
        if (state.range(0) & 1)
            CRaster::fillCurveGradient(s, fill, 0, 0, {0, 0, kWidth, kHeight});
        if (state.range(0) & 2)
            CRaster::strokeCurveColumns(s, line, 0, 0, {0, 0, kWidth, kHeight});
        benchmark::ClobberMemory();
    }
}

void MeterHistory_Cairo(benchmark::State& state)
{
    const std::vector<CGraphPoint> points = history();
    CLinearBitmap s;
    blackSurface(s);
    cairo_surface_t* surface = wrap(s);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, kHeight);
    const double r = 80 / 255.0, g = 200 / 255.0, b = 120 / 255.0;
    cairo_pattern_add_color_stop_rgba(gradient, 0.0, std::fmin(r * 1.35, 1.0), std::fmin(g * 1.35, 1.0),
                                      std::fmin(b * 1.35, 1.0), 0.6);
    cairo_pattern_add_color_stop_rgba(gradient, 0.5, r * 0.85, g * 0.85, b * 0.85, 0.6);
    cairo_pattern_add_color_stop_rgba(gradient, 1.0, std::fmin(r * 1.35, 1.0), std::fmin(g * 1.35, 1.0),
                                      std::fmin(b * 1.35, 1.0), 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state)
    {
        path(cr, points);
        cairo_line_to(cr, points.back().x, kHeight);
        cairo_line_to(cr, points[0].x, kHeight);
        cairo_close_path(cr);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        path(cr, points);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_stroke(cr);
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Brush widths in tenths of a pixel.
BENCHMARK(Polyline_Raster)->Arg(15)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(Polyline_Cairo)->Arg(15)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeterHistory_Raster)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeterHistory_Cairo)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
