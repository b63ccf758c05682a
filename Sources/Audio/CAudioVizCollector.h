// The visualisation collector of one plug-in instance ("audio:viz-collector"): gathers the packets that DSP
// modules publish on the audio thread and hands them to the editor's "request-viz-data".
//
// A source is named by the full dotted name of the producing process and lives until the collector goes. A
// source only collects while somebody listens: listener changes are recorded on the main thread and take
// effect at the next host block (processBlock), where the first listener sets the parameter "<source>-enable"
// to 1 and the last one sets it to 0, which bypasses or runs the producing process. The audio thread sets the
// value without telling the parameter's listeners, which would take their locks: the main side tells them
// (through the parameter collector's audio notice queue). Packets of a source without listeners are deleted at
// once; a listened source keeps at most 1024 queued packets, and the oldest one pushed out hands its figures (a
// clip) to the next queued packet of its producer. The audio thread frees no listener list and no queue's
// storage: both go back to the main side.
//
// Locks: the sources lock and the queue lock are spin locks held only for a lookup, an append or a swap (a
// push-out also looks for the producer's next packet, one of the first few when producers take turns); packets
// are deleted after unlocking. The pending listener changes live under the audio environment's spin
// lock.
//
// Queue maps: each has one owner at a time. The audio thread's map and the spare are under the queue lock; a
// thread takes one out under it and owns it alone until it puts it back. The standby map and the list of
// listened sources are the main side's, under the spare-maps mutex. A stop (clearQueues, on whatever thread the
// host stops on, its processing thread included) empties the maps it takes and puts them back, or hands them to
// the main side through a lock-free list: it makes no heap call and waits for no lock.
//
// Export: with an "export-slot-param" the collector joins the process's slot manager. Each channel group g
// (0..7) whose value of that parameter is 1..48 owns that export slot, stores its packets there and publishes
// the slot's name; editors of other instances listen to the slot by source name and take the packets into their
// replies. Slot ownership follows the parameter at the next host block (the audio thread reads the slot indices
// the names update published, never the parameter itself); a group whose slot is taken waits and
// tries again whenever the manager's generation moves. Names follow the export, option, instance-name,
// track-name and group-names parameters once the changing thread has released its parameter locks. On the audio
// thread the per-block steps only try the slots' mutexes: a busy one is left for the next block (an exported
// packet that meets a busy slot is kept back, and its figures go out with its producer's next packet for that
// slot).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/LockFreeLifo.h"
#include "Platform/RecursiveMutex.h"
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
    static constexpr int32_t kNotExported = -1;

    // On the export slot parameter: the assignment changed (next block) and so may the names.
    class CExportSlotParamListener : public COwnedUpdateListener<CAudioVizCollector>
    {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CExportSlotParamListener() override { detach(); }
        void onUpdate(const SUpdateInfo* info) override;
    };
    // On a parameter the slot names are made of.
    class CNameParamListener : public COwnedUpdateListener<CAudioVizCollector>
    {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CNameParamListener() override { detach(); }
        void onUpdate(const SUpdateInfo* info) override;
    };

    struct SSource
    {
        CAudioVizCollector* collector = nullptr;
        // Listeners, local and exported.
        uint32_t totalRefs = 0;
        // The part of totalRefs from listeners of export slots, and that part per channel group.
        uint32_t slotRefs = 0;
        int32_t groupRefs[kGroups] = {};
        CString name;
        // "<name>-enable", resolved when the record is made or a listener is added off the audio thread (on
        // it only for a source first named there by an export slot's listener).
        std::atomic<CAudioParam*> enableParam{nullptr};
        // Audio thread: a switch of the enable parameter that found its lock taken, tried again next block.
        bool enablePending = false;
        // Main thread: in the listened sources (from its first listener on).
        bool listened = false;
        double enableWanted = 0.0;
        // A switch made on the audio thread whose announcement waits for the main side.
        std::atomic<bool> announceOwed{false};
        // Audio thread: per group, the packets its export slot refused, one per producer (chained by their
        // release links, stamped with the time they were refused), whose figures go out with that producer's
        // next packet for the slot. A stop since they were kept (the collector's stop count) drops them.
        CAudioVizData* slotRefused[kGroups] = {};
        uint32_t refusedStops = 0;
    };

    struct SRefDelta
    {
        SSource* source = nullptr;
        int32_t delta = 0;
    };
    // The pending listener changes as the core takes them at a block's start.
    struct CPendingRefs : CPoolObject
    {
        void* link = nullptr; // the given-back stack's link: first in the block
        CArray<SRefDelta, 4> deltas;
    };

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

    // Audio thread: queues the packet (ownership passes), or deletes it when nobody listens. False when the
    // packet reached none of its listeners (no room for it): its producer folds what it measured into the next.
    bool submitPacket(SSource* source, CAudioVizData* packet);
    // Audio thread: a packet of a listened source that its producer could not make.
    void countDroppedPacket(const SSource* source) noexcept
    {
        if (source && source->totalRefs > 0) m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
    }
    // Packets lost to their listeners since the collector was made: not made, no map to queue into, pushed out
    // of a full queue, or refused by a busy export slot. Packets nobody listens to are not counted.
    uint64_t droppedPackets() const noexcept { return m_droppedPackets.load(std::memory_order_relaxed); }

    // Takes the pending listener changes away (the core, under the environment's lock, at a block's start).
    CPendingRefs* takePendingRefs();
    // Any thread but an audio one (pool memory).
    static void freePendingRefs(CPendingRefs* pending);
    // Audio thread: hands taken changes back to the main side, which frees or reuses them.
    void givePendingRefsBack(CPendingRefs* pending) noexcept;
    // Reads and clears export-assignment-changed (the core, with the pending changes at a block's start).
    bool takeExportAssignmentChanged();
    // Audio thread, once per host block before the first sub-block.
    void processBlock(CPendingRefs* pending, bool exportAssignmentChanged);
    // Audio thread: a listener change of one source; group >= 0 for an export slot's listener.
    void changeSourceRefs(SSource* source, int32_t delta, int32_t group = -1);

    // Main thread: the reply record of "request-viz-data": f64 stream time, a block per source with queued
    // packets (u32 count, source name, the packet items), u32 0. A rate that is not finite and positive
    // is not stored.
    [[nodiscard]] CError* buildVizData(COutputStream& out, double frameRate);
    // Drops every queued packet and what the slots this instance holds store (processing stops). Any thread,
    // an audio one included: no heap call, no blocking lock. A slot busy with a reader is emptied at the next
    // block.
    void clearQueues() noexcept;

    // Main thread: a listener more or less of an export slot (0..47) for a source name. The slot's owner
    // applies it at its next block; this collector's replies take the slot's packets from then on.
    void addSlotListener(uint32_t slot, const CString& name);
    void removeSlotListener(uint32_t slot, const CString& name);
    // The names record of the export slots: u32 0 without a slot manager.
    [[nodiscard]] CError* writeExportSlotNames(COutputStream& out);
    // Inspection: the pending slot-listener delta of a name for a slot.
    int32_t pendingSlotDelta(const CString& name, uint32_t slot);

    // Publishes this instance's slot names (the thread that changed a name parameter, once its locks are
    // released).
    void updateExportSlotNames();
    // Audio thread: moves the groups to the slots the export parameter asks for.
    void updateExportSlots();

    // Inspection of the export state.
    CAudioVizSlotManager* slotManager() const noexcept { return m_slotManager; }
    uint32_t instanceNumber() const noexcept { return m_instance; }
    // The slot group g holds (audio thread's view), or -1.
    int32_t heldSlotIndex(uint32_t group) const noexcept;

    // Inspection: the queued packets of a source (under the queue lock).
    int32_t queuedCount(SSource* source);
    CAudioEnv* env() const noexcept { return m_env; }

