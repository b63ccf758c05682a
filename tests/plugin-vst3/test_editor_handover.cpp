// Where work for the main side runs while editors attach their hosts' loops: on the earliest attached loop's
// thread, on the module's message thread when none is; work queued on a loop that goes moves on, once, in order.
#include "host_thread.h"
#include "vst3_component_support.h"

#include <atomic>
#include <future>
#include <thread>

#include "Audio/CAudioWrapper.h"
#include "Platform/MainLoop.h"

using namespace vst3test;
using ulm::CAudioWrapper;

namespace {

// Posts as the audio thread does: to the current main loop.
void postFromAudio(std::function<void()> task)
{
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        ASSERT_TRUE(ulm::platform::currentMainLoop()->post(std::move(task)));
    }).join();
}

std::thread::id threadOfPost()
{
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto result = ran->get_future();
    postFromAudio([ran] { ran->set_value(std::this_thread::get_id()); });
    return result.get();
}

std::thread::id messageThread()
{
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto result = ran->get_future();
    EXPECT_TRUE(CAudioWrapper::getMessageLoop()->post([ran] { ran->set_value(std::this_thread::get_id()); }));
    return result.get();
}

void closeOnHost(HostThread& ui, const std::shared_ptr<ulm::CHostRunLoop>& loop)
{
    ui.run([&] { CAudioWrapper::handOverPosts(loop->closeAndTakePending()); });
}

TEST_F(ComponentSuite, PostedWorkRunsOnTheHostLoopThreadAndMovesOnOnceWhenItGoes)
{
    initialised();
    const std::thread::id message = messageThread();
    EXPECT_EQ(threadOfPost(), message);

    HostThread ui;
    std::shared_ptr<ulm::CHostRunLoop> loop = ui.makeLoop();
    ASSERT_TRUE(loop);
    ASSERT_TRUE(CAudioWrapper::attachHostLoop(loop));
    EXPECT_FALSE(CAudioWrapper::attachHostLoop(loop));
    EXPECT_FALSE(CAudioWrapper::attachHostLoop(nullptr));
    EXPECT_EQ(threadOfPost(), ui.id());

    // Queued while the host is busy, then the editor goes: the work runs on the message thread, in order, once.
    ui.pause(true);
    ui.run([] {});
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> ran;
    for (int i = 0; i < 20; ++i)
        postFromAudio([&, i] {
            std::lock_guard guard(mutex);
            ran.emplace_back(i, std::this_thread::get_id());
        });
    ui.run([&] { CAudioWrapper::detachHostLoop(loop); });
    ui.pause(false);
    EXPECT_EQ(threadOfPost(), message);
    closeOnHost(ui, loop);
    ui.run([] {});
    EXPECT_EQ(threadOfPost(), message);
    std::lock_guard guard(mutex);
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(ran[size_t(i)].first, i);
        EXPECT_EQ(ran[size_t(i)].second, message);
    }
    EXPECT_EQ(ulm::platform::currentMainLoop(), CAudioWrapper::getMessageLoop());
    EXPECT_TRUE(ui.host.events.empty());
    EXPECT_TRUE(ui.host.timers.empty());
}

TEST_F(ComponentSuite, TheEarliestAttachedLoopsThreadServesAndItsQueuedWorkMovesToTheNext)
{
    initialised();
    const std::thread::id message = messageThread();
    HostThread first, second;
    std::shared_ptr<ulm::CHostRunLoop> loop1 = first.makeLoop(), loop2 = second.makeLoop();
    ASSERT_TRUE(CAudioWrapper::attachHostLoop(loop1));
    ASSERT_TRUE(CAudioWrapper::attachHostLoop(loop2));
    EXPECT_EQ(threadOfPost(), first.id());

    first.pause(true);
    first.run([] {});
    std::atomic<int> runs{0};
    auto where = std::make_shared<std::promise<std::thread::id>>();
    postFromAudio([&runs, where] {
        if (++runs == 1) where->set_value(std::this_thread::get_id());
    });
    CAudioWrapper::detachHostLoop(loop1);
    EXPECT_EQ(where->get_future().get(), second.id());
    first.pause(false);
    closeOnHost(first, loop1);
    EXPECT_EQ(threadOfPost(), second.id());

    // A later editor never takes over from the earlier one still attached.
    HostThread third;
    std::shared_ptr<ulm::CHostRunLoop> loop3 = third.makeLoop();
    ASSERT_TRUE(CAudioWrapper::attachHostLoop(loop3));
    EXPECT_EQ(threadOfPost(), second.id());
    CAudioWrapper::detachHostLoop(loop2);
    EXPECT_EQ(threadOfPost(), third.id());
    CAudioWrapper::detachHostLoop(loop3);
    CAudioWrapper::detachHostLoop(loop3);
    EXPECT_EQ(threadOfPost(), message);
    closeOnHost(second, loop2);
    closeOnHost(third, loop3);
    EXPECT_EQ(runs.load(), 1);
}

// The audio thread's parameter notices reach the host on the attached loop's thread. Without one the drain
// ticks on the message thread, which is no thread of the host's: the handler is not called there, and the host
// is owed a "values changed" restart instead.
TEST_F(ComponentSuite, AudioThreadNoticesFollowTheHostLoop)
{
    CAudioWrapperVST3* c = initialised();
    auto automate = [&](double value, int waitMs) {
        handler.clear();
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope scope;
            SilentBlock silent;
            c->appendEvent({0, ulm::SAudioHostEvent::kParamChange, 2, value});
            silent.run(c);
        }).join();
        for (int i = 0; i < waitMs && handler.threads().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return handler.threads().empty() ? std::thread::id() : handler.threads().front();
    };
    // The drain looks at least every quarter of a second.
    EXPECT_EQ(automate(0.25, 700), std::thread::id()) << "the handler was called on the message thread";
    EXPECT_EQ(c->owedRestartFlags(), Steinberg::Vst::kParamValuesChanged);

    HostThread ui;
    std::shared_ptr<ulm::CHostRunLoop> loop = ui.makeLoop();
    ASSERT_TRUE(CAudioWrapper::attachHostLoop(loop));
    EXPECT_EQ(automate(0.5, 2000), ui.id());
    ui.run([&] { CAudioWrapper::detachHostLoop(loop); });
    closeOnHost(ui, loop);
    EXPECT_EQ(automate(0.75, 700), std::thread::id()) << "the handler was called on the message thread";
}

} // namespace
