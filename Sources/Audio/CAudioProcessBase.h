// The node of the audio process graph.
//
// A producer writes the buffers of its channels into connections that belong to a port of the consumer; the
// consumer reads them through the port's channel slots. Channels are addressed by output number x 16 + channel
// number and carry the latency of their path. A leaf offers its output layout through one connection per output
// link; a container has no outputs of its own: its output children's outputs are its outputs, and without
// children its port 0 relays what arrives there.
//
// Every block a process runs processBlock first (connections re-evaluated after a change, parameter masks and
// timers, link delays that align the latencies of what arrives, combination of channels that several producers
// feed, forwarding of a container's port channels) and releaseBlockBuffers once its inputs have been used.
// Buffers are reference-counted pool buffers: a producer stores each buffer with one reference, a forward adds
// one, every consumer releases its inputs. Structure changes and blocks run on the audio thread of one plug-in
// instance; nothing here takes a lock on the block path and a warm block allocates nothing.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "dsp-primitives/CDSPModDelay.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace ulm {

class CAudioParamAllocDef;
class CError;
class CAudioParamCollector;
class CAudioEnv;
class CAudioVizCollector;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioParamStorage;
class CAudioProcessDefBase;
class CObject;
struct CAudioParamListenerLink;

// What every process of one plug-in instance shares; built once by the plug-in core, never changed by the graph.
struct SAudioProcessContext
{
    CObject* root = nullptr;
    CSampleBufferPool* pool = nullptr;
    CAudioParamCollector* collector = nullptr;
    // The instance's environment (time position, frame rate) and visualisation collector; null where a graph
    // runs without them (meters then measure but publish nothing).
    CAudioEnv* env = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
};

class CAudioProcessBase : public CCheckedObject
{
public:
    static constexpr int32_t kPortChannels = 16;
    static constexpr int32_t kConnectionChannels = 32;
    static constexpr int32_t kTimerChunk = 32;

    // One channel that a producer offers: code = output number x 16 + channel number.
    struct SChannel
    {
        uint32_t code = 0;
        uint32_t group = 0;
        uint32_t latency = 0;
    };

    // What a port's channel slot points at: a channel that one source feeds, or a port's own descriptor whose
    // buffer combines several sources.
    struct SChannelRecord
    {
        int32_t channel = -1; // channel number 0..15; -1 when empty
        uint32_t group = 0;
        uint32_t latency = 0;
        double* buffer = nullptr; // this block's buffer
    };

    struct SConnectionChannel : SChannelRecord
    {
        int32_t output = 0; // code >> 4
    };

    struct SPortChannel : SChannelRecord
    {
        int32_t sources = 0;
        SPortChannel* next = nullptr; // in the process's combination list
    };

    class CLinkDelay;

    // The channels from one output of a producer into one port of a consumer; owned by the consumer's port.
    class CConnection : public CPoolObject
    {
    public:
        CConnection(uint32_t sourceOutput, uint32_t* consumerCounter) noexcept;
        ~CConnection();
        CConnection(const CConnection&) = delete;
        CConnection& operator=(const CConnection&) = delete;

        // The record of a channel code, or null when the current layout does not carry it.
        SConnectionChannel* channelFor(uint32_t code) const noexcept
        {
            return code < uint32_t(kConnectionChannels) ? table[code] : nullptr;
        }
        // Drops the link delays beyond the first count (last first).
        void trimDelays(int32_t count) noexcept;

        uint32_t sourceOutput;
        uint32_t* consumerCounter;
        double sampleRate = 1.0;
        uint32_t channelCount = 0;
        SConnectionChannel channels[kConnectionChannels];
        SConnectionChannel* table[kConnectionChannels] = {};
        uint32_t blockLength = 0;
        CArray<CLinkDelay*, 8> delays; // owned; null entries allowed
    };