private:
    static constexpr uint32_t kInlinePackets = 8;
    using CQueue = CArray<CAudioVizData*, kInlinePackets>;
    // The link comes first in the handed-back list's nodes: a base of its own keeps it off the map's words.
    struct SQueueMapLink
    {
        void* link = nullptr;
    };
    struct CQueueMap : SQueueMapLink, CMap<SSource*, CQueue>
    {
    };


    static void deleteQueues(CQueueMap* queues) noexcept;
    // The queue entry of source, added when missing; null when the pool has no block for it.
    static CQueueMap::Node* findOrAddQueue(CQueueMap& queues, SSource* source) noexcept;
    // Releases a map's packets; its nodes and queue storage stay.
    static void emptyQueues(CQueueMap& queues) noexcept;
    // Main thread: the reply is about to take the audio thread's map; a spare for the next packets must be there.
    void ensureSpareQueues();
    // Main side, under the spare-maps mutex: a map with a queue of room kMaxQueued for each listened source.
    void reserveQueues(CQueueMap& queues);
    // Main thread: a listener of the source; the source joins the listened ones, and the pool's reserves,
    // which its packets on the audio thread draw on, are topped up.
    void noteListened(SSource& source);
    // Main side, under the spare-maps mutex: keeps an emptied map as the spare or the standby, else deletes it.
    void keepOrDeleteQueues(CQueueMap* queues) noexcept;
    // Main side, under the spare-maps mutex: takes the maps stops handed back.
    void adoptHandedBackQueues() noexcept;
    // Main thread: releases the packets of a taken map and keeps it as the spare (or deletes it).
    void recycleQueues(CQueueMap* queues) noexcept;
    // Main thread: queues with room for kMaxQueued packets in the spare maps for the listened sources (a source
    // that gets a listener among them).
    void prepareSpareQueues();
    void recordDelta(SSource* source, int32_t delta);
    // Sets the enable parameter without waiting for its lock; false when the lock was taken (nothing set).
    bool setEnable(SSource& source, double value);
    // Audio thread: the enable switch of a source, kept for the next block when it cannot be made now.
    void switchEnable(SSource& source, double value);
    void retryEnables();
    // Audio thread: a switch off's queued packets are dropped.
    void dropQueued(SSource* source);
    // Audio thread: asks the main side for announceEnables.
    void postAnnouncement();
    CAudioParam* resolveEnable(SSource& source);
    // Main side: the switch's description, given before the audio thread first switches it.
    void prepareEnable(SSource& source);
    // Main side (the parameter collector's deferred call): tells the listeners of the enable parameters the
    // audio thread switched.
    void announceEnables(uint32_t, double);
    void changeSlotListener(uint32_t slot, const CString& name, int32_t delta);

    // Export steps.
    CError* initExport();
    void deinitExport();
    void processExport(bool changed);
    // True when the packet went to the slot alone; delivered is cleared when it was dropped there.
    bool exportPacket(SSource& source, CAudioVizData* packet, bool& delivered);
    // Audio thread: unlinks what the group's slot refused from the producer of `next`; null when there is none
    // or it is past use (kept for another slot, older than the slot would keep it, or before a stop).
    CAudioVizData* takeSlotRefused(SSource& source, uint32_t group, const CAudioVizData& next, double now) noexcept;
    static void releaseSlotRefused(SSource& source) noexcept;
    CError* writeExportBlocks(COutputStream& out, bool& namesChanged);
    // Empties the stores of the slots in `groups` this instance holds, without waiting for a busy slot: the
    // groups left are returned.
    uint32_t clearExportSlots(uint32_t groups) noexcept;
    // Runs updateExportSlotNames once no parameter lock is held any more.
    void scheduleNamesUpdate();

    // The parameter collector's deferred call that brings the names up to date.
    class CNamesWriter : public CAudioExtParamHostBridge
    {
    public:
        explicit CNamesWriter(CAudioVizCollector* owner) noexcept : m_owner(owner) {}
        void performParamEdit(uint32_t index, double value) override;

    private:
        CAudioVizCollector* m_owner;
    };

    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_params = nullptr;
    const CAudioParamInfo* m_enableInfo = nullptr;

    platform::SpinLock m_sourcesLock;
    CMap<CString, SSource> m_sources;
    // Audio thread: sources whose enable switch waits for another try.
    int32_t m_enableRetries = 0;

    platform::SpinLock m_queueLock;
    CQueueMap* m_queues = nullptr;
    // The map of the last reply, emptied with its nodes and queue storage kept: the audio thread queues into it
    // next instead of making a new one, so steady delivery needs no allocation there. Each queue keeps room for
    // the bound, as an editor that falls behind (a busy main thread) may leave that many between two replies.
    CQueueMap* m_spareQueues = nullptr;
    // Main side, under m_spareMutex: a second spare, so that one is ready whenever a reply takes the audio
    // thread's map, and the sources whose queues every spare map holds.
    platform::RecursiveMutex m_spareMutex;
    CQueueMap* m_standbyQueues = nullptr;
    CArray<SSource*, 8> m_listenedSources;
    // Emptied maps a stop could not put back (the slots were filled meanwhile), for the main side to take.
    platform::LockFreeLifo m_handedBackQueues;
    std::atomic<uint64_t> m_droppedPackets{0};
    // Stops so far (clearQueues): what was kept for a later packet before one is dropped.
    std::atomic<uint32_t> m_stops{0};

    // Under the environment's spin lock.
    CPendingRefs* m_pending = nullptr;
    // Taken changes the audio thread gave back.
    platform::LockFreeLifo m_givenBack;
    COwnerCall<CAudioVizCollector, &CAudioVizCollector::announceEnables> m_enableAnnouncer{this};
    std::atomic<bool> m_announcePending{false};
    bool m_announceRetry = false; // audio thread

    // Export: the process's slot manager once joined, and this instance's number in it.
    CAudioVizSlotManager* m_slotManager = nullptr;
    uint32_t m_instance = 0;
    // {slot, delta} pending, or {slot, count} applied.
    struct SSlotDelta
    {
        uint32_t slot = 0;
        int32_t delta = 0;
    };
    using CSlotDeltas = CMap<CString, CArray<SSlotDelta, 8>>;
    // Slot listener changes not yet taken by a reply, under the slot-listener lock.
    platform::SpinLock m_slotListenerLock;
    CSlotDeltas* m_pendingSlotListeners = nullptr;
    // This instance's editors' listeners per source name and slot: the reply's export part, under the
    // collector mutex, which also serialises concurrent replies' export parts.
    platform::RecursiveMutex m_collectorMutex;
    CSlotDeltas m_appliedSlotListeners;
    uint32_t m_namesGenerationSeen = 0xFFFFFFFFu;

    // The slot index each group's export value asks for, published by the names update, and
    // export-assignment-changed: under the environment's spin lock.
    int32_t m_wantedSlots[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool m_exportChanged = true;
    // Audio thread: the slot index per group and the slot it holds (read by clearQueues and deinit once
    // processing has stopped, hence atomic).
    int32_t m_slotIndex[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::atomic<CAudioVizSlotManager::SSlot*> m_heldSlots[kGroups] = {};
    int32_t m_heldCount = 0;
    // Groups whose slot a stop found busy: emptied at the next block.
    std::atomic<uint32_t> m_slotClearsOwed{0};
    bool m_retry = false;
    uint32_t m_retryGeneration = 0;

    // The export slot parameter, then group names, instance name, host track name, option 1 and option 2.
    enum ENameParam
    {
        kGroupNames,
        kInstanceName,
        kTrackName,
        kOption1,
        kOption2,
        kNameParamCount
    };
    CAudioParam* m_exportParam = nullptr;
    CAudioParam* m_nameParams[kNameParamCount] = {};
    CExportSlotParamListener m_exportListener{this};
    CNameParamListener m_nameListeners[kNameParamCount];
    // Names are published one update at a time, in order.
    platform::RecursiveMutex m_namesMutex;
    CNamesWriter m_namesWriter{this};
    std::atomic<bool> m_namesPending{false};
    std::atomic<bool> m_exportOpen{false};
};

} // namespace ulm
