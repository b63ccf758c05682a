/*
 * Runs timers, posted work and descriptor watches on one thread, and keeps track of which loop is
 * current. Other threads hand work over through PostQueue, whose lock is separate from the one
 * that guards timers and watches. ManualMainLoop does nothing by itself: pump() runs posted work,
 * ready watches and due timers in that order, and advance() moves the loop's own time from
 * deadline to deadline. Callbacks are called with no lock held, so they may post, install or
 * remove freely. Once closed, a loop stays closed and refuses new work.
 */
#include "Platform/MainLoop.h"

#include "Platform/Clock.h"
#include "Platform/ProcessGlobal.h"
#include "Platform/ThreadLocal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <new>
#include <poll.h>
#include <vector>

namespace ulm::platform {

MainLoop::~MainLoop() = default;

uint64_t MainLoop::now() const { return monotonicRawNanos(); }

int MainLoop::watchReadable(int, MainLoopTask) { return -ENOTSUP; }

bool MainLoop::unwatch(int) { return false; }

namespace {

// The loop in force; freed by its start-up row's teardown, never at exit.
struct CurrentLoop
{
    // Guards the loop pointer only; the slot itself is built and freed through g_current.
    std::mutex mutex;
    std::shared_ptr<MainLoop> loop;
};

constinit ProcessGlobal<CurrentLoop> g_current;

// The innermost scope of this thread; a plain pointer, so nothing is destroyed at thread exit.
constinit ULM_THREAD_LOCAL ScopedCurrentMainLoop* t_scope = nullptr;

} // namespace

// Each scope remembers the one around it, which forms a stack per thread. A scope must end on the
// thread that began it, as the destructor restores that thread's t_scope.
ScopedCurrentMainLoop::ScopedCurrentMainLoop(std::shared_ptr<MainLoop> loop) : m_loop(std::move(loop)), m_outer(t_scope)
{
    t_scope = this;
}

ScopedCurrentMainLoop::~ScopedCurrentMainLoop() { t_scope = m_outer; }

std::shared_ptr<MainLoop> currentMainLoop()
{
    // A scope that holds no loop does not hide the process-wide one; the lookup goes straight
    // there and passes over outer scopes.
    if (t_scope && t_scope->m_loop)
        return t_scope->m_loop;
    CurrentLoop* current = g_current.find();
    if (!current)
        return nullptr;
    std::lock_guard<std::mutex> lock(current->mutex);
    return current->loop;
}

std::shared_ptr<MainLoop> setCurrentMainLoop(std::shared_ptr<MainLoop> loop)
{
    CurrentLoop& current = g_current.get();
    std::lock_guard<std::mutex> lock(current.mutex);
    // After the swap the parameter holds the previous loop, which goes to the caller. If that was
    // its last owner, the loop is destroyed there and not under this lock.
    current.loop.swap(loop);
    return loop;
}

void releaseCurrentMainLoop() noexcept
{
    g_current.release();
}

// 0.5 gives 500000000, and 1e-10 rounds to 0 but is raised to 1. That minimum matters for periods:
// fireDueTimers() divides by them, and advance() needs each firing to move the deadline on.
uint64_t secondsToNanos(double seconds) noexcept
{
    if (!(seconds > 0)) // also NaN
        return 0;
    const double ns = std::round(seconds * 1e9);
    constexpr double kMax = 9.2e18; // below 2^63, leaves room for adding a period to a deadline
    if (ns >= kMax)
        return uint64_t(kMax);
    return ns < 1 ? 1 : uint64_t(ns);
}

// ---- PostQueue

PostQueue::PostQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

PostQueue::~PostQueue() { close(); }

bool PostQueue::post(MainLoopTask task)
{
    if (!task)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the same lock as the push, so no task can slip in behind close().
        if (m_closed)
            return false;
        try
        {
            m_tasks.push_back(std::move(task));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    // Waiters and the wake-up are called after the lock is released, so a wake-up that uses the
    // queue does not deadlock. A refused task wakes nobody.
    m_cond.notify_all();
    if (m_wake)
        m_wake();
    return true;
}

size_t PostQueue::runPending()
{
    std::deque<MainLoopTask> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the whole queue in one swap fixes this round's work and leaves the lock free
        // while tasks run, so they can post.
        batch.swap(m_tasks);
    }
    size_t ran = 0;
    for (auto& task : batch)
    {
        // A task may close the queue; work queued before that still belongs to this round.
        task();
        ++ran;
    }
    return ran;
}

bool PostQueue::waitPending(uint64_t timeoutNanos)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Closing ends the wait as well, but the result is then false, because a closed queue holds no
    // tasks.
    auto ready = [this] { return m_closed || !m_tasks.empty(); };
    // std::chrono::nanoseconds is signed: UINT64_MAX would turn into -1 and return at once, so
    // values from INT64_MAX up wait without a limit.
    if (timeoutNanos >= uint64_t(INT64_MAX))
        m_cond.wait(lock, ready);
    else
        m_cond.wait_for(lock, std::chrono::nanoseconds(timeoutNanos), ready);
    return !m_tasks.empty();
}

