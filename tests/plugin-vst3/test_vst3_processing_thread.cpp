// The host's processing calls against the editor's edit gestures: the host sets up processing (a new sample
// rate goes to every editor under the parameter interface's message lock) on its thread while the editor,
// inside a client message (that lock held), opens and closes gestures that reach the host's handler. Neither
// may wait for the other with a lock of its own held. And the host's start and stop, counted on the thread it
// makes them on.
#include "vst3_component_support.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Other/CParamInterfaceConnector.h"
#include "support/pool_dry.h"
#include "support/rt_counter.h"

using namespace vst3test;
using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::ProcessData;

namespace {

TEST_F(ComponentSuite, ProcessingSetupThreadAgainstEditorGesturesUnderTheMessageLock)
{
    CAudioWrapperVST3* c = initialised();
    ulm::CAudioInterfaceBase* base = c->getInterfaceBase();
    ulm::CAudioParam* gain = c->getParamCollector()->findParam(ulm::CString("plugin.modMain.gain"));
    ASSERT_NE(base, nullptr);
    ASSERT_NE(gain, nullptr);

    std::atomic<bool> done{false};
    std::thread host([&] {
        ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
        // Each set-up brings another rate, so each sends one to the editors.
        for (int round = 0; round < 6; ++round)
        {
            setup.sampleRate = round % 2 ? 44100.0 : 48000.0;
            EXPECT_EQ(c->setupProcessing(setup), kResultOk);
        }
        done = true;
    });
    int gestures = 0;
    while (!done.load() || gestures == 0)
    {
        std::lock_guard message(base->messageLock());
        c->beginParamEdit(gain, 1, 0);
        c->endParamEdit(gain, 1, 0);
        ++gestures;
    }
    host.join();

    // Every gesture reached the host, opened and closed in order.
    const std::vector<HostHandler::Call> calls = handler.calls();
    ASSERT_EQ(calls.size(), size_t(2 * gestures));
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], (HostHandler::Call{i % 2 ? "end" : "begin", 1, 0, false}));
}

// A host set up for stereo blocks of 256 frames and active, with an editor that connects while the host runs or
// stands stopped, and listens to a meter: the next block, or the priming of a start or a stop, switches the
// meter on. The host's calls on a thread of its own are counted there while the main side passes the processing
// gate (work handed over from an audio thread).
struct HostRig
{
    explicit HostRig(CAudioWrapperVST3* component) : c(component)
    {
        ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
        EXPECT_EQ(c->setupProcessing(setup), kResultOk);
        EXPECT_EQ(c->setActive(true), kResultOk);
        in[0] = samples.data();
        in[1] = samples.data() + 256;
        out[0] = samples.data() + 512;
        out[1] = samples.data() + 768;
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 256;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
    }
    void blocks()
    {
        for (int block = 0; block < 4; ++block)
            EXPECT_EQ(c->process(data), kResultOk);
    }
    void listenToMeter()
    {
        ulm::CByteBuffer bytes;
        ulm::CParamMessageWriter("listen-viz").u32(0xFFFFFFFFu).str(kMeter).u32(1).take(bytes);
        ulm::CAudioInterfaceBase& base = *c->getInterfaceBase();
        std::lock_guard guard(base.messageLock());
        ulm::CError* e = ulm::runParamMessage(base, base.messageReader(), bytes.data(), bytes.size());
        EXPECT_EQ(e, nullptr);
        ulm::CError::release(e);
    }
    double meterSwitch() const
    {
        return c->getParamCollector()->findParam(kMeter + "-enable")->values().getElementValue(0, 0, -1.0);
    }
    // On a new thread: first, then (once the main side ran meanwhile) call, counted, while the main side passes
    // the gate. A size class the pool has run dry of meanwhile is a message queue's first slots.
    using Step = std::function<void()>;
    ulm::test::SRtCounts countedOnHostThread(const Step& first, const Step& meanwhile, const Step& call)
    {
        ulm::test::SRtCounts counts;
        std::binary_semaphore ready{0}, go{0};
        std::atomic<bool> done{false};
        std::thread host([&] {
            first();
            ready.release();
            go.acquire();
            ulm::test::CRtCountScope scope;
            call();
            counts = scope.counts();
            done = true;
        });
        ready.acquire();
        meanwhile();
        std::optional<ulm::test::DryPoolClass> dry;
        if (ulm::test::rtCountingSupported())
        {
            dry.emplace(16 * sizeof(ulm::CByteBuffer));
            EXPECT_TRUE(dry->dry());
        }
        go.release();
        while (!done.load())
        {
            std::lock_guard passing(c->processingGate());
        }
        host.join();
        return counts;
    }

