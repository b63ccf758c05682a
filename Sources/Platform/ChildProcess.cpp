#include "Platform/ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ulm::platform {

namespace {

constexpr double kReapPeriod = 0.02;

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
    ChildDone done;

    ~Child()
    {
        if (outFd >= 0)
            ::close(outFd);
        if (!exited && pid > 0)
        {
            // The loop went before the child: one last try, so that a finished child leaves no zombie.
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
        }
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
        if (got == 0)
            return;
        exited = true;
        if (got == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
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

int runChild(const std::shared_ptr<MainLoop>& loop, const std::vector<std::string>& argv, size_t captureCap,
             ChildDone done)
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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
    child->done = std::move(done);
    // The tasks own the child; it goes when the last of them is removed (or the loop closes).
    if (child->outFd >= 0)
        child->watched = loop->watchReadable(child->outFd, [child] { child->step(child); }) == 0;
    // Without a watch (a loop that watches nothing) the timer reads the pipe too.
    if (loop->installTimer(kReapPeriod, kReapPeriod, [child] { child->step(child); }, child->timer) != 0)
    {
        // Nothing would ever reap it: stop the child rather than leave it behind.
        if (child->watched)
            loop->unwatch(child->outFd);
        child->watched = false;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        child->exited = true;
        return ESHUTDOWN;
    }
    return 0;
}

} // namespace ulm::platform
