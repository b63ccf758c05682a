// The named filter kernels: tables and kernel sets, the biquad crossfade, the half-band filters, the workspace.
#include "dsp/filter_test_support.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace {

using flttest::KernelRunner;
using ulm::kBiquadKernels;
using ulm::kHalfBandKernels;
using ulm::SFilterKernelSet;

TEST(FilterKernels, TablesNamesAndKeySets)
{
    const char* biquadNames[] = {"DCDAW_fltbiqi",  "DCDAW_fltbiqu",  "DCDAW_fltbiqcommon", "DCDAW_fltbiqlp",
                                 "DCDAW_fltbiqhp", "DCDAW_fltbiqbp", "DCDAW_fltbiqnotch"};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_STREQ(kBiquadKernels[i].name, biquadNames[i]);
        EXPECT_EQ(kBiquadKernels[i].argCount, i < 2 ? 2u : 3u);
        EXPECT_EQ(kBiquadKernels[i].mode, i < 2 ? 1u : 3u);
    }
    for (int n = 1; n <= 8; ++n)
    {
        const std::string base = "DCDAW_flthbf" + std::to_string(2 * n);
        EXPECT_EQ(kHalfBandKernels[2 * (n - 1)].name, base + "i");
        EXPECT_EQ(kHalfBandKernels[2 * (n - 1)].argCount, 2u);
        EXPECT_EQ(kHalfBandKernels[2 * n - 1].name, base);
        EXPECT_EQ(kHalfBandKernels[2 * n - 1].argCount, 3u);
        const SFilterKernelSet* set = ulm::filterKernelSetForKey(n);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->init, set->update);
        EXPECT_EQ(set->process, &kHalfBandKernels[2 * n - 1]);
        EXPECT_EQ(set->stateBytes, uint32_t(80 * (n + 1)));
    }
    EXPECT_STREQ(ulm::filterKernelSetForKey(5)->init->name, "DCDAW_flthbf10i");
    for (int key = 11; key <= 15; ++key)
    {
        const SFilterKernelSet* set = ulm::filterKernelSetForKey(key);
        ASSERT_NE(set, nullptr);
        EXPECT_STREQ(set->init->name, "DCDAW_fltbiqi");
        EXPECT_STREQ(set->update->name, "DCDAW_fltbiqu");
        EXPECT_EQ(set->process, &kBiquadKernels[2 + key - 11]);
        EXPECT_EQ(set->stateBytes, 224u);
    }
    for (int key : {0, 9, 10, 16, 65535, -1})
        EXPECT_EQ(ulm::filterKernelSetForKey(key), nullptr) << key;
}

TEST(FilterKernels, WorkspaceMadeOnFirstUseAndKeptWithThePool)
{
    ulm::CSampleBufferPool pool;
    EXPECT_EQ(pool.workspace(65535), nullptr);
    EXPECT_EQ(ulm::CDCDAWFilterWorkspace::getFromContext(nullptr), nullptr);
    ulm::CDCDAWFilterWorkspace* ws = ulm::CDCDAWFilterWorkspace::getFromContext(&pool);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(pool.workspace(65535), ws);
    EXPECT_EQ(ws->context(), &pool);
    EXPECT_EQ(ulm::CDCDAWFilterWorkspace::getFromContext(&pool), ws);
    const SFilterKernelSet* a = ws->kernelSet(11);
    EXPECT_EQ(ws->kernelSet(3), ws->kernelSet(3));
    for (int key = 1; key <= 15; ++key)
        ws->kernelSet(key);
    EXPECT_EQ(ws->kernelSet(11), a); // entries stay where they are
    EXPECT_EQ(ws->kernelSet(9), nullptr);
    EXPECT_EQ(ws->setCount(), 13);
    pool.destroy(); // deletes the workspace (ASan sees a leak otherwise)
    EXPECT_EQ(pool.workspace(65535), nullptr);
}

std::vector<double> plainBiquad(const double* c, const std::vector<double>& x)
{
    double w1 = 0, w2 = 0;
    std::vector<double> y;
    for (double v : x)
    {
        const double w = v - c[3] * w1 - c[4] * w2;
        y.push_back(c[0] * w + c[1] * w1 + c[2] * w2);
        w2 = w1;
        w1 = w;
    }
    return y;
}

std::vector<double> lcgNoise(size_t n, unsigned seed = 1)
{
    std::vector<double> x(n);
    for (double& v : x)
    {
        seed = seed * 1103515245u + 12345u;
        v = double(seed >> 8) / double(1u << 24) - 0.5;
    }
    return x;
}