void PostQueue::close()
{
    std::deque<MainLoopTask> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
    m_cond.notify_all();
    // dropped tasks are destroyed here, outside the lock: their captures may post or close again
}

std::vector<MainLoopTask> PostQueue::closeAndTake()
{
    std::vector<MainLoopTask> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        // Room is made before the first move, so running out of memory cannot leave the tasks
        // split between two containers.
        taken.reserve(m_tasks.size());
        for (auto& task : m_tasks)
            taken.push_back(std::move(task));
        m_tasks.clear();
    }
    m_cond.notify_all();
    return taken;
}

bool PostQueue::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

size_t PostQueue::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

// ---- ManualMainLoop

ManualMainLoop::ManualMainLoop(MainLoopClock clock) : m_clock(std::move(clock)), m_thread(std::this_thread::get_id())
{
    // Own time starts away from zero so that "deadline 0" never looks special.
    if (!m_clock)
        m_ownTime.store(uint64_t{1000000000}, std::memory_order_relaxed);
}

ManualMainLoop::~ManualMainLoop() { close(); }

void ManualMainLoop::close()
{
    closeAndTakePending(); // the handed-back work is dropped here
}

std::vector<MainLoopTask> ManualMainLoop::closeAndTakePending()
{
    // The queue is closed first, under its own lock; timers and watches follow under theirs.
    std::vector<MainLoopTask> pending = m_posted.closeAndTake();
    // Declared outside the locked block, so the callbacks are destroyed after the unlock. Their
    // captures may call back into this loop, and the mutex is not recursive.
    std::map<MainLoopTimerId, Timer> dropped;
    std::map<int, std::shared_ptr<MainLoopTask>> droppedWatches;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_timersClosed = true;
        dropped.swap(m_timers);
        droppedWatches.swap(m_watches);
    }
    return pending;
}

int ManualMainLoop::watchReadable(int fd, MainLoopTask task)
{
    if (fd < 0)
        return -EBADF;
    if (!task)
        return -EINVAL;
    try
    {
        std::shared_ptr<MainLoopTask> shared(new MainLoopTask(std::move(task)));
        std::lock_guard<std::mutex> lock(m_timerMutex);
        if (m_timersClosed)
            return -ESHUTDOWN;
        // An existing watch is kept, not replaced; the caller has to unwatch the descriptor first.
        if (!m_watches.emplace(fd, std::move(shared)).second)
            return -EEXIST;
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        return -ENOMEM;
    }
}

bool ManualMainLoop::unwatch(int fd)
{
    std::shared_ptr<MainLoopTask> task; // released outside the lock
    // Locals go in reverse order, so the lock, declared after task, is released before the
    // callback is destroyed.
    std::lock_guard<std::mutex> lock(m_timerMutex);
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return false;
    task = std::move(it->second);
    m_watches.erase(it);
    return true;
}

size_t ManualMainLoop::watchCount() const
{
    std::lock_guard<std::mutex> lock(m_timerMutex);
    return m_watches.size();
}

size_t ManualMainLoop::runReadableWatches()
{
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        for (const auto& [fd, task] : m_watches)
            fds.push_back(pollfd{fd, POLLIN, 0});
    }
    // A timeout of 0 only looks and never sleeps. A failed poll counts as nothing ready, and the
    // next pump tries again.
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return 0;
    size_t ran = 0;
    for (const pollfd& p : fds)
    {
        // A hang-up or error is reported to the task too: its read sees the end and it unwatches.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        std::shared_ptr<MainLoopTask> task;
        {
            std::lock_guard<std::mutex> lock(m_timerMutex);
            auto it = m_watches.find(p.fd);
            if (it == m_watches.end()) // an earlier task removed it
                continue;
            // The copy keeps the task alive through its own call, even if it unwatches its
            // descriptor.
            task = it->second;
        }
        (*task)();
        ++ran;
    }
    return ran;
}

uint64_t ManualMainLoop::now() const
{
    return m_clock ? m_clock() : m_ownTime.load(std::memory_order_acquire);
}

