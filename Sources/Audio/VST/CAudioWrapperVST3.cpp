#include "CAudioWrapperVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/HostText.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Platform/MainLoop.h"
#include "Platform/MessageThreadLoop.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

static_assert(alignof(CAudioWrapperVST3) <= 16, "pool blocks are 16-byte aligned");

namespace {

constexpr int32 kInputBus = 0;
constexpr int32 kSidechainBus = 1;

void addLabels(SpeakerArrangement arr, CPtrArray<CString>& labels)
{
    for (int32_t bit = 0; bit < 64; ++bit)
        if (uint64(arr) & (uint64(1) << bit))
            labels.add(CString(speakerLabel(bit)));
}

// How deep the calling thread is in the host's calls into any component of the module.
thread_local int32_t t_hostCallDepth = 0;

// Running out of memory in a host call is logged and answered with a failure, never an exception.
void logOutOfMemory(const char* call)
{
    CConsole::printLog(CString("CAudioWrapperVST3: out of memory in ") + call);
}

} // namespace

FUnknown* CAudioWrapperVST3::createInstance(void*)
{
    try
    {
        auto* component = new CAudioWrapperVST3;
        return component ? static_cast<IAudioProcessor*>(component) : nullptr;
    }
    catch (const std::bad_alloc&)
    {
        logOutOfMemory("createInstance");
        return nullptr;
    }
}

CAudioWrapperVST3::CAudioWrapperVST3() : m_life(std::make_shared<SLife>())
{
}

CAudioWrapperVST3::~CAudioWrapperVST3()
{
    // Before any member goes: the drain's thread may be delivering a notice through this component.
    stopNoticeDrain();
    std::lock_guard guard(m_life->mutex);
    m_life->alive = false;
}

// ---- set-up

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context)
{
    CInsideHostCall inside;
    // A second call before terminate would declare every bus and parameter twice (the base only refuses it
    // when the first call brought a context).
    {
        std::lock_guard calls(m_handlerMutex);
        if (m_hostCallsOpen) return kResultFalse;
    }
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
    // A host initialises its plug-ins on its main thread.
    m_hostMainThread.store(std::this_thread::get_id());
    // Every failure is reported, then undone the one way, so that the host may try again.
    auto fail = [this](tresult code) {
        terminate();
        return code;
    };
    try
    {
        if (!m_coreReady)
        {
            if (CError* error = init())
            {
                CSystem::showFatalIssue(error);
                return fail(kResultFalse);
            }
            activate();
            m_programListId = kProgramListId;
            m_unitInfo = {};
            m_unitInfo.id = kRootUnitId;
            m_unitInfo.parentUnitId = kNoParentUnitId;
            toHostText(CString("Root"), m_unitInfo.name);
            m_unitInfo.programListId = m_programListId;
            m_coreReady = true;
        }
        std::unique_lock hold = holdNoticeDrain();
        declareBusesAndParameters();
        std::lock_guard calls(m_handlerMutex);
        m_hostCallsOpen = true;
    }
    catch (const std::bad_alloc&)
    {
        logOutOfMemory("initialize");
        return fail(kOutOfMemory);
    }
    return kResultOk;
}

void CAudioWrapperVST3::declareBusesAndParameters()
{
    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    if (isSidechainEnabled())
        addAudioInput(STR16("Sidechain"), SpeakerArr::kStereo, kAux, 0);
    addEventInput(STR16("MIDI In"), 1, kMain, BusInfo::kDefaultActive);

    m_hostParams.clear();
    if (CAudioExtParamList* list = getExtParamList())
    {
        m_hostParams.reserve(size_t(list->count()));
        for (int32_t i = 0; i < list->count(); ++i)
        {
            // The list position is the host id; a parameter the pool could not give leaves its place empty.
            CAudioWrapperVST3Parameter* p = nullptr;
            if (CAudioExtParam* entry = list->entry(i))
                p = new CAudioWrapperVST3Parameter(*entry);
            if (p)
                parameters.addParameter(p);
            m_hostParams.push_back(p);
        }
    }
    m_programParam = nullptr;
    if (CAudioParamRegistry* registry = getMasterRegistry())
    {
        m_programParam = new CAudioWrapperVST3ProgramParameter(m_programListId, *registry,
                                                               static_cast<CAudioWrapper*>(this));
        if (m_programParam)
            parameters.addParameter(m_programParam);
    }
}

