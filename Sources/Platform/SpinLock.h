// Stand-in for the system's unfair lock: a short critical section guarded by spinning on a try-lock.
//
// Threads: any; it is the lock. Hold it for a few loads and stores only.
#pragma once

#include <atomic>

namespace ulm::platform {

inline void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class SpinLock
{
public:
    constexpr SpinLock() noexcept = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    bool tryLock() noexcept
    {
        return !m_flag.load(std::memory_order_relaxed) && !m_flag.exchange(true, std::memory_order_acquire);
    }
    void lock() noexcept
    {
        while (!tryLock())
            cpuRelax();
    }
    void unlock() noexcept { m_flag.store(false, std::memory_order_release); }

    // std::lock_guard compatibility
    bool try_lock() noexcept { return tryLock(); }

private:
    std::atomic<bool> m_flag{false};
};

class SpinLockGuard
{
public:
    explicit SpinLockGuard(SpinLock& lock) noexcept : m_lock(lock) { m_lock.lock(); }
    ~SpinLockGuard() { m_lock.unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& m_lock;
};

} // namespace ulm::platform
