#include "Audio/CAudioEnv.h"

#include "Core/CUlmMemAllocator.h"

namespace ulm {

CObject* CAudioEnv::create()
{
    return new CAudioEnv;
}

void CAudioEnv::setProcessing(bool on) noexcept
{
    platform::SpinLockGuard guard(spinLock);
    processing = on ? 1 : 0;
}

bool CAudioEnv::isProcessing() noexcept
{
    platform::SpinLockGuard guard(spinLock);
    return processing != 0;
}

// An audio thread is the pool's real-time thread: it never makes a cache or adds a chunk before the reserve is
// used up.
CAudioEnv::CAudioThreadScope::CAudioThreadScope() noexcept : m_previous(CUlmMemPool::setRealTimeThread(true))
{
}

CAudioEnv::CAudioThreadScope::~CAudioThreadScope()
{
    CUlmMemPool::setRealTimeThread(m_previous);
}

bool CAudioEnv::isAudioThread() noexcept
{
    return CUlmMemPool::isRealTimeThread();
}

} // namespace ulm
