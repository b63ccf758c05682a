/*
 * Moves visualisation packets from the instance that owns a slot to the instances that read it,
 * through one linked list per source name. An instance joins, acquires a slot and stores packets;
 * readers take them with references of their own and hand those back later. Removal has two
 * phases: entries are detached and the slot's references dropped under the packet mutex, then
 * memory is freed, where possible after unlocking. That split works because packet reference
 * counts are plain integers that the slot's mutex protects. Name changes run under a separate
 * mutex and move a generation number that waiting instances can poll.
 */
#include "Audio/CAudioVizSlotManager.h"

#include <atomic>
#include <new>
#include <mutex>
#include <utility>

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CProcessGlobal.h"
#include "Core/CStartup.h"
#include "Core/CStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioVizSlotManager";

// Built when the library is loaded; the manager itself comes with the first collector that exports.
constinit CProcessGlobal<platform::RecursiveMutex> g_creationMutex;
// Written under the creation mutex but read by find without it: the release store in join pairs
// with the acquire load, so a reader that sees the pointer also sees a fully constructed manager.
constinit std::atomic<CAudioVizSlotManager*> g_manager{nullptr};

void buildCreationMutex()
{
    g_creationMutex.build();
}

void releaseCreationMutex()
{
    g_creationMutex.release();
}

// The exchange empties the pointer before the delete, so a second call deletes null and does
// nothing.
void releaseManager()
{
    delete g_manager.exchange(nullptr, std::memory_order_acq_rel);
}

// The manager's row has no build step because join creates it on demand; its release still runs
// when no instance ever joined, and then finds null.
ULM_STARTUP_FILL void fillManagerRows()
{
    fillStartupRow("visualisation slot manager mutex", buildCreationMutex, releaseCreationMutex);
    fillStartupRow("visualisation slot manager", nullptr, releaseManager);
}

// Takes the mutex, or with kTry only when it is free; false when it was not taken.
bool take(std::unique_lock<platform::RecursiveMutex>& lock, CAudioVizSlotManager::ELock how)
{
    if (how == CAudioVizSlotManager::ELock::kTry)
        return lock.try_lock();
    lock.lock();
    return true;
}

// A null packet means unshare has already given up the slot's reference; otherwise the entry holds
// the last one and release deletes the packet.
void freeEntry(CAudioVizSlotManager::SSlotPacket* entry) noexcept
{
    if (entry->packet)
        entry->packet->release();
    poolDelete(entry);
}

} // namespace

// The body runs before the members are destroyed, so the packet mutex that releaseStore locks
// still exists here.
CAudioVizSlotManager::SSlot::~SSlot()
{
    releaseStore(packetMutex, packets);
    packets = nullptr;
    poolDelete(pendingDeltas);
}

// ---- The process's manager

CAudioVizSlotManager* CAudioVizSlotManager::find() noexcept
{
    return g_manager.load(std::memory_order_acquire);
}

CAudioVizSlotManager& CAudioVizSlotManager::join(uint32_t& instance)
{
    std::lock_guard lock(g_creationMutex.get());
    CAudioVizSlotManager* manager = g_manager.load(std::memory_order_acquire);
    if (!manager)
    {
        manager = new CAudioVizSlotManager;
        g_manager.store(manager, std::memory_order_release);
    }
    // The counter is guarded by the creation mutex, not by the manager mutex, so it must be
    // changed only here. It belongs to the manager: after resetForTests the numbers start at 1
    // again.
    instance = ++manager->m_instanceCounter;
    return *manager;
}

void CAudioVizSlotManager::resetForTests() noexcept
{
    std::lock_guard lock(g_creationMutex.get());
    releaseManager();
}

// ---- Slots

CAudioVizSlotManager::SSlot* CAudioVizSlotManager::acquireSlot(int32_t index, uint32_t instance)
{
    SSlot& s = m_slots[index];
    std::lock_guard lock(s.packetMutex);
    // Test and claim happen under one lock, so of two instances racing for a free slot only one
    // gets it.
    if (s.owner != kNoOwner)
        return nullptr;
    s.owner = instance;
    return &s;
}

