// A chain of the routing and latency processes in a container, with the output terminal behind it: the signal
// comes back as it went in, delayed to the listed latency, which the environment then carries; and the audio
// path counted: warm blocks make no heap call and take no lock (the router publishes no count).
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/Processes/CModNode.h"
#include "routing_test_support.h"
#include "support/rt_counter.h"

using graphtest::GraphHarness;
using graphtest::GraphTree;
using graphtest::OutputTerminal;
using routingtest::ChannelBlocks;
using routingtest::channels;
using routingtest::RoutingRig;
using ulm::CAudioProcessDefBase;
using ulm::test::CRtCountScope;
using ulm::CString;

namespace {

using RoutingChain = GraphTree;

double input(uint32_t c, uint32_t k)
{
    return c == 0 ? std::sin(0.01 * k) : 0.5 * std::cos(0.003 * k) - 0.25;
}

TEST_F(RoutingChain, ComesBackDelayedToTheListedLatency)
{
    constexpr uint32_t kBlock = 512;
    for (auto [rate, latency] : {std::pair{44100.0, 1025u}, std::pair{48000.0, 1064u}})
    {
        SCOPED_TRACE(rate);
        GraphHarness graph(*def("rtChain"), context, 2, rate, "plugin.rtChain");
        ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
        OutputTerminal output(*def<CAudioProcessDefBase>("rtOutput"), context, graph);
        ASSERT_NE(dynamic_cast<ulm::CModOutput*>(output.process), nullptr);
        env.latency = 0;
        std::vector<std::vector<double>> got(2);
        bool firstLost = false;
        for (uint32_t b = 0; b < 4; ++b)
        {
            ChannelBlocks in(2, std::vector<double>(kBlock));
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t k = 0; k < kBlock; ++k)
                    in[c][k] = input(c, b * kBlock + k);
            ChannelBlocks out;
            graph.run(in, &out);
            output.run();
            // The container makes its children in the first block; their parameters reach them from the second,
            // so a router whose parameters did not exist yet has no routes in the first block (one zero channel):
            // that block's input is lost.
            if (b == 0)
                firstLost = out.size() == 1;
            ASSERT_EQ(out.size(), b == 0 && firstLost ? 1u : 2u);
            out.resize(2, std::vector<double>(kBlock, 0.0));
            for (uint32_t c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), out[c].begin(), out[c].end());
        }
        EXPECT_EQ(env.latency.load(), latency);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < got[c].size(); ++k)
            {
                const double want = k < latency + (firstLost ? kBlock : 0) ? 0.0 : input(c, k - latency);
                ASSERT_NEAR(got[c][k], want, 1e-15) << "channel " << c << " sample " << k;
            }
    }
}

TEST_F(RoutingChain, WarmBlocksMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr uint32_t kBlock = 256;
    std::vector<double> left(kBlock), right(kBlock);
    for (uint32_t k = 0; k < kBlock; ++k)
    {
        left[k] = input(0, k);
        right[k] = input(1, k);
    }
    const double* in[2] = {left.data(), right.data()};
    GraphHarness graph(*def("rtChain"), context, 2, 48000.0, "plugin.rtChain");
    ASSERT_EQ(graph.error, nullptr);
    OutputTerminal output(*def<CAudioProcessDefBase>("rtOutput"), context, graph);
    // Warm-up: built, then a bypass fade so that the fade's and the noise's pool buffers exist.
    for (int i = 0; i < 4; ++i)
    {
        graph.runRaw(in, 2, kBlock);
        output.run();
    }
    collector.findParam(CString("plugin.rtChain.bypass.enable"))->setValue(0, nullptr, nullptr, 1.0);
    for (int i = 0; i < 8; ++i)
    {
        graph.runRaw(in, 2, kBlock);
        output.run();
    }
    ulm::test::SRtCounts counts;
    {
        CRtCountScope scope;
        for (int i = 0; i < 16; ++i)
        {
            graph.runRaw(in, 2, kBlock);
            output.run();
        }
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}

// The averaged route, the zero channel and the bypass noise, each on its own.
TEST_F(RoutingChain, WarmBlocksOfAveragedRoutesZeroChannelsAndNoiseMakeNoHeapCallOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    struct Case
    {
        const char* def;
        const char* param;
        std::vector<double> values;
        uint32_t channels;
    };
    const Case cases[] = {
        {"rtIn", "routing", {1, 1, 1, 1, 1}, 5},
        {"rtIn", "routing", {0, 0}, 2},
        {"rtBypass", "enable", {1}, 2},
        {"rtCoder", "pairs", {1, 1, 2, 2}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.def);
        RoutingRig rig(*this, c.def, channels(c.channels));
        rig.setElements(c.param, c.values);
        for (int i = 0; i < 4; ++i)
            rig.run(128);
        ulm::test::SRtCounts counts;
        {
            CRtCountScope scope;
            for (int i = 0; i < 8; ++i)
            {
                rig.source.produce(128);
                rig.process->process();
                rig.sinks[0]->processBlock();
                rig.sinks[0]->releaseBlockBuffers();
            }
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
    }
}

} // namespace
