// The FIR filter module per sample for the product's responses (65 taps at a latency of 32, 661 at 64, 1063 at
// 128), in its latency mode (a convolver set) and its zero-latency mode (a 64-tap direct head plus a set with
// 64-sample partitions), beside the module's direct form running the whole response: one module process per
// block, output buffers from the pool as in the graph. Blocks of 32 or 512 samples, or random splits of 1 to 1024;
// nanoseconds per sample on average, at the 99.9th percentile of blocks and for the slowest block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Audio/Processes/CModFilterFIR.h"
#include "block_timing.h"

namespace {

using namespace ulm;
using namespace benchblocks;

struct Response
{
    double length, freq;
    int32_t latency;
};
// The product's three instances, designed at 44100 Hz.
constexpr Response kResponses[] = {{0.0016, 12000, 32}, {0.015, 11025, 64}, {0.024, 10980, 128}};

// The taps the product's generator designs (beta 18, at 44100 Hz).
std::vector<double> design(const Response& r)
{
    CMap<CString, int32_t> names;
    names[CString("length")] = 0;
    names[CString("freq")] = 1;
    names[CString("beta")] = 2;
    CArray<double, 8> values;
    values.add(r.length);
    values.add(r.freq);
    values.add(18.0);
    SFilterStageList list;
    CAudioFilterFIRLPGen generator;
    generator.generate(list, SFilterGenParams{&names, &values, nullptr}, nullptr, 44100.0);
    std::vector<double> h;
    if (list.stages.count() == 1)
        h.assign(list.stages[0]->coeffs1.begin(), list.stages[0]->coeffs1.end());
    list.clear();
    return h;
}

// One module with one channel fed from a pool buffer, as its terminal would drive it.
struct Rig
{
    Rig()
    {
        lists = pool.getSlot(0);
        module.pool = lists;
        module.kernelContext = &pool;
        module.sampleRate = 48000.0;
        module.recordCount = 1;
        module.inputCount = 1;
        module.inputs[0] = &recordPointer;
        module.initialRead = 1;
        module.readParams(); // sizes the channel arrays; no generator, so no filter yet
        module.initialRead = 0;
        record.buffer = allocAudioBuffer(lists, 1024 * 8);
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (int i = 0; i < 1024; ++i)
            record.buffer[i] = d(rng);
    }
    ~Rig() { releasePooledBlock(record.buffer); }

    CSampleBufferPool pool;
    SSampleBufferSlot* lists = nullptr;
    CModFilterFIRModule module;
    CAudioProcessBase::SChannelRecord record;
    CAudioProcessBase::SChannelRecord* recordPointer = &record;
};

void run(benchmark::State& state, int32_t partition, bool zeroLatency, bool directOnly)
{
    const Response r = kResponses[state.range(0)];
    const std::vector<double> h = design(r);
    const int32_t taps = int32_t(h.size());
    Rig rig;
    const int32_t head = directOnly ? taps : (zeroLatency ? std::min<int32_t>(taps, 64) : 0);
    if (!rig.module.buildChannels(h.data(), taps, zeroLatency ? 64 : partition, head))
    {
        state.SkipWithError("no filter");
        return;
    }
    timeBlocks(state, int32_t(state.range(1)), [&rig](const double*, double*, int32_t n) {
        rig.module.blockLength = uint32_t(n);
        rig.module.process();
        benchmark::DoNotOptimize(rig.module.records[0].buffer);
        releasePooledBlock(rig.module.records[0].buffer);
    });
    state.counters["taps"] = taps;
}

void ModuleLatency(benchmark::State& state)
{
    run(state, kResponses[state.range(0)].latency, false, false);
}

void ModuleZeroLatency(benchmark::State& state)
{
    run(state, 64, true, false);
}

void ModuleDirect(benchmark::State& state)
{
    run(state, 64, true, true);
}

} // namespace

BENCHMARK(ModuleLatency)->Apply(responseArguments);
BENCHMARK(ModuleZeroLatency)->Apply(responseArguments);
BENCHMARK(ModuleDirect)->Apply(responseArguments);
BENCHMARK_MAIN();
