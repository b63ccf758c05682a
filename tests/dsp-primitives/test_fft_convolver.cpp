// The FFT set-up cache and partitioned convolution: layouts, priming, exactness against direct convolution under
// any block split, spectra on cache lines, refused inits, the cache under threads, and a steady state without
// heap calls or locks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CStartup.h"
#include "dsp-kernels/dsp_test_support.h"
#include "dsp-primitives/CFFTConvolver.h"
#include "support/rt_counter.h"

using ulm::CFFTConvolver;
using ulm::CFFTConvolverSet;
using ulm::CFFTSetup;
using ulm::CSampleBufferPool;
using ulm::CStartupRow;
using ulm::SSampleBufferSlot;
using ulm::cachedFFTSetupCount;
using ulm::destroyCachedFFTSetups;
using ulm::findStartupRowFill;
using ulm::getFFTSetup;
using ulm::returnFFTSetup;

namespace {

std::vector<double> randomSignal(size_t n, uint64_t seed)
{
    return dsptest::randomVector(n, seed);
}

// y[t] = sum h[k] x[t - latency - k], the input held at x[0] before it starts.
long double directOutput(const std::vector<double>& h, const std::vector<double>& x, int64_t latency, int64_t t)
{
    long double sum = 0;
    for (int64_t k = 0; k < int64_t(h.size()); ++k)
    {
        const int64_t i = t - latency - k;
        sum += (long double)h[size_t(k)] * (long double)x[size_t(i < 0 ? 0 : i)];
    }
    return sum;
}

class FFTConvolution : public ::testing::Test
{
protected:
    CSampleBufferPool pool;
    SSampleBufferSlot* slot = nullptr;
    CFFTConvolverSet set;

    void SetUp() override { slot = pool.getSlot(0); }
    void TearDown() override { set.destroy(); }

    // Runs the whole input through the set in blocks of random length 1..maxBlock.
    std::vector<double> run(const std::vector<double>& x, uint64_t seed, int32_t maxBlock)
    {
        std::mt19937_64 rng(seed);
        std::uniform_int_distribution<int32_t> len(1, maxBlock);
        std::vector<double> y(x.size(), 1e300);
        size_t at = 0;
        while (at < x.size())
        {
            const int32_t n = int32_t(std::min<size_t>(size_t(len(rng)), x.size() - at));
            set.process(x.data() + at, y.data() + at, n);
            at += size_t(n);
        }
        return y;
    }
};

std::string describe(const CFFTConvolverSet& set)
{
    std::string s;
    for (int32_t i = 0; i < set.convolverCount(); ++i)
        s += (i ? ", " : "") + std::to_string(set.convolver(i).partitionSize()) + " x " +
             std::to_string(set.convolver(i).partitionCount());
    return s;
}

} // namespace

TEST_F(FFTConvolution, LayoutsFollowTheCostSearch)
{
    struct Case
    {
        int32_t blockSize, length;
        const char* layout;
    };
    const Case cases[] = {
        {64, 100, "64 x 2"},
        {64, 129, "64 x 3"},
        {64, 1000, "64 x 16"},
        {128, 2000, "128 x 16"},
        {128, 10000, "128 x 7, 1024 x 9"},
        {128, 44100, "128 x 7, 1024 x 15, 16384 x 2"},
        // The product's responses: the oversampling chain's soft filter and its steep filters up and down.
        {32, 65, "32 x 3"},
        {64, 661, "64 x 11"},
        {128, 1063, "128 x 9"},
        // Block sizes the cost tables do not reach: below 9 as 16, above 16384 as 16384.
        {4, 20, "16 x 2"},
        {0, 20, "16 x 2"},
        {9, 20, "16 x 2"},
        {20000, 20000, "16384 x 2"},
    };
    const std::vector<double> kernel = randomSignal(44100, 1);
    for (const Case& c : cases)
    {
        ASSERT_TRUE(set.setKernel(slot, c.blockSize, kernel.data(), c.length));
        EXPECT_EQ(describe(set), c.layout) << c.blockSize << ", " << c.length;
        EXPECT_EQ(set.latency(), set.convolver(0).partitionSize());
        const CFFTConvolverSet::SLayout plan = CFFTConvolverSet::planPartitions(c.blockSize, c.length);
        ASSERT_EQ(plan.count, set.convolverCount());
    }
    ASSERT_TRUE(set.setKernel(slot, 64, kernel.data(), 0));
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.latency(), 0);
}

