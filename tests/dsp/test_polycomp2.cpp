#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/Processes/CModPolyComp2.h"
#include "support/rt_counter.h"

using ulm::CModPolyComp2Module;
using ulm::CPolyComp2Core;

namespace {

// attack, inertia, threshold, ratio, knee, auto-gain, attack-mult, release-mult, outgain1, outgain2, drymix
struct PolyCompValues
{
    double v[11] = {0.01, 0.5, 1.0, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0}; // unlinked defaults
};

PolyCompValues productDefaults()
{
    PolyCompValues p;
    const double v[11] = {0.02, 0.5, -24.0, 1.0 / 1.3, 24.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0};
    std::copy(v, v + 11, p.v);
    return p;
}

CModPolyComp2Module& made(CModPolyComp2Module& m, const PolyCompValues& v, double rate = 48000.0)
{
    m.sampleRate = rate;
    m.applyValues(v.v, true);
    return m;
}

// Two modules with the product's defaults and the given attack mode, their cores on the given stage pass; false
// where this processor has no wide pass.
bool madeTwins(CModPolyComp2Module& a, CModPolyComp2Module& b, PolyCompValues& v, bool wide, double attackMode)
{
    v = productDefaults();
    v.v[6] = attackMode;
    return made(a, v).core().useWideStages(wide) == wide && made(b, v).core().useWideStages(wide) == wide;
}

} // namespace

TEST(GainComputer, SlopeFromTheRatioIsClamped)
{
    const struct
    {
        double ratio, slope;
    } cases[] = {{0.5, -0.5}, {0.9999, 0.9999 - 1.0}, {1.0, -9.999999999998899e-05}, {3.0, -9.999999999998899e-05},
                 {0.002, -1.0}, {0.0, -1.0}, {-1.0, -1.0}, {0.0021, 0.0021 - 1.0}};
    for (const auto& c : cases)
    {
        CModPolyComp2Module m;
        PolyCompValues v;
        v.v[3] = c.ratio;
        EXPECT_EQ(made(m, v).core().slope, c.slope) << c.ratio;
    }
}

TEST(GainComputer, StageLayouts)
{
    const struct
    {
        double attack, inertia;
        int32_t stages, split;
    } cases[] = {{0.02, 0.5, 14, 8}, {0.005, 1.0, 28, 16}};
    for (const auto& c : cases)
    {
        CModPolyComp2Module m;
        PolyCompValues v;
        v.v[0] = c.attack;
        v.v[1] = c.inertia;
        const CPolyComp2Core& core = made(m, v).core();
        EXPECT_EQ(core.stageCount, c.stages) << c.attack;
        EXPECT_EQ(core.split, c.split) << c.attack;
    }
}

TEST(GainComputer, ValuesOutsideTheRangesEndTheLayoutWithFiniteOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double attacks[] = {0.0, -1.0, nan, 1e-9, 0.02};
    const double inertias[] = {2.0, -1.0, nan, 0.5};
    for (double attack : attacks)
        for (double inertia : inertias)
        {
            CModPolyComp2Module m;
            PolyCompValues v = productDefaults();
            v.v[0] = attack;
            v.v[1] = inertia;
            CPolyComp2Core& core = made(m, v).core();
            EXPECT_LE(core.stageCount, CPolyComp2Core::kMaxStages) << attack << " " << inertia;
            EXPECT_TRUE(std::isfinite(core.makeUpGain));
            for (double level : {0.0, 0.01, 1.0, 10.0})
                EXPECT_TRUE(std::isfinite(core.processSample(level))) << attack << " " << inertia << " " << level;
        }
}

