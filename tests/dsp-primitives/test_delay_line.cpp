/*
 * Drives a paged delay line with known input and checks its output, mostly bit for bit, along with
 * its page count, fade state and chosen routine. Most tests feed a ramp in which each sample's
 * value tells when it was written, so an output value shows directly how far back the line read.
 * The tests follow one order: init, a first setDelay that acts at once, some audio, then a further
 * setDelay that starts a fade. The last ones cover the feedback tap, the return of pages to the
 * pool and the absence of heap calls and locks once warmed up.
 */
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-primitives/CDSPModDelay.h"
#include "support/rt_counter.h"

using ulm::CDSPModDelay;
using ulm::CSampleBufferPool;
using ulm::SSampleBufferSlot;

namespace {

class DelayLine : public ::testing::Test
{
protected:
    // Declared before the line so that it is destroyed after it: the line's destructor hands its
    // pages back to this pool.
    CSampleBufferPool pool;
    SSampleBufferSlot* slot = nullptr;
    CDSPModDelay line;
    int64_t t = 0; // samples fed since the last rewind of the ramp

    void SetUp() override { slot = pool.getSlot(0); }

    // Feeds n samples of the ramp x[t] = t + 1 and returns the output.
    std::vector<double> ramp(int32_t n)
    {
        std::vector<double> buf(static_cast<size_t>(n));
        // The ramp carries on from call to call through t and starts at 1, so a real sample can't
        // be mistaken for the zero fill.
        for (double& v : buf)
            v = double(++t);
        line.process(buf.data(), buf.data(), n);
        return buf;
    }

    // The value fed at time at, counted from 0. With t = 600, a read 100 samples back must give
    // x(500) = 501.
    static double x(int64_t at) { return double(at + 1); }

    // The fade weights of samples 0 .. F - 1, by the same recurrence the line uses.
    static std::vector<double> weights(int32_t f)
    {
        std::vector<double> c(static_cast<size_t>(f));
        const double step = std::numbers::pi / double(f);
        // Each w is 0.5 * cos(k * step), built from cos((k + 1)s) = 2 cos(s) cos(ks) - cos((k -
        // 1)s). The value before the first is 0.5 * cos(-step), hence the start of prev. Calling
        // cos for each k would round differently and break the exact comparisons.
        double cur = 0.5, prev = 0.5 * std::cos(step);
        for (double& w : c)
        {
            w = cur;
            const double next = 2.0 * std::cos(step) * cur - prev;
            prev = cur;
            cur = next;
        }
        return c;
    }
};

} // namespace

TEST_F(DelayLine, DelayZeroPassesInputThrough)
{
    line.init(slot, 512, 64, false, 0);
    std::vector<double> in(1500), out(1500);
    std::mt19937_64 rng(1);
    for (double& v : in)
        v = std::uniform_real_distribution<double>(-1, 1)(rng);
    line.process(in.data(), out.data(), 1500);
    EXPECT_EQ(out, in);
}

TEST_F(DelayLine, PageCountFollowsNeededLength)
{
    line.init(slot, 512, 64, false, 0);
    struct Case
    {
        int32_t length, pages;
    };
    // The count is (length + 512 + 255) / 512 in integers: 256 gives 1023 / 512 = 1 and 257 gives
    // 1024 / 512 = 2. The final return to 0 checks that the line shrinks as well.
    for (const Case c : {Case{0, 1}, Case{256, 1}, Case{257, 2}, Case{768, 2}, Case{769, 3}, Case{0, 1}})
    {
        line.resize(c.length);
        EXPECT_EQ(line.pageCount(), c.pages) << c.length;
        EXPECT_EQ(line.totalLength(), c.pages * 512);
    }
    line.init(slot, 64, 64, false, 0);
    EXPECT_EQ(line.pageCount(), 4); // (0 + 64 + 255) / 64
    // The last argument is a minimum length that stands in for shorter requests: (1024 + 512 +
    // 255) / 512 = 3.
    line.init(slot, 512, 64, false, 1024);
    line.resize(0);
    EXPECT_EQ(line.pageCount(), 3); // never below the minimum length
}

