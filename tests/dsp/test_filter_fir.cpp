// "audio:modFilterFIR": reported latencies, the response against direct convolution in both modes, priming,
// the fixed design rate, pass-through cases with their log lines, two channels, and the audio path counted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/DirectFIRAvx2.h"
#include "dsp/filter_test_support.h"
#include "support/rt_counter.h"

namespace {

using flttest::FilterRig;
using flttest::FilterTree;
using flttest::noise;
using ulm::CString;

using FilterFIR = FilterTree;

const ulm::CModFilterFIRModule* firModule(const FilterRig& rig)
{
    auto* terminal = dynamic_cast<ulm::CModFilterFIR*>(rig.process);
    return terminal && terminal->recordCount() > 0
               ? dynamic_cast<const ulm::CModFilterFIRModule*>(terminal->recordAt(0).module)
               : nullptr;
}

// The taps the windowed-sinc generator designs for these inputs.
std::vector<double> designTaps(double length, double freq, double beta, double rate)
{
    ulm::CMap<CString, int32_t> names;
    names[CString("length")] = 0;
    names[CString("freq")] = 1;
    names[CString("beta")] = 2;
    ulm::CArray<double, 8> values;
    values.add(length);
    values.add(freq);
    values.add(beta);
    ulm::SFilterStageList list;
    FilterTree::object<ulm::CAudioFilterGen>("audio.flt.firlp")
        ->generate(list, ulm::SFilterGenParams{&names, &values, nullptr}, nullptr, rate);
    std::vector<double> h;
    if (list.stages.count() == 1)
        h.assign(list.stages[0]->coeffs1.begin(), list.stages[0]->coeffs1.end());
    list.clear();
    return h;
}

// y[n] = sum h[k] x[n - delay - k], the input held at its first sample before the start.
std::vector<double> convolve(const std::vector<double>& h, const std::vector<double>& x, size_t delay)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        for (size_t k = 0; k < h.size(); ++k)
        {
            const long m = long(n) - long(delay) - long(k);
            sum += h[k] * x[m < 0 ? 0 : size_t(m)];
        }
        y[n] = sum;
    }
    return y;
}

// Runs the rig over x in blocks of random lengths (1..maxBlock).
std::vector<double> runSplit(FilterRig& rig, const std::vector<double>& x, uint32_t maxBlock, uint32_t seed)
{
    rig.signal = [&x](uint64_t n) { return n < x.size() ? x[n] : 0.0; };
    std::mt19937 random(seed);
    std::vector<double> y;
    while (y.size() < x.size())
    {
        uint32_t n = 1 + random() % maxBlock;
        if (n > x.size() - y.size())
            n = uint32_t(x.size() - y.size());
        const std::vector<double> r = rig.run(n);
        y.insert(y.end(), r.begin(), r.end());
    }
    return y;
}

void expectClose(const std::vector<double>& y, const std::vector<double>& want, double tolerance, const char* what)
{
    ASSERT_EQ(y.size(), want.size()) << what;
    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR(y[n], want[n], tolerance) << what << " sample " << n;
}