TEST(GainComputer, MakeUpGainCases)
{
    {
        // Unlinked defaults: every calibration level lies below the curve.
        CModPolyComp2Module m;
        EXPECT_EQ(made(m, PolyCompValues()).core().makeUpGain, 1.0);
    }
    {
        // Auto gain off: the manual output gain.
        CModPolyComp2Module m;
        PolyCompValues v = productDefaults();
        v.v[5] = 0.0;
        v.v[8] = 1.75;
        EXPECT_EQ(made(m, v).core().makeUpGain, 1.75);
    }
    {
        // Auto gain on with full dry mix: the auto output gain exactly, and every output is exactly 1.0.
        CModPolyComp2Module m;
        PolyCompValues v = productDefaults();
        v.v[9] = 0.625;
        v.v[10] = 1.0;
        CPolyComp2Core& core = made(m, v).core();
        EXPECT_EQ(core.makeUpGain, 0.625);
        for (double level : {0.0, 1e-6, 0.5, 1.0, 30.0})
            EXPECT_EQ(core.processSample(level), 1.0) << level;
    }
    double full = 0.0, partial = 0.0;
    {
        CModPolyComp2Module m;
        full = made(m, productDefaults()).core().makeUpGain;
        EXPECT_GT(full, 1.0);
        for (double rate : {44100.0, 96000.0})
        {
            CModPolyComp2Module other;
            EXPECT_EQ(made(other, productDefaults(), rate).core().makeUpGain, full) << rate;
        }
        EXPECT_EQ(m.core().stageCount, 14);
        EXPECT_EQ(m.core().split, 8);
        EXPECT_EQ(m.core().m, full); // first read: m starts at the make-up gain
    }
    {
        CModPolyComp2Module m;
        PolyCompValues v = productDefaults();
        v.v[10] = 0.5;
        partial = made(m, v).core().makeUpGain;
        EXPECT_LT(partial, full);
    }
    {
        // "outgain2" scales the calibrated value.
        CModPolyComp2Module m;
        PolyCompValues v = productDefaults();
        v.v[9] = 2.0;
        EXPECT_EQ(made(m, v).core().makeUpGain, 2.0 * full);
    }
}

TEST(GainComputer, SilenceKeepsUnityAndTheKneeJoinsBothLines)
{
    CModPolyComp2Module m;
    CPolyComp2Core& core = made(m, productDefaults()).core();
    for (int i = 0; i < 100; ++i)
        core.processSample(0.0);
    for (int32_t i = 0; i < core.stageCount; ++i)
        EXPECT_EQ(core.states[i], 1.0);

    // Knee 24 dB: the arc starts on the 0 dB line at -12 dB overshoot and meets the slope line tangentially.
    EXPECT_EQ(core.kneeStart, -12.0);
    auto arc = [&](double d) { return core.arcCentre + std::sqrt(core.arcRadius2 - (d - core.kneeStart) * (d - core.kneeStart)); };
    EXPECT_NEAR(arc(core.kneeStart), 0.0, 1e-12);
    EXPECT_NEAR(arc(core.kneeEnd), core.slope * core.kneeEnd, 1e-9);
    const double h = 1e-6;
    EXPECT_NEAR((arc(core.kneeEnd) - arc(core.kneeEnd - h)) / h, core.slope, 1e-4);
}

TEST(GainComputer, AChangeKeepsStatesAndGlidesTheMakeUpGain)
{
    CModPolyComp2Module m;
    CPolyComp2Core& core = made(m, productDefaults()).core();
    for (int i = 0; i < 4800; ++i)
        core.processSample(0.8);
    double before[CPolyComp2Core::kMaxStages];
    std::copy(core.states, core.states + core.stageCount, before);
    const double mBefore = core.m;
    const double makeUpBefore = core.makeUpGain;

    PolyCompValues v = productDefaults();
    v.v[2] = -40.0;
    m.applyValues(v.v, false);
    EXPECT_EQ(core.stageCount, 14);
    for (int32_t i = 0; i < core.stageCount; ++i)
        EXPECT_EQ(core.states[i], before[i]) << i;
    EXPECT_EQ(core.m, mBefore);
    EXPECT_NE(core.makeUpGain, makeUpBefore);
    // One sample later m has moved towards the new make-up gain by the 125 Hz coefficient.
    core.processSample(0.8);
    EXPECT_EQ(core.m, mBefore + (core.makeUpGain - mBefore) * core.mCoefficient);

    // reset: unity states, m at the make-up gain.
    m.reset();
    for (int32_t i = 0; i < CPolyComp2Core::kMaxStages; ++i)
        EXPECT_EQ(core.states[i], 1.0);
    EXPECT_EQ(core.m, core.makeUpGain);
}

TEST(GainComputer, ASteadyLoudLevelSettlesWhereTheFedBackLevelMeetsTheCurve)
{
    // Hard knee at -20 dB, 2:1, no make-up. Settled, every state holds the target t = 10^(G/20), and the gain is
    // t^e with e = (split - 4) / 2 (square roots of the attack group) + (n - split) (the release group). The
    // level is measured after the gain: G = -0.5 (e G + 20) at 0 dBFS, so G = -10 / (1 + e / 2).
    CModPolyComp2Module m;
    PolyCompValues v;
    v.v[0] = 0.005;
    v.v[2] = -20.0;
    v.v[5] = 0.0;
    CPolyComp2Core& core = made(m, v).core();
    const double e = 0.5 * (core.split - 4) + (core.stageCount - core.split);
    double g = 0.0;
    for (int i = 0; i < 48000 * 20; ++i)
        g = core.processSample(1.0);
    EXPECT_NEAR(20.0 * std::log10(g), e * (-10.0 / (1.0 + 0.5 * e)), 1e-6);
}

