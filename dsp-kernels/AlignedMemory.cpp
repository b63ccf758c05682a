// The library's aligned memory: every build's work buffers come from here.
#include <cstdlib>

#include "DspKernels.h"

namespace ulm::dsp {

namespace {

std::atomic<AllocateHook> g_allocate{std::malloc};
std::atomic<FreeHook> g_free{std::free};

} // namespace

void setAllocationHooks(AllocateHook allocate, FreeHook release)
{
    g_allocate.store(allocate ? allocate : std::malloc, std::memory_order_relaxed);
    g_free.store(release ? release : std::free, std::memory_order_relaxed);
}

void* alignedAlloc(int32_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    // In 64 bits: bytes near INT32_MAX plus the header must not wrap.
    const size_t total = size_t(bytes) + 72;
    void* raw = g_allocate.load(std::memory_order_relaxed)(total);
    if (!raw)
        return nullptr;
    const uintptr_t result = (reinterpret_cast<uintptr_t>(raw) + 71) & ~uintptr_t(63);
    reinterpret_cast<void**>(result)[-1] = raw;
    return reinterpret_cast<void*>(result);
}

void alignedFree(void* p)
{
    if (!p)
        return;
    g_free.load(std::memory_order_relaxed)(static_cast<void**>(p)[-1]);
}

} // namespace ulm::dsp
