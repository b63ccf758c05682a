/*
 * Turns editor calls into named messages and the base's answers back into listener calls. A
 * command writes its fields in a fixed order and leaves through send(); an answer enters a handler
 * bound in setupClass, which reads m_reader field by field. The two listener maps join both
 * directions: listening stores a record under a fresh id, and an answer for a listener starts with
 * the id that finds the record again. init has to come first, because the client id it obtains
 * becomes part of those ids and send() delivers nothing without a connector.
 */
#include "Other/CParamInterfaceClient.h"

#include <utility>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioPreset.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CParamInterfaceClient";
// The smallest stream string: its count.
constexpr int64_t kMinStringBytes = 4;

// Reads count stream strings into out, refusing a count the bytes left cannot hold before anything is sized.
CError* readStrings(CMemoryReader& in, uint32_t count, CPtrArray<CString>& out, const CString& context)
{
    // Widened to 64 bits before multiplying: a count of 0x40000000 times 4 would wrap to 0 in 32
    // bits and pass. With 10 bytes left, a count of 2 (8 bytes) passes and 3 (12 bytes) is
    // refused.
    if (int64_t(count) * kMinStringBytes > in.bytesLeft())
        return ULM_ERROR(nullptr, kUnit, context,
                         "@ulmstr_CParamInterfaceClient_readStrings_CountTooLarge String count %1 exceeds the "
                         "message.",
                         CString::fromInt(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        // The string is appended before it is read, so after a failure out holds a partial list
        // that the caller has to discard.
        if (CError* error = in.readString(*out.addNew())) return ULM_ERROR_PASS(error, kUnit, context);
    }
    return nullptr;
}

} // namespace

// The empty defaults let a listener override just the answers it cares about.
void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CPtrArray<CString>&, uint32_t) {}

// A null result means success, so a preset the listener ignores does not fail the message.
CError* CParamInterfaceRegistryListener::onPresetData(uint32_t, const CAudioPreset&)
{
    return nullptr;
}

CError* CParamInterfaceRegistryListener::onBankData(uint32_t, const CAudioPresetBank&)
{
    return nullptr;
}

CParamInterfaceClient::CParamInterfaceClient() = default;

CParamInterfaceClient::~CParamInterfaceClient() = default;

void CParamInterfaceClient::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    // The strings are the names the answers arrive under; changing one here without the sender
    // leaves its handler uncalled.
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClient, "update-undo-history", onUpdateUndoHistory);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClient, "update-param-info", onUpdateParamInfo);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClient, "update-param", onUpdateParam);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClient, "update-registry", onUpdateRegistry);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClient, "registry-data", onRegistryData);
}

