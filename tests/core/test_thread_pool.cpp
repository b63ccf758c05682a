/*
 * Exercises CWorkerThreadPool: jobs are added, started together and waited for, while their
 * threads outlive the pool in a process-wide idle list. Adding a job takes a parked worker or
 * makes a new one, and the job does not run until startJobs. Releasing or destroying a pool waits
 * for its started jobs, deletes the jobs and parks the workers for later pools. Because the list
 * is shared, the fixture empties it around each test, and a global count of live jobs shows
 * whether the pools deleted theirs. The last test also tears down and rebuilds the start-up rows
 * that the workers depend on.
 */
#include "Core/CWorkerThreadPool.h"

#include "Core/CStartup.h"

#include "test_thread_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using ulm::CError;
using ulm::CPersistentThread;
using ulm::CStartupRow;
using ulm::CString;
using ulm::CThread;
using ulm::CWorkerThread;
using ulm::CWorkerThreadPool;
using ulm::emptyString;
using ulm::getStartupRows;
using ulm::test::eventually;

namespace {

// Raised and lowered by Job's constructor and destructor. Atomic because several owner threads
// create and delete jobs at once.
std::atomic<int> g_jobsAlive{0};

class Job : public CWorkerThread
{
public:
    using Fn = std::function<CError*()>;
    explicit Job(Fn fn) : m_fn(std::move(fn)) { ++g_jobsAlive; }
    ~Job() override { --g_jobsAlive; }
    CError* run() override { return m_fn(); }

private:
    Fn m_fn;
};

// Makes an error whose first line reads, for "quick", "Job quick failed."; the tests tell the jobs
// apart by that word.
CError* fail(const char* what)
{
    return ULM_ERROR(nullptr, "Core/Test", emptyString(), "@ulmstr_Test_run_Failed Job %1 failed.", CString(what));
}

// Every test starts and ends with an empty idle list: the list is process-wide.
class WorkerThreadPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops workers parked by earlier code, so idle counts in the test start from 0.
        CWorkerThreadPool::deleteIdleThreads();
        g_jobsAlive = 0;
    }
    void TearDown() override
    {
        CWorkerThreadPool::deleteIdleThreads();
        // Runs after the test body, when its local pools are gone, so a job still alive here was
        // not deleted by its pool.
        EXPECT_EQ(g_jobsAlive, 0);
    }
};

TEST_F(WorkerThreadPool, EmptyPoolWaitsForNothing)
{
    CWorkerThreadPool pool;
    EXPECT_EQ(pool.waitJobs(true), nullptr);
    pool.release();
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
    const unsigned online = std::thread::hardware_concurrency();
    // The standard library may return 0 when it cannot tell the number of processors, and then
    // there is nothing to compare with.
    if (online > 0)
    {
        EXPECT_EQ(CWorkerThreadPool::processorCount(), int32_t(online));
    }
}

TEST_F(WorkerThreadPool, JobsRunOnNamedWorkersAndTheOwnerWaits)
{
    std::atomic<int> done{0};
    std::atomic<bool> offOwner{true};
    const auto owner = std::this_thread::get_id();
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(pool.addJob(new Job([&]() -> CError* {
                          // Cleared if a job runs on the thread that owns the pool; the flag
                          // starts as true, so one such job is enough to fail the test.
                          if (std::this_thread::get_id() == owner) offOwner = false;
                          ++done;
                          return nullptr;
                      })),
                      nullptr);
        ASSERT_EQ(pool.count(), 4);
        EXPECT_EQ(done, 0); // added jobs wait for their start
        for (int i = 0; i < pool.count(); ++i)
        {
            EXPECT_EQ(CThread::getThreadName(pool.worker(i)->getHandle()), "worker-thread");
            // Job and worker must point at each other from the moment the job is added, before it
            // starts.
            EXPECT_EQ(pool.worker(i)->getJob()->getWorker(), pool.worker(i));
        }
        pool.startJobs();
        EXPECT_EQ(pool.waitJobs(true), nullptr);
        EXPECT_EQ(done, 4);
        EXPECT_TRUE(offOwner);
    }
    // The pool's destructor at the end of the block parked its four workers.
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 4);
}