// The product's three responses: latency = input + half the response + the first partition, and the output
// equals the response convolved with the primed input under random block splits. "fixsr" designs at 44100 Hz
// whatever the host rate.
TEST_F(FilterFIR, LatencyAndResponseOfTheProductsFilters)
{
    struct Case
    {
        double latency, length, freq, rate;
        uint32_t inputLatency;
        int32_t taps;
        uint32_t partition;
    };
    const Case cases[] = {
        {5, 0.0016, 12000, 48000, 0, 65, 32},   {6, 0.015, 11025, 48000, 0, 661, 64},
        {7, 0.024, 10980, 48000, 0, 1063, 128}, {6, 0.015, 11025, 96000, 100, 661, 64},
        {7, 0.024, 10980, 44100, 7, 1063, 128}, {2, 0.0016, 12000, 48000, 0, 65, 16},
    };
    for (const Case& c : cases)
    {
        FilterRig rig(*this, "fir", c.rate);
        rig.source.setLatency(c.inputLatency);
        rig.set("latency", c.latency);
        rig.set("length", c.length);
        rig.set("freq", c.freq);
        const std::vector<double> x = noise(4000, uint32_t(c.taps));
        const std::vector<double> y = runSplit(rig, x, 700, 7);
        const ulm::CModFilterFIRModule* m = firModule(rig);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->responseLength(), c.taps) << c.latency;
        EXPECT_EQ(m->records[0].latency, c.inputLatency + uint32_t(c.taps / 2) + c.partition) << c.latency;
        // The quarter-rate cutoff designs a half-band response, which runs at half the rate; a short response
        // runs in the wide direct form where the processor has it; the rest as a convolver set.
        const bool halfband = c.freq == 11025;
        const bool direct = c.taps <= ulm::CModFilterFIRModule::kWideDirectTaps && ulm::SDirectFIR::wideAvailable();
        EXPECT_EQ(m->halfband(0) != nullptr, halfband) << c.latency;
        EXPECT_EQ(m->directFIR(0) != nullptr, direct) << c.latency;
        EXPECT_EQ(m->convolverSet(0) != nullptr, !halfband && !direct) << c.latency;
        if (direct)
        {
            EXPECT_EQ(m->directFIR(0)->delay, int32_t(c.partition));
        }
        const std::vector<double> h = designTaps(c.length, c.freq, 18, 44100.0);
        ASSERT_EQ(int32_t(h.size()), c.taps);
        expectClose(y, convolve(h, x, c.partition), 1e-12, "latency mode");
    }
}

// A sample that is not a finite number counts as silence, in the zero-latency mode's direct head as in the
// convolver sets: the output stays the convolution with that sample zeroed.
TEST_F(FilterFIR, SamplesThatAreNotFiniteCountAsSilence)
{
    const struct
    {
        const char* def;
        double length, freq, latency;
        uint32_t delay;
    } cases[] = {{"fir", 0.0016, 12000, 5, 32}, {"fir", 0.015, 11025, 6, 64}, {"firZero", 0.0016, 12000, 7, 0}};
    for (const auto& c : cases)
    {
        FilterRig rig(*this, c.def);
        rig.set("latency", c.latency);
        rig.set("length", c.length);
        rig.set("freq", c.freq);
        std::vector<double> x = noise(1500, 3);
        x[300] = std::numeric_limits<double>::quiet_NaN();
        x[301] = std::numeric_limits<double>::infinity();
        const std::vector<double> y = runSplit(rig, x, 300, 5);
        x[300] = x[301] = 0.0;
        expectClose(y, convolve(designTaps(c.length, c.freq, 18, 44100.0), x, c.delay), 1e-12, c.def);
    }
}

// Without "fixsr" the design follows the host rate: twice the rate, twice the half-length in samples.
TEST_F(FilterFIR, WithoutFixedRateTheDesignFollowsTheHostRate)
{
    FilterRig rig(*this, "fir", 88200.0);
    rig.set("fixsr", 0);
    rig.run(64);
    ASSERT_NE(firModule(rig), nullptr);
    EXPECT_EQ(firModule(rig)->responseLength(), int32_t(designTaps(0.015, 11025, 18, 88200.0).size()));
    EXPECT_EQ(firModule(rig)->records[0].latency, uint32_t(designTaps(0.015, 11025, 18, 88200.0).size() / 2 + 64));
}

// Zero latency: up to 64 taps the direct form alone (bit for bit the direct sum); 65 taps run as a 64-tap
// head plus a set for the last tap, equal to the full convolution; the reported latency is the response's.
TEST_F(FilterFIR, ZeroLatencyRunsTheHeadInDirectForm)
{
    struct Case
    {
        double length;
        int32_t taps;
        bool withSet;
    };
    for (const Case& c : {Case{0.0015, 61, false}, Case{0.0016, 65, true}, Case{0.015, 607, true}})
    {
        FilterRig rig(*this, "firZero");
        rig.set("length", c.length);
        const std::vector<double> x = noise(3000, 3);
        const std::vector<double> y = runSplit(rig, x, 300, 11);
        const ulm::CModFilterFIRModule* m = firModule(rig);
        ASSERT_EQ(m->responseLength(), c.taps);
        EXPECT_EQ(m->convolverSet(0) != nullptr, c.withSet) << c.taps;
        ASSERT_NE(m->directFIR(0), nullptr);
        EXPECT_EQ(m->directFIR(0)->taps, c.taps < 64 ? c.taps : 64);
        EXPECT_EQ(m->records[0].latency, uint32_t(c.taps / 2));
        const std::vector<double> want = convolve(designTaps(c.length, 12000, 18, 44100.0), x, 0);
        if (c.withSet)
            expectClose(y, want, 1e-12, "head and set");
        else
            for (size_t n = 0; n < y.size(); ++n)
                ASSERT_EQ(y[n], want[n]) << n;
    }
}

