// Stack processes from the compiled test graphs, checked sample by sample: copies per group with their group
// and index, the stack height going up and down, height 0 alone and beside another group, the channel stack,
// a channel carried by two ports, groups and ports that disappear, and the processing order of the copies.
#include <gtest/gtest.h>

#include "stack_test_support.h"

using namespace graphtest;
using namespace stacktest;
using ulm::CAudioProcessStack;

namespace {

using Stack = GraphTree;
using Gains = std::map<int32_t, double>;

// Gives null when the graph's main process is of another type, which the first test asserts
// against before it uses the pointer.
CAudioProcessStack* stackOf(const GraphHarness& graph)
{
    return dynamic_cast<CAudioProcessStack*>(graph.main);
}

// Channels 0 and 1 in group 0, 2 and 3 in group 1.
void twoGroups(GraphHarness& graph)
{
    offer(graph.input, {{0, 0}, {1, 0}, {2, 1}, {3, 1}});
}

// A null child gives false instead of being searched for, so an absent copy fails the expectation.
// The const_cast serves the lookup alone; the copy is not changed.
bool isChild(const CAudioProcessBase* parent, const CAudioProcessBase* child)
{
    return child && parent->getChildren().contains(const_cast<CAudioProcessBase*>(child));
}

TEST_F(Stack, WithoutStackParamEveryGroupGetsOneCopyOfItsGroupAndShiftedIndex)
{
    struct Case
    {
        const char* def;
        uint32_t index;
        double group0, group1;
    };
    // Each gain tells which copy ran: index 0 multiplies by 2 in group 0 and by 7 in group 1,
    // index 1 by 3 and by 11. With the index shifted by 1 the pair 2 and 7 therefore becomes 3 and
    // 11.
    for (const Case& c : {Case{"stack", 0, 2.0, 7.0}, Case{"stackShift", 1, 3.0, 11.0}})
    {
        SCOPED_TRACE(c.def);
        GraphHarness graph(*def<CAudioProcessDefBase>(c.def), context, 4);
        ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
        CAudioProcessStack* stack = stackOf(graph);
        ASSERT_NE(stack, nullptr);
        EXPECT_FALSE(stack->hasStackBinding());
        twoGroups(graph);
        EXPECT_EQ(gains(graph), (Gains{{0, c.group0}, {1, c.group0}, {2, c.group1}, {3, c.group1}}));
        ASSERT_EQ(stack->entryCount(), 2);
        for (int32_t e = 0; e < 2; ++e)
        {
            EXPECT_EQ(stack->entryAt(e).group, e);
            EXPECT_EQ(stack->entryAt(e).levels.count(), 1);
            // The arguments are entry, level in the chain and copy number within the group, each
            // counted from 0.
            const CAudioProcessBase* copy = stack->copyAt(e, 0, 0);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->getGroupIndex(), uint32_t(e));
            EXPECT_EQ(copy->getIndex(), c.index);
            EXPECT_EQ(copy->getFullName(), stack->getFullName()); // reads the stack's parameters
            EXPECT_TRUE(isChild(stack, copy));
        }
        // One copy takes both channels of its group here, so copy number 1 does not exist.
        EXPECT_EQ(stack->copyAt(0, 0, 1), nullptr);
        // One route per channel and port: four channels on a single port.
        EXPECT_EQ(stack->routeCount(), 4);
    }
}