CError* CParamInterfaceClient::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CParamInterfaceClientConnector* connector = nullptr;
    if (CError* error = findObjectByAttr(connector, CString("client-connector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Connector and client id are both set before the request below, which needs the first to be
    // sent and carries the second.
    m_connector = connector;
    m_clientId = connector->attachClient(this);
    requestUndoHistory();
    return nullptr;
}

void CParamInterfaceClient::deinit()
{
    if (m_connector)
    {
        // The ids are sent directly instead of through unlistenParam, which would erase entries
        // from the map being walked. This has to happen before the connector is dropped, as send()
        // needs it.
        for (const auto& node : m_paramListeners)
            sendId("unlisten-param", node.key);
        for (const auto& node : m_registryListeners)
            sendId("unlisten-registry", node.key);
        m_connector->detachClient();
        m_connector = nullptr;
    }
    CObject::deinit();
}

// --- senders ---

bool CParamInterfaceClient::send(CParamMessageWriter& message)
{
    CByteBuffer bytes;
    message.take(bytes);
    // Before init and after deinit there is no connector, so the message is dropped and the result
    // is false.
    return m_connector && m_connector->sendToBase(bytes);
}

void CParamInterfaceClient::sendId(const char* command, uint32_t id)
{
    CParamMessageWriter out(command);
    out.u32(id);
    send(out);
}

void CParamInterfaceClient::requestUndoHistory()
{
    // The field is the client id, not a listener id, since the history belongs to the client as a
    // whole.
    sendId("request-undo-history", m_clientId);
}

uint32_t CParamInterfaceClient::listenParam(const CString& fullName, CParamInterfaceParamListener* listener)
{
    // nextId increments first, so client 3 gets 0x00030001 as its first id. Parameters, registries
    // and undo records count separately, so the same number can occur once in each kind.
    const uint32_t id = nextId(m_paramCounter);
    // The record exists before the base answers.
    m_paramListeners[id] = {fullName, listener};
    CParamMessageWriter out("listen-param");
    out.str(fullName).u32(id);
    send(out);
    return id;
}

void CParamInterfaceClient::unlistenParam(uint32_t listenerId)
{
    // An unknown id, or a second call with the same one, ends here without a message.
    if (!m_paramListeners.contains(listenerId)) return;
    sendId("unlisten-param", listenerId);
    // Erased after the command has run, so the listener can still be found until then; a later
    // answer with this id finds no record and is ignored.
    m_paramListeners.erase(listenerId);
}

void CParamInterfaceClient::changeParam(uint32_t listenerId, const SAudioParamChange& change, uint32_t undoId)
{
    CParamMessageWriter out("change-param");
    // The parameter is identified by its listener id alone, so listenParam has to come first. The
    // undo id is the one createUndoData returned.
    out.u32(listenerId).u32(undoId).record([&](COutputStream& s) { return change.write(s); });
    send(out);
}

void CParamInterfaceClient::resetParam(uint32_t listenerId, uint32_t group, uint32_t element, uint32_t undoId,
                                       bool firstDefault)
{
    CParamMessageWriter out("reset-param");
    // The undo id comes after group and element here, whereas change-param has it right behind the
    // listener id.
    out.u32(listenerId).u32(group).u32(element).u32(undoId).flag(firstDefault);
    send(out);
}

uint32_t CParamInterfaceClient::createUndoData(const CString& label, bool mergeFlag, uint32_t mergeKey)
{
    // Opens a transaction: the id goes into the following changeParam and resetParam calls, then
    // to submitUndoData or removeUndoData. It is returned whether or not the message arrived.
    const uint32_t id = nextId(m_undoCounter);
    CParamMessageWriter out("create-undo-data");
    out.u32(id).str(label).flag(mergeFlag).u32(mergeKey);
    send(out);
    return id;
}

void CParamInterfaceClient::removeUndoData(uint32_t undoId)
{
    // Open undo ids are not recorded on this side, so there is nothing local to erase.
    sendId("remove-undo-data", undoId);
}

void CParamInterfaceClient::submitUndoData(uint32_t undoId, const CString& label)
{
    CParamMessageWriter out("submit-undo-data");
    out.u32(undoId).str(label);
    send(out);
}

void CParamInterfaceClient::setUndoHistoryPos(uint32_t position)
{
    // m_historyPosition stays as it is until onUpdateUndoHistory brings the new position.
    sendId("set-undo-history-pos", position);
}

void CParamInterfaceClient::listenRegistry(const CString& fullName, CParamInterfaceRegistryListener* listener,
                                           uint32_t& listenerId)
{
    const uint32_t id = nextId(m_registryCounter);
    m_registryListeners[id] = {fullName, listener};
    // Set through the reference before the message goes out, so the listener's owner already has
    // the id when onRegistryConnected or an answer reaches the listener.
    listenerId = id;
    CParamMessageWriter out("listen-registry");
    out.str(fullName).u32(id);
    send(out);
    // A null listener is allowed: its record stays until unlistened, and answers for it are
    // skipped.
    if (listener) listener->onRegistryConnected();
}

void CParamInterfaceClient::unlistenRegistry(uint32_t listenerId)
{
    if (!m_registryListeners.contains(listenerId)) return;
    sendId("unlisten-registry", listenerId);
    m_registryListeners.erase(listenerId);
}

void CParamInterfaceClient::setCurrentProgram(uint32_t listenerId, uint32_t program)
{
    CParamMessageWriter out("set-current-program");
    out.u32(listenerId).u32(program);
    send(out);
}

void CParamInterfaceClient::renamePreset(uint32_t listenerId, uint32_t index, const CString& name)
{
    CParamMessageWriter out("rename-preset");
    out.u32(listenerId).u32(index).str(name);
    send(out);
}

void CParamInterfaceClient::activateFactoryPreset(uint32_t listenerId, uint32_t index)
{
    CParamMessageWriter out("activate-factory-preset");
    out.u32(listenerId).u32(index);
    send(out);
}

bool CParamInterfaceClient::activatePreset(uint32_t listenerId, const CAudioPreset& preset, uint32_t group)
{
    CParamMessageWriter out("activate-preset");
    out.u32(listenerId).u32(group).record([&](COutputStream& s) { return preset.write(s); });
    // The other commands ignore the result of send(); this one passes it on so the caller can
    // react to a preset that was not applied.
    return send(out);
}

void CParamInterfaceClient::requestPreset(uint32_t listenerId, uint32_t tag, bool factory, uint32_t index,
                                          uint32_t group)
{
    CParamMessageWriter out("request-preset");
    // Nothing is returned here: the preset comes back through onRegistryData, where the tag lets
    // the listener match it to its request.
    out.u32(listenerId).u32(tag).flag(factory).u32(index).u32(group);
    send(out);
}

void CParamInterfaceClient::requestBank(uint32_t listenerId, uint32_t tag, bool factory)
{
    CParamMessageWriter out("request-bank");
    // A bank is requested whole, so no index or group follows; its answer has kind 0 and ends in
    // onBankData.
    out.u32(listenerId).u32(tag).flag(factory);
    send(out);
}

void CParamInterfaceClient::setDefaultPreset(uint32_t listenerId, const CAudioPreset& preset)
{
    CParamMessageWriter out("set-default-preset");
    out.u32(listenerId).record([&](COutputStream& s) { return preset.write(s); });
    send(out);
}

void CParamInterfaceClient::activateDefaultPreset(uint32_t listenerId)
{
    sendId("activate-default-preset", listenerId);
}

void CParamInterfaceClient::exchangeShadowPreset(uint32_t listenerId)
{
    sendId("exchange-shadow-preset", listenerId);
}

void CParamInterfaceClient::updateShadowPreset(uint32_t listenerId)
{
    sendId("update-shadow-preset", listenerId);
}

// --- answers ---

CError* CParamInterfaceClient::onUpdateUndoHistory()
{
    uint32_t position = 0, count = 0;
    // Once a read fails, the remaining ones are skipped and the first error is the one reported.
    CError* error = m_reader.readU32(position);
    if (!error) error = m_reader.readU32(count);
    // Applied only whole: a history cut short leaves the last one standing.
    CPtrArray<CString> labels;
    if (!error) error = readStrings(m_reader, count, labels, getFullName());
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // All fields have been read by now, so no read error can leave old and new labels mixed.
    m_historyLabels.clear();
    for (CString* label : labels)
        m_historyLabels.add(std::move(*label));
    m_historyPosition = position;
    // Sent after labels and position are both in place, so a handler sees them matching. If a
    // handler fails, the new history stays.
    if (CError* failed = sendEvent(CString("undo-history-changed")))
        return ULM_ERROR_PASS(failed, kUnit, getFullName());
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    const auto* record = m_paramListeners.findValue(id);
    // No record or no listener is not an error; the rest of the message is left unread.
    if (!record || !record->listener) return nullptr;
    // The listener reads straight from the shared reader and must consume exactly its part,
    // because the has-values field is read from where it stops.
    if (CError* error = record->listener->readParamInfo(m_reader)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    uint32_t hasValues = 0;
    if (CError* error = m_reader.readU32(hasValues)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return hasValues ? passChange(*record->listener) : nullptr;
}

CError* CParamInterfaceClient::onUpdateParam()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    const auto* record = m_paramListeners.findValue(id);
    if (!record || !record->listener) return nullptr;
    return passChange(*record->listener);
}

CError* CParamInterfaceClient::passChange(CParamInterfaceParamListener& listener)
{
    SAudioParamChangeHolder holder;
    SAudioParamChange change;
    if (CError* error = SAudioParamChange::read(holder, m_reader, change, this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Reached only after a complete read. The change is local to this call, so a listener that
    // needs the values later must copy them.
    listener.onParamValues(change);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateRegistry()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    const auto* record = m_registryListeners.findValue(id);
    if (!record || !record->listener) return nullptr;
    uint32_t factoryList = 0, index = 0, count = 0;
    CString registryId;
    CPtrArray<CString> names;
    // In the message the index precedes the names, while onRegistryUpdate takes it after them.
    CError* error = m_reader.readU32(factoryList);
    if (!error) error = m_reader.readString(registryId);
    if (!error) error = m_reader.readU32(index);
    if (!error) error = m_reader.readU32(count);
    if (!error) error = readStrings(m_reader, count, names, getFullName());
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    record->listener->onRegistryUpdate(factoryList != 0, registryId, names, index);
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData()
{
    uint32_t id = 0, tag = 0, kind = 0;
    CError* error = m_reader.readU32(id);
    if (!error) error = m_reader.readU32(tag);
    if (!error) error = m_reader.readU32(kind);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The three leading fields are read before the lookup, but the bank or preset is decoded only
    // when someone is there to receive it.
    const auto* record = m_registryListeners.findValue(id);
    if (!record || !record->listener) return nullptr;
    if (kind == 0)
    {
        CAudioPresetBank bank;
        if (CError* failed = bank.read(m_reader)) return ULM_ERROR_PASS(failed, kUnit, getFullName());
        if (CError* failed = record->listener->onBankData(tag, bank))
            return ULM_ERROR_PASS(failed, kUnit, getFullName());
        return nullptr;
    }
    // Any kind other than 0 is read as a single preset. Like the bank above, it lives only until
    // the listener returns, and an error from the listener becomes the handler's result.
    CAudioPreset preset;
    if (CError* failed = preset.read(m_reader)) return ULM_ERROR_PASS(failed, kUnit, getFullName());
    if (CError* failed = record->listener->onPresetData(tag, preset))
        return ULM_ERROR_PASS(failed, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
