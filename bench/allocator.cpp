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

// Cross-thread: each thread hands its batch to the neighbour and frees the batch it was handed.
constexpr int kMaxThreads = 64;
struct Batch
{
    void* blocks[kBatch];
};
// One set of hand-over slots per allocator, so a leftover batch is always freed by the one that made it.
template <class Api>
std::atomic<Batch*> g_slots[kMaxThreads];

template <class Api>
void freeBatch(Batch* b)
{
    for (void* p : b->blocks)
        Api::release(p);
    std::free(b);
}

template <class Api>
void BM_CrossThread(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const int me = state.thread_index();
    const int next = (me + 1) % state.threads();
    for (auto _ : state)
    {
        auto* batch = static_cast<Batch*>(std::malloc(sizeof(Batch)));
        for (auto& b : batch->blocks)
        {
            b = Api::alloc(size);
            *static_cast<char*>(b) = 1;
        }
        if (Batch* unclaimed = g_slots<Api>[next].exchange(batch))
            freeBatch<Api>(unclaimed); // the neighbour was slow: free it here
        if (Batch* mine = g_slots<Api>[me].exchange(nullptr))
            freeBatch<Api>(mine);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

#define ULM_ALLOC_BENCH(fn)                                                                                   \
    BENCHMARK_TEMPLATE(fn, PoolApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(1)->Threads(8)->UseRealTime(); \
    BENCHMARK_TEMPLATE(fn, MallocApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(1)->Threads(8)->UseRealTime();

ULM_ALLOC_BENCH(BM_SameThread)
BENCHMARK_TEMPLATE(BM_CrossThread, PoolApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CrossThread, MallocApi)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
