// Joinable thread with a wake-up signal. The body is the virtual run(); owners hand it work by signal() and ask
// it to stop by stop(). A running thread's name is kept in a process-wide registry.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace ulm {

class CError;

class CThread : public CCheckedObject
{
public:
    CThread();
    explicit CThread(const CString& name);
    // Stops and joins a running thread. A subclass whose run() uses the subclass's own members must call
    // stop() in its own destructor: by the time this one runs, those members are gone.
    ~CThread() override;

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the body. High priority asks for round-robin real-time scheduling at the top priority; when the
    // system refuses it, the thread starts with inherited scheduling instead.
    [[nodiscard]] CError* runThread(bool highPriority = false);

    // Asks the body to stop, wakes it and joins it. Does nothing when not running. The object can be started
    // again afterwards. Called from the thread itself it only asks and wakes: a thread cannot join itself.
    void stop();

    // Wakes the body's next (or current) waitSignal. Signals given before it waits count as one.
    void signal();

    // True from runThread until stop has joined the thread, even when the body has returned by itself.
    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }
    bool isStopRequested() const noexcept { return m_stopRequested.load(std::memory_order_acquire); }
    const CString& getName() const noexcept { return m_name; }
    // The running thread's handle; only meaningful while isRunning().
    pthread_t getHandle() const noexcept { return m_handle; }

    // The thread-name registry. An empty name is never registered; getThreadName of an unknown thread is empty.
    static void registerName(pthread_t thread, const CString& name);
    static void unregisterName(pthread_t thread);
    static CString getThreadName(pthread_t thread);
    // Start-up row of the registry: built at load, freed at unload after every worker thread has gone.
    static void initNameRegistry();
    static void releaseNameRegistry();

protected:
    // The body. A returned error goes to the fatal-issue handler.
    [[nodiscard]] virtual CError* run() = 0;

    // For the body: blocks until signalled, consumes the signal, and returns false when a stop was requested.
    bool waitSignal();

private:
    static void* threadEntry(void* self);

    pthread_t m_handle{};
    std::mutex m_mutex;
    // Held by runThread from the creation until the name is registered; the thread passes it before its body.
    std::mutex m_startGate;
    std::condition_variable m_condition;
    bool m_signalled = false; // under m_mutex: persists until the body consumes it
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    CString m_name;
};

} // namespace ulm
