// Other processes that hold or try the whole-file lock, beside the file-text helpers under the stream
// suites' names.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <string>

#include "Core/CFile.h"
#include "test_support.h"

namespace streamtest
{

using ulm_test::readFileText;
using ulm_test::writeFileText;

// A child process that holds the lock on a file until it is let go.
class LockHolder
{
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR);
            const char ok = (fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 'n';
        m_locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

// Whether another process can take the lock now.
inline bool lockableElsewhere(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int fd = ::open(path.c_str(), O_RDWR);
        ::_exit(fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rewrite hooks installed for its life.
class RewriteHooksSet
{
public:
    explicit RewriteHooksSet(const ulm::SRewriteHooks& hooks) : m_hooks(hooks)
    {
        ulm::setRewriteHooks(&m_hooks);
    }
    ~RewriteHooksSet() { ulm::setRewriteHooks(nullptr); }
    RewriteHooksSet(const RewriteHooksSet&) = delete;
    RewriteHooksSet& operator=(const RewriteHooksSet&) = delete;

private:
    ulm::SRewriteHooks m_hooks;
};

// The path a descriptor is open on, as the system tells it.
inline std::string openPath(int fd)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 ? std::string(link, size_t(n)) : std::string();
}

} // namespace streamtest
