#include "Audio/CAudioVizCollector.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioVizCollector";

// The parameters the slot names are made of, in the order of ENameParam (the options come from attributes).
constexpr const char* kGroupNamesParam = "plugin.modMain.io-params.group-names";
constexpr const char* kInstanceNameParam = "plugin.modMain.instance-name";
constexpr const char* kTrackNameParam = "plugin.modMain.host-track-name";

// A back-quote in a name would open a "`key=" field of the slot name text.
CString withoutBackQuotes(const CString& text)
{
    return CString::replaceChar(text, '`', '\'');
}

// The export values of the 8 groups, rounded half away from zero: element 0 of group g, else the first
// default; 0 without a parameter or information. Not finite values are marked in `finite`.
void readExportValues(CAudioParam* param, int64_t (&values)[CAudioVizCollector::kGroups],
                      bool (&finite)[CAudioVizCollector::kGroups])
{
    for (uint32_t g = 0; g < CAudioVizCollector::kGroups; ++g)
    {
        values[g] = 0;
        finite[g] = true;
    }
    if (!param) return;
    CRegistryLock lock(param);
    if (!param->getInfo()) return;
    const CAudioParamStorage& stored = param->values();
    const double fallback = param->defaults().getElementValue(0, 0, 0.0);
    for (uint32_t g = 0; g < CAudioVizCollector::kGroups; ++g)
    {
        const int32_t group = int32_t(g);
        const double v = group < stored.groupCount() && stored.elementCount(group) >= 1 ? stored.groupValues(group)[0]
                                                                                        : fallback;
        finite[g] = std::isfinite(v);
        values[g] = finite[g] ? roundToInt<int64_t>(v) : 0;
    }
}

// The oldest queued packet from the lost packet's producer, else the packet about to be queued, takes the lost
// one's figures.
template <class TQueue>
void foldIntoNext(TQueue& queue, const CAudioVizData& lost, CAudioVizData& incoming) noexcept
{
    for (CAudioVizData* next : queue)
        if (next->sameProducer(lost))
        {
            next->foldLost(lost);
            return;
        }
    if (incoming.sameProducer(lost)) incoming.foldLost(lost);
}

} // namespace

CObject* CAudioVizCollector::create()
{
    return new CAudioVizCollector;
}

CAudioVizCollector::CAudioVizCollector()
{
    for (CNameParamListener& listener : m_nameListeners)
        listener.setOwner(this);
}

CAudioVizCollector::~CAudioVizCollector()
{
    retire();
    deleteQueues(m_queues);
    m_queues = nullptr;
    deleteQueues(m_spareQueues);
    m_spareQueues = nullptr;
    deleteQueues(m_standbyQueues);
    m_standbyQueues = nullptr;
    while (void* link = m_handedBackQueues.pop())
        deleteQueues(static_cast<CQueueMap*>(static_cast<SQueueMapLink*>(link)));
    for (SSource* source : m_listenedSources)
    {
        CUlmMemAllocator::pool().setAside(sizeof(CAudioVizDataMeter), -kMaxQueued);
        source->listened = false;
    }
    freePendingRefs(m_pending);
    m_pending = nullptr;
    while (void* given = m_givenBack.pop())
        freePendingRefs(static_cast<CPendingRefs*>(given));
    poolDelete(m_pendingSlotListeners);
    m_pendingSlotListeners = nullptr;
    for (auto& node : m_sources)
        releaseSlotRefused(node.value);
}

