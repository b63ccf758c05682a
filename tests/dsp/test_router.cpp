// The channel router: input and output forms, averaging of several sources, dropped channels, the zero
// channel of an empty table, groups and the published channel counts.
#include <gtest/gtest.h>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModRouter.h"
#include "routing_test_support.h"

using graphtest::GraphTree;
using routingtest::ChannelBlocks;
using routingtest::channels;
using routingtest::RoutingRig;
using ulm::CAudioProcessBase;

namespace {

using Router = GraphTree;
using L = std::vector<std::array<uint32_t, 3>>;

// A ramp from base, matching what the rig's source sends in its first block: channel c carries
// 1000 * (c + 1) + k, so a sample's value tells both its channel and its position.
std::vector<double> samples(double base, uint32_t n = 16)
{
    std::vector<double> v(n);
    for (uint32_t k = 0; k < n; ++k)
        v[k] = base + double(k);
    return v;
}

// Reads the first element of each group of the counts parameter; -1 marks a group without
// elements, so it cannot pass for a count of 0.
std::vector<double> counts(const RoutingRig& rig)
{
    std::vector<double> c;
    const ulm::CAudioParamStorage& v = rig.param("counts")->values();
    for (int32_t g = 0; g < v.groupCount(); ++g)
        c.push_back(v.elementCount(g) > 0 ? v.groupValues(g)[0] : -1.0);
    return c;
}

TEST_F(Router, InputForm)
{
    const std::vector<double> left = samples(1000.0), right = samples(2000.0);
    std::vector<double> mean(16);
    for (uint32_t k = 0; k < 16; ++k)
        mean[k] = (left[k] + right[k]) / 2;
    const std::vector<double> zero(16, 0.0);
    struct Case
    {
        std::vector<double> routing;
        // Each triple is channel key, group and latency.
        L layout;
        ChannelBlocks out;
        std::vector<double> counts;
    };
    // Here the position in the table is the host channel and the value is the internal channel
    // plus one. {0, 4} drops the left channel and puts the right one on key 3, which falls in
    // group 1 as no grouping is set. {1, 1} puts both on key 0, so the first sample is (1000 +
    // 2000) / 2 = 1500. The zero channel of an empty table is offered but not counted: its counts
    // stay 0.
    const Case cases[] = {
        {{1, 2, 0, 0, 0, 0, 0, 0}, {{0, 0, 0}, {1, 0, 0}}, {left, right}, {2, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 1}, {{0, 0, 0}}, {mean}, {1, 0, 0, 0, 0, 0, 0, 0}},
        // The consumer sees its channels by key.
        {{2, 1}, {{0, 0, 0}, {1, 0, 0}}, {right, left}, {2, 0, 0, 0, 0, 0, 0, 0}},
        // 0 drops a channel; a channel without element too; above 16 routes nothing.
        {{0, 4}, {{3, 1, 0}}, {right}, {0, 1, 0, 0, 0, 0, 0, 0}},
        {{3}, {{2, 1, 0}}, {left}, {0, 1, 0, 0, 0, 0, 0, 0}},
        {{17, 1}, {{0, 0, 0}}, {right}, {1, 0, 0, 0, 0, 0, 0, 0}},
        // No route: one zero channel, key 0 in group 0.
        {{0, 0}, {{0, 0, 0}}, {zero}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{}, {{0, 0, 0}}, {zero}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // A new rig for each case, so no table or count carries over from the one before.
        SCOPED_TRACE(testing::PrintToString(c.routing));
        RoutingRig rig(*this, "rtIn", channels(2));
        rig.setElements("routing", c.routing);
        const ChannelBlocks out = rig.run();
        EXPECT_EQ(rig.layout(), c.layout);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(counts(rig), c.counts);
        rig.process->disconnect();
    }
}

TEST_F(Router, OutputFormSwapsAndDuplicatesUnscaled)
{
    const std::vector<double> left = samples(1000.0), right = samples(2000.0);
    struct Case
    {
        std::vector<double> routing;
        L layout;
        ChannelBlocks out;
    };
    // The table reads the other way round here: the position is the output channel and the value
    // is the internal channel plus one. One internal channel can therefore feed several outputs,
    // as in {1, 1}, with no averaging. In {4, 0, 2} only output 2 finds a source, so the single
    // descriptor keeps key 2.
    const Case cases[] = {
        {{1, 2}, {{0, 0, 0}, {1, 0, 0}}, {left, right}},
        {{2, 1}, {{0, 0, 0}, {1, 0, 0}}, {right, left}},
        {{1, 1}, {{0, 0, 0}, {1, 0, 0}}, {left, left}},
        // Internal channel 3 is not there; 0 routes nothing.
        {{4, 0, 2}, {{2, 0, 0}}, {right}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.routing));
        RoutingRig rig(*this, "rtOut", channels(2));
        rig.setElements("routing", c.routing);
        rig.source.setLatency(12);
        const ChannelBlocks out = rig.run();
        L layout = c.layout;
        // The source's latency must reach every routed channel's descriptor.
        for (auto& d : layout)
            d[2] = 12;
        EXPECT_EQ(rig.layout(), layout);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Router, ManySourcesAverageThroughTheRunningSum)
{
    // Six host channels on internal channel 0: two passes of the four-buffer sum.
    RoutingRig rig(*this, "rtIn", channels(6));
    // The seventh entry has no host channel behind it, so it adds neither an output on key 1 nor a
    // source to the average.
    rig.setElements("routing", {1, 1, 1, 1, 1, 1, 2});
    const ChannelBlocks out = rig.run(4);
    ASSERT_EQ(out.size(), 1u);
    // The bases 1000 to 6000 add up to 21000 and each source adds k, so sample 2 is 21012 / 6 =
    // 3502.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(out[0][k], (21000.0 + 6 * k) / 6);
    auto* router = dynamic_cast<ulm::CModRouter*>(rig.process);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->routeAt(0).sourceCount, 6);
}

TEST_F(Router, OffersItsChannelsInTableOrder)
{
    RoutingRig rig(*this, "rtIn", channels(3));
    rig.setElements("routing", {3, 1, 3});
    rig.run();
    // Read from the process itself, because the rig's layout lists channels by key and would hide
    // the table order.
    const CAudioProcessBase::SChannel* layout = rig.process->getOutputLayout();
    ASSERT_EQ(rig.process->getOutputLayoutCount(), 2u);
    EXPECT_EQ(layout[0].code, 2u); // host channel 0 came first
    // Host channel 2 joins the route that host channel 0 opened, so there are two descriptors, not
    // three.
    EXPECT_EQ(layout[1].code, 0u);
    auto* router = dynamic_cast<ulm::CModRouter*>(rig.process);
    EXPECT_EQ(router->routeAt(0).sourceCount, 2);
}

TEST_F(Router, AGroupingChangeTouchesOneDescriptorAndTwoCounts)
{
    RoutingRig rig(*this, "rtIn", channels(2));
    rig.run();
    EXPECT_EQ(counts(rig), (std::vector<double>{2, 0, 0, 0, 0, 0, 0, 0}));
    // Written by someone else: the router rewrites a group only when its own count moves.
    rig.set("counts", 42.0, 3);
    // Grouping is indexed by channel key: key 1 moves to group 5, while the entries for keys 2 and
    // 3 have no routed channel and leave group 1 at 0.
    rig.setElements("grouping", {0, 5, 1, 1});
    rig.run();
    EXPECT_EQ(rig.layout(), (L{{0, 0, 0}, {1, 5, 0}}));
    // Only groups 0 (2 to 1) and 5 (0 to 1) are rewritten; the 42 in group 3 survives because that
    // group's own count stayed 0.
    EXPECT_EQ(counts(rig), (std::vector<double>{1, 0, 0, 42, 0, 1, 0, 0}));
    // Outside 0..7: clamped.
    rig.setElements("grouping", {-3, 12});
    rig.run();
    EXPECT_EQ(rig.layout(), (L{{0, 0, 0}, {1, 7, 0}}));
    // -3 becomes group 0 and 12 becomes group 7, so the channel leaves group 5, whose count
    // returns to 0, and the 42 is still untouched.
    EXPECT_EQ(counts(rig), (std::vector<double>{1, 0, 0, 42, 0, 0, 0, 1}));
}

} // namespace
