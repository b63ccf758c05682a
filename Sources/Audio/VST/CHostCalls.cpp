#include "CHostCalls.h"

#include <algorithm>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Core/CConsole.h"
#include "Platform/MainLoop.h"
#include "Platform/MessageThreadLoop.h"
#include "Platform/ThreadLocal.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// How deep the calling thread is in the host's calls into any component of the module.
ULM_THREAD_LOCAL int32_t t_hostCallDepth = 0;

} // namespace

CHostCalls::CHostCalls(CurrentValue currentValue) : m_currentValue(std::move(currentValue))
{
}

CHostCalls::~CHostCalls()
{
    retire();
}

void CHostCalls::retire()
{
    std::lock_guard guard(m_life->mutex);
    m_life->alive = false;
}

// ---- the host's calls into the component

CHostCalls::CInsideCall::CInsideCall() noexcept
{
    ++t_hostCallDepth;
}

CHostCalls::CInsideCall::~CInsideCall()
{
    --t_hostCallDepth;
}

bool CHostCalls::insideCall() noexcept
{
    return t_hostCallDepth > 0;
}

bool CHostCalls::onHostThread() noexcept
{
    return !CAudioEnv::isAudioThread() && !platform::MessageThreadLoop::onLoopThread();
}

void CHostCalls::open()
{
    // A host initialises its plug-ins on its main thread.
    m_mainThread.store(std::this_thread::get_id());
    std::lock_guard calls(m_handlerMutex);
    m_open = true;
}

bool CHostCalls::isOpen()
{
    std::lock_guard calls(m_handlerMutex);
    return m_open;
}

void CHostCalls::close()
{
    std::lock_guard calls(m_handlerMutex);
    m_open = false;
    m_handler = nullptr;
    // The host that was told goes with its handler.
    std::lock_guard lock(m_stateMutex);
    m_programValuesTold.clear();
}

tresult CHostCalls::setHandler(IComponentHandler* handler, const std::function<tresult()>& setBase)
{
    std::lock_guard calls(m_handlerMutex);
    m_handler = handler;
    return setBase();
}

IPtr<IComponentHandler> CHostCalls::handlerForCall()
{
    return m_open ? m_handler : nullptr;
}

bool CHostCalls::editNow() const noexcept
{
    // Inside a host's call only its main thread takes an edit at once.
    return onHostThread() && (!insideCall() || std::this_thread::get_id() == m_mainThread.load());
}

bool CHostCalls::noticeNow() const noexcept
{
    return onHostThread() && !insideCall();
}

bool CHostCalls::callLater(std::function<void()> call)
{
    std::shared_ptr<platform::MainLoop> loop = platform::currentMainLoop();
    // The module's own thread is no thread of the host's.
    if (!loop || dynamic_cast<platform::MessageThreadLoop*>(loop.get())) return false;
    return loop->post([life = m_life, call = std::move(call)] {
        std::lock_guard guard(life->mutex);
        if (life->alive) call();
    });
}

// ---- calls through the handler

// Each call first waits for the end of a host-call scope open on this thread (defer is false without one).

tresult CHostCalls::beginEdit(ParamID id)
{
    if (CHostCallScope::defer([this, id] { beginEdit(id); })) return kResultOk;
    if (!editNow()) return callLater([this, id] { beginEdit(id); }) ? kResultOk : kResultFalse;
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->beginEdit(id) : kResultFalse;
}

tresult CHostCalls::performEdit(ParamID id, ParamValue value)
{
    return sendEdit(id, value, false);
}

tresult CHostCalls::sendEdit(ParamID id, ParamValue value, bool mayBeHeld)
{
    if (CHostCallScope::defer([this, id, value, mayBeHeld] { sendEdit(id, value, mayBeHeld); }))
        return kResultOk;
    if (!editNow())
    {
        // Sent with the value of when it goes: a newer one may have gone at once meanwhile.
        if (callLater([this, id, value, mayBeHeld] {
                ParamValue current = value;
                m_currentValue(id, current);
                sendEdit(id, current, mayBeHeld);
            }))
            return kResultOk;
        // No run loop of the host's: the host reads every value once one comes.
        m_owedRestart.fetch_or(kParamValuesChanged);
        return kResultFalse;
    }
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    if (!handler) return kResultFalse;
    const tresult result = handler->performEdit(id, value);
    // Once the host has it: what it runs from now on may come after the value in its queue.
    if (mayBeHeld) heldValueWent();
    return result;
}

tresult CHostCalls::endEdit(ParamID id)
{
    if (CHostCallScope::defer([this, id] { endEdit(id); })) return kResultOk;
    if (!editNow()) return callLater([this, id] { endEdit(id); }) ? kResultOk : kResultFalse;
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->endEdit(id) : kResultFalse;
}

tresult CHostCalls::restart(int32 flags)
{
    if (CHostCallScope::defer([this, flags] { restart(flags); })) return kResultOk;
    if (!noticeNow())
    {
        m_owedRestart.fetch_or(flags);
        scheduleOwed();
        return kResultOk;
    }
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->restartComponent(flags) : kResultFalse;
}