TEST(GainComputer, SamplesFollowTheStageByStageRecurrence)
{
    // The recurrence as written, stage after stage, in long double with the library's log and exp; the core moves
    // all stages at once from the previous states and uses its own log and exp, so both agree to rounding.
    struct Plain
    {
        long double s[CPolyComp2Core::kMaxStages];
        long double m;
        long double run(const CPolyComp2Core& c, long double x)
        {
            long double g = 1.0L;
            if (c.split >= 5)
                for (int32_t i = 4; i < c.split; ++i)
                    g = g * (c.attackMode != 0 ? std::sqrt(s[i]) : s[i]);
            for (int32_t i = c.split; i < c.stageCount; ++i)
                g = g * (c.releaseMode != 0 ? s[i] : s[i] * s[i]);
            const long double d = 20.0L * std::log10(x * g) - c.threshold;
            long double gdb = 0.0L;
            if (d > c.kneeStart)
                gdb = d < c.kneeEnd ? c.arcCentre + std::sqrt(c.arcRadius2 - (d - c.kneeStart) * (d - c.kneeStart))
                                    : c.slope * d;
            const long double t = std::pow(10.0L, gdb / 20.0L);
            if (c.stageCount > 0)
                s[0] = s[0] + (t - s[0]) * c.coefficients[0];
            for (int32_t i = 1; i < c.stageCount; ++i)
                s[i] = s[i] + (s[i - 1] - s[i]) * c.coefficients[i];
            m = m + (c.makeUpGain - m) * c.mCoefficient;
            return m * g * c.wet + c.dryMix;
        }
    };
    // Layouts with the attack group, with none (split 4) and with stages below 4 in the product (split 2); the
    // stage pass two and four stages a step.
    const double layouts[][2] = {{0.02, 0.5}, {0.005, 1.0}, {0.1, 0.0}, {0.15, 0.0}, {0.5, 0.3}};
    // Ratio and knee: the product's, the steepest ratio with the widest knee, and 6:1 with it.
    const double curves[][2] = {{1.0 / 1.3, 24.0}, {0.002, 40.0}, {1.0 / 6.0, 40.0}};
    for (const auto& curve : curves)
    for (bool wide : {false, true})
    for (const auto& layout : layouts)
        for (double attackMode : {0.0, 1.0})
            for (double releaseMode : {0.0, 1.0})
            {
                CModPolyComp2Module m;
                PolyCompValues v = productDefaults();
                v.v[0] = layout[0];
                v.v[1] = layout[1];
                v.v[6] = attackMode;
                v.v[7] = releaseMode;
                v.v[10] = 0.25;
                v.v[3] = curve[0];
                v.v[4] = curve[1];
                CPolyComp2Core& core = made(m, v).core();
                if (core.useWideStages(wide) != wide)
                    continue; // not on this processor
                Plain plain;
                std::copy(core.states, core.states + CPolyComp2Core::kMaxStages, plain.s);
                plain.m = core.m;
                uint32_t seed = 7;
                double worst = 0.0;
                for (int k = 0; k < 20000; ++k)
                {
                    seed = seed * 1664525u + 1013904223u;
                    // Sections below, in and above the knee.
                    const double level = std::pow(10.0, (-70.0 + 70.0 * ((k / 2000) % 3) / 2.0) / 20.0) *
                                         (0.5 + double(seed >> 8) * 0x1p-25);
                    if (k == 10000)
                    {
                        v.v[2] = -30.0; // a change in the middle keeps both in step
                        m.applyValues(v.v, false);
                    }
                    const long double want = plain.run(core, level);
                    const double got = core.processSample(level);
                    worst = std::max(worst, double(std::fabs((got - want) / want)));
                }
                EXPECT_LT(worst, 1e-12) << curve[0] << " " << curve[1] << " " << wide << " " << layout[0] << " "
                                        << attackMode << " " << releaseMode;
                for (int32_t i = 0; i < core.stageCount; ++i)
                    EXPECT_NEAR(core.states[i], double(plain.s[i]), 1e-12) << i;
            }
}