TEST_F(DelayLine, FirstDelayAfterResetTakesEffectAtOnce)
{
    for (bool prime : {false, true})
    {
        SCOPED_TRACE(prime);
        line.init(slot, 512, 64, prime, 0);
        ramp(300);
        line.reset();
        t = 41; // the first block after the reset starts with 42
        line.mainTap().setDelay(1000, 0.5);
        EXPECT_FALSE(line.mainTap().isFading());
        EXPECT_EQ(line.mainTap().delay(), 1000);
        const std::vector<double> out = ramp(1200);
        // With priming, the history before the first sample reads as that sample, 42; without it,
        // as zero. The 300 samples fed before the reset must not show up in either case.
        const double fill = prime ? 42.0 : 0.0;
        for (int k = 0; k < 1000; ++k)
            ASSERT_EQ(out[k], fill) << k;
        for (int k = 1000; k < 1200; ++k)
            ASSERT_EQ(out[k], double(42 + k - 1000)) << k;
        EXPECT_FALSE(line.isImmediate());
    }
}

TEST_F(DelayLine, EmptyBlockKeepsFirstBlockState)
{
    line.init(slot, 512, 64, true, 0);
    double none = 7.0;
    // A block without samples has no first value to prime with, so the line has to stay in its
    // immediate state, where setDelay still acts without a fade.
    line.process(&none, &none, 0);
    EXPECT_TRUE(line.isImmediate());
    line.mainTap().setDelay(10, 0.5);
    EXPECT_FALSE(line.mainTap().isFading());
    t = 4;
    const std::vector<double> out = ramp(12);
    EXPECT_EQ(out[0], 5.0); // primed by the first non-empty block
    EXPECT_EQ(out[9], 5.0);
    // Outputs 0 to 9 are the fill, and output 10 is the first real sample, which is also 5. Only
    // output 11 shows the ramp moving.
    EXPECT_EQ(out[10], 5.0);
    EXPECT_EQ(out[11], 6.0);
}

TEST_F(DelayLine, RaisedCosineFadeBetweenTwoReads)
{
    // The minimum of 1024 holds the line at 3 pages for both delays, so this fade runs without a
    // resize.
    line.init(slot, 512, 64, false, 1024);
    line.mainTap().setDelay(100, 0.5);
    ramp(600);
    EXPECT_EQ(line.pageCount(), 3);
    line.mainTap().setDelay(300, 0.5);
    EXPECT_TRUE(line.mainTap().isFading());
    EXPECT_EQ(line.routine(), &CDSPModDelay::processCrossfade);
    EXPECT_EQ(line.pageCount(), 3);
    const int64_t start = t;
    const std::vector<double> out = ramp(200);
    const std::vector<double> c = weights(64);
    EXPECT_EQ(out[0], x(start - 100)); // entirely the old read
    for (int k = 0; k < 64; ++k)
    {
        // The weight starts at 0.5, which gives the old read 1 and the new read 0; near k = 32
        // both get about one half. The products are grouped so that exact equality with the line
        // holds.
        const double expected = (c[k] + 0.5) * x(start + k - 100) + (0.5 - c[k]) * x(start + k - 300);
        ASSERT_EQ(out[k], expected) << k;
        ASSERT_NEAR(c[k], 0.5 * std::cos(k * std::numbers::pi / 64), 1e-12);
    }
    for (int k = 64; k < 200; ++k)
        ASSERT_EQ(out[k], x(start + k - 300)) << k;
    EXPECT_FALSE(line.mainTap().isFading());
    EXPECT_EQ(line.routine(), &CDSPModDelay::processFixed);
}

