/*
 * Runs CThread through a small subclass whose body is a lambda, and checks starting, signalling,
 * stopping, naming and error logging. The body runs on the new thread and usually loops on
 * waitSignal, which gives true for a signal and false once a stop is requested. The test thread
 * drives it with runThread, signal and stop, and shares results with it through atomics. Since
 * stop returns only after the body has ended, values may be read directly after it, while results
 * of a running body are polled with eventually. Atomics captured by reference are declared before
 * the thread object, so they outlive the body.
 */
#include "Core/CThread.h"

#include "test_thread_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using ulm::CError;
using ulm::CString;
using ulm::CThread;
using ulm::emptyString;
using ulm::test::eventually;

namespace {

// A thread whose body is a function of the test.
class Body : public CThread
{
public:
    using Fn = std::function<CError*(Body&)>;
    explicit Body(Fn fn, const char* name = "") : CThread(CString(name)), m_fn(std::move(fn)) {}
    // Stopping here, not in a base destructor, matters: the body runs through the virtual run and
    // m_fn, and both must stay intact until the thread has ended.
    ~Body() override { stop(); }
    using CThread::waitSignal;

private:
    CError* run() override { return m_fn(*this); }
    Fn m_fn;
};

// Body that idles until stop: it swallows signals and returns without an error when waitSignal
// gives false.
CError* waitUntilStopped(Body& self)
{
    while (self.waitSignal())
    {
    }
    return nullptr;
}

TEST(Thread, SecondStartFailsAndLeavesTheThreadRunning)
{
    std::atomic<int> wakes{0};
    Body thread([&](Body& self) -> CError* {
        while (self.waitSignal())
            ++wakes;
        return nullptr;
    });
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(thread.isRunning());
    CError* error = thread.runThread(false);
    ASSERT_NE(error, nullptr);
    // One line for the message and one for the place where the error was made.
    EXPECT_EQ(error->lineCount(), 2);
    EXPECT_EQ(ulm::test::firstLine(error), "Thread is already running.\n");
    EXPECT_TRUE(thread.isRunning());
    thread.signal();
    EXPECT_TRUE(eventually([&] { return wakes == 1; }));
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST(Thread, StopBeforeStartAndTwiceDoesNothing)
{
    Body thread(waitUntilStopped);
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    // Stopped objects start again.
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(thread.isRunning());
}

TEST(Thread, TwoSignalsBeforeTheWaitWakeOnce)
{
    std::atomic<bool> go{false};
    std::atomic<int> wakes{0};
    Body thread([&](Body& self) -> CError* {
        // Holds the body back from its first wait until both signals have been sent. Otherwise it
        // could consume the first before the second arrives and rightly wake twice.
        while (!go)
            std::this_thread::yield();
        while (self.waitSignal())
            ++wakes;
        return nullptr;
    });
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.signal();
    thread.signal();
    go = true;
    ASSERT_TRUE(eventually([&] { return wakes == 1; }));
    // A second pending signal would wake it again at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread.stop();
    EXPECT_EQ(wakes, 1);
}

TEST(Thread, StopWhileBusyEndsTheNextWaitAtOnce)
{
    std::atomic<int> result{-1};
    Body thread([&](Body& self) -> CError* {
        // The body leaves this loop only once the stop is requested, so the wait below starts
        // after the request and must return false without blocking.
        while (!self.isStopRequested())
            std::this_thread::yield();
        // The starting value -1 tells a body that never got here from one whose wait gave false
        // (0) or true (1).
        result = self.waitSignal() ? 1 : 0;
        return nullptr;
    });
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    EXPECT_EQ(result, 0);
}

TEST(Thread, SignalLeftPendingByStopReachesTheNextRun)
{
    std::atomic<int> first{-1};
    std::atomic<bool> secondRun{false};
    Body thread([&](Body& self) -> CError* {
        if (!secondRun)
            return nullptr; // returns without consuming stop's signal
        // The wait consumes the signal left over from the first run and gives true, although
        // nobody signalled this run. A body must therefore not take a wake as proof of new work.
        first = self.waitSignal() ? 1 : 0;
        return waitUntilStopped(self);
    });
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    // Set between the runs, when no body is active, so the first run surely takes the early
    // return.
    secondRun = true;
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(eventually([&] { return first == 1; }));
}

TEST(Thread, NamesAreRegisteredWhileRunning)
{
    Body named(waitUntilStopped, "alpha");
    Body anonymous(waitUntilStopped);
    ASSERT_EQ(named.runThread(false), nullptr);
    ASSERT_EQ(anonymous.runThread(false), nullptr);
    EXPECT_EQ(CThread::getThreadName(named.getHandle()), "alpha");
    EXPECT_TRUE(CThread::getThreadName(anonymous.getHandle()).isEmpty());
    // Kept because it serves as the lookup key after the thread has ended.
    const pthread_t handle = named.getHandle();
    named.stop();
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());

    // Registering an empty name for a handle without an entry must leave the lookup empty.
    CThread::registerName(handle, CString());
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());
}

