#include "Audio/CAudioVizCollector.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioVizCollector";

} // namespace

CObject* CAudioVizCollector::create()
{
    return new CAudioVizCollector;
}

CAudioVizCollector::CAudioVizCollector() = default;

CAudioVizCollector::~CAudioVizCollector()
{
    retire();
    deleteQueues(m_queues);
    m_queues = nullptr;
    freePendingRefs(m_pending);
    m_pending = nullptr;
    poolDelete(m_pendingSlotListeners);
    m_pendingSlotListeners = nullptr;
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
    // Export comes with an "export-slot-param"; without one the collector has no export.
    return nullptr;
}

void CAudioVizCollector::deinit()
{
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
    platform::SpinLockGuard guard(m_sourcesLock);
    bool inserted = false;
    auto* node = m_sources.findOrInsert(name, &inserted);
    if (inserted)
    {
        node->value.collector = this;
        node->value.name = name;
    }
    return &node->value;
}

void CAudioVizCollector::addSourceRef(SSource* source)
{
    if (!source) return;
    // The parameter is found here, on the main thread, so that the audio thread's switch needs no lookup.
    if (!source->enableParam && m_params) source->enableParam = m_params->findParam(source->name + "-enable");
    recordDelta(source, 1);
}

void CAudioVizCollector::releaseSourceRef(SSource* source)
{
    if (source) recordDelta(source, -1);
}

void CAudioVizCollector::recordDelta(SSource* source, int32_t delta)
{
    if (!m_env) return;
    // Made outside the lock; kept only when there is no pending list yet.
    CPendingRefs* spare = new CPendingRefs;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (!m_pending) std::swap(m_pending, spare);
        bool found = false;
        for (SRefDelta& entry : *m_pending)
            if (entry.source == source)
            {
                entry.delta += delta;
                found = true;
                break;
            }
        if (!found) m_pending->add(SRefDelta{source, delta});
    }
    delete spare;
}

CAudioVizCollector::CPendingRefs* CAudioVizCollector::takePendingRefs()
{
    if (!m_env) return nullptr;
    platform::SpinLockGuard guard(m_env->spinLock);
    return std::exchange(m_pending, nullptr);
}

void CAudioVizCollector::freePendingRefs(CPendingRefs* pending)
{
    delete pending;
}

void CAudioVizCollector::submitPacket(SSource* source, CAudioVizData* packet)
{
    if (!packet) return;
    // Nobody listens locally (export of group g would take it here).
    if (!source || source->totalRefs == source->slotRefs)
    {
        packet->release();
        return;
    }
    CAudioVizData* dropped = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (!m_queues) m_queues = poolNew<CQueueMap>();
        if (!m_queues)
        {
            dropped = packet;
            packet = nullptr;
        }
        else
        {
            CQueue& queue = (*m_queues)[source];
            if (queue.count() >= kMaxQueued)
            {
                dropped = queue[0];
                queue.removeAt(0);
            }
            packet->exportSlot = CAudioVizData::kOwnSlot;
            queue.add(packet);
        }
    }
    if (dropped) dropped->release();
}

void CAudioVizCollector::processBlock(CPendingRefs* pending, bool exportAssignmentChanged)
{
    (void)exportAssignmentChanged; // export assignment: nothing to do without export
    if (!pending) return;
    for (const SRefDelta& entry : *pending)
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
    if (switchOff)
    {
        CQueue taken;
        {
            platform::SpinLockGuard guard(m_queueLock);
            if (m_queues)
                if (auto* node = m_queues->find(source))
                {
                    taken = std::move(node->value);
                    m_queues->erase(source);
                }
        }
        for (CAudioVizData* packet : taken)
            packet->release();
    }
    setEnable(*source, switchOn ? 1.0 : 0.0);
}

void CAudioVizCollector::setEnable(SSource& source, double value)
{
    if (!source.enableParam && m_params) source.enableParam = m_params->findParam(source.name + "-enable");
    CAudioParam* param = source.enableParam;
    if (!param) return;
    CRegistryLock lock(param);
    if (!param->getInfo() && m_enableInfo) param->setInfo(*m_enableInfo, &lock);
    param->setValue(0, this, &lock, value);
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
    if (!error) error = out.writeU32(0);
    deleteQueues(taken);
    return error ? ULM_ERROR_PASS(error, kUnit, getFullName()) : nullptr;
}

void CAudioVizCollector::clearQueues()
{
    CQueueMap* taken = nullptr;
    {
        platform::SpinLockGuard guard(m_queueLock);
        taken = std::exchange(m_queues, nullptr);
    }
    deleteQueues(taken);
}

int32_t CAudioVizCollector::queuedCount(SSource* source)
{
    platform::SpinLockGuard guard(m_queueLock);
    if (!m_queues) return -1;
    const CQueue* queue = m_queues->findValue(source);
    return queue ? queue->count() : -1;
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

} // namespace ulm
