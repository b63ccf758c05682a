// The plug-in's VST3 component: processor, edit controller, unit-info provider and channel-context listener in
// one object, with the host-independent plug-in core as a base.
//
// It declares the buses and parameters when the host initialises it, answers bus-arrangement requests from
// the speaker table, publishes one unit with one program list, passes the host's track name to the core and
// carries the core's callbacks (plug-in side edits, gestures, program changes) to the host.
//
// Threads: everything here runs on the host's main thread except setHostParam (the core's block loop, audio
// thread) and getParamNormalized (any thread). When and how the host is called (at once, after a host-call
// scope, on the host's run loop, or owed), and what a plug-in side change, a restore and a program the host picks
// send, is decided by CHostCalls, which every call to the host passes through. The host's processing calls hold
// its processing gate (so do initialize and setBusArrangements while they hand the core the buses' channels):
// they run the core, which takes the parameter interface's locks, so nothing holds the handler mutex while it
// calls into the core or the parameter interface.
//
// Units: CAudioWrapperVST3.cpp (set-up, units, buses, parameters, callbacks), CAudioWrapperVST3Process.cpp
// (processing set-up, process, latency, tail and state).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CHostCalls.h"
#include "Audio/VST/SingleComponentEffect.h"
#include "Audio/VST/SpeakerTable.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace ulm::vst3 {

class CAudioWrapperVST3Parameter;
class CAudioWrapperVST3ParameterBase;
class CAudioWrapperVST3ProgramParameter;

class CAudioWrapperVST3 : public SingleComponentEffect,
                          public Steinberg::Vst::IUnitInfo,
                          public Steinberg::Vst::ChannelContext::IInfoListener,
                          public CAudioWrapper
{
public:
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;
    using String128 = Steinberg::Vst::String128;

    // The id of the single program list and of its program-change parameter.
    static constexpr Steinberg::Vst::ProgramListID kProgramListId = 999;

    // The factory's create function: a new component from pool memory, as its IAudioProcessor with one
    // reference; null when memory runs out.
    static Steinberg::FUnknown* createInstance(void* context);

    CAudioWrapperVST3();
    ~CAudioWrapperVST3() override;

    // Memory of the component is the pool's (the core's operators).
    using CAudioWrapper::operator new;
    using CAudioWrapper::operator delete;

    // ---- IPluginBase
    // The core is set up and activated once (a failure goes to the fatal-issue handler, gives kResultFalse and
    // leaves the component ready for another try); buses and parameters are declared on every call.
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Buses and parameters go; the core stays set up until the component is destroyed.
    tresult PLUGIN_API terminate() override;
    // Returns once no call through the old handler is in flight.
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    // Calls through the component handler, made, delayed or owed as CHostCalls decides; nothing is called before
    // initialize, after terminate or without a handler.
    tresult beginEdit(ParamID id) override { return m_host.beginEdit(id); }
    tresult performEdit(ParamID id, ParamValue value) override { return m_host.performEdit(id, value); }
    tresult endEdit(ParamID id) override { return m_host.endEdit(id); }
    tresult restartHost(int32 flags) { return m_host.restart(flags); }
    // Sends what is owed (restart flags) on the host's run loop, when there is one; an editor calls it once it
    // has given the host's run loop to the core.
    void scheduleOwedNotices() { m_host.scheduleOwed(); }
    int32 owedRestartFlags() const noexcept { return m_host.owedRestartFlags(); }

    // ---- IAudioProcessor
    // Corrects the request from the speaker table and rebuilds the audio buses and the core's speaker labels and
    // channel counts; kResultTrue when the request was taken unchanged. Refused (nothing changes) while active,
    // before initialize, or without a bus on either side.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override;

    // Processing and state (CAudioWrapperVST3Process.cpp). Activation and setProcessing both start and stop
    // the core: a stop resets every module, so each start after a stop begins from the same state.
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;

    // ---- IEditController: values live in the parameters' atomics.
    // "editor" (exactly) gives a new editor view at the core's editor size; any other name null.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;

    // ---- IUnitInfo: one root unit with the program list 999.
    int32 PLUGIN_API getUnitCount() override;
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override;
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                      String128 name) override;
    tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                      Steinberg::Vst::CString attributeId, String128 attributeValue) override;
    tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId, int32 programIndex) override;
    tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                           Steinberg::int16 midiPitch, String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                    int32 busIndex, int32 channel, Steinberg::Vst::UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex,
                                          Steinberg::IBStream* data) override;

    // ---- ChannelContext::IInfoListener: the host's track name goes to the core.
    tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // ---- the core's callbacks towards the host
    // A host parameter changed on the plug-in side: its parameter takes the host parameter's current value
    // (a notice handed over from an audio thread may be older) without passing it back, and the host hears of
    // it while the core is active.
    void performParamEdit(uint32_t id, double normValue) override;
    // Another program became current: the program parameter follows in one gesture, then the program list
    // is announced as changed (when the host offers IUnitHandler).
    void onProgramChanged(const SUpdateInfo* update) override;
    void beginHostEdit(uint32_t id) override;
    void endHostEdit(uint32_t id) override;
    // Audio thread: a host point of the block reaches its parameter (program points never come here).
    void setHostParam(const SAudioHostEvent* event) override;
    // The graph's latency changed in a block: the host hears it on the main thread (restartComponent).
    void onLatencyChanged() override;

    // ---- inspection
    CAudioWrapperVST3ProgramParameter* getProgramParameter() const noexcept { return m_programParam; }
    // The published parameter of a host parameter id, or null.
    CAudioWrapperVST3Parameter* getHostParameter(ParamID id) const noexcept;
    // A host parameter or the program parameter, or null.
    CAudioWrapperVST3ParameterBase* publishedParameter(ParamID id) const noexcept;
    bool isCoreReady() const noexcept { return m_coreReady; }
    // What the host's processing calls hold and work handed to the main side passes (CHostCalls).
    std::recursive_mutex& processingGate() noexcept { return m_host.processingGate(); }

    OBJ_METHODS(CAudioWrapperVST3, SingleComponentEffect)
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(SingleComponentEffect)