// Owner and store are cleared in one locked step, so the next owner starts with no store and
// cannot have its packets removed by this call. A caller that does not own the slot changes
// nothing, not even the generation.
void CAudioVizSlotManager::releaseSlot(int32_t index, uint32_t instance, bool removeName)
{
    SSlot& s = m_slots[index];
    CPacketStore* store;
    {
        std::lock_guard lock(s.packetMutex);
        if (s.owner != instance)
            return;
        s.owner = kNoOwner;
        store = s.packets;
        s.packets = nullptr;
    }
    releaseStore(s.packetMutex, store);
    std::lock_guard lock(m_mutex);
    if (removeName)
        removeNameRecord(s, instance);
    // Every release counts as a change: an instance waiting for this slot retries when the generation moves,
    // also when the owner's name record went earlier (on a change of its export slot). The owner is cleared
    // first, so a waiter that sees the new generation finds the slot free.
    bumpGeneration();
}

namespace {

// Deltas of one source add up until the owner takes the map. Two additions and one removal leave
// +1; one more removal gives 0 and the node goes, so the owner sees no entry. A removal after the
// owner took the +1 stays as -1.
void addDelta(CAudioVizSlotManager::SSlot& s, const CString& source, int32_t delta)
{
    std::lock_guard lock(s.listenerMutex);
    if (!s.pendingDeltas)
        s.pendingDeltas = poolNew<CAudioVizSlotManager::CCountMap>();
    bool inserted = false;
    auto* node = s.pendingDeltas->findOrInsert(source, &inserted);
    node->value += delta;
    if (node->value == 0)
        s.pendingDeltas->erase(node);
}

} // namespace

void CAudioVizSlotManager::addListener(int32_t index, const CString& source)
{
    addDelta(m_slots[index], source, +1);
}

void CAudioVizSlotManager::removeListener(int32_t index, const CString& source)
{
    addDelta(m_slots[index], source, -1);
}

CAudioVizSlotManager::CCountMap* CAudioVizSlotManager::takePendingDeltas(SSlot& s, ELock how)
{
    std::unique_lock lock(s.listenerMutex, std::defer_lock);
    // A busy mutex and an empty map both give null; in the busy case the deltas stay in place for
    // a later call.
    if (!take(lock, how))
        return nullptr;
    CCountMap* deltas = s.pendingDeltas;
    s.pendingDeltas = nullptr;
    return deltas;
}

// ---- Packet stores

void CAudioVizSlotManager::unlink(SPacketList& list, SSlotPacket* entry) noexcept
{
    (entry->prev ? entry->prev->next : list.head) = entry->next;
    (entry->next ? entry->next->prev : list.tail) = entry->prev;
    // Cleared links matter to the callers: an entry put at the end of another chain ends it
    // properly, but a caller walking the list must read the neighbour before unlinking.
    entry->next = entry->prev = nullptr;
}

// False also comes back, in either lock mode, when a pool block is missing. Everything that can
// fail happens before the entry is linked, so a refused packet is still the caller's and the list
// is unchanged; a store created on the way may stay behind empty.
bool CAudioVizSlotManager::storeSlotPacket(SSlot& s, const CString& source, CAudioVizData* packet,
                                           uint32_t requiredReaders, double storeTime, ELock how)
{
    std::unique_lock lock(s.packetMutex, std::defer_lock);
    if (!take(lock, how))
        return false;
    // On an audio thread the entry, the store and its node come from the pool's reserve, never the system heap;
    // with a block missing the packet is refused (its producer counts the loss) without a throw.
    CUlmMemPool& pool = CUlmMemAllocator::pool();
    void* room = pool.allocateNoHeap(sizeof(SSlotPacket));
    if (!room)
        return false;
    if (!s.packets)
    {
        void* block = pool.allocateNoHeap(sizeof(CPacketStore));
        if (!block)
        {
            pool.deallocate(room);
            return false;
        }
        s.packets = ::new (block) CPacketStore;
    }
    CPacketStore::Node* node = s.packets->find(source);
    if (!node)
    {
        void* block = pool.allocateNoHeap(sizeof(CPacketStore::Node));
        try
        {
            node = block ? ::new (block) CPacketStore::Node(source) : nullptr; // a long name copies its text
        }
        catch (const std::bad_alloc&)
        {
            pool.deallocate(block);
            node = nullptr;
        }
        if (!node)
        {
            pool.deallocate(room);
            return false;
        }
        // The lookup above missed and the mutex is still held, so linking cannot create a second
        // node for this name.
        s.packets->linkUnlinked(node);
    }
    SPacketList& list = node->value;
    SSlotPacket* entry = ::new (room) SSlotPacket;
    entry->storeTime = storeTime;
    entry->packet = packet;
    entry->requiredReaders = requiredReaders;
    entry->prev = list.tail;
    (list.tail ? list.tail->next : list.head) = entry;
    list.tail = entry;
    return true;
}