TEST_F(DelayLine, ChangesDuringAFadeAreQueued)
{
    line.init(slot, 512, 64, false, 0);
    line.mainTap().setDelay(100, 0.5);
    ramp(1000);
    line.mainTap().setDelay(300, 0.5);
    const int32_t pages = line.pageCount();
    line.mainTap().setDelay(400, 0.5);
    line.mainTap().setDelay(500, 0.5);
    EXPECT_EQ(line.pageCount(), pages); // a queued change does not resize
    // One request is held at a time, so 500 has replaced 400. Asking for the delay already being
    // faded to empties the queue.
    line.mainTap().setDelay(300, 0.5);  // back to the running target
    EXPECT_EQ(line.mainTap().queuedDelay(), CDSPModDelay::kNoDelay);
    ramp(64);
    EXPECT_FALSE(line.mainTap().isFading()); // no second fade

    line.mainTap().setDelay(100, 0.5);
    line.mainTap().setDelay(400, 0.5);
    line.mainTap().setDelay(500, 0.5);
    EXPECT_EQ(line.mainTap().queuedDelay(), 500);
    // After 63 of 64 samples the first fade is still running and the queued 500 is untouched; the
    // next sample ends it and starts the fade from 100 to 500.
    ramp(63);
    EXPECT_EQ(line.mainTap().delay(), 100);
    ramp(1);
    EXPECT_TRUE(line.mainTap().isFading()); // the second fade starts as the first ends
    EXPECT_EQ(line.mainTap().previousDelay(), 100);
    EXPECT_EQ(line.mainTap().delay(), 500);
    EXPECT_EQ(line.mainTap().remaining(), 64);
    EXPECT_EQ(line.pageCount(), (500 + 512 + 255) / 512);
}

TEST_F(DelayLine, FadeEndingInsideABlock)
{
    line.init(slot, 512, 64, false, 0);
    line.mainTap().setDelay(1000, 0.5);
    ramp(1500);
    line.mainTap().setDelay(100, 0.5);
    // During the fade the longer old delay still sets the length: (1000 + 512 + 255) / 512 = 3,
    // against 1 for a delay of 100.
    EXPECT_EQ(line.pageCount(), 3);
    const int64_t start = t;
    const std::vector<double> out = ramp(400);
    EXPECT_EQ(line.pageCount(), 1); // fitted to the new delay when the fade ended
    EXPECT_EQ(line.routine(), &CDSPModDelay::processFixed);
    for (int k = 64; k < 400; ++k)
        ASSERT_EQ(out[k], x(start + k - 100)) << k;
}

TEST_F(DelayLine, ResetDuringAFadeTakesTheQueuedDelay)
{
    line.init(slot, 512, 64, false, 0);
    line.mainTap().setDelay(100, 0.5);
    ramp(700);
    line.mainTap().setDelay(300, 0.5);
    line.mainTap().setDelay(900, 0.5);
    ramp(10);
    // The reset drops the running target of 300 and adopts the queued 900 directly, with the page
    // count that goes with it.
    line.reset();
    EXPECT_FALSE(line.mainTap().isFading());
    EXPECT_EQ(line.mainTap().delay(), 900);
    EXPECT_EQ(line.mainTap().queuedDelay(), CDSPModDelay::kNoDelay);
    EXPECT_EQ(line.pageCount(), (900 + 512 + 255) / 512);
    EXPECT_EQ(line.routine(), &CDSPModDelay::processFixed);
    t = 0;
    const std::vector<double> out = ramp(1000);
    for (int k = 0; k < 900; ++k)
        ASSERT_EQ(out[k], 0.0) << k; // no old audio, no fade
    EXPECT_EQ(out[900], 1.0);
}

TEST_F(DelayLine, BlockSplitsDoNotChangeTheOutput)
{
    std::vector<double> whole, single;
    // The first pass feeds 1000 samples per block, the second one at a time. Fade weights,
    // remaining count and write position must therefore carry over between calls, even with a fade
    // of 100 samples that is longer than a 64-sample page.
    for (int pass = 0; pass < 2; ++pass)
    {
        line.init(slot, 64, 100, false, 0);
        t = 0;
        line.mainTap().setDelay(130, 0.5);
        std::vector<double> out;
        auto feed = [&](int32_t n) {
            if (pass == 0)
            {
                const std::vector<double> part = ramp(n);
                out.insert(out.end(), part.begin(), part.end());
            }
            else
                for (int32_t k = 0; k < n; ++k)
                    out.push_back(ramp(1)[0]);
        };
        feed(1000);
        line.mainTap().setDelay(700, 0.5);
        feed(1000);
        line.mainTap().setDelay(20, 0.5);
        feed(1000);
        (pass == 0 ? whole : single) = out;
    }
    EXPECT_EQ(whole, single);
}

