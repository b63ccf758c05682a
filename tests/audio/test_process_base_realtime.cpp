// The block step counted on the audio thread: once warm, a block with combination, forwarding, re-evaluation
// of connections and a link-delay crossfade makes no system heap call and takes no blocking lock.
#include <gtest/gtest.h>

#include "process_test_support.h"
#include "support/rt_counter.h"

using namespace proctest;
using ulm::test::CRtCountScope;

namespace {

using ProcessBaseRealTime = GraphFixture;

TEST_F(ProcessBaseRealTime, WarmBlockStepMakesNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr uint32_t kBlock = 128; // three blocks stay inside the 720-sample fade
    // A (no latency) and B (64 samples late) feed channel 0 of the container, which sums them and relays the
    // result; a third producer feeds channel 1 directly.
    Source a(lists, 48000, {{0, 0, 0}});
    Source b(lists, 48000, {{0, 0, 64}});
    Source c(lists, 48000, {{1, 0, 64}});
    BareContainer k(lists);
    Sink d(lists);
    a.addOutputLink(&k, 0, 0);
    b.addOutputLink(&k, 0, 0);
    c.addOutputLink(&k, 0, 0);
    k.addOutputLink(&d, 0, 0);
    auto block = [&] {
        a.produce(kBlock);
        b.produce(kBlock);
        c.produce(kBlock);
        k.processBlock();
        k.releaseBlockBuffers();
        d.processBlock();
        d.releaseBlockBuffers();
    };
    // Warm-up: both delays and their fades once.
    for (uint32_t latency : {64u, 80u, 64u})
    {
        b.setLatency(latency);
        c.setLatency(latency);
        for (int i = 0; i < 4; ++i)
            block();
    }

    ulm::test::SRtCounts counts;
    {
        CRtCountScope scope;
        b.setLatency(80);
        c.setLatency(80);
        for (int i = 0; i < 3; ++i)
            block();
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    ASSERT_EQ(k.getDelayList().count(), 1);
    EXPECT_TRUE(k.getDelayList()[0]->line.mainTap().isFading());
    EXPECT_EQ(k.forwardCount(), 1);
    EXPECT_EQ(d.channelCount(0), 2u);
}

} // namespace