TEST(GainComputer, SkippedStillPassesChangeNoResult)
{
    // Silence at unity, about ten seconds of silence after a loud passage (the slowest stage stops short of 1)
    // and a steady quiet level reach states that a pass no longer moves; the core then skips passes. A twin that
    // never skips gives the same bits throughout.
    for (bool wide : {false, true})
    for (double attackMode : {0.0, 1.0})
    {
        CModPolyComp2Module a, b;
        PolyCompValues v;
        if (!madeTwins(a, b, v, wide, attackMode))
            continue;
        CPolyComp2Core& skipping = a.core();
        CPolyComp2Core& full = b.core();
        full.skipStillPasses(false);
        const struct
        {
            double level;
            int samples;
        } sections[] = {{0.0, 2000}, {1.0, 200000}, {0.0, 600000}, {0.3, 5000}, {1e-3, 300000}, {0.0, 100}};
        int k = 0;
        for (const auto& section : sections)
            for (int i = 0; i < section.samples; ++i, ++k)
            {
                const double want = full.processSample(section.level);
                ASSERT_EQ(skipping.processSample(section.level), want) << k;
            }
        for (int32_t i = 0; i < skipping.stageCount; ++i)
            EXPECT_EQ(skipping.states[i], full.states[i]) << i;
    }
}

TEST(GainComputer, BlocksOfAnyLengthGiveTheSamplesOfOneAtATime)
{
    // What the core carries from block to block (the gain product's log among it) does not depend on where
    // blocks begin: random block lengths give the bits of one sample at a time, through silence, the knee,
    // loud passages and jumps between them (silence with zero and subnormal levels among normal ones), and a new
    // curve half-way (which keeps the states). The values are read again before every block (as the graph does
    // while a value glides): the same curve changes nothing.
    for (bool wide : {false, true})
    for (double attackMode : {0.0, 1.0})
    {
        CModPolyComp2Module a, b;
        PolyCompValues v;
        if (!madeTwins(a, b, v, wide, attackMode))
            continue;
        CPolyComp2Core& single = a.core();
        CPolyComp2Core& blocks = b.core();
        std::vector<double> levels(40000);
        uint32_t seed = 3;
        for (size_t k = 0; k < levels.size(); ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            const double dB = k % 9000 < 1500 ? -200.0 : -50.0 + 8.0 * double((k / 3000) % 7);
            levels[k] = std::pow(10.0, dB / 20.0) * (0.25 + double(seed >> 8) * 0x1p-24);
            if (k % 9000 < 1500 && k % 3 != 0)
                levels[k] = k % 3 == 1 ? 0.0 : 1e-310; // in silence: zero and subnormal levels
        }
        const size_t change = 20000;
        PolyCompValues changed = v;
        changed.v[2] = -30.0;
        std::vector<double> want(levels.size()), got(levels.size());
        for (size_t k = 0; k < levels.size(); ++k)
        {
            if (k == change)
                a.applyValues(changed.v, false);
            want[k] = single.processSample(levels[k]);
        }
        for (size_t k = 0; k < levels.size();)
        {
            b.applyValues(k < change ? v.v : changed.v, false);
            seed = seed * 1664525u + 1013904223u;
            const size_t end = k < change ? change : levels.size();
            const size_t n = std::min<size_t>(1 + (seed >> 8) % 700, end - k);
            blocks.processBlock(levels.data() + k, got.data() + k, uint32_t(n));
            k += n;
        }
        for (size_t k = 0; k < levels.size(); ++k)
            ASSERT_EQ(got[k], want[k]) << wide << " " << attackMode << " " << k;
    }
}

TEST(GainComputer, SteadyBlocksMakeNoHeapCallOrLockOnEitherStagePass)
{
    // The chain's counting test runs the pass this processor picks; here each of the two, four and eight stages
    // a step that it has, with levels that move through the knee, jump (the exact log) and pass the refresh of
    // the carried log.
    ULM_REQUIRE_RT_COUNTING();
    for (int32_t lanes : {2, 4, 8})
    {
        CModPolyComp2Module m;
        CPolyComp2Core& core = made(m, productDefaults()).core();
        core.useWideStages(lanes > 2);
        core.useEightLanes(lanes == 8);
        if (core.stageLanes() != lanes)
            continue;
        std::vector<double> levels(512), gains(512);
        uint32_t seed = 5;
        auto fill = [&](int block) {
            const double dB = block % 40 == 0 ? 0.0 : -40.0 + 30.0 * (0.5 + 0.5 * std::sin(block * 0.07));
            for (double& x : levels)
            {
                seed = seed * 1664525u + 1013904223u;
                x = std::pow(10.0, dB / 20.0) * (0.25 + double(seed >> 8) * 0x1p-24);
            }
        };
        ulm::test::SRtCounts counts;
        for (int b = 0; b < 200; ++b)
        {
            fill(b);
            ulm::test::CRtCountScope scope;
            core.processBlock(levels.data(), gains.data(), 512);
            counts.heapCalls += scope.counts().heapCalls;
            counts.mutexLocks += scope.counts().mutexLocks;
        }
        EXPECT_EQ(counts.heapCalls, 0u) << lanes;
        EXPECT_EQ(counts.mutexLocks, 0u) << lanes;
    }
}

