#include "CAudioWrapperVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/HostText.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Core/CUlmMemAllocator.h"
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
// The main buses as initialize declares them, until the host sets others.
constexpr SpeakerArrangement kMainArrangement = SpeakerArr::kStereo;

void addLabels(SpeakerArrangement arr, CPtrArray<CString>& labels)
{
    for (int32_t bit = 0; bit < 64; ++bit)
        if (uint64(arr) & (uint64(1) << bit))
            labels.add(CString(speakerLabel(bit)));
}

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

CAudioWrapperVST3::CAudioWrapperVST3()
    : m_host([this](ParamID id, ParamValue& value) { return currentValue(id, value); })
{
}

CAudioWrapperVST3::~CAudioWrapperVST3()
{
    // Before any member goes: the drain's thread may be delivering a notice through this component.
    stopNoticeDrain();
    m_host.retire();
}

// ---- set-up

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context)
{
    CInsideHostCall inside;
    // A second call before terminate would declare every bus and parameter twice (the base only refuses it
    // when the first call brought a context).
    if (m_host.isOpen()) return kResultFalse;
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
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
            // The graph is primed with the channels of the main buses declared below, so that an editor the
            // host opens before it sets up processing (or without ever doing so) shows them.
            const int32 channels = SpeakerArr::getChannelCount(kMainArrangement);
            setInputChannelCounts(channels, 0);
            setOutputChannelCount(channels);
            activate();
            m_programListId = kProgramListId;
            m_unitInfo = {};
            m_unitInfo.id = kRootUnitId;
            m_unitInfo.parentUnitId = kNoParentUnitId;
            toHostText(CString("Root"), m_unitInfo.name);
            m_unitInfo.programListId = m_programListId;
            m_coreReady = true;
        }
        {
            std::unique_lock hold = holdNoticeDrain();
            declareBusesAndParameters();
            m_host.open();
        }
        // Another initialize declares the buses anew: the core takes their channels again.
        followBuses();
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
    addAudioInput(STR16("Audio In"), kMainArrangement, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio Out"), kMainArrangement, kMain, BusInfo::kDefaultActive);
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
    m_host.close();
    m_programParam = nullptr;
    m_hostParams.clear();
    return SingleComponentEffect::terminate();
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler)
{
    CInsideHostCall inside;
    std::unique_lock hold = holdNoticeDrain();
    return m_host.setHandler(handler, [&] { return SingleComponentEffect::setComponentHandler(handler); });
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
        followBuses();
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
    CUlmMemAllocator::pool().topUpReserves();
    // A value that is not a number is no position of any parameter: refused, nothing changes.
    if (!std::isfinite(value))
        return kInvalidArgument;
    CAudioWrapperVST3ParameterBase* p = publishedParameter(id);
    if (!p)
        return SingleComponentEffect::setParamNormalized(id, value);
    // A program the host selects changes other host parameters: those reach the host as edits of its own act
    // (the host's own parameter is not echoed).
    std::optional<CHostCalls::CHostProgram> hostProgram;
    if (p == m_programParam) hostProgram.emplace(m_host);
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

void CAudioWrapperVST3::performParamEdit(uint32_t id, double normValue)
{
    if (CAudioEnv::isAudioThread())
    {
        m_host.onMainSide([this, id, normValue] { performParamEdit(id, normValue); });
        return;
    }
    if (CAudioWrapperVST3Parameter* p = getHostParameter(id))
    {
        // A notice handed over from an audio thread may arrive after newer values: the host parameter's own
        // value is the current one.
        normValue = p->hostParam().getNormValue();
        p->storeValue(normValue);
    }
    if (CAudioWrapper::isActive()) m_host.reportEdit(id, normValue);
}

bool CAudioWrapperVST3::currentValue(ParamID id, ParamValue& value) const noexcept
{
    CAudioWrapperVST3ParameterBase* p = publishedParameter(id);
    if (!p) return false;
    value = p->value();
    return true;
}

void CAudioWrapperVST3::beginHostEdit(uint32_t id)
{
    m_host.beginGesture(id);
}

void CAudioWrapperVST3::endHostEdit(uint32_t id)
{
    m_host.endGesture(id);
}

void CAudioWrapperVST3::onProgramChanged(const SUpdateInfo*)
{
    m_host.onMainSide([this] { announceProgramChange(); });
}

void CAudioWrapperVST3::announceProgramChange()
{
    CAudioParamRegistry* registry = getMasterRegistry();
    if (!m_programParam || !registry)
        return;
    const ParamValue value = m_programParam->toNormalized(registry->getCurrentProgram());
    m_programParam->storeValue(value);
    m_host.announceProgram(m_programListId, value, !m_host.restoring());
}

void CAudioWrapperVST3::setHostParam(const SAudioHostEvent* event)
{
    if (!event || event->index < 0)
        return;
    if (CAudioWrapperVST3Parameter* p = getHostParameter(ParamID(event->index)))
        p->setNormalizedFromAudio(event->value);
}

} // namespace ulm::vst3
