// Metering on the audio thread: with a listener and regular requests, steady-state blocks of every routine make
// no heap call and take no mutex lock; nor do they while the editor falls behind.
#include "meter_test_support.h"
#include "support/rt_counter.h"

#include <atomic>
#include <thread>

namespace {

using metertest::readReply;
using metertest::Rig;
using ulm::CModMeterModule;

TEST(ModMeterRealtime, SteadyStateBlocksAreClean)
{
    ULM_REQUIRE_RT_COUNTING();
    for (int mode = 0; mode < 5; ++mode)
    {
        Rig<CModMeterModule> rig(48000.0);
        rig.fixed(150.0);
        rig.module.core.gainMode = mode == 1;
        rig.module.core.difference = mode == 2 || mode == 4;
        rig.module.settings[CModMeterModule::kUseEbu128] = mode == 3 ? 1.0 : 0.0;
        rig.module.settings[CModMeterModule::kUseBias] = mode == 1 || mode == 2 ? 1.0 : 0.0;
        rig.start();
        std::vector<double> block(512);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.25 * double(int(i % 17) - 8) / 8.0;
        auto cycle = [&] {
            for (int b = 0; b < 4; ++b)
                rig.run(block);
        };
        for (int warm = 0; warm < 3; ++warm)
        {
            cycle();
            readReply(rig.viz);
        }
        ulm::test::SRtCounts counts;
        for (int round = 0; round < 5; ++round)
        {
            {
                ulm::test::CRtCountScope scope;
                cycle();
                counts.heapCalls += scope.counts().heapCalls;
                counts.mutexLocks += scope.counts().mutexLocks;
            }
            EXPECT_FALSE(readReply(rig.viz).empty());
        }
        EXPECT_EQ(counts.heapCalls, 0u) << "mode " << mode;
        EXPECT_EQ(counts.mutexLocks, 0u) << "mode " << mode;
    }
}

} // namespace

namespace {

// The module runs on an audio thread while the editor (this thread) first reads every reply, then stops reading
// for 200 blocks of 16 packets each: the packets the queue keeps, and those that replace them, never make the
// audio thread ask the system heap for memory. The first stall asks the pool for more packets than its reserve
// holds (those not made fold their peaks into the next); the replies after it grow the reserve by what was
// asked, so that the next stall fills the queue.
template <class TModule>
void stallWithoutHeapCalls()
{
    Rig<TModule> rig(48000.0);
    rig.fixed(1500.0); // frames of 32 samples
    rig.start();
    std::vector<double> block(512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.5 * double(int(i % 29) - 14) / 14.0;
    // Four steps a pass: the audio thread has warmed up (1), the editor stopped reading (2), the stall is over
    // (3), the editor read again (4). Each side waits for the other's step, so none is missed.
    std::atomic<int> phase{0};
    ulm::test::SRtCounts counts[2];
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        for (int pass = 0; pass < 2; ++pass)
        {
            while (phase.load() != 4 * pass)
                std::this_thread::yield();
            for (int b = 0; b < 40; ++b)
                rig.run(block);
            phase = 4 * pass + 1;
            while (phase.load() != 4 * pass + 2)
                std::this_thread::yield();
            ulm::test::CRtCountScope scope;
            for (int b = 0; b < 200; ++b)
                rig.run(block);
            counts[pass] = scope.counts();
            phase = 4 * pass + 3;
        }
    });
    for (int pass = 0; pass < 2; ++pass)
    {
        while (phase.load() != 4 * pass + 1)
            readReply(rig.viz);
        readReply(rig.viz);
        phase = 4 * pass + 2;
        while (phase.load() != 4 * pass + 3)
            std::this_thread::yield();
        if (pass == 1) break;
        readReply(rig.viz);
        phase = 4 * pass + 4;
    }
    audio.join();
    EXPECT_EQ(counts[0].heapCalls, 0u);
    EXPECT_EQ(counts[1].heapCalls, 0u);
    EXPECT_EQ(readReply(rig.viz).size(), size_t(ulm::CAudioVizCollector::kMaxQueued)) << "a full queue";
}

TEST(ModMeterRealtime, AStalledEditorLeavesTheAudioThreadOffTheSystemHeap)
{
    ULM_REQUIRE_RT_COUNTING();
    stallWithoutHeapCalls<CModMeterModule>();
    stallWithoutHeapCalls<ulm::CModStatsWaveModule>();
}

} // namespace
