#include "Core/CDeferredLoad.h"

namespace ulm {

namespace {

std::atomic<bool> g_enabled{false};

} // namespace

void CDeferredLoad::setEnabled(bool enabled) noexcept
{
    g_enabled.store(enabled, std::memory_order_relaxed);
}

bool CDeferredLoad::isEnabled() noexcept
{
    return g_enabled.load(std::memory_order_relaxed);
}

std::recursive_mutex& CDeferredLoad::lock() noexcept
{
    // One lock for all objects: each load runs once, so they seldom meet. Never destroyed: objects may still be
    // asked for by the exit teardowns. Built in static storage, not on the heap, so unloading the module leaves
    // nothing behind.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const mutex = new (storage) std::recursive_mutex;
    return *mutex;
}

} // namespace ulm