    // A delay that aligns one channel of a connection with the latency of its process.
    class CLinkDelay : public CPoolObject
    {
    public:
        uint32_t channel = 0;
        uint32_t group = 0;
        SConnectionChannel* record = nullptr;
        CDSPModDelay line;
    };

    struct SPortLink
    {
        CAudioProcessBase* destination;
        uint32_t destinationPort;
        CConnection* connection;
    };

    class CPort : public CPoolObject
    {
    public:
        explicit CPort(uint32_t portId) noexcept;
        ~CPort();
        CPort(const CPort&) = delete;
        CPort& operator=(const CPort&) = delete;

        // Deletes the connection (and its delays) when the port holds it; true when it did.
        bool deleteConnection(CConnection* connection) noexcept;

        uint32_t id;
        CArray<CConnection*, 8> connections; // owned
        CArray<SPortLink, 8> links;
        SChannelRecord* slots[kPortChannels] = {};
        SPortChannel descriptors[kPortChannels];
        uint32_t channelCount = 0;
        uint32_t layoutChanges = 0;
    };

    struct SOutputLink
    {
        CAudioProcessBase* destination;
        uint32_t destinationPort;
        uint32_t sourceOutput;
        bool operator==(const SOutputLink&) const = default;
    };

    struct STimer
    {
        double remaining;
        uint8_t* flag;
        STimer* next;
    };

    // Held sources of a running sum: up to three buffers, the first a running buffer when ownsFirst is set.
    struct SCombineAccumulator
    {
        SSampleBufferSlot* lists = nullptr;
        uint32_t count = 0; // samples
        bool squared = false;
        double* held[3] = {};
        int32_t heldCount = 0;
        bool ownsFirst = false;
    };

    CAudioProcessBase();
    ~CAudioProcessBase() override;
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    // --- the creator fills these in after newProcess ---
    void setFullName(const CString* fullName) noexcept { m_fullName = fullName; }
    void setDefinition(const CAudioProcessDefBase* definition) noexcept { m_definition = definition; }
    void setContext(SAudioProcessContext* context) noexcept;
    void setGroupIndex(uint32_t group) noexcept { m_groupIndex = group; }
    void setIndex(uint32_t index) noexcept { m_index = index; }
    void setBufferLists(SSampleBufferSlot* lists) noexcept { m_lists = lists; }

    // --- life cycle ---
    [[nodiscard]] virtual CError* init();
    // Resets every link delay of the process.
    virtual void reset();
    // Runs when parameters, connections or timers changed.
    virtual void update();
    virtual void process();
    // process() as a container or the graph's owner calls it: a process that is new or rewired since its last
    // block (the block after a graph build or rebuild) makes its buffers and delays inside the pool's heap
    // scope; a steady one outside it, where the pool counts any heap use.
    void runBlock();
    // Takes the process out of its graph: its output links, children and port links go.
    virtual void disconnect();
    virtual void bindParams();

    // --- wiring ---
    CPort* findOrCreatePort(uint32_t id);
    CPort* findPort(uint32_t id) const noexcept;
    void addOutputLink(CAudioProcessBase* destination, uint32_t destinationPort, uint32_t sourceOutput);
    void removeOutputLink(CAudioProcessBase* destination, uint32_t destinationPort, uint32_t sourceOutput);
    // Called on the destination: a new connection into port portId (no channels yet); null when memory is
    // refused.
    CConnection* addPortConnection(uint32_t portId, uint32_t sourceOutput);
    // Called on the destination: deletes q from port portId (made when missing), raises the change counter and
    // rebuilds the input list; the undoing of addPortConnection.
    void removePortConnection(uint32_t portId, CConnection* q) { dropConnection(portId, q); }
    void addPortLink(uint32_t portId, CAudioProcessBase* destination, uint32_t destinationPort);
    void removePortLink(uint32_t portId, CAudioProcessBase* destination, uint32_t destinationPort);
    void addChild(CAudioProcessBase* child);
    void removeChild(CAudioProcessBase* child);
    // Offers a layout of n channels (at most 32) at rate to the consumer of q; an equal offer changes nothing.
    static void setConnectionLayout(CConnection* q, const SChannel* layout, uint32_t n, double rate);
    // A leaf's produced channels: stored, then offered through every output connection in link order.
    void offerOutputLayout(const SChannel* layout, uint32_t n);
    // The same at a rate other than the process's own (the rate-changing stages).
    void offerOutputLayout(const SChannel* layout, uint32_t n, double rate);
    // The address of the slot of port portId that holds channel number `channel` of `group`; null when none.
    SChannelRecord* const* findPortChannel(uint32_t portId, int32_t channel, uint32_t group) const noexcept;
    void rebuildInputList();
    void rebuildForwardList();

