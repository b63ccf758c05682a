// The node (junction with 0 and 3 consumers, its layout) and the output terminal (graph latency written only
// in a block whose connections changed).
#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/Processes/CModNode.h"
#include "routing_test_support.h"

using graphtest::GraphTree;
using routingtest::channels;
using routingtest::RoutingRig;
using ulm::CAudioProcessBase;

namespace {

using Node = GraphTree;

TEST_F(Node, HandsEachInputBufferToEveryConsumerWithOneReferenceEach)
{
    for (int consumers : {0, 1, 3})
    {
        SCOPED_TRACE(consumers);
        RoutingRig rig(*this, "rtNode", channels(2), consumers);
        ASSERT_NE(dynamic_cast<ulm::CModNode*>(rig.process), nullptr);
        for (int block = 0; block < 2; ++block)
        {
            collector.deliverPendingChanges();
            rig.source.produce(8);
            const CAudioProcessBase::CConnection* in = rig.process->getInputList()[0];
            const double* b0 = in->channels[0].buffer;
            const double* b1 = in->channels[1].buffer;
            rig.process->process();
            // The node's own reference is gone: the consumers hold the buffers, or nobody does.
            if (consumers == 0)
            {
                EXPECT_TRUE(proctest::isFree(b0));
                EXPECT_TRUE(proctest::isFree(b1));
                continue;
            }
            EXPECT_EQ(proctest::refCount(b0), uint32_t(consumers));
            EXPECT_EQ(proctest::refCount(b1), uint32_t(consumers));
            for (auto& sink : rig.sinks)
            {
                sink->processBlock();
                EXPECT_EQ(sink->read(0, 0), std::vector<double>(b0, b0 + 8));
                EXPECT_EQ(sink->read(0, 1), std::vector<double>(b1, b1 + 8));
                sink->releaseBlockBuffers();
            }
            EXPECT_TRUE(proctest::isFree(b0));
            EXPECT_TRUE(proctest::isFree(b1));
        }
    }
}

TEST_F(Node, PassesKeysGroupsAndLatenciesOn)
{
    RoutingRig rig(*this, "rtNode", {{0, 0, 0}, {1, 3, 0}, {5, 7, 0}});
    rig.source.setLatency(40);
    rig.run();
    using L = std::vector<std::array<uint32_t, 3>>;
    EXPECT_EQ(rig.layout(), (L{{0, 0, 40}, {1, 3, 40}, {5, 7, 40}}));
    EXPECT_EQ(rig.sinks[0]->getSampleRate(), 48000.0);
    rig.source.offer({{2, 1, 7}});
    rig.run();
    EXPECT_EQ(rig.layout(), (L{{2, 1, 7}}));
}

using Output = GraphTree;

// The plug-in core's part: gather the output's port every sub-block, then release it.
void runOutput(RoutingRig& rig)
{
    rig.source.produce(8);
    rig.process->processBlock();
    rig.process->releaseBlockBuffers();
}

TEST_F(Output, WritesTheGraphLatencyOnlyInABlockWhoseConnectionsChanged)
{
    RoutingRig rig(*this, "rtOutput", channels(2), 0);
    ASSERT_NE(dynamic_cast<ulm::CModOutput*>(rig.process), nullptr);
    rig.source.setLatency(64);
    runOutput(rig);
    EXPECT_EQ(env.latency.load(), 64u);
    // Someone else's value stays while nothing about the connections changes.
    env.latency = 5;
    runOutput(rig);
    runOutput(rig);
    EXPECT_EQ(env.latency.load(), 5u);
    rig.source.setLatency(100);
    runOutput(rig);
    EXPECT_EQ(env.latency.load(), 100u);
}

} // namespace
