/*
 * Drives CModDelayModule through a one-channel rig at 48 kHz and checks the latency it reports,
 * the delay it settles on and the samples it puts out. Each test sets the latency before applying
 * the five values, and runs audio only after that. The audio tests feed a ramp that rises by 1 per
 * sample, so an output value names the input sample it came from.
 */
#include <gtest/gtest.h>

#include "Audio/Processes/CModDelay.h"
#include "dsp/module_test_support.h"

using ulm::CModDelayModule;
using dsptest::Block;
using dsptest::ModuleRig;

namespace {

// time, samples, trans-time, block-size, time-mode
struct DelayValues
{
    double v[5] = {0.0, 0.0, 0.01, 2048.0, 0.0};
};

// A ramp continues over several calls when start grows by the block length each time.
Block rampBlock(uint32_t n, double start)
{
    Block b(n);
    for (uint32_t k = 0; k < n; ++k)
        b[k] = start + k;
    return b;
}

} // namespace

TEST(LookAheadDelay, LatencyAndDelayCases)
{
    // Expected delay is the latency minus the time, or plus it when positive is set, and not below
    // 0. At 48 kHz, 10 ms is 480 samples and 4 ms is 192, giving 288 or 672.
    const struct
    {
        const char* what;
        bool inSeconds;
        double seconds;
        int32_t samples;
        bool positive;
        double time, extra, mode;
        uint32_t latency;
        int32_t delay;
    } cases[] = {
        {"look-ahead 4 ms of 10 ms", true, 0.010, 0, false, 0.004, 0, 0, 480, 288},
        {"time above the latency gives 0", true, 0.010, 0, false, 0.015, 0, 0, 480, 0},
        {"positive sign adds", true, 0.010, 0, true, 0.004, 0, 0, 480, 672},
        {"12 s cap before the latency", false, 0.0, 0, false, 20.0, 48000, 0, 0, 12 * 48000},
        {"cap then latency", false, 0.0, 100, true, 20.0, 48000, 0, 100, 100 + 12 * 48000},
        {"no latency: delay unchanged", false, 0.0, 0, false, 0.004, 0, 0, 0, 192},
        {"metres", false, 0.0, 0, true, 0.001, 0, 1, 0, 141},
        {"feet", false, 0.0, 0, true, 0.001, 0, 2, 0, 43},
        {"samples rounded half away", false, 0.0, 0, true, 0.0, 2.5, 0, 0, 3},
        {"negative latency reads 0", true, -0.5, 0, false, 0.004, 0, 0, 0, 192},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleRig<CModDelayModule> rig(1, 48000.0, 32);
        rig.m.setLatency(c.inSeconds, c.seconds, c.samples, c.positive);
        DelayValues v;
        v.v[0] = c.time;
        v.v[1] = c.extra;
        v.v[4] = c.mode;
        rig.m.applyValues(v.v, 0, true);
        EXPECT_EQ(rig.m.latencyInEffect(), c.latency);
        // The rig's third argument, 32, is the input's own latency, which the record must include.
        EXPECT_EQ(rig.m.records[0].latency, 32 + c.latency);
        EXPECT_EQ(rig.m.line().mainTap().delay(), c.delay);
        EXPECT_FALSE(rig.m.line().mainTap().isFading());
    }
}

TEST(LookAheadDelay, DelaysByTheSetDelayAndPrimesWithTheFirstInput)
{
    for (bool primed : {false, true})
    {
        ModuleRig<CModDelayModule> rig(1, 48000.0);
        rig.m.setLatency(true, 0.010, 0, false);
        rig.m.setCompInput(primed);
        DelayValues v;
        v.v[0] = 0.004;
        rig.m.applyValues(v.v, 0, true);
        Block out;
        for (int b = 0; b < 3; ++b)
        {
            const Block o = rig.run({rampBlock(256, 1.0 + 256 * b)})[0];
            out.insert(out.end(), o.begin(), o.end());
        }
        // The ramp starts at 1 so that its first sample differs from silence: out[288] is 1, and
        // earlier outputs are 1 when primed, 0 otherwise.
        for (int k = 0; k < 768; ++k)
            ASSERT_EQ(out[k], k >= 288 ? double(k - 288 + 1) : primed ? 1.0 : 0.0) << k << " " << primed;
    }
}

TEST(LookAheadDelay, ATimeChangeFadesAndKeepsTheContent)
{
    ModuleRig<CModDelayModule> rig(1, 48000.0);
    DelayValues v;
    v.v[0] = 0.001;  // 48 samples
    v.v[2] = 0.001;  // fades over 48 samples
    rig.m.applyValues(v.v, 0, true);
    double next = 1.0;
    for (int b = 0; b < 4; ++b, next += 64)
        rig.run({rampBlock(64, next)});
    v.v[0] = 0.002; // 96 samples
    // Bit 0 marks v[0], the value just changed; unlike the first call, this one must start a fade.
    rig.m.applyValues(v.v, 1u << 0, false);
    EXPECT_TRUE(rig.m.line().mainTap().isFading());
    EXPECT_EQ(rig.m.line().mainTap().delay(), 96);
    Block out;
    for (int b = 0; b < 4; ++b, next += 64)
    {
        const Block o = rig.run({rampBlock(64, next)})[0];
        out.insert(out.end(), o.begin(), o.end());
    }
    // After the fade, every sample is the input 96 samples back, including those written before the change.
    const double first = 257.0;
    // The 256 samples already run end at 256, so the ramp resumes at 257. At k = 48 the expected
    // value is 209, written before the change.
    for (int k = 48; k < 256; ++k)
        ASSERT_EQ(out[k], first + k - 96) << k;
    // During the fade the output lies between the two reads.
    EXPECT_GT(out[24], first + 24 - 96);
    // At k = 24 the two reads are 185 and 209.
    EXPECT_LT(out[24], first + 24 - 48);
}
