// The editor's cost while it stands idle in a host: the product's editor hosted by the command-line host on its
// poll() loop under an X server (DISPLAY), at 40 frames a second. The counter is the share of one core the
// process used per second of wall time, from getrusage, with what the host spends on loading the module and
// attaching the editor taken out (a run of one frame measures it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "EditorCommand.h"

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Run
{
    double cpu = 0;
    double wall = 0;
    int code = 0;
};

Run hostEditor(int frames)
{
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Run run;
    run.code = ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", std::to_string(frames)});
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = cpuSeconds() - cpu;
    return run;
}

void BM_EditorIdle(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no X server: set DISPLAY (an Xvfb will do)");
        return;
    }
    const int frames = int(state.range(0));
    for (auto _ : state)
    {
        const Run base = hostEditor(1);
        const Run idle = hostEditor(frames);
        if (base.code != 0 || idle.code != 0)
        {
            state.SkipWithError("the editor could not be hosted");
            return;
        }
        state.counters["core_percent"] = 100.0 * (idle.cpu - base.cpu) / (idle.wall - base.wall);
    }
}
BENCHMARK(BM_EditorIdle)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
