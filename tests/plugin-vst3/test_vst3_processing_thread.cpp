// The host's processing calls against the editor's edit gestures: the host sets up processing (a new sample
// rate goes to every editor under the parameter interface's message lock) on its thread while the editor,
// inside a client message (that lock held), opens and closes gestures that reach the host's handler. Neither
// may wait for the other with a lock of its own held.
#include "vst3_component_support.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"

using namespace vst3test;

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

} // namespace