// Each list is walked from its oldest entry and left at the first one young enough. With now =
// 10.0 the limit is 9.25: an entry stored at 9.0 goes, one stored at exactly 9.25 stays. This
// relies on store times not decreasing within a list. Emptied lists keep their node in the store.
void CAudioVizSlotManager::expireSlotPackets(SSlot& s, double now, ELock how)
{
    SSlotPacket* expired = nullptr;
    SSlotPacket** expiredTail = &expired;
    {
        std::unique_lock lock(s.packetMutex, std::defer_lock);
        if (!take(lock, how) || !s.packets)
            return;
        const double limit = now - kExpirySeconds;
        for (auto& node : *s.packets)
        {
            SPacketList& list = node.value;
            while (list.head && list.head->storeTime < limit)
            {
                SSlotPacket* entry = list.head;
                unlink(list, entry);
                *expiredTail = entry;
                expiredTail = &entry->next;
            }
        }
        unshare(expired);
    }
    freeChain(expired);
}

CAudioVizSlotManager::SSlotPacket* CAudioVizSlotManager::detachList(SSlot& s, const CString& source)
{
    if (!s.packets)
        return nullptr;
    auto* node = s.packets->find(source);
    if (!node)
        return nullptr;
    // The head must be read before the erase destroys the node. The list holds bare pointers, so
    // erasing it frees no entry and the chain passes to the caller.
    SSlotPacket* chain = node->value.head;
    s.packets->erase(node);
    return chain;
}

void CAudioVizSlotManager::removeSlotPackets(SSlot& s, const CString& source)
{
    // Locks the mutex a second time while the caller holds it, which works because it is
    // recursive; the entries are therefore freed under the caller's lock.
    releaseEntries(s.packetMutex, detachList(s, source));
}