const std::vector<double> kLow = {0.02, 0.04, 0.02, -1.5, 0.6};
const std::vector<double> kHigh = {0.5, -0.3, 0.2, -0.9, 0.3};
const std::vector<double> kThird = {1.0, 0.5, 0.25, -0.2, 0.1};

TEST(FilterKernels, BiquadUpdateCrossfadesOver25msFromTheOldFilter)
{
    ulm::CSampleBufferPool pool;
    KernelRunner k(pool, *ulm::filterKernelSetForKey(11), 48000.0);
    k.init(kLow);
    EXPECT_EQ(k.biquad().length, 1200);
    const std::vector<double> x = lcgNoise(4000);
    const std::vector<double> before(x.begin(), x.begin() + 500);
    EXPECT_EQ(k.process(before), plainBiquad(kLow.data(), before));
    k.update(kHigh);
    EXPECT_EQ(k.biquad().samplesLeft, 1200);
    // Blocks shorter than the fade continue the same curve.
    std::vector<double> y;
    for (size_t at = 500; at < 4000; at += 300)
    {
        const std::vector<double> part = k.process({x.begin() + long(at), x.begin() + long(std::min<size_t>(at + 300, 4000))});
        y.insert(y.end(), part.begin(), part.end());
        if (at == 500)
        {
            EXPECT_EQ(k.biquad().samplesLeft, 900);
        }
    }
    const std::vector<double> old = plainBiquad(kLow.data(), x);
    EXPECT_DOUBLE_EQ(y[0], old[500]); // gOld = 1 on the first sample
    // Reference: the documented blend with the cosine curve.
    double c[5], t[5];
    for (int j = 0; j < 5; ++j)
        c[j] = kLow[j] * (j >= 3 ? -1 : 1), t[j] = kHigh[j] * (j >= 3 ? -1 : 1);
    double a[2] = {0, 0}, b[2] = {0, 0};
    auto step = [](const double* k, double* m, double v) {
        const double w = v + k[3] * m[0] + k[4] * m[1];
        const double out = k[0] * w + k[1] * m[0] + k[2] * m[1];
        m[1] = m[0];
        m[0] = w;
        return out;
    };
    for (size_t i = 0; i < 500; ++i)
        step(c, a, x[i]);
    for (int i = 0; i < 1200; ++i)
    {
        const double cc = 0.5 * std::cos(M_PI * i / 1200.0);
        const double gOld = 0.5 + cc, gNew = 0.5 - cc;
        double blend[5];
        for (int j = 0; j < 5; ++j)
            blend[j] = gOld * c[j] + gNew * t[j];
        if (i == 0)
            b[0] = a[0], b[1] = a[1];
        const double yA = step(blend, a, x[500 + i]);
        const double yB = step(c, b, x[500 + i]);
        ASSERT_NEAR(y[i], gNew * yA + gOld * yB, 1e-9) << i;
    }
    // After the fade the new filter runs on lane A's memory.
    for (int i = 1200; i < 3500; ++i)
        ASSERT_NEAR(y[i], step(t, a, x[500 + i]), 1e-9) << i;
    EXPECT_EQ(k.biquad().samplesLeft, 0);
}

TEST(FilterKernels, BiquadPendingSetWaitsAndTheLatestWins)
{
    ulm::CSampleBufferPool pool;
    KernelRunner k(pool, *ulm::filterKernelSetForKey(11), 48000.0);
    k.init(kLow);
    k.update(kHigh);
    k.process(lcgNoise(100));
    k.update(kThird);
    EXPECT_EQ(k.biquad().hasPending, 1);
    k.update({0.3, 0.2, 0.1, -0.5, 0.2}); // replaces the pending set
    EXPECT_EQ(k.biquad().pending[0], 0.3);
    EXPECT_EQ(k.biquad().pending[3], 0.5);
    k.process(lcgNoise(1100, 2)); // the first fade ends exactly here
    EXPECT_EQ(k.biquad().hasPending, 0);
    EXPECT_EQ(k.biquad().samplesLeft, 1200); // the next fade started
    EXPECT_EQ(k.biquad().current[0], 0.5);
    EXPECT_EQ(k.biquad().target[0], 0.3);
    EXPECT_EQ(k.biquad().laneB[0], k.biquad().laneA[0]);
    EXPECT_EQ(k.biquad().c, 0.5);
}

