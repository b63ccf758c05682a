/*
 * Keeps the editor's copy of the channel counts and sample rate, and turns editor calls into
 * messages for the base. Replies arrive as messages bound in setupClass; a handler stores the new
 * values and then announces an event of the same name inside the editor. Visualisation messages
 * are passed to m_vizProcessor and ignored while there is none. Group names take another path: a
 * parameter listener fills m_groupNamesInfo and m_groupNamesValues, from which getGroupName makes
 * its text.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioInterfaceClient";

} // namespace

CObject* CAudioInterfaceClient::create()
{
    return new CAudioInterfaceClient;
}

// Most of these names are messages from CAudioInterfaceBase. The last one goes the other way: its
// handler here sends a message of the same name to the base.
void CAudioInterfaceClient::setupClass(CClassRecord& record)
{
    CParamInterfaceClient::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "start-viz", onStartViz);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "stop-viz", onStopViz);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "clear-client", onClearClient);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "update-internal-channel-count",
                   onUpdateInternalChannelCount);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "update-group-count", onUpdateGroupCount);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "update-io-channel-counts", onUpdateIoChannelCounts);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "update-sample-rate", onUpdateSampleRate);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "viz-data", onVizData);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "export-slot-names", onExportSlotNames);
    ULM_BIND_EVENT(record, kUnit, CAudioInterfaceClient, "import-channel-labels", onImportChannelLabels);
}

CAudioInterfaceClient::CAudioInterfaceClient() = default;

// The declaration is owned by the client, though the group names listener fills and removes it.
CAudioInterfaceClient::~CAudioInterfaceClient()
{
    delete m_groupNamesInfo;
}

CError* CAudioInterfaceClient::init()
{
    if (CError* error = CParamInterfaceClient::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Starting values until the replies come. They are set before the requests go out, so they
    // cannot overwrite an answer.
    m_internalChannels = m_groups = m_inputs = m_outputs = 2;
    m_sidechains = 0;
    m_sampleRate = 44100.0;
    // The client's id travels as the payload, and the base addresses its reply to it.
    for (const char* command : {"request-internal-channel-count", "request-group-count", "request-io-channel-counts",
                                "request-sample-rate"})
        sendId(command, getClientId());
    const CString& groupNames = getAttrString("group-names-param");
    // Without the attribute nothing is listened to, and getGroupName falls back to numbers.
    if (!groupNames.isEmpty()) listenParam(groupNames, &m_groupNamesListener);
    return nullptr;
}

void CAudioInterfaceClient::deinit()
{
    // The base's subscriptions go before the client detaches.
    for (const auto& node : m_vizListeners)
        sendId("unlisten-viz", node.key);
    CParamInterfaceClient::deinit();
}

// ---- Handlers

CError* CAudioInterfaceClient::onClearClient()
{
    if (m_vizProcessor) m_vizProcessor->onClearClient();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz()
{
    if (m_vizProcessor) m_vizProcessor->onStartViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz()
{
    if (m_vizProcessor) m_vizProcessor->onStopViz();
    return nullptr;
}

// Callers store their new values first, so whoever handles the event already finds them in place.
CError* CAudioInterfaceClient::announce(const char* event)
{
    if (CError* error = sendEvent(CString(event))) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Reads into a local, so a failed read leaves the old count and announces nothing. An unchanged
// count is announced too.
CError* CAudioInterfaceClient::updateCount(uint32_t& count, const char* event)
{
    uint32_t value = 0;
    if (CError* error = messageReader().readU32(value)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    count = value;
    return announce(event);
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount()
{
    return updateCount(m_internalChannels, "update-internal-channel-count");
}

CError* CAudioInterfaceClient::onUpdateGroupCount()
{
    return updateCount(m_groups, "update-group-count");
}

CError* CAudioInterfaceClient::onUpdateIoChannelCounts()
{
    CMemoryReader& in = messageReader();
    uint32_t inputs = 0, outputs = 0, sidechains = 0;
    // All three are read before one is stored: a message that breaks off leaves the former layout
    // whole instead of mixing old and new counts.
    CError* error = in.readU32(inputs);
    if (!error) error = in.readU32(outputs);
    if (!error) error = in.readU32(sidechains);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_inputs = inputs;
    m_outputs = outputs;
    m_sidechains = sidechains;
    return announce("update-io-channel-counts");
}

CError* CAudioInterfaceClient::onUpdateSampleRate()
{
    CMemoryReader& in = messageReader();
    uint32_t change = 0;
    double rate = 0.0;
    CError* error = in.readU32(change);
    if (!error) error = in.readDouble(rate);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // An older rate never replaces a newer one; an equal number is accepted again.
    if (int32_t(change - m_sampleRateChange) < 0) return nullptr;
    // The signed difference tested above also holds when the counter wraps. With 5 stored, 4 gives
    // -1 and is dropped; with 0xFFFFFFFF stored, 0 gives 1 and is taken as newer.
    m_sampleRateChange = change;
    m_sampleRate = rate;
    return announce("update-sample-rate");
}

CError* CAudioInterfaceClient::onVizData()
{
    // With no processor the payload stays unread, which is not an error.
    if (!m_vizProcessor) return nullptr;
    if (CError* error = m_vizProcessor->readVizData(messageReader()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames()
{
    if (!m_vizProcessor) return nullptr;
    if (CError* error = m_vizProcessor->readExportSlotNames(messageReader()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Forwards the request without a payload; the base's handler of the same name passes it to the
// provider.
CError* CAudioInterfaceClient::onImportChannelLabels()
{
    CParamMessageWriter out("import-channel-labels");
    send(out);
    return nullptr;
}

// ---- Commands

uint32_t CAudioInterfaceClient::addVizListener(uint32_t exportSlot, const CString& sourceName)
{
    // The client's id in the upper half keeps ids of different clients apart, which matters
    // because the base holds them in one map and ignores an id it already has. Client 3 gets
    // 196609 first, then 196610. The counter does not go back on removal, so a removed id is not
    // handed out next.
    const uint32_t id = (getClientId() << 16) + m_vizCounter + 1;
    ++m_vizCounter;
    // The record lets removeVizListener recognise the id and lets deinit end what is still
    // subscribed.
    SVizListener& record = m_vizListeners.findOrInsert(id)->value;
    record.exportSlot = exportSlot;
    record.sourceName = sourceName;
    CParamMessageWriter out("listen-viz");
    out.u32(exportSlot).str(sourceName).u32(id);
    send(out);
    return id;
}

void CAudioInterfaceClient::removeVizListener(uint32_t listenerId)
{
    auto* node = m_vizListeners.find(listenerId);
    // An unknown or already removed id sends nothing, so removing twice does no harm.
    if (!node) return;
    sendId("unlisten-viz", listenerId);
    m_vizListeners.erase(node);
}

// The rate goes out as given; the base brings it into its usable range before the collector gets
// it.
void CAudioInterfaceClient::requestVizData(double frameRate)
{
    CParamMessageWriter out("request-viz-data");
    out.u32(getClientId()).f64(frameRate);
    send(out);
}

void CAudioInterfaceClient::requestExportSlotNames()
{
    sendId("request-export-slot-names", getClientId());
}

// Treats the group number as an element index into the first group of the names parameter and lets
// the first converter turn that value into text. Without a converter, or for a negative group, the
// result is the number counted from one: group 0 gives "1".
CString CAudioInterfaceClient::getGroupName(int32_t group) const
{
    const CAudioParamInfo* info = m_groupNamesInfo;
    const CAudioParamStorage& values = m_groupNamesValues;
    const CAudioParamConverter* converter = info && info->converters.count() > 0 ? info->converters[0] : nullptr;
    if (!converter || group < 0) return CString::fromInt(int64_t(group) + 1);
    // At least 1, because the size is a divisor below.
    const int32_t size = values.elementSize() > 0 ? values.elementSize() : 1;
    const double* element = nullptr;
    // An element takes size values in a row, so with size 2 group 2 starts at value 4. If the
    // stored values do not reach that far, the fallback values are tried the same way: 6 of them
    // with size 2 cover groups 0 to 2. For group 3 the first fallback value serves instead.
    if (values.isFormatSet() && values.groupCount() >= 1 && values.elementCount(0) > group)
        element = values.groupValues(0) + int64_t(group) * size;
    else if (values.fallbackCount() / size > group)
        element = values.fallbackValues() + int64_t(group) * size;
    else if (values.fallbackCount() >= 1)
        element = values.fallbackValues();
    // No value at all: the number, as without names.
    if (!element) return CString::fromInt(int64_t(group) + 1);
    // Of an element with several values, the first one alone decides the name.
    return converter->valueToText(*info, 0, &values.items(), kParamTextNormal, element[0]);
}

CError* CAudioInterfaceClient::CGroupNamesParamListener::readParamInfo(CInputStream& in)
{
    // Zero means the parameter has no declaration. The values go with it, since they cannot be
    // read without it, and getGroupName returns to numbers.
    uint32_t hasInfo = 0;
    if (CError* error = in.readU32(hasInfo)) return error;
    if (hasInfo) return CAudioParamInfo::createFromStream(m_owner->m_groupNamesInfo, in);
    delete m_owner->m_groupNamesInfo;
    m_owner->m_groupNamesInfo = nullptr;
    m_owner->m_groupNamesValues.clear();
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamValues(const SAudioParamChange& change)
{
    // Null until a declaration has been read; values that come before it are dropped.
    const CAudioParamInfo* info = m_owner->m_groupNamesInfo;
    // Values of another layout than the declaration's are not the names.
    if (!info || change.format() != info->format()) return;
    m_owner->m_groupNamesValues.applyChange(change);
}

} // namespace ulm
