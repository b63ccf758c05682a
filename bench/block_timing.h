// Per-block timing of the convolution benchmarks: the block lengths (fixed or random splits) and the figures
// (mean, 99.9th percentile and slowest block in nanoseconds per sample).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace benchblocks {

inline std::vector<double> randomSignal(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

// Block lengths: a fixed length, or (0) random splits of 1 to 1024 samples.
inline std::vector<int32_t> blockLengths(int32_t fixed, size_t total)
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

// The product's three responses (0..2) by block length (32, 512, 0 = random splits).
inline void responseArguments(benchmark::internal::Benchmark* b)
{
    for (int64_t response = 0; response < 3; ++response)
        for (int64_t block : {32, 512, 0})
            b->Args({response, block});
    b->ArgNames({"response", "block"});
}

} // namespace benchblocks
