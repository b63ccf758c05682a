// The product's bundle through process, as a host drives it: 48 kHz stereo, program "Default", 512-frame blocks,
// 32-bit samples, without points and with points on every parameter but Bypass and Oversmp in every
// block. Reports nanoseconds per stereo frame; the yardsticks' recorded figures are in bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Vst3Host.h"

namespace
{

using namespace ulm::vst3host;

void run(benchmark::State& state, bool automated)
{
    const auto frames = int32_t(state.range(0));
    std::string error;
    std::unique_ptr<Module> module = Module::load(ULM_PRODUCT_BUNDLE, error);
    if (!module)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<Instance> instance = Instance::create(*module, 0, error);
    if (!instance)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    Renderer renderer(*instance);
    Renderer::Setup setup;
    setup.maxBlock = frames;
    if (!renderer.start(setup, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::vector<double>> in(2, std::vector<double>(size_t(frames))), out = in;
    uint32_t seed = 1;
    for (auto& channel : in)
        for (double& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            x = 0.5 * (double(seed >> 8) / double(1u << 24) - 0.5);
        }
    const double* inputs[2] = {in[0].data(), in[1].data()};
    double* outputs[2] = {out[0].data(), out[1].data()};
    // Four points per parameter and block, moving between two values around the middle of each range.
    std::vector<Steinberg::Vst::ParamID> ids;
    const Steinberg::int32 count = instance->controller()->getParameterCount();
    for (Steinberg::int32 i = 0; automated && i < count; ++i)
    {
        Steinberg::Vst::ParameterInfo info{};
        if (instance->controller()->getParameterInfo(i, info) != Steinberg::kResultOk) continue;
        // Bypass would measure its crossfade, Oversmp the rebuild of modules.
        if ((info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) &&
            !(info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) && toUtf8(info.title, 128) != "Oversmp")
            ids.push_back(info.id);
    }
    ParameterChanges changes;
    int64_t block = 0;
    const auto processOne = [&] {
        changes.clear();
        for (Steinberg::Vst::ParamID id : ids)
            for (int32_t k = 0; k < 4; ++k)
                changes.add(id, k * frames / 4, 0.4 + 0.1 * double((block + k) % 3));
        ++block;
        renderer.process(inputs, outputs, frames, automated ? &changes : nullptr);
    };
    // Past the first blocks' settling.
    for (int i = 0; i < 200; ++i)
        processOne();
    for (auto _ : state)
    {
        processOne();
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(double(frames) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ProductProcess(benchmark::State& state)
{
    run(state, false);
}

void BM_ProductProcessAutomated(benchmark::State& state)
{
    run(state, true);
}

BENCHMARK(BM_ProductProcess)->Arg(512)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProductProcessAutomated)->Arg(512)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