TEST_F(WorkerThreadPool, FirstErrorReturnedWhileOthersFinish)
{
    ulm::test::LogCapture log;
    std::atomic<bool> gate{false};
    std::atomic<bool> slowDone{false};
    CWorkerThreadPool pool;
    // The slow job is added first on purpose. A wait that went through the workers in order would
    // block on it and never reach the quick job's error.
    ASSERT_EQ(pool.addJob(new Job([&]() -> CError* {
                  while (!gate)
                      std::this_thread::yield();
                  slowDone = true;
                  return fail("slow");
              })),
              nullptr);
    ASSERT_EQ(pool.addJob(new Job([] { return fail("quick"); })), nullptr);
    pool.startJobs();
    CError* error = pool.waitJobs(true);
    ASSERT_NE(error, nullptr);
    // The gate is still shut, so the wait returned while worker 0 was inside its job.
    EXPECT_FALSE(slowDone);
    EXPECT_TRUE(pool.worker(0)->isBusy());
    EXPECT_EQ(error->lineCount(), 3); // message, where it was made, where the pool passed it on
    EXPECT_EQ(ulm::test::firstLine(error), "Job quick failed.\n");

    // Handed out once: the wait of the release logs the slow job's error, not the quick one's again.
    gate = true;
    pool.release();
    EXPECT_TRUE(slowDone);
    EXPECT_TRUE(log.contains("Job slow failed."));
    EXPECT_FALSE(log.contains("Job quick failed."));
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(g_jobsAlive, 0);
}

TEST_F(WorkerThreadPool, WaitWithoutReturnLogsEveryError)
{
    ulm::test::LogCapture log;
    CWorkerThreadPool pool;
    ASSERT_EQ(pool.addJob(new Job([] { return fail("one"); })), nullptr);
    ASSERT_EQ(pool.addJob(new Job([] { return fail("two"); })), nullptr);
    pool.startJobs();
    // With false, the errors go to the log and not to the caller, so the result is null although
    // both jobs failed.
    EXPECT_EQ(pool.waitJobs(false), nullptr);
    EXPECT_TRUE(log.contains("Job one failed."));
    EXPECT_TRUE(log.contains("Job two failed."));
    // The errors were used up by the wait before, so a second wait over the same finished jobs has
    // nothing to return.
    EXPECT_EQ(pool.waitJobs(true), nullptr);
}

TEST_F(WorkerThreadPool, IdleThreadsAreReusedLastParkedFirst)
{
    const auto nothing = []() -> CError* { return nullptr; };
    CPersistentThread* first = nullptr;
    CPersistentThread* second = nullptr;
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new Job(nothing)), nullptr);
        ASSERT_EQ(pool.addJob(new Job(nothing)), nullptr);
        // The addresses stay valid after this pool is gone, because parking keeps the worker
        // objects alive in the idle list.
        first = pool.worker(0);
        second = pool.worker(1);
        pool.startJobs();
    } // parked in array order: second is on top
    ASSERT_EQ(CWorkerThreadPool::idleThreadCount(), 2);
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new Job(nothing)), nullptr);
        // The list works as a stack: first was parked, then second, so second is taken first and
        // first next.
        EXPECT_EQ(pool.worker(0), second);
        ASSERT_EQ(pool.addJob(new Job(nothing)), nullptr);
        EXPECT_EQ(pool.worker(1), first);
        ASSERT_EQ(pool.addJob(new Job(nothing)), nullptr); // none left: a new worker
        EXPECT_NE(pool.worker(2), first);
        EXPECT_NE(pool.worker(2), second);
        EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
        pool.startJobs();
        EXPECT_EQ(pool.waitJobs(true), nullptr);
    }
    // Two reused workers and the new one: reuse did not add to the list, only the third job did.
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 3);
}

TEST_F(WorkerThreadPool, DeletingTheIdleListJoinsEveryParkedThread)
{
    std::vector<pthread_t> handles;
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(pool.addJob(new Job([]() -> CError* { return nullptr; })), nullptr);
        for (int i = 0; i < 3; ++i)
            handles.push_back(pool.worker(i)->getHandle());
        // Never started: release still parks them.
    }
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 3);
    CWorkerThreadPool::deleteIdleThreads();
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
    for (pthread_t handle : handles)
        EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());
}