CError* CAudioVizCollector::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamDef* enableDef = nullptr;
    if (CError* error = findObjectChecked(enableDef, CString("shared::audio.param-enable-viz")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioEnv* env = nullptr;
    if (CError* error = findObjectByAttr(env, CString("env"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamCollector* params = nullptr;
    if (CError* error = findObjectByAttr(params, CString("param-collector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    attach(env, params, &enableDef->getInfo());
    return initExport();
}

void CAudioVizCollector::deinit()
{
    deinitExport();
    CObject::deinit();
}

void CAudioVizCollector::attach(CAudioEnv* env, CAudioParamCollector* params, const CAudioParamInfo* enableInfo) noexcept
{
    m_env = env;
    m_params = params;
    m_enableInfo = enableInfo;
}

CAudioVizCollector::SSource* CAudioVizCollector::getSource(const CString& name)
{
    SSource* source = nullptr;
    bool inserted = false;
    {
        platform::SpinLockGuard guard(m_sourcesLock);
        auto* node = m_sources.findOrInsert(name, &inserted);
        source = &node->value;
        if (inserted)
        {
            source->collector = this;
            source->name = name;
        }
    }
    // The switch on the audio thread then needs no lookup.
    if (inserted && !CAudioEnv::isAudioThread()) prepareEnable(*source);
    return source;
}

void CAudioVizCollector::prepareEnable(SSource& source)
{
    // The switch gets its description on the main side, so that an editor's first open only changes a value on
    // the audio thread, where building the parameter's storage would take from the pool.
    CAudioParam* param = resolveEnable(source);
    if (!param || !m_enableInfo || param->getInfo() || CAudioEnv::isAudioThread()) return;
    CRegistryLock lock(param);
    if (!param->getInfo()) param->setInfo(*m_enableInfo, &lock);
}

CAudioParam* CAudioVizCollector::resolveEnable(SSource& source)
{
    CAudioParam* param = source.enableParam.load(std::memory_order_acquire);
    if (param || !m_params) return param;
    param = m_params->findParam(source.name + "-enable");
    source.enableParam.store(param, std::memory_order_release);
    return param;
}

void CAudioVizCollector::addSourceRef(SSource* source)
{
    if (!source) return;
    prepareEnable(*source);
    noteListened(*source);
    prepareSpareQueues();
    recordDelta(source, 1);
}

void CAudioVizCollector::noteListened(SSource& source)
{
    {
        std::lock_guard mainSide(m_spareMutex);
        if (!source.listened)
        {
            // A listened source's queue may fill before the first reply comes to top the pool up (an editor
            // just opened, a render faster than the replies): the pool keeps a queue's worth of its packets.
            source.listened = true;
            m_listenedSources.add(&source);
            CUlmMemAllocator::pool().setAside(sizeof(CAudioVizDataMeter), kMaxQueued);
        }
    }
    CUlmMemAllocator::pool().topUpReserves();
}

void CAudioVizCollector::reserveQueues(CQueueMap& queues)
{
    for (SSource* source : m_listenedSources)
    {
        CQueue& queue = queues[source];
        if (queue.capacity() < uint32_t(kMaxQueued)) queue.reserve(uint32_t(kMaxQueued));
    }
}

void CAudioVizCollector::prepareSpareQueues()
{
    std::lock_guard mainSide(m_spareMutex);
    adoptHandedBackQueues();
    // Built outside the queue lock, owned here alone meanwhile. The slot is put back as it was found unless the
    // audio thread or a stop filled it in the meantime.
    CQueueMap* spare = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        spare = std::exchange(m_spareQueues, nullptr);
    }
    if (!spare) spare = std::exchange(m_standbyQueues, nullptr);
    if (!spare) spare = poolNew<CQueueMap>();
    if (!spare) return;
    reserveQueues(*spare);
    if (m_standbyQueues) reserveQueues(*m_standbyQueues);
    keepOrDeleteQueues(spare);
}

void CAudioVizCollector::keepOrDeleteQueues(CQueueMap* queues) noexcept
{
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (!m_spareQueues) std::swap(m_spareQueues, queues);
    }
    if (!m_standbyQueues) std::swap(m_standbyQueues, queues);
    deleteQueues(queues);
}

void CAudioVizCollector::adoptHandedBackQueues() noexcept
{
    while (void* link = m_handedBackQueues.pop())
    {
        CQueueMap* queues = static_cast<CQueueMap*>(static_cast<SQueueMapLink*>(link));
        if (!m_standbyQueues)
            m_standbyQueues = queues;
        else
            deleteQueues(queues);
    }
}

void CAudioVizCollector::ensureSpareQueues()
{
    // The audio thread only ever takes the spare, and a stop puts back what it takes: one found here is there
    // for the next packets.
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (m_spareQueues) return;
    }
    prepareSpareQueues();
}

void CAudioVizCollector::releaseSourceRef(SSource* source)
{
    if (source) recordDelta(source, -1);
}

void CAudioVizCollector::recordDelta(SSource* source, int32_t delta)
{
    if (!m_env) return;
    // A list the audio thread gave back, or one made outside the lock; kept only when there is no pending list
    // yet, else kept for the next time. Lists given back beyond one are freed here, on the main side.
    CPendingRefs* spare = static_cast<CPendingRefs*>(m_givenBack.pop());
    while (void* more = m_givenBack.pop())
        freePendingRefs(static_cast<CPendingRefs*>(more));
    if (spare)
        spare->deltas.clear();
    else if (!(spare = poolNew<CPendingRefs>()))
        throw std::bad_alloc();
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (!m_pending) std::swap(m_pending, spare);
        bool found = false;
        for (SRefDelta& entry : m_pending->deltas)
            if (entry.source == source)
            {
                entry.delta += delta;
                found = true;
                break;
            }
        if (!found) m_pending->deltas.add(SRefDelta{source, delta});
    }
    if (spare) m_givenBack.push(spare);
}

CAudioVizCollector::CPendingRefs* CAudioVizCollector::takePendingRefs()
{
    if (!m_env) return nullptr;
    platform::SpinLockGuard guard(m_env->spinLock);
    return std::exchange(m_pending, nullptr);
}

void CAudioVizCollector::freePendingRefs(CPendingRefs* pending)
{
    poolDelete(pending);
}

void CAudioVizCollector::givePendingRefsBack(CPendingRefs* pending) noexcept
{
    if (pending) m_givenBack.push(pending);
}

CAudioVizCollector::CQueueMap::Node* CAudioVizCollector::findOrAddQueue(CQueueMap& queues, SSource* source) noexcept
{
    // A new entry comes from the pool without a throw: on an audio thread with its reserve dry there is none.
    if (CQueueMap::Node* node = queues.find(source)) return node;
    void* block = CUlmMemAllocator::pool().allocateNoHeap(sizeof(CQueueMap::Node));
    if (!block) return nullptr;
    auto* node = ::new (block) CQueueMap::Node(source);
    queues.linkUnlinked(node);
    return node;
}

bool CAudioVizCollector::submitPacket(SSource* source, CAudioVizData* packet)
{
    if (!packet) return true;
    bool delivered = true;
    if (source && exportPacket(*source, packet, delivered)) return delivered;
    // Nobody listens locally.
    if (!source || source->totalRefs == source->slotRefs)
    {
        packet->release();
        return true;
    }
    CAudioVizData* dropped = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        // The main side makes the maps: without one the packet is dropped.
        if (!m_queues) m_queues = std::exchange(m_spareQueues, nullptr);
        // A map emptied by the last listeners' switch off (an editor closed before any reply) lacks the queues
        // reserved since for new listeners: the spare has them, so the audio thread moves over to it.
        else if (m_queues->isEmpty() && m_spareQueues)
            std::swap(m_queues, m_spareQueues);
        CQueueMap::Node* entry = m_queues ? findOrAddQueue(*m_queues, source) : nullptr;
        if (!entry)
        {
            dropped = packet;
            packet = nullptr;
            delivered = false;
        }
        else
        {
            CQueue& queue = entry->value;
            // The audio thread never grows a queue's storage. One without the room the main side reserves (a
            // listener newer than the map the audio thread holds) keeps its newest packets until the next reply.
            if (queue.capacity() < kInlinePackets) queue.reserve(kInlinePackets); // the inline room
            const uint32_t room = std::min(uint32_t(kMaxQueued), queue.capacity());
            if (uint32_t(queue.count()) >= room)
            {
                dropped = queue[0];
                queue.removeAt(0);
                // The reader still gets what it showed (a clip) with the next packet of that producer.
                foldIntoNext(queue, *dropped, *packet);
            }
            packet->exportSlot = CAudioVizData::kOwnSlot;
            queue.add(packet);
        }
    }
    if (dropped)
    {
        m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
        dropped->release();
    }
    return delivered;
}

bool CAudioVizCollector::takeExportAssignmentChanged()
{
    if (!m_env) return false;
    platform::SpinLockGuard guard(m_env->spinLock);
    return std::exchange(m_exportChanged, false);
}

void CAudioVizCollector::processBlock(CPendingRefs* pending, bool exportAssignmentChanged)
{
    if (m_enableRetries > 0) retryEnables();
    if (m_announceRetry) postAnnouncement();
    processExport(exportAssignmentChanged);
    if (!pending) return;
    for (const SRefDelta& entry : pending->deltas)
        changeSourceRefs(entry.source, entry.delta);
}

void CAudioVizCollector::changeSourceRefs(SSource* source, int32_t delta, int32_t group)
{
    if (!source) return;
    const int64_t old = source->totalRefs;
    const bool switchOn = delta > 0 && old == 0;
    // A release that clamps a positive total to 0 switches off like the last release.
    const bool switchOff = delta < 0 && old > 0 && old + delta <= 0;
    int64_t total = old + delta;
    if (group >= 0 && group < int32_t(kGroups))
    {
        source->slotRefs = uint32_t(std::max<int64_t>(0, int64_t(source->slotRefs) + delta));
        source->groupRefs[group] += delta;
    }
    source->totalRefs = uint32_t(total < 0 ? 0 : total);
    if (!switchOn && !switchOff) return;
    if (switchOff) dropQueued(source);
    switchEnable(*source, switchOn ? 1.0 : 0.0);
}

void CAudioVizCollector::dropQueued(SSource* source)
{
    // The packets are taken out under the lock and released after it. The emptied queue keeps its storage for
    // the source's next listener: a full one is past the pool's blocks, and freeing it here would be a call to
    // the system heap on the audio thread. It goes to the main side with its map.
    CAudioVizData* taken[kMaxQueued];
    int32_t n = 0;
    {
        platform::SpinLockGuard guard(m_queueLock);
        CQueue* queue = m_queues ? m_queues->findValue(source) : nullptr;
        if (queue)
        {
            n = std::min(queue->count(), kMaxQueued);
            for (int32_t i = 0; i < n; ++i)
                taken[i] = (*queue)[i];
            queue->clear();
            // A map left without packets (the last listeners gone before any reply) becomes the spare, where
            // the main side reserves the queues of new listeners: the audio thread moves over to the spare.
            bool holdsPackets = false;
            for (auto it = m_queues->begin(); !holdsPackets && it != m_queues->end(); ++it)
                holdsPackets = !it->value.isEmpty();
            if (!holdsPackets) std::swap(m_queues, m_spareQueues);
        }
    }
    for (int32_t i = 0; i < n; ++i)
        taken[i]->release();
}

bool CAudioVizCollector::setEnable(SSource& source, double value)
{
    CAudioParam* param = resolveEnable(source);
    if (!param) return true;
    SAudioParamChangeContext context;
    {
        // The audio thread never waits for a parameter's lock.
        CRegistryLock lock(param, nullptr, std::try_to_lock);
        if (!lock.held()) return false;
        // Nor for the listeners' locks: on the audio thread they are told on the main side. A parameter whose
        // filters or program registry derive other values from this one tells them at once.
        context.quiet = CAudioEnv::isAudioThread() && m_params && param->filterCount() == 0 &&
                        !param->getProgramRegistry();
        if (!param->getInfo() && m_enableInfo) param->setInfo(*m_enableInfo, &lock, context);
        param->setValue(0, this, &lock, value, context);
    }
    if (context.quiet)
    {
        source.announceOwed.store(true);
        postAnnouncement();
    }
    return true;
}

void CAudioVizCollector::postAnnouncement()
{
    // A post the notice queue refused (full) is made again at the next block.
    m_announceRetry = !m_params->postOnce(m_announcePending, &m_enableAnnouncer) && !m_announcePending.load();
}

void CAudioVizCollector::announceEnables(uint32_t, double)
{
    // Cleared first: a switch from now on posts anew, and one made before is found below.
    m_announcePending.store(false);
    constexpr int32_t kBatch = 16;
    for (int32_t n = kBatch; n == kBatch;)
    {
        SSource* owed[kBatch];
        n = 0;
        {
            platform::SpinLockGuard guard(m_sourcesLock);
            for (auto it = m_sources.begin(); it != m_sources.end() && n < kBatch; ++it)
                if (it->value.announceOwed.exchange(false)) owed[n++] = &it->value;
        }
        for (int32_t i = 0; i < n; ++i)
            if (CAudioParam* param = owed[i]->enableParam.load(std::memory_order_acquire))
                param->announceValues(0, this);
    }
}

void CAudioVizCollector::switchEnable(SSource& source, double value)
{
    source.enableWanted = value;
    const bool done = setEnable(source, value);
    if (done == !source.enablePending) return;
    source.enablePending = !done;
    m_enableRetries += done ? -1 : 1;
}

void CAudioVizCollector::retryEnables()
{
    // Map nodes stay where they are: the waiting sources are picked under the lock and switched after it.
    constexpr int32_t kBatch = 16;
    SSource* waiting[kBatch];
    int32_t n = 0;
    {
        platform::SpinLockGuard guard(m_sourcesLock);
        for (auto it = m_sources.begin(); it != m_sources.end() && n < kBatch; ++it)
            if (it->value.enablePending) waiting[n++] = &it->value;
    }
    for (int32_t i = 0; i < n; ++i)
        switchEnable(*waiting[i], waiting[i]->enableWanted);
}

CError* CAudioVizCollector::buildVizData(COutputStream& out, double frameRate)
{
    double streamTime = 0.0;
    if (m_env)
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        streamTime = m_env->vizStreamTime;
        if (std::isfinite(frameRate) && frameRate > 0.0) m_env->frameRateMain = frameRate;
    }
    ensureSpareQueues();
    CQueueMap* taken = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        taken = std::exchange(m_queues, nullptr);
    }
    CError* error = out.writeDouble(streamTime);
    if (!error && taken)
    {
        CWriteSeqBuffer scratch;
        for (auto it = taken->begin(); !error && it != taken->end(); ++it)
        {
            const CQueue& queue = it->value;
            if (queue.isEmpty()) continue;
            error = out.writeU32(uint32_t(queue.count()));
            if (!error) error = out.writeString(it->key->name);
            for (int32_t i = 0; !error && i < queue.count(); ++i)
            {
                const CAudioVizData& packet = *queue[i];
                error = packet.write(scratch);
                if (!error) error = out.writeU32(packet.type);
                if (!error) error = out.writeU32(scratch.getSize());
                if (!error) error = scratch.writeTo(out);
                scratch.reset();
            }
        }
    }
    bool namesChanged = false;
    if (!error && m_slotManager) error = writeExportBlocks(out, namesChanged);
    if (!error) error = out.writeU32(0);
    recycleQueues(taken);
    // Packets released above go back to the reserve the audio thread may have drawn on.
    CUlmMemAllocator::pool().topUpReserves();
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (namesChanged) notifyListeners(nullptr);
    return nullptr;
}

