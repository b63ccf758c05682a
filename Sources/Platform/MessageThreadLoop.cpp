#include "Platform/MessageThreadLoop.h"

#include "Platform/Clock.h"
#include "Platform/ThreadLocal.h"

namespace ulm::platform {

namespace {

ULM_THREAD_LOCAL bool t_loopThread = false;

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
    t_loopThread = true;
    m_bound.store(true, std::memory_order_release);
    m_bound.notify_all();
    while (!m_stop.load(std::memory_order_acquire))
    {
        const uint64_t now = m_loop.now();
        const uint64_t next = m_loop.nextDeadline();
        // New work and new timers wake the thread at once: it sleeps until the next deadline, for good
        // without timers.
        if (next > now) m_loop.waitPending(next == UINT64_MAX ? UINT64_MAX : next - now);
        if (m_stop.load(std::memory_order_acquire)) break;
        m_loop.pump();
    }
}

int MessageThreadLoop::installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id)
{
    const int result = m_loop.installTimer(firstDelay, period, std::move(callback), id);
    // The thread may sleep past the new deadline, unless this is the thread.
    if (result == 0 && !m_loop.isLoopThread()) m_loop.post([] {});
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

bool MessageThreadLoop::onLoopThread() noexcept
{
    return t_loopThread;
}

bool MessageThreadLoop::isLoopThread() const
{
    return m_loop.isLoopThread();
}

} // namespace ulm::platform
