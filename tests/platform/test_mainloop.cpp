/*
 * Checks what the main loop promises through ManualMainLoop, whose rounds and clock the test
 * drives itself. Posted tasks, due timers and watched descriptors wait until pump or advance runs
 * them, so order and counts can be compared exactly. Some tests pass in a clock function over a
 * local variable or a constant; others move the built-in clock with advance. The threaded cases
 * post, install and remove from other threads while one thread keeps pumping. Closing ends a
 * loop's use: from then on post, installTimer and watchReadable refuse.
 */
#include "Platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace ulm::platform;

namespace {

// Nanoseconds in one millisecond. The loop's clock and deadlines count nanoseconds while
// installTimer takes seconds, so 0.5 there equals 500 * kMs here.
constexpr uint64_t kMs = 1000000;

TEST(MainLoop, PostedWorkRunsOnlyWhenPumpedInOrder)
{
    ManualMainLoop loop;
    std::string trace;
    ASSERT_TRUE(loop.post([&] {
        trace += 'a';
        loop.post([&] { trace += 'c'; }); // queued during a round: next round
    }));
    ASSERT_TRUE(loop.post([&] { trace += 'b'; }));
    EXPECT_EQ(trace, "");
    // The round covers the two tasks queued before it began. The one that the first task adds
    // waits for the next pump, which is why the counts are 2, 1, 0.
    EXPECT_EQ(loop.pump(), 2u);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(loop.pump(), 1u);
    EXPECT_EQ(trace, "abc");
    EXPECT_EQ(loop.pump(), 0u);
    // An empty task is refused at the post, so a round never has to call one.
    EXPECT_FALSE(loop.post(MainLoopTask{}));
}

TEST(MainLoop, TimerFiresAfterFirstDelayThenEveryPeriod)
{
    ManualMainLoop loop;
    const uint64_t start = loop.now();
    std::vector<uint64_t> firings;
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop.installTimer(0.5, 0.25, [&] { firings.push_back(loop.now() - start); }, id), 0);
    EXPECT_NE(id, 0u);
    // One millisecond short of the 500 ms delay, so nothing may have fired yet.
    loop.advance(499 * kMs);
    EXPECT_TRUE(firings.empty());
    loop.advance(1 * kMs);
    // One long advance has to stop at each deadline on its way. The callback reads the clock
    // itself and must see 750, 1000, 1250 and 1500 ms, not four times the final 1500.
    loop.advance(1000 * kMs);
    EXPECT_EQ(firings, (std::vector<uint64_t>{500 * kMs, 750 * kMs, 1000 * kMs, 1250 * kMs, 1500 * kMs}));
    EXPECT_TRUE(loop.removeTimer(id));
    // The id is spent after the first removal, so a second one reports false.
    EXPECT_FALSE(loop.removeTimer(id));
    loop.advance(5000 * kMs);
    EXPECT_EQ(firings.size(), 5u);
}

TEST(MainLoop, LatePumpFiresOnceAndKeepsPhase)
{
    uint64_t clock = 10 * kMs;
    // The loop reads the time through this function, so assigning to clock moves time without
    // running anything; only pump then acts on it.
    ManualMainLoop loop([&] { return clock; });
    int fired = 0;
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop.installTimer(0.1, 0.1, [&] { ++fired; }, id), 0);
    // Installed at 10 ms with a delay of 100 ms, so the first deadline is 110 ms.
    EXPECT_EQ(loop.nextDeadline(), 110 * kMs);
    clock = 455 * kMs; // three and a half periods late
    // The deadlines 110, 210, 310 and 410 have all passed, yet the timer fires once: missed
    // periods are dropped, not caught up.
    EXPECT_EQ(loop.pump(), 1u);
    EXPECT_EQ(fired, 1);
    // Deadlines stay on the grid 110 + n * 100. The first one after 455 is 510; counting from the
    // late firing would give 555.
    EXPECT_EQ(loop.nextDeadline(), 510 * kMs);
    EXPECT_EQ(loop.pump(), 0u);
}

