// The export slots shared by every plug-in instance in the process: 48 numbered slots, each owned by at most one
// exporting instance, which stores one channel group's visualisation packets in it; editors of other instances
// listen to a slot by source name and take the stored packets. Each slot also keeps the names under which
// instances offer it, so that every editor can list the slots in use.
//
// The table knows nothing about parameters or groups; the visualisation collector decides what to store, which
// slot to own and which names to set. Slot indices passed in are 0..47: the callers check them.
//
// Locks: the manager mutex guards the name lists and the generation; each slot's packet mutex guards its owner,
// packet store and the reference counts of the packets stored in it; each slot's listener mutex guards its
// pending listener deltas. No operation holds the manager mutex together with a slot mutex. The generation is
// read without a lock. What an owner's audio thread calls every block comes in a form that only tries the slot's
// mutex (ELock::kTry): a busy mutex makes the call do nothing and say so, and the owner tries at its next block.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioVizData;
class CError;
class COutputStream;

class CAudioVizSlotManager
{
public:
    static constexpr int32_t kSlotCount = 48;
    static constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
    // A stored packet older than this (in the exporter's stream time) is dropped at the exporter's next block.
    static constexpr double kExpirySeconds = 0.75;

    // kWait blocks on a slot's mutex; kTry (audio thread) gives up when another thread holds it.
    enum class ELock
    {
        kWait,
        kTry,
    };

    struct SSlotName
    {
        SSlotName(uint32_t instance_, const CString& name_) : instance(instance_), name(name_) {}
        uint32_t instance;
        CString name;
    };

    struct SSlotPacket
    {
        double storeTime = 0.0;
        CAudioVizData* packet = nullptr; // one reference
        CArray<uint32_t, 16> readers;    // instances that have taken the packet
        uint32_t requiredReaders = 0;
        SSlotPacket* next = nullptr; // newer
        SSlotPacket* prev = nullptr; // older
    };

    // One source name's packets, oldest (head) to newest (tail).
    struct SPacketList
    {
        SSlotPacket* head = nullptr;
        SSlotPacket* tail = nullptr;
    };
    using CPacketStore = CMap<CString, SPacketList>;
    using CCountMap = CMap<CString, int32_t>;

    struct SSlot
    {
        SSlot() = default;
        ~SSlot();
        SSlot(const SSlot&) = delete;
        SSlot& operator=(const SSlot&) = delete;

        platform::RecursiveMutex packetMutex;
        platform::RecursiveMutex listenerMutex;
        CCountMap* pendingDeltas = nullptr; // created on first use; the owner takes it away whole
        CCountMap appliedCounts;            // the owner's audio thread only; stays with the slot
        uint32_t owner = kNoOwner;
        CPtrArray<SSlotName> names; // entry 0 is the name the slot shows
        CPacketStore* packets = nullptr;
    };

    CAudioVizSlotManager() = default;
    ~CAudioVizSlotManager() = default;
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    // ---- The process's manager

    // The manager, or null before the first collector with export joined.
    static CAudioVizSlotManager* find() noexcept;
    // Creates the manager when absent and hands out the next instance number (the first is 1, never reused),
    // under the creation mutex.
    static CAudioVizSlotManager& join(uint32_t& instance);
    // Tests: destroys the manager. Only while no collector is joined.
    static void resetForTests() noexcept;

    // ---- Slots

    SSlot& slot(int32_t index) noexcept { return m_slots[index]; }

    // The slot when it was free (the instance owns it now), else null, also when the instance already owns it.
    SSlot* acquireSlot(int32_t index, uint32_t instance);
    // Frees the slot when the instance owns it: its stored packets go, and (removeName) the instance's first name
    // record.
    void releaseSlot(int32_t index, uint32_t instance, bool removeName = true);

    // Pending listener deltas, written by editors of any instance.
    void addListener(int32_t index, const CString& source);
    void removeListener(int32_t index, const CString& source);
    // The owner takes the pending deltas away whole (null when there are none, or with kTry while the listener
    // mutex is busy); the caller frees them.
    CCountMap* takePendingDeltas(SSlot& slot, ELock lock = ELock::kWait);

