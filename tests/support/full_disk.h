// A full disk for the writes of one scope: the process's file size limit (RLIMIT_FSIZE) lowered, so that a write
// past it fails with EFBIG as one on a full disk fails with ENOSPC. Root is held to it too, unlike to permission
// bits. SIGXFSZ, which the kernel raises then, is ignored meanwhile. Everything is put back when it goes.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace ulm_test {

class FullDisk
{
public:
    // Files may grow to bytes, no further.
    explicit FullDisk(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool isSet() const noexcept { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace ulm_test