TEST(MainLoop, CallbacksMayRemoveAndInstallTimers)
{
    ManualMainLoop loop;
    std::string trace;
    // The ids live outside the callbacks and are captured by reference, because they are filled in
    // only when installTimer returns and are read later, when the timer fires.
    MainLoopTimerId self = 0, victim = 0, added = 0;
    // Same deadline: the lower id fires first and removes the other before its turn.
    ASSERT_EQ(loop.installTimer(0.01, 0.01,
                                [&] {
                                    trace += 's';
                                    EXPECT_TRUE(loop.removeTimer(self));
                                    EXPECT_TRUE(loop.removeTimer(victim));
                                    EXPECT_EQ(loop.installTimer(0, 0.01, [&] { trace += 'n'; }, added), 0);
                                },
                                self),
              0);
    ASSERT_EQ(loop.installTimer(0.01, 0.01, [&] { trace += 'v'; }, victim), 0);
    loop.pump();
    EXPECT_EQ(trace, "");
    // The timer added with no delay is not part of the round that added it: it runs in the next round at the
    // same instant, then keeps its own period.
    loop.advance(10 * kMs);
    // No 'v': the second timer was already due at this instant, but a removal inside the round
    // still takes effect before its turn.
    EXPECT_EQ(trace, "sn");
    loop.pump();
    EXPECT_EQ(trace, "sn");
    // Twenty milliseconds hold two periods of the added timer, hence two more 'n'. It is also the
    // only timer left, as the first removed both itself and the other.
    loop.advance(20 * kMs);
    EXPECT_EQ(trace, "snnn");
    EXPECT_EQ(loop.timerCount(), 1u);
}