tresult PLUGIN_API CAudioWrapperVST3::terminate()
{
    CInsideHostCall inside;
    // The container frees the parameters, which a notice being delivered may be using.
    std::unique_lock hold = holdNoticeDrain();
    std::lock_guard calls(m_handlerMutex);
    m_hostCallsOpen = false;
    m_programParam = nullptr;
    m_hostParams.clear();
    return SingleComponentEffect::terminate();
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler)
{
    CInsideHostCall inside;
    std::unique_lock hold = holdNoticeDrain();
    std::lock_guard calls(m_handlerMutex);
    return SingleComponentEffect::setComponentHandler(handler);
}

IPtr<IComponentHandler> CAudioWrapperVST3::handlerForCall()
{
    if (!m_hostCallsOpen) return nullptr;
    return componentHandler;
}

// The scope ends on this thread before the call that opened it returns, within a message that runs on this
// component's tree: the component outlives it. No mutex of the component is held while the host is called.
template <class F>
bool CAudioWrapperVST3::deferHostCall(F&& call)
{
    return CHostCallScope::defer(std::forward<F>(call));
}

tresult CAudioWrapperVST3::beginEdit(ParamID id)
{
    if (deferHostCall([this, id] { beginEdit(id); }))
        return kResultOk;
    if (!mayEditNow())
        return callHostLater([this, id] { beginEdit(id); }) ? kResultOk : kResultFalse;
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->beginEdit(id) : kResultFalse;
}

tresult CAudioWrapperVST3::performEdit(ParamID id, ParamValue value)
{
    if (deferHostCall([this, id, value] { performEdit(id, value); }))
        return kResultOk;
    if (!mayEditNow())
    {
        if (callHostLater([this, id, value] { performEdit(id, value); })) return kResultOk;
        // No run loop of the host's: the host reads every value once one comes.
        m_owedRestart.fetch_or(kParamValuesChanged);
        return kResultFalse;
    }
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->performEdit(id, value) : kResultFalse;
}

tresult CAudioWrapperVST3::endEdit(ParamID id)
{
    if (deferHostCall([this, id] { endEdit(id); }))
        return kResultOk;
    if (!mayEditNow())
        return callHostLater([this, id] { endEdit(id); }) ? kResultOk : kResultFalse;
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->endEdit(id) : kResultFalse;
}

tresult CAudioWrapperVST3::restartHost(int32 flags)
{
    if (deferHostCall([this, flags] { restartHost(flags); }))
        return kResultOk;
    if (!mayCallHost())
    {
        m_owedRestart.fetch_or(flags);
        scheduleOwedNotices();
        return kResultOk;
    }
    std::lock_guard calls(m_handlerMutex);
    IPtr<IComponentHandler> handler = handlerForCall();
    return handler ? handler->restartComponent(flags) : kResultFalse;
}

void CAudioWrapperVST3::scheduleOwedNotices()
{
    // One task per owing, which a loop may drop when it closes; the first that runs sends all that is owed.
    if (m_owedRestart.load() != 0) callHostLater([this] { sendOwedNotices(); });
}

void CAudioWrapperVST3::sendOwedNotices()
{
    // Handed on to a loop of the module's own (an editor went meanwhile): owed until the host's loop runs.
    if (!mayCallHost()) return;
    if (const int32 flags = m_owedRestart.exchange(0)) restartHost(flags);
}

CAudioWrapperVST3::CInsideHostCall::CInsideHostCall() noexcept
{
    ++t_hostCallDepth;
}

CAudioWrapperVST3::CInsideHostCall::~CInsideHostCall()
{
    --t_hostCallDepth;
}

bool CAudioWrapperVST3::insideHostCall() noexcept
{
    return t_hostCallDepth > 0;
}

