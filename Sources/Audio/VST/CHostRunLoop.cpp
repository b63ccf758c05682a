/*
 * Puts timers, posted tasks and descriptor watches on the run loop of a Linux VST3 host by
 * registering reference-counted handlers with it. A request made on the loop's thread goes to the
 * host at once. One made on another thread is queued under m_mutex, and a write to the eventfd
 * makes the host call back into drainEvents, which applies the queued changes before it runs the
 * posts. The constructor records the calling thread as the loop's, so create belongs on the thread
 * where the host calls its handlers. Closing retires the handlers, unregisters them, then releases
 * the host and closes the eventfd; later timers and watches get -ESHUTDOWN.
 */
#include "CHostRunLoop.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace Steinberg;

namespace ulm {

// One host handler: a timer, the eventfd's reader or a watch. The host may keep a reference after the handler is
// unregistered and even call it: a handler that is no longer live does nothing.
class CHostRunLoop::Handler final : public Linux::ITimerHandler, public Linux::IEventHandler
{
public:
    enum class Kind { Timer, Event, Watch };

    Handler(Kind kind, platform::MainLoopTask task, uint64_t ms = 0, uint64_t skip = 0, int fd = -1)
        : kind(kind), milliseconds(ms), fd(fd), m_task(new platform::MainLoopTask(std::move(task))), m_skip(skip)
    {
    }

    void PLUGIN_API onTimer() override
    {
        if (kind != Kind::Timer || !live.load(std::memory_order_acquire))
            return;
        if (m_skip > 0)
        {
            --m_skip;
            return;
        }
        run();
    }

    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override
    {
        if (kind != Kind::Timer && live.load(std::memory_order_acquire))
            run();
    }

