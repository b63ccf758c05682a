/*
 * Serves the editor clients' messages in two halves: handlers bound in setupClass read their
 * fields from messageReader(), and the send methods build a CParamMessageWriter that sendTo
 * addresses to one client or to kAllClients. Channel counts and the sample rate come from the
 * provider, with fixed values while none is set; visualisation data and slot names come from the
 * collector that init finds. Subscriptions sit in m_vizListeners under m_lock, and a record keeps
 * what undoRegistration needs to take it back. Starts and stops of processing are packed into one
 * atomic by oweNotices and become messages later, in sayOwedNotices.
 */
#include "Audio/CAudioInterfaceBase.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioInterfaceBase";
// Valid export slots are 0 to 47; kNoSlot lies outside that range and marks a subscription to a
// source instead.
constexpr int32_t kSlotCount = 48;

void sendTo(CAudioInterfaceBase& base, uint32_t clientId, CParamMessageWriter& out)
{
    CByteBuffer message;
    out.take(message);
    base.sendMessage(clientId, message);
}

} // namespace

// The update's details are not looked at: whatever changed, the whole list of names goes out
// again.
void CAudioInterfaceBase::CExportSlotNameListener::onUpdate(const SUpdateInfo*)
{
    if (m_owner)
        m_owner->sendExportSlotNames(kAllClients);
}

CObject* CAudioInterfaceBase::create()
{
    return new CAudioInterfaceBase;
}

// The names are the ones CAudioInterfaceClient puts on its messages, so a name changed here must
// change there too.
void CAudioInterfaceBase::setupClass(CClassRecord& record)
{
    CParamInterfaceBase::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "listen-viz", onListenViz);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "unlisten-viz", onUnlistenViz);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-viz-data", onRequestVizData);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-export-slot-names", onRequestExportSlotNames);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-internal-channel-count",
                   onRequestInternalChannelCount);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-group-count", onRequestGroupCount);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-io-channel-counts", onRequestIoChannelCounts);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "request-sample-rate", onRequestSampleRate);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceBase, "import-channel-labels", onImportChannelLabels);
}

CAudioInterfaceBase::CAudioInterfaceBase() = default;

// Deleting the listener detaches it, so no update can reach this object while its members go.
// Clearing the records does not touch the collector; giving subscriptions back is the work of
// deinit.
CAudioInterfaceBase::~CAudioInterfaceBase()
{
    delete m_exportSlotListener;
    m_exportSlotListener = nullptr;
    m_vizListeners.clear();
}