TEST_F(Stack, HeightUpAndDownKeepsTheIndicesAndMovesTheOutputChild)
{
    GraphHarness graph(*def<CAudioProcessDefBase>("stackHeight"), context, 4);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    CAudioProcessStack* stack = stackOf(graph);
    twoGroups(graph);
    EXPECT_EQ(gains(graph), (Gains{{0, 2.0}, {1, 2.0}, {2, 7.0}, {3, 7.0}}));
    const CAudioProcessBase* base0 = stack->copyAt(0, 0, 0);
    ulm::CAudioParam* height = namedParam(collector, "height");

    height->setValue(0, nullptr, nullptr, 3.0); // group 1 keeps the fallback 1
    // The levels of a chain multiply: 2 * 3 * 5 = 30 for the three copies of group 0, while group
    // 1 stays at its single factor 7.
    EXPECT_EQ(gains(graph), (Gains{{0, 30.0}, {1, 30.0}, {2, 7.0}, {3, 7.0}}));
    ASSERT_EQ(stack->entryAt(0).levels.count(), 3);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(stack->copyAt(0, k, 0)->getIndex(), uint32_t(k));
    // Growing adds levels after the existing ones, so the first copy remains the same object and
    // keeps whatever state it holds.
    EXPECT_EQ(stack->copyAt(0, 0, 0), base0);
    // Four copies exist now, but just the last level of each group's chain is a child of the
    // stack, hence one child per group.
    EXPECT_EQ(stack->getChildren().count(), 2);
    EXPECT_TRUE(isChild(stack, stack->copyAt(0, 2, 0)));
    EXPECT_FALSE(isChild(stack, base0));
    // With levels above it, the first copy feeds the next level and no longer the output. Its link
    // to the output has to be gone, or the group would be heard twice.
    EXPECT_EQ(stack->copyAt(0, 0, 0)->getOutputLinks().count(), 1);
    EXPECT_EQ(stack->copyAt(0, 0, 0)->getOutputLinks()[0].destination, stack->copyAt(0, 1, 0));

    height->setValue(0, nullptr, nullptr, 1.4); // rounds to 1
    EXPECT_EQ(gains(graph), (Gains{{0, 2.0}, {1, 2.0}, {2, 7.0}, {3, 7.0}}));
    EXPECT_EQ(stack->entryAt(0).levels.count(), 1);
    // Shrinking removes levels from the top, so the copy at index 0 survives and becomes the
    // output child again.
    EXPECT_EQ(stack->copyAt(0, 0, 0), base0);
    EXPECT_TRUE(isChild(stack, base0));
    EXPECT_EQ(base0->getOutputLinks().count(), 1); // to the output, through the stack's link
    EXPECT_EQ(base0->getOutputLinks()[0].destination, &graph.output);

    // Another group's height reaches the stack as well.
    height->setValue(1, nullptr, nullptr, 2.0);
    // Group 1 now has two levels, 7 * 11 = 77; group 0 keeps its own value of 1.
    EXPECT_EQ(gains(graph), (Gains{{0, 2.0}, {1, 2.0}, {2, 77.0}, {3, 77.0}}));
    EXPECT_EQ(stack->copyAt(1, 1, 0)->getGroupIndex(), 1u);
    EXPECT_EQ(stack->copyAt(1, 1, 0)->getIndex(), 1u);
}

TEST_F(Stack, HeightZeroContributesNothingAndAllZeroRelaysTheInput)
{
    GraphHarness graph(*def<CAudioProcessDefBase>("stackHeight"), context, 4);
    CAudioProcessStack* stack = stackOf(graph);
    twoGroups(graph);
    gains(graph);
    ulm::CAudioParam* height = namedParam(collector, "height");

    height->setValue(0, nullptr, nullptr, 0.0);
    height->setValue(1, nullptr, nullptr, 1.0);
    // Channels 0 and 1 are absent from the result rather than passed through, because group 1
    // still has a copy that produces output.
    EXPECT_EQ(gains(graph), (Gains{{2, 7.0}, {3, 7.0}}));
    EXPECT_EQ(stack->entryAt(0).levels.count(), 0);
    EXPECT_EQ(stack->entryAt(0).copyCount, 1); // the copy number stays for when levels come back

    height->setValue(1, nullptr, nullptr, -3.0); // below 0 counts as 0
    // With no copy left in either group the input is relayed at gain 1, unlike the step before,
    // where a group of height 0 fell silent beside another.
    EXPECT_EQ(gains(graph), (Gains{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}));
    EXPECT_EQ(stack->getChildren().count(), 0);
    EXPECT_EQ(stack->sequence().count(), 0);
    EXPECT_EQ(stack->routeCount(), 0);

    // Both chains have to be rebuilt from nothing: 2 * 3 = 6 for group 0 and 7 for group 1.
    height->setValue(0, nullptr, nullptr, 2.0);
    height->setValue(1, nullptr, nullptr, 1.0);
    EXPECT_EQ(gains(graph), (Gains{{0, 6.0}, {1, 6.0}, {2, 7.0}, {3, 7.0}}));
    EXPECT_EQ(stack->getChildren().count(), 2);
}

