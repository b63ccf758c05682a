// The FFT kernel library beside FFTW 3 (the yardstick): real forward and inverse transforms, set-up, and the
// spectral kernels beside plain loops.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "DspKernels.h"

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

// A set-up record with its buffers (flag 8: no scaling, as the convolution engine asks).
struct Setup
{
    std::vector<uint8_t> memory, init, work;
    dsp::SRealFftSetup* record = nullptr;
    explicit Setup(int order)
    {
        int32_t s = 0, i = 0, w = 0;
        dsp::realFftGetSizes(order, 8, 1, &s, &i, &w);
        memory.resize(s);
        init.resize(i + 64);
        work.resize(w + 64);
        dsp::realFftInit(&record, order, 8, 1, memory.data(), init.data());
    }
};

double* fftwVector(size_t n)
{
    return static_cast<double*>(fftw_malloc(n * sizeof(double)));
}

void UlmForward(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Setup setup(orderOf(int64_t(n)));
    const std::vector<double> x = randomSignal(n);
    std::vector<double> y(n);
    for (auto _ : state)
    {
        dsp::realFftForward(x.data(), y.data(), setup.record, setup.work.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

void UlmInverse(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Setup setup(orderOf(int64_t(n)));
    std::vector<double> X(n);
    dsp::realFftForward(randomSignal(n).data(), X.data(), setup.record, setup.work.data());
    std::vector<double> y(n);
    for (auto _ : state)
    {
        dsp::realFftInverse(X.data(), y.data(), setup.record, setup.work.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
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

void UlmInit(benchmark::State& state)
{
    const int order = orderOf(state.range(0));
    int32_t s = 0, i = 0, w = 0;
    dsp::realFftGetSizes(order, 8, 1, &s, &i, &w);
    std::vector<uint8_t> setup(s), init(i + 64);
    dsp::SRealFftSetup* record = nullptr;
    for (auto _ : state)
    {
        dsp::realFftInit(&record, order, 8, 1, setup.data(), init.data());
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}

void ComplexMulAdd(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<double> a = randomSignal(2 * n), b = randomSignal(2 * n);
    std::vector<double> d(2 * n, 0.0);
    for (auto _ : state)
    {
        dsp::complexMulAdd(a.data(), b.data(), d.data(), n);
        benchmark::ClobberMemory();
    }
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
}

void PackedSpectrumMul(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<double> a = randomSignal(n), b = randomSignal(n);
    std::vector<double> d(n);
    for (auto _ : state)
    {
        dsp::packedSpectrumMul(a.data(), b.data(), d.data(), n);
        benchmark::ClobberMemory();
    }
}

void PackedSpectrumMulPlainLoop(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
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
}

} // namespace

BENCHMARK(UlmForward)->RangeMultiplier(2)->Range(32, 32768);
BENCHMARK(FftwR2c)->RangeMultiplier(2)->Range(32, 32768);
// The large-order engine (orders 16 to 20).
BENCHMARK(UlmForward)->RangeMultiplier(2)->Range(65536, 1048576);
BENCHMARK(FftwR2c)->RangeMultiplier(2)->Range(65536, 1048576);
BENCHMARK(UlmInverse)->RangeMultiplier(2)->Range(65536, 1048576);
BENCHMARK(FftwC2r)->RangeMultiplier(2)->Range(65536, 1048576);
BENCHMARK(FftwR2cNoSimd)->RangeMultiplier(2)->Range(32, 32768);
BENCHMARK(UlmInverse)->RangeMultiplier(2)->Range(32, 32768);
BENCHMARK(FftwC2r)->RangeMultiplier(2)->Range(32, 32768);
BENCHMARK(UlmInit)->RangeMultiplier(8)->Range(32, 32768);
BENCHMARK(ComplexMulAdd)->Arg(256)->Arg(4096);
BENCHMARK(ComplexMulAddPlainLoop)->Arg(256)->Arg(4096);
BENCHMARK(PackedSpectrumMul)->Arg(512)->Arg(8192);
BENCHMARK(PackedSpectrumMulPlainLoop)->Arg(512)->Arg(8192);
BENCHMARK_MAIN();
