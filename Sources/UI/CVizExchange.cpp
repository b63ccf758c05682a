/*
 * Turns timer ticks into data requests and replies into listener calls. attrFps creates the timer
 * child whose tick event runs onOnTimer, which sends the client one request with the smoothed
 * rate; readVizData then takes the reply and passes packets to dispatchPacket or parks them in
 * m_held under their time. Dispatch clears the idle counts in m_sources that the tick raises.
 * Listener callbacks may change m_sources, so listeners are collected first and called after the
 * walk.
 */
#include "UI/CVizExchange.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/Rounding.h"
#include "UI/CIntervalTimer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CVizExchange";
const CString kTick("tick");
const CString kOnTimer("on-timer");

using CCallList = CArray<CVizListener*, 8>;

// Replaces NaN and both infinities, which std::max and std::clamp would not reliably filter out.
double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

} // namespace

CObject* CVizExchange::create()
{
    return new CVizExchange;
}

void CVizExchange::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CVizExchange, "fps", attrFps);
    ULM_BIND_EVENT(record, kUnit, CVizExchange, "on-timer", onOnTimer);
}

CVizExchange::CVizExchange() : m_lastTick(treeClockNanos(*this)) {}

// Held packets are owned as raw pointers, so they must be released here; destroying the map alone
// would not do it.
CVizExchange::~CVizExchange()
{
    clearHeld();
    m_client.reset();
}

// ---- Set-up

