// Alloc/free pairs through the pool against glibc malloc: sizes 16 B to 4 KiB, one thread or several, freed by
// the allocating thread or handed to a neighbour thread first.
//
// Every run starts its threads together: each waits at a start barrier, then all work for the same stretch of
// wall time until the stop flag, so the figures are of threads that really ran at once. The items are pairs of
// all threads together; the counters give the slowest and the fastest thread (M pairs/s) and how much of the run
// the threads overlapped (1 = every thread worked from the start to the end), and per_cpu_s the pairs per second
// of the threads' own CPU time (M), the figure a busy machine disturbs least.
//
// Every case runs in a process of its own, as it would run alone: glibc malloc tunes itself by what its process
// did before (a freed chunk it had mapped raises its mmap and trim thresholds), so after the pool's cases the
// yardstick would no longer read as malloc. The processes are forked from a copy of the program made before any
// case ran; the figures come back through a pipe.
#include "Core/CUlmMemAllocator.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <type_traits>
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

// One run's figures: all threads' pairs, the wall time from the start to the last thread's end, the slowest and
// the fastest thread (M pairs/s), the share of the run the threads overlapped and the threads' CPU time.
struct RunResult
{
    uint64_t pairs = 0;
    double wall = 0, slowest = 0, fastest = 0, overlap = 0, cpuSeconds = 0;
};

using Measure = RunResult (*)(size_t size, int threads);

template <class Api, Round round>
RunResult runOnce(size_t size, int threads)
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

    RunResult out;
    Clock::time_point lastBegin = start, firstEnd = Clock::time_point::max(), lastEnd = start;
    out.slowest = 1e300;
    for (const ThreadResult& r : results)
    {
        const double secs = std::chrono::duration<double>(r.end - r.begin).count();
        const double rate = double(r.pairs) / secs * 1e-6;
        out.slowest = std::min(out.slowest, rate);
        out.fastest = std::max(out.fastest, rate);
        lastBegin = std::max(lastBegin, r.begin);
        firstEnd = std::min(firstEnd, r.end);
        lastEnd = std::max(lastEnd, r.end);
        out.pairs += r.pairs;
        out.cpuSeconds += r.cpuSeconds;
    }
    out.wall = std::chrono::duration<double>(lastEnd - start).count();
    out.overlap = std::max(0.0, std::chrono::duration<double>(firstEnd - lastBegin).count()) / out.wall;
    return out;
}

// The processes the cases run in. The clean copy reads a start, forks the case's process and waits for it to
// end; the case's process answers each run with its figures until told to end. The copy says when a case's
// process ended, told to or not, so a reader waiting for figures learns of a process that died.
class CaseProcesses
{
public:
    // Forks the clean copy: before any case runs, while the program has no other thread.
    static void start()
    {
        int requests[2], replies[2];
        if (pipe(requests) != 0 || pipe(replies) != 0)
            return;
        const pid_t pid = fork();
        if (pid < 0)
            return;
        if (pid == 0)
        {
            close(requests[1]);
            close(replies[0]);
            signal(SIGPIPE, SIG_IGN);
            serveStarts(requests[0], replies[1]);
        }
        close(requests[0]);
        close(replies[1]);
        s_copy = pid;
        s_requests = requests[1];
        s_replies = replies[0];
    }

    // One run of measure in the process of the case (measure, size, threads), started on the case's first run;
    // false when there is no such process or it ended before replying, and for the rest of that case then (its
    // repetitions are not started afresh).
    static bool run(Measure measure, size_t size, int threads, RunResult& out)
    {
        if (s_copy <= 0)
            return false;
        const Request key{kStart, measure, size, threads};
        if (!sameCase(s_case, key))
        {
            endCase();
            s_case = key;
            s_inCase = writeAll(s_requests, &key, sizeof key);
        }
        const Request request{kRun, measure, size, threads};
        Reply reply;
        if (!s_inCase || !writeAll(s_requests, &request, sizeof request) ||
            !readAll(s_replies, &reply, sizeof reply) || reply.kind != kResult)
        {
            s_inCase = false;
            return false;
        }
        out = reply.result;
        return true;
    }

    // Ends the last case's process and the clean copy.
    static void finish()
    {
        if (s_copy <= 0)
            return;
        endCase();
        close(s_requests);
        close(s_replies);
        waitpid(s_copy, nullptr, 0);
        s_copy = 0;
    }

private:
    enum Kind : int
    {
        kStart,
        kRun,
        kEnd,
        kResult,
        kEnded
    };
    struct Request
    {
        Kind kind;
        Measure measure;
        size_t size;
        int threads;
    };
    struct Reply
    {
        Kind kind;
        RunResult result;
    };

    static bool sameCase(const Request& a, const Request& b)
    {
        return a.measure == b.measure && a.size == b.size && a.threads == b.threads;
    }

    // The whole of bytes through io (read or write), unless the pipe ends or fails first.
    template <class Io, class Data>
    static bool whole(Io io, int fd, Data* data, size_t bytes)
    {
        for (auto* at = static_cast<std::conditional_t<std::is_const_v<Data>, const char, char>*>(data);
             bytes > 0;)
        {
            const ssize_t n = io(fd, at, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            bytes -= size_t(n);
        }
        return true;
    }
    static bool readAll(int fd, void* data, size_t bytes) { return whole(::read, fd, data, bytes); }
    static bool writeAll(int fd, const void* data, size_t bytes) { return whole(::write, fd, data, bytes); }

    // Sends the case's process its end and waits for the copy's word that it ended.
    static void endCase()
    {
        if (!s_inCase)
            return;
        s_inCase = false;
        const Request request{kEnd, nullptr, 0, 0};
        Reply reply;
        if (writeAll(s_requests, &request, sizeof request))
            while (readAll(s_replies, &reply, sizeof reply) && reply.kind != kEnded)
            {
            }
    }

    [[noreturn]] static void serveStarts(int requests, int replies)
    {
        for (Request request; readAll(requests, &request, sizeof request);)
        {
            if (request.kind != kStart)
                continue;
            const pid_t pid = fork();
            if (pid == 0)
                serveRuns(requests, replies);
            if (pid > 0)
                waitpid(pid, nullptr, 0);
            const Reply ended{kEnded, {}};
            writeAll(replies, &ended, sizeof ended);
        }
        _exit(0);
    }

    [[noreturn]] static void serveRuns(int requests, int replies)
    {
        for (Request request; readAll(requests, &request, sizeof request) && request.kind == kRun;)
        {
            const Reply reply{kResult, request.measure(request.size, request.threads)};
            if (!writeAll(replies, &reply, sizeof reply))
                break;
        }
        _exit(0);
    }

    static inline pid_t s_copy = 0;
    static inline int s_requests = -1, s_replies = -1;
    static inline Request s_case{};
    static inline bool s_inCase = false;
};

template <class Api, Round round>
void runThreads(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const int threads = int(state.range(1));
    double slowest = 0, fastest = 0, overlap = 0, cpuSeconds = 0;
    uint64_t total = 0;
    for (auto _ : state)
    {
        RunResult r;
        if (!CaseProcesses::run(&runOnce<Api, round>, size, threads, r))
        {
            state.SkipWithError("the case's process could not be started or ended early");
            break;
        }
        state.SetIterationTime(r.wall);
        total += r.pairs;
        cpuSeconds += r.cpuSeconds;
        slowest += r.slowest;
        fastest += r.fastest;
        overlap += r.overlap;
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CaseProcesses::start();
    benchmark::RunSpecifiedBenchmarks();
    CaseProcesses::finish();
    benchmark::Shutdown();
    return 0;
}