TEST_F(FFTConvolution, UnitKernelDelaysByTheBlockSizeAndPrimesWithTheFirstSample)
{
    const double one = 1.0;
    ASSERT_TRUE(set.setKernel(slot, 128, &one, 1));
    ASSERT_EQ(describe(set), "128 x 1");
    const std::vector<double> x = randomSignal(1000, 2);
    const std::vector<double> y = run(x, 3, 200);
    for (size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(y[t], t < 128 ? x[0] : x[t - 128], 1e-15) << t;
}

TEST_F(FFTConvolution, ConstantInputGivesTheKernelSumFromTheFirstSample)
{
    for (int32_t length : {1, 65, 661, 3000, 20000})
        for (int32_t blockSize : {16, 128})
        {
            const std::vector<double> h = randomSignal(size_t(length), 10 + length);
            long double sum = 0;
            for (double v : h)
                sum += v;
            const double c = -0.75;
            ASSERT_TRUE(set.setKernel(slot, blockSize, h.data(), length));
            const std::vector<double> y = run(std::vector<double>(size_t(length) + 20000, c), 4, 300);
            const double want = double(c * sum);
            for (size_t t = 0; t < y.size(); ++t)
                ASSERT_NEAR(y[t], want, 1e-12 * std::fabs(want) + 1e-13) << "taps " << length << " sample " << t;
        }
}

TEST_F(FFTConvolution, RandomKernelsMatchDirectConvolutionUnderAnySplit)
{
    struct Case
    {
        int32_t length, blockSize, maxBlock;
    };
    const Case cases[] = {{1, 16, 5}, {17, 9, 40}, {300, 32, 64}, {1063, 128, 512}, {5000, 64, 1000},
                          {50000, 512, 4096}};
    for (const Case& c : cases)
    {
        const std::vector<double> h = randomSignal(size_t(c.length), 100 + c.length);
        ASSERT_TRUE(set.setKernel(slot, c.blockSize, h.data(), c.length));
        const int64_t latency = set.latency();
        // Long enough for the largest partitions to deliver twice.
        const int32_t largest = set.convolver(set.convolverCount() - 1).partitionSize();
        const std::vector<double> x = randomSignal(size_t(c.length + 2 * largest + latency), 200 + c.length);
        const std::vector<double> y = run(x, 300 + c.length, c.maxBlock);
        // Every sample of short kernels; for long ones the first 300 and about 500 spread over the rest.
        long double num = 0, den = 0;
        const size_t step = c.length > 2000 ? y.size() / 500 + 1 : 1;
        for (size_t t = 0; t < y.size(); t += (t < 300 ? 1 : step))
        {
            const long double want = directOutput(h, x, latency, int64_t(t));
            num += (y[t] - want) * (y[t] - want);
            den += want * want;
        }
        EXPECT_LE(double(sqrtl(num / den)), 1e-12) << "taps " << c.length << ": " << describe(set);
    }
}

// The spectral step batches partitions into one kernel call; one call per partition must give the same bits.
TEST_F(FFTConvolution, BatchedSpectralStepMatchesOneCallPerPartitionBitForBit)
{
    // x through a freshly made target twice (the second time with a reset in the middle), batched and then one
    // kernel call per partition: the same bits both ways.
    const auto sameAsOneByOne = [](auto&& make, auto& target, const std::vector<double>& x) {
        std::vector<double> runs[2];
        for (int32_t oneByOne = 0; oneByOne < 2; ++oneByOne)
        {
            CFFTConvolver::setOnePartitionPerCall(oneByOne == 1);
            for (int32_t pass = 0; pass < 2; ++pass)
            {
                make();
                std::vector<double> out(x.size());
                std::mt19937_64 rng(uint64_t(x.size()));
                std::uniform_int_distribution<int32_t> len(1, 300);
                for (size_t at = 0; at < x.size();)
                {
                    const size_t n = std::min<size_t>(size_t(len(rng)), x.size() - at);
                    if (pass == 1 && at < x.size() / 2 && at + n >= x.size() / 2)
                        target.reset();
                    target.process(x.data() + at, out.data() + at, int32_t(n));
                    at += n;
                }
                runs[oneByOne].insert(runs[oneByOne].end(), out.begin(), out.end());
            }
        }
        CFFTConvolver::setOnePartitionPerCall(false);
        return dsptest::sameBits(runs[0].data(), runs[1].data(), runs[0].size());
    };
    // The product's responses and a layout of several levels.
    struct SCase
    {
        int32_t blockSize, length;
    };
    for (const SCase c : {SCase{128, 1063}, SCase{64, 661}, SCase{32, 65}, SCase{128, 10000}})
    {
        const std::vector<double> h = randomSignal(size_t(c.length), 500 + c.length);
        const std::vector<double> x = randomSignal(size_t(c.length) + 4000, 600 + c.length);
        const auto make = [&] { ASSERT_TRUE(set.setKernel(slot, c.blockSize, h.data(), c.length)); };
        EXPECT_TRUE(sameAsOneByOne(make, set, x)) << describe(set);
    }
    // Single convolvers: partitions of 1, 2 and 4 samples (spectra too short for the vector path) and more
    // partitions than one kernel call takes.
    for (const int32_t order : {0, 1, 2, 5})
        for (const int32_t partitions : {1, 3, 20, 37})
        {
            const int32_t length = partitions << order;
            const std::vector<double> h = randomSignal(size_t(length), 700 + length);
            const std::vector<double> x = randomSignal(size_t(length) + 2000, 800 + length);
            CFFTConvolver convolver;
            const auto make = [&] {
                const double* cursor = h.data();
                int32_t remaining = length;
                ASSERT_TRUE(convolver.init(slot, order, partitions, true, cursor, remaining));
            };
            EXPECT_TRUE(sameAsOneByOne(make, convolver, x)) << "order " << order << ", " << partitions << " partitions";
        }
}

TEST_F(FFTConvolution, ResetPrimesAgainAndEmptyCallsDoNothing)
{
    const std::vector<double> h = randomSignal(700, 7);
    const std::vector<double> a = randomSignal(3000, 8), b = randomSignal(3000, 9);
    ASSERT_TRUE(set.setKernel(slot, 64, h.data(), 700));
    // A call of no samples neither primes nor moves anything.
    double untouched = 5.0;
    set.process(a.data(), &untouched, 0);
    EXPECT_EQ(untouched, 5.0);
    const std::vector<double> first = run(b, 1, 100);
    // Fed something else, reset, then the same input: what came before leaves no trace.
    (void)run(a, 2, 333);
    set.reset();
    const std::vector<double> again = run(b, 3, 77);
    for (size_t t = 0; t < b.size(); ++t)
        ASSERT_NEAR(again[t], first[t], 1e-12) << t;
}

// A sample that is not a finite number is taken as silence: otherwise it would spread over the kernel's length
// and beyond (the first sample primes the history too).
TEST_F(FFTConvolution, NonFiniteSamplesActAsSilence)
{
    const std::vector<double> h = randomSignal(1063, 11);
    const std::vector<double> x = randomSignal(6000, 12);
    for (size_t at : {size_t(0), size_t(2500)})
        for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        {
            SCOPED_TRACE(::testing::Message() << bad << " at " << at);
            std::vector<double> hit = x, gap = x;
            hit[at] = bad;
            gap[at] = 0.0;
            ASSERT_TRUE(set.setKernel(slot, 128, h.data(), 1063));
            const std::vector<double> want = run(gap, 5, 300);
            ASSERT_TRUE(set.setKernel(slot, 128, h.data(), 1063));
            const std::vector<double> got = run(hit, 5, 300);
            for (size_t t = 0; t < x.size(); ++t)
                ASSERT_EQ(got[t], want[t]) << t;
        }
}

// The spectral step's 512-bit accesses stay within cache lines only if every spectrum starts on one.
TEST_F(FFTConvolution, EverySpectrumStartsOnACacheLine)
{
    const auto onLine = [](const double* p) { return (reinterpret_cast<uintptr_t>(p) & 63) == 0; };
    const auto check = [&](const CFFTConvolver& c) {
        const int64_t n = 2 * int64_t(c.partitionSize());
        EXPECT_TRUE(onLine(c.inputSpectrum()));
        for (int32_t p = 0; p < c.partitionCount(); ++p)
        {
            EXPECT_TRUE(onLine(c.kernelSpectrum(p))) << p;
            if (p > 0)
            {
                EXPECT_GE(c.kernelSpectrum(p) - c.kernelSpectrum(p - 1), n);
            }
        }
        for (int32_t i = 0; i <= c.partitionCount(); ++i)
        {
            EXPECT_TRUE(onLine(c.sumSpectrum(i))) << i;
            if (i > 0)
            {
                EXPECT_GE(c.sumSpectrum(i) - c.sumSpectrum(i - 1), n);
            }
        }
        EXPECT_GE(c.kernelSpectrum(0) - c.inputSpectrum(), n);
        EXPECT_GE(c.sumSpectrum(0) - c.kernelSpectrum(c.partitionCount() - 1), n);
    };
    const std::vector<double> h = randomSignal(10000, 3);
    for (const int32_t length : {65, 661, 1063, 10000})
    {
        ASSERT_TRUE(set.setKernel(slot, length == 65 ? 32 : 128, h.data(), length));
        for (int32_t i = 0; i < set.convolverCount(); ++i)
            check(set.convolver(i));
    }
    // Spectra shorter than a line.
    for (const int32_t order : {0, 1, 2, 3})
    {
        CFFTConvolver convolver;
        const double* cursor = h.data();
        int32_t remaining = 100;
        ASSERT_TRUE(convolver.init(slot, order, 3, true, cursor, remaining));
        SCOPED_TRACE(order);
        check(convolver);
    }
}

TEST_F(FFTConvolution, RefusedInitLeavesNothingHeld)
{
    CFFTConvolver convolver;
    const std::vector<double> h = randomSignal(64, 4);
    const double* cursor = h.data();
    int32_t remaining = 64;
    // A working kernel first: a refused init gives it up too.
    ASSERT_TRUE(convolver.init(slot, 4, 4, true, cursor, remaining));
    cursor = h.data();
    remaining = 64;
    // Partitions above 16384 samples, none at all, or a block above what the pool serves (after the set-up was
    // taken, which goes back to the cache) are not made, and the kernel is not read.
    CFFTSetup* spare = getFFTSetup(15);
    returnFFTSetup(spare);
    const int32_t cached = cachedFFTSetupCount(15);
    for (const auto& [order, partitions] : {std::pair{15, 1}, {-1, 1}, {4, 0}, {14, 5000}})
    {
        EXPECT_FALSE(convolver.init(slot, order, partitions, true, cursor, remaining)) << order;
        EXPECT_EQ(cursor, h.data());
        EXPECT_EQ(remaining, 64);
        EXPECT_EQ(convolver.partitionCount(), 0);
        EXPECT_EQ(cachedFFTSetupCount(15), cached);
        double out = 7.0;
        convolver.process(h.data(), &out, 1);
        EXPECT_EQ(out, 7.0);
    }
    convolver.release();
    // A set without a pool slot is refused and stays empty.
    EXPECT_FALSE(set.setKernel(nullptr, 64, h.data(), 3));
    EXPECT_TRUE(set.isEmpty());
}

TEST_F(FFTConvolution, SteadyStateBlocksMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    const std::vector<double> h = randomSignal(10000, 11);
    ASSERT_TRUE(set.setKernel(slot, 128, h.data(), 10000));
    std::vector<double> x = randomSignal(512, 12), y(512);
    // Priming and the first rounds of every partition size.
    for (int32_t i = 0; i < 8; ++i)
        set.process(x.data(), y.data(), 512);
    ulm::test::SRtCounts counts;
    {
        ulm::test::CRtCountScope scope;
        for (int32_t i = 0; i < 40; ++i)
        {
            set.process(x.data(), y.data(), 512);
            set.process(x.data(), y.data(), 37);
        }
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}

TEST(FFTSetupCache, TwoRequestsGetTwoSetupsAndBothStayCached)
{
    destroyCachedFFTSetups();
    CFFTSetup* a = getFFTSetup(9);
    CFFTSetup* b = getFFTSetup(9);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->order, 9);
    EXPECT_EQ(a->size, 512);
    EXPECT_EQ(a->scale, 1.0 / 512);
    EXPECT_EQ(cachedFFTSetupCount(9), 0);
    returnFFTSetup(a);
    returnFFTSetup(b);
    EXPECT_EQ(cachedFFTSetupCount(9), 2);
    // The last returned comes back first, built already.
    EXPECT_EQ(getFFTSetup(9), b);
    returnFFTSetup(b);
    // Orders the library refuses give nothing.
    EXPECT_EQ(getFFTSetup(29), nullptr);
    EXPECT_EQ(getFFTSetup(-1), nullptr);
    EXPECT_EQ(getFFTSetup(31), nullptr);
    // A transform with a cached set-up: forward then inverse, unscaled, gives size times the signal.
    std::vector<double> x = randomSignal(512, 13), y(x);
    CFFTSetup* s = getFFTSetup(9);
    EXPECT_EQ(s->forward(y.data()), 0);
    EXPECT_EQ(s->inverse(y.data()), 0);
    returnFFTSetup(s);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], 512 * x[i], 1e-12);
}