TEST_F(Stack, ChannelStackRunsOneChainPerChannelWithTheSameSamples)
{
    GraphHarness channels(*def<CAudioProcessDefBase>("stackChannels"), context, 2);
    // The second harness has a name of its own because both register their parameters in the same
    // collector, and the height is looked up by full name below.
    GraphHarness whole(*def<CAudioProcessDefBase>("stackHeight"), context, 2, 48000.0, "plugin.modOther");
    ASSERT_EQ(channels.error, nullptr) << cvttest::errorText(channels.error);
    collector.findParam(CString("plugin.modOther.height"))->setValue(0, nullptr, nullptr, 2.0);
    const Gains expected{{0, 6.0}, {1, 6.0}};
    EXPECT_EQ(gains(channels), expected);
    EXPECT_EQ(gains(whole), expected);

    const CAudioProcessStack::SEntry& split = stackOf(channels)->entryAt(0);
    EXPECT_EQ(split.copyCount, 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        // The two tables are inverse to each other: copy number to channel and channel back to
        // copy number.
        EXPECT_EQ(split.copyToChannel[i], i);
        EXPECT_EQ(split.channelToCopy[i], i);
        for (int32_t k = 0; k < 2; ++k)
        {
            const CAudioProcessBase* copy = stackOf(channels)->copyAt(0, k, i);
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(copy->findPort(0)->channelCount, 1u);
            EXPECT_EQ(copy->findPort(0)->descriptors[0].channel, i);
            // The index counts the level, not the channel, so both chains use the factors 2 and 3
            // and reach 6.
            EXPECT_EQ(copy->getIndex(), uint32_t(k));
        }
    }
    // Two channels times two levels make four copies to process; the unsplit stack needs two for
    // the same samples.
    EXPECT_EQ(stackOf(channels)->sequence().count(), 4);
    EXPECT_EQ(stackOf(whole)->entryAt(0).copyCount, 1);
    EXPECT_EQ(stackOf(whole)->copyAt(0, 0, 0)->findPort(0)->channelCount, 2u);
    EXPECT_EQ(stackOf(whole)->sequence().count(), 2);
}

TEST_F(Stack, ChannelOnTwoPortsStaysUntilBothLoseItAndALeavingPortTakesItsChannels)
{
    GraphHarness graph(*def<CAudioProcessDefBase>("stackChannels"), context, 2);
    CAudioProcessStack* stack = stackOf(graph);
    Connection* second = graph.main->addPortConnection(1, 0);
    offer(second, {{0, 0}});
    EXPECT_EQ(gains(graph, {second}), (Gains{{0, 6.0}, {1, 6.0}}));
    // This reference is read again after every change below, so it relies on group 0 keeping its
    // entry throughout.
    const CAudioProcessStack::SEntry& entry = stack->entryAt(0);
    // Uses are counted per port: channel 0 counts twice and channel 1 once, which gives a channel
    // count of 3. Copies follow distinct channels, so there are 2.
    EXPECT_EQ(entry.uses[0], 2);
    EXPECT_EQ(entry.channelCount, 3);
    EXPECT_EQ(entry.copyCount, 2);
    EXPECT_EQ(entry.ports.count(), 2);
    EXPECT_EQ(stack->routeCount(), 3);
    const CAudioProcessBase* chain0 = stack->copyAt(0, 0, 0);

    // Port 0 loses channel 0: port 1 still carries it, its chain stays and receives nothing on port 0.
    offer(graph.input, {{1, 0}});
    EXPECT_EQ(gains(graph, {second}), (Gains{{1, 6.0}}));
    EXPECT_EQ(entry.uses[0], 1);
    EXPECT_EQ(entry.copyCount, 2);
    EXPECT_EQ(stack->copyAt(0, 0, 0), chain0);
    EXPECT_EQ(chain0->findPort(0)->channelCount, 0u);
    EXPECT_EQ(chain0->findPort(1)->channelCount, 1u);
    // Left are channel 1 on port 0 and channel 0 on port 1.
    EXPECT_EQ(stack->routeCount(), 2);

    // Port 1 goes: its channel is withdrawn with it and the chain of channel 0 goes.
    graph.main->removePortConnection(1, second);
    EXPECT_EQ(gains(graph), (Gains{{1, 6.0}}));
    gains(graph); // the empty port is dropped at the re-evaluation its removal asked for
    EXPECT_EQ(entry.ports.count(), 1);
    EXPECT_EQ(entry.uses[0], 0);
    EXPECT_EQ(entry.channelCount, 1);
    EXPECT_EQ(entry.copyCount, 1);
    // Copy numbers close up: the chain of channel 1 moves from copy 1 to copy 0, and both tables
    // must follow.
    EXPECT_EQ(entry.copyToChannel[0], 1);
    EXPECT_EQ(entry.channelToCopy[1], 0);
    EXPECT_EQ(stack->copyAt(0, 0, 0)->findPort(0)->descriptors[0].channel, 1);
    EXPECT_EQ(stack->sequence().count(), 2);
}

