// The message thread loop: posted work and timers run on its own thread, which the destructor joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