    // Both bases derive from FUnknown, so the kind picks which base pointer stands for the object.
    // A timer answers only as ITimerHandler, the event reader and watches only as IEventHandler.
    // The macro adds a reference for the caller and returns on a match.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (kind == Kind::Timer)
        {
            QUERY_INTERFACE(iid, obj, FUnknown::iid, ITimerHandler)
            QUERY_INTERFACE(iid, obj, ITimerHandler::iid, ITimerHandler)
        }
        else
        {
            QUERY_INTERFACE(iid, obj, FUnknown::iid, IEventHandler)
            QUERY_INTERFACE(iid, obj, IEventHandler::iid, IEventHandler)
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32 PLUGIN_API release() override
    {
        // Acquire-release ordering makes what other threads did before dropping their references
        // visible to the thread that deletes. The count is kept in a local because the object may
        // be gone by the return.
        const uint32 left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // Stops it doing anything and lets its task go (outside any lock of the loop: captures may post).
    void retire()
    {
        live.store(false, std::memory_order_release);
        // Declared before the lock, so it is destroyed after the mutex is released: the task's
        // captures may run code of their own when they go, and must not do so under m_taskMutex.
        std::shared_ptr<platform::MainLoopTask> task;
        std::lock_guard<std::mutex> lock(m_taskMutex);
        task.swap(m_task);
    }

    const Kind kind;
    const uint64_t milliseconds;
    const int fd;
    std::atomic<bool> live{true};
    bool registered = false; // loop's thread only

private:
    ~Handler() = default;

    void run()
    {
        // The task may remove this handler, and the host may then drop its reference: both stay alive until
        // the call is over.
        addRef();
        // The copy keeps the task object alive if it retires its own handler while running. The
        // mutex covers only the copy, since retire takes the same non-recursive mutex and would
        // deadlock if called from the task.
        std::shared_ptr<platform::MainLoopTask> task;
        {
            std::lock_guard<std::mutex> lock(m_taskMutex);
            task = m_task;
        }
        if (task)
            (*task)();
        release();
    }

    // The first reference is the creator's; the loop holds it through its maps or its unregister
    // list until unregisterFromHost releases it.
    std::atomic<uint32> m_refs{1};
    std::mutex m_taskMutex;
    std::shared_ptr<platform::MainLoopTask> m_task;
    uint64_t m_skip; // loop's thread only
};

namespace {

// A handler removed before its queued registration came up is no longer live and is skipped here.
// The registered flag is set only if the host accepted, so unregisterFromHost never takes back a
// registration the host refused.
void registerWithHost(Linux::IRunLoop* host, CHostRunLoop::Handler* handler)
{
    if (!host || handler->registered || !handler->live.load(std::memory_order_acquire))
        return;
    const tresult result = handler->kind == CHostRunLoop::Handler::Kind::Timer
                               ? host->registerTimer(handler, handler->milliseconds)
                               : host->registerEventHandler(handler, handler->fd);
    handler->registered = result == kResultOk;
}

// Unregisters and drops the loop's reference.
void unregisterFromHost(Linux::IRunLoop* host, CHostRunLoop::Handler* handler)
{
    handler->retire();
    if (handler->registered && host)
    {
        if (handler->kind == CHostRunLoop::Handler::Kind::Timer)
            host->unregisterTimer(handler);
        else
            host->unregisterEventHandler(static_cast<Linux::IEventHandler*>(handler));
        handler->registered = false;
    }
    handler->release();
}

} // namespace

// Rounds to the nearest millisecond within 1 to 4294967295: 0.0166 s gives 17, and 0.0004 s rounds
// to 0 and is raised to 1.
uint64_t CHostRunLoop::timerMilliseconds(double period) noexcept
{
    if (!(period > 0)) // NaN too
        return 1;
    const double ms = std::round(period * 1000.0);
    constexpr double kMax = 4294967295.0; // about 50 days; hosts keep intervals in 32 bits
    if (ms >= kMax)
        return uint64_t(kMax);
    return ms < 1 ? 1 : uint64_t(ms);
}

CHostRunLoop::CHostRunLoop(Linux::IRunLoop* host)
    : m_host(host), m_thread(std::this_thread::get_id()), m_posts([this] { wake(); })
{
}

std::shared_ptr<CHostRunLoop> CHostRunLoop::create(Linux::IRunLoop* host, int* error)
{
    if (error)
        *error = 0;
    if (!host)
    {
        if (error)
            *error = -EINVAL;
        return nullptr;
    }
    std::shared_ptr<CHostRunLoop> loop(new (std::nothrow) CHostRunLoop(host));
    if (!loop)
    {
        if (error)
            *error = -ENOMEM;
        return nullptr;
    }
    const int result = loop->start();
    if (result != 0)
    {
        loop->closeAndTakePending();
        if (error)
            *error = result;
        return nullptr;
    }
    return loop;
}

int CHostRunLoop::start()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    {
        // The descriptor is stored before anything else can fail, so that closeAndTakePending
        // closes it when a later step of start returns an error.
        std::lock_guard<std::mutex> lock(m_fdMutex);
        m_eventFd = fd;
    }
    m_eventHandler = new (std::nothrow) Handler(Handler::Kind::Event, [this] { drainEvents(); }, 0, 0, fd);
    if (!m_eventHandler)
        return -ENOMEM;
    registerWithHost(m_host, m_eventHandler);
    return m_eventHandler->registered ? 0 : -EIO;
}

CHostRunLoop::~CHostRunLoop() { closeAndTakePending(); }

void CHostRunLoop::wake()
{
    // Held across the write as well as the test: otherwise the loop could close the descriptor in
    // between, and the write could land in another file that was given the same number.
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (m_eventFd >= 0)
    {
        const uint64_t one = 1;
        // EAGAIN means the counter is saturated: a wake-up is pending anyway.
        [[maybe_unused]] const ssize_t written = ::write(m_eventFd, &one, sizeof one);
    }
}

void CHostRunLoop::drainEvents()
{
    {
        // One read takes the whole counter and resets it to zero, so several wake-ups collapse
        // into one turn. The descriptor is non-blocking, so a call with nothing to read does not
        // stall the host's thread.
        std::lock_guard<std::mutex> lock(m_fdMutex);
        uint64_t count = 0;
        if (m_eventFd >= 0)
            [[maybe_unused]] const ssize_t got = ::read(m_eventFd, &count, sizeof count);
    }
    // Posts made after the read are run now or woken for again; none is lost.
    applyDeferred();
    m_posts.runPending();
}

void CHostRunLoop::applyDeferred()
{
    std::vector<Handler*> toRegister;
    std::vector<Handler*> toUnregister;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        toRegister.swap(m_toRegister);
        toUnregister.swap(m_toUnregister);
    }
    // Registrations come before removals because one handler can be in both lists, when it was
    // installed and removed off the loop before this turn. The first pass skips it as no longer
    // live; the second drops the reference that kept the pointer valid for the first.
    for (Handler* handler : toRegister)
        registerWithHost(m_host, handler);
    for (Handler* handler : toUnregister)
        unregisterFromHost(m_host, handler);
}

int CHostRunLoop::installTimer(double firstDelay, double period, platform::MainLoopTask callback,
                               platform::MainLoopTimerId& id)
{
    id = 0;
    if (!callback || !std::isfinite(firstDelay) || !std::isfinite(period) || firstDelay < 0 || !(period > 0))
        return -EINVAL;
    const uint64_t ms = timerMilliseconds(period);
    // Ticks come every ms: the first one due at or after the delay runs the callback.
    const double delayTicks = std::round(firstDelay * 1000.0 / double(ms));
    // Counts the ticks to let pass before the first run. With a delay of 0.1 s and a period of
    // 0.025 s, ms is 25 and delayTicks 4, so 3 ticks pass and the callback runs on the fourth, at
    // 100 ms. A delay of 0 still waits for the first tick. The cap at 1e9 keeps a huge or infinite
    // quotient out of the integer conversion.
    const uint64_t skip = delayTicks <= 1 ? 0 : delayTicks >= 1e9 ? uint64_t(1e9) : uint64_t(delayTicks) - 1;
    Handler* handler = nullptr;
    try
    {
        handler = new Handler(Handler::Kind::Timer, std::move(callback), ms, skip);
    }
    catch (const std::bad_alloc&)
    {
        return -ENOMEM;
    }
    const bool onLoop = isLoopThread();
    {
        // The closed test and the insertion share one lock, so a concurrent close either refuses
        // this timer or finds it in the map and releases it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
        {
            handler->retire();
            handler->release();
            return -ESHUTDOWN;
        }
        id = m_nextTimerId++;
        m_timers.emplace(id, handler);
        if (!onLoop)
            m_toRegister.push_back(handler);
    }
    // Off the loop's thread, 0 means the timer is queued; the host is asked for it only on the
    // loop's next turn.
    if (!onLoop)
    {
        wake();
        return 0;
    }
    registerWithHost(m_host, handler);
    if (!handler->registered)
    {
        // Takes the timer out of the map and drops the loop's reference, so handler must not be
        // used after this.
        removeTimer(id);
        id = 0;
        return -EIO;
    }
    return 0;
}

bool CHostRunLoop::removeTimer(platform::MainLoopTimerId id) { return removeHandler(m_timers, id); }

// Shared by timers and watches; false means the key is not in the map, as on a second removal.
// Clearing live stops further runs, but a task already running on the loop is not waited for when
// the call comes from another thread.
template <typename Key>
bool CHostRunLoop::removeHandler(std::map<Key, Handler*>& handlers, Key key)
{
    Handler* handler = nullptr;
    const bool onLoop = isLoopThread();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = handlers.find(key);
        if (it == handlers.end())
            return false;
        handler = it->second;
        handlers.erase(it);
        handler->live.store(false, std::memory_order_release);
        // The reference is dropped below on this thread, so a pointer left in the queue would
        // dangle at the next applyDeferred.
        if (onLoop)
            std::erase(m_toRegister, handler);
        else
            m_toUnregister.push_back(handler); // keeps the reference until the loop's turn
    }
    if (onLoop)
        unregisterFromHost(m_host, handler);
    else
    {
        handler->retire();
        wake();
    }
    return true;
}

