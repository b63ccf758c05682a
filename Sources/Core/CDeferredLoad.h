// Loading a resource object's data when the data is first asked for instead of when the object is declared. A
// module that declares many resources it may never draw (an editor's fonts and image sets, in a plug-in that a
// host may load only to process audio) switches deferral on before its start-up; without it, resources load
// where they are declared and report their errors there.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "Core/CError.h"

namespace ulm {

class CDeferredLoad
{
public:
    // Process-wide; set by the module before the shared description loads.
    static void setEnabled(bool enabled) noexcept;
    static bool isEnabled() noexcept;

    // Records what the load needs (store runs under the lock the load takes) and marks the load as waiting.
    template <class Store>
    void defer(Store&& store)
    {
        std::lock_guard<std::recursive_mutex> guard(lock());
        store();
        m_pending.store(true, std::memory_order_release);
    }

    // Drops a waiting load: the object was given its data directly.
    void cancel() noexcept
    {
        std::lock_guard<std::recursive_mutex> guard(lock());
        m_pending.store(false, std::memory_order_release);
    }

    bool isPending() const noexcept { return m_pending.load(std::memory_order_acquire); }

    // Runs a waiting load once, on whichever thread asks first; a thread asking meanwhile waits for it. The
    // load returns an error chain, which is logged: nobody is there to take it at first use, and the object
    // keeps what it held before. Once done this costs one atomic read.
    template <class Load>
    void resolve(Load&& load) const noexcept
    {
        if (!m_pending.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::recursive_mutex> guard(lock());
        // A load that looks at its own object finds it as it is.
        if (m_loading || !m_pending.load(std::memory_order_relaxed))
            return;
        m_loading = true;
        try
        {
            if (CError* error = load())
            {
                CError::log(error);
                CError::release(error);
            }
        }
        catch (const std::bad_alloc&)
        {
            // Out of memory: the object stays as it was, as after any failed load.
        }
        m_loading = false;
        // Cleared only now: a thread that sees no load waiting must find the object loaded.
        m_pending.store(false, std::memory_order_release);
    }

private:
    static std::recursive_mutex& lock() noexcept;

    mutable std::atomic<bool> m_pending{false};
    mutable bool m_loading = false; // under the lock
};

} // namespace ulm
