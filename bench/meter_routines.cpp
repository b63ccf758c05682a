// The meter routines and the wave statistics at 512-sample blocks, each beside a bare loop of the same
// per-sample recurrence (no 25 ms blocks, no hold, no window bookkeeping). Nanoseconds per sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/Processes/CModMeter.h"

namespace {

// At 48 kHz this is about 10.7 ms, so a 25 ms block of 1200 samples spans more than two
// iterations. The state of the core and of the averaging loops therefore carries over between
// iterations.
constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

// Deterministic, so two calls return equal vectors. The sine advances 25.6 radians over the block,
// about four periods, and the small ramp repeats every 13 samples.
std::vector<double> signal()
{
    std::vector<double> x(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        x[i] = 0.5 * std::sin(0.05 * i) + 0.01 * double(i % 13);
    return x;
}

struct CoreRig
{
    explicit CoreRig(ulm::CMeterCore::ERoutine routine)
    {
        // The mode flags are set before setup and start, and the bias argument is derived from
        // them.
        core.gainMode = routine == ulm::CMeterCore::kGain;
        core.difference = routine == ulm::CMeterCore::kDifference;
        const bool bias = core.gainMode || core.difference;
        core.setup(kRate, routine == ulm::CMeterCore::kLoudness ? 0.4 : 0.002, 0.75, 1.0, bias,
                   routine == ulm::CMeterCore::kLoudness);
        history.resize(40);
        // 0.4 s at 48 kHz is 19200 samples, matching the loudness time passed to setup.
        window.resize(19200);
        // Both vectors have their final size before their data pointers are handed over; resizing
        // one later could move its storage. 40 blocks of 1200 samples cover one second.
        core.start(history.data(), 40, 1200, window.data(), 19200);
    }
    ulm::CMeterCore core;
    std::vector<double> history, window;
};

void routine(benchmark::State& state)
{
    const auto which = ulm::CMeterCore::ERoutine(state.range(0));
    CoreRig rig(which);
    const auto x = signal(), y = signal();
    for (auto _ : state)
    {
        rig.core.run(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(rig.core.level);
        benchmark::DoNotOptimize(rig.core.powerA);
    }
    // Items are samples, not blocks, which makes the rows comparable per sample.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void bareLevel(benchmark::State& state)
{
    const auto x = signal();
    const double c1 = 0.3, c2 = 0.0001;
    double a = 0, lv = 0, ext = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const double p = x[i] * x[i];
            ext = std::max(ext, p);
            a += (p - a) * c1;
            // Rises at once, falls slowly: from zero, a power of 0.25 gives a = 0.075 and lv =
            // 0.075; a following silent sample drops a to 0.0525 but lv only to 0.07499775.
            lv = a > lv ? a : lv + (a - lv) * c2;
            ext = std::max(ext, lv);
        }
        benchmark::DoNotOptimize(lv);
        benchmark::DoNotOptimize(ext);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void bareGain(benchmark::State& state)
{
    const auto x = signal();
    const double c1 = 0.3, c2 = 0.0001, c3 = 0.00001;
    double a = 1, lv = 1, ext = 1, b = 1;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const double sq = x[i] * x[i];
            // Divides by the baseline from before this sample. It starts at 1 and decays only by a
            // small fraction per step, so the first division is defined even for a zero sample.
            const double p = sq / b;
            b += (sq - b) * c3;
            ext = std::min(ext, p);
            a += (p - a) * c1;
            // The mirror of the level loop: falls at once and recovers slowly, so the extreme is a
            // minimum.
            lv = a < lv ? a : lv + (a - lv) * c2;
            ext = std::min(ext, lv);
        }
        benchmark::DoNotOptimize(lv);
        benchmark::DoNotOptimize(ext);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void bareDifference(benchmark::State& state)
{
    const auto x = signal(), y = signal();
    const double c1 = 0.3, c3 = 0.00001;
    double a = 1, b = 1, bs = 1, lv = 1, ext = 1;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            a += (x[i] * x[i] - a) * c1;
            b += (y[i] * y[i] - b) * c1;
            // The small offsets keep the quotient defined when both averages reach zero. Here x
            // and y are equal, so q stays 1 while the full arithmetic still runs.
            const double q = (a + 1e-15) / (b + 1e-15);
            bs += (q - bs) * c3;
            lv = q / bs;
            ext = std::min(ext, lv);
        }
        benchmark::DoNotOptimize(lv);
        benchmark::DoNotOptimize(ext);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void bareLoudness(benchmark::State& state)
{
    const auto x = signal();
    // Only supplies the filter coefficients and must outlive h and s, which point into its core;
    // its run is not called.
    CoreRig rig(ulm::CMeterCore::kLoudness);
    const double* h = rig.core.highPass;
    const double* s = rig.core.shelf;
    double hm0 = 0, hm1 = 0, sm0 = 0, sm1 = 0, a = 0, ext = 0;
    std::vector<double> window(19200, 0.0);
    uint32_t index = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            ext = std::max(ext, std::fabs(x[i]));
            const double hw = x[i] + h[3] * hm0 + h[4] * hm1;
            const double hy = h[0] * hw + h[1] * hm0 + h[2] * hm1;
            // The older state must be shifted before the newer one is overwritten, or both would
            // hold hw.
            hm1 = hm0;
            hm0 = hw;
            const double sw = hy + s[3] * sm0 + s[4] * sm1;
            const double k = s[0] * sw + s[1] * sm0 + s[2] * sm1;
            sm1 = sm0;
            sm0 = sw;
            const double e = k * k;
            // Running sum over the last 19200 energies: the slot about to be overwritten holds the
            // oldest one, or zero during the first pass.
            a += e - window[index];
            window[index] = e;
            // The ring is walked downwards, wrapping from 0 to 19199.
            index = index == 0 ? 19199 : index - 1;
        }
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(ext);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void waveStatistics(benchmark::State& state)
{
    // The wave module's accumulation: largest magnitude of non-positive samples and largest positive sample.
    const auto x = signal();
    double neg = 0, pos = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const double v = x[i];
            // Zero takes this branch and changes nothing; -0.3 would raise neg to 0.3.
            if (v <= 0.0)
            {
                if (-v > neg) neg = -v;
            }
            else if (v > pos)
                pos = v;
        }
        benchmark::DoNotOptimize(neg);
        benchmark::DoNotOptimize(pos);
        // Each block starts afresh, unlike the averaging loops.
        neg = pos = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void bareMax(benchmark::State& state)
{
    const auto x = signal();
    double lo = 0, hi = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            // Keeps the sign, so lo is at most zero where the wave statistics store a positive
            // magnitude.
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
        lo = hi = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

} // namespace

// The argument is the enumerator that routine reads back through state.range(0), letting one
// function serve four rows.
BENCHMARK(routine)->Arg(ulm::CMeterCore::kLevel)->Name("level");
BENCHMARK(bareLevel)->Name("level, bare loop");
BENCHMARK(routine)->Arg(ulm::CMeterCore::kGain)->Name("gain, bias");
BENCHMARK(bareGain)->Name("gain, bare loop");
BENCHMARK(routine)->Arg(ulm::CMeterCore::kDifference)->Name("difference, bias");
BENCHMARK(bareDifference)->Name("difference, bare loop");
BENCHMARK(routine)->Arg(ulm::CMeterCore::kLoudness)->Name("loudness");
BENCHMARK(bareLoudness)->Name("loudness, bare loop");
BENCHMARK(waveStatistics)->Name("wave statistics");
BENCHMARK(bareMax)->Name("wave, bare min/max loop");
BENCHMARK_MAIN();
