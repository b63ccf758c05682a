// The visualisation collector of one plug-in instance ("audio:viz-collector"): gathers the packets that DSP
// modules publish on the audio thread and hands them to the editor's "request-viz-data".
//
// A source is named by the full dotted name of the producing process and lives until the collector goes. A
// source only collects while somebody listens: listener changes are recorded on the main thread and take
// effect at the next host block (processBlock), where the first listener sets the parameter "<source>-enable"
// to 1 and the last one sets it to 0, which bypasses or runs the producing process. Packets of a source
// without listeners are deleted at once; a listened source keeps at most 1024 queued packets.
//
// Locks: the sources lock and the queue lock are spin locks held only for a lookup, an append or a swap;
// packets are deleted after unlocking. The pending listener changes live under the audio environment's spin
// lock. Export to the process-wide slots so far records the editors' slot listeners and writes the slots'
// names record; owning slots and storing packets in them keep their places (processBlock's flag).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/SpinLock.h"

namespace ulm {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioVizData;
class CAudioVizSlotManager;
class COutputStream;

class CAudioVizCollector : public CObject, public CUpdateNotifier
{
public:
    static constexpr int32_t kMaxQueued = 1024;
    static constexpr uint32_t kGroups = 8;

    struct SSource
    {
        CAudioVizCollector* collector = nullptr;
        // Listeners, local and exported.
        uint32_t totalRefs = 0;
        // The part of totalRefs from listeners of export slots, and that part per channel group.
        uint32_t slotRefs = 0;
        int32_t groupRefs[kGroups] = {};
        CString name;
        // "<name>-enable", resolved on the main thread when a listener is added.
        CAudioParam* enableParam = nullptr;
    };

    struct SRefDelta
    {
        SSource* source = nullptr;
        int32_t delta = 0;
    };
    using CPendingRefs = CArray<SRefDelta, 4>;

    static CObject* create();

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    [[nodiscard]] CError* init() override;
    void deinit() override;

    // Wires the collector without the object tree (what init finds by its attributes).
    void attach(CAudioEnv* env, CAudioParamCollector* params, const CAudioParamInfo* enableInfo) noexcept;

    // Finds or makes the source of that name; any thread.
    SSource* getSource(const CString& name);
    // Main thread: a listener more or less, effective at the next host block.
    void addSourceRef(SSource* source);
    void releaseSourceRef(SSource* source);

    // Audio thread: queues the packet (ownership passes), or deletes it when nobody listens.
    void submitPacket(SSource* source, CAudioVizData* packet);

    // Takes the pending listener changes away (the core, under the environment's lock, at a block's start).
    CPendingRefs* takePendingRefs();
    static void freePendingRefs(CPendingRefs* pending);
    // Audio thread, once per host block before the first sub-block.
    void processBlock(CPendingRefs* pending, bool exportAssignmentChanged);
    // Audio thread: a listener change of one source; group >= 0 for an export slot's listener.
    void changeSourceRefs(SSource* source, int32_t delta, int32_t group = -1);

    // Main thread: the reply record of "request-viz-data": f64 stream time, a block per source with queued
    // packets (u32 count, source name, the packet items), u32 0. A rate that is not finite and positive
    // is not stored.
    [[nodiscard]] CError* buildVizData(COutputStream& out, double frameRate);
    // Drops every queued packet (processing stops).
    void clearQueues();

    // Main thread: a listener more or less of an export slot (0..47) for a source name. The slot's owner
    // applies it at its next block; this collector's replies take the slot's packets from then on.
    void addSlotListener(uint32_t slot, const CString& name);
    void removeSlotListener(uint32_t slot, const CString& name);
    // The names record of the export slots: u32 0 without a slot manager.
    [[nodiscard]] CError* writeExportSlotNames(COutputStream& out);
    // Inspection: the pending slot-listener delta of a name for a slot.
    int32_t pendingSlotDelta(const CString& name, uint32_t slot);

    // Inspection: the queued packets of a source (under the queue lock).
    int32_t queuedCount(SSource* source);
    CAudioEnv* env() const noexcept { return m_env; }

private:
    using CQueue = CArray<CAudioVizData*, 8>;
    using CQueueMap = CMap<SSource*, CQueue>;

    static void deleteQueues(CQueueMap* queues) noexcept;
    void recordDelta(SSource* source, int32_t delta);
    void setEnable(SSource& source, double value);
    void changeSlotListener(uint32_t slot, const CString& name, int32_t delta);

    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_params = nullptr;
    const CAudioParamInfo* m_enableInfo = nullptr;

    platform::SpinLock m_sourcesLock;
    CMap<CString, SSource> m_sources;

    platform::SpinLock m_queueLock;
    CQueueMap* m_queues = nullptr;

    // Under the environment's spin lock.
    CPendingRefs* m_pending = nullptr;

    // Export: the process's slot manager once joined, and this instance's number in it.
    CAudioVizSlotManager* m_slotManager = nullptr;
    uint32_t m_instance = 0;
    struct SSlotDelta
    {
        uint32_t slot = 0;
        int32_t delta = 0;
    };
    using CSlotDeltas = CMap<CString, CArray<SSlotDelta, 8>>;
    // Slot listener changes not yet taken by a reply, under the slot-listener lock.
    platform::SpinLock m_slotListenerLock;
    CSlotDeltas* m_pendingSlotListeners = nullptr;
};

} // namespace ulm
