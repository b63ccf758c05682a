// Stack and multiband processes counted on the audio thread: once built, steady sub-blocks of a two-group stack
// of height 2 and of a three-band multiband process with high-pass and pre-stages make no system heap call and
// take no mutex lock.
#include <gtest/gtest.h>

#include <cmath>

#include "stack_test_support.h"
#include "support/rt_counter.h"

using namespace graphtest;
using namespace stacktest;
using ulm::test::CRtCountScope;

namespace {

using StackRealTime = GraphTree;

constexpr uint32_t kStackBlock = 512;

// Runs a few blocks first so that building and the delivery of values are over, then counts heap
// calls and locks during eight more.
ulm::test::SRtCounts countSteadyBlocks(GraphHarness& graph, uint32_t channels)
{
    // The buffers are allocated before counting starts and are not resized afterwards, so the
    // pointers gathered from them stay valid.
    std::vector<std::vector<double>> samples(channels, std::vector<double>(kStackBlock));
    std::vector<const double*> in;
    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t k = 0; k < kStackBlock; ++k)
            samples[c][k] = std::sin(0.01 * double(k) * double(c + 1));
        in.push_back(samples[c].data());
    }
    for (int i = 0; i < 4; ++i)
        graph.runRaw(in.data(), channels, kStackBlock);
    // Counting begins here; nothing but the block runs may stand between this and the return, or
    // the test's own allocations would be counted.
    CRtCountScope scope;
    for (int i = 0; i < 8; ++i)
        graph.runRaw(in.data(), channels, kStackBlock);
    return scope.counts();
}

TEST_F(StackRealTime, SteadyBlocksOfAStackAndAMultibandMakeNoHeapCallOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    {
        GraphHarness graph(*def<CAudioProcessDefBase>("stackHeight"), context, 4);
        ASSERT_EQ(graph.error, nullptr);
        offer(graph.input, {{0, 0}, {1, 0}, {2, 1}, {3, 1}});
        // Both heights are set before the warm-up blocks, so the second level is built outside the
        // counted part.
        for (int32_t group : {0, 1})
            namedParam(collector, "height")->setValue(group, nullptr, nullptr, 2.0);
        const ulm::test::SRtCounts counts = countSteadyBlocks(graph, 4);
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        auto* stack = dynamic_cast<ulm::CAudioProcessStack*>(graph.main);
        ASSERT_EQ(stack->entryCount(), 2);
        // Two groups times two levels: shows that the full stack was running and the zero counts
        // do not come from an idle graph.
        EXPECT_EQ(stack->sequence().count(), 4);
    }
    {
        GraphHarness graph(*def<CAudioProcessDefBase>("mbPre"), context);
        ASSERT_EQ(graph.error, nullptr);
        const ulm::test::SRtCounts counts = countSteadyBlocks(graph, 2);
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        // Confirms likewise that all three bands existed.
        EXPECT_EQ(dynamic_cast<ulm::CAudioProcessMB*>(graph.main)->bandCount(), 3);
    }
}

} // namespace