    const ulm::CString kMeter{"plugin.modMain.modMeterOut"};
    CAudioWrapperVST3* c;
    std::vector<float> samples = std::vector<float>(4 * 256, 0.25f);
    float* in[2];
    float* out[2];
    AudioBusBuffers inBus, outBus;
    ProcessData data;
};

// The host stops on its processing thread while an editor that connected during playback has received nothing
// yet and listens to a meter, and the main side passes the processing gate meanwhile: the stop makes no heap
// call and takes no blocking lock, and the editor hears of it from its own side.
TEST_F(ComponentSuite, AStopOnTheProcessingThreadMakesNoHeapCallAndTakesNoLock)
{
    HostRig rig(initialised());
    ASSERT_EQ(rig.c->setProcessing(true), kResultOk);
    std::optional<plugtest::EditorClient> editor;
    const ulm::test::SRtCounts counts = rig.countedOnHostThread(
        [&] { rig.blocks(); },
        [&] {
            editor.emplace(*rig.c);
            rig.listenToMeter();
        },
        [&] { EXPECT_EQ(rig.c->setProcessing(false), kResultOk); });
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_EQ(editor->take(), plugtest::Names{"stop-viz"});
}

// A host starts on a thread of its pool that has not run a block yet: its first start after setActive comes
// before any processing call, and a later one may come on another thread than the blocks before it. An editor
// that connected meanwhile listens to a meter, and the main side passes the processing gate. The start makes no
// heap call and takes no blocking lock, on the host's main thread too; the editor hears of it from its own side,
// and the start's priming switches the meter on.
TEST_F(ComponentSuite, AStartOnAThreadNotSeenBeforeMakesNoHeapCallAndTakesNoLock)
{
    struct
    {
        const char* name;
        bool afterStop;
        bool onMainThread;
        plugtest::Names heard;
    } cases[] = {
        {"the first start after activation", false, false, {}},
        {"a start after a stop", true, false, {"start-viz", "clear-client"}},
        {"a start after a stop, on the main thread", true, true, {"start-viz", "clear-client"}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        HostRig rig(initialised());
        if (k.afterStop)
            std::thread([&] {
                EXPECT_EQ(rig.c->setProcessing(true), kResultOk);
                rig.blocks();
                EXPECT_EQ(rig.c->setProcessing(false), kResultOk);
            }).join();
        {
            plugtest::EditorClient editor(*rig.c);
            editor.take();
            rig.listenToMeter();
            ulm::test::SRtCounts counts;
            auto start = [&] { EXPECT_EQ(rig.c->setProcessing(true), kResultOk); };
            if (k.onMainThread)
            {
                ulm::test::CRtCountScope scope;
                start();
                counts = scope.counts();
            }
            else
                counts = rig.countedOnHostThread([] {}, [] {}, start);
            EXPECT_EQ(counts.heapCalls, 0u);
            EXPECT_EQ(counts.mutexLocks, 0u);
            EXPECT_EQ(editor.take(), k.heard);
            if (k.afterStop)
            {
                EXPECT_EQ(rig.meterSwitch(), 1.0);
            }
            rig.blocks();
        }
        TearDown();
    }
}

} // namespace
