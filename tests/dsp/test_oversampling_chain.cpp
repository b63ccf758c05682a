// The upsampler and the downsampler of the main graph in series, nothing between, the output terminal behind
// them, at both base rates, every factor and both filter types: the impulse response has unit DC gain; with
// the linear-phase filters it peaks exactly at the latency the graph reports and is symmetric about it, with
// the minimum-phase ones no latency is reported; changes while running are followed; warm blocks at 8X make no
// heap call and take no lock.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcess.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/DirectFIRAvx2.h"
#include "oversampling_test_support.h"
#include "support/rt_counter.h"

using graphtest::GraphHarness;
using graphtest::OutputTerminal;
using ostest::OversamplingTree;
using ulm::test::CRtCountScope;
using ulm::CString;

namespace {

using OversamplingChain = OversamplingTree;
using routingtest::ChannelBlocks;

constexpr uint32_t kOversamplingBlock = 512;

struct Chain
{
    Chain(OversamplingTree& f, double rate)
        : fixture(f), graph(*OversamplingTree::object("ostest.chain"), f.context, 2, rate),
          output(*OversamplingTree::object("audio.modOutput"), f.context, graph)
    {
        EXPECT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    }
    void settings(double mode, double linearPhase)
    {
        fixture.set(CString("plugin.modMain.oversampling"), mode);
        fixture.set(CString("plugin.modMain.lp-oversampling-enable"), linearPhase);
    }
    ChannelBlocks run(const ChannelBlocks& in)
    {
        ChannelBlocks out;
        graph.run(in, &out);
        output.run();
        return out;
    }
    uint32_t latency() const { return fixture.env.latency.load(); }

    OversamplingTree& fixture;
    GraphHarness graph;
    OutputTerminal output;
};

// The response of both channels to an impulse (1 and -0.5) placed after leading silence, from the impulse on.
struct Response
{
    std::vector<double> left, right;
    uint32_t latency = 0;
};

Response chainImpulseResponse(Chain& chain, uint32_t blocks)
{
    constexpr uint32_t kSilentBlocks = 3, kOffset = 100;
    Response r;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        ChannelBlocks in(2, std::vector<double>(kOversamplingBlock, 0.0));
        if (b == kSilentBlocks)
        {
            in[0][kOffset] = 1.0;
            in[1][kOffset] = -0.5;
        }
        const ChannelBlocks out = chain.run(in);
        EXPECT_EQ(out.size(), 2u);
        if (out.size() != 2)
            return r;
        for (uint32_t k = 0; k < kOversamplingBlock; ++k)
        {
            const uint32_t position = b * kOversamplingBlock + k;
            if (position < kSilentBlocks * kOversamplingBlock + kOffset)
            {
                EXPECT_EQ(out[0][k], 0.0) << position;
                continue;
            }
            r.left.push_back(out[0][k]);
            r.right.push_back(out[1][k]);
        }
    }
    r.latency = chain.latency();
    return r;
}

TEST_F(OversamplingChain, ImpulseResponseHasUnitGainAndTheReportedLatency)
{
    for (double rate : {44100.0, 48000.0})
        for (int mode = 2; mode <= 4; ++mode)
            for (int linear = 0; linear <= 1; ++linear)
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode << (linear ? " linear" : " minimum"));
                Chain chain(*this, rate);
                chain.settings(mode, linear);
                const Response r = chainImpulseResponse(chain, 12);
                ASSERT_FALSE(r.left.empty());
                long double sum = 0.0L;
                size_t peak = 0;
                for (size_t k = 0; k < r.left.size(); ++k)
                {
                    sum += r.left[k];
                    if (std::fabs(r.left[k]) > std::fabs(r.left[peak]))
                        peak = k;
                    ASSERT_NEAR(r.right[k], -0.5 * r.left[k], 1e-15) << k;
                }
                EXPECT_NEAR(double(sum), 1.0, 1e-8);
                if (!linear)
                {
                    EXPECT_EQ(r.latency, 0u);
                    continue;
                }
                EXPECT_GT(r.latency, 0u);
                EXPECT_EQ(peak, r.latency);
                for (size_t k = 1; k <= r.latency; ++k)
                    ASSERT_NEAR(r.left[r.latency + k], r.left[r.latency - k], 1e-12) << k;
            }
}

