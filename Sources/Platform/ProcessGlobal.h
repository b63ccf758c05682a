// A process-wide object that its start-up row builds and its row's teardown frees, never a C++ exit
// destructor: the exit registry alone decides when it goes, so teardowns that run before it (which may still
// use it) find it alive. Programs that run no start-up (tests, tools) get it built on first use.
#pragma once

#include <atomic>

namespace ulm::platform {

template <class T>
class ProcessGlobal
{
public:
    constexpr ProcessGlobal() noexcept = default;
    ProcessGlobal(const ProcessGlobal&) = delete;
    ProcessGlobal& operator=(const ProcessGlobal&) = delete;

    T& get()
    {
        T* object = m_object.load(std::memory_order_acquire);
        if (object)
            return *object;
        T* fresh = new T;
        if (m_object.compare_exchange_strong(object, fresh, std::memory_order_acq_rel))
            return *fresh;
        delete fresh; // another thread built it first
        return *object;
    }

    void build() { (void)get(); }

    // Teardown: no other thread may use the object any more. A later get() builds a new one.
    void release() noexcept { delete m_object.exchange(nullptr, std::memory_order_acq_rel); }

    bool isBuilt() const noexcept { return m_object.load(std::memory_order_acquire) != nullptr; }

    // The object, or null before it is built and after its teardown (which this never undoes): for code that
    // may run late, such as a destructor, and has nothing to do when the object is not there.
    T* find() const noexcept { return m_object.load(std::memory_order_acquire); }

private:
    std::atomic<T*> m_object{nullptr};
};

} // namespace ulm::platform
