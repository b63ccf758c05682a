// The compressor chain at 48 kHz stereo with the product's default settings: |x| -> channel linking (full) ->
// running RMS (4 kHz) -> gain computer -> look-ahead delay (10 ms latency, 4 ms look-ahead) -> multiply, the
// audio through the graph's 480-sample compensation delay. Modules are driven directly (no graph bookkeeping).
// Per stereo frame at 512- and 64-frame blocks, FTZ/DAZ on, for swept noise (1.3 Hz between -40 and 0 dBFS),
// full-scale noise and silence; mean and worst block. Then processSample alone (14 and 28 stages; below, in and
// above the knee, the level moving by up to +-0.5 dB) and the cost of a parameter read (curve, layout and
// calibration).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/Processes/CModPolyComp2.h"
#include "Audio/Processes/CModRMS.h"
#include "dsp-primitives/CDSPModDelay.h"

namespace {

using ulm::CAudioModule;
using SChannelRecord = ulm::CAudioProcessBase::SChannelRecord;

constexpr double kRate = 48000.0;
constexpr double kProductDefaults[11] = {0.02, 0.5, -24.0, 1.0 / 1.3, 24.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0};

// One input slot of a module: the record it reads and the pointer the module holds.
struct Wire
{
    SChannelRecord record;
    SChannelRecord* pointer = &record;
};

void plug(CAudioModule& m, ulm::SSampleBufferSlot* lists, std::initializer_list<Wire*> in, uint32_t latency = 0)
{
    m.pool = lists;
    m.sampleRate = kRate;
    m.inputLatency = latency;
    m.inputCount = uint32_t(in.size());
    m.recordCount = m.inputCount;
    uint32_t i = 0;
    for (Wire* w : in)
    {
        w->record.channel = int32_t(i);
        m.inputs[i] = &w->pointer;
        m.records[i].channel = i;
        m.records[i].latency = latency;
        ++i;
    }
    m.initialRead = 1;
    m.init();
}

struct Chain
{
    Chain()
    {
        lists = pool.getSlot(0);
        plug(absL, lists, {&inL});
        plug(absR, lists, {&inR});
        plug(leveler, lists, {&levelL, &levelR});
        const double lev[5] = {0.0, 0.0, 1.0, 0.0, 0.0};
        leveler.applyValues(lev, 0x1f, true);
        plug(rms, lists, {&linked});
        rms.applyValues(4000.0, 0.0);
        plug(comp, lists, {&power});
        comp.applyValues(kProductDefaults, true);
        plug(delay, lists, {&gain});
        delay.setLatency(true, 0.010, 0, false);
        delay.setCompInput(true);
        const double del[5] = {0.004, 0.0, 0.01, 2048.0, 0.0};
        delay.applyValues(del, 0x1f, true);
        plug(multL, lists, {&audioL});
        plug(multR, lists, {&audioR});
        multL.setRoutine(false, false);
        multR.setRoutine(false, false);
        multL.setSecondInput(&delayed.pointer);
        multR.setSecondInput(&delayed.pointer);
        for (ulm::CDSPModDelay* d : {&compL, &compR})
        {
            d->init(lists, 1024, 720, false, 0);
            d->mainTap().setDelay(480, 0.5);
        }
    }

    void setBlock(uint32_t n)
    {
        for (CAudioModule* m : std::initializer_list<CAudioModule*>{&absL, &absR, &leveler, &rms, &comp, &delay,
                                                                     &multL, &multR})
            m->blockLength = n;
    }

    static double* take(CAudioModule& m)
    {
        return m.records[0].buffer;
    }

    void run(const double* l, const double* r, uint32_t n)
    {
        const int32_t bytes = int32_t(n * sizeof(double));
        inL.record.buffer = ulm::allocAudioBuffer(lists, bytes);
        inR.record.buffer = ulm::allocAudioBuffer(lists, bytes);
        std::memcpy(inL.record.buffer, l, size_t(bytes));
        std::memcpy(inR.record.buffer, r, size_t(bytes));
        absL.process();
        absR.process();
        levelL.record.buffer = take(absL);
        levelR.record.buffer = take(absR);
        leveler.process();
        linked.record.buffer = take(leveler);
        rms.process();
        power.record.buffer = take(rms);
        comp.process();
        gain.record.buffer = take(comp);
        delay.process();
        delayed.record.buffer = take(delay);
        audioL.record.buffer = ulm::allocAudioBuffer(lists, bytes);
        audioR.record.buffer = ulm::allocAudioBuffer(lists, bytes);
        compL.process(inL.record.buffer, audioL.record.buffer, int32_t(n));
        compR.process(inR.record.buffer, audioR.record.buffer, int32_t(n));
        multL.process();
        multR.process();
        benchmark::DoNotOptimize(take(multL)[n - 1]);
        benchmark::DoNotOptimize(take(multR)[n - 1]);
        for (Wire* w : {&inL, &inR, &levelL, &levelR, &linked, &power, &gain, &delayed, &audioL, &audioR})
            ulm::releasePooledBlock(w->record.buffer);
        ulm::releasePooledBlock(take(multL));
        ulm::releasePooledBlock(take(multR));
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    Wire inL, inR, levelL, levelR, linked, power, gain, delayed, audioL, audioR;
    ulm::CModAbsModule absL, absR;
    ulm::CModLevelerModule leveler;
    ulm::CModRMSModule rms;
    ulm::CModPolyComp2Module comp;
    ulm::CModDelayModule delay;
    ulm::CModMultModule multL, multR;
    ulm::CDSPModDelay compL, compR;
};

enum ESignal { kSwept, kFullScale, kSilence };

// Ten seconds of the signal, stereo.
void makeSignal(ESignal s, std::vector<double>& l, std::vector<double>& r)
{
    const size_t n = size_t(10 * kRate);
    l.assign(n, 0.0);
    r.assign(n, 0.0);
    if (s == kSilence)
        return;
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed)) * 0x1p-31;
    };
    for (size_t k = 0; k < n; ++k)
    {
        double a = 1.0;
        if (s == kSwept)
            a = std::pow(10.0, (-20.0 + 20.0 * std::sin(2.0 * 3.141592653589793 * 1.3 * double(k) / kRate)) / 20.0);
        l[k] = a * noise();
        r[k] = a * noise();
    }
}

