// The rasteriser's basic operations beside pixman on surfaces of the same size and pixel layout (bytes R, G, B
// and a fourth), in one run: opaque and half-opaque rectangle fills, whole-surface copies and half-opaque
// surface blends. Items are pixels; compare the rates of each pair at each size.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>

#include "Other/CColor.h"
#include "UI/CRaster.h"

namespace {

using ulm::CColor;
using ulm::CLinearBitmap;
using ulm::CRaster;

void randomSurface(CLinearBitmap& s, int32_t w, int32_t h, uint32_t seed)
{
    ulm::CError* error = s.setSize(w, h, false);
    if (error)
        std::abort();
    std::mt19937 gen(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = uint32_t(gen()) | 0xFF000000u;
}

// A pixman image over a surface's own pixels. pixman's fast paths cover a8r8g8b8 best; the channel order changes
// the colours, not the work.
pixman_image_t* wrap(CLinearBitmap& s)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, s.width(), s.height(),
                                    reinterpret_cast<uint32_t*>(s.pixels()), s.stride());
}

CColor benchColour(double opacity)
{
    CColor c;
    c.setColor(200, 60, 30, 0.5, opacity, 0.0);
    return c;
}

void finish(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

void FillOpaque_Raster(benchmark::State& state)
{
    CLinearBitmap s;
    randomSurface(s, int32_t(state.range(0)), int32_t(state.range(1)), 1);
    const CColor c = benchColour(1.0);
    for (auto _ : state)
    {
        CRaster::fillRect(s, {0, 0, s.width(), s.height()}, c, 255, 1.0);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void FillOpaque_PixmanSrc(benchmark::State& state)
{
    CLinearBitmap s;
    randomSurface(s, int32_t(state.range(0)), int32_t(state.range(1)), 1);
    pixman_image_t* dst = wrap(s);
    const pixman_color_t colour = {0xC8C8, 0x3C3C, 0x1E1E, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_SRC, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, s.width(), s.height());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    pixman_image_unref(dst);
    finish(state);
}

void FillHalf_Raster(benchmark::State& state)
{
    CLinearBitmap s;
    randomSurface(s, int32_t(state.range(0)), int32_t(state.range(1)), 2);
    const CColor c = benchColour(1.0);
    for (auto _ : state)
    {
        CRaster::fillRect(s, {0, 0, s.width(), s.height()}, c, 255, 0.5);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void FillHalf_PixmanOver(benchmark::State& state)
{
    CLinearBitmap s;
    randomSurface(s, int32_t(state.range(0)), int32_t(state.range(1)), 2);
    pixman_image_t* dst = wrap(s);
    const pixman_color_t colour = {0x6464, 0x1E1E, 0x0F0F, 0x8000}; // premultiplied, half transparent
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, s.width(), s.height());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    pixman_image_unref(dst);
    finish(state);
}

void Copy_Raster(benchmark::State& state)
{
    CLinearBitmap src, dst;
    randomSurface(src, int32_t(state.range(0)), int32_t(state.range(1)), 3);
    randomSurface(dst, int32_t(state.range(0)), int32_t(state.range(1)), 4);
    for (auto _ : state)
    {
        CRaster::copyBitmap(dst, src);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void Copy_PixmanSrc(benchmark::State& state)
{
    CLinearBitmap src, dst;
    randomSurface(src, int32_t(state.range(0)), int32_t(state.range(1)), 3);
    randomSurface(dst, int32_t(state.range(0)), int32_t(state.range(1)), 4);
    pixman_image_t* s = wrap(src);
    pixman_image_t* d = wrap(dst);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dst.width(), dst.height());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    finish(state);
}

void BlendHalf_Raster(benchmark::State& state)
{
    CLinearBitmap src, dst;
    randomSurface(src, int32_t(state.range(0)), int32_t(state.range(1)), 5);
    randomSurface(dst, int32_t(state.range(0)), int32_t(state.range(1)), 6);
    for (auto _ : state)
    {
        CRaster::blendBitmap(dst, src, {0, 0, dst.width(), dst.height()}, 0.5);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BlendHalf_PixmanOverMask(benchmark::State& state)
{
    CLinearBitmap src, dst;
    randomSurface(src, int32_t(state.range(0)), int32_t(state.range(1)), 5);
    randomSurface(dst, int32_t(state.range(0)), int32_t(state.range(1)), 6);
    pixman_image_t* s = wrap(src);
    pixman_image_t* d = wrap(dst);
    const pixman_color_t half = {0, 0, 0, 0x8000};
    pixman_image_t* mask = pixman_image_create_solid_fill(&half);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, s, mask, d, 0, 0, 0, 0, 0, 0, dst.width(), dst.height());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(mask);
    pixman_image_unref(s);
    pixman_image_unref(d);
    finish(state);
}

#define SIZES ->Args({240, 144})->Args({720, 420})
BENCHMARK(FillOpaque_Raster) SIZES;
BENCHMARK(FillOpaque_PixmanSrc) SIZES;
BENCHMARK(FillHalf_Raster) SIZES;
BENCHMARK(FillHalf_PixmanOver) SIZES;
BENCHMARK(Copy_Raster) SIZES;
BENCHMARK(Copy_PixmanSrc) SIZES;
BENCHMARK(BlendHalf_Raster) SIZES;
BENCHMARK(BlendHalf_PixmanOverMask) SIZES;

} // namespace

BENCHMARK_MAIN();