CError* CAudioInterfaceBase::init()
{
    if (CError* error = CParamInterfaceBase::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioVizCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("viz-collector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_vizCollector = collector;
    // A repeated init replaces the listener, and deleting the old one detaches it first.
    delete m_exportSlotListener;
    m_exportSlotListener = new CExportSlotNameListener(this);
    m_exportSlotListener->attach(collector, 0);
    return nullptr;
}

void CAudioInterfaceBase::deinit()
{
    // Detached first, so a change of names sends nothing while the subscriptions are being undone.
    if (m_exportSlotListener) m_exportSlotListener->detach();
    {
        // The guard's block ends before the generic deinit, which therefore runs without this hold
        // on m_lock.
        std::lock_guard guard(m_lock);
        for (auto& node : m_vizListeners)
            undoRegistration(node.value);
    }
    CParamInterfaceBase::deinit();
}

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    if (m_provider) m_provider->beginParamEdit(param, int32_t(group), int32_t(element));
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    if (m_provider) m_provider->endParamEdit(param, int32_t(group), int32_t(element));
}

// Takes back exactly what onListenViz registered: a slot listener is found by slot and name
// together, a source by its pointer. Both callers hold m_lock. The record itself is left as it
// was, so removing it is up to the caller.
void CAudioInterfaceBase::undoRegistration(SVizListener& record)
{
    if (!m_vizCollector) return;
    if (record.exportSlot != kNoSlot)
        m_vizCollector->removeSlotListener(record.exportSlot, record.sourceName);
    else if (record.source)
        m_vizCollector->releaseSourceRef(record.source);
}

// ---- Handlers

CError* CAudioInterfaceBase::onListenViz()
{
    // The fields are read in the order addVizListener writes them: slot, name, id. A short message
    // fails here, before anything is registered.
    CMemoryReader& in = messageReader();
    uint32_t slot = 0, id = 0;
    CString name;
    CError* error = in.readU32(slot);
    if (!error) error = in.readString(name);
    if (!error) error = in.readU32(id);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A slot from the message that is no slot at all is ignored: nothing may index past the last one.
    if (slot != kNoSlot && slot >= uint32_t(kSlotCount)) return nullptr;
    std::lock_guard guard(m_lock);
    // An id already in use is ignored and its first subscription stays. A second registration
    // would overwrite the one record, and a single unlisten could then not undo both. Lookup and
    // insertion share one hold of the lock, so two messages with the same id cannot both pass.
    if (!m_vizCollector || m_vizListeners.find(id)) return nullptr;
    bool inserted = false;
    SVizListener& record = m_vizListeners.findOrInsert(id, &inserted)->value;
    record.base = this;
    record.exportSlot = slot;
    record.id = id;
    if (slot == kNoSlot)
    {
        // The reference taken here is the one undoRegistration releases.
        record.source = m_vizCollector->getSource(name);
        m_vizCollector->addSourceRef(record.source);
    }
    else
    {
        // Kept because removeSlotListener needs the name as well as the slot.
        record.sourceName = name;
        m_vizCollector->addSlotListener(slot, name);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz()
{
    uint32_t id = 0;
    if (CError* error = messageReader().readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    auto* node = m_vizListeners.find(id);
    // An unknown id is no error: onListenViz may have ignored the subscription it belongs to.
    if (!node) return nullptr;
    // Must come before the erase, since the slot, name and source to undo are read from the
    // record.
    undoRegistration(node->value);
    m_vizListeners.erase(node);
    return nullptr;
}

double CAudioInterfaceBase::usableFrameRate(double rate) noexcept
{
    // The statistics modules divide by it.
    if (!std::isfinite(rate) || !(rate > 0.0)) return kDefaultFrameRate;
    // Small and large rates are pulled into range: 0.25 becomes 1 and 5000 becomes 1000, while
    // zero, negative, infinite and NaN rates have already become 40.
    return std::clamp(rate, 1.0, 1000.0);
}

CError* CAudioInterfaceBase::onRequestVizData()
{
    CMemoryReader& in = messageReader();
    uint32_t clientId = 0;
    double rate = 0.0;
    CError* error = in.readU32(clientId);
    if (!error) error = in.readDouble(rate);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CParamMessageWriter out("viz-data");
    // The rate is made usable here, at its one use, so the collector does not see the client's raw
    // number.
    if (m_vizCollector) out.record([&](COutputStream& s) { return m_vizCollector->buildVizData(s, usableFrameRate(rate)); });
    sendTo(*this, clientId, out);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestExportSlotNames()
{
    uint32_t clientId = 0;
    if (CError* error = messageReader().readU32(clientId)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    sendExportSlotNames(clientId);
    return nullptr;
}

// Defines a handler that reads the asking client's id and passes it to a sender, so the reply goes
// to that client alone. The same senders take kAllClients for a broadcast.
#define ULM_CLIENT_REQUEST(method, sender)                                                                       \
    CError* CAudioInterfaceBase::method()                                                                        \
    {                                                                                                            \
        uint32_t clientId = 0;                                                                                   \
        if (CError* error = messageReader().readU32(clientId)) return ULM_ERROR_PASS(error, kUnit, getFullName()); \
        sender(clientId);                                                                                        \
        return nullptr;                                                                                          \
    }

ULM_CLIENT_REQUEST(onRequestInternalChannelCount, sendInternalChannelCount)
ULM_CLIENT_REQUEST(onRequestGroupCount, sendGroupCount)
ULM_CLIENT_REQUEST(onRequestIoChannelCounts, sendIOChannelCounts)
ULM_CLIENT_REQUEST(onRequestSampleRate, sendSampleRate)
#undef ULM_CLIENT_REQUEST

CError* CAudioInterfaceBase::onImportChannelLabels()
{
    if (m_provider) m_provider->importChannelLabels();
    return nullptr;
}

// ---- Senders

void CAudioInterfaceBase::sendClearClient()
{
    CParamMessageWriter out("clear-client");
    sendTo(*this, kAllClients, out);
}

void CAudioInterfaceBase::sendStartViz(uint32_t clientId)
{
    CParamMessageWriter out("start-viz");
    sendTo(*this, clientId, out);
}

void CAudioInterfaceBase::sendStopViz(uint32_t clientId)
{
    CParamMessageWriter out("stop-viz");
    sendTo(*this, clientId, out);
}

namespace {

// Layout of m_owedNotices: bits 0 to 2 hold the older set, bits 3 to 5 the newer, and the count
// starts at bit 6. A further ENotice bit needs a larger kNoticeBits, or the mask in oweNotices
// drops it.
constexpr uint32_t kNoticeBits = 3;
constexpr uint32_t kNoticeSet = (1u << kNoticeBits) - 1;
constexpr uint32_t kCountShift = 2 * kNoticeBits;

} // namespace

// Appends a set without a lock by retrying the exchange until no other thread has changed the word
// in between. An empty set is not counted.
void CAudioInterfaceBase::oweNotices(uint32_t notices) noexcept
{
    notices &= kNoticeSet;
    if (!notices) return;
    uint32_t owed = m_owedNotices.load(std::memory_order_relaxed);
    uint32_t next;
    do
    {
        const uint32_t count = owed >> kCountShift;
        // With one set owed, that set stays the older; with two, the newer moves down and the
        // oldest is dropped. Stop with clear (6) on an empty word gives 6 + 64 = 70. A start (1)
        // then gives 6 + 8 + 128 = 142. A further stop (2) keeps the start and gives 1 + 16 + 128
        // = 145.
        const uint32_t kept = count == 0 ? 0 : count == 1 ? owed & kNoticeSet : (owed >> kNoticeBits) & kNoticeSet;
        next = count == 0 ? notices | (1u << kCountShift) : kept | (notices << kNoticeBits) | (2u << kCountShift);
    } while (!m_owedNotices.compare_exchange_weak(owed, next, std::memory_order_release, std::memory_order_relaxed));
}

void CAudioInterfaceBase::sayOwedNotices()
{
    std::lock_guard guard(m_owedLock);
    // Takes the sets and empties the word in one step, so a notice owed from now on waits for the
    // next call instead of being lost.
    const uint32_t owed = m_owedNotices.exchange(0, std::memory_order_acquire);
    for (uint32_t i = 0; i < owed >> kCountShift; ++i)
    {
        // Counts up from the low bits, so the older set is sent first. For 142 the rounds give 6,
        // then 1: stop and clear, then start.
        const uint32_t notices = (owed >> (i * kNoticeBits)) & kNoticeSet;
        if (notices & kNoticeStartViz) sendStartViz(kAllClients);
        if (notices & kNoticeStopViz) sendStopViz(kAllClients);
        if (notices & kNoticeClearClient) sendClearClient();
    }
    // The flag is cleared before the counts are read, so a layout change that comes during the
    // sending sets it again and is told next time.
    if (m_ioCountsOwed.exchange(false, std::memory_order_acquire)) sendIOChannelCounts(kAllClients);
}

void CAudioInterfaceBase::sendCount(const char* command, uint32_t clientId, int32_t value)
{
    CParamMessageWriter out(command);
    out.u32(uint32_t(value));
    sendTo(*this, clientId, out);
}

void CAudioInterfaceBase::sendInternalChannelCount(uint32_t clientId)
{
    sendCount("update-internal-channel-count", clientId, m_provider ? m_provider->getInternalChannelCount() : 1);
}

void CAudioInterfaceBase::sendGroupCount(uint32_t clientId)
{
    sendCount("update-group-count", clientId, m_provider ? m_provider->getGroupCount() : 1);
}

void CAudioInterfaceBase::sendIOChannelCounts(uint32_t clientId)
{
    // The order inputs, outputs, sidechains is the one the client reads. Without a provider the
    // reply is 1, 1, 0.
    CParamMessageWriter out("update-io-channel-counts");
    out.u32(uint32_t(m_provider ? m_provider->getInputChannelCount() : 1));
    out.u32(uint32_t(m_provider ? m_provider->getOutputChannelCount() : 1));
    out.u32(uint32_t(m_provider ? m_provider->getSidechainChannelCount() : 0));
    sendTo(*this, clientId, out);
}

// The message lock comes first: the editor's gestures reach the host's handler with it held, so a caller
// must hold no lock of the host side here.
void CAudioInterfaceBase::sendSampleRate(uint32_t clientId)
{
    std::lock_guard guard(messageLock());
    CParamMessageWriter out("update-sample-rate");
    // Numbering the change, reading the rate and sending happen under one hold of the lock, so a
    // higher number goes out later. The client uses the number to drop a late, older rate.
    out.u32(++m_sampleRateChange).f64(m_provider ? m_provider->getSampleRate() : 44100.0);
    sendTo(*this, clientId, out);
}

void CAudioInterfaceBase::sendExportSlotNames(uint32_t clientId)
{
    CParamMessageWriter out("export-slot-names");
    // Without a collector the message still carries a number, zero, in place of the list.
    if (m_vizCollector)
        out.record([&](COutputStream& s) { return m_vizCollector->writeExportSlotNames(s); });
    else
        out.u32(0);
    sendTo(*this, clientId, out);
}

// Counts records, not live subscriptions: after deinit the undone ones are still included.
uint32_t CAudioInterfaceBase::vizListenerCount()
{
    std::lock_guard guard(m_lock);
    return m_vizListeners.count();
}

} // namespace ulm