TEST(GainComputer, EightLanePassGivesTheFourLanePassesBits)
{
    // The AVX-512 pass does per lane what the AVX2 pass does, in the same order: outputs, states and the carried
    // values agree bit for bit after every block, over every layout from 0 to 28 stages and a few beyond (with
    // and without the attack group, stages below 4 in the product), all four modes, random block lengths and
    // levels through silence (zero and subnormal), the knee, loud passages, jumps, NaN and infinity, with a new
    // curve half-way.
    if (!ulm::polyComp2Wide512Available())
        GTEST_SKIP() << "no AVX-512F on this processor or system";
    const double attacks[] = {0.0005, 0.001, 0.005, 0.0075, 0.01, 0.012, 0.015, 0.02, 0.03, 0.05,
                              0.1,    0.15,  0.3,   0.5,    1.0,  1.5,   2.5,   5.0,  10.0};
    const double inertias[] = {0.0, 0.1, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.9, 1.0};
    std::vector<double> levels(24000);
    uint32_t seed = 11;
    for (size_t k = 0; k < levels.size(); ++k)
    {
        seed = seed * 1664525u + 1013904223u;
        const size_t section = k / 1500;
        const double dB = section % 4 == 0 ? -200.0 : -60.0 + 15.0 * double(section % 7);
        levels[k] = std::pow(10.0, dB / 20.0) * (0.25 + double(seed >> 8) * 0x1p-24);
        if (section % 4 == 0 && k % 3 != 0)
            levels[k] = k % 3 == 1 ? 0.0 : 1e-310;
        if (k % 5003 == 17)
            levels[k] = std::numeric_limits<double>::quiet_NaN();
        if (k % 7001 == 29)
            levels[k] = std::numeric_limits<double>::infinity();
    }
    auto sameBits = [](const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; };
    std::vector<std::pair<int32_t, int32_t>> seen; // stage count and split of the layouts run
    for (double attack : attacks)
        for (double inertia : inertias)
            for (int mode = 0; mode < 4; ++mode)
            {
                CModPolyComp2Module a, b;
                PolyCompValues v = productDefaults();
                v.v[0] = attack;
                v.v[1] = inertia;
                v.v[6] = mode & 1;
                v.v[7] = mode >> 1;
                CPolyComp2Core& eight = made(a, v).core();
                CPolyComp2Core& four = made(b, v).core();
                four.useEightLanes(false);
                ASSERT_EQ(eight.stageLanes(), 8);
                ASSERT_EQ(four.stageLanes(), 4);
                const std::pair<int32_t, int32_t> layout{eight.stageCount, eight.split};
                if (mode == 0)
                {
                    if (std::find(seen.begin(), seen.end(), layout) != seen.end())
                        break;
                    seen.push_back(layout);
                }
                PolyCompValues changed = v;
                changed.v[2] = -36.0;
                std::vector<double> gotEight(levels.size()), gotFour(levels.size());
                for (size_t k = 0; k < levels.size();)
                {
                    const PolyCompValues& now = k < levels.size() / 2 ? v : changed;
                    a.applyValues(now.v, false);
                    b.applyValues(now.v, false);
                    seed = seed * 1664525u + 1013904223u;
                    const size_t n = std::min<size_t>(1 + (seed >> 8) % 700, levels.size() - k);
                    eight.processBlock(levels.data() + k, gotEight.data() + k, uint32_t(n));
                    four.processBlock(levels.data() + k, gotFour.data() + k, uint32_t(n));
                    const ulm::SPolyComp2Run& x = eight.carried();
                    const ulm::SPolyComp2Run& y = four.carried();
                    ASSERT_TRUE(sameBits(gotEight.data() + k, gotFour.data() + k, n * sizeof(double)) &&
                                sameBits(eight.states, four.states, sizeof(eight.states)) &&
                                sameBits(&x.product, &y.product, sizeof(double)) &&
                                sameBits(&x.logProduct, &y.logProduct, sizeof(double)) &&
                                sameBits(&x.logPending, &y.logPending, sizeof(double)) &&
                                sameBits(&x.stillStep, &y.stillStep, sizeof(double)) &&
                                sameBits(&x.m, &y.m, sizeof(double)) && x.logAge == y.logAge &&
                                x.still == y.still)
                        << eight.stageCount << " stages, split " << eight.split << ", mode " << mode << " at "
                        << k;
                    k += n;
                }
            }
    auto reached = [&](auto&& pred) { return std::any_of(seen.begin(), seen.end(), pred); };
    for (int32_t n = 1; n <= 28; ++n)
        EXPECT_TRUE(reached([n](const auto& l) { return l.first == n; })) << n << " stages not reached";
    EXPECT_TRUE(reached([](const auto& l) { return l.first > 32; })) << "no layout of five vectors of eight";
    EXPECT_TRUE(reached([](const auto& l) { return l.first > 4 && l.second <= 4; })) << "no layout without the attack group";
    EXPECT_TRUE(reached([](const auto& l) { return l.second > 0 && l.second < 4; })) << "no stages below 4 in the product";
}

