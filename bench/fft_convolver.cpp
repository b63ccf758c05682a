// Partitioned FFT convolution beside the direct form, for the product's filter responses (65 taps at a latency
// of 32, 661 at 64, 1063 at 128): nanoseconds per sample over fixed blocks and random splits, and the worst block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "dsp-primitives/CFFTConvolver.h"

namespace {

using namespace ulm;

std::vector<double> randomSignal(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

struct Response
{
    int32_t taps, latency;
};
constexpr Response kResponses[] = {{65, 32}, {661, 64}, {1063, 128}};

// Block lengths: a fixed length, or (0) random splits of 1 to 1024 samples.
std::vector<int32_t> blockLengths(int32_t fixed, size_t total)
{
    std::vector<int32_t> lengths;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int32_t> random(1, 1024);
    for (size_t sum = 0; sum < total;)
    {
        const int32_t n = fixed ? fixed : random(rng);
        lengths.push_back(n);
        sum += size_t(n);
    }
    return lengths;
}

// Nanoseconds per sample on average, and for the slowest block and the 99.9th percentile of blocks (a shared
// machine preempts now and then: the percentile shows the cost, the maximum the machine).
template <class Process>
void timeBlocks(benchmark::State& state, int32_t fixed, Process process)
{
    const std::vector<int32_t> lengths = blockLengths(fixed, 1 << 16);
    const std::vector<double> x = randomSignal(1024, 1);
    std::vector<double> y(1024);
    std::vector<double> perBlock;
    perBlock.reserve(lengths.size() * 64);
    int64_t samples = 0;
    for (auto _ : state)
        for (int32_t n : lengths)
        {
            const auto start = std::chrono::steady_clock::now();
            process(x.data(), y.data(), n);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (perBlock.size() < perBlock.capacity())
                perBlock.push_back(ns / n);
            samples += n;
            benchmark::DoNotOptimize(y.data());
        }
    std::sort(perBlock.begin(), perBlock.end());
    state.SetItemsProcessed(samples);
    state.counters["worst"] = perBlock.empty() ? 0.0 : perBlock.back();
    state.counters["p999"] = perBlock.empty() ? 0.0 : perBlock[perBlock.size() * 999 / 1000];
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Convolver(benchmark::State& state)
{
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

void arguments(benchmark::internal::Benchmark* b)
{
    for (int64_t response = 0; response < 3; ++response)
        for (int64_t block : {32, 512, 0})
            b->Args({response, block});
    b->ArgNames({"response", "block"});
}

} // namespace

BENCHMARK(Convolver)->Apply(arguments);
BENCHMARK(Direct)->Apply(arguments);
BENCHMARK_MAIN();