TEST_F(DelayLine, ZeroLengthFadeProducesNoFadedSample)
{
    line.init(slot, 512, 0, false, 0);
    line.mainTap().setDelay(100, 0.5);
    ramp(600);
    line.mainTap().setDelay(300, 0.5);
    // Even with no samples to blend, the tap counts as fading until the next block, whose first
    // sample already comes from the new delay.
    EXPECT_TRUE(line.mainTap().isFading());
    const int64_t start = t;
    const std::vector<double> out = ramp(5);
    EXPECT_EQ(out[0], x(start - 300));
    EXPECT_FALSE(line.mainTap().isFading());
}

// Growth and shrink keep the samples both lengths cover: the fade that follows reads real history, not fill.
TEST_F(DelayLine, ResizeKeepsHistory)
{
    line.init(slot, 512, 64, false, 0);
    line.mainTap().setDelay(200, 0.5);
    const std::vector<double> first = ramp(520);
    EXPECT_EQ(line.pageCount(), 1);
    line.mainTap().setDelay(400, 0.5);
    // Growing from one page keeps the last 512 samples, times 8 to 519. The new read starts at
    // time 120, so it finds real samples.
    EXPECT_EQ(line.pageCount(), 2);
    const std::vector<double> fade = ramp(100);
    EXPECT_EQ(fade[0], 321.0);
    const std::vector<double> c = weights(64);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(fade[k], (c[k] + 0.5) * x(520 + k - 200) + (0.5 - c[k]) * x(520 + k - 400)) << k;
    for (int k = 64; k < 100; ++k)
        ASSERT_EQ(fade[k], x(520 + k - 400)) << k;

    // Grow several pages at once from every write offset, then shrink back, and read the whole history.
    for (int32_t offset : {0, 1, 100, 256, 300, 511})
    {
        SCOPED_TRACE(offset);
        line.init(slot, 512, 32, false, 0);
        t = 0;
        line.mainTap().setDelay(250, 0.5);
        // 1024 is two full pages, so the extra offset decides where in a page the write position
        // stands when the line grows.
        ramp(1024 + offset);
        line.mainTap().setDelay(2000, 0.5); // 1 -> 5 pages; only the last 512 samples were kept
        std::vector<double> out = ramp(40);
        const int64_t start = 1024 + offset;
        const std::vector<double> w = weights(32);
        for (int k = 0; k < 32; ++k)
        {
            const int64_t at = start + k - 2000;
            // For k below 32 the new read lies at least 1969 samples back, beyond the 512 that
            // were kept, so it blends in zero fill here.
            const double fresh = at >= start - 512 && at >= 0 ? x(at) : 0.0;
            ASSERT_EQ(out[k], (w[k] + 0.5) * x(start + k - 250) + (0.5 - w[k]) * fresh) << k;
        }
        // Enough audio to finish the fade and overwrite all five pages, 2560 samples, with real
        // history before the shrink.
        ramp(3000);
        line.mainTap().setDelay(300, 0.5); // 5 -> 2 pages
        const int64_t shrinkAt = t;
        out = ramp(40);
        EXPECT_EQ(line.pageCount(), 2);
        line.mainTap().setDelay(700, 0.5); // back to 3 pages: 1024 samples survived the shrink
        const int64_t growAt = t;
        out = ramp(40);
        for (int k = 0; k < 32; ++k)
        {
            const int64_t at = growAt + k - 700;
            // The oldest read is 700 samples before growAt, which is 660 before shrinkAt and so
            // within the 1024 samples that two pages hold.
            ASSERT_GE(at, shrinkAt - 1024);
            ASSERT_EQ(out[k], (w[k] + 0.5) * x(growAt + k - 300) + (0.5 - w[k]) * x(at)) << k;
        }
    }
}