TEST(GainComputer, TheKneeFitHoldsTheArcOverEveryCurve)
{
    // The loop takes the knee's target from polynomials fitted when the curve is set. Against the arc in long
    // double (sqrt(r^2 - e^2) - r written as -e^2 / (r + sqrt(r^2 - e^2)), exact to its last digits even where
    // the radius is large), over ratios from the steep clamp to the flat one and knees up to 40 dB; the grid
    // reaches into every piece and both of the knee's ends.
    const double ratios[] = {0.0, 0.002, 0.01, 1.0 / 6.0, 0.25, 0.5, 1.0 / 1.3, 0.9, 0.9999, 1.0};
    const double knees[] = {0.01, 0.5, 3.0, 12.0, 24.0, 33.0, 40.0};
    const long double neperPerDb = 0.11512925464970228420089957273421821L;
    for (double ratio : ratios)
        for (double knee : knees)
        {
            CModPolyComp2Module m;
            PolyCompValues v = productDefaults();
            v.v[3] = ratio;
            v.v[4] = knee;
            const CPolyComp2Core& core = made(m, v).core();
            const double width = core.kneeEnd - core.kneeStart;
            ASSERT_GT(width, 0.0) << ratio << " " << knee;
            const long double radius = std::fabs((long double)core.arcCentre);
            double curveWorst = 0.0;
            const int points = 40000;
            for (int k = 0; k <= points; ++k)
            {
                const double e = k == 0 ? std::nextafter(0.0, 1.0)
                                 : k == points ? std::nextafter(width, 0.0)
                                               : width * (k + 0.5 * std::sin(k)) / points;
                const long double e2 = (long double)e * e;
                const long double want = std::exp(neperPerDb * (-e2 / (radius + std::sqrt(radius * radius - e2))));
                curveWorst = std::max(curveWorst, double(std::fabs((core.kneeGain(e) - want) / want)));
            }
            EXPECT_LT(curveWorst, 1e-14) << ratio << " " << knee;
            // At the knee's start the target is exactly 1, and stays so while the arc is below rounding.
            EXPECT_EQ(core.kneeGain(std::nextafter(0.0, 1.0)), 1.0);
            EXPECT_EQ(core.kneeGain(1e-9), 1.0) << ratio << " " << knee;
        }
}

TEST(GainComputer, ANewCurveMakesNoHeapCallOrLock)
{
    // A change of the curve fits the knee again and calibrates on the audio thread.
    ULM_REQUIRE_RT_COUNTING();
    CModPolyComp2Module m;
    PolyCompValues v = productDefaults();
    made(m, v);
    std::vector<double> levels(64, 0.1), gains(64);
    const double curves[][3] = {{-30.0, 0.002, 40.0}, {-10.0, 0.5, 0.0}, {-60.0, 1.0 / 6.0, 12.0}};
    for (const auto& curve : curves)
    {
        std::copy(curve, curve + 3, v.v + 2); // threshold, ratio, knee
        ulm::test::CRtCountScope scope;
        m.applyValues(v.v, false);
        m.core().processBlock(levels.data(), gains.data(), 64);
        EXPECT_EQ(scope.counts().heapCalls, 0u) << curve[0];
        EXPECT_EQ(scope.counts().mutexLocks, 0u) << curve[0];
    }
    // An output gain change reuses the calibration; without auto gain none runs.
    for (const auto& [index, value] : {std::pair{9, 2.0}, std::pair{5, 0.0}})
    {
        v.v[index] = value;
        ulm::test::CRtCountScope scope;
        m.applyValues(v.v, false);
        m.core().processBlock(levels.data(), gains.data(), 64);
        EXPECT_EQ(scope.counts().heapCalls, 0u) << index;
        EXPECT_EQ(scope.counts().mutexLocks, 0u) << index;
    }
}

