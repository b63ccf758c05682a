/*
 * Exercises CHostRunLoop, which puts posted tasks, timers and descriptor watches onto a run loop
 * owned by the host. The tests build it over a fake host whose timers and events lists show what
 * is registered at that moment, then turn that host or call its handlers directly. Calls from the
 * loop's own thread register at once, while those from another thread wait for the host's next
 * turn. Closing unregisters everything, hands back the posts that have not run and makes later
 * calls fail.
 */
#include "Audio/VST/CHostRunLoop.h"
#include "vst3/fake_run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <poll.h>
#include <thread>
#include <vector>

using namespace Steinberg;
using ulm::CHostRunLoop;
using ulm::platform::MainLoopTask;
using ulm::platform::MainLoopTimerId;
using vst3fake::FakeRunLoop;
using vst3fake::turnUntil;

namespace {

// Periods come in as seconds and reach the host as whole unsigned milliseconds, checked first on
// the conversion alone and then on what the host receives.
TEST(CHostRunLoop, TimerPeriodsBecomeWholeMillisecondsOfAtLeastOne)
{
    EXPECT_EQ(CHostRunLoop::timerMilliseconds(0.025), 25u);
    // 0.4 ms would become 0, so the result is held at 1 or more.
    EXPECT_EQ(CHostRunLoop::timerMilliseconds(0.0004), 1u);
    // 1.6 ms goes up to 2 and is not cut to 1.
    EXPECT_EQ(CHostRunLoop::timerMilliseconds(0.0016), 2u);
    // A period too long for 32 bits stops at the largest value instead of wrapping to a short one.
    EXPECT_EQ(CHostRunLoop::timerMilliseconds(1e12), 4294967295u);

    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    ASSERT_TRUE(loop);
    ASSERT_EQ(host.events.size(), 1u); // the eventfd's reader
    MainLoopTimerId a = 0, b = 0, bad = 7;
    ASSERT_EQ(loop->installTimer(0.025, 0.025, [] {}, a), 0);
    ASSERT_EQ(loop->installTimer(0.0004, 0.0004, [] {}, b), 0);
    ASSERT_EQ(host.timers.size(), 2u);
    EXPECT_EQ(host.timers[0].ms, 25u);
    EXPECT_EQ(host.timers[1].ms, 1u);
    // A refused timer also overwrites the caller's id: it starts as 7 here and must come back as
    // 0, the value that names no timer.
    EXPECT_EQ(loop->installTimer(0, -1, [] {}, bad), -EINVAL);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(loop->removeTimer(a));
    // An id is good for one removal; the second finds nothing and says so.
    EXPECT_FALSE(loop->removeTimer(a));
    EXPECT_EQ(host.timers.size(), 1u);
    // Timer b is still registered here, so the close has both a timer and the eventfd's reader to
    // take away.
    EXPECT_TRUE(loop->closeAndTakePending().empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(loop->installTimer(0.01, 0.01, [] {}, bad), -ESHUTDOWN);
}

// The loop holds a reference to the host's run loop for as long as it uses it: a host may hand out an object of
// its own whose last release takes it away, and the asker lets its reference go at once.
TEST(CHostRunLoop, HoldsTheHostsRunLoopUntilItCloses)
{
    FakeRunLoop host;
    vst3fake::HandedRunLoop handed(host);
    auto loop = CHostRunLoop::create(&handed);
    ASSERT_TRUE(loop);
    // Drops the test's own reference, so the one left in the count is the loop's.
    handed.release();
    EXPECT_EQ(handed.refs.load(), 1u);
    int fired = 0;
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop->installTimer(0.001, 0.001, [&] { ++fired; }, id), 0);
    EXPECT_TRUE(turnUntil(host, [&] { return fired > 0; }));
    EXPECT_TRUE(loop->removeTimer(id));
    EXPECT_TRUE(loop->closeAndTakePending().empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(handed.refs.load(), 0u); // given back with the close, not only when the last owner lets go
    loop.reset();
    EXPECT_EQ(handed.lateCalls.load(), 0);
}

// The host knows only a period, so a longer first delay is made by letting ticks go by: 4 ms at a
// 1 ms period swallows three ticks and fires on the fourth, then on each one after.
TEST(CHostRunLoop, FirstDelayLetsEarlierTicksPass)
{
    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    int fired = 0;
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop->installTimer(0.004, 0.001, [&] { ++fired; }, id), 0);
    // Calling the handler directly makes the tick count exact, with no dependence on real time.
    Linux::ITimerHandler* handler = host.timers.at(0).handler;
    for (int tick = 0; tick < 3; ++tick)
        handler->onTimer();
    EXPECT_EQ(fired, 0);
    handler->onTimer();
    EXPECT_EQ(fired, 1);
    handler->onTimer();
    EXPECT_EQ(fired, 2);
}

// A callback may remove the timer it is running for, and even a tick that the host delivers
// afterwards must not run it again.
TEST(CHostRunLoop, TimerRemovedInItsOwnCallbackNeverFiresAgain)
{
    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    int fired = 0;
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop->installTimer(0.001, 0.001,
                                 [&] {
                                     ++fired;
                                     // The id is captured by reference because installTimer fills
                                     // it in only after the lambda has been made.
                                     EXPECT_TRUE(loop->removeTimer(id));
                                 },
                                 id),
              0);
    Linux::ITimerHandler* handler = host.timers.at(0).handler;
    handler->addRef(); // a host that still holds it after unregistering
    ASSERT_TRUE(turnUntil(host, [&] { return fired > 0; }));
    EXPECT_TRUE(host.timers.empty());
    // The late tick: the extra reference keeps the handler alive, and it has to ignore the call.
    handler->onTimer();
    for (int i = 0; i < 5; ++i)
        host.turn(std::chrono::milliseconds(2));
    EXPECT_EQ(fired, 1);
    handler->release();
}