TEST_F(DelayLine, FeedbackTapMakesAComb)
{
    for (int32_t mainDelay : {0, 100})
    {
        SCOPED_TRACE(mainDelay);
        line.init(slot, 64, 64, false, 0);
        line.mainTap().setDelay(mainDelay, 0.5);
        line.enableFeedbackTap(37, 0.5);
        EXPECT_EQ(line.routine(), &CDSPModDelay::processTwoTap);
        std::vector<double> y; // the comb: y[t] = x[t] + 0.5 y[t - 37]
        std::mt19937_64 rng(3);
        int64_t at = 0;
        for (int block = 0; block < 20; ++block)
        {
            const int32_t n = int32_t(1 + rng() % 300);
            std::vector<double> buf(static_cast<size_t>(n));
            for (double& v : buf)
            {
                v = std::uniform_real_distribution<double>(-1, 1)(rng);
                // The feedback is added before the sample is stored, so y feeds on its own earlier
                // values. Blocks longer than 37 samples need values written earlier in the same
                // block.
                y.push_back(y.size() >= 37 ? y[y.size() - 37] * 0.5 + v : v);
            }
            line.process(buf.data(), buf.data(), n);
            // The main tap reads what was stored, feedback included, so the output is the comb
            // delayed by mainDelay.
            for (int32_t k = 0; k < n; ++k, ++at)
                ASSERT_EQ(buf[k], at >= mainDelay ? y[size_t(at - mainDelay)] : 0.0) << at;
        }
    }
}

TEST_F(DelayLine, PagesReturnToThePool)
{
    {
        CDSPModDelay local;
        local.init(slot, 512, 64, false, 0);
        local.mainTap().setDelay(3000, 0.5);
        std::vector<double> buf(4000, 1.0);
        local.process(buf.data(), buf.data(), 4000);
        EXPECT_EQ(local.pageCount(), 7);
        local.reset();
        int free = 0;
        for (const double* b = slot->heads[7]; b; b = ulm::detail::nextFreeBuffer(b))
            ++free;
        EXPECT_EQ(free, 7);
        // Takes pages again after the reset. The count of 7 after the scope ends shows that the
        // same pages were reused, since new ones would have lengthened the free list.
        local.process(buf.data(), buf.data(), 4000);
    }
    int free = 0;
    for (const double* b = slot->heads[7]; b; b = ulm::detail::nextFreeBuffer(b))
        ++free;
    EXPECT_EQ(free, 7); // the destructor gave them back
}

TEST_F(DelayLine, SteadyStateMakesNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    line.init(slot, 64, 48, true, 0);
    line.mainTap().setDelay(480, 0.5);
    std::vector<double> buf(512, 0.25);
    auto cycle = [&] {
        for (int i = 0; i < 4; ++i)
            line.process(buf.data(), buf.data(), 512); // fixed blocks
        line.mainTap().setDelay(1500, 0.5);              // grow, fade
        line.process(buf.data(), buf.data(), 512);
        line.mainTap().setDelay(480, 0.5); // fade, shrink at its end
        // 32 samples leave 16 of the 48-sample fade, so the next block ends the fade partway
        // through and shrinks there, from 28 pages to 12.
        line.process(buf.data(), buf.data(), 32);
        line.process(buf.data(), buf.data(), 512);
    };
    cycle();
    cycle();
    // Counting starts after two full cycles, which let the pool gather the pages that the longest
    // delay needs.
    ulm::test::CRtCountScope scope;
    for (int i = 0; i < 20; ++i)
        cycle();
    EXPECT_EQ(scope.counts().heapCalls, 0u);
    EXPECT_EQ(scope.counts().mutexLocks, 0u);
}
