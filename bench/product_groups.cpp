// The compressor's cost against its channel groups: the product's own description in process (the plug-in core
// as the module starts it), program "Default" at 1X, 48 kHz, 64-bit host samples, noise in, 512-frame blocks
// after 200 settling blocks. Eight channels as one group of eight, two of four, four of two and eight of one
// (each group its own detector chain); beside them one channel in one group, whose cost times eight is the
// linear bound for eight groups. Reports nanoseconds per frame of all channels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "Core/CError.h"
#include "Core/CStartup.h"
#include "Other/CGfxCreators.h"
#include "ProductInfo.h"
#include "UI/CUICreators.h"
#include "UI/CUIServiceCreators.h"
#include "bench_core.h"
#include "support/user_routing.h"

namespace
{

// The module's start-up, with the preferences in a folder of the run's own.
bool startOnce()
{
    static const bool started = [] {
        char folder[] = "/tmp/bench-product-groups-XXXXXX";
        if (!mkdtemp(folder))
            return false;
        setenv("XDG_CONFIG_HOME", folder, 1);
        // Registered before the start-up's own teardowns, so it runs after them.
        static std::string kept = folder;
        std::atexit([] { std::filesystem::remove_all(kept); });
        ulm::CError* e = ulm::addAudioCreators();
        if (!e) e = ulm::addDspCreators();
        if (!e) e = ulm::addGfxCreators();
        if (!e) e = ulm::addUICreators();
        if (!e) e = ulm::addUIServiceCreators();
        const bool ok = !e;
        ulm::CError::release(e);
        if (ok)
            ulm::initGlobals(ulm::getProductInfo());
        return ok;
    }();
    return started;
}

// n channels, channel c in group c / (n / groups).
std::unique_ptr<benchcore::BenchCore> makeCore(int32_t channels, int32_t groups)
{
    auto core = std::make_unique<benchcore::BenchCore>();
    if (ulm::CError* e = core->init())
    {
        ulm::CError::release(e);
        return nullptr;
    }
    benchcore::setUp(*core, channels, true);
    std::vector<double> routing(8, 0.0), grouping(8, 0.0);
    for (int32_t c = 0; c < channels; ++c)
    {
        routing[size_t(c)] = c + 1;
        grouping[size_t(c)] = c / (channels / groups);
    }
    if (!ulm::test::setUserRouting(*core->getParamCollector(), routing, routing, grouping))
        return nullptr;
    core->startProcessing();
    return core;
}

// range(0) channels, range(1) groups.
void BM_Groups(benchmark::State& state)
{
    if (!startOnce())
    {
        state.SkipWithError("application did not start");
        return;
    }
    const auto channels = int32_t(state.range(0));
    const auto groups = int32_t(state.range(1));
    constexpr int32_t frames = 512;
    auto core = makeCore(channels, groups);
    if (!core)
    {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<std::vector<double>> in(size_t(channels), std::vector<double>(size_t{frames}));
    std::vector<std::vector<double>> out = in;
    uint32_t seed = 1;
    for (auto& channel : in)
        for (double& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            x = 0.5 * (double(seed >> 8) / double(1u << 24) - 0.5);
        }
    std::vector<const void*> ins;
    std::vector<void*> outs;
    for (int32_t c = 0; c < channels; ++c)
    {
        ins.push_back(in[size_t(c)].data());
        outs.push_back(out[size_t(c)].data());
    }
    for (int i = 0; i < 200; ++i)
        core->process(ins.data(), outs.data(), frames);
    for (auto _ : state)
    {
        core->process(ins.data(), outs.data(), frames);
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(double(frames) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    core->stopProcessing();
}
BENCHMARK(BM_Groups)
    ->ArgNames({"channels", "groups"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({8, 4})
    ->Args({8, 8})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
