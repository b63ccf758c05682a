// Partitioned FFT convolution beside the direct form, for the product's filter responses (65 taps at a latency
// of 32, 661 at 64, 1063 at 128): nanoseconds per sample over fixed blocks and random splits, and the worst block.
// LevelCost measures the partition search's cost tables; SpectralStep the convolver's spectral multiply-add alone
// under three placements of its spectra.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "block_timing.h"
#include "dsp-kernels/DspKernels.h"
#include "dsp-primitives/CFFTConvolver.h"

namespace {

using namespace ulm;
using namespace benchblocks;

struct Response
{
    int32_t taps, latency;
};
constexpr Response kResponses[] = {{65, 32}, {661, 64}, {1063, 128}};

void Convolver(benchmark::State& state)
{
    ulm::dsp::init();  // the transforms of the build this processor selects, as the product's start-up picks them
    const Response r = kResponses[state.range(0)];
    CSampleBufferPool pool;
    CFFTConvolverSet set;
    const std::vector<double> h = randomSignal(size_t(r.taps), 2);
    set.setKernel(pool.getSlot(0), r.latency, h.data(), r.taps);
    timeBlocks(state, int32_t(state.range(1)), [&](const double* in, double* out, int32_t n) {
        set.process(in, out, n);
    });
    set.destroy();
}

// The direct form: a history of the last taps - 1 inputs ahead of each block, one dot product per sample in four
// independent partial sums (what a compiler may not do itself under exact floating point).
void Direct(benchmark::State& state)
{
    const Response r = kResponses[state.range(0)];
    const std::vector<double> h = randomSignal(size_t(r.taps), 2);
    std::vector<double> reversed(h.rbegin(), h.rend());
    std::vector<double> line(size_t(r.taps) - 1 + 1024, 0.0);
    timeBlocks(state, int32_t(state.range(1)), [&](const double* in, double* out, int32_t n) {
        const size_t keep = size_t(r.taps) - 1;
        std::copy(in, in + n, line.begin() + long(keep));
        const double* c = reversed.data();
        for (int32_t i = 0; i < n; ++i)
        {
            const double* x = line.data() + i;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int32_t k = 0;
            for (; k + 4 <= r.taps; k += 4)
            {
                s0 += c[k] * x[k];
                s1 += c[k + 1] * x[k + 1];
                s2 += c[k + 2] * x[k + 2];
                s3 += c[k + 3] * x[k + 3];
            }
            for (; k < r.taps; ++k)
                s0 += c[k] * x[k];
            out[i] = (s0 + s1) + (s2 + s3);
        }
        std::copy(line.begin() + n, line.begin() + n + long(keep), line.begin());
    });
}

double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Nanoseconds per sample of one convolver of `partitions` partitions of 16 << level samples, in blocks of 1024
// samples: the lower of three runs in thread CPU time, each of at least 2^17 samples after a primed start.
double convolverNsPerSample(int32_t level, int32_t partitions)
{
    const int32_t order = level + 4, size = 1 << order;
    CSampleBufferPool pool;
    const std::vector<double> h = randomSignal(size_t(size) * size_t(partitions), 2);
    const double* cursor = h.data();
    int32_t remaining = int32_t(h.size());
    CFFTConvolver convolver;
    if (!convolver.init(pool.getSlot(0), order, partitions, true, cursor, remaining))
        return 0.0;
    const std::vector<double> x = randomSignal(1024, 1);
    std::vector<double> y(1024);
    const int64_t total = std::max<int64_t>(int64_t(1) << 17, 8 * int64_t(size));
    for (int64_t done = 0; done < 2 * int64_t(size); done += 1024)
        convolver.process(x.data(), y.data(), 1024);
    double best = 1e300;
    for (int run = 0; run < 3; ++run)
    {
        const double start = threadCpuNs();
        for (int64_t done = 0; done < total; done += 1024)
        {
            convolver.process(x.data(), y.data(), 1024);
            benchmark::DoNotOptimize(y.data());
        }
        best = std::min(best, (threadCpuNs() - start) / double(total));
    }
    convolver.release();
    return best;
}

// The partition search's tables for level k (partitions of 16 << k): one convolver of 1 and one of 9
// partitions; per partition (t9 - t1) / 8, per level t1 less one partition, in ns per sample.
void LevelCost(benchmark::State& state)
{
    ulm::dsp::init();
    const int32_t level = int32_t(state.range(0));
    double one = 0.0, nine = 0.0;
    for (auto _ : state)
    {
        one = convolverNsPerSample(level, 1);
        nine = convolverNsPerSample(level, 9);
    }
    const double perPartition = (nine - one) / 8.0;
    state.counters["ns_1"] = one;
    state.counters["ns_9"] = nine;
    state.counters["per_level"] = one - perPartition;
    state.counters["per_partition"] = perPartition;
}

// packedSpectrumMulAddMany over `spectra` accumulating pairs of `bins` complex values each, x and every spectrum
// on a 64-byte line with one line between spectra (placement 0, the convolver's), the pairs 0 or 32 bytes into a
// line by turns as 16-byte aligned pool buffers fell (1: a quarter of the pairs both on lines), or on lines back
// to back (2: spectra of 256 bins or more a multiple of 4 KB apart). Time per complex value and pair.
void SpectralStep(benchmark::State& state)
{
    ulm::dsp::init();
    const int32_t bins = int32_t(state.range(0)), spectra = int32_t(state.range(1));
    const int64_t placement = state.range(2);
    const bool offLines = placement == 1;
    const int32_t n = 2 * bins, stride = placement == 2 ? n : n + 8;
    std::vector<double> memory(size_t(stride) * size_t(2 * spectra + 1) + 8);
    double* base = memory.data() + (8 - (reinterpret_cast<uintptr_t>(memory.data()) & 63) / 8) % 8;
    const std::vector<double> values = randomSignal(size_t(stride) * size_t(2 * spectra + 1), 5);
    std::copy(values.begin(), values.end(), base);
    const double* kernels[16];
    double* sums[16];
    for (int32_t i = 0; i < spectra; ++i)
    {
        kernels[i] = base + int64_t(1 + i) * stride + (offLines && i % 2 ? 4 : 0);
        sums[i] = base + int64_t(1 + spectra + i) * stride + (offLines && i / 2 % 2 ? 4 : 0);
    }
    for (auto _ : state)
    {
        ulm::dsp::packedSpectrumMulAddMany(base, kernels, sums, spectra, spectra, n);
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(double(bins) * spectra,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void spectralStepArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bins", "spectra", "placement"});
    for (const int64_t bins : {64, 128, 256, 512})
        for (const int64_t spectra : {9, 11, 16})
            for (const int64_t placement : {0, 1, 2})
                b->Args({bins, spectra, placement});
}

} // namespace

BENCHMARK(SpectralStep)->Apply(spectralStepArguments);
BENCHMARK(LevelCost)->DenseRange(0, 10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Convolver)->Apply(responseArguments);
BENCHMARK(Direct)->Apply(responseArguments);
BENCHMARK_MAIN();