// The wide direct form of the latency mode, delayed (even and odd delays), on a zero-stuffed signal that starts
// away from zero: once the empty phase is zero over the whole line it sums one phase only, a late sample in the
// empty phase brings the full sums back until it has left the line, and every output stays the convolution.
TEST_F(FilterFIR, WideDirectFormSumsOnePhaseOfAZeroStuffedSignal)
{
    if (!ulm::SDirectFIR::wideAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    const std::vector<double> h = designTaps(0.0016, 12000, 18, 44100.0);
    const std::vector<double> x0 = noise(3000, 21);
    std::vector<double> u(6000, 0.0);
    for (size_t k = 0; k < x0.size(); ++k)
        u[2 * k] = 2.0 * x0[k];
    u[3001] = -0.5;
    for (int32_t delay : {32, 0, 3})
    {
        ulm::CSampleBufferPool pool;
        ulm::SDirectFIR fir;
        ASSERT_TRUE(fir.init(pool.getSlot(0), h.data(), int32_t(h.size()), delay, true));
        std::mt19937 random(uint32_t(delay) + 1);
        std::vector<double> y(u.size());
        bool early = false, onePhase = false, fullAfterLate = false;
        for (size_t done = 0; done < u.size();)
        {
            size_t n = std::min<size_t>(1 + random() % 100, u.size() - done);
            fir.process(u.data() + done, y.data() + done, int32_t(n), false);
            early = early || (done == 0 && !fir.phaseSums);
            onePhase = onePhase || (done > 1000 && done < 3000 && fir.phaseSums);
            fullAfterLate = fullAfterLate || (done <= 3001 && done + n > 3001 && !fir.phaseSums);
            done += n;
        }
        EXPECT_TRUE(early) << delay;
        EXPECT_TRUE(onePhase) << delay;
        EXPECT_TRUE(fullAfterLate) << delay;
        EXPECT_TRUE(fir.phaseSums) << delay;
        expectClose(y, convolve(h, u, size_t(delay)), 1e-12, "one phase");
        fir.release();
    }
}

// With a kept phase the wide direct form computes only the outputs at even or odd positions of each block, the
// same values as the full sums, zeros between; blocks that keep every output may come between, also while a
// zero-stuffed stretch lets the full sums take one input phase only.
TEST_F(FilterFIR, WideDirectFormComputesOnlyTheKeptPhase)
{
    if (!ulm::SDirectFIR::wideAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    const std::vector<double> h = designTaps(0.0016, 12000, 18, 44100.0);
    std::vector<double> u = noise(6000, 5);
    for (size_t k = 2000; k < 4000; ++k)
        u[k] = k % 2 ? 0.0 : u[k];
    for (int32_t delay : {32, 0, 3})
        for (int32_t keep : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << "delay " << delay << ", keep " << keep);
            ulm::CSampleBufferPool pool;
            ulm::SDirectFIR full, kept;
            ASSERT_TRUE(full.init(pool.getSlot(0), h.data(), int32_t(h.size()), delay, true));
            ASSERT_TRUE(kept.init(pool.getSlot(0), h.data(), int32_t(h.size()), delay, true));
            std::mt19937 random(uint32_t(delay * 2 + keep) + 1);
            std::vector<double> want(u.size()), y(u.size());
            int keptBlocks = 0;
            for (size_t done = 0; done < u.size();)
            {
                const size_t n = std::min<size_t>(2 * (1 + random() % 300), u.size() - done);
                full.process(u.data() + done, want.data() + done, int32_t(n), false);
                const bool all = random() % 4 == 0;
                kept.process(u.data() + done, y.data() + done, int32_t(n), false, all ? -1 : keep);
                ASSERT_EQ(kept.keptSums, !all);
                for (size_t j = 0; j < n; ++j)
                    if (all || int32_t(j & 1) == keep)
                        ASSERT_EQ(y[done + j], want[done + j]) << done + j;
                    else
                        ASSERT_EQ(y[done + j], 0.0) << done + j;
                keptBlocks += all ? 0 : 1;
                done += n;
            }
            EXPECT_GT(keptBlocks, 5);
        }
}

// The wide direct form over tap sets symmetric bit for bit or not (one -0.0 against a 0.0 is not), odd and
// even counts and the product's soft filter: every output within rounding of the exact convolution, the same
// bits under any split into blocks, and with a kept phase the kept outputs' bits. The input has non-finite
// samples (silence) and a zero-stuffed stretch, where the sums take one input phase only.
TEST_F(FilterFIR, WideDirectFormPairsSymmetricTapsTheSameWayUnderAnySplit)
{
    if (!ulm::SDirectFIR::wideAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    std::mt19937 random(65);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    struct Case
    {
        std::vector<double> h;
        bool symmetric;
    };
    std::vector<Case> cases;
    for (int32_t t : {1, 2, 3, 33, 64, 65, 66})
    {
        std::vector<double> h(static_cast<size_t>(t));
        for (double& x : h)
            x = uniform(random);
        cases.push_back({h, t == 1});
        for (size_t k = 0; k < h.size() / 2; ++k)
            h[h.size() - 1 - k] = h[k];
        cases.push_back({h, true});
        if (t > 1)
        {
            h.front() = 0.0;
            h.back() = -0.0;
            cases.push_back({h, false});
        }
    }
    cases.push_back({designTaps(0.0016, 12000, 18, 44100.0), true});
    ASSERT_EQ(cases.back().h.size(), 65u);

    std::vector<double> x = noise(3000, 9);
    for (size_t k = 1000; k < 2200; k += 2)
        x[k] = 0.0; // a zero-stuffed stretch with odd positions silent
    x[1500] = std::numeric_limits<double>::quiet_NaN();
    x[2600] = -std::numeric_limits<double>::infinity();
    x[2601] = std::numeric_limits<double>::infinity();
    std::vector<double> finite = x;
    double peak = 0.0;
    for (double& v : finite)
    {
        v = std::isfinite(v) ? v : 0.0;
        peak = std::max(peak, std::fabs(v));
    }
    bool onePhase = false;
    const auto run = [&](ulm::SDirectFIR& fir, int32_t keep, int32_t split) {
        std::vector<double> y(x.size(), 7.0);
        for (size_t done = 0; done < x.size();)
        {
            size_t n = split > 0 ? size_t(split) : 1 + random() % 40;
            if (keep >= 0)
                n += n & 1; // the kept phase is a position within the block
            n = std::min(n, x.size() - done);
            fir.process(x.data() + done, y.data() + done, int32_t(n), false, keep);
            onePhase = onePhase || fir.phaseSums;
            done += n;
        }
        return y;
    };
    for (const Case& c : cases)
        for (int32_t delay : {0, 3})
        {
            const int32_t t = int32_t(c.h.size());
            SCOPED_TRACE(testing::Message() << "taps " << t << ", symmetric " << c.symmetric << ", delay " << delay);
            ulm::CSampleBufferPool pool;
            ulm::SDirectFIR fir;
            ASSERT_TRUE(fir.init(pool.getSlot(0), c.h.data(), t, delay, true));
            EXPECT_EQ(fir.order[0], c.symmetric ? ulm::kFirPaired : ulm::kFirTapOrder);
            // The exact convolution, the input held at its first sample before the start.
            long double magnitude = 0.0L;
            for (double v : c.h)
                magnitude += std::fabs(static_cast<long double>(v));
            const double bound = 1e-14 * double(magnitude) * peak;
            onePhase = false;
            const std::vector<double> want = run(fir, -1, 512);
            for (size_t n = 0; n < x.size(); ++n)
            {
                long double sum = 0.0L;
                for (int32_t k = 0; k < t; ++k)
                {
                    const long i = long(n) - long(delay) - long(k);
                    sum += static_cast<long double>(c.h[size_t(k)]) * finite[i < 0 ? 0 : size_t(i)];
                }
                ASSERT_NEAR(want[n], double(sum), bound) << "sample " << n;
            }
            for (int32_t keep : {-1, 0, 1})
                for (int32_t split : {0, 1, 2, 7, 64, 512})
                {
                    fir.resetPending = 1;
                    const std::vector<double> y = run(fir, keep, split);
                    for (size_t n = 0; n < x.size(); ++n)
                    {
                        const double expected = keep < 0 || int32_t(n & 1) == keep ? want[n] : 0.0;
                        ASSERT_EQ(std::memcmp(&y[n], &expected, sizeof(double)), 0)
                            << "keep " << keep << ", split " << split << ", sample " << n << ": " << y[n]
                            << " against " << expected;
                    }
                }
            EXPECT_TRUE(onePhase);
            fir.release();
        }
}

// The sums eight outputs a vector give the four-wide sums' values bit for bit, over tap counts, the callers'
// strides, output counts that meet every group and tail, written and added, with non-finite inputs and -0.0 (the
// one NaN used is the processor's default one, so no order of NaN operands can tell the forms apart).
TEST_F(FilterFIR, WideSumsEightOutputsAVectorMatchFourBitForBit)
{
    if (!ulm::SDirectFIR::wide512Available())
        GTEST_SKIP() << "no AVX-512F here";
    std::vector<int32_t> counts;
    for (int32_t m = 1; m <= 40; ++m)
        counts.push_back(m);
    counts.insert(counts.end(), {63, 64, 65, 200, 512});
    const double nan = -std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 random(115);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const auto fill = [&](std::vector<double>& v) {
        for (double& x : v)
        {
            const uint32_t r = random() % 64;
            x = r == 0 ? nan : r == 1 ? inf : r == 2 ? -inf : r == 3 ? -0.0 : uniform(random);
        }
    };
    for (int32_t t : {1, 2, 3, 33, 64, 65, 66})
        for (int32_t stride : {2, 4})
            for (int32_t m : counts)
            {
                SCOPED_TRACE(testing::Message() << "taps " << t << ", stride " << stride << ", outputs " << m);
                std::vector<double> h(size_t(stride * t));
                for (double& x : h)
                    x = random() % 16 ? uniform(random) : -0.0;
                std::vector<double> w(size_t(t - 1 + m)), a(size_t(t + m)), b(size_t(t + m));
                fill(w);
                fill(a);
                fill(b);
                for (int32_t order = ulm::kFirTapOrder; order <= ulm::kFirEndsBackFirst; ++order)
                    for (bool add : {false, true})
                    {
                        std::vector<double> want(static_cast<size_t>(m)), got(static_cast<size_t>(m));
                        fill(want);
                        got = want;
                        ulm::directFirSumsAvx2(h.data(), stride, t, w.data() + t - 1, want.data(), m, add, order);
                        ulm::directFirSumsAvx512(h.data(), stride, t, w.data() + t - 1, got.data(), m, add, order);
                        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
                            << add << " order " << order;
                    }
                for (int32_t order : {ulm::kFirTapOrder, ulm::kFirPaired})
                {
                    std::vector<double> want(static_cast<size_t>(m)), got(static_cast<size_t>(m));
                    const int32_t back = (t + 1) / 2;
                    ulm::directFirPhaseSumsAvx2(h.data(), stride, t, a.data() + back, b.data() + back, want.data(), m,
                                                order);
                    ulm::directFirPhaseSumsAvx512(h.data(), stride, t, a.data() + back, b.data() + back, got.data(),
                                                  m, order);
                    ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
                        << "phase, order " << order;
                }
            }
}

// After a reset both the direct head and the convolvers prime again from the next block's first sample (an empty
// block between does nothing).
TEST_F(FilterFIR, ResetPrimesFromTheNextBlock)
{
    // The zero-latency mode's direct head, and convolver sets with first partitions of 128 and 32.
    const struct
    {
        const char* def;
        double length, freq, latency;
    } cases[] = {{"firZero", 0.0016, 12000, 7}, {"fir", 0.015, 11025, 7}, {"fir", 0.0016, 12000, 5}};
    for (const auto& c : cases)
    {
        FilterRig rig(*this, c.def);
        rig.set("length", c.length);
        rig.set("freq", c.freq);
        rig.set("latency", c.latency);
        rig.signal = [](uint64_t n) { return std::sin(0.3 * double(n)); };
        rig.runBlocks(5, 128);
        rig.process->reset();
        const double level = 0.75;
        rig.signal = [level](uint64_t) { return level; };
        rig.run(0);
        const std::vector<double> y = rig.runBlocks(4, 128);
        const ulm::CModFilterFIRModule* m = firModule(rig);
        const std::vector<double> h = designTaps(c.length, c.freq, 18, 44100.0);
        double sum = 0.0;
        for (double v : h)
            sum += v;
        ASSERT_NE(m, nullptr);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], level * sum, 1e-12) << c.def << " " << c.latency << " " << n;
    }
}