bool CAudioWrapperVST3::onHostThread() noexcept
{
    return !CAudioEnv::isAudioThread() && !platform::MessageThreadLoop::onLoopThread();
}

bool CAudioWrapperVST3::mayEditNow() const noexcept
{
    // Inside a host's call only its main thread takes an edit at once: a call the host makes from another thread
    // (its processing thread) may hold what the host's reaction to the edit needs.
    return onHostThread() && (!insideHostCall() || std::this_thread::get_id() == m_hostMainThread.load());
}

bool CAudioWrapperVST3::mayCallHost() noexcept
{
    return onHostThread() && !insideHostCall();
}

bool CAudioWrapperVST3::callHostLater(std::function<void()> call)
{
    std::shared_ptr<platform::MainLoop> loop = platform::currentMainLoop();
    // The module's own thread is no thread of the host's.
    if (!loop || dynamic_cast<platform::MessageThreadLoop*>(loop.get())) return false;
    return loop->post([life = m_life, call = std::move(call)] {
        std::lock_guard guard(life->mutex);
        if (life->alive) call();
    });
}

tresult PLUGIN_API CAudioWrapperVST3::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, IUnitInfo::iid, IUnitInfo)
    QUERY_INTERFACE(iid, obj, ChannelContext::IInfoListener::iid, ChannelContext::IInfoListener)
    return SingleComponentEffect::queryInterface(iid, obj);
}

// ---- buses

SBusLayout CAudioWrapperVST3::busLayout()
{
    SBusLayout layout;
    const int32_t n = getInternalChannelCount();
    layout.internalChannels = n < 1 ? 1 : n > kMaxChannels ? kMaxChannels : n;
    layout.useSidechain = isSidechainEnabled();
    layout.symmetric = isSymmetricIO();
    return layout;
}

tresult PLUGIN_API CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts)
{
    CInsideHostCall inside;
    // Buses change only while the host does not process.
    if (SingleComponentEffect::isActive() || !m_coreReady)
        return kResultFalse;
    const SBusChoice choice = chooseBusArrangements(busLayout(), inputs, numIns, outputs, numOuts);
    auto* in = static_cast<AudioBus*>(getBus(kAudio, kInput, kInputBus));
    auto* out = static_cast<AudioBus*>(getBus(kAudio, kOutput, 0));
    if (!choice.valid || !in || !out)
        return kResultFalse;
    // The buses stay (their count never changes); only their arrangements do, so activation is kept.
    in->setArrangement(choice.in);
    out->setArrangement(choice.out);
    SpeakerArrangement sidechain = 0;
    if (auto* bus = static_cast<AudioBus*>(getBus(kAudio, kInput, kSidechainBus)))
    {
        if (!choice.keepSidechain)
            bus->setArrangement(choice.sidechain);
        sidechain = bus->getArrangement();
    }
    try
    {
        updateSpeakerLabels(choice.in, sidechain);
    }
    catch (const std::bad_alloc&)
    {
        return kOutOfMemory;
    }
    return choice.accepted ? kResultTrue : kResultFalse;
}

void CAudioWrapperVST3::updateSpeakerLabels(SpeakerArrangement in, SpeakerArrangement sidechain)
{
    CPtrArray<CString> mainLabels, sidechainLabels;
    addLabels(in, mainLabels);
    addLabels(sidechain, sidechainLabels);
    setChannelLabels(mainLabels, sidechainLabels);
}

// ---- parameter values

CAudioWrapperVST3Parameter* CAudioWrapperVST3::getHostParameter(ParamID id) const noexcept
{
    return id < m_hostParams.size() ? m_hostParams[id] : nullptr;
}

CAudioWrapperVST3ParameterBase* CAudioWrapperVST3::publishedParameter(ParamID id) const noexcept
{
    if (CAudioWrapperVST3Parameter* p = getHostParameter(id))
        return p;
    return m_programParam && id == ParamID(m_programListId) ? m_programParam : nullptr;
}

ParamValue PLUGIN_API CAudioWrapperVST3::getParamNormalized(ParamID id)
{
    if (CAudioWrapperVST3ParameterBase* p = publishedParameter(id))
        return p->value();
    return SingleComponentEffect::getParamNormalized(id);
}

