// The graph counted on the audio thread: once warm (first blocks and one smooth fade), sub-blocks with
// deliveries and smooth fades make no system heap call and take no mutex lock.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "Core/CUlmMemAllocator.h"
#include "graph_test_support.h"
#include "support/pool_dry.h"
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

// The first block of a graph just built makes its buffers as part of the build, inside the pool's heap scope: a
// class the pool has run dry of is not counted as missed. A later block that needs buffers of a length not seen
// before is steady work, outside the scope: what the pool cannot give there is counted.
TEST_F(GraphRealTime, OnlyTheFirstBlockOfABuiltGraphMakesItsBuffersUncounted)
{
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    constexpr uint32_t kFirst = 256, kLater = 384; // buffers of 2,048 and 3,072 bytes
    GraphHarness graph(*def("modSmooth"), context, 2, 48000.0, "plugin.modSmooth");
    ASSERT_EQ(graph.error, nullptr);
    // The inputs' buffers are ready, as the host adapter keeps them: what the graph makes is its own.
    for (uint32_t n : {kFirst, kLater})
    {
        double* made[2] = {ulm::allocAudioBuffer(graph.lists, int32_t(n * sizeof(double))),
                           ulm::allocAudioBuffer(graph.lists, int32_t(n * sizeof(double)))};
        for (double* b : made)
            ulm::releasePooledBlock(b);
    }
    const std::vector<double> samples(kLater, 0.5);
    const double* in[2] = {samples.data(), samples.data()};
    struct
    {
        const char* name;
        uint32_t length;
        bool counted;
    } cases[] = {{"the first block", kFirst, false}, {"a later block of a new length", kLater, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t block = c.length * sizeof(double) + 48; // a buffer's pool block
        ulm::test::DryPoolClass dry(block);
        ASSERT_TRUE(dry.dry());
        const int64_t before = pool.reserveState(block).missed;
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            graph.runRaw(in, 2, c.length);
        }).join();
        const int64_t missed = pool.reserveState(block).missed - before;
        if (c.counted)
            EXPECT_GT(missed, 0);
        else
            EXPECT_EQ(missed, 0);
    }
}

} // namespace