    // ---- Packet stores

    // Appends at the newest end; the packet's reference passes to the slot. False (kTry, mutex busy): nothing
    // stored, the packet stays the caller's.
    bool storeSlotPacket(SSlot& slot, const CString& source, CAudioVizData* packet, uint32_t requiredReaders,
                         double storeTime, ELock lock = ELock::kWait);
    // Drops, oldest first, every entry stored more than kExpirySeconds before now (kTry: not while busy).
    void expireSlotPackets(SSlot& slot, double now, ELock lock = ELock::kWait);
    // The caller holds the packet mutex: the source's list goes and its entries are released.
    void removeSlotPackets(SSlot& slot, const CString& source);
    // The same taking the packet mutex itself only when it is free; false when it was busy.
    bool tryRemoveSlotPackets(SSlot& slot, const CString& source);
    // Releases a chain of unlinked entries (linked by next): the slot's references are dropped under the packet
    // mutex, the entries and the packets nobody else holds are freed after it.
    static void releaseEntries(platform::RecursiveMutex& packetMutex, SSlotPacket* chain) noexcept;
    // Releases every entry of a detached store and frees the store.
    static void releaseStore(platform::RecursiveMutex& packetMutex, CPacketStore* store) noexcept;
    // The owner drops what its slot stores, taking the packet mutex once; false (kTry, mutex busy): nothing
    // dropped. A slot that changed hands is left alone.
    static bool clearStore(SSlot& slot, uint32_t owner, ELock lock) noexcept;

    // The take rule for a reading instance and one source: from the newest entry back to the first one the
    // reader has already taken, each packet gets a reference for the reader (appended to out, newest first);
    // an entry that has now had its required readers goes. Takes the packet mutex itself.
    void takeSlotPackets(SSlot& slot, const CString& source, uint32_t reader, CArray<CAudioVizData*, 8>& out);
    // Drops the reader's references of packets taken from the slot: counts are the slot's, so they change under
    // its packet mutex; a last reference is deleted after the mutex is released. The array is emptied.
    static void dropTakenPackets(SSlot& slot, CArray<CAudioVizData*, 8>& taken) noexcept;

    // ---- Names

    // names maps slot indices to texts: the instance's records follow it (added, renamed, removed elsewhere).
    void setSlotName(const CIntMap<CString>& names, uint32_t instance);
    // The names record: u32 count of named slots, then per named slot u32 index and its first name.
    CError* writeSlotNames(COutputStream& out);
    uint32_t generation() const noexcept { return m_generation.load(std::memory_order_acquire); }
    // The text a slot shows (empty when unnamed).
    CString slotName(int32_t index);

private:
    // Removes the instance's first record of a slot; true when that changes what the slot shows or whether it
    // is named. The manager mutex is held.
    bool removeNameRecord(SSlot& slot, uint32_t instance);
    static void unlink(SPacketList& list, SSlotPacket* entry) noexcept;
    // With the packet mutex held: drops the slot's share of each packet of a chain that readers share too (the
    // counts belong to the slot); what is left is the chain's alone and can be freed after unlocking.
    static void unshare(SSlotPacket* chain) noexcept;
    // Frees a chain whose packets nobody else holds.
    static void freeChain(SSlotPacket* chain) noexcept;
    // Unlinks the source's list from the store; the caller holds the packet mutex.
    static SSlotPacket* detachList(SSlot& slot, const CString& source);
    void bumpGeneration() noexcept { m_generation.fetch_add(1, std::memory_order_acq_rel); }

    platform::RecursiveMutex m_mutex;
    // Changed under the manager mutex, read without it.
    std::atomic<uint32_t> m_generation{0};
    SSlot m_slots[kSlotCount];
    uint32_t m_instanceCounter = 0;
};

} // namespace ulm