tresult PLUGIN_API CAudioWrapperVST3::setParamNormalized(ParamID id, ParamValue value)
{
    CInsideHostCall inside;
    // A value that is not a number is no position of any parameter: refused, nothing changes.
    if (!std::isfinite(value))
        return kInvalidArgument;
    CAudioWrapperVST3ParameterBase* p = publishedParameter(id);
    if (!p)
        return SingleComponentEffect::setParamNormalized(id, value);
    // A program the host selects changes other host parameters: those reach the host as edits, from inside
    // this call (the host's own parameter is not echoed).
    p->setNormalized(value);
    return kResultTrue;
}

// ---- units and the program list

int32 PLUGIN_API CAudioWrapperVST3::getUnitCount()
{
    return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex != 0 || !m_coreReady)
        return kResultFalse;
    info = m_unitInfo;
    return kResultOk;
}

int32 PLUGIN_API CAudioWrapperVST3::getProgramListCount()
{
    return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex != 0 || !m_programParam)
        return kResultFalse;
    info = {};
    info.id = m_programListId;
    toHostText(CString("Programs"), info.name);
    info.programCount = m_programParam->programCount();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    if (!name || !m_programParam || listId != m_programListId || programIndex < 0 ||
        programIndex >= m_programParam->programCount())
        return kResultFalse;
    m_programParam->toString(m_programParam->toNormalized(programIndex), name);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramInfo(ProgramListID, int32, Vst::CString, String128)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::hasProgramPitchNames(ProgramListID, int32)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramPitchName(ProgramListID, int32, int16, String128)
{
    return kResultFalse;
}

UnitID PLUGIN_API CAudioWrapperVST3::getSelectedUnit()
{
    return m_selectedUnit;
}

tresult PLUGIN_API CAudioWrapperVST3::selectUnit(UnitID unitId)
{
    if (unitId != kRootUnitId)
        return kResultFalse;
    m_selectedUnit = kRootUnitId;
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setUnitProgramData(int32, int32, IBStream*)
{
    return kResultFalse;
}

// ---- the host's track name

tresult PLUGIN_API CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list)
{
    CInsideHostCall inside;
    if (!list || !m_coreReady)
        return kResultOk;
    String128 name = {};
    if (list->getString(ChannelContext::kChannelNameKey, name, sizeof name) != kResultTrue)
        return kResultOk;
    try
    {
        setHostTrackName(fromHostText(name));
    }
    catch (const std::bad_alloc&)
    {
        return kOutOfMemory;
    }
    return kResultOk;
}

// ---- the editor

Steinberg::IPlugView* PLUGIN_API CAudioWrapperVST3::createView(Steinberg::FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
    updateEditorSize();
    const Steinberg::ViewRect rect(0, 0, getEditorWidth(), getEditorHeight());
    return new (std::nothrow) CAudioWrapperVST3Editor(this, rect);
}

// ---- the core's callbacks

bool CAudioWrapperVST3::runOnMainThread(std::function<void()> task)
{
    if (!CAudioEnv::isAudioThread())
    {
        task();
        return true;
    }
    return postToMainThread(std::move(task));
}

bool CAudioWrapperVST3::postToMainThread(std::function<void()> task)
{
    std::shared_ptr<platform::MainLoop> loop = platform::currentMainLoop();
    const bool posted = loop && loop->post([life = m_life, task = std::move(task)] {
        std::lock_guard guard(life->mutex);
        if (!life->alive)
            return;
        // The host hears of it only after a processing call of its own that is running now returned.
        { std::lock_guard processing(life->processingGate); }
        task();
    });
    if (!posted)
        CConsole::printLog(CString("CAudioWrapperVST3: a host notice for the main thread was dropped"));
    return posted;
}

CAudioWrapperVST3::CMuteHostNotices::CMuteHostNotices(const CAudioWrapperVST3* component) noexcept
    : m_tag(component ? static_cast<const void*>(component) : CAudioParamCollector::CNoticeTag::current())
{
}

