// Alloc/free pairs through the pool against glibc malloc: sizes 16 B to 4 KiB, one thread or several, freed by
// the allocating thread or handed to a neighbour thread first.
//
// Every run starts its threads together: each waits at a start barrier, then all work for the same stretch of
// wall time until the stop flag, so the figures are of threads that really ran at once. The items are pairs of
// all threads together; the counters give the slowest and the fastest thread (M pairs/s) and how much of the run
// the threads overlapped (1 = every thread worked from the start to the end), and per_cpu_s the pairs per second
// of the threads' own CPU time (M), the figure a busy machine disturbs least.
#include "Core/CUlmMemAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <thread>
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

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 64;
constexpr auto kRunTime = std::chrono::milliseconds(60);

struct Batch
{
    void* blocks[kBatch];
};

struct alignas(64) Slot
{
    std::atomic<Batch*> batch{nullptr};
};

struct alignas(64) ThreadResult
{
    uint64_t pairs = 0;
    Clock::time_point begin, end;
    double cpuSeconds = 0;
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Api>
void freeBatch(Batch* b)
{
    for (void* p : b->blocks)
        Api::release(p);
    std::free(b);
}

// Same thread: allocate a batch, touch it, free it.
template <class Api>
uint64_t sameThreadRound(size_t size, int, int, std::vector<Slot>&)
{
    void* blocks[kBatch];
    for (auto& b : blocks)
    {
        b = Api::alloc(size);
        *static_cast<char*>(b) = 1;
    }
    for (auto& b : blocks)
        Api::release(b);
    return kBatch;
}

// Cross thread: hand the batch to the neighbour and free the batch the other neighbour handed over.
template <class Api>
uint64_t crossThreadRound(size_t size, int me, int threads, std::vector<Slot>& slots)
{
    auto* batch = static_cast<Batch*>(std::malloc(sizeof(Batch)));
    for (auto& b : batch->blocks)
    {
        b = Api::alloc(size);
        *static_cast<char*>(b) = 1;
    }
    if (Batch* unclaimed = slots[size_t((me + 1) % threads)].batch.exchange(batch))
        freeBatch<Api>(unclaimed); // the neighbour was slow: free it here
    if (Batch* mine = slots[size_t(me)].batch.exchange(nullptr))
        freeBatch<Api>(mine);
    return kBatch;
}

using Round = uint64_t (*)(size_t, int, int, std::vector<Slot>&);

template <class Api, Round round>
void runThreads(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const int threads = int(state.range(1));
    double slowest = 0, fastest = 0, overlap = 0, cpuSeconds = 0;
    uint64_t total = 0;
    for (auto _ : state)
    {
        std::vector<Slot> slots(static_cast<size_t>(threads));
        std::vector<ThreadResult> results(static_cast<size_t>(threads));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                ThreadResult& r = results[size_t(t)];
                r.begin = Clock::now();
                const double cpu = threadCpuSeconds();
                while (!stop.load(std::memory_order_relaxed))
                    r.pairs += round(size, t, threads, slots);
                r.cpuSeconds = threadCpuSeconds() - cpu;
                r.end = Clock::now();
            });
        while (ready.load() < threads)
            std::this_thread::yield();
        const auto start = Clock::now();
        go.store(true, std::memory_order_release);
        std::this_thread::sleep_for(kRunTime);
        stop.store(true);
        for (auto& th : pool)
            th.join();
        for (auto& s : slots)
            if (Batch* b = s.batch.exchange(nullptr))
                freeBatch<Api>(b);

        Clock::time_point lastBegin = start, firstEnd = Clock::time_point::max(), lastEnd = start;
        double lo = 1e300, hi = 0;
        for (const ThreadResult& r : results)
        {
            const double secs = std::chrono::duration<double>(r.end - r.begin).count();
            const double rate = double(r.pairs) / secs * 1e-6;
            lo = std::min(lo, rate);
            hi = std::max(hi, rate);
            lastBegin = std::max(lastBegin, r.begin);
            firstEnd = std::min(firstEnd, r.end);
            lastEnd = std::max(lastEnd, r.end);
            total += r.pairs;
            cpuSeconds += r.cpuSeconds;
        }
        const double wall = std::chrono::duration<double>(lastEnd - start).count();
        state.SetIterationTime(wall);
        slowest += lo;
        fastest += hi;
        overlap += std::max(0.0, std::chrono::duration<double>(firstEnd - lastBegin).count()) / wall;
    }
    const double n = double(state.iterations());
    state.SetItemsProcessed(int64_t(total));
    state.counters["thread_min"] = slowest / n;
    state.counters["thread_max"] = fastest / n;
    state.counters["overlap"] = overlap / n;
    // Pairs per second of the threads' own CPU time: what the work costs, whatever else the machine runs.
    state.counters["per_cpu_s"] = double(total) / cpuSeconds * 1e-6;
}

void sizesAndThreads(benchmark::internal::Benchmark* b, std::initializer_list<int> threadCounts)
{
    for (int threads : threadCounts)
        for (int size : {16, 64, 256, 1024, 4080})
            b->Args({size, threads});
    b->ArgNames({"size", "threads"})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK_TEMPLATE(runThreads, PoolApi, sameThreadRound<PoolApi>)
    ->Name("SameThread/pool")->Apply([](auto* b) { sizesAndThreads(b, {1, 8}); });
BENCHMARK_TEMPLATE(runThreads, MallocApi, sameThreadRound<MallocApi>)
    ->Name("SameThread/malloc")->Apply([](auto* b) { sizesAndThreads(b, {1, 8}); });
BENCHMARK_TEMPLATE(runThreads, PoolApi, crossThreadRound<PoolApi>)
    ->Name("CrossThread/pool")->Apply([](auto* b) { sizesAndThreads(b, {8}); });
BENCHMARK_TEMPLATE(runThreads, MallocApi, crossThreadRound<MallocApi>)
    ->Name("CrossThread/malloc")->Apply([](auto* b) { sizesAndThreads(b, {8}); });

} // namespace

BENCHMARK_MAIN();
