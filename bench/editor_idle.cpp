// The editor's cost in a host: the product's editor hosted by the command-line host on its poll() loop under an X
// server (DISPLAY), at 40 frames a second, standing idle and while a knob is dragged without pause at 60 moves a
// second (the X server's own share is not counted: it is another process). The counter is the share of one core
// the process used per second of wall time, from getrusage sampled beside the run, over the part of the run after
// the time a run of one frame takes (loading the module and attaching the editor): a slope of a count that only
// grows, so never below zero however loaded the machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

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
    double wall = 0;
    int code = 0;
    // Seconds from the start and the process's CPU seconds then, every 50 ms.
    std::vector<std::pair<double, double>> samples;

    // The share of a core, in percent, used from skip seconds after the start to the end.
    double corePercentAfter(double skip) const
    {
        const std::pair<double, double>* first = nullptr;
        for (const auto& s : samples)
            if (!first && s.first >= skip) first = &s;
        if (!first || samples.back().first <= first->first) return 0;
        return 100.0 * (samples.back().second - first->second) / (samples.back().first - first->first);
    }
};

Run hostEditor(int frames, const std::string& script = std::string())
{
    std::vector<std::string> args = {ULM_PRODUCT_BUNDLE, "--frames", std::to_string(frames)};
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Run run;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load())
        {
            run.samples.emplace_back(since(), cpuSeconds());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    run.code = ulm::vst3host::runEditor(args);
    done = true;
    sampler.join();
    run.samples.emplace_back(since(), cpuSeconds());
    run.wall = since();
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
        state.counters["core_percent"] = idle.corePercentAfter(base.wall);
    }
}
BENCHMARK(BM_EditorIdle)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The threshold knob's middle in the product's window at zoom 1 (the script's last line fails the run when the
// drag misses it).
constexpr int kKnobX = 64, kKnobY = 133;

// One drag of moves seconds at 60 moves a second: up and down 40 pixels around the knob's middle, two pixels a
// move, so every move changes the value.
std::string dragScript(int moves)
{
    char path[] = "/tmp/editor-drag-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    std::string text = "move " + std::to_string(kKnobX) + " " + std::to_string(kKnobY) + "\npress\n";
    for (int i = 1; i <= moves; ++i)
    {
        const int phase = i % 80, offset = phase < 20 ? -2 * phase : phase < 60 ? -80 + 2 * phase : 160 - 2 * phase;
        text += "move " + std::to_string(kKnobX) + " " + std::to_string(kKnobY + offset) + "\n";
    }
    // The editor takes the moves that came in between frames together, so the host hears fewer edits than moves
    // (one in five to one in ten here): the check only shows that the drag held the knob.
    text += "release\nexpect-edit Thresh\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!written) unlink(path);
    return written ? std::string(path) : std::string();
}

void BM_EditorKnobDrag(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no X server: set DISPLAY (an Xvfb will do)");
        return;
    }
    const int moves = int(state.range(0));
    const std::string script = dragScript(moves);
    if (script.empty())
    {
        state.SkipWithError("cannot write the drag script");
        return;
    }
    for (auto _ : state)
    {
        const Run base = hostEditor(1);
        const Run drag = hostEditor(1, script);
        if (base.code != 0 || drag.code != 0)
        {
            state.SkipWithError("the editor could not be hosted or the drag missed the knob");
            break;
        }
        state.counters["core_percent"] = drag.corePercentAfter(base.wall);
    }
    unlink(script.c_str());
}
BENCHMARK(BM_EditorKnobDrag)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