TEST(GainComputer, TheCalibrationAsOneBlockGivesTheMakeUpGainOfOneSampleAtATime)
{
    // The calibration runs its signal through the loop as one block; one sample at a time (and odd block lengths)
    // give the same make-up gain bit for bit, on every stage pass, at the first set-up and after a change.
    struct SPass
    {
        bool wide, eight;
    };
    const SPass passes[] = {{false, false}, {true, false}, {true, true}};
    for (const SPass pass : passes)
        for (double attackMode : {0.0, 1.0})
            for (double autoGain : {0.0, 1.0})
                for (double dryMix : {0.0, 0.3, 1.0})
                    for (double knee : {0.0, 24.0})
                    {
                        PolyCompValues v = productDefaults();
                        v.v[4] = knee;
                        v.v[5] = autoGain;
                        v.v[6] = attackMode;
                        v.v[8] = 0.7;
                        v.v[9] = 1.4;
                        v.v[10] = dryMix;
                        PolyCompValues changed = v;
                        changed.v[2] = -40.0;
                        changed.v[3] = 0.25;
                        double want[2] = {}, got[2] = {};
                        for (uint32_t block : {1u, 7u, CPolyComp2Core::kCalibrationSamples})
                        {
                            CModPolyComp2Module m;
                            CPolyComp2Core& core = m.core();
                            core.useWideStages(pass.wide);
                            core.useEightLanes(pass.eight);
                            core.calibrateInBlocksOf(block);
                            made(m, v);
                            const int32_t lanes = core.stageLanes();
                            if (pass.wide && (lanes == 2 || (pass.eight && lanes != 8)))
                                break; // no such pass on this processor
                            double* into = block == 1 ? want : got;
                            into[0] = core.makeUpGain;
                            m.applyValues(changed.v, false);
                            into[1] = core.makeUpGain;
                            if (block == 1)
                                continue;
                            const auto where = [&] {
                                return ::testing::Message() << lanes << " lanes, block " << block << ", attack mode "
                                                            << attackMode << ", auto " << autoGain << ", dry "
                                                            << dryMix << ", knee " << knee;
                            };
                            EXPECT_EQ(got[0], want[0]) << where();
                            EXPECT_EQ(got[1], want[1]) << where();
                        }
                    }
}

TEST(GainComputer, ACalibrationGoneAstrayGivesTheMakeUpGainOfOneSampleAtATime)
{
    // Values far outside the ranges can send the states astray during the calibration; one-sample blocks restart
    // them at unity each time, a whole block would carry them on to a make-up gain that is not a number.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<int, double> cases[] = {{4, inf}, {4, 1e300}, {4, nan}, {2, nan}, {2, inf}, {3, nan},
                                            {3, -inf}, {0, nan}, {1, inf}, {10, nan}, {10, 1e300}};
    for (const auto& [index, value] : cases)
    {
        double gains[2];
        for (uint32_t block : {1u, CPolyComp2Core::kCalibrationSamples})
        {
            CModPolyComp2Module m;
            m.core().calibrateInBlocksOf(block);
            PolyCompValues v = productDefaults();
            v.v[index] = value;
            gains[block == 1 ? 0 : 1] = made(m, v).core().makeUpGain;
        }
        EXPECT_EQ(std::bit_cast<uint64_t>(gains[1]), std::bit_cast<uint64_t>(gains[0])) << index << " " << value;
    }
}