void CAudioVizCollector::clearQueues() noexcept
{
    // The host may stop on its processing thread: nothing here frees or grows storage or waits for a lock.
    m_stops.fetch_add(1, std::memory_order_release);
    CQueueMap* taken = nullptr;
    CQueueMap* spare = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        taken = std::exchange(m_queues, nullptr);
        spare = std::exchange(m_spareQueues, nullptr);
    }
    if (const uint32_t busy = clearExportSlots((1u << kGroups) - 1))
        m_slotClearsOwed.fetch_or(busy, std::memory_order_relaxed);
    if (taken) emptyQueues(*taken);
    if (spare) emptyQueues(*spare);
    // The spare the main side reserved stays the spare, ready when processing starts again. A map that finds its
    // slot filled meanwhile (a reply made a spare) goes to the main side, which keeps it as the standby.
    if (!spare) std::swap(spare, taken);
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (!m_spareQueues) std::swap(m_spareQueues, spare);
    }
    for (CQueueMap* left : {spare, taken})
        if (left) m_handedBackQueues.push(static_cast<SQueueMapLink*>(left));
}

int32_t CAudioVizCollector::queuedCount(SSource* source)
{
    platform::SpinLockGuard guard(m_queueLock);
    if (!m_queues) return -1;
    const CQueue* queue = m_queues->findValue(source);
    return queue ? queue->count() : -1;
}