// Pass-through cases: "count" 0, a missing array (logged), more than one FIR stage (logged, no latency added).
TEST_F(FilterFIR, PassThroughCasesKeepTheInputLatency)
{
    struct Case
    {
        const char* def;
        double count;
        const char* line;
    };
    const Case cases[] = {
        {"fir", 0, nullptr},
        {"firNoArray", 1, "The 'gen-array' '' not found. // t.flt"},
        {"fir", 2, "FIR filter combining was not implemented yet! // t.flt"},
        {"firZero", 2, "FIR filter combining was not implemented yet! // t.flt"},
    };
    for (const Case& c : cases)
    {
        coltest::LogCapture log;
        FilterRig rig(*this, c.def);
        rig.source.setLatency(40);
        rig.set("count", c.count);
        rig.signal = [](uint64_t n) { return std::sin(0.1 * double(n)) + 0.25; };
        const std::vector<double> y = rig.runBlocks(3, 64);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ(y[n], std::sin(0.1 * double(n)) + 0.25) << c.def << n;
        const ulm::CModFilterFIRModule* m = firModule(rig);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->records[0].latency, 40u) << c.def;
        EXPECT_EQ(m->convolverSet(0), nullptr);
        EXPECT_EQ(m->directFIR(0), nullptr);
        bool found = c.line == nullptr;
        for (const std::string& line : log.lines)
            found = found || line == c.line;
        EXPECT_TRUE(found) << c.def << " " << c.count;
    }
}

