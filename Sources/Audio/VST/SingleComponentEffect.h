// An effect whose component and edit controller are one object: the controller's parameters and the
// component's buses and processing live together, so the host creates a single instance for both sides.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace ulm::vst3 {

class SingleComponentEffect : public Steinberg::Vst::EditController,
                              public Steinberg::Vst::IComponent,
                              public Steinberg::Vst::IAudioProcessor
{
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using TChar = Steinberg::Vst::TChar;
    using TBool = Steinberg::TBool;
    using MediaType = Steinberg::Vst::MediaType;
    using BusDirection = Steinberg::Vst::BusDirection;
    using BusType = Steinberg::Vst::BusType;
    using SpeakerArrangement = Steinberg::Vst::SpeakerArrangement;

    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // ---- Buses (declared by the effect, usually in initialize)
    Steinberg::Vst::AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr,
                                            BusType type = Steinberg::Vst::kMain,
                                            int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr,
                                             BusType type = Steinberg::Vst::kMain,
                                             int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::EventBus* addEventInput(const TChar* name, int32 channels = 16,
                                            BusType type = Steinberg::Vst::kMain,
                                            int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    tresult removeAudioBusses();
    tresult removeEventBusses();
    tresult removeAllBusses();
    // The list of one media type and direction (null for another media type).
    Steinberg::Vst::BusList* getBusList(MediaType type, BusDirection dir);
    // The bus at index of that list, or null.
    Steinberg::Vst::Bus* getBus(MediaType type, BusDirection dir, int32 index);

    // ---- IPluginBase (both bases)
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Buses and parameters go; a later initialize declares them again.
    tresult PLUGIN_API terminate() override;

    // ---- IComponent
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                  Steinberg::Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                      Steinberg::Vst::RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    // One state for both sides; the effect overrides these.
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // ---- IAudioProcessor
    // Taken when the counts match the buses: every bus gets its arrangement.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    // Refused while active or for a sample size canProcessSampleSize refuses.
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // ---- The united controller: the component's state is the controller's too.
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    // kInvalidArgument for an index outside the parameters (the base class would throw).
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;

    bool isActive() const { return m_active; }
    bool isProcessing() const { return m_processing; }
    const Steinberg::Vst::ProcessSetup& getProcessSetup() const { return m_processSetup; }

    OBJ_METHODS(SingleComponentEffect, EditController)
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(EditController)

protected:
    Steinberg::Vst::ProcessSetup m_processSetup;
    Steinberg::Vst::BusList m_audioInputs;
    Steinberg::Vst::BusList m_audioOutputs;
    Steinberg::Vst::BusList m_eventInputs;
    Steinberg::Vst::BusList m_eventOutputs;
    bool m_active = false;
    bool m_processing = false;
};

} // namespace ulm::vst3