TEST_F(OversamplingChain, ChangesWhileRunningReportTheNewLatency)
{
    struct Step
    {
        double mode, linear;
        uint32_t latency;
    };
    const Step steps[] = {{2, 1, 527}, {4, 1, 575}, {4, 0, 0}, {3, 1, 559}, {1, 1, 0}, {3, 0, 0}, {2, 1, 527}};
    Chain chain(*this, 48000.0);
    uint64_t position = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode << " linear " << s.linear);
        chain.settings(s.mode, s.linear);
        double energy = 0.0;
        for (int b = 0; b < 6; ++b)
        {
            ChannelBlocks in(2, std::vector<double>(kOversamplingBlock));
            for (uint32_t k = 0; k < kOversamplingBlock; ++k, ++position)
                in[0][k] = in[1][k] = 0.5 * std::sin(0.05 * double(position));
            const ChannelBlocks out = chain.run(in);
            ASSERT_EQ(out.size(), 2u);
            ASSERT_EQ(out[0].size(), kOversamplingBlock);
            for (double v : out[0])
            {
                ASSERT_TRUE(std::isfinite(v));
                energy += v * v;
            }
        }
        EXPECT_EQ(chain.latency(), s.latency);
        EXPECT_EQ(chain.output.process->getSampleRate(), 48000.0);
        EXPECT_GT(energy, 100.0); // the sine keeps coming through
    }
}

// The FIR filter feeding a decimator of the downsampler, the one of step s counted from the base rate (null when
// it has none, or another filter runs).
const ulm::SDirectFIR* downwardDirect(Chain& chain, int32_t step)
{
    auto* main = dynamic_cast<ulm::CAudioProcess*>(chain.graph.main);
    for (ulm::CAudioProcessBase* p : main ? main->sequence() : ulm::CArray<ulm::CAudioProcessBase*, 8>())
    {
        const auto* resampler = dynamic_cast<const ulm::CModResampler*>(p);
        if (!resampler || resampler->isUpsampler())
            continue;
        const int32_t i = resampler->stageCount() - 2 * (step + 1);
        const auto* choice = i >= 0 ? dynamic_cast<const ulm::CModProcessSwitch*>(resampler->stageAt(i).process)
                                    : nullptr;
        const auto* fir = choice && choice->childCount() > 0
                              ? dynamic_cast<const ulm::CModFilterFIR*>(choice->childAt(0))
                              : nullptr;
        const ulm::CAudioModule* module = fir && fir->recordCount() > 0 ? fir->recordAt(0).module : nullptr;
        const auto* m = dynamic_cast<const ulm::CModFilterFIRModule*>(module);
        return m && m->channelCount() > 0 ? m->directFIR(0) : nullptr;
    }
    return nullptr;
}

