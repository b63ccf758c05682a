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

// Two surfaces of the benchmark's size, random pixels from fixed seeds.
struct Surfaces
{
    explicit Surfaces(const benchmark::State& state)
    {
        randomSurface(src, int32_t(state.range(0)), int32_t(state.range(1)), 1);
        randomSurface(dst, int32_t(state.range(0)), int32_t(state.range(1)), 2);
    }
    CLinearBitmap src;
    CLinearBitmap dst;
};

template <class Op>
void runRaster(benchmark::State& state, Op op)
{
    Surfaces s(state);
    for (auto _ : state)
    {
        op(s.dst, s.src);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

// One composite over the whole target; source and mask are solid colours when given, else the source surface.
void runPixman(benchmark::State& state, pixman_op_t op, const pixman_color_t* solid, const pixman_color_t* mask)
{
    Surfaces s(state);
    pixman_image_t* src = solid ? pixman_image_create_solid_fill(solid) : wrap(s.src);
    pixman_image_t* msk = mask ? pixman_image_create_solid_fill(mask) : nullptr;
    pixman_image_t* dst = wrap(s.dst);
    for (auto _ : state)
    {
        pixman_image_composite32(op, src, msk, dst, 0, 0, 0, 0, 0, 0, s.dst.width(), s.dst.height());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    if (msk)
        pixman_image_unref(msk);
    pixman_image_unref(dst);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

const pixman_color_t kOpaque = {0xC8C8, 0x3C3C, 0x1E1E, 0xFFFF};
const pixman_color_t kHalfSolid = {0x6464, 0x1E1E, 0x0F0F, 0x8000}; // premultiplied, half transparent
const pixman_color_t kHalfMask = {0, 0, 0, 0x8000};

void FillOpaque_Raster(benchmark::State& state)
{
    const CColor c = benchColour(1.0);
    runRaster(state, [&c](CLinearBitmap& d, const CLinearBitmap&) {
        CRaster::fillRect(d, {0, 0, d.width(), d.height()}, c, 255, 1.0);
    });
}

void FillOpaque_PixmanSrc(benchmark::State& state)
{
    runPixman(state, PIXMAN_OP_SRC, &kOpaque, nullptr);
}

void FillHalf_Raster(benchmark::State& state)
{
    const CColor c = benchColour(1.0);
    runRaster(state, [&c](CLinearBitmap& d, const CLinearBitmap&) {
        CRaster::fillRect(d, {0, 0, d.width(), d.height()}, c, 255, 0.5);
    });
}

void FillHalf_PixmanOver(benchmark::State& state)
{
    runPixman(state, PIXMAN_OP_OVER, &kHalfSolid, nullptr);
}

void Copy_Raster(benchmark::State& state)
{
    runRaster(state, [](CLinearBitmap& d, const CLinearBitmap& s) { CRaster::copyBitmap(d, s); });
}

void Copy_PixmanSrc(benchmark::State& state)
{
    runPixman(state, PIXMAN_OP_SRC, nullptr, nullptr);
}

void BlendHalf_Raster(benchmark::State& state)
{
    runRaster(state, [](CLinearBitmap& d, const CLinearBitmap& s) {
        CRaster::blendBitmap(d, s, {0, 0, d.width(), d.height()}, 0.5);
    });
}

void BlendHalf_PixmanOverMask(benchmark::State& state)
{
    runPixman(state, PIXMAN_OP_OVER, nullptr, &kHalfMask);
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