bool CAudioWrapperVST3::hostNoticesMuted() const noexcept
{
    return CAudioParamCollector::CNoticeTag::current() == static_cast<const void*>(this);
}

void CAudioWrapperVST3::performParamEdit(uint32_t id, double normValue)
{
    if (CAudioEnv::isAudioThread())
    {
        runOnMainThread([this, id, normValue] { performParamEdit(id, normValue); });
        return;
    }
    if (CAudioWrapperVST3Parameter* p = getHostParameter(id))
    {
        // A notice handed over from an audio thread may arrive after newer values: the host parameter's own
        // value is the current one.
        normValue = p->hostParam().getNormValue();
        p->storeValue(normValue);
    }
    if (!CAudioWrapper::isActive() || hostNoticesMuted())
        return;
    // A change outside any gesture of the core's (A/B, a preset, a group copy) is a gesture of its own: hosts
    // write automation and group their undo by gestures, and some drop a bare edit.
    const bool alone = !gestureOpen(id);
    if (alone)
        beginEdit(id);
    performEdit(id, normValue);
    if (alone)
        endEdit(id);
}

void CAudioWrapperVST3::countGesture(uint32_t id, int32_t step)
{
    std::lock_guard lock(m_gestureMutex);
    auto it = std::find_if(m_openGestures.begin(), m_openGestures.end(),
                           [id](const std::pair<uint32_t, int32_t>& g) { return g.first == id; });
    if (it == m_openGestures.end())
    {
        if (step > 0)
            m_openGestures.emplace_back(id, step);
        return;
    }
    it->second += step;
    if (it->second <= 0)
        m_openGestures.erase(it);
}

bool CAudioWrapperVST3::gestureOpen(uint32_t id)
{
    std::lock_guard lock(m_gestureMutex);
    return std::any_of(m_openGestures.begin(), m_openGestures.end(),
                       [id](const std::pair<uint32_t, int32_t>& g) { return g.first == id; });
}

void CAudioWrapperVST3::beginHostEdit(uint32_t id)
{
    runOnMainThread([this, id] {
        if (hostNoticesMuted())
            return;
        countGesture(id, 1);
        beginEdit(id);
    });
}

void CAudioWrapperVST3::endHostEdit(uint32_t id)
{
    runOnMainThread([this, id] {
        if (hostNoticesMuted())
            return;
        endEdit(id);
        countGesture(id, -1);
    });
}

void CAudioWrapperVST3::onProgramChanged(const SUpdateInfo*)
{
    runOnMainThread([this] { announceProgramChange(); });
}

void CAudioWrapperVST3::announceProgramChange()
{
    CAudioParamRegistry* registry = getMasterRegistry();
    if (!m_programParam || !registry)
        return;
    const ParamValue value = m_programParam->toNormalized(registry->getCurrentProgram());
    m_programParam->storeValue(value);
    announceProgramToHost(value, !hostNoticesMuted());
}

void CAudioWrapperVST3::announceProgramToHost(ParamValue value, bool asEdit)
{
    if (deferHostCall([this, value, asEdit] { announceProgramToHost(value, asEdit); }))
        return;
    if (!mayCallHost())
    {
        callHostLater([this, value, asEdit] { announceProgramToHost(value, asEdit); });
        return;
    }
    // One gesture and the list notice, with no other call to the host between them.
    std::lock_guard calls(m_handlerMutex);
    if (asEdit)
    {
        beginEdit(m_programListId);
        performEdit(m_programListId, value);
        endEdit(m_programListId);
    }
    IPtr<IComponentHandler> handler = handlerForCall();
    if (!handler)
        return;
    IUnitHandler* unitHandler = nullptr;
    if (handler->queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&unitHandler)) == kResultOk &&
        unitHandler)
    {
        unitHandler->notifyProgramListChange(m_programListId, -1);
        unitHandler->release();
    }
}

void CAudioWrapperVST3::setHostParam(const SAudioHostEvent* event)
{
    if (!event || event->index < 0)
        return;
    if (CAudioWrapperVST3Parameter* p = getHostParameter(ParamID(event->index)))
        p->setNormalizedFromAudio(event->value);
}

} // namespace ulm::vst3