// The downward filters ahead of a decimator compute only the samples it keeps: the output is bit for bit that of
// filters computing every sample, through changes of the factor and of the filters while running and blocks of
// any length, and the short ones (steps above the first) take the kept phase once settled.
TEST_F(OversamplingChain, DownwardFiltersComputeOnlyWhatTheDecimatorsKeep)
{
    if (!ulm::SDirectFIR::wideAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    Chain kept(*this, 48000.0), every(*this, 48000.0);
    const double modes[][2] = {{4, 1}, {3, 1}, {4, 0}, {4, 1}, {2, 1}, {3, 1}};
    std::mt19937 random(7);
    uint64_t position = 0;
    for (const auto& m : modes)
    {
        SCOPED_TRACE(testing::Message() << "mode " << m[0] << " linear " << m[1]);
        kept.settings(m[0], m[1]);
        bool keptSums = false;
        for (int b = 0; b < 12; ++b)
        {
            const uint32_t n = b < 8 ? kOversamplingBlock : 1 + random() % 700;
            ChannelBlocks in(2, std::vector<double>(n));
            for (uint32_t k = 0; k < n; ++k, ++position)
            {
                in[0][k] = 0.5 * std::sin(0.05 * double(position)) + 0.1 * std::sin(1.7 * double(position));
                in[1][k] = 0.3 * std::cos(0.021 * double(position));
            }
            ulm::CModFilterFIRModule::allowKeptPhase(true);
            const ChannelBlocks y = kept.run(in);
            ulm::CModFilterFIRModule::allowKeptPhase(false);
            const ChannelBlocks want = every.run(in);
            ulm::CModFilterFIRModule::allowKeptPhase(true);
            ASSERT_EQ(y, want) << "block " << b;
            const ulm::SDirectFIR* soft = downwardDirect(kept, 1);
            keptSums = keptSums || (soft && soft->keptSums);
            // The soft filter's taps are symmetric, so its sums run paired.
            if (soft)
            {
                ASSERT_EQ(soft->order[0], ulm::kFirPaired);
            }
        }
        EXPECT_EQ(keptSums, m[0] >= 3 && m[1] == 1);
    }
}

// A filter of a new design built behind a running interpolator starts at the stream's level: a steady input passes
// every change of design without rising far above its level, and the
// interpolator's stream, which another stage may read too, stays as the interpolator made it (twice each sample,
// then zero), in the block of the change as in every other.
TEST_F(OversamplingChain, ANewFilterDesignStartsAtTheStreamLevelAndLeavesTheStreamAlone)
{
    Chain chain(*this, 48000.0);
    chain.settings(2, 1);
    const ChannelBlocks steady(2, std::vector<double>(kOversamplingBlock, 0.5));
    for (int b = 0; b < 8; ++b)
        chain.run(steady);
    auto* main = dynamic_cast<ulm::CAudioProcess*>(chain.graph.main);
    ASSERT_NE(main, nullptr);
    const ulm::CModResampler* upsampler = nullptr;
    for (ulm::CAudioProcessBase* p : main->sequence())
        if (const auto* r = dynamic_cast<const ulm::CModResampler*>(p); r && r->isUpsampler())
            upsampler = r;
    ASSERT_TRUE(upsampler && upsampler->stageCount() == 2);
    ulm::CAudioProcessBase* interpolator = upsampler->stageAt(0).process;
    proctest::Sink tap(lists);
    interpolator->addOutputLink(&tap, 0, 0);
    for (const double linear : {0.0, 1.0, 0.0, 1.0})
    {
        SCOPED_TRACE(testing::Message() << (linear != 0.0 ? "linear" : "minimum"));
        chain.settings(2, linear);
        // Primed from twice the level, the linear-phase filters would rise to about 1.07 and the recursive ones,
        // which start from rest and overshoot a little anyway, to 0.617 in place of 0.583.
        const double ceiling = linear != 0.0 ? 0.55 : 0.6;
        for (int b = 0; b < 6; ++b)
        {
            const ChannelBlocks out = chain.run(steady);
            tap.processBlock();
            for (uint32_t c = 0; c < 2; ++c)
            {
                const std::vector<double> stream = tap.read(0, c);
                ASSERT_EQ(stream.size(), 2 * kOversamplingBlock);
                for (uint32_t k = 0; k < stream.size(); ++k)
                    ASSERT_EQ(stream[k], k % 2 ? 0.0 : 1.0) << "block " << b << ", channel " << c << ", sample " << k;
                ASSERT_EQ(out.size(), 2u);
                for (uint32_t k = 0; k < kOversamplingBlock; ++k)
                    ASSERT_LE(out[c][k], ceiling) << "block " << b << ", channel " << c << ", sample " << k;
            }
            tap.releaseBlockBuffers();
        }
    }
    interpolator->removeOutputLink(&tap, 0, 0);
}

TEST_F(OversamplingChain, WarmBlocksAt8XMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    std::vector<double> left(kOversamplingBlock), right(kOversamplingBlock);
    for (uint32_t k = 0; k < kOversamplingBlock; ++k)
    {
        left[k] = 0.5 * std::sin(0.03 * k);
        right[k] = 0.25 * std::cos(0.011 * k);
    }
    const double* in[2] = {left.data(), right.data()};
    for (int linear = 0; linear <= 1; ++linear)
    {
        SCOPED_TRACE(linear);
        Chain chain(*this, 48000.0);
        chain.settings(4, linear);
        // Built, then long enough for every partition of the longest response to have run.
        for (int i = 0; i < 16; ++i)
        {
            chain.graph.runRaw(in, 2, kOversamplingBlock);
            chain.output.run();
        }
        ulm::test::SRtCounts counts;
        {
            CRtCountScope scope;
            for (int i = 0; i < 32; ++i)
            {
                chain.graph.runRaw(in, 2, kOversamplingBlock);
                chain.output.run();
            }
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
    }
}

} // namespace
