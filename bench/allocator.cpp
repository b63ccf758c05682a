// Alloc/free pairs through the pool against glibc malloc: sizes 16 B to 4 KiB, one thread or several,
// freed by the allocating thread or handed to a neighbour thread first.
#include "Core/CUlmMemAllocator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

struct PoolApi
{
    static void* alloc(size_t n) { return ulm::CUlmMemAllocator::allocate(n); }
    static void release(void* p) { ulm::CUlmMemAllocator::deallocate(p); }
};
struct MallocApi
{
    static void* alloc(size_t n) { return std::malloc(n); }
    static void release(void* p) { std::free(p); }
};

constexpr int kBatch = 64;

// Same-thread: allocate a batch, touch it, free it.
template <class Api>
void BM_SameThread(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (auto& b : blocks)
        {
            b = Api::alloc(size);
            *static_cast<char*>(b) = 1;
        }
        for (auto& b : blocks)
            Api::release(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Cross-thread: each thread frees the batch its neighbour published in the previous round.
constexpr int kMaxThreads = 64;
std::atomic<void**> g_slots[kMaxThreads];

template <class Api>
void BM_CrossThread(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const int me = state.thread_index();
    const int next = (me + 1) % state.threads();
    std::vector<void*> mine(kBatch);
    std::vector<void*> spare(kBatch);
    for (auto _ : state)
    {
        for (auto& b : mine)
        {
            b = Api::alloc(size);
            *static_cast<char*>(b) = 1;
        }
        // Publish ours for the neighbour; free whatever was left for us.
        void** got = g_slots[next].exchange(mine.data());
        if (got)
        {
            for (int i = 0; i < kBatch; ++i)
                Api::release(got[i]);
            std::swap(mine, spare);
            spare.assign(kBatch, nullptr);
        }
        else
            mine.assign(kBatch, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    if (me == 0)
        state.SetLabel("pairs, neighbour frees");
}

#define ULM_ALLOC_BENCH(fn)                                                                                   \
    BENCHMARK_TEMPLATE(fn, PoolApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(1)->Threads(8)->UseRealTime(); \
    BENCHMARK_TEMPLATE(fn, MallocApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(1)->Threads(8)->UseRealTime();

ULM_ALLOC_BENCH(BM_SameThread)
BENCHMARK_TEMPLATE(BM_CrossThread, PoolApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CrossThread, MallocApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
