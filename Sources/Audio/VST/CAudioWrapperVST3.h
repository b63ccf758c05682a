// The plug-in's VST3 component: processor, edit controller, unit-info provider and channel-context listener in
// one object, with the host-independent plug-in core as a base.
//
// It declares the buses and parameters when the host initialises it, answers bus-arrangement requests from
// the speaker table, publishes one unit with one program list, passes the host's track name to the core and
// carries the core's callbacks (plug-in side edits, gestures, program changes) to the host.
//
// Threads: everything here runs on the host's main thread except setHostParam (the core's block loop, audio
// thread) and getParamNormalized (any thread). The handler is called only on the host's main thread: what is
// caused on an audio thread or on the module's own message thread goes to the host's run loop (an editor's).
// Edits and gestures go on the thread that made the change, also from inside a host's call on its main thread
// (a program the host selects changes other parameters, which the host learns of there); inside a call the host
// makes from another thread they wait for its run loop. A restart and the program-list notice
// never come from inside one of the host's own calls into the component (a host may hold a lock of its own
// meanwhile, which its reaction takes again): they reach the handler on the host's run loop after the call
// returned. Where the host has given no run loop, a restart stays owed until the host asks again (the latency)
// or a run loop comes, and an edit from another thread is not sent but owes a "values changed" restart. Every
// read of the handler and every call
// through it happens under one mutex, which setComponentHandler and terminate take too. The host, which may
// call back in from any thread, is not called with the parameter interface's locks held: the edits of a
// client message reach the handler once the message's locks are released (a host-call scope). Where a caller
// holds them anyway, they come before the handler mutex; so nothing holds the handler mutex while it calls
// into the core or the parameter interface, and the host's processing calls hold a gate of their own instead.
//
// Units: CAudioWrapperVST3.cpp (set-up, units, buses, parameters, callbacks), CAudioWrapperVST3Process.cpp
// (processing set-up, process, latency, tail and state).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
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
    // Calls through the component handler, each under the handler mutex with a reference held; nothing is
    // called before initialize, after terminate or without a handler. Inside a host-call scope of the calling
    // thread (a client message of the parameter interface) the call waits, in order, for the scope's end and
    // kResultOk is returned.
    // Outside the host's main thread the call goes to the host's run loop (kResultOk) or, without one, is not
    // made (kResultFalse; an edit then owes a "values changed" restart).
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue value) override;
    tresult endEdit(ParamID id) override;
    // Outside the host's main thread, or inside one of the host's calls, the flags are owed: they reach the host
    // together, on its run loop, once it has one (kResultOk).
    tresult restartHost(int32 flags);
    // Sends what is owed (restart flags) on the host's run loop, when there is one; an editor calls it once it
    // has given the host's run loop to the core.
    void scheduleOwedNotices();
    int32 owedRestartFlags() const noexcept { return m_owedRestart.load(std::memory_order_relaxed); }

    // ---- IAudioProcessor
    // Corrects the request from the speaker table and rebuilds the audio buses and the core's speaker labels;
    // kResultTrue when the request was taken unchanged. Refused (nothing changes) while active, before
    // initialize, or without a bus on either side.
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

    OBJ_METHODS(CAudioWrapperVST3, SingleComponentEffect)
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(SingleComponentEffect)