TEST_F(Stack, GroupThatDisappearsTakesItsChainAndComesBackLast)
{
    GraphHarness graph(*def("stackInside"), context, 4);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    twoGroups(graph);
    gains(graph); // built; the declared values reach the audio side with the next delivery
    // A common factor of 10 comes on top of the stack's own product: 10 * 2 * 3 = 60 and 10 * 7 *
    // 11 = 770.
    EXPECT_EQ(gains(graph), (Gains{{0, 60.0}, {1, 60.0}, {2, 770.0}, {3, 770.0}}));
    auto* stack = graph.child<CAudioProcessStack>("stacked");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(graph.container()->sequence().count(), 2);
    EXPECT_EQ(graph.container()->sequence()[0], graph.child("pre"));
    EXPECT_EQ(graph.container()->sequence()[1], stack);
    // Builds the expected order from the current entries at each call: entry by entry, and within
    // an entry the lower level first, since it feeds the next one.
    auto order = [&] {
        std::vector<const CAudioProcessBase*> v;
        for (int32_t e = 0; e < stack->entryCount(); ++e)
            for (int32_t k = 0; k < 2; ++k)
                v.push_back(stack->copyAt(e, k, 0));
        return v;
    };
    EXPECT_EQ(std::vector<const CAudioProcessBase*>(stack->sequence().begin(), stack->sequence().end()), order());

    offer(graph.input, {{0, 1}, {1, 1}}); // group 0 is gone
    // The same channels 0 and 1 now belong to group 1, so they get its factors. Its entry moves up
    // to position 0.
    EXPECT_EQ(gains(graph), (Gains{{0, 770.0}, {1, 770.0}}));
    ASSERT_EQ(stack->entryCount(), 1);
    EXPECT_EQ(stack->entryAt(0).group, 1);
    EXPECT_EQ(stack->getChildren().count(), 1);

    twoGroups(graph); // group 0 again: a new entry after group 1's
    EXPECT_EQ(gains(graph), (Gains{{0, 60.0}, {1, 60.0}, {2, 770.0}, {3, 770.0}}));
    ASSERT_EQ(stack->entryCount(), 2);
    EXPECT_EQ(stack->entryAt(0).group, 1);
    EXPECT_EQ(stack->entryAt(1).group, 0);
    EXPECT_EQ(std::vector<const CAudioProcessBase*>(stack->sequence().begin(), stack->sequence().end()), order());
}

} // namespace

// A channel a new layout drops finds no record: a block would give it a buffer that no release reaches.
TEST(ConnectionLayout, ACodeTheNewLayoutDropsFindsNoRecord)
{
    // Declared before the connection that holds its address, so it is destroyed after it.
    uint32_t consumers = 0;
    Connection q(0, &consumers);
    stacktest::offer(&q, {{0, 0}, {1, 0}});
    ASSERT_NE(q.channelFor(1), nullptr);
    stacktest::offer(&q, {{0, 0}});
    EXPECT_EQ(q.channelCount, 1u);
    EXPECT_EQ(q.channelFor(0), &q.channels[0]);
    EXPECT_EQ(q.channelFor(1), nullptr);
    stacktest::offer(&q, {{1, 0}});
    EXPECT_EQ(q.channelFor(0), nullptr);
    // Code 1 now sits in slot 0, where code 0 was before, so the lookup has to go by code and not
    // by position.
    EXPECT_EQ(q.channelFor(1), &q.channels[0]);
}