void CAudioVizCollector::recycleQueues(CQueueMap* queues) noexcept
{
    std::lock_guard mainSide(m_spareMutex);
    adoptHandedBackQueues();
    if (!queues) return;
    emptyQueues(*queues);
    for (auto it = queues->begin(); it != queues->end(); ++it)
        if (it->value.capacity() < uint32_t(kMaxQueued)) it->value.reserve(uint32_t(kMaxQueued));
    keepOrDeleteQueues(queues);
}

void CAudioVizCollector::emptyQueues(CQueueMap& queues) noexcept
{
    for (auto it = queues.begin(); it != queues.end(); ++it)
    {
        for (CAudioVizData* packet : it->value)
            packet->release();
        it->value.clear();
    }
}

void CAudioVizCollector::deleteQueues(CQueueMap* queues) noexcept
{
    if (!queues) return;
    queues->clear([](CQueue& queue) {
        for (CAudioVizData* packet : queue)
            packet->release();
    });
    poolDelete(queues);
}

// ---- Export slots

void CAudioVizCollector::addSlotListener(uint32_t slot, const CString& name)
{
    changeSlotListener(slot, name, +1);
}

void CAudioVizCollector::removeSlotListener(uint32_t slot, const CString& name)
{
    changeSlotListener(slot, name, -1);
}

