// The host's processing calls against the editor's edit gestures: the host sets up processing (a new sample
// rate goes to every editor under the parameter interface's message lock) on its thread while the editor,
// inside a client message (that lock held), opens and closes gestures that reach the host's handler. Neither
// may wait for the other with a lock of its own held.
#include "vst3_component_support.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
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

// The host stops on its processing thread while an editor that connected during playback has received nothing
// yet, and the main side passes the processing gate meanwhile (work handed over from the audio thread): the
// stop makes no heap call and takes no blocking lock, and the editor hears of it from its own side.
TEST_F(ComponentSuite, AStopOnTheProcessingThreadMakesNoHeapCallAndTakesNoLock)
{
    CAudioWrapperVST3* c = initialised();
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(c->setupProcessing(setup), kResultOk);
    ASSERT_EQ(c->setActive(true), kResultOk);
    ASSERT_EQ(c->setProcessing(true), kResultOk);
    std::vector<float> samples(4 * 256, 0.25f);
    float* in[2] = {samples.data(), samples.data() + 256};
    float* out[2] = {samples.data() + 512, samples.data() + 768};
    AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = in;
    outBus.channelBuffers32 = out;
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 256;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;

    ulm::test::SRtCounts counts;
    std::binary_semaphore running{0}, connected{0};
    std::atomic<bool> stopped{false};
    std::thread processing([&] {
        for (int block = 0; block < 4; ++block)
            EXPECT_EQ(c->process(data), kResultOk);
        running.release();
        connected.acquire();
        ulm::test::CRtCountScope scope;
        EXPECT_EQ(c->setProcessing(false), kResultOk);
        counts = scope.counts();
        stopped = true;
    });
    running.acquire();
    plugtest::EditorClient editor(*c);
    {
        // Where calls are counted (not under the sanitizers, which run the rest): a message queue's first slots.
        std::optional<ulm::test::DryPoolClass> dry;
        if (ulm::test::rtCountingSupported())
        {
            dry.emplace(16 * sizeof(ulm::CByteBuffer));
            EXPECT_TRUE(dry->dry());
        }
        connected.release();
        while (!stopped.load())
        {
            std::lock_guard passing(c->processingGate());
        }
        processing.join();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_EQ(editor.take(), plugtest::Names{"stop-viz"});
}

} // namespace
