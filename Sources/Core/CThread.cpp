#include "Core/CThread.h"

#include <sched.h>

#include <cerrno>

#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CProcessGlobal.h"
#include "Core/CSystem.h"
#include "Platform/SpinLock.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CThread";

// Names of running threads by handle. Spin-locked: held for one map operation, never nested.
struct NameRegistry
{
    platform::SpinLock lock;
    CMap<uint64_t, CString> names; // handles in unsigned order
};

constinit CProcessGlobal<NameRegistry> g_nameRegistry;

NameRegistry& nameRegistry()
{
    return g_nameRegistry.get();
}

uint64_t key(pthread_t thread) { return uint64_t(thread); }

// The system's own thread name (15 bytes at most) helps debuggers; the registry stays the source of names.
void setSystemThreadName(const CString& name)
{
    char text[16];
    int32_t n = 0;
    for (; n < name.length() && n < 15; ++n)
    {
        const uint32_t c = name.at(n);
        text[n] = c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    text[n] = 0;
    pthread_setname_np(pthread_self(), text);
}

} // namespace

CThread::CThread() = default;

CThread::CThread(const CString& name) : m_name(name) {}

CThread::~CThread() { stop(); }

CError* CThread::runThread(bool highPriority)
{
    if (m_running.load(std::memory_order_acquire))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CThread_runThread_AlreadyRunning Thread is already running.");
    m_stopRequested.store(false, std::memory_order_release);

    pthread_attr_t attrs;
    if (pthread_attr_init(&attrs) != 0)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.");
    pthread_attr_setdetachstate(&attrs, PTHREAD_CREATE_JOINABLE);
    if (highPriority)
    {
        // Each of these may be refused; that only costs the priority.
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setinheritsched(&attrs, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attrs, SCHED_RR);
        pthread_attr_setschedparam(&attrs, &param);
        pthread_attr_setscope(&attrs, PTHREAD_SCOPE_SYSTEM);
    }
    // Set before the thread exists: the body may read it at once.
    m_running.store(true, std::memory_order_release);
    // The body starts only once its name is registered: it may ask for it at once.
    std::unique_lock<std::mutex> gate(m_startGate);
    int status = pthread_create(&m_handle, &attrs, &CThread::threadEntry, this);
    if (status == EPERM && highPriority)
    {
        // Without the privilege for real-time scheduling the thread still runs, at normal priority.
        pthread_attr_setinheritsched(&attrs, PTHREAD_INHERIT_SCHED);
        status = pthread_create(&m_handle, &attrs, &CThread::threadEntry, this);
    }
    pthread_attr_destroy(&attrs);
    if (status != 0)
    {
        m_running.store(false, std::memory_order_release);
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CThread_runThread_createThreadError Error creating thread.");
    }
    if (!m_name.isEmpty())
        registerName(m_handle, m_name);
    return nullptr; // the gate opens here
}

void CThread::stop()
{
    if (!m_running.load(std::memory_order_acquire))
        return;
    m_stopRequested.store(true, std::memory_order_release);
    signal();
    if (pthread_equal(m_handle, pthread_self()))
        return;
    pthread_join(m_handle, nullptr);
    m_running.store(false, std::memory_order_release);
}

void CThread::signal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_condition.notify_one();
}

bool CThread::waitSignal()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signalled; });
        m_signalled = false;
    }
    return !m_stopRequested.load(std::memory_order_acquire);
}

void* CThread::threadEntry(void* self)
{
    auto* thread = static_cast<CThread*>(self);
    {
        std::lock_guard<std::mutex> gate(thread->m_startGate);
    }
    if (!thread->m_name.isEmpty())
        setSystemThreadName(thread->m_name);
    // Nobody above the thread body can receive its error.
    if (CError* error = thread->run())
        CSystem::showFatalIssue(error);
    // Unregistered by the thread itself before it ends: once it is joined, the handle may at once belong to a
    // new thread that registers its own name under it.
    if (!thread->m_name.isEmpty())
        unregisterName(pthread_self());
    return nullptr;
}

void CThread::registerName(pthread_t thread, const CString& name)
{
    if (name.isEmpty())
        return;
    NameRegistry& registry = nameRegistry();
    platform::SpinLockGuard guard(registry.lock);
    registry.names[key(thread)] = name;
}

void CThread::unregisterName(pthread_t thread)
{
    NameRegistry& registry = nameRegistry();
    platform::SpinLockGuard guard(registry.lock);
    registry.names.erase(key(thread));
}

void CThread::initNameRegistry()
{
    g_nameRegistry.build();
}

void CThread::releaseNameRegistry()
{
    g_nameRegistry.release();
}

CString CThread::getThreadName(pthread_t thread)
{
    NameRegistry& registry = nameRegistry();
    platform::SpinLockGuard guard(registry.lock);
    const auto* node = registry.names.find(key(thread));
    return node ? node->value : CString();
}

} // namespace ulm