TEST_F(WorkerThreadPool, ConcurrentPoolsShareTheIdleList)
{
    constexpr int kOwners = 4, kRounds = 60, kJobs = 3;
    std::atomic<int> ran{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> owners;
    for (int o = 0; o < kOwners; ++o)
        owners.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r)
            {
                CWorkerThreadPool pool;
                for (int j = 0; j < kJobs; ++j)
                    if (CError* error = pool.addJob(new Job([&]() -> CError* {
                            ++ran;
                            return nullptr;
                        })))
                    {
                        CError::release(error);
                        ++failures;
                    }
                pool.startJobs();
                // Runs while the started jobs may be adding to the same counter, which is why it
                // is atomic.
                ++ran; // the owner's own share
                if (CError* error = pool.waitJobs(true))
                {
                    CError::release(error);
                    ++failures;
                }
            }
        });
    for (auto& t : owners)
        t.join();
    EXPECT_EQ(failures, 0);
    // Each round counts three jobs and the owner's own share: 4 * 60 * (3 + 1) = 960.
    EXPECT_EQ(ran, kOwners * kRounds * (kJobs + 1));
    // A new worker is made only when no parked one is left, and an owner holds at most 3 at a
    // time. So no more than 4 * 3 = 12 ever exist, however many of the 240 rounds overlap.
    EXPECT_LE(CWorkerThreadPool::idleThreadCount(), kOwners * kJobs);
}

// The start-up rows of the name registry, the worker lock and the idle list, torn down as unloading does
// (reverse table order) with a parked worker, then built again.
TEST_F(WorkerThreadPool, StartupRowsTearDownParkedWorkersBeforeTheirLockAndNames)
{
    int32_t n = 0;
    const CStartupRow* rows = getStartupRows(n);
    auto row = [&](const char* name) {
        const CStartupRow* found =
            std::find_if(rows, rows + n, [&](const CStartupRow& r) { return std::strcmp(r.name, name) == 0; });
        EXPECT_NE(found, rows + n) << name;
        return found;
    };
    const CStartupRow* names = row("thread-name registry");
    const CStartupRow* lock = row("worker mutex");
    const CStartupRow* idle = row("worker idle list");
    // The rows lie in one array, so comparing their addresses compares their table order: names
    // first, then the lock, then the idle list.
    ASSERT_TRUE(names < lock && lock < idle);
    // No build step is required of the idle list row, and the rebuild below calls none for it.
    ASSERT_TRUE(names->build && names->teardown && lock->build && lock->teardown && idle->teardown);

    pthread_t handle{};
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new Job([]() -> CError* { return nullptr; })), nullptr);
        handle = pool.worker(0)->getHandle();
        pool.startJobs();
        // The job has finished before the block ends, so the worker is parked and idle when the
        // teardown begins.
        ASSERT_EQ(pool.waitJobs(true), nullptr);
    }
    // A parked worker is still a running thread and keeps its registered name.
    ASSERT_EQ(CThread::getThreadName(handle), "worker-thread");
    // The idle list goes first because stopping its parked workers still needs the lock and the
    // name registry. In table order both would be gone before the workers are.
    for (const CStartupRow* r : {idle, lock, names})
        r->teardown();
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());

    // Built in table order again, which also leaves the process usable for TearDown and for tests
    // that run later.
    for (const CStartupRow* r : {names, lock})
        r->build();
    {
        CWorkerThreadPool pool;
        std::atomic<bool> ran{false};
        ASSERT_EQ(pool.addJob(new Job([&]() -> CError* {
                      ran = true;
                      return nullptr;
                  })),
                  nullptr);
        EXPECT_EQ(CThread::getThreadName(pool.worker(0)->getHandle()), "worker-thread");
        pool.startJobs();
        ASSERT_EQ(pool.waitJobs(true), nullptr);
        EXPECT_TRUE(ran);
    }
    // Only the worker made after the rebuild is parked; a count of 2 would mean the old one had
    // survived the teardown.
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 1);
}

} // namespace