TEST(FilterKernels, IdenticalCoefficientsFadeWithoutChangingTheOutput)
{
    ulm::CSampleBufferPool pool;
    KernelRunner k(pool, *ulm::filterKernelSetForKey(11), 44100.0);
    k.init(kHigh);
    EXPECT_EQ(k.biquad().length, 1103); // 1102.5 rounds away from zero
    const std::vector<double> x = lcgNoise(3000, 7);
    std::vector<double> y = k.process({x.begin(), x.begin() + 100});
    k.update(kHigh);
    const std::vector<double> rest = k.process({x.begin() + 100, x.end()});
    y.insert(y.end(), rest.begin(), rest.end());
    const std::vector<double> ref = plainBiquad(kHigh.data(), x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], ref[i], 1e-12 * (1 + std::fabs(ref[i]))) << i;
}

// The specialised process kernels agree with the common one on their designs, steady and crossfading.
TEST(FilterKernels, SpecialisedBiquadsAgreeWithTheCommonKernel)
{
    struct Case
    {
        int key;
        double b0, b1, b2;
    };
    const double g = 0.0674552738890719;
    const Case cases[] = {{12, g, 2 * g, g}, {13, g, -2 * g, g}, {14, g, 0, -g}, {15, g, 0.7 * g, g}};
    for (const Case& cs : cases)
    {
        ulm::CSampleBufferPool pool;
        KernelRunner special(pool, *ulm::filterKernelSetForKey(cs.key), 48000.0);
        KernelRunner common(pool, *ulm::filterKernelSetForKey(11), 48000.0);
        const std::vector<double> c1 = {cs.b0, cs.b1, cs.b2, -1.14298050253990, 0.41280159809619};
        const std::vector<double> c2 = {2 * cs.b0, 2 * cs.b1, 2 * cs.b2, -0.5, 0.2};
        special.init(c1);
        common.init(c1);
        const std::vector<double> x = lcgNoise(2000, unsigned(cs.key));
        std::vector<double> ys = special.process({x.begin(), x.begin() + 400});
        std::vector<double> yc = common.process({x.begin(), x.begin() + 400});
        special.update(c2);
        common.update(c2);
        const std::vector<double> ys2 = special.process({x.begin() + 400, x.end()});
        const std::vector<double> yc2 = common.process({x.begin() + 400, x.end()});
        ys.insert(ys.end(), ys2.begin(), ys2.end());
        yc.insert(yc.end(), yc2.begin(), yc2.end());
        for (size_t i = 0; i < ys.size(); ++i)
            ASSERT_NEAR(ys[i], yc[i], 1e-13) << cs.key << " at " << i;
    }
}