    // --- parameters ---
    // Binds the allocation of that index of the definition; without one, values and mask stay untouched.
    void bindParamAllocByIndex(int32_t index, const CAudioParamStorage*& values, uint32_t* mask);
    // A live subscription when the name is an alias or a global declaration of the definition; else the
    // definition's defaults (or the shared empty value set) and the mask joins the unbound masks.
    void bindParamAlloc(const CAudioParamAllocDef& alloc, const CAudioParamStorage*& values, uint32_t* mask);
    // A subscription to a name the caller has resolved.
    void listenParam(const CString& name, const CAudioParamStorage*& values, uint32_t* mask, bool allGroups,
                     bool allElements);
    // Enters an alias in the collector for as long as this process lives (the collector counts the processes
    // that use it).
    void addRemap(const CString& name, const CString& target);
    // Makes a filter of the definition for this process, its names resolved against the full name followed by
    // prefix, runs it once and keeps it; on an error the filter is not kept.
    [[nodiscard]] CError* createFilter(const CAudioParamFilterDef& definition, const CString& prefix);
    // The value set that unbound allocations of unknown names read: no format, no groups.
    static const CAudioParamStorage& emptyValues() noexcept;

    // --- timers ---
    // Starts a countdown of `seconds`; *flag becomes 1 at the first parameter step at or after its end.
    // False when memory is refused.
    bool startTimer(double seconds, uint8_t* flag);
    int32_t activeTimerCount() const noexcept;
    // Drops every running countdown; no flag is set.
    void cancelTimers() noexcept;

    // --- the block ---
    void processBlock();
    void releaseBlockBuffers();
    bool applyConnectionChanges();
    void updateParams();
    void setupLinkDelays(bool force);
    void applyLinkDelay(CLinkDelay* delay);
    // scale x (first + second + third), the second and third squared when the accumulator says so; a new pool
    // buffer (null when memory is refused). A running first buffer is released afterwards.
    static double* combineInputs(SCombineAccumulator& accumulator, double scale);

