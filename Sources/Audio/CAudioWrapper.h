// The host-independent core of one plug-in instance. A format adapter derives from it, constructs it, calls
// init once and then activate, feeds it host calls and implements the callbacks towards the host.
//
// The core owns the instance's object tree (made from the "plugin" template of the shared description), the
// sample-buffer pool, the main and output processes of the graph, the queue of timed host events, the host's
// channel layout and labels, and the editor size. It is the host parameters' bridge, the interface base's data
// provider and the master registry's routing observer.
//
// Threads: construction, init, activate, the editor size, start/stop, sample rate, offline mode and host state
// run on the host's main thread; process, applyChannelLayout and setHostTempo on the audio thread (the channel
// counts and their layout also on the main thread while the host does not process). A host may also start and
// stop on its processing thread: a stop there makes no heap call and takes no blocking lock, and the editors
// hear of starts and stops from the interface base's clients' side (the notices are owed, not sent). The audio
// thread takes no lock of the core's but the audio environment's spin lock (held for a few loads and stores);
// the host-parameter writes that events lead to take the parameter lock. The routing mutex (recursive) guards
// the label lists and the routing rewrite. No callback towards the host is made before activate.
//
// Parameter notices made on the audio thread wait in the collector's reserved queue; a timer of the module's
// message loop drains it onto the main loop in force (the host's while an editor is attached).
//
// The code is the library ulm_plugin (Sources/Audio/Plugin), above the modules: CAudioWrapper.cpp (set-up,
// editor size, teardown), CAudioWrapperProcess.cpp (blocks, events, input and output stages, latency),
// CAudioWrapperState.cpp (processing state, host values, edit gestures, host state), CAudioWrapperRouting.cpp
// (channel layout, labels, automatic routing).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/MainLoop.h"
#include "Platform/RecursiveMutex.h"
#include "dsp-primitives/CSampleBufferPool.h"
#include "dsp-primitives/DenormNoise.h"