TEST(FilterKernels, HalfBandWithZeroCoefficientsIsTwoDelays)
{
    ulm::CSampleBufferPool pool;
    KernelRunner k(pool, *ulm::filterKernelSetForKey(1), 48000.0);
    EXPECT_STREQ(k.set.process->name, "DCDAW_flthbf2");
    k.init({0.0, 0.0});
    const std::vector<double> x = lcgNoise(64, 3);
    std::vector<double> y = k.process({x.begin(), x.begin() + 5});
    const std::vector<double> rest = k.process({x.begin() + 5, x.end()});
    y.insert(y.end(), rest.begin(), rest.end());
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double d2 = t >= 2 ? x[t - 2] : 0.0, d3 = t >= 3 ? x[t - 3] : 0.0;
        ASSERT_EQ(y[t], 0.5 * (d2 + d3)) << t;
    }
    // The updater restarts from silence.
    k.update({0.0, 0.0});
    const std::vector<double> after = k.process({1.0, 0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(after, (std::vector<double>{0.0, 0.0, 0.5, 0.5, 0.0}));
}

// A sample that is not a finite number passes out as it came and the filter's memory takes it as silence:
// everything after it is what a silent sample there gives, also in the middle of a crossfade.
TEST(FilterKernels, NonFiniteSamplesPassAndTheMemoryTakesSilence)
{
    const struct
    {
        int key;
        std::vector<double> coefficients;
        bool fade;
    } cases[] = {
        {11, {0.2, 0.3, 0.1, -1.14298050253990, 0.41280159809619}, false},
        {11, {0.2, 0.3, 0.1, -1.14298050253990, 0.41280159809619}, true},
        {12, {0.0674552738890719, 0.1349105477781438, 0.0674552738890719, -1.1429805025399, 0.4128015980962}, false},
        {4, {0.07, 0.26, 0.48, 0.72, 0.15, 0.39, 0.6, 0.85}, false},
    };
    const std::vector<double> x = lcgNoise(600, 21);
    for (const auto& c : cases)
        for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        {
            SCOPED_TRACE(::testing::Message() << "key " << c.key << (c.fade ? " fading" : "") << ", " << bad);
            ulm::CSampleBufferPool pool;
            KernelRunner hitRun(pool, *ulm::filterKernelSetForKey(c.key), 48000.0);
            KernelRunner gapRun(pool, *ulm::filterKernelSetForKey(c.key), 48000.0);
            hitRun.init(c.coefficients);
            gapRun.init(c.coefficients);
            std::vector<double> hit = x, gap = x;
            hit[300] = bad;
            gap[300] = 0.0;
            std::vector<double> got = hitRun.process({hit.begin(), hit.begin() + 200});
            std::vector<double> want = gapRun.process({gap.begin(), gap.begin() + 200});
            if (c.fade)
            {
                std::vector<double> other = c.coefficients;
                other[0] *= 2.0;
                hitRun.update(other);
                gapRun.update(other);
            }
            const std::vector<double> got2 = hitRun.process({hit.begin() + 200, hit.end()});
            const std::vector<double> want2 = gapRun.process({gap.begin() + 200, gap.end()});
            got.insert(got.end(), got2.begin(), got2.end());
            want.insert(want.end(), want2.begin(), want2.end());
            EXPECT_EQ(std::isnan(got[300]), std::isnan(bad));
            EXPECT_EQ(std::isinf(got[300]), std::isinf(bad));
            for (size_t i = 0; i < x.size(); ++i)
            {
                if (i != 300)
                {
                    ASSERT_EQ(got[i], want[i]) << i;
                }
            }
        }
}

// Three states of one half-band filter fed the same blocks: the kernel allowed to skip a silent phase, the
// kernel not allowed to (its full loop), and the plain loop on the rings. Outputs and states must agree bit for
// bit. run() returns the parity the skipping one skipped, or -1.
struct HalfBandTwin
{
    HalfBandTwin(ulm::CSampleBufferPool& pool, int sections, const std::vector<double>& coefficients)
        : n(sections), skipping(pool, *ulm::filterKernelSetForKey(sections), 48000.0),
          full(pool, *ulm::filterKernelSetForKey(sections), 48000.0),
          plain(pool, *ulm::filterKernelSetForKey(sections), 48000.0)
    {
        skipping.init(coefficients);
        full.init(coefficients);
        plain.init(coefficients);
    }
    int run(const std::vector<double>& x)
    {
        const int skipped = ulm::halfBandIdlePhaseOf(n, skipping.state, x.data(), int32_t(x.size()));
        y = skipping.process(x);
        ulm::allowHalfBandIdlePhaseSkip(false);
        const std::vector<double> yFull = full.process(x);
        ulm::allowHalfBandIdlePhaseSkip(true);
        std::vector<double> want(x.size());
        ulm::halfBandProcessOnRingsOf(n, want.data(), plain.state, x.data(), int32_t(x.size()));
        EXPECT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(yFull.data(), want.data(), y.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(skipping.state, plain.state, plain.set.stateBytes), 0);
        EXPECT_EQ(std::memcmp(full.state, plain.state, plain.set.stateBytes), 0);
        return skipped;
    }
    void setState(int at, double value) { skipping.state[at] = full.state[at] = plain.state[at] = value; }

    int n;
    KernelRunner skipping, full, plain;
    std::vector<double> y;
};

// With both phases live the kernel runs its full loop, the chains' memory in registers: the plain loop's
// outputs and state bit for bit, with AVX and without, in blocks of any length (the ring phase moves by the
// length), through non-finite samples, -0.0 and overflow resets wherever they fall in a block.
TEST(FilterKernels, HalfBandFullLoopBitForBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        int maxBlock; // block lengths 1..maxBlock, or maxBlock when 512
        double maxCoefficient;
        std::function<void(std::vector<double>&, std::mt19937&)> edit;
    };
    const auto specials = [&](std::vector<double>& x, std::mt19937& random) {
        const double values[] = {nan, inf, -inf, -0.0, 0.0};
        for (int k = 0; k < 120; ++k)
            x[random() % x.size()] = values[random() % 5];
    };
    // Coefficients below 0.5 let the branches' sum stay finite on one huge sample; bursts of them overflow
    // sections on either sample of a pair.
    const auto bursts = [](std::vector<double>& x, std::mt19937& random) {
        for (int k = 0; k < 60; ++k)
        {
            const size_t at = random() % (x.size() - 8);
            for (size_t i = at, end = at + 1 + random() % 6; i < end; ++i)
                x[i] = random() % 2 ? 1.7e308 : -1.7e308;
        }
    };
    const Case cases[] = {
        {"noise", 33, 0.95, [](std::vector<double>&, std::mt19937&) {}},
        {"noise in blocks of 512", 512, 0.95, [](std::vector<double>&, std::mt19937&) {}},
        {"NaN, infinities and signed zeros", 33, 0.95, specials},
        {"NaN, infinities and signed zeros in blocks of 512", 512, 0.95, specials},
        {"overflow resets", 33, 0.5, bursts},
        {"overflow resets in blocks of 512", 512, 0.5, bursts},
        {"overflow resets, steep sections", 33, 0.99, bursts},
    };
    for (const bool avx : {true, false})
    {
        ulm::allowHalfBandAvx(avx);
        for (int n = 1; n <= ulm::kHalfBandMaxSections; ++n)
        {
            // Where overflows showed: before the last three samples of a block at an even and an odd index
            // (a reset between the two samples of a step), and in the last three.
            int overflowsAt[3] = {};
            for (const Case& c : cases)
            {
                SCOPED_TRACE(::testing::Message()
                             << n << " sections, " << c.name << (avx ? "" : ", without AVX"));
                std::mt19937 random(uint32_t(n * 977 + (&c - cases)));
                std::uniform_real_distribution<double> coefficient(0.1, c.maxCoefficient), sample(-1.0, 1.0);
                std::vector<double> coefficients(2 * size_t(n));
                for (double& a : coefficients)
                    a = coefficient(random);
                std::vector<double> x(4096);
                for (double& v : x)
                    v = sample(random);
                c.edit(x, random);

                ulm::CSampleBufferPool pool;
                HalfBandTwin twin(pool, n, coefficients);
                for (size_t at = 0; at < x.size();)
                {
                    const int32_t length =
                        c.maxBlock == 512 ? 512 : std::uniform_int_distribution<int32_t>(1, c.maxBlock)(random);
                    const size_t end = std::min(x.size(), at + size_t(length));
                    const std::vector<double> block(x.begin() + at, x.begin() + end);
                    EXPECT_EQ(twin.run(block), -1);
                    for (size_t i = 0; i < block.size(); ++i)
                        if (std::isfinite(block[i]) && !std::isfinite(twin.y[i]))
                            ++overflowsAt[i + 3 < block.size() ? int(i % 2) : 2];
                    at = end;
                }
            }
            EXPECT_GT(overflowsAt[0], 0) << n;
            EXPECT_GT(overflowsAt[1], 0) << n;
            EXPECT_GT(overflowsAt[2], 0) << n;
        }
    }
    ulm::allowHalfBandAvx(true);
}

