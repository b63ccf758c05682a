/*
 * Gives an effect the base behaviour of a VST3 component, audio processor and edit controller in a
 * single object. The effect adds its buses to lists kept by media type and direction, and the
 * host's bus calls find them through getBusList and getBus. The processing calls follow an order:
 * setupProcessing and setBusArrangements are accepted only while inactive, then comes setActive,
 * then setProcessing. setState, getState and process answer kNotImplemented until a derived class
 * overrides them.
 */
#include "SingleComponentEffect.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The setup holds usable values before the host calls setupProcessing: real time, 32-bit samples
// and blocks of up to 1024 samples at 44100 Hz.
SingleComponentEffect::SingleComponentEffect()
    : m_processSetup{kRealtime, kSample32, 1024, 44100.0},
      m_audioInputs(kAudio, kInput),
      m_audioOutputs(kAudio, kOutput),
      m_eventInputs(kEvent, kInput),
      m_eventOutputs(kEvent, kOutput)
{
}

SingleComponentEffect::~SingleComponentEffect() = default;

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType type,
                                               int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    // The false makes the IPtr take over the reference that new gave without adding one; with a
    // second reference the bus would never be freed. The returned pointer is borrowed and good
    // while the list holds the bus.
    m_audioInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType type,
                                                int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    m_audioOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType type, int32 flags)
{
    auto* bus = new EventBus(name, type, flags, channels);
    m_eventInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

tresult SingleComponentEffect::removeAudioBusses()
{
    m_audioInputs.clear();
    m_audioOutputs.clear();
    return kResultOk;
}

tresult SingleComponentEffect::removeEventBusses()
{
    m_eventInputs.clear();
    m_eventOutputs.clear();
    return kResultOk;
}

tresult SingleComponentEffect::removeAllBusses()
{
    removeAudioBusses();
    return removeEventBusses();
}

BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    // Any direction other than kInput is taken as output.
    if (type == kAudio)
        return dir == kInput ? &m_audioInputs : &m_audioOutputs;
    if (type == kEvent)
        return dir == kInput ? &m_eventInputs : &m_eventOutputs;
    return nullptr;
}

Bus* SingleComponentEffect::getBus(MediaType type, BusDirection dir, int32 index)
{
    BusList* list = getBusList(type, dir);
    // A negative index has to be refused before the cast to size_t, which would turn -1 into a
    // huge one.
    if (!list || index < 0 || index >= int32(list->size()))
        return nullptr;
    return (*list)[size_t(index)].get();
}

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context)
{
    return EditController::initialize(context);
}

tresult PLUGIN_API SingleComponentEffect::terminate()
{
    // Without this, an effect that adds its buses in initialize would have them twice after a
    // second initialize.
    removeAllBusses();
    parameters.removeAll();
    return EditController::terminate();
}

tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID)
{
    // No separate controller: the host finds IEditController on this object.
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode)
{
    return kNotImplemented;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    BusList* list = getBusList(type, dir);
    return list ? int32(list->size()) : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    Bus* bus = getBus(type, dir, index);
    if (!bus)
        return kInvalidArgument;
    // The list that was searched settles these two, so they come from the request; getInfo adds
    // what the bus itself knows.
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    Bus* bus = getBus(type, dir, index);
    if (!bus)
        return kInvalidArgument;
    bus->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool state)
{
    // Going inactive also ends processing. Together with the test in setProcessing this keeps
    // m_processing from being true while m_active is false.
    m_active = state != 0;
    if (!m_active)
        m_processing = false;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::getState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                             SpeakerArrangement* outputs, int32 numOuts)
{
    // Everything is checked before the first bus changes, so a refusal leaves all arrangements as
    // they were. A null array passes only with a count of zero.
    if (m_active || numIns < 0 || numOuts < 0 || numIns != int32(m_audioInputs.size()) ||
        numOuts != int32(m_audioOutputs.size()) || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kResultFalse;
    // The cast relies on the audio lists holding AudioBus objects, which is what addAudioInput and
    // addAudioOutput put there.
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(m_audioInputs[size_t(i)].get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(m_audioOutputs[size_t(i)].get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    // Casting a null Bus gives a null AudioBus, so one test afterwards covers a bad direction or
    // index.
    auto* bus = static_cast<AudioBus*>(getBus(kAudio, dir, index));
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API SingleComponentEffect::getLatencySamples()
{
    return 0;
}

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // Writing !(rate > 0.0) refuses NaN too, which a test for rate <= 0.0 would let through. A
    // refusal keeps the earlier setup. An override of canProcessSampleSize that accepts more sizes
    // widens this check as well.
    if (m_active || canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue || setup.maxSamplesPerBlock < 1 ||
        !(setup.sampleRate > 0.0))
        return kResultFalse;
    m_processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool state)
{
    // Stopping is accepted at any time, starting only after setActive(true).
    if (!m_active && state)
        return kResultFalse;
    m_processing = state != 0;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::process(ProcessData&)
{
    return kNotImplemented;
}

uint32 PLUGIN_API SingleComponentEffect::getTailSamples()
{
    return kNoTail;
}

tresult PLUGIN_API SingleComponentEffect::setComponentState(IBStream*)
{
    // The component is this object: its state is already the controller's.
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
        return kInvalidArgument;
    return EditController::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    // The component and processor interfaces are answered here and the rest by EditController. A
    // request for FUnknown goes there as well, so the object shows one identity although three of
    // its bases lead to FUnknown.
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    return EditController::queryInterface(iid, obj);
}

} // namespace ulm::vst3