    // --- inspection ---
    bool isLeaf() const noexcept { return m_leaf; }
    const CString& getFullName() const noexcept;
    const CAudioProcessDefBase* getDefinition() const noexcept { return m_definition; }
    SAudioProcessContext* getContext() const noexcept { return m_context; }
    SSampleBufferSlot* getBufferLists() const noexcept { return m_lists; }
    uint32_t getGroupIndex() const noexcept { return m_groupIndex; }
    uint32_t getIndex() const noexcept { return m_index; }
    int32_t portCount() const noexcept { return m_ports.count(); }
    CPort* portAt(int32_t i) const noexcept { return m_ports[i]; }
    double getSampleRate() const noexcept { return m_sampleRate; }
    int32_t getLatency() const noexcept { return m_latency; }
    bool connectionsChanged() const noexcept { return m_connectionsChanged; }
    uint32_t getBlockLength() const noexcept { return m_blockLength; }
    uint32_t getChangeCounter() const noexcept { return m_changeCounter; }
    const CArray<CAudioProcessBase*, 8>& getChildren() const noexcept { return m_children; }
    const CArray<SOutputLink, 4>& getOutputLinks() const noexcept { return m_outputLinks; }
    const CArray<CConnection*, 16>& getOutputConnections() const noexcept { return m_outputConnections; }
    double getOutputRate() const noexcept { return m_outputRate; }
    uint32_t getOutputLayoutCount() const noexcept { return m_outputLayoutCount; }
    const SChannel* getOutputLayout() const noexcept { return m_outputLayout; }
    const CArray<CConnection*, 8>& getInputList() const noexcept { return m_inputs; }
    const CArray<CLinkDelay*, 8>& getDelayList() const noexcept { return m_delays; }
    int32_t forwardCount() const noexcept { return m_forwards.count(); }
    int32_t listenerLinkCount() const noexcept { return m_links.count(); }
    int32_t unboundMaskCount() const noexcept { return m_unboundMasks.count(); }
    int32_t filterCount() const noexcept { return m_filters.count(); }
    int32_t remapCount() const noexcept { return m_remapNames.count(); }
    uint8_t* paramsChangedFlag() noexcept { return &m_paramsChanged; }
    bool paramsChanged() const noexcept { return m_paramsChanged != 0; }
    void setRefresh() noexcept { m_refresh = true; }

protected:
    void setLeaf(bool leaf) noexcept { m_leaf = leaf; }
    void setSampleRate(double rate) noexcept { m_sampleRate = rate; }

private:
    struct SForward
    {
        CConnection* connection;
        CPort* port;
        uint32_t channelCount;
    };

    void raiseChangeCounter() noexcept { ++m_changeCounter; }
    // Deletes q from this process's port `port` (made when missing), raises the counter, rebuilds the input
    // list.
    void dropConnection(uint32_t port, CConnection* q);
    // The port's channels as a layout (16 at most); their count.
    static uint32_t portLayout(const CPort& port, SChannel* layout) noexcept;
    void offerPort(CPort& port);

protected:
    // One pass of the combination: writes sum or max of the sources into a new buffer (the channel router
    // averages its multi-source routes with it).
    double* foldSources(SChannelRecord** top, int32_t n, int32_t mode);

private:
    void freeTimers() noexcept;

    bool m_leaf = true;
    CSampleBufferPool* m_pool = nullptr;
    SSampleBufferSlot* m_lists = nullptr;
    const CString* m_fullName = nullptr;
    const CAudioProcessDefBase* m_definition = nullptr;
    SAudioProcessContext* m_context = nullptr;
    uint32_t m_groupIndex = 0;
    uint32_t m_index = 0;
    CArray<CPort*, 8> m_ports; // owned
    double m_sampleRate = 1.0;
    int32_t m_latency = 0;
    bool m_connectionsChanged = false;
    uint32_t m_blockLength = 0;
    CArray<CAudioProcessBase*, 8> m_children;
    CArray<CConnection*, 16> m_outputConnections;
    CArray<SOutputLink, 4> m_outputLinks;
    double m_outputRate = 44100.0;
    SChannel m_outputLayout[kConnectionChannels];
    uint32_t m_outputLayoutCount = 0;
    uint32_t m_changeCounter = 1;
    CArray<CConnection*, 8> m_inputs;
    CArray<SConnectionChannel*, 16> m_combineStack;
    SPortChannel* m_combineList = nullptr;
    CArray<SForward, 8> m_forwards;
    CArray<CLinkDelay*, 8> m_delays;
    CArray<CAudioParamListenerLink*, 8> m_links;
    CPtrArray<CString> m_remapNames;
    CArray<CAudioParamFilter*, 8> m_filters; // owned
    bool m_refresh = false;
    uint8_t m_paramsChanged = 0;
    CArray<STimer*, 8> m_timerChunks; // owned blocks of kTimerChunk records
    STimer* m_freeTimers = nullptr;
    STimer* m_activeHead = nullptr;
    STimer* m_activeTail = nullptr;
    CArray<uint32_t*, 8> m_unboundMasks;
};

} // namespace ulm