// An interpolator's zero-stuffed signal leaves every second sample +0.0: the half-band kernel then runs the
// other phase's chains alone, with the full loop's results bit for bit, in blocks of any length, through
// non-finite samples and overflows; anything else in the silent phase (a sample, -0.0, NaN, a switch of the
// phase) makes it fall back from that block on, still exact.
TEST(FilterKernels, HalfBandSkipsTheSilentPhaseBitForBit)
{
    constexpr size_t kNone = size_t(-1);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        int maxBlock;   // block lengths 1..maxBlock, or even lengths 2..-maxBlock when negative
        size_t disturb; // the first stream sample that stops the skip
        std::function<void(std::vector<double>&)> edit;
        bool badCoefficient = false;
        double maxCoefficient = 0.95;
    };
    const Case cases[] = {
        {"even blocks", -64, kNone, [](std::vector<double>&) {}},
        {"odd lengths flip the parity", 33, kNone, [](std::vector<double>&) {}},
        {"non-finite live samples", 33, kNone,
         [&](std::vector<double>& x) { x[100] = nan, x[202] = inf, x[302] = -inf; }},
        {"-0.0 in the live phase", 33, kNone, [](std::vector<double>& x) { x[150] = x[152] = -0.0; }},
        {"silence of -0.0 in the live phase", 33, kNone,
         [](std::vector<double>& x) {
             for (size_t i = 0; i < 60; i += 2)
                 x[i] = -0.0;
         }},
        // Coefficients below 0.5: the branches' sum stays finite on the first huge sample, so that the second
        // overflows a section and shows as infinity.
        {"overflow resets", 33, kNone,
         [](std::vector<double>& x) {
             for (size_t i = 200; i < 240; i += 2)
                 x[i] = 1.7e308;
         },
         false, 0.5},
        {"a sample in the silent phase", 33, 301, [](std::vector<double>& x) { x[301] = 0.25; }},
        {"-0.0 in the silent phase", 33, 301, [](std::vector<double>& x) { x[301] = -0.0; }},
        {"NaN in the silent phase", -64, 301, [&](std::vector<double>& x) { x[301] = nan; }},
        {"the silent phase switches", 33, 301,
         [](std::vector<double>& x) {
             for (size_t i = x.size() - 1; i > 300; --i)
                 x[i] = x[i - 1];
             x[300] = 0.0;
         }},
        {"a non-finite coefficient", 33, 0, [](std::vector<double>&) {}, true},
    };
    for (int n = 1; n <= ulm::kHalfBandMaxSections; ++n)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << n << " sections, " << c.name);
            std::mt19937 random(uint32_t(n * 131 + (&c - cases)));
            std::uniform_real_distribution<double> coefficient(0.1, c.maxCoefficient), sample(-1.0, 1.0);
            std::vector<double> coefficients(2 * size_t(n));
            for (double& a : coefficients)
                a = coefficient(random);
            if (c.badCoefficient)
                coefficients[size_t(n) - 1] = inf;
            std::vector<double> x(600, 0.0);
            for (size_t i = 0; i < x.size(); i += 2)
                x[i] = 2.0 * sample(random);
            c.edit(x);

            ulm::CSampleBufferPool pool;
            HalfBandTwin twin(pool, n, coefficients);
            bool overflowed = false;
            for (size_t at = 0; at < x.size();)
            {
                using Lengths = std::uniform_int_distribution<int32_t>;
                const int32_t length =
                    c.maxBlock > 0 ? Lengths(1, c.maxBlock)(random) : 2 * Lengths(1, -c.maxBlock / 2)(random);
                const size_t end = std::min(x.size(), at + size_t(length));
                const std::vector<double> block(x.begin() + at, x.begin() + end);
                const int skipped = twin.run(block);
                if (end - at >= 2 && end <= c.disturb)
                {
                    EXPECT_EQ(skipped, int(at % 2 == 0)) << "block at " << at; // the stream's odd samples
                }
                if (at <= c.disturb && c.disturb < end)
                {
                    EXPECT_EQ(skipped, -1) << "block at " << at;
                }
                for (size_t i = at; i < end; ++i)
                    overflowed = overflowed || (std::isfinite(x[i]) && !std::isfinite(twin.y[i - at]));
                at = end;
            }
            EXPECT_EQ(overflowed, std::string(c.name) == "overflow resets" || c.badCoefficient);
        }
}

