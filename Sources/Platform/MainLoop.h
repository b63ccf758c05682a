// The main loop: repeating timers and work posted to the one thread that runs the loop (the editor's thread).
//
// Everything that must happen on that thread goes through MainLoop: queued timers, event bridges, deferred calls
// of the editor. Two implementations exist:
// - ManualMainLoop: pumped explicitly, with an injectable clock or a clock of its own that tests advance.
// - the host's run loop (comes with the editor): one host timer handler per installed timer, and a PostQueue
//   whose wake-up writes an eventfd that the host watches through an event handler; that handler drains the
//   queue with runPending(). PostQueue is shared by both so the posting rules cannot drift apart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ulm::platform {

using MainLoopTask = std::function<void()>;
using MainLoopTimerId = uint64_t; // 0 is never a timer

class MainLoop
{
public:
    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    virtual ~MainLoop();

    // Installs a repeating timer: first firing firstDelay seconds from now, then every period seconds, always on
    // the loop's thread. Returns 0 and sets id, or a negative errno value: -EINVAL for a delay or period that is
    // not finite or a period that is not positive, -ESHUTDOWN when the loop is closed, -ENOMEM.
    virtual int installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id) = 0;

    // After this returns on the loop's thread the timer's callback is not called again; a timer may remove
    // itself from its own callback. False for an id that is not installed.
    virtual bool removeTimer(MainLoopTimerId id) = 0;

    // Any thread: queues the task to run later on the loop's thread, never inside this call. False when the
    // task was dropped (loop closed, no memory): the caller reports that, it is never silent success.
    virtual bool post(MainLoopTask task) = 0;

    virtual bool isLoopThread() const = 0;

    // Nanoseconds of the loop's clock, the one its timers run on (the raw monotonic clock unless a loop keeps
    // time of its own).
    virtual uint64_t now() const;

    // Runs task on the loop's thread whenever fd is readable, until unwatch(fd). One watch per descriptor.
    // Returns 0 or a negative errno value: -EBADF, -EINVAL (no task), -EEXIST, -ESHUTDOWN, -ENOTSUP (the loop
    // watches no descriptors; the base does not).
    virtual int watchReadable(int fd, MainLoopTask task);
    // After this returns on the loop's thread the watch's task is not called again; may be called from it.
    virtual bool unwatch(int fd);

    // Closes the loop: timers and watches go, later posts are refused, and the work posted but not run yet is
    // handed back in posting order, so that an owner can move it to another loop without losing any.
    virtual std::vector<MainLoopTask> closeAndTakePending() = 0;
};

// The loop that queued timers and the editor's bridges use; none until an editor (or a test) attaches one. A
// ScopedCurrentMainLoop of the calling thread is answered first.
std::shared_ptr<MainLoop> currentMainLoop();
// Returns the loop attached before.
std::shared_ptr<MainLoop> setCurrentMainLoop(std::shared_ptr<MainLoop> loop);
// Drops the current loop and frees its slot (the start-up row's teardown); a later set builds it again.
void releaseCurrentMainLoop() noexcept;

// While it lives, currentMainLoop() on this thread answers loop: an editor tree is built inside one, so that
// what its objects take from the current loop is that tree's loop. Scopes nest; they end in reverse order.
class ScopedCurrentMainLoop
{
public:
    explicit ScopedCurrentMainLoop(std::shared_ptr<MainLoop> loop);
    ~ScopedCurrentMainLoop();
    ScopedCurrentMainLoop(const ScopedCurrentMainLoop&) = delete;
    ScopedCurrentMainLoop& operator=(const ScopedCurrentMainLoop&) = delete;

private:
    friend std::shared_ptr<MainLoop> currentMainLoop();
    std::shared_ptr<MainLoop> m_loop;
    ScopedCurrentMainLoop* m_outer;
};

// Thread-safe queue of posted work. The wake-up runs on the posting thread after each successful post,
// outside the queue's lock.
class PostQueue
{
public:
    explicit PostQueue(std::function<void()> wake = {});
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;
    ~PostQueue();

    bool post(MainLoopTask task);

    // Runs the tasks queued before the call, oldest first; work they post waits for the next call, so a task
    // that re-posts itself cannot starve the loop. Returns how many ran.
    size_t runPending();

    // Sleeps until a task is queued or the queue is closed, at most timeoutNanos (UINT64_MAX: no limit); true
    // when a task is pending.
    bool waitPending(uint64_t timeoutNanos);

    // Drops pending work and refuses later posts.
    void close();
    // Refuses later posts and hands back what is pending, oldest first.
    std::vector<MainLoopTask> closeAndTake();
    bool closed() const;
    size_t pendingCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<MainLoopTask> m_tasks;
    bool m_closed = false;
    std::function<void()> m_wake;
};

// Nanoseconds of some monotonic clock.
using MainLoopClock = std::function<uint64_t()>;

// A loop that runs only when pumped. With no clock given it keeps time of its own that only advance() moves,
// so tests see timers fire at exact deadlines.
class ManualMainLoop final : public MainLoop
{
public:
    explicit ManualMainLoop(MainLoopClock clock = {});
    ~ManualMainLoop() override;

    int installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id) override;
    bool removeTimer(MainLoopTimerId id) override;
    bool post(MainLoopTask task) override;
    bool isLoopThread() const override;
    uint64_t now() const override;
    int watchReadable(int fd, MainLoopTask task) override;
    bool unwatch(int fd) override;
    std::vector<MainLoopTask> closeAndTakePending() override;

    // Makes the calling thread the loop's thread (the constructing thread is the first).
    void bindToCurrentThread();

    // Runs posted work, then the task of each watched descriptor that is readable now, then each timer that is
    // due, once, in deadline order. A timer that fell several periods behind fires once and keeps its phase, as
    // a busy event loop would. Returns how many callbacks ran.
    size_t pump();

    // Own clock only: moves time forward, stopping at each deadline on the way to pump there. Returns how many
    // callbacks ran; with an injected clock it only pumps.
    size_t advance(uint64_t nanos);
    size_t advanceSeconds(double seconds);

    bool waitPending(uint64_t timeoutNanos) { return m_posted.waitPending(timeoutNanos); }
    size_t timerCount() const;
    size_t watchCount() const;
    // The earliest deadline, or UINT64_MAX without timers.
    uint64_t nextDeadline() const;

    // Drops pending work and timers; later posts and installs fail.
    void close();

private:
    struct Timer
    {
        uint64_t due;
        uint64_t period;
        std::shared_ptr<MainLoopTask> callback; // kept alive while it runs, even if removed meanwhile
    };

    size_t fireDueTimers(uint64_t now);
    size_t runReadableWatches();

    MainLoopClock m_clock;
    std::atomic<uint64_t> m_ownTime{0};
    std::atomic<std::thread::id> m_thread;
    PostQueue m_posted;

    mutable std::mutex m_timerMutex;
    std::map<MainLoopTimerId, Timer> m_timers;
    MainLoopTimerId m_nextTimerId = 1;
    bool m_timersClosed = false;
    // Kept alive while they run, like the timers' callbacks; guarded by m_timerMutex.
    std::map<int, std::shared_ptr<MainLoopTask>> m_watches;
};

// Seconds to nanoseconds, rounded, saturating; at least 1 for a positive value.
uint64_t secondsToNanos(double seconds) noexcept;

} // namespace ulm::platform