// True also when the source had nothing stored; only a busy mutex calls for another attempt.
bool CAudioVizSlotManager::tryRemoveSlotPackets(SSlot& s, const CString& source)
{
    SSlotPacket* chain;
    {
        std::unique_lock lock(s.packetMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        chain = detachList(s, source);
        unshare(chain);
    }
    freeChain(chain);
    return true;
}

void CAudioVizSlotManager::unshare(SSlotPacket* chain) noexcept
{
    // A count of 3 (slot and two readers) becomes 2 and the entry forgets the packet, which the
    // readers now keep alive. A count of 1 is left alone: no reader holds that packet, so
    // freeChain can delete it without the lock.
    for (; chain; chain = chain->next)
        if (chain->packet && chain->packet->refCount >= 2)
        {
            --chain->packet->refCount;
            chain->packet = nullptr;
        }
}

void CAudioVizSlotManager::freeChain(SSlotPacket* chain) noexcept
{
    while (chain)
    {
        SSlotPacket* entry = chain;
        chain = entry->next;
        freeEntry(entry);
    }
}

void CAudioVizSlotManager::releaseEntries(platform::RecursiveMutex& packetMutex, SSlotPacket* chain) noexcept
{
    if (!chain)
        return;
    {
        std::lock_guard lock(packetMutex);
        unshare(chain);
    }
    freeChain(chain);
}

// Walks the store without a lock, so the store must already be out of reach of other threads. The
// mutex is taken once per source, for the reference counts alone.
void CAudioVizSlotManager::releaseStore(platform::RecursiveMutex& packetMutex, CPacketStore* store) noexcept
{
    if (!store)
        return;
    for (auto& node : *store)
    {
        releaseEntries(packetMutex, node.value.head);
        node.value = SPacketList{};
    }
    poolDelete(store);
}

bool CAudioVizSlotManager::clearStore(SSlot& s, uint32_t owner, ELock how) noexcept
{
    CPacketStore* store = nullptr;
    {
        std::unique_lock lock(s.packetMutex, std::defer_lock);
        if (!take(lock, how))
            return false;
        // A changed owner and an empty store both report true, since there is nothing to try
        // again.
        if (s.owner != owner)
            return true;
        store = std::exchange(s.packets, nullptr);
        if (store)
            for (auto& node : *store)
                unshare(node.value.head);
    }
    if (!store)
        return true;
    for (auto& node : *store)
    {
        freeChain(node.value.head);
        node.value = SPacketList{};
    }
    poolDelete(store);
    return true;
}

void CAudioVizSlotManager::takeSlotPackets(SSlot& s, const CString& source, uint32_t reader,
                                           CArray<CAudioVizData*, 8>& out)
{
    SSlotPacket* done = nullptr;
    {
        std::lock_guard lock(s.packetMutex);
        if (!s.packets)
            return;
        auto* node = s.packets->find(source);
        if (!node)
            return;
        SPacketList& list = node->value;
        // Walking back from the newest entry can stop at the first one this reader has taken,
        // because an earlier take went on from there to all older ones. With A, B, C stored and A
        // already taken, out receives C, then B.
        for (SSlotPacket* entry = list.tail; entry && !entry->readers.contains(reader);)
        {
            SSlotPacket* older = entry->prev;
            entry->packet->addRef();
            out.add(entry->packet);
            // The current reader is counted before it is recorded. With two required readers the
            // first is added to the list, and the second makes 1 + 1 and unlinks the entry; a
            // requirement of 0 or 1 removes it at the first take.
            if (uint32_t(entry->readers.count()) + 1 >= entry->requiredReaders)
            {
                unlink(list, entry);
                entry->next = done;
                done = entry;
            }
            else
                entry->readers.add(reader);
            entry = older;
        }
    }
    releaseEntries(s.packetMutex, done);
}

// Packets on their last reference are gathered at the front of the same array, which never
// overtakes the loop. Counts of 2, 1, 3 become 1, 1, 2, and only the second packet is released
// after unlocking.
void CAudioVizSlotManager::dropTakenPackets(SSlot& s, CArray<CAudioVizData*, 8>& taken) noexcept
{
    int32_t last = 0;
    {
        std::lock_guard lock(s.packetMutex);
        for (CAudioVizData* packet : taken)
        {
            if (packet->refCount >= 2)
                --packet->refCount;
            else
                taken[last++] = packet;
        }
    }
    for (int32_t i = 0; i < last; ++i)
        taken[i]->release();
    taken.clear();
}

// ---- Names

bool CAudioVizSlotManager::removeNameRecord(SSlot& s, uint32_t instance)
{
    for (int32_t i = 0; i < s.names.count(); ++i)
    {
        if (s.names[i]->instance != instance)
            continue;
        s.names.removeAt(i);
        // Entry 0 is the name shown, so removing a later record changes nothing visible.
        return i == 0 || s.names.isEmpty();
    }
    return false;
}

// The generation moves only when a shown name changes. A record added behind another instance's,
// or renamed there, goes unannounced; it becomes visible, with a change, once the records before
// it are gone.
void CAudioVizSlotManager::setSlotName(const CIntMap<CString>& names, uint32_t instance)
{
    std::lock_guard lock(m_mutex);
    bool changed = false;
    for (int32_t index = 0; index < kSlotCount; ++index)
        if (!m_slots[index].names.isEmpty() && !names.find(index))
            changed |= removeNameRecord(m_slots[index], instance);
    for (const auto& node : names)
    {
        if (node.key < 0 || node.key >= kSlotCount)
            continue;
        SSlot& s = m_slots[node.key];
        int32_t found = -1;
        for (int32_t i = 0; i < s.names.count() && found < 0; ++i)
            if (s.names[i]->instance == instance)
                found = i;
        if (found >= 0)
        {
            if (!(s.names[found]->name == node.value))
            {
                s.names[found]->name = node.value;
                changed |= found == 0;
            }
        }
        else
        {
            changed |= s.names.isEmpty();
            s.names.addNew(instance, node.value);
        }
    }
    if (changed)
        bumpGeneration();
}

// The count precedes the records, so the slots are walked twice under one lock to keep both in
// agreement. With slots 2 and 7 named, the stream gets 2, then 2 and its name, then 7 and its
// name.
CError* CAudioVizSlotManager::writeSlotNames(COutputStream& out)
{
    std::lock_guard lock(m_mutex);
    uint32_t named = 0;
    for (const SSlot& s : m_slots)
        named += s.names.isEmpty() ? 0 : 1;
    CError* error = out.writeU32(named);
    for (int32_t index = 0; !error && index < kSlotCount; ++index)
    {
        if (m_slots[index].names.isEmpty())
            continue;
        error = out.writeU32(uint32_t(index));
        if (!error)
            error = out.writeString(m_slots[index].names[0]->name);
    }
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

CString CAudioVizSlotManager::slotName(int32_t index)
{
    std::lock_guard lock(m_mutex);
    const SSlot& s = m_slots[index];
    return s.names.isEmpty() ? CString() : s.names[0]->name;
}

} // namespace ulm