int ManualMainLoop::installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id)
{
    // A caller that ignores the error is left with 0, which is never a timer.
    id = 0;
    if (!callback || !std::isfinite(firstDelay) || !std::isfinite(period) || firstDelay < 0 || !(period > 0))
        return -EINVAL;
    try
    {
        // Not make_shared: its type tag is a unique symbol, which would keep the module from unloading.
        std::shared_ptr<MainLoopTask> shared(new MainLoopTask(std::move(callback)));
        // The clock may be the caller's function, so it is read before the lock is taken.
        const uint64_t start = now();
        std::lock_guard<std::mutex> lock(m_timerMutex);
        if (m_timersClosed)
            return -ESHUTDOWN;
        id = m_nextTimerId++;
        // With the own clock at 1000000000, a delay of 0.5 and a period of 0.25 make the timer due
        // at 1500000000 and then at 1750000000. A delay of 0 is due at the next pump.
        m_timers.emplace(id, Timer{start + secondsToNanos(firstDelay), secondsToNanos(period), std::move(shared)});
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        // The id was already set if the insertion is what ran out of memory.
        id = 0;
        return -ENOMEM;
    }
}

bool ManualMainLoop::removeTimer(MainLoopTimerId id)
{
    std::shared_ptr<MainLoopTask> callback; // released outside the lock
    std::lock_guard<std::mutex> lock(m_timerMutex);
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    callback = std::move(it->second.callback);
    m_timers.erase(it);
    return true;
}

bool ManualMainLoop::post(MainLoopTask task) { return m_posted.post(std::move(task)); }

bool ManualMainLoop::isLoopThread() const { return m_thread.load() == std::this_thread::get_id(); }

void ManualMainLoop::bindToCurrentThread() { m_thread.store(std::this_thread::get_id()); }

size_t ManualMainLoop::timerCount() const
{
    std::lock_guard<std::mutex> lock(m_timerMutex);
    return m_timers.size();
}

uint64_t ManualMainLoop::nextDeadline() const
{
    std::lock_guard<std::mutex> lock(m_timerMutex);
    uint64_t earliest = UINT64_MAX;
    // The map is ordered by id, not by deadline, so every timer is looked at.
    for (const auto& [id, timer] : m_timers)
        earliest = std::min(earliest, timer.due);
    return earliest;
}

size_t ManualMainLoop::fireDueTimers(uint64_t now)
{
    // Which timers fire is decided up front, so a callback that installs a timer due at once does not run it
    // in this round; every id is looked up again before its call, as an earlier callback may remove it.
    std::vector<std::pair<uint64_t, MainLoopTimerId>> due;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        for (const auto& [id, timer] : m_timers)
            if (timer.due <= now)
                due.emplace_back(timer.due, id);
    }
    // Timers with the same deadline fire in the order of their ids, which is the order of
    // installation.
    std::sort(due.begin(), due.end());
    size_t fired = 0;
    for (const auto& [when, id] : due)
    {
        std::shared_ptr<MainLoopTask> callback;
        {
            std::lock_guard<std::mutex> lock(m_timerMutex);
            auto it = m_timers.find(id);
            // The deadline is tested again because an earlier callback may have pumped the loop
            // and fired this timer already.
            if (it == m_timers.end() || it->second.due > now)
                continue;
            Timer& timer = it->second;
            // The next deadline is set before the call, so the callback already sees it. With due
            // 100, period 10 and now 137, the first step gives 110, and (137 - 110) / 10 + 1 = 3
            // more periods give 140: one firing, still on the original phase.
            timer.due += timer.period;
            if (timer.due <= now)
                timer.due += ((now - timer.due) / timer.period + 1) * timer.period;
            callback = timer.callback;
        }
        (*callback)();
        ++fired;
    }
    return fired;
}

size_t ManualMainLoop::pump()
{
    size_t ran = m_posted.runPending();
    ran += runReadableWatches();
    // The clock is read after the posted work and the watches, so a timer they install with no
    // delay fires in this same pump.
    return ran + fireDueTimers(now());
}

// With the own clock, a timer of period 0.25 just installed with a first delay of 0.25 fires four
// times in an advance of one second. Descriptors are not polled on this path.
size_t ManualMainLoop::advance(uint64_t nanos)
{
    if (m_clock)
        return pump();
    const uint64_t target = m_ownTime.load(std::memory_order_acquire) + nanos;
    size_t ran = 0;
    for (;;)
    {
        // Posted work goes first, as it may install a timer that is due before the next known
        // deadline.
        ran += m_posted.runPending();
        const uint64_t next = nextDeadline();
        if (next > target)
            break;
        // A deadline already in the past fires at the present time; the clock is not set back.
        if (next > m_ownTime.load(std::memory_order_acquire))
            m_ownTime.store(next, std::memory_order_release);
        ran += fireDueTimers(m_ownTime.load(std::memory_order_acquire));
    }
    m_ownTime.store(target, std::memory_order_release);
    // Runs what the last round of posted work has itself posted, now at the target time.
    return ran + m_posted.runPending();
}

size_t ManualMainLoop::advanceSeconds(double seconds) { return advance(secondsToNanos(seconds)); }

} // namespace ulm::platform
