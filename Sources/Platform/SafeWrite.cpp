/*
 * Writes a whole buffer with SIGPIPE blocked for the calling thread, so that a closed pipe comes
 * back as EPIPE. A signal raised meanwhile stays pending and must be consumed before the old mask
 * returns, or it would be delivered then.
 */
#include "Platform/SafeWrite.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace ulm::platform {

int writeAllNoSigpipe(int fd, const void* data, size_t size) noexcept
{
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // A SIGPIPE already pending for this thread is not ours to consume.
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);

    int result = 0;
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        p += n;
        size -= size_t(n);
    }

    if (result == EPIPE && !pendingBefore)
    {
        // A zero timeout only polls, so this cannot hang when no signal is pending.
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return result;
}

} // namespace ulm::platform
