// A warm take/release pair of the sample-buffer pool beside glibc malloc/free and the standard library's
// unsynchronised pool resource, for the sizes audio blocks use (32 to 1024 samples) and one large buffer.
#include "dsp-primitives/CSampleBufferPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>

namespace {

void BM_PoolPair(benchmark::State& state)
{
    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* slot = pool.getSlot(0);
    const int32_t bytes = int32_t(state.range(0));
    ulm::releasePooledBlock(ulm::allocAudioBuffer(slot, bytes));
    for (auto _ : state)
    {
        double* data = ulm::allocAudioBuffer(slot, bytes);
        benchmark::DoNotOptimize(data);
        ulm::releasePooledBlock(data);
    }
}

void BM_MallocPair(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0));
    for (auto _ : state)
    {
        void* data = std::malloc(bytes);
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
}

void BM_PmrPoolPair(benchmark::State& state)
{
    std::pmr::unsynchronized_pool_resource resource(
        std::pmr::pool_options{0, 1 << 20}, std::pmr::new_delete_resource());
    const size_t bytes = size_t(state.range(0));
    resource.deallocate(resource.allocate(bytes, 16), bytes, 16);
    for (auto _ : state)
    {
        void* data = resource.allocate(bytes, 16);
        benchmark::DoNotOptimize(data);
        resource.deallocate(data, bytes, 16);
    }
}

} // namespace

BENCHMARK(BM_PoolPair)->Arg(256)->Arg(4096)->Arg(8192)->Arg(100000);
BENCHMARK(BM_MallocPair)->Arg(256)->Arg(4096)->Arg(8192)->Arg(100000);
BENCHMARK(BM_PmrPoolPair)->Arg(256)->Arg(4096)->Arg(8192)->Arg(100000);

BENCHMARK_MAIN();