void BM_Chain(benchmark::State& state)
{
    const uint32_t block = uint32_t(state.range(0));
    const ESignal signal = ESignal(state.range(1));
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040); // flush to zero, denormals are zero
    std::vector<double> l, r;
    makeSignal(signal, l, r);
    Chain chain;
    ulm::CPolyComp2Core& core = chain.comp.core();
    core.useWideStages(state.range(2) != 0);
    core.useEightLanes(state.range(2) == 2);
    if (core.stageLanes() != (state.range(2) == 0 ? 2 : state.range(2) == 1 ? 4 : 8))
    {
        state.SkipWithError("no such stage pass on this processor");
        return;
    }
    chain.setBlock(block);
    size_t at = 0;
    double worst = 0.0;
    for (int i = 0; i < 200; ++i, at = (at + block) % (l.size() - block))
        chain.run(l.data() + at, r.data() + at, block); // warm: pages and pool buffers exist
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        chain.run(l.data() + at, r.data() + at, block);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        worst = ns > worst ? ns : worst;
        at += block;
        if (at + block > l.size())
            at = 0;
    }
    _mm_setcsr(csr);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * block, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_ns_per_frame"] = worst / block;
}
// wide: the gain computer's stage pass two (0), four (1) or eight (2) stages a step.
BENCHMARK(BM_Chain)
    ->ArgNames({"frames", "signal", "wide"})
    ->ArgsProduct({{512, 64}, {kSwept, kFullScale, kSilence}, {0, 1, 2}});

void BM_ProcessSample(benchmark::State& state)
{
    // range 0: 0 for 14 stages (product defaults), 1 for 28 (attack 5 ms, inertia 1); range 1: level in dBFS.
    double values[11];
    std::memcpy(values, kProductDefaults, sizeof values);
    if (state.range(0) == 1)
    {
        values[0] = 0.005;
        values[1] = 1.0;
    }
    ulm::CModPolyComp2Module m;
    m.sampleRate = kRate;
    m.applyValues(values, true);
    // The level moves by up to +-0.5 dB around its mean so that the stages keep moving (a constant level
    // settles where no stage moves any more, and such samples are skipped).
    double levels[4096];
    uint32_t seed = 1;
    for (double& l : levels)
    {
        seed = seed * 1664525u + 1013904223u;
        l = std::pow(10.0, (double(state.range(1)) + double(int32_t(seed)) * 0x1p-32) / 20.0);
    }
    ulm::CPolyComp2Core& core = m.core();
    core.useWideStages(state.range(2) != 0);
    for (int i = 0; i < 48000; ++i)
        core.processSample(levels[i & 4095]); // settled
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(core.processSample(levels[i++ & 4095]));
    state.counters["stages"] = core.stageCount;
}
BENCHMARK(BM_ProcessSample)
    ->ArgNames({"long", "dB", "wide"})
    ->ArgsProduct({{0, 1}, {-60, -30, 0}, {0, 1}});

// A threshold change (0) recalibrates the make-up gain; a ratio change (1) also fits the knee to the new arc; an
// output gain change (2) reuses the last calibration.
void BM_ReadParams(benchmark::State& state)
{
    ulm::CModPolyComp2Module m;
    m.sampleRate = kRate;
    m.applyValues(kProductDefaults, true);
    double values[11];
    std::memcpy(values, kProductDefaults, sizeof values);
    constexpr int kChanged[3] = {2, 3, 9};
    const int changed = kChanged[state.range(0)];
    int i = 0;
    for (auto _ : state)
    {
        values[changed] = kProductDefaults[changed] + 0.001 * double(i++ & 255);
        m.applyValues(values, false);
        benchmark::DoNotOptimize(m.core().makeUpGain);
    }
}
BENCHMARK(BM_ReadParams)->ArgName("change")->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