void CAudioVizCollector::changeSlotListener(uint32_t slot, const CString& name, int32_t delta)
{
    if (slot >= uint32_t(CAudioVizSlotManager::kSlotCount))
        return; // nothing indexes past the last slot
    if (m_slotManager)
    {
        if (delta > 0)
            m_slotManager->addListener(int32_t(slot), name);
        else
            m_slotManager->removeListener(int32_t(slot), name);
    }
    // Made outside the spin lock: the map's first use and a name's first array may allocate.
    CSlotDeltas* fresh = poolNew<CSlotDeltas>();
    {
        platform::SpinLockGuard guard(m_slotListenerLock);
        if (!m_pendingSlotListeners)
            std::swap(m_pendingSlotListeners, fresh);
        auto& deltas = m_pendingSlotListeners->findOrInsert(name)->value;
        SSlotDelta* found = nullptr;
        for (SSlotDelta& d : deltas)
            if (d.slot == slot)
                found = &d;
        if (found)
            found->delta += delta;
        else
            deltas.add(SSlotDelta{slot, delta});
    }
    poolDelete(fresh);
}

int32_t CAudioVizCollector::pendingSlotDelta(const CString& name, uint32_t slot)
{
    platform::SpinLockGuard guard(m_slotListenerLock);
    if (!m_pendingSlotListeners)
        return 0;
    const auto* node = m_pendingSlotListeners->find(name);
    if (!node)
        return 0;
    for (const SSlotDelta& d : node->value)
        if (d.slot == slot)
            return d.delta;
    return 0;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& out)
{
    CError* error = m_slotManager ? m_slotManager->writeSlotNames(out) : out.writeU32(0);
    return error ? ULM_ERROR_PASS(error, kUnit, getFullName()) : nullptr;
}

// ---- Export path

CError* CAudioVizCollector::initExport()
{
    const CString slotParam = getAttrString("export-slot-param");
    if (slotParam.isEmpty() || !m_params) return nullptr;
    m_slotManager = &CAudioVizSlotManager::join(m_instance);
    m_namesGenerationSeen = 0xFFFFFFFFu;
    // A collector initialised again starts with no slot and looks at the assignment at its first block.
    for (int32_t& index : m_slotIndex)
        index = kNotExported;
    m_retry = false;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        m_exportChanged = true;
    }
    m_exportParam = m_params->findParam(slotParam);
    m_exportListener.attach(m_params, CUpdateKey(static_cast<const void*>(m_exportParam)));
    const CString names[kNameParamCount] = {CString(kGroupNamesParam), CString(kInstanceNameParam),
                                            CString(kTrackNameParam), getAttrString("export-opt-param1"),
                                            getAttrString("export-opt-param2")};
    for (int32_t i = 0; i < kNameParamCount; ++i)
    {
        // An option without a name reads 0.
        if (names[i].isEmpty()) continue;
        m_nameParams[i] = m_params->findParam(names[i]);
        m_nameListeners[i].attach(m_params, CUpdateKey(static_cast<const void*>(m_nameParams[i])));
    }
    m_exportOpen.store(true, std::memory_order_release);
    updateExportSlotNames();
    return nullptr;
}