// Eight threads post 10000 tasks each while this thread turns the loop. Order is promised per
// posting thread, not between them.
TEST(CHostRunLoop, PostsFromManyThreadsRunOnceInOrderOnTheLoopThread)
{
    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    constexpr int kThreads = 8, kPosts = 10000;
    // Plain ints are enough, since the tasks run on the loop thread alone; -1 makes each poster's
    // first task, number 0, count as in order.
    std::vector<int> last(kThreads, -1);
    std::atomic<int> ran{0};
    std::atomic<int> wrongThread{0}, outOfOrder{0};
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                EXPECT_TRUE(loop->post([&, t, i] {
                    if (std::this_thread::get_id() != loopThread || !loop->isLoopThread())
                        ++wrongThread;
                    if (last[t] != i - 1)
                        ++outOfOrder;
                    last[t] = i;
                    ++ran;
                }));
        });
    // The result is kept and checked after the joins, because a std::thread destroyed while still
    // joinable ends the process.
    const bool done = turnUntil(host, [&] { return ran.load() == kThreads * kPosts; });
    for (auto& p : posters)
        p.join();
    EXPECT_TRUE(done);
    // One more turn would bring out a task that was queued or run twice.
    host.turn(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), kThreads * kPosts);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
}

// Closing does not run the queued tasks; it returns them in posting order and leaves running them
// to the caller.
TEST(CHostRunLoop, CloseUnregistersAndHandsBackQueuedPostsInOrder)
{
    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop->installTimer(0.01, 0.01, [] {}, id), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(loop->watchReadable(pipeFds[0], [] {}), 0);
    EXPECT_EQ(loop->watchReadable(pipeFds[0], [] {}), -EEXIST);
    // The first event handler is the eventfd's reader, registered by create before the pipe's
    // watch. The added reference keeps it callable after the close.
    Linux::IEventHandler* drain = host.events.at(0).handler;
    drain->addRef();

    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(loop->post([&order, i] { order.push_back(i); }));
    auto taken = loop->closeAndTakePending();
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.timers.empty());
    ASSERT_EQ(taken.size(), 3u);
    for (auto& task : taken)
        task();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(loop->post([] {}));
    EXPECT_EQ(loop->watchReadable(pipeFds[1], [] {}), -ESHUTDOWN);
    drain->onFDIsSet(0); // called late by the host: nothing happens
    drain->release();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Calls from a foreign thread return success at once, but the host's lists change only when the
// loop turns.
TEST(CHostRunLoop, WatchesAndTimersSetFromAnotherThreadTakeEffectOnTheLoop)
{
    FakeRunLoop host;
    auto loop = CHostRunLoop::create(&host);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::atomic<int> reads{0}, ticks{0};
    MainLoopTimerId id = 0;
    std::thread([&] {
        EXPECT_EQ(loop->watchReadable(pipeFds[0],
                                      [&] {
                                          char c;
                                          if (::read(pipeFds[0], &c, 1) == 1)
                                              ++reads;
                                      }),
                  0);
        // A first delay of 0 is accepted as long as the period is positive.
        EXPECT_EQ(loop->installTimer(0, 0.001, [&] { ++ticks; }, id), 0);
    }).join();
    EXPECT_TRUE(host.timers.empty()); // registered on the loop's next turn
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    ASSERT_TRUE(turnUntil(host, [&] { return reads.load() == 1 && ticks.load() > 0; }));
    // The eventfd's reader and the pipe's watch.
    EXPECT_EQ(host.events.size(), 2u);

    std::thread([&] {
        EXPECT_TRUE(loop->removeTimer(id));
        EXPECT_TRUE(loop->unwatch(pipeFds[0]));
    }).join();
    // Read before the loop turns again: the host still has the timer registered, yet no tick may
    // reach the callback once removeTimer has returned.
    const int ticksAfterRemoval = ticks.load();
    // Leaves the pipe readable, so a watch that was still active would raise the read count.
    ASSERT_EQ(::write(pipeFds[1], "y", 1), 1);
    for (int i = 0; i < 5; ++i)
        host.turn(std::chrono::milliseconds(2));
    EXPECT_EQ(ticks.load(), ticksAfterRemoval);
    EXPECT_EQ(reads.load(), 1);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(host.events.size(), 1u);
    // Destroying the loop without an explicit close also unregisters the eventfd's reader.
    loop.reset();
    EXPECT_TRUE(host.events.empty());
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

} // namespace
