// The layer resampler making the scaled copies of layers stored at scale 2.0 (148 x 148 and 28 x 30 pixels, 1, 2
// and 4 channels) for window scales 1.0, 1.5, 2.5 and 4.0, beside pixman's separable-convolution filter with its
// 3-lobe windowed-sinc kernel on a8r8g8b8 images of the same sizes. "first" calls run on a new context (kernels
// and buffers made), "again" calls on a context that made the same scale before (kernels reused), which is what
// the context pool gives later requests. Items are output pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Other/CImageLayer.h"
#include "UI/CImageResampler.h"

namespace {

using ulm::CImageLayer;
using ulm::CImageResampler;
using ulm::SResampleParams;

struct Job
{
    int32_t sw, sh, dw, dh, channels;
    SResampleParams params;
    std::vector<uint8_t> source, destination;
};

// The call getScaled makes for a layer of the size at scale 2.0 asked for at the given scale.
Job makeJob(int32_t sw, int32_t sh, int32_t channels, double scale)
{
    CImageLayer layer;
    layer.init(0, sw, sh, 0, 0, 0, 0, 0, channels == 2 ? 2 : channels == 1 ? 1 : 4, 0, nullptr, 8, 2.0, 0.0);
    Job job;
    int32_t ox = 0, oy = 0;
    double offsetX = 0.0, offsetY = 0.0, step = 1.0;
    layer.getScaledGeometry(scale, job.dw, job.dh, ox, oy, offsetX, offsetY, step);
    job.sw = sw;
    job.sh = sh;
    job.channels = channels;
    job.params.stepX = job.params.stepY = -step;
    job.params.offsetX = offsetX;
    job.params.offsetY = offsetY;
    std::mt19937 gen(uint32_t(sw * 7 + channels));
    job.source.resize(size_t(sw) * sh * channels);
    for (auto& b : job.source)
        b = uint8_t(gen());
    job.destination.resize(size_t(job.dw) * job.dh * channels);
    return job;
}

const int32_t kSizes[2][2] = {{148, 148}, {28, 30}};
const double kScales[4] = {1.0, 1.5, 2.5, 4.0};

// Arguments: size index, channels, scale index, kernels reused (0 or 1).
void BM_Resample(benchmark::State& state)
{
    const auto* size = kSizes[state.range(0)];
    Job job = makeJob(size[0], size[1], int32_t(state.range(1)), kScales[state.range(2)]);
    const bool again = state.range(3) != 0;
    auto kept = std::make_unique<CImageResampler>();
    if (again)
        kept->resample(job.source.data(), job.sw, job.sh, job.destination.data(), job.dw, job.dh, job.channels,
                       &job.params);
    for (auto _ : state)
    {
        std::unique_ptr<CImageResampler> fresh;
        CImageResampler* context = kept.get();
        if (!again)
        {
            fresh = std::make_unique<CImageResampler>();
            context = fresh.get();
        }
        benchmark::DoNotOptimize(context->resample(job.source.data(), job.sw, job.sh, job.destination.data(),
                                                   job.dw, job.dh, job.channels, &job.params));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * job.dw * job.dh);
    state.counters["out_w"] = job.dw;
    state.counters["out_h"] = job.dh;
}

// pixman: the same source and output sizes; the source image padded at its edges, the transform mapping output
// pixels to source pixels, the kernel widened by the step when shrinking.
void BM_Pixman(benchmark::State& state)
{
    const auto* size = kSizes[state.range(0)];
    Job job = makeJob(size[0], size[1], 4, kScales[state.range(1)]);
    const double step = -job.params.stepX;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, job.sw, job.sh,
                                                   reinterpret_cast<uint32_t*>(job.source.data()), job.sw * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, job.dw, job.dh,
                                                   reinterpret_cast<uint32_t*>(job.destination.data()), job.dw * 4);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(step), pixman_double_to_fixed(step));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    const bool shrink = step > 1.0;
    int n = 0;
    pixman_fixed_t* filter = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(shrink ? step : 1.0), pixman_double_to_fixed(shrink ? step : 1.0),
        shrink ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3, shrink ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
        shrink ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE, shrink ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE,
        4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter, n);
    free(filter);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, job.dw, job.dh);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * job.dw * job.dh);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

void resampleArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "ch", "scale", "again"});
    for (int size = 0; size < 2; ++size)
        for (int ch : {1, 2, 4})
            for (int scale = 0; scale < 4; ++scale)
                for (int again = 0; again < 2; ++again)
                    b->Args({size, ch, scale, again});
}

void pixmanArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "scale"});
    for (int size = 0; size < 2; ++size)
        for (int scale = 0; scale < 4; ++scale)
            b->Args({size, scale});
}

BENCHMARK(BM_Resample)->Apply(resampleArgs);
BENCHMARK(BM_Pixman)->Apply(pixmanArgs);

} // namespace

BENCHMARK_MAIN();
