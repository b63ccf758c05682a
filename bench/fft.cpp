// The FFT kernel library beside FFTW 3 (the yardstick): real forward and inverse transforms, set-up and the
// spectral kernels, for every kernel build this processor runs, each called through its own entries.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KernelBuilds.h"
#include "avx/Avx.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace {

namespace dsp = ulm::dsp;

std::vector<double> randomSignal(size_t n)
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

int orderOf(int64_t n)
{
    int order = 0;
    while ((int64_t(1) << order) < n)
        ++order;
    return order;
}

// A spec of one build with its buffers (flag 8: no scaling, as the convolution engine asks).
struct Spec
{
    std::vector<uint8_t> memory, init, work;
    dsp::RealFftSpec* record = nullptr;
    int32_t status = 0;
    Spec(const dsp::SKernelBuild& build, int order)
    {
        int32_t s = 0, i = 0, w = 0;
        status = build.realFftGetSizes(order, 8, 1, &s, &i, &w);
        memory.resize(s);
        init.resize(i + 64);
        work.resize(w + 64);
        if (status == 0)
            status = build.realFftInit(&record, order, 8, 1, memory.data(), init.data());
    }
};

void forward(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const size_t n = size_t(state.range(0));
    Spec spec(*build, orderOf(int64_t(n)));
    const std::vector<double> x = randomSignal(n);
    std::vector<double> y(n);
    for (auto _ : state)
    {
        build->realFftForward(x.data(), y.data(), spec.record, spec.work.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

void inverse(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const size_t n = size_t(state.range(0));
    Spec spec(*build, orderOf(int64_t(n)));
    std::vector<double> X(n);
    build->realFftForward(randomSignal(n).data(), X.data(), spec.record, spec.work.data());
    std::vector<double> y(n);
    for (auto _ : state)
    {
        build->realFftInverse(X.data(), y.data(), spec.record, spec.work.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

void init(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const int order = orderOf(state.range(0));
    int32_t s = 0, i = 0, w = 0;
    build->realFftGetSizes(order, 8, 1, &s, &i, &w);
    std::vector<uint8_t> memory(s), initBuf(i + 64);
    dsp::RealFftSpec* record = nullptr;
    for (auto _ : state)
    {
        build->realFftInit(&record, order, 8, 1, memory.data(), initBuf.data());
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}

// Seconds per complex element, inverted rate: the figure the spectral kernels are compared by.
void perElement(benchmark::State& state, int64_t elements)
{
    state.counters["per_element"] =
        benchmark::Counter(double(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The spectral kernels run n complex elements (the packed product 2n doubles).
void complexMulAdd(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<double> a = randomSignal(2 * n), b = randomSignal(2 * n);
    std::vector<double> d(2 * n, 0.0);
    for (auto _ : state)
    {
        build->complexMulAdd(a.data(), b.data(), d.data(), n);
        benchmark::ClobberMemory();
    }
    perElement(state, n);
}

void packedSpectrumMul(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const int32_t n = 2 * int32_t(state.range(0));
    const std::vector<double> a = randomSignal(n), b = randomSignal(n);
    std::vector<double> d(n);
    for (auto _ : state)
    {
        build->packedSpectrumMul(a.data(), b.data(), d.data(), n);
        benchmark::ClobberMemory();
    }
    perElement(state, n / 2);
}

void ComplexMulAddPlainLoop(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<double> a = randomSignal(2 * n), b = randomSignal(2 * n);
    std::vector<double> d(2 * n, 0.0);
    for (auto _ : state)
    {
        const double* pa = a.data();
        const double* pb = b.data();
        double* pd = d.data();
        for (int32_t k = 0; k < n; ++k)
        {
            const double ar = pa[2 * k], ai = pa[2 * k + 1], br = pb[2 * k], bi = pb[2 * k + 1];
            pd[2 * k] = (ar * br + pd[2 * k]) - ai * bi;
            pd[2 * k + 1] = (ai * br + pd[2 * k + 1]) + ar * bi;
        }
        benchmark::ClobberMemory();
    }
    perElement(state, n);
}

void PackedSpectrumMulPlainLoop(benchmark::State& state)
{
    const int32_t n = 2 * int32_t(state.range(0));
    const std::vector<double> a = randomSignal(n), b = randomSignal(n);
    std::vector<double> d(n);
    for (auto _ : state)
    {
        const double* pa = a.data();
        const double* pb = b.data();
        double* pd = d.data();
        pd[0] = pa[0] * pb[0];
        pd[1] = pa[1] * pb[1];
        for (int32_t k = 2; k < n; k += 2)
        {
            const double ar = pa[k], ai = pa[k + 1], br = pb[k], bi = pb[k + 1];
            pd[k] = ar * br - ai * bi;
            pd[k + 1] = ai * br + ar * bi;
        }
        benchmark::ClobberMemory();
    }
    perElement(state, n / 2);
}

// The vector scaling of the scaled transforms: n doubles at a byte offset from a 64-byte boundary (4: not a
// multiple of 8). The factor alternates between 2 and 0.5 so the values stay exact and never go subnormal.
void scaleVector(benchmark::State& state, int32_t (*scale)(double*, int32_t, double))
{
    const int32_t n = int32_t(state.range(0));
    const size_t offset = size_t(state.range(1));
    std::vector<uint8_t> memory(size_t(n) * 8 + 128);
    uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t(63)) + offset;
    const std::vector<double> x = randomSignal(size_t(n));
    std::memcpy(p, x.data(), size_t(n) * 8);
    double factor = 2.0;
    for (auto _ : state)
    {
        scale(reinterpret_cast<double*>(p), n, factor);
        factor = 1.0 / factor;
        benchmark::ClobberMemory();
    }
    perElement(state, n);
}

void scaleSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {64, 1024, 65536})
        for (int64_t offset : {0, 8, 4})
            b->Args({n, offset});
}

// Complex element counts of the spectral benchmarks: powers of two and both sides of the prefetch switch.
void spectralSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {64, 256, 682, 683, 1024, 4096, 16384, 65536})
        b->Arg(n);
}

double* fftwVector(size_t n)
{
    return static_cast<double*>(fftw_malloc(n * sizeof(double)));
}

// Runs a plan planned outside the timing, then releases it with its arrays.
void timePlan(benchmark::State& state, fftw_plan plan, void* in, void* out)
{
    for (auto _ : state)
    {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

// FFTW r2c out of place, planned with the given flags outside the timing.
void fftwForward(benchmark::State& state, unsigned flags)
{
    const size_t n = size_t(state.range(0));
    double* in = fftwVector(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(int(n), in, out, flags);
    const std::vector<double> x = randomSignal(n);
    std::memcpy(in, x.data(), n * sizeof(double));
    timePlan(state, plan, in, out);
}

void FftwR2c(benchmark::State& state)
{
    fftwForward(state, FFTW_MEASURE);
}

void FftwR2cNoSimd(benchmark::State& state)
{
    fftwForward(state, FFTW_MEASURE | FFTW_NO_SIMD);
}

// FFTW c2r out of place; the input is preserved so every run transforms the same spectrum.
void FftwC2r(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    fftw_complex* in = fftw_alloc_complex(n / 2 + 1);
    double* out = fftwVector(n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(int(n), in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const std::vector<double> x = randomSignal(n + 2);
    std::memcpy(in, x.data(), (n + 2) * sizeof(double));
    in[0][1] = 0.0;
    in[n / 2][1] = 0.0;
    timePlan(state, plan, in, out);
}

// Whether a build has its transforms for these sizes yet, and its spectral kernels.
bool transformsBuilt(const dsp::SKernelBuild& build, int64_t from, int64_t to)
{
    for (int64_t n = from; n <= to; n *= 2)
        if (Spec(build, orderOf(n)).status != 0)
            return false;
    return true;
}

bool spectralBuilt(const dsp::SKernelBuild& build)
{
    const double a[2] = {1, 2};
    double d[2] = {0, 0};
    return build.complexMulAdd(a, a, d, 1) == 0 && build.packedSpectrumMul(a, a, d, 2) == 0;
}

// One family of benchmarks per runnable build, named after it, beside the yardstick's.
void registerBuilds()
{
    uint64_t features = 0;
    dsp::getCpuFeatureMask(&features);
    for (int32_t i = 0; i < dsp::kKernelBuildCount; ++i)
    {
        const dsp::SKernelBuild* build = &dsp::kKernelBuilds[i];
        const std::string name = build->name;
        if ((features & build->requiredFeatures) != build->requiredFeatures)
        {
            std::fprintf(stderr, "build %s skipped: the processor lacks its features\n", build->name);
            continue;
        }
        if (transformsBuilt(*build, 32, 65536))
        {
            benchmark::RegisterBenchmark(("Forward/" + name).c_str(), forward, build)->RangeMultiplier(2)->Range(32, 65536);
            benchmark::RegisterBenchmark(("Inverse/" + name).c_str(), inverse, build)->RangeMultiplier(2)->Range(32, 65536);
            benchmark::RegisterBenchmark(("Init/" + name).c_str(), init, build)->RangeMultiplier(8)->Range(32, 32768);
        }
        else
            std::fprintf(stderr, "build %s: transforms of 32 to 65536 points not built yet\n", build->name);
        if (transformsBuilt(*build, 131072, 1048576))
        {
            // The large orders, 17 to 20.
            benchmark::RegisterBenchmark(("Forward/" + name).c_str(), forward, build)->RangeMultiplier(2)->Range(131072, 1048576);
            benchmark::RegisterBenchmark(("Inverse/" + name).c_str(), inverse, build)->RangeMultiplier(2)->Range(131072, 1048576);
        }
        if (spectralBuilt(*build))
        {
            benchmark::RegisterBenchmark(("ComplexMulAdd/" + name).c_str(), complexMulAdd, build)->Apply(spectralSizes);
            benchmark::RegisterBenchmark(("PackedSpectrumMul/" + name).c_str(), packedSpectrumMul, build)
                ->Apply(spectralSizes);
        }
        else
            std::fprintf(stderr, "build %s: spectral kernels not built yet\n", build->name);
        int32_t (*scale)(double*, int32_t, double) = name == "avx"     ? dsp::avx::scaleVector
                                                     : name == "ssse3" ? dsp::ssse3::scaleVector
                                                     : name == "sse41" ? dsp::sse41::scaleVector
                                                                       : nullptr;
        if (scale)
            benchmark::RegisterBenchmark(("ScaleVector/" + name).c_str(), scaleVector, scale)->Apply(scaleSizes);
    }
}

} // namespace

BENCHMARK(FftwR2c)->RangeMultiplier(2)->Range(32, 1048576);
BENCHMARK(FftwR2cNoSimd)->RangeMultiplier(2)->Range(32, 65536);
BENCHMARK(FftwC2r)->RangeMultiplier(2)->Range(32, 1048576);
BENCHMARK(ComplexMulAddPlainLoop)->Apply(spectralSizes);
BENCHMARK(PackedSpectrumMulPlainLoop)->Apply(spectralSizes);

int main(int argc, char** argv)
{
    registerBuilds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ---- The convolver's step over several spectra: count kernel spectra into count accumulators of 2N doubles
// each (packed, N complex bins), all accumulating, each spectrum in its own allocation as the convolver's are.
// OneByOne is the same work through the single-spectrum entries (DC and Nyquist in plain code, then
// complexMulAdd), as the convolver did it per partition; Many is one packedSpectrumMulAddMany call.
namespace {

struct SManySpectra
{
    std::vector<std::vector<double>> blocks;
    std::vector<const double*> h;
    std::vector<double*> acc;
    const double* x = nullptr;
    // The pool aligns to 16 bytes: every other spectrum starts 16 bytes past a cache line, the rest on one.
    SManySpectra(int32_t n, int32_t count)
    {
        for (int32_t i = 0; i < 2 * count + 1; ++i)
            blocks.push_back(randomSignal(size_t(n) + 10));
        const auto place = [&](int32_t i) {
            const uintptr_t line = (reinterpret_cast<uintptr_t>(blocks[size_t(i)].data()) + 63) & ~uintptr_t(63);
            return reinterpret_cast<double*>(line + uintptr_t(16 * (i % 2)));
        };
        x = place(0);
        for (int32_t i = 0; i < count; ++i)
            h.push_back(place(1 + 2 * i)), acc.push_back(place(2 + 2 * i));
    }
};

void spectraOneByOne(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const int32_t bins = int32_t(state.range(0)), count = int32_t(state.range(1));
    SManySpectra s(2 * bins, count);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            double* a = s.acc[size_t(i)];
            const double* h = s.h[size_t(i)];
            a[0] += s.x[0] * h[0];
            a[1] += s.x[1] * h[1];
            build->complexMulAdd(s.x + 2, h + 2, a + 2, bins - 1);
        }
        benchmark::ClobberMemory();
    }
    perElement(state, int64_t(bins) * count);
}

void spectraMany(benchmark::State& state, const dsp::SKernelBuild* build)
{
    const int32_t bins = int32_t(state.range(0)), count = int32_t(state.range(1));
    SManySpectra s(2 * bins, count);
    for (auto _ : state)
    {
        build->packedSpectrumMulAddMany(s.x, s.h.data(), s.acc.data(), count, count, 2 * bins);
        benchmark::ClobberMemory();
    }
    perElement(state, int64_t(bins) * count);
}

void manySizes(benchmark::internal::Benchmark* b)
{
    for (int64_t bins : {32, 64, 128, 1024})
        for (int64_t count : {1, 2, 9, 12})
            b->Args({bins, count});
}

const bool manyRegistered = [] {
    uint64_t features = 0;
    dsp::getCpuFeatureMask(&features);
    for (int32_t i = 0; i < dsp::kKernelBuildCount; ++i)
    {
        const dsp::SKernelBuild* build = &dsp::kKernelBuilds[i];
        if ((features & build->requiredFeatures) != build->requiredFeatures || !spectralBuilt(*build))
            continue;
        const std::string name = build->name;
        benchmark::RegisterBenchmark(("ComplexMulAddOneByOne/" + name).c_str(), spectraOneByOne, build)
            ->Apply(manySizes);
        benchmark::RegisterBenchmark(("ComplexMulAddMany/" + name).c_str(), spectraMany, build)->Apply(manySizes);
    }
    return true;
}();

} // namespace