void CAudioVizCollector::deinitExport()
{
    if (!m_slotManager) return;
    m_exportOpen.store(false, std::memory_order_release);
    m_exportListener.detach();
    for (CNameParamListener& listener : m_nameListeners)
        listener.detach();
    for (uint32_t g = 0; g < kGroups; ++g)
        if (m_heldSlots[g].exchange(nullptr, std::memory_order_acq_rel))
            m_slotManager->releaseSlot(m_slotIndex[g], m_instance);
    m_heldCount = 0;
    // Name records of slots this instance only waited for go too: editors must not list an instance that is gone.
    std::lock_guard names(m_namesMutex);
    m_slotManager->setSlotName(CIntMap<CString>(), m_instance);
}

void CAudioVizCollector::CExportSlotParamListener::onUpdate(const SUpdateInfo*)
{
    CAudioVizCollector* owner = getOwner();
    if (!owner || !owner->m_env) return;
    {
        platform::SpinLockGuard guard(owner->m_env->spinLock);
        owner->m_exportChanged = true;
    }
    owner->scheduleNamesUpdate();
}

void CAudioVizCollector::CNameParamListener::onUpdate(const SUpdateInfo*)
{
    if (CAudioVizCollector* owner = getOwner()) owner->scheduleNamesUpdate();
}

void CAudioVizCollector::scheduleNamesUpdate()
{
    // The notification comes with the changed parameter's lock held; the update reads the other parameters
    // under theirs, so it waits until the changing thread holds none (two threads changing two of them would
    // otherwise take the locks in opposite orders).
    if (m_params) m_params->postOnce(m_namesPending, &m_namesWriter);
}

void CAudioVizCollector::CNamesWriter::performParamEdit(uint32_t, double)
{
    m_owner->m_namesPending.store(false);
    m_owner->updateExportSlotNames();
}

void CAudioVizCollector::updateExportSlotNames()
{
    if (!m_slotManager) return;
    std::lock_guard names(m_namesMutex);
    // After deinit nothing is published again.
    if (!m_exportOpen.load(std::memory_order_acquire)) return;
    int64_t slotValues[kGroups], options1[kGroups], options2[kGroups];
    bool slotFinite[kGroups], finite[kGroups];
    readExportValues(m_exportParam, slotValues, slotFinite);
    readExportValues(m_nameParams[kOption1], options1, finite);
    readExportValues(m_nameParams[kOption2], options2, finite);
    int32_t slots[kGroups];
    for (uint32_t g = 0; g < kGroups; ++g)
    {
        const bool inRange = slotFinite[g] && slotValues[g] >= 1 && slotValues[g] <= CAudioVizSlotManager::kSlotCount;
        slots[g] = inRange ? int32_t(slotValues[g] - 1) : kNotExported;
    }
    if (m_env)
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        for (uint32_t g = 0; g < kGroups; ++g)
            if (m_wantedSlots[g] != slots[g])
            {
                m_wantedSlots[g] = slots[g];
                m_exportChanged = true;
            }
    }

    CString owner;
    if (m_nameParams[kInstanceName]) owner = m_nameParams[kInstanceName]->getStringValue(0, 0);
    if (owner.isEmpty() && m_nameParams[kTrackName]) owner = m_nameParams[kTrackName]->getStringValue(0, 0);
    owner = withoutBackQuotes(owner);

    CIntMap<CString> texts;
    {
        CAudioParam* groupNames = m_nameParams[kGroupNames];
        CRegistryLock lock(groupNames);
        for (uint32_t g = 0; g < kGroups; ++g)
        {
            if (slots[g] < 0) continue;
            const CString group = groupNames ? groupNames->getStringValue(0, int32_t(g)) : CString();
            CString text = CString::fromInt(slots[g] + 1);
            text += ": ";
            text += owner;
            text += " (";
            text += withoutBackQuotes(group);
            text += ")`opt1=";
            text += CString::fromInt(options1[g]);
            text += "`opt2=";
            text += CString::fromInt(options2[g]);
            // A later group with the same slot replaces an earlier one's text.
            texts[slots[g]] = text;
        }
    }
    m_slotManager->setSlotName(texts, m_instance);
}

int32_t CAudioVizCollector::heldSlotIndex(uint32_t group) const noexcept
{
    return group < kGroups && m_heldSlots[group].load(std::memory_order_acquire) ? m_slotIndex[group] : kNotExported;
}