protected:
    using CInsideHostCall = CHostCalls::CInsideCall;

private:
    // The bus layout the core was set up with.
    SBusLayout busLayout();
    void declareBusesAndParameters();
    void updateSpeakerLabels(SpeakerArrangement in, SpeakerArrangement sidechain);
    void announceProgramChange();
    // The value a waiting edit of id carries when it is sent: its published parameter's.
    bool currentValue(ParamID id, ParamValue& value) const noexcept;

    Steinberg::Vst::ProgramListID m_programListId = 0;
    CAudioWrapperVST3ProgramParameter* m_programParam = nullptr; // owned by the parameter container
    bool m_coreReady = false;
    Steinberg::Vst::UnitInfo m_unitInfo{};
    int32 m_selectedUnit = 0;
    std::vector<CAudioWrapperVST3Parameter*> m_hostParams; // by id; owned by the parameter container
    CHostCalls m_host;

    // Processing (CAudioWrapperVST3Process.cpp).
    // Host points of a block that runs no audio, applied at once; room reserved by setupProcessing.
    std::vector<SAudioHostEvent> m_immediatePoints;
    // Set while setupProcessing runs silent blocks to fill the pools: a latency found then is no news to
    // the host, which reads the latency after the set-up.
    bool m_warmingUp = false;
    static constexpr int32 kWarmUpStep = 4; // frames between the set-up's silent blocks
    // The main buses' channels become the core's counts (the side-chain's come with the blocks).
    void takeBusChannelCounts();
    // While the host does not process: the core's counts follow the main buses, and editors and the graph learn
    // them at once, so that an editor shows the buses the component reports before the host's first block.
    void followBuses();
    void collectPoints(Steinberg::Vst::IParameterChanges* changes, int32 frames, bool queue);
    void applyPointsNow();
    void warmUp(const Steinberg::Vst::ProcessSetup& setup);
};

} // namespace ulm::vst3
