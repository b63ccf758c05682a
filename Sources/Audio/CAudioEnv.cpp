#include "Audio/CAudioEnv.h"

namespace ulm {

namespace {

thread_local bool t_audioThread = false;

} // namespace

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

CAudioEnv::CAudioThreadScope::CAudioThreadScope() noexcept : m_previous(t_audioThread)
{
    t_audioThread = true;
}

CAudioEnv::CAudioThreadScope::~CAudioThreadScope()
{
    t_audioThread = m_previous;
}

bool CAudioEnv::isAudioThread() noexcept
{
    return t_audioThread;
}

} // namespace ulm