// The skip needs +0.0 in every ring entry of the silent phase's chains (after initialisation the odd
// samples' chains hold ring positions 0 and 2), and in the previous B output when it is theirs (the block's
// odd samples are silent); entries of the live chains take any value.
TEST(FilterKernels, HalfBandSkipNeedsTheSilentChainsAtPlusZero)
{
    for (int n = 1; n <= ulm::kHalfBandMaxSections; ++n)
        for (int silent = 0; silent <= 1; ++silent)
        {
            std::vector<double> coefficients(2 * size_t(n)), x(16, 0.0);
            for (size_t j = 0; j < coefficients.size(); ++j)
                coefficients[j] = 0.1 + 0.1 * double(j % 8);
            for (size_t i = size_t(1 - silent); i < x.size(); i += 2)
                x[i] = 0.125 * double(i + 1);
            const int previousB = 2 * n, rings = previousB + 1, entries = 8 * (n + 1);
            for (int k = -1; k < entries; ++k)
            {
                SCOPED_TRACE(::testing::Message() << n << " sections, silent " << silent << ", entry " << k);
                ulm::CSampleBufferPool pool;
                HalfBandTwin twin(pool, n, coefficients);
                const int at = k < 0 ? previousB : rings + k;
                twin.setState(at, k % 2 ? -0.0 : 0.375);
                const bool silentChain = k < 0 ? silent == 1 : (k % 2 == 0) == (silent == 1);
                EXPECT_EQ(twin.run(x), silentChain ? -1 : silent);
            }
        }
}

} // namespace