TEST(FFTSetupCache, ConcurrentGetsAndReturnsKeepEverySetupOnce)
{
    destroyCachedFFTSetups();
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i)
            {
                const int32_t order = 4 + (t + i) % 5;
                CFFTSetup* first = getFFTSetup(order);
                CFFTSetup* second = getFFTSetup(order);
                ASSERT_TRUE(first && second && first != second);
                ASSERT_EQ(first->order, order);
                returnFFTSetup(second);
                returnFFTSetup(first);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    int32_t total = 0;
    for (int32_t order = 4; order <= 8; ++order)
    {
        const int32_t n = cachedFFTSetupCount(order);
        EXPECT_GE(n, 2) << order;
        EXPECT_LE(n, 2 * kThreads) << order;
        total += n;
    }
    EXPECT_LE(total, 5 * 2 * kThreads);
}

TEST(FFTSetupCache, StartUpRowsTearTheCacheDown)
{
    const CStartupRow mutexRow = findStartupRowFill("FFT set-up cache mutex");
    const CStartupRow cacheRow = findStartupRowFill("FFT set-up cache");
    ASSERT_NE(mutexRow.build, nullptr);
    ASSERT_NE(mutexRow.teardown, nullptr);
    ASSERT_NE(cacheRow.build, nullptr);
    ASSERT_NE(cacheRow.teardown, nullptr);
    cacheRow.build();
    for (int32_t order : {0, 6, 12, 17, 30})
        returnFFTSetup(getFFTSetup(order));
    EXPECT_EQ(cachedFFTSetupCount(17), 1);
    EXPECT_EQ(cachedFFTSetupCount(30), 0);
    // The teardown destroys every cached set-up (the sanitizer build sees nothing left behind).
    cacheRow.teardown();
    for (int32_t order = 0; order <= 30; ++order)
        EXPECT_EQ(cachedFFTSetupCount(order), 0);
    // A later request builds the cache afresh.
    CFFTSetup* s = getFFTSetup(5);
    ASSERT_NE(s, nullptr);
    returnFFTSetup(s);
    EXPECT_EQ(cachedFFTSetupCount(5), 1);
}
