// The half-band form beside a convolver set of the whole response with the same first partition: equal outputs
// for zero-stuffed input (whose empty phase goes idle and comes back for a late sample), for input in both
// phases with samples that are not finite, across a reset, under random block splits; which responses fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "Audio/Processes/HalfbandFIR.h"
#include "dsp-primitives/CFFTConvolver.h"
#include "dsp-primitives/CSampleBufferPool.h"
#include "dsp/filter_test_support.h"

namespace {

using flttest::noise;
using ulm::CFFTConvolverSet;
using ulm::SHalfbandFIR;

// A windowed sinc with its cutoff at a quarter of the rate, 2 half + 1 taps; the taps at even offsets from the
// centre (zero in exact arithmetic) are set to +-residue, as a design's rounding leaves them.
std::vector<double> quarterBand(int32_t half, double residue)
{
    std::vector<double> h(size_t(2 * half + 1));
    h[size_t(half)] = 0.5;
    for (int32_t k = 1; k <= half; ++k)
    {
        const double window = 0.54 + 0.46 * std::cos(std::numbers::pi * k / (half + 1));
        const double v = k % 2 ? std::sin(std::numbers::pi * k / 2) / (std::numbers::pi * k) * window
                               : (k % 4 ? residue : -residue);
        h[size_t(half + k)] = h[size_t(half - k)] = v;
    }
    return h;
}

struct HalfbandRig
{
    HalfbandRig(const std::vector<double>& h, int32_t partition) : slot(pool.getSlot(0))
    {
        built = half.init(slot, h.data(), int32_t(h.size()), partition) &&
                full.setKernel(slot, partition, h.data(), int32_t(h.size()));
    }
    ~HalfbandRig()
    {
        half.release();
        full.destroy();
    }

    // Both over x in blocks of 1..maxBlock samples; true when the half-band form left its phase 1 idle in a
    // block at or after idleFrom.
    bool run(const std::vector<double>& x, std::vector<double>& a, std::vector<double>& b, uint32_t maxBlock,
             uint32_t seed, size_t idleFrom = 0, size_t resetAt = 0)
    {
        std::mt19937 random(seed);
        a.assign(x.size(), 0.0);
        b.assign(x.size(), 0.0);
        bool idle = false;
        for (size_t done = 0; done < x.size();)
        {
            size_t n = 1 + random() % maxBlock;
            if (n > x.size() - done)
                n = x.size() - done;
            if (resetAt > done && resetAt < done + n)
                n = resetAt - done;
            if (done == resetAt && resetAt > 0)
            {
                half.reset();
                full.reset();
            }
            half.process(x.data() + done, a.data() + done, int32_t(n));
            full.process(x.data() + done, b.data() + done, int32_t(n));
            idle = idle || (done >= idleFrom && n >= 2 && half.phaseIdle(1));
            done += n;
        }
        return idle;
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* slot;
    SHalfbandFIR half;
    CFFTConvolverSet full;
    bool built = false;
};

void expectEqual(const std::vector<double>& a, const std::vector<double>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_NEAR(a[n], b[n], 1e-12) << what << " sample " << n;
}

TEST(HalfbandFIR, ZeroStuffedInputLeavesTheEmptyPhaseIdleAndMatchesTheFullConvolution)
{
    for (int32_t partition : {32, 64, 256})
    {
        SCOPED_TRACE(partition);
        HalfbandRig rig(quarterBand(330, 1e-18), partition);
        ASSERT_TRUE(rig.built);
        // Upsampled noise (starting away from zero, so the empty phase is primed with it), then a late sample
        // in the empty phase after it went idle.
        const std::vector<double> x0 = noise(15000, 5);
        std::vector<double> u(30000, 0.0);
        for (size_t k = 0; k < x0.size(); ++k)
            u[2 * k] = 2.0 * x0[k];
        u[25001] = 0.75;
        std::vector<double> a, b;
        EXPECT_TRUE(rig.run(u, a, b, 700, 3, 0));
        expectEqual(a, b, "zero-stuffed");
        // The late sample comes through both phases' outputs around its own delay.
        EXPECT_NE(a[25001 + size_t(partition) + 330], 0.0);
    }
}

TEST(HalfbandFIR, InputInBothPhasesWithNonFiniteSamplesAndAReset)
{
    HalfbandRig rig(quarterBand(330, -2e-18), 64);
    ASSERT_TRUE(rig.built);
    std::vector<double> x = noise(12000, 9);
    x[1001] = std::numeric_limits<double>::quiet_NaN();
    x[2000] = -std::numeric_limits<double>::infinity();
    std::vector<double> a, b;
    EXPECT_FALSE(rig.run(x, a, b, 300, 4));
    expectEqual(a, b, "noise");
    // A reset at an odd position: both prime again from the next block's first sample.
    rig.run(x, a, b, 500, 8, 0, 6001);
    expectEqual(a, b, "reset");
    // Single samples, so every chunk starts in the other phase.
    rig.half.reset();
    rig.full.reset();
    rig.run(std::vector<double>(x.begin(), x.begin() + 2000), a, b, 1, 1);
    expectEqual(a, b, "single samples");
}

TEST(HalfbandFIR, WhichResponsesFit)
{
    const std::vector<double> h = quarterBand(330, 1e-18);
    EXPECT_TRUE(SHalfbandFIR::fits(h.data(), int32_t(h.size()), 32));
    EXPECT_TRUE(SHalfbandFIR::fits(h.data(), int32_t(h.size()), 128));
    EXPECT_FALSE(SHalfbandFIR::fits(h.data(), int32_t(h.size()), 16)) << "half of it below the smallest partition";
    EXPECT_FALSE(SHalfbandFIR::fits(h.data(), int32_t(h.size()), 96)) << "not a power of two";
    const std::vector<double> loud = quarterBand(330, 1e-9);
    EXPECT_FALSE(SHalfbandFIR::fits(loud.data(), int32_t(loud.size()), 64)) << "zeros that are not zero";
    const std::vector<double> oddCentre = quarterBand(331, 0.0);
    EXPECT_FALSE(SHalfbandFIR::fits(oddCentre.data(), int32_t(oddCentre.size()), 64));
    EXPECT_FALSE(SHalfbandFIR::fits(h.data(), int32_t(h.size()) - 1, 64)) << "even length";
    std::vector<double> bad = h;
    bad[7] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(SHalfbandFIR::fits(bad.data(), int32_t(bad.size()), 64));
}

} // namespace