int CHostRunLoop::watchReadable(int fd, platform::MainLoopTask task)
{
    if (fd < 0)
        return -EBADF;
    if (!task)
        return -EINVAL;
    Handler* handler = nullptr;
    try
    {
        handler = new Handler(Handler::Kind::Watch, std::move(task), 0, 0, fd);
    }
    catch (const std::bad_alloc&)
    {
        return -ENOMEM;
    }
    const bool onLoop = isLoopThread();
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            result = -ESHUTDOWN;
        else if (m_watches.count(fd))
            result = -EEXIST;
        else
        {
            m_watches.emplace(fd, handler);
            if (!onLoop)
                m_toRegister.push_back(handler);
        }
    }
    // A refused handler is let go after m_mutex is released, because destroying the task's
    // captures may call back into the loop.
    if (result != 0)
    {
        handler->retire();
        handler->release();
        return result;
    }
    if (!onLoop)
    {
        wake();
        return 0;
    }
    registerWithHost(m_host, handler);
    if (!handler->registered)
    {
        unwatch(fd);
        return -EIO;
    }
    return 0;
}

bool CHostRunLoop::unwatch(int fd) { return removeHandler(m_watches, fd); }

bool CHostRunLoop::post(platform::MainLoopTask task) { return m_posts.post(std::move(task)); }

bool CHostRunLoop::isLoopThread() const { return m_thread == std::this_thread::get_id(); }

std::vector<platform::MainLoopTask> CHostRunLoop::closeAndTakePending()
{
    std::vector<platform::MainLoopTask> pending = m_posts.closeAndTake();
    std::vector<Handler*> handlers;
    {
        // A second close, such as the destructor's after an explicit one, stops at the m_closed
        // test, so handlers are released once.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return pending;
        m_closed = true;
        for (auto& [id, handler] : m_timers)
            handlers.push_back(handler);
        for (auto& [fd, handler] : m_watches)
            handlers.push_back(handler);
        // Removed elsewhere and not yet unregistered: their references are held by this list.
        handlers.insert(handlers.end(), m_toUnregister.begin(), m_toUnregister.end());
        m_timers.clear();
        m_watches.clear();
        // Dropped without a release: this list holds no references of its own. Its handlers are
        // also in a map or in m_toUnregister, and were collected from there.
        m_toRegister.clear();
        m_toUnregister.clear();
        if (m_eventHandler)
            handlers.push_back(m_eventHandler);
        m_eventHandler = nullptr;
    }
    // Works from the local list with m_mutex free, since the host or a task's captures may call
    // back in. The event handler is unregistered here, before its descriptor is closed below, so
    // the host is not left polling a closed one.
    for (Handler* handler : handlers)
        unregisterFromHost(m_host, handler);
    m_host = nullptr; // nothing calls the host any more
    {
        std::lock_guard<std::mutex> lock(m_fdMutex);
        if (m_eventFd >= 0)
            ::close(m_eventFd);
        m_eventFd = -1;
    }
    return pending;
}

} // namespace ulm
