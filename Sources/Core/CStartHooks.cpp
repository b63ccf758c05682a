#include "Core/CStartHooks.h"

#include <atomic>

namespace ulm {

namespace {

// Filled on the loading thread before the start; atomics keep a late registration from another thread defined.
std::atomic<CStartHook> g_hooks[kStartHookCapacity];
std::atomic<int32_t> g_count{0};

} // namespace

bool addStartHook(CStartHook hook) noexcept
{
    if (!hook)
        return false;
    const int32_t n = g_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i)
        if (g_hooks[i].load(std::memory_order_relaxed) == hook)
            return true;
    if (n >= kStartHookCapacity)
        return false;
    g_hooks[n].store(hook, std::memory_order_relaxed);
    g_count.store(n + 1, std::memory_order_release);
    return true;
}

void runStartHooks()
{
    const int32_t n = g_count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i)
        if (CStartHook hook = g_hooks[i].load(std::memory_order_relaxed))
            hook();
}

void clearStartHooks() noexcept
{
    g_count.store(0, std::memory_order_release);
}

} // namespace ulm
