// A short-lived group of jobs run in parallel on reusable worker threads.
//
// Owner's order: construct the pool; addJob for each job; startJobs (or startJob on each worker); optionally do a
// share of the work on the owner's thread; waitJobs(true); destroy the pool (release). Worker threads are
// process-wide: made on first need, parked on the idle list afterwards and taken again last-parked-first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CThread.h"
#include "Platform/SpinLock.h"

namespace ulm {

class CError;
class CPersistentThread;

// One job. The pool owns it from addJob until release.
class CWorkerThread : public CCheckedObject
{
public:
    CWorkerThread() = default;
    ~CWorkerThread() override;

    [[nodiscard]] virtual CError* run() = 0;

    CPersistentThread* getWorker() const noexcept { return m_worker; }

private:
    friend class CPersistentThread;
    friend class CWorkerThreadPool;

    CError* m_error = nullptr; // written by the worker before it reports idle, read by the owner after
    CPersistentThread* m_worker = nullptr;
};

// What a pool shares with the workers it borrows: the flag lock, and the wake block its owner sleeps on.
struct CWorkerPoolShared
{
    platform::SpinLock lock;         // busy flags, the waiting flag, the owner's scan
    std::atomic<bool> waiting{false}; // the owner sleeps, or is about to
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false; // under mutex: persists until the owner consumes it
};

class CPersistentThread final : public CThread
{
public:
    CPersistentThread();
    // Deletes the threads behind it on the idle list too; stops and joins its own thread first.
    ~CPersistentThread() override;

    // Marks the worker busy and wakes it to run its job.
    void startJob();

    bool isBusy() const noexcept { return m_busy.load(std::memory_order_acquire); }
    CWorkerThread* getJob() const noexcept { return m_job; }

private:
    friend class CWorkerThreadPool;

    CError* run() override; // the worker loop

    CPersistentThread* m_nextIdle = nullptr; // owned: the rest of the idle list
    CWorkerThread* m_job = nullptr;          // owned until the pool releases the worker
    CWorkerPoolShared* m_pool = nullptr;
    std::atomic<bool> m_busy{false};
};

class CWorkerThreadPool
{
public:
    CWorkerThreadPool() = default;
    ~CWorkerThreadPool(); // release()
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

    // Lends a worker to the job (taking the idle list's head or starting a new "worker-thread") and takes the job
    // over; the job does not start yet. On failure the job is deleted and the pool is unchanged.
    [[nodiscard]] CError* addJob(CWorkerThread* job);

    // startJob on every worker of the pool.
    void startJobs();

    // Waits until no worker is busy. With returnError, the first error found on an idle worker (array order) is
    // returned at once, while others may still run; otherwise every error is logged and released.
    [[nodiscard]] CError* waitJobs(bool returnError);

    // Waits for every job (logging errors not handed out), deletes the jobs and parks the workers.
    void release();

    int32_t count() const noexcept { return m_workers.count(); }
    CPersistentThread* worker(int32_t i) const noexcept { return m_workers[i]; }

    // Stops, joins and deletes every parked worker (teardown, or when a host drops the plug-in).
    static void deleteIdleThreads();
    // Start-up row of the lock that guards the idle list: built at load, freed at unload after the idle list.
    static void initWorkerMutex();
    static void releaseWorkerMutex();
    static int32_t idleThreadCount();
    // Processors online, read once; owners size their job count with it.
    static int32_t processorCount();

private:
    CWorkerPoolShared m_shared;
    CSmallArray<CPersistentThread*> m_workers;
};

} // namespace ulm