// A filter without a response, told to start at the stream's level, still passes its input as it is, in that
// block and after, and gives back every buffer it took: the copy it would prime from is never made or kept. (It
// gave a block of silence and kept the copy for good.)
TEST_F(FilterFIR, WithoutAResponseTheBlockAtTheStreamLevelPassesTheInput)
{
    const struct
    {
        const char* def;
        double count;
    } cases[] = {{"fir", 0}, {"firNoArray", 1}, {"fir", 2}, {"firZero", 2}};
    constexpr uint32_t kBlock = 64;
    const auto freeBuffers = [this] {
        size_t count = 0;
        for (const double* head : lists->heads)
            for (const double* b = head; b; b = ulm::detail::nextFreeBuffer(b))
                ++count;
        return count;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.def << ", count " << c.count);
        coltest::LogCapture log;
        FilterRig rig(*this, c.def);
        rig.set("count", c.count);
        rig.signal = [](uint64_t n) { return std::sin(0.1 * double(n)) + 0.25; };
        const auto expectInput = [](const std::vector<double>& y, uint64_t from) {
            ASSERT_EQ(y.size(), size_t(kBlock));
            for (size_t k = 0; k < y.size(); ++k)
                ASSERT_EQ(y[k], std::sin(0.1 * double(from + k)) + 0.25) << "sample " << from + k;
        };
        expectInput(rig.run(kBlock), 0);
        const size_t warm = freeBuffers();
        auto* terminal = dynamic_cast<ulm::CModFilterFIR*>(rig.process);
        ASSERT_NE(terminal, nullptr);
        terminal->startAtStreamLevel();
        expectInput(rig.run(kBlock), kBlock);
        EXPECT_FALSE(terminal->startsAtStreamLevel());
        EXPECT_EQ(freeBuffers(), warm);
        expectInput(rig.run(kBlock), 2 * kBlock);
        EXPECT_EQ(freeBuffers(), warm);
    }
}