TEST(Thread, BodyErrorIsLoggedAndTheObjectStaysRunning)
{
    // Declared before the thread, so the sink stays registered until the thread's destructor has
    // stopped it.
    ulm::test::LogCapture log;
    Body thread([](Body&) -> CError* {
        return ULM_ERROR(nullptr, "Core/Test", emptyString(), "@ulmstr_Test_run_Failed Body failed %1.",
                         CString("badly"));
    });
    ASSERT_EQ(thread.runThread(false), nullptr);
    // The location line is logged last.
    EXPECT_TRUE(eventually([&] { return log.contains("Core/Test( "); }));
    EXPECT_TRUE(log.contains("Body failed badly."));
    // A body that has returned does not reset the running state; only stop does. Until then
    // another start is refused, as the next lines check.
    EXPECT_TRUE(thread.isRunning());
    CError* again = thread.runThread(false);
    EXPECT_EQ(ulm::test::firstLine(again), "Thread is already running.\n");
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST(Thread, BodySeesItsNameAtOnce)
{
    // Repeated because a name registered only after the thread had started would be missed just
    // now and then, depending on scheduling.
    for (int i = 0; i < 40; ++i)
    {
        std::atomic<bool> seen{false};
        Body thread(
            [&](Body&) -> CError* {
                seen = CThread::getThreadName(pthread_self()) == "early";
                return nullptr;
            },
            "early");
        ASSERT_EQ(thread.runThread(false), nullptr);
        // Waits for the body, so the flag is final when it is read.
        thread.stop();
        ASSERT_TRUE(seen.load()) << "round " << i;
    }
}

TEST(Thread, HighPriorityStartsWithOrWithoutThePrivilege)
{
    Body thread(waitUntilStopped, "urgent");
    // The start must succeed whether or not the system grants the higher priority.
    ASSERT_EQ(thread.runThread(true), nullptr);
    EXPECT_EQ(CThread::getThreadName(thread.getHandle()), "urgent");
    thread.stop();
}

TEST(Thread, ConcurrentOwnersStartAndStopNamedThreads)
{
    // Six owners with 40 rounds each make 240 starts and stops, all going through the one name
    // registry at the same time.
    constexpr int kOwners = 6, kRounds = 40;
    std::atomic<int> wrongNames{0};
    std::vector<std::thread> owners;
    for (int o = 0; o < kOwners; ++o)
        owners.emplace_back([&, o] {
            CString name("owner-");
            name.append(CString::fromInt(o));
            for (int r = 0; r < kRounds; ++r)
            {
                Body thread(waitUntilStopped, reinterpret_cast<const char*>(name.narrowData()));
                // A failed start is counted with the wrong names, so the single check after the
                // joins covers both.
                if (CError* error = thread.runThread(false))
                {
                    CError::release(error);
                    ++wrongNames;
                    continue;
                }
                if (!(CThread::getThreadName(thread.getHandle()) == name))
                    ++wrongNames;
                thread.signal();
                thread.stop();
            }
        });
    for (auto& t : owners)
        t.join();
    EXPECT_EQ(wrongNames, 0);
}

} // namespace
