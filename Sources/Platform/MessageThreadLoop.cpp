#include "Platform/MessageThreadLoop.h"

#include <algorithm>

#include "Platform/Clock.h"

namespace ulm::platform {

namespace {

// The longest sleep between looks at the timers; new work and new timers wake the thread at once.
constexpr uint64_t kMaxWaitNanos = 100'000'000;

} // namespace

MessageThreadLoop::MessageThreadLoop() : m_loop([] { return monotonicRawNanos(); })
{
    m_thread = std::thread([this] { run(); });
    // Until the thread has taken the loop over, isLoopThread would answer for this thread.
    m_bound.wait(false, std::memory_order_acquire);
}

MessageThreadLoop::~MessageThreadLoop()
{
    shutdown();
    m_loop.close();
}

void MessageThreadLoop::shutdown()
{
    m_stop.store(true, std::memory_order_release);
    m_loop.post([] {}); // wakes the thread
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void MessageThreadLoop::run()
{
    m_loop.bindToCurrentThread();
    m_bound.store(true, std::memory_order_release);
    m_bound.notify_all();
    while (!m_stop.load(std::memory_order_acquire))
    {
        const uint64_t now = m_loop.now();
        const uint64_t next = m_loop.nextDeadline();
        const uint64_t wait = next <= now ? 0 : std::min(next - now, kMaxWaitNanos);
        if (wait > 0) m_loop.waitPending(wait);
        if (m_stop.load(std::memory_order_acquire)) break;
        m_loop.pump();
    }
}

int MessageThreadLoop::installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id)
{
    const int result = m_loop.installTimer(firstDelay, period, std::move(callback), id);
    if (result == 0) m_loop.post([] {}); // the thread may sleep past the new deadline
    return result;
}

bool MessageThreadLoop::removeTimer(MainLoopTimerId id)
{
    return m_loop.removeTimer(id);
}

bool MessageThreadLoop::post(MainLoopTask task)
{
    return !m_stop.load(std::memory_order_acquire) && m_loop.post(std::move(task));
}

uint64_t MessageThreadLoop::now() const
{
    return m_loop.now();
}

std::vector<MainLoopTask> MessageThreadLoop::closeAndTakePending()
{
    shutdown();
    return m_loop.closeAndTakePending();
}

bool MessageThreadLoop::isLoopThread() const
{
    return m_loop.isLoopThread();
}

} // namespace ulm::platform
