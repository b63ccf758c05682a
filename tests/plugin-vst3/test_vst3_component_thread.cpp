// The component under concurrent use: the host automates every host parameter through the core's block loop
// on an audio thread while its main thread sets and reads the same parameters and the editor changes them.
// The host's component handler is never called on the audio thread; what the audio thread causes arrives on
// the main thread.
#include "vst3_component_support.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Platform/MainLoop.h"
#include "audio/param_test_support.h"

using namespace vst3test;

namespace {

TEST_F(ComponentSuite, AutomationThreadAgainstMainThreadSetsReadsAndEdits)
{
    constexpr int kBlocks = 300;
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    std::shared_ptr<ulm::platform::MainLoop> previous = ulm::platform::setCurrentMainLoop(loop);
    CAudioWrapperVST3* c = initialised();
    const int32 count = c->getExtParamList()->count();
    ulm::CAudioParam* gain = c->getParamCollector()->findParam(ulm::CString("plugin.modMain.gain"));

    std::atomic<bool> done{false};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        SilentBlock silent;
        for (int block = 0; block < kBlocks; ++block)
        {
            for (int32 id = 0; id < count; ++id)
                c->appendEvent({uint32_t(id * 7), ulm::SAudioHostEvent::kParamChange, id, (block % 10) / 10.0});
            silent.run(c);
        }
        done = true;
    });
    static const int editor = 0;
    int round = 0;
    while (!done.load())
    {
        const ParamID id = ParamID(round % count);
        c->setParamNormalized(id, (round % 7) / 7.0);
        EXPECT_GE(c->getParamNormalized(id), 0.0);
        if (round % 5 == 0)
        {
            const std::vector<double> values{(round % 3) / 3.0};
            ulm::SAudioParamChange change = paramtest::change(round % 2, 0, values);
            change.source = &editor;
            gain->setValues(change, nullptr);
        }
        loop->pump();
        ++round;
    }
    audio.join();
    // What the audio thread left in the collector's queue reaches the host now, on this thread.
    c->getParamCollector()->drainAudioNotices();
    loop->pump();
    EXPECT_EQ(handler.audioThreadCalls(), 0);

    // A point on "Gain'" moves "Gain" (the same element), and a later point moves "Gain" itself: the host hears
    // of both on the main thread, and the notice that arrives late carries the value of now.
    handler.clear();
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        SilentBlock silent;
        c->appendEvent({0, ulm::SAudioHostEvent::kParamChange, 2, 0.25});
        silent.run(c);
        c->appendEvent({0, ulm::SAudioHostEvent::kParamChange, 0, 0.625});
        silent.run(c);
    }).join();
    EXPECT_TRUE(handler.calls().empty());
    // The core's message loop may be handing some of them over at this moment: wait for both.
    for (int i = 0; i < 5000 && handler.calls().size() < 6; ++i)
    {
        c->getParamCollector()->drainAudioNotices();
        loop->waitPending(1000000);
        loop->pump();
    }
    EXPECT_EQ(handler.calls(), (std::vector<HostHandler::Call>{{"begin", 0, 0.0, false},
                                                              {"perform", 0, 0.625, false},
                                                              {"end", 0, 0.0, false},
                                                              {"begin", 2, 0.0, false},
                                                              {"perform", 2, 0.625, false},
                                                              {"end", 2, 0.0, false}}));
    EXPECT_EQ(c->getParamNormalized(0), 0.625);
    EXPECT_EQ(c->getParamNormalized(2), 0.625);
    EXPECT_EQ(handler.audioThreadCalls(), 0);
    ulm::platform::setCurrentMainLoop(previous);
}

// Without a host loop the module's own message thread delivers what the audio thread caused, calling the host
// from there, while the host's thread changes handlers, terminates and releases the component: neither side may
// see the other's half-done work.
TEST_F(ComponentSuite, ConcurrentTeardownWhileTheModuleThreadDeliversNotices)
{
    for (int round = 0; round < 24; ++round)
    {
        CAudioWrapperVST3* c = initialised();
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope scope;
            SilentBlock silent;
            // Points on "Gain'" move "Gain": each block leaves a notice for the drain.
            for (int block = 0; block < 4; ++block)
            {
                c->appendEvent({0, ulm::SAudioHostEvent::kParamChange, 2, 0.1 * double(1 + (block + round) % 8)});
                silent.run(c);
            }
        }).join();
        // Spread over the drain's period, so that some rounds meet a delivery in progress.
        std::this_thread::sleep_for(std::chrono::microseconds(450 * (round % 24)));
        if (round % 3 == 0) c->setComponentHandler(nullptr);
        m_made.pop_back();
        // A host that skips terminate leaves it all to the destructor.
        if (round % 2 == 0) c->terminate();
        c->release();
    }
    EXPECT_EQ(handler.audioThreadCalls(), 0);
}

} // namespace
