// Partitioned FFT convolution beside the direct form, for the product's filter responses (65 taps at a latency
// of 32, 661 at 64, 1063 at 128): nanoseconds per sample over fixed blocks and random splits, and the worst block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "block_timing.h"
#include "dsp-primitives/CFFTConvolver.h"

namespace {

using namespace ulm;
using namespace benchblocks;

struct Response
{
    int32_t taps, latency;
};
constexpr Response kResponses[] = {{65, 32}, {661, 64}, {1063, 128}};

void Convolver(benchmark::State& state)
{
    const Response r = kResponses[state.range(0)];
    CSampleBufferPool pool;
    CFFTConvolverSet set;
    const std::vector<double> h = randomSignal(size_t(r.taps), 2);
    set.setKernel(pool.getSlot(0), r.latency, h.data(), r.taps);
    timeBlocks(state, int32_t(state.range(1)), [&](const double* in, double* out, int32_t n) {
        set.process(in, out, n);
    });
    set.destroy();
}

// The direct form: a history of the last taps - 1 inputs ahead of each block, one dot product per sample in four
// independent partial sums (what a compiler may not do itself under exact floating point).
void Direct(benchmark::State& state)
{
    const Response r = kResponses[state.range(0)];
    const std::vector<double> h = randomSignal(size_t(r.taps), 2);
    std::vector<double> reversed(h.rbegin(), h.rend());
    std::vector<double> line(size_t(r.taps) - 1 + 1024, 0.0);
    timeBlocks(state, int32_t(state.range(1)), [&](const double* in, double* out, int32_t n) {
        const size_t keep = size_t(r.taps) - 1;
        std::copy(in, in + n, line.begin() + long(keep));
        const double* c = reversed.data();
        for (int32_t i = 0; i < n; ++i)
        {
            const double* x = line.data() + i;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int32_t k = 0;
            for (; k + 4 <= r.taps; k += 4)
            {
                s0 += c[k] * x[k];
                s1 += c[k + 1] * x[k + 1];
                s2 += c[k + 2] * x[k + 2];
                s3 += c[k + 3] * x[k + 3];
            }
            for (; k < r.taps; ++k)
                s0 += c[k] * x[k];
            out[i] = (s0 + s1) + (s2 + s3);
        }
        std::copy(line.begin() + n, line.begin() + n + long(keep), line.begin());
    });
}

} // namespace

BENCHMARK(Convolver)->Apply(responseArguments);
BENCHMARK(Direct)->Apply(responseArguments);
BENCHMARK_MAIN();