TEST(GainComputer, AChangeOffTheArcKeepsTheKneeFitAndOneOnItFitsAgain)
{
    // The fit is made again only where the arc changed, and the stages are laid out again only where attack,
    // inertia or the rate changed; after any sequence of changes fit, stages and make-up gain are what a new
    // module makes for the same values (no arc: no fit).
    CModPolyComp2Module m;
    PolyCompValues v = productDefaults();
    made(m, v);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // index, value: threshold, attack, inertia, dry mix and gains off the arc; ratio and knee on it (NaN among
    // them); index -1 sets the rate.
    const std::pair<int, double> changes[] = {
        {2, -40.0}, {0, 0.003}, {1, 0.9},  {10, 0.5},      {8, 2.0},  {5, 0.0},  {4, 6.0},       {2, -10.0},
        {3, 0.1},   {4, 0.0},   {2, -20.0}, {-1, 96000.0}, {2, -21.0}, {4, 24.0}, {3, nan},       {0, 0.05},
        {3, 0.5},   {4, nan},   {1, 0.2},  {4, 12.0},      {3, 1.0},  {3, 0.002}, {-1, 44100.0}, {0, 0.01},
        {2, -30.0}};
    double rate = 48000.0;
    for (const auto& [index, value] : changes)
    {
        if (index < 0)
            m.sampleRate = rate = value;
        else
            v.v[index] = value;
        m.applyValues(v.v, false);
        CModPolyComp2Module fresh;
        made(fresh, v, rate);
        ASSERT_EQ(m.core().stageCount, fresh.core().stageCount) << index << " " << value;
        ASSERT_EQ(m.core().split, fresh.core().split) << index << " " << value;
        ASSERT_EQ(std::memcmp(m.core().coefficients, fresh.core().coefficients,
                              sizeof(double) * size_t(fresh.core().stageCount)),
                  0)
            << index << " " << value;
        const ulm::SPolyComp2Run& got = m.core().carried();
        const ulm::SPolyComp2Run& want = fresh.core().carried();
        ASSERT_EQ(got.kneeWidth, want.kneeWidth) << index << " " << value;
        ASSERT_EQ(got.kneeScale, want.kneeScale) << index << " " << value;
        if (want.kneeWidth > 0.0)
        {
            ASSERT_EQ(std::memcmp(got.kneeFit, want.kneeFit, sizeof want.kneeFit), 0) << index << " " << value;
        }
        ASSERT_EQ(std::bit_cast<uint64_t>(m.core().makeUpGain), std::bit_cast<uint64_t>(fresh.core().makeUpGain))
            << index << " " << value;
    }
}

TEST(GainComputer, ANewCurveReusesTheLastCalibrationOnlyWhereItWouldRunTheSame)
{
    // Changes between blocks of a varying level: one module reuses its last calibration where nothing the loop
    // reads changed (output gains) and skips it without auto gain; the other calibrates every time. Outputs and
    // make-up gains keep their bits, and only the changes that move the calibration run one.
    CModPolyComp2Module a, b;
    PolyCompValues v = productDefaults();
    made(a, v);
    made(b, v);
    b.core().reuseCalibration(false);
    // index, value, whether the reusing module calibrates: gains (8, 9) never do, auto gain off (5 = 0) never
    // does; threshold, ratio, knee, attack, inertia, modes and dry mix do while auto gain is on.
    struct Change
    {
        int index;
        double value;
        bool calibrates;
    };
    const Change changes[] = {{9, 2.0, false},  {8, 0.5, false},  {2, -30.0, true}, {9, 0.7, false},
                              {10, 0.25, true}, {10, 0.25, false}, {3, 0.3, true},   {4, 6.0, true},
                              {0, 0.005, true}, {1, 0.8, true},    {6, 1.0, true},   {7, 0.0, true},
                              {5, 0.0, false},  {2, -12.0, false}, {3, 0.6, false},  {9, 1.5, false},
                              {5, 1.0, true},   {8, 3.0, false},   {2, -12.0, false}};
    std::vector<double> in(64), outA(64), outB(64);
    uint32_t seed = 7;
    for (const Change& c : changes)
    {
        const uint64_t before = a.core().calibrationCount();
        v.v[c.index] = c.value;
        a.applyValues(v.v, false);
        b.applyValues(v.v, false);
        EXPECT_EQ(a.core().calibrationCount() - before, c.calibrates ? 1u : 0u) << c.index << " " << c.value;
        ASSERT_EQ(std::bit_cast<uint64_t>(a.core().makeUpGain), std::bit_cast<uint64_t>(b.core().makeUpGain))
            << c.index << " " << c.value;
        for (double& x : in)
        {
            seed = seed * 1664525u + 1013904223u;
            x = std::pow(10.0, (-50.0 + 50.0 * double(seed >> 8) / double(1u << 24)) / 20.0);
        }
        a.core().processBlock(in.data(), outA.data(), 64);
        b.core().processBlock(in.data(), outB.data(), 64);
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeof(double) * outA.size()), 0) << c.index << " " << c.value;
    }
}
