// A recursive mutex that is destroyed when it goes. std::recursive_mutex leaves its pthread mutex undestroyed,
// so the thread sanitizer takes a later mutex at the same address for the old one and reports lock cycles
// that never were.
#pragma once

#include <pthread.h>

namespace ulm::platform {

class RecursiveMutex
{
public:
    RecursiveMutex() noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~RecursiveMutex() { pthread_mutex_destroy(&m_mutex); }
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // std::lock_guard, std::unique_lock and std::condition_variable_any use these.
    void lock() noexcept { pthread_mutex_lock(&m_mutex); }
    void unlock() noexcept { pthread_mutex_unlock(&m_mutex); }
    bool try_lock() noexcept { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    pthread_mutex_t m_mutex;
};

} // namespace ulm::platform
