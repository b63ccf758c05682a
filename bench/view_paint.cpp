// A whole window repainted through the views' drawing functions on one core, beside cairo drawing the same
// scene, in one run. The scene (tests/ui/view_paint_scene.h): 720 x 420 pixels in 240 x 144 sectors, 60 views
// (background and 8 panel fills, 10 fills at opacity 0.5, 2 morphing fills half way, 20 ring frames of 40 x 40
// coded layers, 19 views drawing two lines each). A frame is the preparation (records recycled and taken
// again, colour states selected, frames prepared) and every sector painted whole through drawWithOpacity;
// the paint and the preparation alone are also timed. Cairo draws the same rectangles, the translucent and
// morphing views as alpha groups (cairo_push_group, cairo_paint_with_alpha) clipped to the view, the frames as
// blits of a premultiplied 40 x 40 ring and the lines as one-pixel rectangles, into one image surface of the
// window's size.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ui/view_paint_scene.h"

namespace {

using painttest::ViewPaintScene;

ViewPaintScene& scene()
{
    static painttest::SceneClasses classes;
    static ViewPaintScene s;
    return s;
}

void BM_ViewPaintFrame(benchmark::State& state)
{
    ViewPaintScene& s = scene();
    s.frame();
    for (auto _ : state)
    {
        s.frame();
        benchmark::DoNotOptimize(s.pixel(0, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewPaintFrame)->Unit(benchmark::kMicrosecond);

void BM_ViewPaintSectorsOnly(benchmark::State& state)
{
    ViewPaintScene& s = scene();
    s.frame();
    for (auto _ : state)
    {
        for (int32_t i = 0; i < s.sectorCount(); ++i)
            s.paintSector(i);
        benchmark::DoNotOptimize(s.pixel(0, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewPaintSectorsOnly)->Unit(benchmark::kMicrosecond);

void BM_ViewPaintPrepareOnly(benchmark::State& state)
{
    ViewPaintScene& s = scene();
    s.frame();
    for (auto _ : state)
        s.prepare();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewPaintPrepareOnly)->Unit(benchmark::kMicrosecond);

// ---- cairo

void setRgb(cairo_t* cr, uint32_t rgb)
{
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The ring of the scene's frames as a premultiplied ARGB surface.
cairo_surface_t* ringSurface()
{
    cairo_surface_t* ring = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    const settest::Layer layer = painttest::ringLayer();
    unsigned char* data = cairo_image_surface_get_data(ring);
    const int stride = cairo_image_surface_get_stride(ring);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const uint32_t a = layer.block[size_t(y * 40 + x)];
            const uint32_t c = a * 0xE8 / 255;
            reinterpret_cast<uint32_t*>(data + y * stride)[x] = a << 24 | c << 16 | c << 8 | c;
        }
    cairo_surface_mark_dirty(ring);
    return ring;
}

void cairoRect(cairo_t* cr, const ulm::CIntRect& r)
{
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

// A view painted into a group clipped to its rectangle (so the group is no larger than the view) and mixed in.
void alphaGroup(cairo_t* cr, const ulm::CIntRect& r, uint32_t colour, double alpha)
{
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_push_group(cr);
    setRgb(cr, colour);
    cairoRect(cr, r);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void cairoFrame(cairo_t* cr, cairo_surface_t* ring, const std::vector<ViewPaintScene::SSpec>& specs)
{
    for (const ViewPaintScene::SSpec& v : specs)
    {
        const std::string kind = v.kind;
        if (kind == "fill" && v.morph)
        {
            // Both looks, each painted over what lies beneath and mixed in by half.
            for (uint32_t colour : {0x20a040u, 0xf0c020u})
                alphaGroup(cr, v.rect, colour, 0.5);
        }
        else if (kind == "fill" && std::string(v.opacity) != "1")
        {
            alphaGroup(cr, v.rect, 0xd0e0f0, 0.5);
        }
        else if (kind == "fill")
        {
            setRgb(cr, v.rect.w == ViewPaintScene::kWidth ? 0x303840 : 0x5a6470);
            cairoRect(cr, v.rect);
        }
        else if (kind == "image")
        {
            cairo_set_source_surface(cr, ring, v.rect.x, v.rect.y);
            cairo_paint(cr);
        }
        else
        {
            setRgb(cr, 0x101010);
            cairoRect(cr, ulm::CIntRect{v.rect.x, v.rect.y, v.rect.w, 1});
            cairo_set_source_rgba(cr, 0.06, 0.06, 0.06, 0.5);
            cairoRect(cr, ulm::CIntRect{v.rect.x, v.rect.y, 1, v.rect.h});
        }
    }
}

void BM_CairoFrame(benchmark::State& state)
{
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, ViewPaintScene::kWidth, ViewPaintScene::kHeight);
    cairo_surface_t* ring = ringSurface();
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const std::vector<ViewPaintScene::SSpec> specs = ViewPaintScene::specs();
    cairoFrame(cr, ring, specs);
    for (auto _ : state)
    {
        cairoFrame(cr, ring, specs);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(ring);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