TEST(MainLoop, RejectsBadTimersAndWorkAfterClose)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A delay may be zero but not negative, a period must be above zero, and both must be finite.
    // Each row breaks one of these rules.
    const struct
    {
        double delay, period;
    } bad[] = {{0, 0}, {0, -1}, {-1, 1}, {0, nan}, {nan, 1}, {0, inf}, {inf, 1}};
    ManualMainLoop loop;
    for (const auto& c : bad)
    {
        // Starts nonzero so that the check below proves a refused install resets the id to 0.
        MainLoopTimerId id = 99;
        EXPECT_EQ(loop.installTimer(c.delay, c.period, [] {}, id), -EINVAL) << c.delay << " " << c.period;
        EXPECT_EQ(id, 0u);
    }
    MainLoopTimerId id = 0;
    EXPECT_EQ(loop.installTimer(0, 1, MainLoopTask{}, id), -EINVAL);

    int ran = 0;
    ASSERT_EQ(loop.installTimer(0, 1, [&] { ++ran; }, id), 0);
    ASSERT_TRUE(loop.post([&] { ++ran; }));
    // At this point a timer is due at once and a task is queued. Closing drops both, so even five
    // seconds of advance leave ran at 0.
    loop.close();
    EXPECT_FALSE(loop.post([&] { ++ran; }));
    EXPECT_EQ(loop.installTimer(0, 1, [] {}, id), -ESHUTDOWN);
    loop.advance(5000 * kMs);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(MainLoop, SecondsToNanos)
{
    // A tiny positive time rounds up: 1e-12 s is 0.001 ns and becomes 1, not 0. Negative values
    // and NaN give 0. Huge values stop at 9.2e18, about half the range of uint64_t, which leaves
    // room to add a clock reading without wrapping.
    const struct
    {
        double seconds;
        uint64_t nanos;
    } cases[] = {{0.025, 25000000}, {0.001, 1000000}, {1000, 1000000000000}, {1e-12, 1}, {0, 0}, {-3, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {1e30, 9200000000000000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(secondsToNanos(c.seconds), c.nanos) << c.seconds;
}

TEST(MainLoop, CurrentLoopIsReplaceable)
{
    auto loop = std::make_shared<ManualMainLoop>();
    auto before = setCurrentMainLoop(loop);
    EXPECT_EQ(currentMainLoop(), loop);
    // The setter returns the loop it replaces. Putting the earlier one back keeps this test from
    // changing what later tests see.
    EXPECT_EQ(setCurrentMainLoop(before), loop);
    EXPECT_EQ(currentMainLoop(), before);
}

TEST(MainLoop, PostQueueWakesPosterSideAndDropsOnClose)
{
    int wakes = 0, ran = 0;
    // The wake function runs once for each accepted post, even when earlier work is still queued.
    PostQueue queue([&] { ++wakes; });
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.pendingCount(), 2u);
    EXPECT_TRUE(queue.waitPending(0));
    EXPECT_EQ(queue.runPending(), 2u);
    // The queue is empty now, so this waits out its 1 ms and reports false; with work queued, the
    // zero timeout above returned true.
    EXPECT_FALSE(queue.waitPending(1 * kMs));
    // This third post is accepted and wakes, but close drops it before it runs. The refused fourth
    // does not wake, so wakes ends at 3 and ran at 2.
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    EXPECT_EQ(queue.runPending(), 0u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(wakes, 3);
}

TEST(MainLoopThread, LoopThreadIsTheBoundOne)
{
    ManualMainLoop loop;
    EXPECT_TRUE(loop.isLoopThread());
    bool other = true;
    std::thread([&] { other = loop.isLoopThread(); }).join();
    EXPECT_FALSE(other);
    // Binding moves the loop to the calling thread, so the thread that constructed it no longer
    // counts as the loop's. The join makes the plain bool readable here.
    std::thread([&] {
        loop.bindToCurrentThread();
        other = loop.isLoopThread();
    }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(loop.isLoopThread());
}

// Work posted from other threads runs on the pumping thread only, each poster's tasks in its order.
TEST(MainLoopThread, ConcurrentPostsRunOnLoopThreadInPosterOrder)
{
    constexpr int kThreads = 4, kPerThread = 2000;
    ManualMainLoop loop;
    // Neither last nor delivered is atomic, because the tasks touching them run on the pumping
    // thread only. Starting at -1 lets each poster's task 0 pass the order check.
    std::vector<int> last(kThreads, -1);
    std::atomic<bool> outOfOrder{false}, offThread{false};
    std::atomic<int> refused{0};
    int delivered = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (!loop.post([&, t, i] {
                        if (!loop.isLoopThread()) offThread = true;
                        if (last[t] != i - 1) outOfOrder = true;
                        last[t] = i;
                        ++delivered;
                    }))
                    ++refused;
        });
    // Pumping goes on while the posters are still posting, which is the overlap under test;
    // joining first would leave only a full queue to drain.
    while (delivered < kThreads * kPerThread)
    {
        loop.waitPending(50 * kMs);
        loop.pump();
    }
    for (auto& p : posters)
        p.join();
    EXPECT_EQ(delivered, kThreads * kPerThread);
    EXPECT_FALSE(outOfOrder);
    EXPECT_FALSE(offThread);
    EXPECT_EQ(refused, 0);
}

TEST(MainLoopThread, ConcurrentInstallAndRemoveWhilePumping)
{
    // The clock stands still at 2^40 ns. A timer with no delay is due at once, and after firing
    // its next deadline lies one second ahead, which this clock never reaches.
    ManualMainLoop loop([] { return uint64_t{1} << 40; });
    std::atomic<bool> stop{false};
    // Every tenth timer stays installed and must fire; the others go again at once.
    constexpr int kTimers = 2000, kKeepEvery = 10;
    // Sized once and never grown: atomics cannot be moved, and the timers hold pointers to the
    // elements.
    std::vector<std::atomic<int>> fired(kTimers / kKeepEvery);
    std::vector<MainLoopTimerId> kept;
    std::thread churn([&] {
        for (int i = 0; i < kTimers; ++i)
        {
            MainLoopTimerId id = 0;
            const bool keep = i % kKeepEvery == 0;
            // A timer that is about to be removed may still fire first, so it carries a null
            // counter and does nothing.
            std::atomic<int>* counter = keep ? &fired[size_t(i / kKeepEvery)] : nullptr;
            ASSERT_EQ(loop.installTimer(0, 1, [counter] { if (counter) ++*counter; }, id), 0);
            if (keep)
                kept.push_back(id);
            else
                loop.removeTimer(id);
        }
        stop = true;
    });
    while (!stop)
        loop.pump();
    churn.join();
    // Timers installed after the loop's last round have not fired yet; this round, after the join,
    // gives them their turn.
    loop.pump();
    for (size_t k = 0; k < fired.size(); ++k)
        EXPECT_GE(fired[k].load(), 1) << "kept timer " << k;
    for (MainLoopTimerId id : kept)
        EXPECT_TRUE(loop.removeTimer(id));
    EXPECT_EQ(loop.timerCount(), 0u);
}

} // namespace

namespace {

TEST(MainLoop, WatchedDescriptorRunsItsTaskWhenReadable)
{
    ManualMainLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int reads = 0;
    // The task reads a single byte per run, so the number of runs can be matched to the bytes
    // written.
    ASSERT_EQ(loop.watchReadable(fds[0],
                                 [&] {
                                     char c;
                                     if (::read(fds[0], &c, 1) == 1)
                                         ++reads;
                                 }),
              0);
    // A descriptor takes one watch at a time. A bad descriptor and an empty task have error codes
    // of their own.
    EXPECT_EQ(loop.watchReadable(fds[0], [] {}), -EEXIST);
    EXPECT_EQ(loop.watchReadable(-1, [] {}), -EBADF);
    EXPECT_EQ(loop.watchReadable(fds[1], MainLoopTask{}), -EINVAL);
    EXPECT_EQ(loop.pump(), 0u);
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    // Two bytes were written and each round reads one. The descriptor is still readable after the
    // first round, so the next pump runs the task again without a new write.
    EXPECT_EQ(loop.pump(), 1u);
    EXPECT_EQ(loop.pump(), 1u);
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(loop.unwatch(fds[0]));
    EXPECT_FALSE(loop.unwatch(fds[0]));
    // The write still succeeds, but with the watch gone the byte stays unread in the pipe and the
    // round has nothing to run.
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    EXPECT_EQ(loop.pump(), 0u);
    EXPECT_EQ(reads, 2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MainLoop, ClosingHandsBackQueuedWorkInOrder)
{
    ManualMainLoop loop;
    std::string trace;
    for (char c : std::string("xyz"))
        ASSERT_TRUE(loop.post([&trace, c] { trace += c; }));
    MainLoopTimerId id = 0;
    ASSERT_EQ(loop.installTimer(0, 1, [] {}, id), 0);
    ASSERT_EQ(loop.watchReadable(0, [] {}), 0);
    // Queued tasks come back unrun for the caller to run or drop, while timers and watches are
    // discarded. The loop is never pumped here, so "xyz" comes wholly from the calls below.
    auto pending = loop.closeAndTakePending();
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(loop.watchCount(), 0u);
    ASSERT_EQ(pending.size(), 3u);
    for (auto& task : pending)
        task();
    EXPECT_EQ(trace, "xyz");
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_EQ(loop.watchReadable(0, [] {}), -ESHUTDOWN);
    // Closing again is allowed and yields nothing, since the first call took the queue.
    EXPECT_TRUE(loop.closeAndTakePending().empty());
}

TEST(MainLoop, LoopClockIsReadThroughTheInterface)
{
    ManualMainLoop manual;
    // Reading through a const base reference shows that now needs neither the concrete type nor
    // write access, and sees the time set on the manual loop.
    const MainLoop& asLoop = manual;
    const uint64_t before = asLoop.now();
    manual.advanceSeconds(0.5);
    EXPECT_EQ(asLoop.now() - before, 500 * kMs);
}

} // namespace