// Two channels: each its own set and head from the same response, equal latencies, equal outputs.
TEST_F(FilterFIR, TwoChannelsGetEqualFilters)
{
    for (const char* def : {"fir", "firZero"})
    {
        FilterRig rig(*this, def, 48000.0, "t.flt", {{0, 0, 0}, {1, 0, 0}});
        rig.signal = [](uint64_t n) { return std::sin(0.05 * double(n)); };
        rig.fixture.collector.deliverPendingChanges();
        rig.source.produce(256);
        rig.process->process();
        rig.sink.processBlock();
        const std::vector<double> a = rig.sink.read(0, 0), b = rig.sink.read(0, 1);
        rig.sink.releaseBlockBuffers();
        const ulm::CModFilterFIRModule* m = firModule(rig);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->recordCount, 2u);
        EXPECT_EQ(m->records[0].latency, m->records[1].latency);
        EXPECT_GT(m->records[0].latency, 0u);
        ASSERT_EQ(m->channelCount(), 2);
        const auto filterOf = [m](int32_t c) -> const void* {
            return m->convolverSet(c) ? static_cast<const void*>(m->convolverSet(c)) : m->halfband(c);
        };
        ASSERT_NE(filterOf(0), nullptr);
        EXPECT_NE(filterOf(0), filterOf(1));
        EXPECT_EQ(a, b);
    }
}

