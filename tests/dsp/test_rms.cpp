/*
 * Feeds blocks to a running RMS module and compares single samples, mostly for exact equality,
 * with hand-computed values or a second module. The settings go in first through applyValues,
 * which takes a frequency and a one- or two-stage choice; the blocks then go through run. Power
 * carries over from one run to the next, so a signal may be split over several blocks. The output
 * is the root of the smoothed square plus a floor of 1e-15.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "Audio/Processes/CModRMS.h"
#include "dsp/module_test_support.h"

using ulm::CModRMSModule;
using dsptest::Block;
using dsptest::ModuleRig;

TEST(RunningRMS, SilenceGivesTheFloorAndAConstantSettlesAtItsSize)
{
    for (double type : {0.0, 1.0})
    {
        ModuleRig<CModRMSModule> rig(1, 48000.0);
        rig.m.applyValues(4000.0, type);
        EXPECT_EQ(rig.m.twoStages(), type != 0.0);
        const Block out = rig.run({Block(64, 0.0)})[0];
        for (double v : out)
            EXPECT_EQ(v, 1e-15);
        Block last;
        // 40 blocks of 512 are 20480 samples, about 0.43 s, long enough for the power to reach
        // 0.25; the negative input shows that only its size counts.
        for (int i = 0; i < 40; ++i)
            last = rig.run({Block(512, -0.5)})[0];
        EXPECT_NEAR(last.back(), 0.5 + 1e-15, 1e-15) << type;
    }
}

TEST(RunningRMS, RecurrenceExactlyAndReadsRestartFromSilence)
{
    ModuleRig<CModRMSModule> rig(1, 44100.0);
    rig.m.applyValues(1000.0, 1.0);
    const double w = 2.0 * std::numbers::pi * 1000.0 / 44100.0;
    const double cw = std::cos(w);
    // At 1000 Hz and 44100 this gives about 0.133.
    const double c = cw - 1.0 + std::sqrt((2.0 - cw) * (2.0 - cw) - 1.0);
    EXPECT_EQ(rig.m.coefficient(), c);
    Block in(100);
    for (int k = 0; k < 100; ++k)
        in[k] = std::sin(0.1 * k);
    const Block out = rig.run({in})[0];
    double y1 = 0, y2 = 0;
    for (int k = 0; k < 100; ++k)
    {
        y1 = y1 + (in[k] * in[k] - y1) * c;
        // The second stage takes y1 already updated for this sample; using the previous y1 would
        // add a sample of delay and break the exact match.
        y2 = y2 + (y1 - y2) * c;
        ASSERT_EQ(out[k], std::sqrt(y2) + 1e-15) << k;
    }
    // A new read clears the power: the output restarts from the floor's neighbourhood.
    rig.m.applyValues(1000.0, 1.0);
    EXPECT_EQ(rig.run({Block(1, 0.0)})[0][0], 1e-15);
}

// The cosine mirrors around half the rate, so the coefficient falls again above it: about 0.83 at
// 24000, 0.62 at 40000 and nearly 0 at 47999. A clamp would hold it at 0.83.
TEST(RunningRMS, FrequencyAboveHalfTheRateIsNotClamped)
{
    ModuleRig<CModRMSModule> rig(1, 48000.0);
    rig.m.applyValues(24000.0, 0.0);
    const double atNyquist = rig.m.coefficient();
    rig.m.applyValues(40000.0, 0.0);
    EXPECT_LT(rig.m.coefficient(), atNyquist);
    rig.m.applyValues(47999.0, 0.0);
    EXPECT_LT(rig.m.coefficient(), 1e-3);
}

// A sample that is not a finite number counts as silence, so the running power stays a number; a power that
// overflows all the same starts again from silence.
TEST(RunningRMS, NonFiniteSamplesCountAsSilence)
{
    Block in(200);
    for (int k = 0; k < 200; ++k)
        in[k] = 0.3 * std::sin(0.05 * k);
    for (double type : {0.0, 1.0})
        for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 1e200})
        {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << bad);
            ModuleRig<CModRMSModule> hitRig(1, 48000.0), gapRig(1, 48000.0);
            hitRig.m.applyValues(4000.0, type);
            gapRig.m.applyValues(4000.0, type);
            Block hit = in, gap = in;
            hit[100] = bad;
            gap[100] = 0.0;
            const Block got = hitRig.run({hit})[0];
            const Block finite = gapRig.run({gap})[0];
            if (std::isfinite(bad))
            {
                // 1e200 squared overflows: the power restarts from silence, as a fresh module would.
                ModuleRig<CModRMSModule> fresh(1, 48000.0);
                fresh.m.applyValues(4000.0, type);
                // Sample 100 leaves no power behind, so a fresh module fed from sample 101 must
                // match exactly.
                const Block after = fresh.run({Block(in.begin() + 101, in.end())})[0];
                EXPECT_EQ(got[100], 1e-15);
                for (int k = 101; k < 200; ++k)
                    ASSERT_EQ(got[k], after[size_t(k - 101)]) << k;
                continue;
            }
            for (int k = 0; k < 200; ++k)
                ASSERT_EQ(got[k], finite[k]) << k;
            // A second block compares the power carried over, not just the outputs already seen.
            EXPECT_EQ(hitRig.run({in})[0], gapRig.run({in})[0]);
        }
}