void CAudioVizCollector::processExport(bool changed)
{
    if (!m_slotManager) return;
    // Slots a stop found busy are emptied before this run's packets go in.
    if (const uint32_t owed = m_slotClearsOwed.exchange(0, std::memory_order_relaxed))
        if (const uint32_t busy = clearExportSlots(owed)) m_slotClearsOwed.fetch_or(busy, std::memory_order_relaxed);
    if (m_retry)
    {
        const uint32_t generation = m_slotManager->generation();
        changed = changed || generation != m_retryGeneration;
        m_retryGeneration = generation;
    }
    if (changed) updateExportSlots();
    if (m_heldCount <= 0) return;
    double now = 0.0;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        now = m_env->timePosition;
    }
    using ELock = CAudioVizSlotManager::ELock;
    for (uint32_t g = 0; g < kGroups; ++g)
    {
        CAudioVizSlotManager::SSlot* slot = m_heldSlots[g].load(std::memory_order_relaxed);
        if (!slot) continue;
        // Only tried: a reader holding the slot leaves this for the next block.
        m_slotManager->expireSlotPackets(*slot, now, ELock::kTry);
        CAudioVizSlotManager::CCountMap* deltas = m_slotManager->takePendingDeltas(*slot, ELock::kTry);
        if (!deltas) continue;
        // A source new to the slot takes the delta's own node as its entry: nothing is allocated here.
        while (CAudioVizSlotManager::CCountMap::Node* delta = deltas->first())
        {
            deltas->unlink(delta);
            const CString& name = delta->key;
            bool kept = false;
            if (auto* applied = slot->appliedCounts.find(name))
            {
                applied->value += delta->value;
                if (applied->value == 0) slot->appliedCounts.erase(applied);
            }
            else if (delta->value != 0)
                kept = slot->appliedCounts.linkUnlinked(delta);
            SSource* source = getSource(name);
            changeSourceRefs(source, delta->value, int32_t(g));
            // Packets nobody reads any more; a busy slot leaves them to expiry.
            if (source->slotRefs == 0) m_slotManager->tryRemoveSlotPackets(*slot, name);
            if (!kept) poolDelete(delta);
        }
        poolDelete(deltas);
    }
}

void CAudioVizCollector::updateExportSlots()
{
    if (!m_slotManager || !m_env) return;
    int32_t wanted[kGroups];
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        for (uint32_t g = 0; g < kGroups; ++g)
            wanted[g] = m_wantedSlots[g];
    }
    m_retry = false;
    // A slot freed after this reading moves the generation past it.
    m_retryGeneration = m_slotManager->generation();
    for (uint32_t g = 0; g < kGroups; ++g)
    {
        const int32_t now = wanted[g];
        const int32_t old = m_slotIndex[g];
        CAudioVizSlotManager::SSlot* held = m_heldSlots[g].load(std::memory_order_relaxed);
        if (now == old && (held || old == kNotExported)) continue;
        if (held)
        {
            --m_heldCount;
            for (const auto& node : held->appliedCounts)
                changeSourceRefs(getSource(node.key), -node.value, int32_t(g));
            m_heldSlots[g].store(nullptr, std::memory_order_release);
            // The names follow the parameters on their own thread; a group still naming this slot keeps its text.
            m_slotManager->releaseSlot(old, m_instance, false);
        }
        m_slotIndex[g] = now;
        if (now == kNotExported) continue;
        CAudioVizSlotManager::SSlot* slot = m_slotManager->acquireSlot(now, m_instance);
        if (!slot)
        {
            m_retry = true;
            continue;
        }
        m_heldSlots[g].store(slot, std::memory_order_release);
        ++m_heldCount;
        for (const auto& node : slot->appliedCounts)
            changeSourceRefs(getSource(node.key), node.value, int32_t(g));
    }
}

bool CAudioVizCollector::exportPacket(SSource& source, CAudioVizData* packet, bool& delivered)
{
    const uint32_t g = packet->group;
    if (g >= kGroups || source.groupRefs[g] <= 0) return false;
    CAudioVizSlotManager::SSlot* slot = m_heldSlots[g].load(std::memory_order_relaxed);
    if (!slot) return false;
    // Without a local listener the packet itself goes to the slot; else a copy, and the packet is queued.
    const bool slotOnly = source.totalRefs == source.slotRefs;
    CAudioVizData* copy = slotOnly ? packet : packet->clone();
    if (copy)
    {
        copy->exportSlot = uint32_t(m_slotIndex[g]);
        // The reading editor shows it as soon as it arrives.
        copy->time = 0.0;
        double now = 0.0;
        {
            platform::SpinLockGuard guard(m_env->spinLock);
            now = m_env->timePosition;
        }
        // What the slot refused of this producer before reaches its readers with this packet.
        CAudioVizData* refused = takeSlotRefused(source, g, *copy, now);
        if (refused) copy->foldLost(*refused);
        if (!m_slotManager->storeSlotPacket(*slot, source.name, copy, uint32_t(source.groupRefs[g]), now,
                                            CAudioVizSlotManager::ELock::kTry))
        {
            // Kept for the slot's readers alone: a local reader may have had it already.
            copy->time = now;
            copy->releaseLink = source.slotRefused[g];
            source.slotRefused[g] = copy;
            copy = nullptr;
        }
        if (refused) refused->release();
    }
    if (!copy)
    {
        m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
        // The local queue may still take it; a packet meant for the slot alone is lost.
        if (slotOnly) delivered = false;
    }
    return slotOnly;
}