protected:
    // Runs task now on the main thread, or hands it to the main thread from an audio thread; false when it
    // could not be handed over (it is then dropped).
    bool runOnMainThread(std::function<void()> task);
    // Always hands task to the main loop, also from the main thread. It waits at the processing gate, which the
    // host's processing calls hold.
    bool postToMainThread(std::function<void()> task);

    // While one lives, the calling thread is inside one of the host's calls into the component.
    class CInsideHostCall
    {
    public:
        CInsideHostCall() noexcept;
        ~CInsideHostCall();
        CInsideHostCall(const CInsideHostCall&) = delete;
        CInsideHostCall& operator=(const CInsideHostCall&) = delete;
    };
    static bool insideHostCall() noexcept;
    // Whether the calling thread may be the host's main thread (no audio thread, no thread of the module's own).
    static bool onHostThread() noexcept;
    // Whether an edit or gesture may go to the handler now: on a thread of the host's, and inside one of the
    // host's calls only on the thread that initialised the component (the host's main thread).
    bool mayEditNow() const noexcept;
    std::atomic<std::thread::id> m_hostMainThread{};
    // Whether a restart or a list notice may go to the handler now: on the host's main thread, outside every
    // call of the host's.
    static bool mayCallHost() noexcept;
    // Hands call to the host's run loop, where it runs after the host's call returned; false (call dropped)
    // when the main loop in force is not the host's.
    bool callHostLater(std::function<void()> call);

    // While one lives, plug-in side changes made on its thread do not reach the host as edits (a state the host
    // restores, whose values it reads itself afterwards): parameters still take the values. The muting travels with the
    // notices these changes cause, wherever and whenever they are delivered; other notices, such as those of
    // host automation, still go out.
    class CMuteHostNotices
    {
    public:
        // A null component changes nothing.
        explicit CMuteHostNotices(const CAudioWrapperVST3* component) noexcept;

    private:
        CAudioParamCollector::CNoticeTag m_tag;
    };
    bool hostNoticesMuted() const noexcept;

private:
    // The bus layout the core was set up with.
    SBusLayout busLayout();
    void declareBusesAndParameters();
    void updateSpeakerLabels(SpeakerArrangement in, SpeakerArrangement sidechain);
    void announceProgramChange();
    // The program parameter's gesture (when asEdit) and the list notice.
    void announceProgramToHost(ParamValue value, bool asEdit);
    // Keeps call for the end of this thread's host-call scope; false when no scope is open (the caller calls
    // the host itself).
    template <class F>
    bool deferHostCall(F&& call);

    Steinberg::Vst::ProgramListID m_programListId = 0;
    CAudioWrapperVST3ProgramParameter* m_programParam = nullptr; // owned by the parameter container
    bool m_coreReady = false;
    Steinberg::Vst::UnitInfo m_unitInfo{};
    int32 m_selectedUnit = 0;
    std::vector<CAudioWrapperVST3Parameter*> m_hostParams; // by id; owned by the parameter container
    // Lets work handed to the main thread find the component, or learn that it is gone.
    // A task runs under the mutex, so the destructor cannot pass while one is running on another thread.
    struct SLife
    {
        std::mutex mutex;
        bool alive = true;
        // Held by the host's processing calls (set-up, activation, processing state); a handed-over task passes
        // it before running, and holds it during no call to the host. Taken after mutex, never with the handler
        // mutex held. Recursive: a loop turned inside a processing call on its own thread must not stop there.
        std::recursive_mutex processingGate;
    };
    std::shared_ptr<SLife> m_life;
    // Guards componentHandler and every call through it (recursive: the host may call back in during a call).
    std::recursive_mutex m_handlerMutex;
    bool m_hostCallsOpen = false; // between initialize and terminate; handler mutex
    // Gestures the core has opened towards the host and not yet ended, by host id.
    std::mutex m_gestureMutex;
    std::vector<std::pair<uint32_t, int32_t>> m_openGestures;
    void countGesture(uint32_t id, int32_t step);
    bool gestureOpen(uint32_t id);
    // The handler with a reference, or null when no call may be made; handler mutex held.
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> handlerForCall();

    // Processing (CAudioWrapperVST3Process.cpp).
    // Host points of a block that runs no audio, applied at once; room reserved by setupProcessing.
    std::vector<SAudioHostEvent> m_immediatePoints;
    // Restart flags not yet sent.
    std::atomic<int32> m_owedRestart{0};
    void sendOwedNotices();

    // Set while setupProcessing runs silent blocks to fill the pools: a latency found then is no news to
    // the host, which reads the latency after the set-up.
    bool m_warmingUp = false;
    static constexpr int32 kWarmUpStep = 4; // frames between the set-up's silent blocks
    void collectPoints(Steinberg::Vst::IParameterChanges* changes, int32 frames, bool queue);
    void applyPointsNow();
    void warmUp(const Steinberg::Vst::ProcessSetup& setup);
};

} // namespace ulm::vst3
