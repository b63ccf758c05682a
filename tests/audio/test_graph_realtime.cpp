// The graph counted on the audio thread: once warm (first blocks and one smooth fade), sub-blocks with
// deliveries and smooth fades make no system heap call and take no mutex lock.
#include <gtest/gtest.h>

#include <cmath>

#include "graph_test_support.h"
#include "support/rt_counter.h"

using namespace graphtest;
using ulm::test::CRtCountScope;

namespace
{

using GraphRealTime = GraphTree;

TEST_F(GraphRealTime, WarmBlocksWithDeliveriesAndFadesMakeNoHeapCallOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr uint32_t kBlock = 512;
    std::vector<double> left(kBlock), right(kBlock);
    for (uint32_t k = 0; k < kBlock; ++k)
    {
        left[k] = std::sin(0.01 * k);
        right[k] = -std::cos(0.02 * k);
    }
    const double* in[2] = {left.data(), right.data()};
    GraphHarness graph(*def("modSmooth"), context, 2, 48000.0, "plugin.modSmooth");
    ASSERT_EQ(graph.error, nullptr);
    ulm::CAudioParam* scale = collector.findParam(CString("plugin.modSmooth.scaler.scale"));
    // Warm-up: built, the declared value's fade, and one fade of our own.
    for (int i = 0; i < 5; ++i)
        graph.runRaw(in, 2, kBlock);
    scale->setValue(0, nullptr, nullptr, 3.0);
    for (int i = 0; i < 5; ++i)
        graph.runRaw(in, 2, kBlock);

    ulm::test::SRtCounts counts;
    for (double value : {4.0, 5.0, 6.0})
    {
        scale->setValue(0, nullptr, nullptr, value); // main side, outside the counted blocks
        CRtCountScope scope;
        for (int i = 0; i < 5; ++i)
            graph.runRaw(in, 2, kBlock);
        counts.heapCalls += scope.counts().heapCalls;
        counts.mutexLocks += scope.counts().mutexLocks;
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    auto* scaler = graph.child<Scale>("scaler");
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(static_cast<const ScaleModule*>(scaler->recordAt(0).module)->factor, 6.0);
    EXPECT_EQ(scaler->fadingCount(), 0);
}

} // namespace