namespace ulm {

namespace platform {
class MainLoop;
}

class CAudioCCTable;
class CAudioEnv;
class CAudioExtParamList;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamSnapshot;
class CAudioParamChangeList;
class CAudioProcessBase;
class CAudioVizCollector;
class CByteBuffer;
class CError;
class CInputStream;
class CModOutput;
class CObject;
class COutputStream;
struct SAudioProcessContext;

// One timed host event of the core's queue; the adapter appends them before each process call.
struct SAudioHostEvent
{
    static constexpr uint32_t kHostEvent = 0;  // dispatched to onHostEvent
    static constexpr uint32_t kParamChange = 1; // dispatched to setHostParam
    uint32_t offset = 0; // sample offset in the coming host block; below the block's frame count
    uint32_t type = 0;
    int32_t index = 0;   // host parameter index (kParamChange)
    double value = 0.0;  // normalised value 0..1 (kParamChange)
};

// How the host hands one direction of samples: 64-bit doubles or 32-bit floats, one pointer per channel or all
// channels interleaved behind the first pointer.
struct SAudioSampleFormat
{
    bool is64 = false;
    bool interleaved = false;
};

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider
{
public:
    static constexpr int32_t kMaxSubBlock = 512;
    static constexpr int32_t kMaxChannels = 16; // internal channels, and output channels the output stage tracks
    static constexpr int32_t kMaxGroups = 8;
    static constexpr uint32_t kAllGroups = 0xFFFFFFFFu;

    // Both interfaces bring pool memory; one set of operators.
    using CAudioExtParamHostBridge::operator new;
    using CAudioExtParamHostBridge::operator delete;

    // Tells the adapter when the master registry's current program changed (not when this core changed it).
    class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper>
    {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CProgramChangeListener() override;
        void onUpdate(const SUpdateInfo* info) override;
    };

    // Follows "main-window-size": the editor takes the size the parameter now asks for.
    class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper>
    {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CWinSizeParamListener() override;
        void onUpdate(const SUpdateInfo* info) override;
    };

    // Follows the stored offline oversampling level and its "force" switch (application data).
    class COfflineLevelListener : public CAppDataListener<CAudioWrapper>
    {
    public:
        using CAppDataListener::CAppDataListener;
        ~COfflineLevelListener() override;
        void onUpdate(const SUpdateInfo* info) override;
    };

    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // ---- set-up (CAudioWrapper.cpp), main thread ----
    // Builds the instance; an error names the failing step. A retried init first destroys what the failed
    // attempt built. The adapter activates only a core whose init returned no error.
    [[nodiscard]] virtual CError* init();
    // Connects the core to the interface base and the registry, primes the graph (processing stays off) and
    // makes the core active; callbacks towards the host come only from then on.
    void activate();
    bool isActive() const noexcept { return m_active.load(std::memory_order_acquire); }
    bool isInitialised() const noexcept { return m_initialised; }

    // The module's message loop: a thread of its own, made with the first instance and joined when the last one
    // goes. It is the current main loop while no other is attached; an adapter that attaches the host's run
    // loop for an editor puts this one back when the editor goes, so work handed to the main side always runs.
    static std::shared_ptr<platform::MainLoop> getMessageLoop();

    // ---- the host's run loop while an editor is attached (CAudioWrapper.cpp), module-wide, any thread ----
    // Work posted to the main side runs on the earliest attached host loop still attached; on the message loop
    // when none is. The message loop's timers keep running whatever is attached. False for a null loop or one
    // attached already.
    static bool attachHostLoop(std::shared_ptr<platform::MainLoop> loop);
    // Work posted for loop and not run yet moves, in posting order, to the loop that becomes current: none is
    // lost, none runs twice. Unknown loops are ignored.
    static void detachHostLoop(const std::shared_ptr<platform::MainLoop>& loop);
    // Posts work taken back from a closing loop to the current one, in order; false when some was dropped.
    static bool handOverPosts(std::vector<std::function<void()>> tasks);
    // Makes the message loop current on this thread while the core builds its tree.
    static void scopeToMessageLoop(std::optional<platform::ScopedCurrentMainLoop>& scope);

    // ---- editor size (CAudioWrapper.cpp), main thread ----
    // Recomputes the UI scale and the editor size in pixels; call before creating an editor view.
    void updateEditorSize();
    // The host resized the editor: the size goes back into "main-window-size" (unscaled units).
    void setEditorSize(int32_t widthPx, int32_t heightPx);
    // The minimum editor size in pixels; false (outputs untouched) when either minimum is below 1.
    bool getMinEditorSize(int32_t* widthPx, int32_t* heightPx) const;
    // The user's window scaling ("ui-scale" of the product scope): 0.5..4, 1.0 when missing or not a number.
    static double getUiScale();
    int32_t getEditorWidth() const noexcept { return m_editorWidth; }
    int32_t getEditorHeight() const noexcept { return m_editorHeight; }
    double getStoredUiScale() const noexcept { return m_uiScale; }
    // The window-size listener's reaction (also run once by init): true when the editor has, or was asked to
    // take, the size the parameter holds.
    bool applyWindowSizeParam();
    // The interface base's connector towards editors, or null before init.
    CObject* getInterfaceBaseConnector() const;

    // ---- block processing (CAudioWrapperProcess.cpp), audio thread ----
    // One host block of the main buses: cut into sub-blocks of at most kMaxSubBlock samples that also end at
    // every event offset; runs with flush-to-zero and denormals-are-zero, restored on return, and marks its
    // thread as an audio thread (CAudioEnv::CAudioThreadScope) for the call. An adapter marks its own audio
    // entry the same way for what it calls before (setHostTempo, applyChannelLayout).
    void process(const void* const* inputs, void* const* outputs, int32_t frames);
    // Appends one event for the coming process call (no lock; the audio thread's own queue).
    void appendEvent(const SAudioHostEvent& event);
    // Makes room for count events so that appending up to that many never allocates (main thread, while the
    // host does not process).
    void reserveEvents(int32_t count);
    int32_t eventCount() const noexcept { return m_events.count(); }
    // The host read the latency: clears the latency notice once; from the first read on, a change of the latency
    // raises it (onLatencyChanged).
    void ackLatency();
    bool isLatencyAcknowledged() const noexcept { return m_latencyAcknowledged.load(std::memory_order_acquire); }
    // The graph latency in samples.
    uint32_t getLatency() const noexcept;
    // Primes the graph with one silent sample (start and stop).
    void resetGraph();
    // Main thread, while the host does not process: puts count more buffers of every sub-block size on the
    // sample pool's free lists, so that a block with more channels than before finds them there.
    void reserveSampleBuffers(int32_t count);

    // ---- host description for the coming process call (adapter: audio thread, or main thread while the host
    // does not process, so that editors show the host's buses before its first block) ----
    // Input channels (main plus side-chain) and side-chain channels; a change marks the layout dirty.
    void setInputChannelCounts(int32_t inputs, int32_t sidechain);
    // Output channels; a change marks the layout dirty. Also hands the count to the output module.
    void setOutputChannelCount(int32_t outputs);
    // The side-chain bus's channel pointers for the coming call (null: no side-chain buffers).
    void setSidechainChannels(const void* const* channels) noexcept { m_sidechainChannels = channels; }
    // Sample formats of the main input, side-chain and output; the output's also goes to the output module.
    void setSampleFormats(SAudioSampleFormat mainInput, SAudioSampleFormat sidechain, SAudioSampleFormat output);
    bool isLayoutDirty();

    // ---- processing state and host values (CAudioWrapperState.cpp) ----
    void startProcessing();
    void stopProcessing();
    // Ignores rates that are not finite and positive and the current rate.
    void setSampleRate(double rate);
    void setOfflineMode(bool offline);
    // Offline: the value the main side last read from the stored level (any thread, no setting read).
    void applyOversamplingLevel(bool offline);
    // Main side: reads the stored offline level for the current rate (activation, a new rate, a store).
    void readOfflineOversampling();
    // Audio thread; only with "use-host-bpm"; non-finite tempos are ignored.
    void setHostTempo(double bpm);
    void setHostRecording(bool recording);
    void setHostTrackName(const CString& name);

    // ---- CAudioInterfaceDataProvider (CAudioWrapperState.cpp; any thread) ----
    int32_t getInternalChannelCount() override { return m_internalChannelCount; }
    int32_t getGroupCount() override { return m_groupCount; }
    int32_t getInputChannelCount() override;
    int32_t getOutputChannelCount() override;
    int32_t getSidechainChannelCount() override;
    double getSampleRate() override;
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    // (CAudioWrapperRouting.cpp) the editor's "import-channel-labels".
    void importChannelLabels() override;

    // ---- host state (CAudioWrapperState.cpp), main thread ----
    // Host points of the audio thread reach the main side when it next runs; a state read or written now first
    // takes those that wait (with the other notices of the audio thread), also those whose notice a full queue
    // refused.
    void adoptHostPoints();
    // The current preset as one "aprs" container.
    [[nodiscard]] CError* getPresetData(COutputStream& stream);
    // Reads one "aprs" container and activates its preset; a refused state changes no parameter.
    [[nodiscard]] CError* setPresetData(CInputStream& stream);
    // The current preset ("aprs") or the bank ("abnk"), optionally behind 16 zero bytes.
    [[nodiscard]] CError* getBankData(CByteBuffer& out, bool presetOnly, bool withHeader);
    [[nodiscard]] CError* setBankData(const uint8_t* data, int32_t size, bool isPreset, bool withHeader);

    // ---- channel layout and routing (CAudioWrapperRouting.cpp) ----
    // Audio thread (main thread while the host does not process), after the counts changed: editors learn the
    // counts, the graph the layout.
    void applyChannelLayout();
    // Main thread, under the routing mutex: rewrites the routing parameters for the current labels while they
    // hold their automatic form; changeSet and changeList join the rewrite to a caller's undo step. With force
    // the layout counts as reported from then on; without, nothing happens before it is.
    void updateRoutingInfo(bool force, CAudioParamSnapshot* changeSet, CAudioParamChangeList* changeList);
    // CAudioRoutingInfoProvider: updateRoutingInfo(false, ...), the master registry's call after a full preset
    // or a reset.
    void updateRouting(CAudioParamSnapshot* record, CAudioParamChangeList* list) override;
    // The adapter's label update: under the routing mutex the lists are replaced, the labels marked known and
    // the routing rewritten with force.
    void setChannelLabels(const CPtrArray<CString>& mainLabels, const CPtrArray<CString>& sidechainLabels);
    platform::RecursiveMutex& getRoutingMutex() noexcept { return m_routingMutex; }
    // The label lists and the known flag; only under the routing mutex.
    CPtrArray<CString>& mainInputLabels() noexcept { return m_mainLabels; }
    CPtrArray<CString>& sidechainLabels() noexcept { return m_sidechainLabels; }
    void setLabelsKnown(bool known) noexcept { m_labelsKnown = known; }
    bool areLabelsKnown() const noexcept { return m_labelsKnown; }

    // ---- what the adapter reads (valid after init) ----
    CObject* getRootObject() const noexcept { return m_root; }
    CObject* getProjectObject() const noexcept { return m_project; }
    CObject* getPluginObject() const noexcept { return m_plugin; }
    CAudioExtParamList* getExtParamList() const noexcept { return m_extParams; }
    CAudioParamRegistry* getMasterRegistry() const noexcept { return m_registry; }
    CAudioParamCollector* getParamCollector() const noexcept { return m_collector; }
    CAudioVizCollector* getVizCollector() const noexcept { return m_vizCollector; }
    CAudioInterfaceBase* getInterfaceBase() const noexcept { return m_interfaceBase; }
    CAudioEnv* getAudioEnv() const noexcept { return m_env; }
    CAudioProcessBase* getMainProcess() const noexcept { return m_mainProcess; }
    CModOutput* getOutputModule() const noexcept { return m_outputModule; }
    uint32_t getPluginCode() const noexcept { return m_pluginCode; }
    int32_t getVersionMajor() const noexcept { return m_versionMajor; }
    int32_t getVersionMinor() const noexcept { return m_versionMinor; }
    int32_t getVersionPatch() const noexcept { return m_versionPatch; }
    const CString& getProductName() const noexcept { return m_productName; }
    const CString& getVendorName() const noexcept { return m_vendorName; }
    double getTailLength() const noexcept { return m_tailLength; }
    bool isSidechainEnabled() const noexcept { return m_sidechainEnabled; }
    bool isVizAlwaysActive() const noexcept { return m_vizAlwaysActive; }
    bool isSymmetricIO() const noexcept { return m_symmetricIO; }
    bool usesHostTempo() const noexcept { return m_useHostTempo; }
    bool usesHostRecording() const noexcept { return m_useHostRecording; }
    bool usesWindowResizing() const noexcept { return m_useWindowResizing; }
    bool usesRouting() const noexcept { return m_useRouting; }
    bool usesMidSide() const noexcept { return m_useMidSide; }
    bool usesDenormNoise() const noexcept { return m_useDenormNoise; }
    bool isOffline() const noexcept { return m_offline; }
    bool isLayoutReported() const noexcept { return m_layoutReported; }
    int32_t getOversamplingValue() const noexcept { return m_oversamplingValue; }
    double getHostTempo() const noexcept { return m_hostTempo; }
    // Host index of a parameter element, or -1 when no host parameter covers it.
    int64_t findHostIndex(CAudioParam* param, int32_t group, int32_t element) const;

    // ---- callbacks towards the host (the adapter implements or overrides them) ----
    // performParamEdit (CAudioExtParamHostBridge) is abstract: a host parameter changed on the plug-in side.
    // The master registry's current program changed; update is the registry's update record.
    virtual void onProgramChanged(const SUpdateInfo* update) = 0;
    virtual void beginHostEdit(uint32_t hostIndex) = 0;
    virtual void endHostEdit(uint32_t hostIndex) = 0;
    // Asks the host to resize an open editor; false when nothing was asked.
    virtual bool requestEditorResize(int32_t widthPx, int32_t heightPx);
    // The graph latency changed: raises the latency notice ("host-latency-change" = 1) once the host has read a
    // latency (ackLatency); before that the change is no news to it (the first priming run finds the latency
    // the host reads when it first asks). An override calls this.
    virtual void onLatencyChanged();
    // Type-0 events; nothing in the core.
    virtual void onHostEvent(const SAudioHostEvent* event);
    // Type-1 events: host parameter event->index takes event->value; other indexes are ignored.
    virtual void setHostParam(const SAudioHostEvent* event);

protected:
    // Steps of init, in order: the "plugin" object from its template; the project's names, counts, code,
    // version and tail; the instance's objects (environment, collector, registry...) and the sample pool; the
    // main and output processes with the host parameters of the core; the options and the parameters they use;
    // the connections to the registry, the graph's input and the host parameters.
    [[nodiscard]] CError* createPluginObject();
    [[nodiscard]] CError* readProjectAttributes();
    [[nodiscard]] CError* acquirePluginCode();
    [[nodiscard]] CError* parseVersion();
    [[nodiscard]] CError* findInstanceObjects();
    [[nodiscard]] CError* createProcesses();
    void bindOptionalParams();
    void connectHost();

    // Steps of process.
    // Takes the main side's queued changes; the newest host point of each host parameter stands after them.
    void beginSubBlock(bool first, int32_t length);
    void readInputs(const void* const* channels, int32_t length, int32_t position, bool interleaved, bool is64,
                    int32_t firstPort, int32_t count);
    void writeOutputs(CModOutput* module, void* const* channels, int32_t length, int32_t position);
    static int32_t compareEvents(const SAudioHostEvent& a, const SAudioHostEvent& b) noexcept;
    // Sorts the queue by offset (equal offsets keep their order) and sets the cursor to 0.
    void sortEvents();
    // Dispatches the events due at the current sub-block start; *length is cut at the next offset. True when
    // an event was dispatched.
    bool dispatchDueEvents(int32_t* length);

    // The notice drain calls the host-facing overrides from the message loop's thread. A derived class stops it
    // first thing in its destructor (its members go before this base's) and holds it while it changes what those
    // overrides read. Both wait for a delivery in progress.
    void stopNoticeDrain();
    [[nodiscard]] std::unique_lock<std::mutex> holdNoticeDrain();
    // The loop whose timer runs the drain: the message loop (a test may give its own).
    virtual std::shared_ptr<platform::MainLoop> noticeDrainLoop();

private:
    struct SHostSlot
    {
        CMap<uint32_t, uint32_t> byKey; // (element << 8) | group -> host index
    };
    // Whatever init built, in reverse order; leaves the core as constructed (but keeps its noise state).
    void teardown();
    // Parameter notices made on the audio thread go into the collector's reserved queue; a timer on the
    // message loop drains it, on the current main loop. Its period lengthens while the queue stays empty.
    struct SNoticeDrain;
    void startNoticeDrain();
    // Pixel size for a unit size at the stored scale, with the minimum rule.
    void scaledEditorSize(double widthUnits, double heightUnits, int32_t& widthPx, int32_t& heightPx) const;
    // Sends "update-io-channel-counts" and hands the input layout to the graph.
    void pushChannelLayout();
    // Steps of updateRoutingInfo: the routing parameters' locks in a fixed order (false when one is missing or
    // not ready), the check of their automatic form and the rewrite for the labels.
    struct SRoutingLocks
    {
        static constexpr int32_t kCount = 8;
        std::optional<CRegistryLock> held[kCount];
    };
    bool lockRoutingParams(SRoutingLocks& locks);
    bool isAutomaticRouting();
    void writeAutomaticRouting(SRoutingLocks& locks, const SAudioParamChangeContext& context);
    // A channel name the user did not type: its default, or the label the host's layout last gave it.
    bool isNameFromHost(const CString& name, int32_t channel) const;
    void setParamValue(CAudioParam* param, double value);
    int32_t hostParamCount() const noexcept;

    // ---- object tree and references ----
    CObject* m_root = nullptr; // owned
    CObject* m_project = nullptr;
    CObject* m_plugin = nullptr;
    CAudioExtParamList* m_extParams = nullptr;
    CAudioParamRegistry* m_registry = nullptr;
    uint32_t m_pluginCode = 0;
    int32_t m_internalChannelCount = 0;
    int32_t m_groupCount = 0;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    int32_t m_versionPatch = 0;
    double m_tailLength = 0.0;
    bool m_sidechainEnabled = false;
    bool m_vizAlwaysActive = false;
    bool m_symmetricIO = false;
    bool m_initialised = false;

    // ---- host layout (counts and dirty flag under the environment's spin lock) ----
    CAudioProcessBase::CConnection* m_mainInput = nullptr;
    int32_t m_inputChannelCount = 0;
    int32_t m_outputChannelCount = 0;
    int32_t m_sidechainChannelCount = 0;
    bool m_layoutDirty = false;
    const void* const* m_sidechainChannels = nullptr;
    platform::RecursiveMutex m_routingMutex;
    CPtrArray<CString> m_mainLabels;
    CPtrArray<CString> m_sidechainLabels;
    // The label the host's layout last gave each channel name (under the routing mutex): a name still equal
    // to it, or to its default, was not typed by the user and follows the next layout.
    CString m_labelNames[kMaxChannels];
    bool m_labelsKnown = false;
    std::atomic<bool> m_active{false}; // read by the notice drain's thread

    // ---- event queue (audio thread) ----
    CArray<SAudioHostEvent, 2> m_events;
    CArray<SAudioHostEvent, 2> m_eventScratch; // the sort's second half, as large as the queue's storage
    int32_t m_eventCursor = 0;
    uint32_t m_subBlockStart = 0;

    // ---- instance objects ----
    CAudioEnv* m_env = nullptr;
    CAudioInterfaceBase* m_interfaceBase = nullptr;
    CSampleBufferPool* m_pool = nullptr; // owned
    SAudioProcessContext* m_context = nullptr; // owned
    CAudioParamCollector* m_collector = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    SSampleBufferSlot* m_poolSlot = nullptr;
    CString m_productName;
    CString m_vendorName;
    CString m_mainProcessPath;
    CAudioProcessBase* m_mainProcess = nullptr; // owned
    CString m_outputProcessPath;
    CAudioProcessBase* m_outputProcess = nullptr; // owned
    CModOutput* m_outputModule = nullptr;
    CAudioCCTable* m_ccTable = nullptr;
    CMap<CAudioParam*, SHostSlot> m_hostParamMap;

    // ---- sample formats ----
    SAudioSampleFormat m_mainInputFormat;
    SAudioSampleFormat m_outputFormat;
    SAudioSampleFormat m_sidechainFormat;
    double m_blockRate = 44100.0; // the sample rate of the current host block

    // ---- host values ----
    // Cleared by the audio thread when the latency changes, set again when the host reads the latency.
    std::atomic<bool> m_latencyAcknowledged{true};
    // Set by the host's first read of the latency: only a change of a latency the host knows raises the notice.
    std::atomic<bool> m_latencyRead{false};
    int32_t m_rtOversamplingMode = 0;
    int32_t m_oversamplingValue = 0;
    // What an offline start takes, read on the main side; the mutex orders the readings.
    std::atomic<int32_t> m_offlineOversamplingValue{0};
    std::mutex m_offlineLevelMutex;
    double m_hostTempo = 0.0;
    bool m_hostRecording = false;
    bool m_useHostTempo = false;
    bool m_useHostRecording = false;
    bool m_offline = false;
    CAudioParam* m_paramOversampling = nullptr;
    CAudioParam* m_paramOffline = nullptr;
    CAudioParam* m_paramLatencyChange = nullptr;
    CAudioParam* m_paramBpm = nullptr;
    CAudioParam* m_paramRec = nullptr;
    CAudioParam* m_paramTrackName = nullptr;
    CAudioParam* m_paramBypass = nullptr;
    CAudioParam* m_paramWindowSize = nullptr;

    // ---- editor ----
    double m_uiScale = 1.0;
    int32_t m_editorWidth = 0;
    int32_t m_editorHeight = 0;
    bool m_useWindowResizing = false;
    bool m_useRouting = false;
    bool m_layoutReported = false;
    bool m_useMidSide = false;

    // ---- input stage ----
    SDenormNoiseState m_noise;
    bool m_useDenormNoise = false;

    // ---- routing parameters ----
    CAudioParam* m_paramInChannelNames = nullptr;
    CAudioParam* m_paramGroupNames = nullptr;
    CAudioParam* m_paramInRouting = nullptr;
    CAudioParam* m_paramGrouping = nullptr;
    CAudioParam* m_paramOutRouting = nullptr;
    CAudioParam* m_paramMsPairs = nullptr;
    CAudioParam* m_paramSidechain = nullptr;
    CAudioParam* m_paramSidechainMute = nullptr;

    std::shared_ptr<SNoticeDrain> m_noticeDrain;
    CWinSizeParamListener* m_winSizeListener = nullptr; // owned
    CProgramChangeListener m_programListener;
    COfflineLevelListener m_offlineLevelListener;
    COfflineLevelListener m_forceOversamplingListener;
};

} // namespace ulm
