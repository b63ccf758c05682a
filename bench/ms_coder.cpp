// The mid/side coder's kernels at 512 samples beside the plain loop that computes (a + b) / 2 and (a - b) / 2
// in the obvious order. Nanoseconds per block of one pair.
#include <benchmark/benchmark.h>

#include <vector>

#include "Audio/Processes/CModMSCoder.h"

namespace {

constexpr uint32_t kBlock = 512;

struct Pair
{
    Pair() : a(kBlock), b(kBlock), x(kBlock), y(kBlock)
    {
        for (uint32_t k = 0; k < kBlock; ++k)
        {
            a[k] = 0.25 + 0.001 * double(k);
            b[k] = -0.5 + 0.002 * double(k);
        }
    }
    std::vector<double> a, b, x, y;
};

void encode(benchmark::State& state)
{
    Pair p;
    for (auto _ : state)
    {
        ulm::CModMSCoder::encode(p.a.data(), p.b.data(), p.x.data(), p.y.data(), kBlock);
        benchmark::DoNotOptimize(p.x.data());
        benchmark::DoNotOptimize(p.y.data());
    }
}

void decode(benchmark::State& state)
{
    Pair p;
    for (auto _ : state)
    {
        ulm::CModMSCoder::decode(p.a.data(), p.b.data(), p.x.data(), p.y.data(), kBlock);
        benchmark::DoNotOptimize(p.x.data());
        benchmark::DoNotOptimize(p.y.data());
    }
}

void plainLoop(benchmark::State& state)
{
    Pair p;
    for (auto _ : state)
    {
        for (uint32_t k = 0; k < kBlock; ++k)
        {
            p.x[k] = (p.a[k] + p.b[k]) * 0.5;
            p.y[k] = (p.a[k] - p.b[k]) * 0.5;
        }
        benchmark::DoNotOptimize(p.x.data());
        benchmark::DoNotOptimize(p.y.data());
    }
}

} // namespace

BENCHMARK(encode);
BENCHMARK(decode);
BENCHMARK(plainLoop);
BENCHMARK_MAIN();
