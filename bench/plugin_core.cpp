// The plug-in core's own cost per host block: a stereo block through a pass-through graph (input stage,
// sub-blocks, graph, output stage) at 32, 512 and 4096 frames, with 0 or 32 host parameter points, 32- or 64-bit
// host samples and the denormal noise off or on, beside a plain float -> double -> float copy of the same
// samples. And the noise generator per sample beside xoshiro256+ turned into doubles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/Processes/CDspCreators.h"
#include "bench_core.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceDirectory.h"
#include "dsp-primitives/DenormNoise.h"

extern const ulm::CResourceDirEntry ulm_benchPluginResources[];

namespace {

using benchcore::BenchCore;

// The application as the module starts it, with the benchmark's description as the shared one.
bool startOnce()
{
    static const bool started = [] {
        ulm::CError* e = ulm::addAudioCreators();
        if (!e) e = ulm::addDspCreators();
        ulm::CEmbeddedResourceMap::setDirectory(ulm_benchPluginResources);
        if (!e) e = ulm::startApplication();
        const bool ok = !e;
        ulm::CError::release(e);
        return ok;
    }();
    return started;
}

std::unique_ptr<BenchCore> makeCore(bool noise, bool is64)
{
    ulm::CObject* project = ulm::CObject::getSharedRoot()->findObject(ulm::CString("shared::project"));
    ulm::CError* e = project->setAttr(ulm::CString("use-denorm"), ulm::CString(noise ? "true" : "false"), true);
    ulm::CError::release(e);
    auto core = std::make_unique<BenchCore>();
    e = core->init();
    if (e)
    {
        ulm::CError::release(e);
        return nullptr;
    }
    benchcore::setUp(*core, 2, is64);
    core->reserveEvents(64);
    core->startProcessing();
    return core;
}

// range(0) frames, range(1) events, range(2) 64-bit, range(3) noise.
void BM_CoreBlock(benchmark::State& state)
{
    if (!startOnce())
    {
        state.SkipWithError("application did not start");
        return;
    }
    const int32_t frames = int32_t(state.range(0));
    const int32_t events = int32_t(state.range(1));
    const bool is64 = state.range(2) != 0;
    auto core = makeCore(state.range(3) != 0, is64);
    if (!core)
    {
        state.SkipWithError("init failed");
        return;
    }
    const size_t bytes = is64 ? sizeof(double) : sizeof(float);
    std::vector<uint8_t> in(2 * size_t(frames) * bytes), out(2 * size_t(frames) * bytes);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i * 7);
    if (!is64)
        for (size_t i = 0; i < 2 * size_t(frames); ++i)
            reinterpret_cast<float*>(in.data())[i] = float(i % 97) * 0.01f;
    else
        for (size_t i = 0; i < 2 * size_t(frames); ++i)
            reinterpret_cast<double*>(in.data())[i] = double(i % 97) * 0.01;
    const void* ins[2] = {in.data(), in.data() + size_t(frames) * bytes};
    void* outs[2] = {out.data(), out.data() + size_t(frames) * bytes};
    for (auto _ : state)
    {
        for (int32_t k = 0; k < events; ++k)
            core->appendEvent({uint32_t(int64_t(k) * frames / events), ulm::SAudioHostEvent::kParamChange, 0,
                               double(k % 2)});
        core->process(ins, outs, frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    core->stopProcessing();
}
BENCHMARK(BM_CoreBlock)
    ->ArgNames({"frames", "events", "is64", "noise"})
    ->ArgsProduct({{32, 512, 4096}, {0, 32}, {0, 1}, {0, 1}});

// The yardstick: each stereo frame converted to double and back, as the input and output stages do at least.
void BM_CopyLoop(benchmark::State& state)
{
    const size_t frames = size_t(state.range(0));
    std::vector<float> in(2 * frames, 0.5f), out(2 * frames);
    std::vector<double> mid(frames);
    for (auto _ : state)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (size_t i = 0; i < frames; ++i)
                mid[i] = double(in[ch * frames + i]);
            benchmark::DoNotOptimize(mid.data());
            for (size_t i = 0; i < frames; ++i)
                out[ch * frames + i] = float(mid[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}
BENCHMARK(BM_CopyLoop)->ArgName("frames")->Arg(32)->Arg(512)->Arg(4096);

void BM_DenormNoise(benchmark::State& state)
{
    ulm::SDenormNoiseState s = ulm::seedDenormNoise(12345);
    std::vector<double> out(512);
    for (auto _ : state)
    {
        ulm::generateDenormNoise(s, out.data(), 512);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 512);
}
BENCHMARK(BM_DenormNoise);

// xoshiro256+: one 64-bit word per sample, its top 53 bits as a double in [0, 1).
void BM_Xoshiro256Plus(benchmark::State& state)
{
    uint64_t s[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 1};
    auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    std::vector<double> out(512);
    for (auto _ : state)
    {
        for (double& v : out)
        {
            const uint64_t result = s[0] + s[3];
            const uint64_t t = s[1] << 17;
            s[2] ^= s[0];
            s[3] ^= s[1];
            s[1] ^= s[2];
            s[0] ^= s[3];
            s[2] ^= t;
            s[3] = rotl(s[3], 45);
            v = double(result >> 11) * 0x1p-53;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 512);
}
BENCHMARK(BM_Xoshiro256Plus);

} // namespace

BENCHMARK_MAIN();
