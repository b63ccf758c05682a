// The message thread loop: posted work and timers run on its own thread, which the destructor joins.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "Platform/MessageThreadLoop.h"

using ulm::platform::MainLoopTimerId;
using ulm::platform::MessageThreadLoop;

namespace {

// Waits for a condition that the loop's thread makes true; a failure shows as a false result, not a hang.
template <class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

} // namespace

TEST(MessageThreadLoop, RunsPostedWorkAndTimersOnItsOwnThread)
{
    std::atomic<int> posted{0}, fired{0};
    std::atomic<bool> onLoopThread{false};
    {
        MessageThreadLoop loop;
        EXPECT_FALSE(loop.isLoopThread());
        ASSERT_TRUE(loop.post([&] {
            onLoopThread = loop.isLoopThread();
            ++posted;
        }));
        MainLoopTimerId id = 0;
        ASSERT_EQ(loop.installTimer(0.001, 0.001, [&] { ++fired; }, id), 0);
        EXPECT_TRUE(eventually([&] { return posted == 1 && fired >= 3; }));
        EXPECT_TRUE(onLoopThread);
        EXPECT_TRUE(loop.removeTimer(id));
    }
    // Joined: nothing runs any more.
    const int after = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fired, after);
}

// A timer on the thread holds the loop for a moment while its owner shuts it down and lets go: shutdown waits
// for the task, so the last reference drops on the owner's thread, never on the loop's own.
TEST(MessageThreadLoop, ShutdownWaitsForATaskHoldingTheLoop)
{
    auto loop = std::make_shared<MessageThreadLoop>();
    std::weak_ptr<MessageThreadLoop> weak = loop;
    std::atomic<bool> holding{false}, letGo{false};
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop->installTimer(0.0, 0.001,
                                 [&] {
                                     std::shared_ptr<MessageThreadLoop> strong = weak.lock();
                                     holding = true;
                                     while (!letGo)
                                         std::this_thread::yield();
                                 },
                                 id),
              0);
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        letGo = true;
    });
    loop->shutdown();
    EXPECT_EQ(loop.use_count(), 1);
    loop.reset();
    later.join();
    EXPECT_TRUE(weak.expired());
}

// Descriptors are not watched on the module's thread; closing hands back what was still queued there.
TEST(MessageThreadLoop, RefusesWatchesAndHandsBackQueuedWorkOnClose)
{
    MessageThreadLoop loop;
    EXPECT_EQ(loop.watchReadable(0, [] {}), -ENOTSUP);
    std::atomic<bool> release{false};
    ASSERT_TRUE(loop.post([&] {
        while (!release)
            std::this_thread::yield();
    }));
    std::atomic<int> ran{0};
    ASSERT_TRUE(loop.post([&] { ++ran; }));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    auto pending = loop.closeAndTakePending();
    later.join();
    // The second post ran in the round of the first, or was handed back; never both, never lost.
    int handedBack = 0;
    for (auto& task : pending)
    {
        const int before = ran;
        task();
        handedBack += ran - before;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_LE(handedBack, 1);
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_GT(loop.now(), 0u);
}
