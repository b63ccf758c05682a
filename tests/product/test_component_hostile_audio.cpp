// Bad samples from the host: one infinity, or a NaN in every channel, must not leave the compressor's running
// states broken. Shortly after the bad sample the output is again what the same input without it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentHostileAudio = ProductTree;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 480;
constexpr int32 kBlocks = 160;              // 1.6 s
constexpr size_t kBad = size_t(kRate);      // the bad sample at 1 s
constexpr size_t kCompareFrom = kBad + 4800; // 0.1 s later

enum class Bad
{
    None,
    InfInOne,
    NaNInAll,
};

std::vector<std::vector<double>> renderSineWithBadSample(double oversampling, Bad bad)
{
    Component c;
    c.component->setParamNormalized(kOversampling, oversampling);
    c.start(kRate, kSample64);
    const double amplitude = std::pow(10.0, -14.0 / 20.0) * std::numbers::sqrt2; // -14 dBFS RMS
    std::vector<std::vector<double>> all(2), in(2, std::vector<double>(kBlock)), out;
    for (int32 b = 0; b < kBlocks; ++b)
    {
        for (int32 i = 0; i < kBlock; ++i)
        {
            const size_t n = size_t(b) * kBlock + size_t(i);
            const double v = amplitude * std::sin(2.0 * std::numbers::pi * 441.0 * double(n) / kRate);
            in[0][size_t(i)] = v;
            in[1][size_t(i)] = v;
            if (n != kBad) continue;
            if (bad == Bad::InfInOne) in[0][size_t(i)] = std::numeric_limits<double>::infinity();
            if (bad == Bad::NaNInAll)
                in[0][size_t(i)] = in[1][size_t(i)] = std::numeric_limits<double>::quiet_NaN();
        }
        EXPECT_EQ(c.block(in, out), kResultOk);
        for (size_t ch = 0; ch < 2; ++ch)
            all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
    }
    return all;
}

TEST_F(ComponentHostileAudio, StatesRecoverFromNonFiniteSamples)
{
    const double oversampling[] = {0.25, 0.7}; // 1X, 4X
    for (double factor : oversampling)
    {
        const auto clean = renderSineWithBadSample(factor, Bad::None);
        for (Bad bad : {Bad::InfInOne, Bad::NaNInAll})
        {
            SCOPED_TRACE(::testing::Message() << "oversampling " << factor << ", bad " << int(bad));
            const auto hit = renderSineWithBadSample(factor, bad);
            double worst = 0.0;
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = kCompareFrom; i < clean[ch].size(); ++i)
                {
                    ASSERT_TRUE(std::isfinite(hit[ch][i])) << "channel " << ch << " frame " << i;
                    worst = std::max(worst, std::fabs(hit[ch][i] - clean[ch][i]));
                }
            // The bad sample acts as a one-sample gap, whose traces have died away by then.
            EXPECT_LT(worst, 1e-12);
        }
    }
}

} // namespace
