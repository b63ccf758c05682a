#include "Audio/CAudioExtParamHostBridge.h"

#include <new>
#include <vector>

#include "Platform/ThreadLocal.h"

namespace ulm {

CAudioExtParamHostBridge::~CAudioExtParamHostBridge() = default;

namespace {

using HostCalls = std::vector<std::function<void()>>;

// Plain thread-locals: a module may be unloaded while threads that used it live on.
ULM_THREAD_LOCAL int32_t t_scopeDepth = 0;
ULM_THREAD_LOCAL HostCalls* t_waiting = nullptr;

} // namespace

CHostCallScope::CHostCallScope() noexcept
{
    ++t_scopeDepth;
}

CHostCallScope::~CHostCallScope()
{
    if (--t_scopeDepth > 0) return;
    // Calls made while these run, and scopes they open, start a list of their own.
    while (HostCalls* calls = t_waiting)
    {
        t_waiting = nullptr;
        for (std::function<void()>& call : *calls)
            call();
        delete calls;
    }
}

bool CHostCallScope::isOpen() noexcept
{
    return t_scopeDepth > 0;
}

bool CHostCallScope::push(std::function<void()>&& call) noexcept
{
    try
    {
        if (!t_waiting) t_waiting = new HostCalls;
        t_waiting->push_back(std::move(call));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

} // namespace ulm