// Steady-state blocks take no heap call and no lock, in both modes.
TEST_F(FilterFIR, SteadyStateBlocksMakeNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const char* def : {"fir", "firZero"})
    {
        FilterRig rig(*this, def);
        rig.signal = [](uint64_t n) { return std::sin(0.05 * double(n)); };
        auto raw = [&rig](int blocks, uint32_t n) {
            for (int b = 0; b < blocks; ++b)
            {
                rig.fixture.collector.deliverPendingChanges();
                rig.source.produce(n);
                rig.process->process();
                rig.sink.processBlock();
                rig.sink.releaseBlockBuffers();
            }
        };
        // Every block length counted once first: a length's first block may take buffers of a new size.
        raw(8, 256);
        raw(8, 37);
        ulm::test::CRtCountScope scope;
        raw(16, 256);
        raw(16, 37);
        EXPECT_EQ(scope.counts().heapCalls, 0u) << def;
        EXPECT_EQ(scope.counts().mutexLocks, 0u) << def;
    }
}

} // namespace

namespace {

// Points values in order get the extras after the bound values, filled with the element size and the element
// counts; a second points value without the first is refused at init with a line and passes the input.
TEST_F(FilterFIR, PointsValuesAndTheirExtras)
{
    {
        FilterRig rig(*this, "firPoints");
        rig.run(64);
        const ulm::CModFilterFIRModule* m = firModule(rig);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->extraCount(), 3);
        const auto& names = m->generatorValues().names;
        const int32_t bound = m->generatorValues().slots.count();
        ASSERT_EQ(bound, 5); // length, freq, beta, points, points2
        EXPECT_EQ(names.find(CString("element-size"))->value, bound);
        EXPECT_EQ(names.find(CString("element-count"))->value, bound + 1);
        EXPECT_EQ(names.find(CString("element-count2"))->value, bound + 2);
        EXPECT_FALSE(names.contains(CString("element-count3")));
        ASSERT_EQ(m->valuesInUse().count(), bound + 3);
        EXPECT_EQ(m->valuesInUse()[bound], 1.0);
        EXPECT_EQ(m->valuesInUse()[bound + 1], m->valuesInUse()[bound + 2]);
        EXPECT_EQ(m->responseLength(), 65); // the generator ignores the points
    }
    coltest::LogCapture log;
    FilterRig rig(*this, "firPoints2Alone");
    rig.signal = [](uint64_t n) { return double(n); };
    const std::vector<double> y = rig.run(64);
    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_EQ(y[n], double(n));
    EXPECT_EQ(firModule(rig)->extraCount(), 0);
    bool found = false;
    for (const std::string& line : log.lines)
        found = found || line == "The points configuration of the FIR filter is not supported. // t.flt";
    EXPECT_TRUE(found);
}

} // namespace
