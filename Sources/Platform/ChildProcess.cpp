#include "Platform/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/ProcessGlobal.h"

extern char** environ;

namespace ulm::platform {

namespace {

constexpr double kReapPeriod = 0.02;
// Without a descriptor that tells when a child ends, the reaper looks this often.
constexpr int kReaperPollMs = 20;
// At unload, how long the children being stopped may take to go after SIGKILL.
constexpr uint64_t kTeardownWaitNanos = 200'000'000;

// A descriptor that turns readable when the process ends; -1 where the kernel has none.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return int(fd);
#endif
    return -1;
}

// Signals a child: its process group when it leads one (helpers it started go with it), else the child alone.
void signalChild(pid_t pid, bool group, int sig)
{
    if (group && ::kill(-pid, sig) == 0)
        return;
    ::kill(pid, sig);
}

// True once pid is reaped here, or known to be reaped by someone else.
bool reapNow(pid_t pid)
{
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    return got == pid || (got < 0 && errno == ECHILD);
}

// Without the reaper (after its teardown): a child being stopped is killed and waited for a moment; one left to
// run gets a last look.
void reapWithoutThread(pid_t pid, bool stop, bool group)
{
    if (!stop)
    {
        reapNow(pid);
        return;
    }
    signalChild(pid, group, SIGKILL);
    const uint64_t end = monotonicRawNanos() + kTeardownWaitNanos;
    while (!reapNow(pid) && monotonicRawNanos() < end)
    {
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// The children whose loop went before they ended. One thread, started with the first of them, waits for them (on
// descriptors of the children where the kernel has them), sends SIGKILL to those being stopped once their grace
// is over, and reaps them; between orphans it sleeps without waking.
class Reaper
{
public:
    Reaper() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    ~Reaper()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (const Orphan& orphan : m_orphans)
        {
            reapWithoutThread(orphan.pid, orphan.stop, orphan.group);
            if (orphan.pidFd >= 0)
                ::close(orphan.pidFd);
        }
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // Any thread; never waits for a child.
    void adopt(pid_t pid, bool stop, bool group)
    {
        // Ended already (or taken by the host): nothing to stop, and its pid may not be ours any more.
        if (reapNow(pid))
            return;
        if (stop)
            signalChild(pid, group, SIGTERM);
        Orphan orphan{pid, openPidFd(pid), stop, group, monotonicRawNanos() + uint64_t(kStopGrace * 1e9), false};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_orphans.push_back(orphan);
        if (!m_running && !m_stopping)
        {
            // A thread that left its loop only returns now: the join is short.
            if (m_thread.joinable())
                m_thread.join();
            try
            {
                m_thread = std::thread([this] { run(); });
                m_running = true;
            }
            catch (...)
            {
                // No thread now: the child waits in the list for the next orphan or the teardown.
            }
        }
        wake();
    }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_orphans.size();
    }

private:
    struct Orphan
    {
        pid_t pid;
        int pidFd;
        bool stop;
        bool group;
        uint64_t killAt;
        bool killed;
    };

    void wake()
    {
        if (m_wakeFd < 0)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    void run()
    {
        std::vector<pollfd> fds;
        for (;;)
        {
            int timeoutMs = -1;
            fds.clear();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const uint64_t now = monotonicRawNanos();
                for (size_t i = 0; i < m_orphans.size();)
                {
                    Orphan& orphan = m_orphans[i];
                    if (reapNow(orphan.pid))
                    {
                        if (orphan.pidFd >= 0)
                            ::close(orphan.pidFd);
                        m_orphans.erase(m_orphans.begin() + std::ptrdiff_t(i));
                        continue;
                    }
                    if (orphan.stop && !orphan.killed)
                    {
                        if (now >= orphan.killAt)
                        {
                            signalChild(orphan.pid, orphan.group, SIGKILL);
                            orphan.killed = true;
                        }
                        else
                        {
                            const uint64_t ms = (orphan.killAt - now + 999'999) / 1'000'000;
                            if (timeoutMs < 0 || ms < uint64_t(timeoutMs))
                                timeoutMs = int(ms);
                        }
                    }
                    if (orphan.pidFd >= 0)
                        fds.push_back(pollfd{orphan.pidFd, POLLIN, 0});
                    else if (timeoutMs < 0 || timeoutMs > kReaperPollMs)
                        timeoutMs = kReaperPollMs;
                    ++i;
                }
                // Idle, it sleeps on the wake descriptor until the next orphan (without one it ends, and the next
                // orphan starts it again).
                if (m_stopping || (m_orphans.empty() && m_wakeFd < 0))
                {
                    m_running = false;
                    return;
                }
            }
            if (m_wakeFd >= 0)
                fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
            else if (timeoutMs < 0 || timeoutMs > kReaperPollMs)
                timeoutMs = kReaperPollMs;
            if (::poll(fds.data(), fds.size(), timeoutMs) > 0 && m_wakeFd >= 0 && (fds.back().revents & POLLIN))
            {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Orphan> m_orphans;
    std::thread m_thread;
    bool m_running = false;
    bool m_stopping = false;
    const int m_wakeFd;
};

constinit ProcessGlobal<Reaper> g_reaper;
std::atomic<bool> g_reaperReleased{false};

// A child whose loop went before it ended: stopped when it should be, and reaped, never left a zombie.
void orphanChild(pid_t pid, bool stop, bool group)
{
    if (g_reaperReleased.load(std::memory_order_acquire))
    {
        reapWithoutThread(pid, stop, group);
        return;
    }
    g_reaper.get().adopt(pid, stop, group);
}

// One running child and what is known of it; owned by the loop tasks that watch it.
struct Child
{
    std::weak_ptr<MainLoop> loop;
    pid_t pid = -1;
    int outFd = -1;
    bool watched = false;
    MainLoopTimerId timer = 0;
    size_t cap = 0;
    ChildResult result;
    bool exited = false;
    bool stopWithLoop = false;
    bool ownGroup = false;
    ChildDone done;

    ~Child()
    {
        if (outFd >= 0)
            ::close(outFd);
        // The loop went before the child ended: its answer is dropped with done.
        if (!exited && pid > 0)
            orphanChild(pid, stopWithLoop, ownGroup);
    }

    // Reads what is there; at the end of the output stops watching and closes the pipe.
    void readOutput(const std::shared_ptr<MainLoop>& owner)
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t got = ::read(outFd, buffer, sizeof buffer);
            if (got > 0)
            {
                const size_t room = cap - std::min(cap, result.output.size());
                result.output.append(buffer, std::min(room, size_t(got)));
                if (size_t(got) > room)
                    result.overflow = true;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return;
            break; // end of output, or an error that ends it
        }
        if (watched && owner)
            owner->unwatch(outFd);
        watched = false;
        ::close(outFd);
        outFd = -1;
    }

    void reap()
    {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR))
            return;
        exited = true;
        if (got == pid && WIFEXITED(status))
        {
            result.end = ChildResult::End::Exited;
            result.exitCode = WEXITSTATUS(status);
        }
        else if (got == pid && WIFSIGNALED(status))
            result.end = ChildResult::End::Signalled;
        // ECHILD: the host reaps its children itself (SIGCHLD ignored); the status is unknown.
    }

    // On the loop's thread, from the timer (and the watch): reads, reaps, and finishes once both are done.
    void step(const std::shared_ptr<Child>& self)
    {
        const std::shared_ptr<MainLoop> owner = loop.lock();
        if (outFd >= 0)
            readOutput(owner);
        if (!exited)
            reap();
        if (!exited || outFd >= 0)
            return;
        if (owner && timer)
            owner->removeTimer(timer);
        timer = 0;
        ChildDone finish = std::move(done);
        done = nullptr;
        if (finish)
            finish(std::move(self->result));
    }
};

} // namespace

std::string findProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') // relative PATH entries would depend on the host's working folder
        {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

size_t orphanedChildCount()
{
    Reaper* reaper = g_reaper.find();
    return reaper ? reaper->count() : 0;
}

void releaseChildReaper() noexcept
{
    g_reaperReleased.store(true, std::memory_order_release);
    g_reaper.release();
}

int runChild(const std::shared_ptr<MainLoop>& loop, const std::vector<std::string>& argv, size_t captureCap,
             ChildDone done, bool stopWithLoop)
{
    if (!loop || argv.empty() || argv[0].empty() || !done)
        return EINVAL;
    const std::string program = findProgram(argv[0]);
    if (program.empty())
        return ENOENT;

    int pipeFds[2] = {-1, -1};
    if (captureCap > 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    // The child's end must block: a helper that sees EAGAIN on its output may give up.
    if (pipeFds[1] >= 0)
        ::fcntl(pipeFds[1], F_SETFL, 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (pipeFds[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling, whatever the host set.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A group of its own, so that stopping it reaches what it started too.
    if (stopWithLoop)
    {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (spawned != 0)
    {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        return spawned;
    }

    std::shared_ptr<Child> child(new Child);
    child->loop = loop;
    child->pid = pid;
    child->outFd = pipeFds[0];
    child->cap = captureCap;
    child->stopWithLoop = stopWithLoop;
    child->ownGroup = stopWithLoop;
    child->done = std::move(done);
    // The tasks own the child; it goes when the last of them is removed (or the loop closes).
    if (child->outFd >= 0)
        child->watched = loop->watchReadable(child->outFd, [child] { child->step(child); }) == 0;
    // Without a watch (a loop that watches nothing) the timer reads the pipe too.
    if (loop->installTimer(kReapPeriod, kReapPeriod, [child] { child->step(child); }, child->timer) != 0)
    {
        // Nothing would ever read it: the child is stopped and reaped as if its loop had gone.
        if (child->watched)
            loop->unwatch(child->outFd);
        child->watched = false;
        child->stopWithLoop = true;
        child->done = nullptr;
        return ESHUTDOWN;
    }
    return 0;
}

} // namespace ulm::platform
