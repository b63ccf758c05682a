#include "ReplacementFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "HostFiles.h"

namespace ulm::vst3host {

namespace {

// Six characters that make the name of a new file unlikely to be taken; O_EXCL makes sure.
std::string uniqueTag()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes))
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = (unsigned long long)now.tv_nsec * 0x9E3779B97F4A7C15ull ^ (unsigned long long)::getpid();
        for (unsigned char& b : bytes)
            b = (unsigned char)(mix >>= 8);
    }
    std::string tag;
    for (unsigned char b : bytes)
        tag += kChars[b % (sizeof kChars - 1)];
    return tag;
}

// The files being written, for a signal handler: it may only read what is complete, so a slot's names are
// written before it is marked ready and it is marked free before they change.
struct Pending
{
    std::atomic<int> state{0}; // 0 free, 1 taken, 2 ready
    char temp[4096];
    char target[4096];
};
Pending g_pending[16];

int takeSlot(const std::string& temp, const std::string& target)
{
    if (temp.size() >= sizeof g_pending[0].temp || target.size() >= sizeof g_pending[0].target)
        return -1;
    for (int i = 0; i < int(std::size(g_pending)); ++i)
    {
        int free = 0;
        if (!g_pending[i].state.compare_exchange_strong(free, 1))
            continue;
        std::memcpy(g_pending[i].temp, temp.c_str(), temp.size() + 1);
        std::memcpy(g_pending[i].target, target.c_str(), target.size() + 1);
        g_pending[i].state.store(2);
        return i;
    }
    return -1;
}

void freeSlot(int& slot)
{
    if (slot >= 0)
        g_pending[slot].state.store(0);
    slot = -1;
}

void say(const char* text)
{
    for (size_t left = std::strlen(text); left > 0;)
    {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// Only async-signal-safe calls: unlink, write, sigaction, raise.
void onStop(int sig)
{
    for (Pending& p : g_pending)
        if (p.state.load() == 2)
        {
            ::unlink(p.temp);
            say("vst3host: stopped by a signal: ");
            say(p.target);
            say(" was not written\n");
        }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

} // namespace

void ReplacementFile::removeOnSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

int ReplacementFile::create(const std::string& target, bool inPlace)
{
    discard();
    OutputTarget where;
    if (const int e = inspectOutput(target, inPlace, where))
        return e;
    if (where.special())
    {
        // O_TRUNC means nothing to a pipe or device; O_NOCTTY keeps a terminal from becoming ours.
        const int fd = ::open(where.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENXIO ? kNotAFile : errno;
        m_fd = fd;
        m_inPlace = true;
        m_target = where.path;
        return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string path = where.path + "." + uniqueTag() + ".tmp";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            // A file replaced keeps who may read it.
            if (where.exists)
                ::fchmod(fd, where.mode & 0777);
            m_fd = fd;
            m_target = where.path;
            m_path = std::move(path);
            m_slot = takeSlot(m_path, target);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int ReplacementFile::write(const void* data, size_t size)
{
    if (m_fd < 0)
        return EBADF;
    for (const auto* p = static_cast<const char*>(data); size > 0;)
    {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        size -= size_t(n);
    }
    return 0;
}

int ReplacementFile::commit()
{
    if (m_fd < 0)
        return EBADF;
    int result = ::close(m_fd) == 0 ? 0 : errno;
    m_fd = -1;
    if (m_inPlace)
    {
        m_inPlace = false;
        return result;
    }
    if (!result && ::rename(m_path.c_str(), m_target.c_str()) != 0)
        result = errno;
    if (result)
        ::unlink(m_path.c_str());
    freeSlot(m_slot);
    m_path.clear();
    return result;
}

void ReplacementFile::discard()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    if (m_inPlace)
    {
        m_inPlace = false;
        return;
    }
    ::unlink(m_path.c_str());
    freeSlot(m_slot);
    m_path.clear();
}

} // namespace ulm::vst3host
