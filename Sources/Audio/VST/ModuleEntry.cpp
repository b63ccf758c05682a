// The five functions a module exports; everything else in it stays hidden.
#include "ModuleEntry.h"

#include <atomic>

#define ULM_VST3_EXPORT extern "C" __attribute__((visibility("default")))

namespace ulm::vst3 {
namespace {
std::atomic<int32_t> g_entries{0};
} // namespace

bool enterModule(void*) noexcept
{
    g_entries.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool exitModule() noexcept
{
    int32_t n = g_entries.load(std::memory_order_acquire);
    while (n > 0)
        if (g_entries.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
            return true;
    return false;
}

int32_t moduleEntryCount() noexcept
{
    return g_entries.load(std::memory_order_acquire);
}

} // namespace ulm::vst3

ULM_VST3_EXPORT bool ModuleEntry(void* handle)
{
    return ulm::vst3::enterModule(handle);
}

ULM_VST3_EXPORT bool ModuleExit()
{
    return ulm::vst3::exitModule();
}

// Kept for the other platforms' hosts; Linux hosts call ModuleEntry and ModuleExit.
ULM_VST3_EXPORT bool bundleEntry(void*)
{
    return true;
}

ULM_VST3_EXPORT bool bundleExit()
{
    return true;
}

ULM_VST3_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return ulm::vst3::getModuleFactory();
}