void CHostCalls::scheduleOwed()
{
    // One task per owing, which a loop may drop when it closes; the first that runs sends all that is owed.
    if (m_owedRestart.load() != 0) callLater([this] { sendOwed(); });
}

void CHostCalls::sendOwed()
{
    // Handed on to a loop of the module's own (an editor went meanwhile): owed until the host's loop runs.
    if (!noticeNow()) return;
    if (const int32 flags = m_owedRestart.exchange(0)) restart(flags);
}

void CHostCalls::announceProgram(ParamID listId, ParamValue value, bool asEdit)
{
    if (CHostCallScope::defer([this, listId, value, asEdit] { announceProgram(listId, value, asEdit); })) return;
    if (!noticeNow())
    {
        callLater([this, listId, value, asEdit] { announceProgram(listId, value, asEdit); });
        return;
    }
    std::lock_guard calls(m_handlerMutex);
    if (asEdit)
    {
        beginEdit(listId);
        performEdit(listId, value);
        endEdit(listId);
    }
    IPtr<IComponentHandler> handler = handlerForCall();
    if (!handler) return;
    IUnitHandler* unitHandler = nullptr;
    if (handler->queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&unitHandler)) == kResultOk &&
        unitHandler)
    {
        unitHandler->notifyProgramListChange(ProgramListID(listId), -1);
        unitHandler->release();
    }
}

// ---- plug-in side changes

bool CHostCalls::restoring() const noexcept
{
    return CAudioParamCollector::CNoticeTag::current() == &m_restoreTag;
}

CHostCalls::CRestore::CRestore(const CHostCalls& calls) noexcept : m_tag(&calls.m_restoreTag)
{
}

CHostCalls::CHostProgram::CHostProgram(const CHostCalls& calls) noexcept : m_tag(&calls.m_programTag)
{
}

void CHostCalls::reportEdit(ParamID id, ParamValue value)
{
    const void* tag = CAudioParamCollector::CNoticeTag::current();
    if (tag == &m_restoreTag) return;
    if (tag == &m_programTag)
    {
        {
            std::lock_guard lock(m_stateMutex);
            if (std::find(m_programValuesTold.begin(), m_programValuesTold.end(), id) == m_programValuesTold.end())
                m_programValuesTold.push_back(id);
        }
        // Also when the edit waits, or is owed as a restart: the host may hold the value from now on.
        heldValueWent();
        sendEdit(id, value, true);
        return;
    }
    const bool alone = !gestureOpen(id);
    if (alone) beginEdit(id);
    performEdit(id, value);
    if (alone) endEdit(id);
}

void CHostCalls::heldValueWent()
{
    std::lock_guard lock(m_stateMutex);
    m_programToldAtFrames = m_framesRun.load(std::memory_order_acquire);
}

void CHostCalls::restored()
{
    std::vector<ParamID> ids;
    {
        std::lock_guard lock(m_stateMutex);
        // More frames than a block holds ran since: a block that began after the values has taken them.
        const uint64_t since = m_framesRun.load(std::memory_order_acquire) - m_programToldAtFrames;
        if (since > m_blockFrames.load(std::memory_order_relaxed)) m_programValuesTold.clear();
        ids = m_programValuesTold;
    }
    // The restored values go last, and the host may hold them in turn.
    if (!ids.empty()) heldValueWent();
    for (ParamID id : ids)
    {
        ParamValue value = 0.0;
        if (m_currentValue(id, value)) sendEdit(id, value, true);
    }
}

void CHostCalls::countGesture(ParamID id, int32_t step)
{
    std::lock_guard lock(m_stateMutex);
    auto it = std::find_if(m_openGestures.begin(), m_openGestures.end(),
                           [id](const std::pair<ParamID, int32_t>& g) { return g.first == id; });
    if (it == m_openGestures.end())
    {
        if (step > 0) m_openGestures.emplace_back(id, step);
        return;
    }
    it->second += step;
    if (it->second <= 0) m_openGestures.erase(it);
}

bool CHostCalls::gestureOpen(ParamID id)
{
    std::lock_guard lock(m_stateMutex);
    return std::any_of(m_openGestures.begin(), m_openGestures.end(),
                       [id](const std::pair<ParamID, int32_t>& g) { return g.first == id; });
}

void CHostCalls::beginGesture(ParamID id)
{
    onMainSide([this, id] {
        if (restoring()) return;
        countGesture(id, 1);
        beginEdit(id);
    });
}

void CHostCalls::endGesture(ParamID id)
{
    onMainSide([this, id] {
        if (restoring()) return;
        endEdit(id);
        countGesture(id, -1);
    });
}

bool CHostCalls::onMainSide(std::function<void()> task)
{
    if (!CAudioEnv::isAudioThread())
    {
        task();
        return true;
    }
    std::shared_ptr<platform::MainLoop> loop = platform::currentMainLoop();
    const bool posted = loop && loop->post([life = m_life, task = std::move(task)] {
        std::lock_guard guard(life->mutex);
        if (!life->alive) return;
        // The host hears of it only after a processing call of its own that is running now returned.
        { std::lock_guard processing(life->processingGate); }
        task();
    });
    if (!posted) CConsole::printLog(CString("CAudioWrapperVST3: a host notice for the main thread was dropped"));
    return posted;
}

} // namespace ulm::vst3