CAudioVizData* CAudioVizCollector::takeSlotRefused(SSource& source, uint32_t group, const CAudioVizData& next,
                                                   double now) noexcept
{
    const uint32_t stops = m_stops.load(std::memory_order_acquire);
    if (source.refusedStops != stops)
    {
        releaseSlotRefused(source);
        source.refusedStops = stops;
    }
    for (CAudioVizData** link = &source.slotRefused[group]; CAudioVizData* kept = *link; link = &kept->releaseLink)
    {
        if (!kept->sameProducer(next)) continue;
        *link = std::exchange(kept->releaseLink, nullptr);
        if (kept->exportSlot == next.exportSlot && kept->time >= now - CAudioVizSlotManager::kExpirySeconds)
            return kept;
        kept->release();
        return nullptr;
    }
    return nullptr;
}

void CAudioVizCollector::releaseSlotRefused(SSource& source) noexcept
{
    for (CAudioVizData*& chain : source.slotRefused)
        while (CAudioVizData* kept = std::exchange(chain, nullptr))
        {
            chain = std::exchange(kept->releaseLink, nullptr);
            kept->release();
        }
}

CError* CAudioVizCollector::writeExportBlocks(COutputStream& out, bool& namesChanged)
{
    std::lock_guard lock(m_collectorMutex);
    const uint32_t generation = m_slotManager->generation();
    namesChanged = generation != m_namesGenerationSeen;
    m_namesGenerationSeen = generation;

    CSlotDeltas* pending = nullptr;
    {
        platform::SpinLockGuard guard(m_slotListenerLock);
        pending = std::exchange(m_pendingSlotListeners, nullptr);
    }
    if (pending)
    {
        for (const auto& node : *pending)
            for (const SSlotDelta& change : node.value)
            {
                if (change.delta == 0) continue;
                auto* applied = m_appliedSlotListeners.find(node.key);
                int32_t found = -1;
                if (applied)
                    for (int32_t i = 0; i < applied->value.count() && found < 0; ++i)
                        if (applied->value[i].slot == change.slot) found = i;
                if (found >= 0)
                {
                    SSlotDelta& entry = applied->value[found];
                    entry.delta += change.delta;
                    if (entry.delta <= 0) applied->value.removeAt(found);
                }
                else if (change.delta > 0)
                {
                    if (!applied) applied = m_appliedSlotListeners.findOrInsert(node.key);
                    applied->value.add(SSlotDelta{change.slot, change.delta});
                }
                if (applied && applied->value.isEmpty()) m_appliedSlotListeners.erase(applied);
            }
        poolDelete(pending);
    }

    CError* error = nullptr;
    CWriteSeqBuffer scratch;
    CArray<CAudioVizData*, 8> taken;
    for (const auto& node : m_appliedSlotListeners)
        for (const SSlotDelta& listened : node.value)
        {
            CAudioVizSlotManager::SSlot& slot = m_slotManager->slot(int32_t(listened.slot));
            m_slotManager->takeSlotPackets(slot, node.key, m_instance, taken);
            // A failed write ends the reply (a block cut short would corrupt what follows); what was taken is
            // dropped all the same.
            for (int32_t i = 0; !error && i < taken.count(); ++i)
            {
                const CAudioVizData& packet = *taken[i];
                error = out.writeU32(1);
                if (!error) error = out.writeString(node.key);
                if (!error) error = packet.write(scratch);
                if (!error) error = out.writeU32(packet.type);
                if (!error) error = out.writeU32(scratch.getSize());
                if (!error) error = scratch.writeTo(out);
                scratch.reset();
            }
            CAudioVizSlotManager::dropTakenPackets(slot, taken);
        }
    if (error) namesChanged = false;
    return error;
}

uint32_t CAudioVizCollector::clearExportSlots(uint32_t groups) noexcept
{
    if (!m_slotManager) return 0;
    uint32_t busy = 0;
    for (uint32_t g = 0; g < kGroups; ++g)
    {
        if (!(groups & (1u << g))) continue;
        CAudioVizSlotManager::SSlot* slot = m_heldSlots[g].load(std::memory_order_acquire);
        if (slot && !CAudioVizSlotManager::clearStore(*slot, m_instance, CAudioVizSlotManager::ELock::kTry))
            busy |= 1u << g;
    }
    return busy;
}

} // namespace ulm
