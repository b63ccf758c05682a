// The plug-in core's block road, counted: once warm, a host block through a pass-through graph makes no system
// heap call and takes no blocking lock, nor does a start or a stop on the host's processing thread.
#include "plugin_test_support.h"

#include "Platform/MainLoop.h"
#include "audio/audio_notice_support.h"
#include "support/pool_dry.h"
#include "support/rt_counter.h"

using namespace plugtest;
using ulm::test::CRtCountScope;

namespace {

// Stereo buses, the graph laid out for them.
void layOutStereo(CAudioWrapper& core)
{
    core.setInputChannelCounts(2, 0);
    core.setOutputChannelCount(2);
    core.applyChannelLayout();
}

// A host's stereo block of 256 frames, its input at 0.25.
struct StereoBlock
{
    static constexpr int32_t n = 256;
    std::vector<float> in = std::vector<float>(2 * n, 0.25f), out = std::vector<float>(2 * n);
    const void* ins[2] = {in.data(), in.data() + n};
    void* outs[2] = {out.data(), out.data() + n};
    void run(CAudioWrapper& core) { core.process(ins, outs, n); }
};

} // namespace

TEST_F(PluginSuite, SteadyStateBlocksMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const char* denorm : {"false", "true"})
    {
        SCOPED_TRACE(denorm);
        setProject("use-denorm", denorm);
        auto core = makeCore();
        layOutStereo(*core);
        core->startProcessing();
        constexpr int32_t n = 1300; // three sub-blocks
        std::vector<float> in(2 * n, 0.25f), out(2 * n);
        const void* ins[2] = {in.data(), nullptr}; // the null channel takes the silence or noise path
        void* outs[2] = {out.data(), out.data() + n};
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        for (int block = 0; block < 4; ++block)
            core->process(ins, outs, n);
        ulm::test::SRtCounts counts;
        {
            CRtCountScope scope;
            for (int block = 0; block < 20; ++block)
                core->process(ins, outs, n);
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_EQ(out[5], 0.25f);
        TearDown();
    }
}

// A host point in every block while the main side adopts between blocks (its change reaches the audio side
// after the next point), then while a full notice queue refuses the adoptions (asked for again every block):
// the audio thread makes no heap call and takes no lock either way.
TEST_F(PluginSuite, HostPointsAgainstAdoptionsAndRefusedAdoptionsMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    ulm::platform::ScopedCurrentMainLoop current(loop);
    auto core = makeStereoCoreDrainedOn(loop);
    ulm::CAudioParamCollector& collector = *core->getParamCollector();
    constexpr int32_t n = 64;
    std::vector<float> in(2 * n), out(2 * n);
    const void* ins[2] = {in.data(), in.data() + n};
    void* outs[2] = {out.data(), out.data() + n};
    auto block = [&](int32_t i) {
        core->appendEvent({0, SAudioHostEvent::kParamChange, 0, (i % 8) / 8.0});
        core->process(ins, outs, n);
    };
    for (int32_t i = 0; i < 4; ++i)
    {
        block(i);
        collector.drainAudioNotices();
    }
    ulm::test::SRtCounts counts;
    for (int32_t i = 0; i < 40; ++i)
    {
        if (i == 20) noticetest::fillAudioNotices(collector);
        {
            CRtCountScope scope;
            block(i);
            const ulm::test::SRtCounts c = scope.counts();
            counts.heapCalls += c.heapCalls;
            counts.mutexLocks += c.mutexLocks;
        }
        if (i < 20)
        {
            EXPECT_EQ(collector.drainAudioNotices(), 1) << i;
        }
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_GT(collector.droppedAudioNotices(), 20u) << "every block asked for the refused adoption again";
}

// A host may stop on its processing thread. An editor that connected during playback has received nothing yet,
// so its queue has no room, and a notice queued there would need a block of a size class the pool has run dry
// of. The stop makes no heap call and takes no blocking lock; both editors hear of it once their side takes its
// messages.
TEST_F(PluginSuite, AStopOnTheProcessingThreadMakesNoHeapCallAndTakesNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const char* always : {"false", "true"})
    {
        SCOPED_TRACE(always);
        setProject("is-viz-always-active", always);
        const Names stopped = std::string(always) == "true" ? Names{"clear-client"} : Names{"stop-viz"};
        auto core = makeCore();
        EditorClient early(*core);
        layOutStereo(*core);
        core->startProcessing();
        early.take();
        StereoBlock block;
        ulm::test::SRtCounts counts;
        // The host's processing thread: blocks, then the stop; the editor connects meanwhile.
        std::binary_semaphore connected{0}, running{0};
        std::thread processing([&] {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            for (int i = 0; i < 4; ++i)
                block.run(*core);
            running.release();
            connected.acquire();
            CRtCountScope scope;
            core->stopProcessing();
            counts = scope.counts();
        });
        running.acquire();
        EditorClient late(*core);
        {
            // A message queue's first slots.
            ulm::test::DryPoolClass dry(16 * sizeof(ulm::CByteBuffer));
            ASSERT_TRUE(dry.dry());
            connected.release();
            processing.join();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_FALSE(core->getAudioEnv()->isProcessing());
        EXPECT_EQ(late.take(), stopped);
        EXPECT_EQ(early.take(), stopped);
        TearDown();
    }
}

// A host may start on its processing thread, offline too, after blocks and a stop there: the start reads no
// setting (the main side read the offline level) and tops up no pool. It makes no heap call and takes no blocking
// lock, and the editors hear of it from their side.
TEST_F(PluginSuite, AStartOnTheProcessingThreadMakesNoHeapCallAndTakesNoLock)
{
    for (const bool offline : {false, true})
    {
        SCOPED_TRACE(offline ? "offline" : "real time");
        auto core = makeCore();
        layOutStereo(*core);
        core->setOfflineMode(offline);
        EditorClient editor(*core);
        core->startProcessing();
        editor.take();
        StereoBlock block;
        ulm::test::SRtCounts counts;
        std::thread processing([&] {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            for (int i = 0; i < 4; ++i)
                block.run(*core);
            core->stopProcessing();
            CRtCountScope scope;
            core->startProcessing();
            counts = scope.counts();
            block.run(*core);
        });
        processing.join();
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_TRUE(core->getAudioEnv()->isProcessing());
        EXPECT_EQ(block.out[5], 0.25f);
        EXPECT_EQ(editor.take(), (Names{"stop-viz", "start-viz", "clear-client"}));
        TearDown();
    }
}
