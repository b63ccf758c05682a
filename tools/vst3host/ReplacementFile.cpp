#include "ReplacementFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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

} // namespace

ReplacementFile::~ReplacementFile()
{
    discard();
}

int ReplacementFile::create(const std::string& target)
{
    discard();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string path = target + "." + uniqueTag() + ".tmp";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            m_fd = fd;
            m_target = target;
            m_path = std::move(path);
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
    if (!result && ::rename(m_path.c_str(), m_target.c_str()) != 0)
        result = errno;
    if (result)
        ::unlink(m_path.c_str());
    m_path.clear();
    return result;
}

void ReplacementFile::discard()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
    m_path.clear();
}

} // namespace ulm::vst3host