CError* CVizExchange::attrFps(CAttribute& value)
{
    const double fps = std::max(1.0, finiteOr(value.getDouble(0.0), 0.0));
    double timeout = getAttrDouble("inactive-timeout");
    // The negated comparison also catches NaN, which a plain "less than 0.01" test would let
    // through.
    if (!(timeout >= 0.01))
        timeout = 0.5;
    // Rounded up to whole ticks: 0.5 s at 25 fps gives 12.5 and so 13. The cap turns an infinite
    // timeout into a finite one before the multiplication.
    m_inactivityLimit = saturateToInt<int32_t>(std::ceil(std::min(timeout, 1e6) * fps));
    if (m_timer)
    {
        // An existing timer is only re-rated, so a later change of "fps" adds neither a second
        // child nor a second listen.
        if (CError* error = m_timer->setAttrDouble(CString("fps"), fps, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    CAttributeMap attributes;
    attributes.getOrAdd("fps").setDouble(fps);
    attributes.getOrAdd("order-asc").setInt(-1000);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("timer-tag"), CString("timer"), false, &attributes, nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_timer = timer;
    // The measurement restarts with the timer; otherwise the first period would include the time
    // since construction.
    m_lastTick = treeClockNanos(*this);
    // The timer's "tick" arrives here as "on-timer", the event that setupClass binds to onOnTimer.
    listenObject(timer->getFullName(), kTick, kOnTimer);
    return nullptr;
}

CError* CVizExchange::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_nominalFps = m_rate = std::max(1.0, finiteOr(getAttrDouble("fps"), 0.0));
    // Both smoothing stages start at the nominal period, 0.025 s for 40 fps, so the measured rate
    // does not have to climb from zero over the first ticks.
    m_periodStage1 = m_periodStage2 = 1.0 / m_rate;
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_running = true;
    if (CAudioInterfaceClient* client = m_client.get())
    {
        client->setVizProcessor(this);
        client->requestExportSlotNames();
    }
    return nullptr;
}

void CVizExchange::deinit()
{
    if (CAudioInterfaceClient* client = m_client.resolve())
    {
        // Another processor may have taken the client over since; that one must stay in place.
        if (client->getVizProcessor() == this)
            client->setVizProcessor(nullptr);
        for (const auto& source : m_sources)
            for (const auto& node : source.value)
                if (node.value.listenerId != kNoListenerId)
                    client->removeVizListener(node.value.listenerId);
    }
    CObject::deinit();
}

// ---- Ticks

CError* CVizExchange::onOnTimer()
{
    if (m_running)
    {
        CCallList due;
        for (auto& source : m_sources)
            for (auto& node : source.value)
            {
                SListenerRecord& record = node.value;
                // With a limit of 20, the first 20 ticks without a packet raise the count to 20
                // and the next one queues the reset. The notified flag then blocks further resets
                // until dispatchPacket clears it.
                if (record.idleTicks != uint32_t(m_inactivityLimit))
                    ++record.idleTicks;
                else if (!record.notified)
                {
                    record.notified = true;
                    due.add(record.listener);
                }
            }
        resetListeners(due);
    }

    const uint64_t now = treeClockNanos(*this);
    // The unsigned difference is read as signed, so a clock that steps back gives a small negative
    // period instead of an enormous one.
    const double dt = double(int64_t(now - m_lastTick)) * 1e-9;
    m_lastTick = now;
    // Fast smoothing at low rates, slow at high ones.
    const double t = std::tanh(m_rate / 60.0);
    // The factor falls from about 0.35 at 1 fps to about 0.25 at 40 and 0.06 at 144.
    const double a = 0.35 - 0.3 * t * t;
    // Two low-pass stages in series damp a single late tick. With a = 0.25 and a steady 0.025 s,
    // one tick of 0.065 s raises the first stage by 0.01 s but the second by only 0.0025 s.
    m_periodStage1 += a * (dt - m_periodStage1);
    m_periodStage2 += a * (m_periodStage1 - m_periodStage2);
    // The tiny addend avoids a division by zero when the smoothed period is exactly 0; a negative
    // period ends at the lower bound of 1.
    const double target = std::clamp(finiteOr(1.0 / (m_periodStage2 + 1e-15), kMaxRequestRate), 1.0, kMaxRequestRate);
    // Small deviations are followed slowly, large ones nearly at the rate a.
    const double d = target - m_rate;
    // A deviation of 8 fps is followed with about 0.77 of a, one of 0.5 fps with about 0.08 of it,
    // which keeps the requested rate steady under jitter.
    m_rate += a * d * (0.02 + 0.98 * std::tanh(std::fabs(d) * 0.125));
    double n = roundHalfAway(m_rate);
    if (n < 2.0)
        n = 1.0;
    if (CAudioInterfaceClient* client = m_client.get())
    {
        // A client made after the exchange (later in the description) is taken up at the first tick.
        if (!client->getVizProcessor())
        {
            client->setVizProcessor(this);
            client->requestExportSlotNames();
        }
        client->requestVizData(n);
    }
    return nullptr;
}

void CVizExchange::onStartViz()
{
    m_running = true;
}

// Stops only the idle count, so listeners are not reset for silence while stopped; ticks go on
// measuring the rate and sending requests.
void CVizExchange::onStopViz()
{
    m_running = false;
}

void CVizExchange::onClearClient()
{
    clearHeld();
    CCallList all;
    for (auto& source : m_sources)
        for (auto& node : source.value)
        {
            // Marked before the resets, so the idle count does not reset the same listener again
            // before a new packet arrives.
            node.value.notified = true;
            all.add(node.value.listener);
        }
    resetListeners(all);
}

bool CVizExchange::isRegistered(const CVizListener* listener) const
{
    for (const auto& source : m_sources)
        if (source.value.contains(const_cast<CVizListener*>(listener)))
            return true;
    return false;
}

void CVizExchange::resetListeners(const CCallList& listeners)
{
    // A listener may unregister others from its reset.
    for (CVizListener* listener : listeners)
        if (isRegistered(listener))
            listener->reset();
}

// ---- Replies

void CVizExchange::releaseHeld(CHeldList& list) noexcept
{
    for (SHeldPacket& held : list)
        if (held.packet)
        {
            held.packet->release();
            held.packet = nullptr;
        }
    // A listener called from readVizData may lead to clearHeld, which zeroes the count while a
    // list is still being delivered; the minimum keeps the subtraction from wrapping below zero.
    m_heldCount -= std::min<uint32_t>(m_heldCount, uint32_t(list.count()));
    list.clear();
}

void CVizExchange::clearHeld() noexcept
{
    for (auto& node : m_held)
        releaseHeld(node.value);
    m_held.clear();
    m_heldCount = 0;
}

// A reply is a stream time followed by blocks of packet count, source name and packets, ended by a
// count of 0. If a read fails midway, packets already delivered or held stay so.
CError* CVizExchange::readVizData(CInputStream& reader)
{
    double streamTime = 0.0;
    if (CError* error = reader.readDouble(streamTime))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!std::isfinite(streamTime))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CVizExchange_readVizData_InvalidTime Invalid stream time in visualisation data.");

    // Held packets the stream time reached go first, earliest first.
    while (auto* first = m_held.first())
    {
        if (first->key > streamTime)
            break;
        // The list leaves the map before its packets are delivered, so a callback that clears
        // m_held cannot release the packets in use here.
        CHeldList due = std::move(first->value);
        m_held.erase(first);
        for (const SHeldPacket& held : due)
            dispatchPacket(held.sourceName, *held.packet);
        releaseHeld(due);
    }

    bool dropped = false;
    CString sourceName;
    for (;;)
    {
        uint32_t count = 0;
        if (CError* error = reader.readU32(count))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (count == 0)
            break;
        if (CError* error = reader.readString(sourceName))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        for (int32_t i = 0; i < int32_t(count); ++i)
        {
            CAudioVizData* packet = nullptr;
            if (CError* error = CAudioVizData::createFromStream(reader, packet))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
            if (!packet)
                continue;
            if (!std::isfinite(packet->time))
                packet->release();
            else if (packet->time <= streamTime)
            {
                dispatchPacket(sourceName, *packet);
                packet->release();
            }
            else if (m_heldCount >= kMaxHeldPackets)
            {
                packet->release();
                dropped = true;
            }
            else
            {
                // Packets of equal time share one list and keep their arrival order. At stream
                // time 2.0 a packet for 2.01 waits here, and a reply at 2.02 delivers it before
                // its own packets.
                m_held[packet->time].add(SHeldPacket{sourceName, packet});
                ++m_heldCount;
            }
        }
    }
    if (dropped)
        logWithContext(CString("Visualisation packets dropped: too many wait for their stream time."), getFullName());
    return nullptr;
}

// The export slot must match exactly, where -1 is a value like the others. The source entry
// disappears with its last listener, so the set is looked up again before each call and compared
// with the pointer taken at the start.
void CVizExchange::dispatchPacket(const CString& sourceName, const CAudioVizData& packet)
{
    CListenerSet* records = m_sources.findValue(sourceName);
    if (!records)
        return;
    const int32_t slot = int32_t(packet.exportSlot);
    const int32_t group = int32_t(packet.group);
    const int32_t band = int32_t(packet.band);
    CCallList passing;
    for (auto& node : *records)
    {
        SListenerRecord& record = node.value;
        if (record.exportSlot != slot)
            continue;
        // The group filter counts only for packets without an export slot: a record for group 1
        // rejects group 5 at slot -1 but accepts it at slot 0.
        if (record.group != kAnyFilter && record.group != group && slot < 0)
            continue;
        // A packet whose band is -1 passes every band filter; a record for band 2 rejects band 3.
        if (record.band != kAnyFilter && record.band != band && band != kAnyFilter)
            continue;
        record.idleTicks = 0;
        record.notified = false;
        passing.add(record.listener);
    }
    // A listener may unregister itself or others from its call.
    for (CVizListener* listener : passing)
        if (records == m_sources.findValue(sourceName) && records->contains(listener))
            listener->onVizPacket(sourceName, packet);
}

CError* CVizExchange::readExportSlotNames(CInputStream& reader)
{
    uint32_t count = 0;
    if (CError* error = reader.readU32(count))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Cleared only once the count was read, so a failure there keeps the old names. A slot that
    // occurs twice keeps its last name.
    m_exportSlotNames.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t slot = 0;
        CString name;
        if (CError* error = reader.readU32(slot))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = reader.readString(name))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        m_exportSlotNames[slot] = name;
    }
    if (CError* error = sendEvent(CString("export-slot-names-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Registrations

void CVizExchange::addVizListener(CVizListener* listener, const CString& sourceName, uint32_t exportSlot,
                                  uint32_t group, uint32_t band)
{
    if (!listener)
        return;
    CListenerSet& records = m_sources[sourceName];
    bool inserted = false;
    SListenerRecord& record = records.findOrInsert(listener, &inserted)->value;
    // The first registration of a pair keeps its filters; changing them takes a removal and a new
    // registration.
    if (!inserted)
        return;
    record.listener = listener;
    record.exportSlot = int32_t(exportSlot);
    record.group = int32_t(group);
    record.band = int32_t(band);
    record.idleTicks = 0;
    record.notified = true;
    // Without a client the registration stays local; the missing target is logged.
    if (CAudioInterfaceClient* client = m_client.get())
        record.listenerId = client->addVizListener(exportSlot, sourceName);
}

void CVizExchange::removeVizListener(CVizListener* listener, const CString& sourceName)
{
    auto* source = m_sources.find(sourceName);
    if (!source)
        return;
    auto* node = source->value.find(listener);
    if (!node)
        return;
    // A registration made without a client has no id, so there is nothing to withdraw on the audio
    // side.
    if (node->value.listenerId != kNoListenerId)
        if (CAudioInterfaceClient* client = m_client.get())
            client->removeVizListener(node->value.listenerId);
    source->value.erase(node);
    if (source->value.isEmpty())
        m_sources.erase(source);
}

} // namespace ulm
