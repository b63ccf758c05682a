#include "Core/CWorkerThreadPool.h"

#include <unistd.h>

#include "Core/CError.h"
#include "Core/CProcessGlobal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CWorkerThreadPool";

// Guards the idle list and the creation of workers.
constinit CProcessGlobal<std::recursive_mutex> g_workerMutex;
// The idle list: a stack linked through nextIdle, empty from load.
constinit CPersistentThread* g_idle = nullptr;

} // namespace

// ---- CWorkerThread

CWorkerThread::~CWorkerThread() { CError::release(m_error); }

// ---- CPersistentThread

CPersistentThread::CPersistentThread() : CThread(CString("worker-thread")) {}

CPersistentThread::~CPersistentThread()
{
    stop();
    delete m_job;
    // The rest of the list, one by one: a long list must not recurse.
    CPersistentThread* next = m_nextIdle;
    m_nextIdle = nullptr;
    while (next)
    {
        CPersistentThread* after = next->m_nextIdle;
        next->m_nextIdle = nullptr;
        delete next;
        next = after;
    }
}

// Only a pool starts its workers: m_pool is set from addJob until release.
void CPersistentThread::startJob()
{
    {
        platform::SpinLockGuard guard(m_pool->lock);
        m_busy.store(true, std::memory_order_release);
    }
    signal();
}

CError* CPersistentThread::run()
{
    while (waitSignal())
    {
        CWorkerThread* job = m_job;
        CWorkerPoolShared* pool = m_pool;
        if (job)
        {
            CError* error = job->run();
            CError::release(job->m_error); // a job run twice keeps its latest error
            job->m_error = error;
        }
        // After the pool lock is released the pool may be gone: it is the last thing touched.
        platform::SpinLockGuard guard(pool->lock);
        m_busy.store(false, std::memory_order_release);
        if (pool->waiting.load(std::memory_order_relaxed))
        {
            pool->waiting.store(false, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->signalled = true;
            pool->condition.notify_one();
        }
    }
    return nullptr;
}

// ---- CWorkerThreadPool

CWorkerThreadPool::~CWorkerThreadPool() { release(); }

CError* CWorkerThreadPool::addJob(CWorkerThread* job)
{
    if (!job)
        return nullptr;
    try
    {
        // Room first, so that nothing can fail once a worker is taken.
        m_workers.reserve(uint32_t(m_workers.count()) + 1);
    }
    catch (...)
    {
        delete job;
        throw;
    }

    CPersistentThread* worker = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_workerMutex.get());
        if ((worker = g_idle))
        {
            g_idle = worker->m_nextIdle;
            worker->m_nextIdle = nullptr;
        }
        else
        {
            // A refused allocation throws: the job, the pool's from addJob on, is deleted first.
            try
            {
                worker = new CPersistentThread();
            }
            catch (...)
            {
                delete job;
                throw;
            }
            if (CError* error = worker->runThread(false))
            {
                delete worker;
                delete job;
                return ULM_ERROR_PASS(error, kUnit, emptyString());
            }
        }
    }
    job->m_worker = worker;
    worker->m_pool = &m_shared;
    delete worker->m_job;
    worker->m_job = job;
    m_workers.add(worker);
    return nullptr;
}

void CWorkerThreadPool::startJobs()
{
    for (CPersistentThread* worker : m_workers)
        worker->startJob();
}

CError* CWorkerThreadPool::waitJobs(bool returnError)
{
    for (;;)
    {
        m_shared.lock.lock();
        int32_t busy = 0;
        CError* error = nullptr;
        for (CPersistentThread* worker : m_workers)
        {
            if (worker->m_busy.load(std::memory_order_acquire))
            {
                ++busy;
                continue;
            }
            CWorkerThread* job = worker->m_job;
            if (job && job->m_error)
            {
                error = job->m_error;
                job->m_error = nullptr;
                break;
            }
        }
        if (error)
        {
            m_shared.lock.unlock();
            if (returnError)
                return ULM_ERROR_PASS(error, kUnit, emptyString());
            // Logged outside the lock (a log sink may take its own locks), then the scan starts again.
            CError::log(error);
            CError::release(error);
            continue;
        }
        if (busy == 0)
        {
            m_shared.waiting.store(false, std::memory_order_relaxed);
            m_shared.lock.unlock();
            return nullptr;
        }
        m_shared.waiting.store(true, std::memory_order_relaxed);
        m_shared.lock.unlock();

        std::unique_lock<std::mutex> lock(m_shared.mutex);
        m_shared.condition.wait(lock, [this] { return m_shared.signalled; });
        m_shared.signalled = false;
    }
}

void CWorkerThreadPool::release()
{
    CError* none = waitJobs(false);
    CError::release(none);
    for (CPersistentThread* worker : m_workers)
    {
        CWorkerThread* job = worker->m_job;
        worker->m_job = nullptr;
        worker->m_pool = nullptr;
        delete job;
        std::lock_guard<std::recursive_mutex> lock(g_workerMutex.get());
        worker->m_nextIdle = g_idle;
        g_idle = worker;
    }
    m_workers.clear();
}

void CWorkerThreadPool::deleteIdleThreads()
{
    std::lock_guard<std::recursive_mutex> lock(g_workerMutex.get());
    CPersistentThread* head = g_idle;
    g_idle = nullptr;
    delete head;
}

void CWorkerThreadPool::initWorkerMutex()
{
    g_workerMutex.build();
}

void CWorkerThreadPool::releaseWorkerMutex()
{
    g_workerMutex.release();
}

int32_t CWorkerThreadPool::idleThreadCount()
{
    std::lock_guard<std::recursive_mutex> lock(g_workerMutex.get());
    int32_t n = 0;
    for (CPersistentThread* t = g_idle; t; t = t->m_nextIdle)
        ++n;
    return n;
}

int32_t CWorkerThreadPool::processorCount()
{
    static const int32_t count = [] {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n < 1 ? 1 : n > 4096 ? 4096 : int32_t(n);
    }();
    return count;
}

} // namespace ulm
