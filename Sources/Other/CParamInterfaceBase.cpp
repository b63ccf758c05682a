/*
 * Serves client messages about audio parameters, their registries and the undo history. Each
 * handler bound in setupClass reads its fields from m_reader in message order, acts on the
 * collector's objects, and any answer is built in a CParamMessageWriter and sent through the
 * connector. Clients register listeners under ids of their own, and changes to the watched objects
 * are sent back under those ids. Edits may name an open undo record, which is created first,
 * gathers changes and host gestures, and is then submitted to the history or removed. m_lock
 * guards the listener maps and the open records.
 */
#include "Other/CParamInterfaceBase.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CParamInterfaceBase";
// The u32 by which a message says -1.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Gesture keys hold the group in their low 8 bits.
constexpr uint32_t kGestureGroups = 256;

// A u32 field as i32: 0xFFFFFFFF is -1; other values beyond i32 do not fit.
bool asI32(uint32_t value, int32_t& out)
{
    // For example 0x7FFFFFFF gives 2147483647, while 0x80000000 is refused and leaves out as it
    // was.
    if (value == kNone)
        out = -1;
    else if (value > uint32_t(INT32_MAX))
        return false;
    else
        out = int32_t(value);
    return true;
}

// The high 16 bits of a listener id name the client that gets its messages: 0x00030007 belongs to
// client 3.
uint32_t clientOf(uint32_t id)
{
    return id >> 16;
}

// What a message may reach: the groups gesture keys can hold (and the whole set), and elements below 1024. A
// change past them would make a parameter grow to billions of groups or elements from one message, and filling
// the elements before a far one costs time and memory that grow with the square of its index.
constexpr int64_t kMaxElements = 1024;

// endElement is exclusive, so element 1023 passes with an end of 1024 and element 1024 does not.
// Callers add in 64 bits, so a huge first element cannot wrap round to a small end.
bool withinReach(int64_t group, int64_t endElement)
{
    const bool groupFits = group == SAudioParamChange::kWholeSet || (group >= -1 && group < int64_t(kGestureGroups));
    return groupFits && endElement <= kMaxElements;
}

template <class... U>
CError* readU32s(CMemoryReader& in, U&... fields)
{
    // The comma fold reads the fields from left to right and stops reading at the first error; the
    // fields after it keep the values the caller gave them.
    CError* error = nullptr;
    ((error = error ? error : in.readU32(fields)), ...);
    return error;
}

} // namespace

CParamInterfaceBase::CParamInterfaceBase() = default;

CParamInterfaceBase::~CParamInterfaceBase()
{
    m_registryListeners.clear();
    m_paramListeners.clear();
    // Records that were neither submitted nor removed still belong to this map and are deleted
    // with it.
    m_openRecords.clear([](CAudioParamSnapshot*& record) { poolDelete(record); });
}

void CParamInterfaceBase::setupClass(CClassRecord& record)
{
    // The names below are the message protocol, so renaming one cuts off the clients that send it.
    // The handlers take no arguments: what a message carries is read from m_reader.
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "create-undo-data", onCreateUndoData);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "remove-undo-data", onRemoveUndoData);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "submit-undo-data", onSubmitUndoData);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "request-undo-history", onRequestUndoHistory);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "set-undo-history-pos", onSetUndoHistoryPos);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "listen-param", onListenParam);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "unlisten-param", onUnlistenParam);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "change-param", onChangeParam);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "reset-param", onResetParam);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "listen-registry", onListenRegistry);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "unlisten-registry", onUnlistenRegistry);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "set-current-program", onSetCurrentProgram);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "rename-preset", onRenamePreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "activate-factory-preset", onActivateFactoryPreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "activate-preset", onActivatePreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "request-preset", onRequestPreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "request-bank", onRequestBank);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "set-default-preset", onSetDefaultPreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "activate-default-preset", onActivateDefaultPreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "exchange-shadow-preset", onExchangeShadowPreset);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceBase, "update-shadow-preset", onUpdateShadowPreset);
}

CError* CParamInterfaceBase::init()
{
    if (CError* error = CAudioParamUndo::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CParamInterfaceBaseConnector* connector = nullptr;
    if (CError* error = findObjectByAttr(connector, CString("base-connector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The members are set only once both lookups have succeeded, so a failed init leaves neither
    // half set. The connector learns of this object last, when the collector is in place.
    m_connector = connector;
    m_collector = collector;
    setCollector(collector);
    connector->setBase(this);
    return nullptr;
}

void CParamInterfaceBase::deinit()
{
    {
        // Detaching stops the updates, but the entries stay in the maps until they are unlistened
        // or the object is destroyed. The lock is released before the connector is told.
        std::lock_guard guard(m_lock);
        for (auto& node : m_paramListeners)
            node.value.detach();
        for (auto& node : m_registryListeners)
            node.value.detach();
    }
    if (m_connector) m_connector->setBase(nullptr);
    CAudioParamUndo::deinit();
}

void CParamInterfaceBase::onHistoryChanged()
{
    // The position and the labels are shared by all clients, so each change goes to everyone and
    // not just to the client that caused it.
    sendUndoHistory(kAllClients);
}

// beginEditGestures and endEditGestures call this pair for each element a record holds a gesture
// on. These versions do nothing.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, uint32_t, uint32_t) {}

void CParamInterfaceBase::endParamEdit(CAudioParam*, uint32_t, uint32_t) {}

// --- senders ---

void CParamInterfaceBase::sendMessage(uint32_t clientId, CByteBuffer& message)
{
    // Without a connector, as before init has succeeded, the message is dropped.
    if (m_connector) m_connector->sendToClient(clientId, message);
}

void CParamInterfaceBase::sendUndoHistory(uint32_t clientId)
{
    CPtrArray<CString> labels;
    uint32_t position = 0;
    getHistory(labels, position);
    CParamMessageWriter out("update-undo-history");
    // The label count goes before the labels, so the receiver knows how many strings to read.
    out.u32(position).u32(uint32_t(labels.count()));
    for (const CString* label : labels)
        out.str(*label);
    CByteBuffer message;
    out.take(message);
    sendMessage(clientId, message);
}

void CParamInterfaceBase::sendParamInfo(uint32_t listenerId, const CAudioParamInfo* info,
                                        const SAudioParamChange* change)
{
    // Both records are optional and each follows a flag that says whether it is there. With both
    // null the message is just the listener id and two cleared flags, which is how onListenParam
    // answers for a parameter without info.
    CParamMessageWriter out("update-param-info");
    out.u32(listenerId).flag(info != nullptr);
    if (info) out.record([&](COutputStream& s) { return info->save(s); });
    out.flag(change != nullptr);
    if (change) out.record([&](COutputStream& s) { return change->write(s); });
    CByteBuffer message;
    out.take(message);
    sendMessage(clientOf(listenerId), message);
}

void CParamInterfaceBase::sendParamUpdate(uint32_t listenerId, const SAudioParamChange& change)
{
    CParamMessageWriter out("update-param");
    out.u32(listenerId).record([&](COutputStream& s) { return change.write(s); });
    CByteBuffer message;
    out.take(message);
    sendMessage(clientOf(listenerId), message);
}

void CParamInterfaceBase::sendRegistryUpdate(uint32_t listenerId, bool factoryList)
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = getRegistry(listenerId, registry))
    {
        // No request waits for an answer here, so an unknown id or a listener without a registry
        // just sends nothing, and the error is freed.
        CError::release(error);
        return;
    }
    // Only a master registry sends a factory list.
    if (factoryList && !registry->isMaster()) return;
    CPtrArray<CString> names;
    int32_t current = -1;
    registry->getPresetNames(factoryList, names, current);
    CParamMessageWriter out("update-registry");
    // A current index of -1 goes out as 0xFFFFFFFF, the same form asI32 turns back into -1.
    out.u32(listenerId).flag(factoryList).str(registry->getAttrString("id")).u32(uint32_t(current));
    out.u32(uint32_t(names.count()));
    for (const CString* name : names)
        out.str(*name);
    CByteBuffer message;
    out.take(message);
    sendMessage(clientOf(listenerId), message);
}

// --- undo transactions ---

CError* CParamInterfaceBase::onCreateUndoData()
{
    uint32_t id = 0, mergeFlag = 0, mergeKey = 0;
    CString label;
    // All fields are read before the map is touched, so a message that is cut short leaves the
    // open records as they were.
    CError* error = m_reader.readU32(id);
    if (!error) error = m_reader.readString(label);
    if (!error) error = readU32s(m_reader, mergeFlag, mergeKey);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The u32 merge key is kept bit for bit in the record's merge id.
    auto* record = poolNew<CAudioParamSnapshot>(label, mergeFlag != 0, int32_t(mergeKey));
    std::lock_guard guard(m_lock);
    // An id that is still open gets the new record in place of the old one, which is deleted.
    CAudioParamSnapshot*& slot = m_openRecords[id];
    poolDelete(slot);
    slot = record;
    return nullptr;
}

CError* CParamInterfaceBase::onRemoveUndoData()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    CAudioParamSnapshot** slot = m_openRecords.findValue(id);
    if (!slot) return nullptr;
    // slot points into the map, so the record is copied out before the erase. An id that is not
    // open is no error. The edits themselves are not undone here: just the gestures end and the
    // record goes.
    CAudioParamSnapshot* record = *slot;
    m_openRecords.erase(id);
    endEditGestures(*record);
    poolDelete(record);
    return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData()
{
    uint32_t id = 0;
    CString label;
    CError* error = m_reader.readU32(id);
    if (!error) error = m_reader.readString(label);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    CAudioParamSnapshot** slot = m_openRecords.findValue(id);
    if (!slot) return nullptr;
    CAudioParamSnapshot* record = *slot;
    m_openRecords.erase(id);
    endEditGestures(*record);
    // The label given at creation stays unless this message brings a new one.
    if (!label.isEmpty()) record->setLabel(label);
    // The record now goes to the history, so unlike in onRemoveUndoData it is not deleted here.
    // Its gestures have ended before that.
    addEntry(record);
    return nullptr;
}

void CParamInterfaceBase::endEditGestures(CAudioParamSnapshot& record)
{
    CArray<CAudioParamSnapshot::CGestureSet*> sets;
    record.collectEntries(sets);
    for (CAudioParamSnapshot::CGestureSet* set : sets)
    {
        for (const auto& node : *set)
        {
            // This takes apart the key built in beginEditGestures: 773 is 3 × 256 + 5, so it ends
            // the gesture of element 3 in group 5. The sets are not emptied, so a record should
            // come through here once.
            const uint32_t key = uint32_t(node.key);
            endParamEdit(node.value, key % kGestureGroups, key / kGestureGroups);
        }
    }
}

CError* CParamInterfaceBase::onRequestUndoHistory()
{
    uint32_t clientId = 0;
    if (CError* error = m_reader.readU32(clientId)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // This message carries the client id itself and not a listener id, so it is not shifted down
    // by clientOf.
    sendUndoHistory(clientId);
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos()
{
    uint32_t position = 0;
    if (CError* error = m_reader.readU32(position)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    int32_t target = 0;
    // A position of -1 passes and is clamped to 0 for the gestures; one beyond i32 is ignored
    // without an error.
    if (!asI32(position, target)) return nullptr;
    // The host hears the values an undo or redo restores as edits, each inside a gesture of its parameter: one
    // for every element the entries between here and there change.
    CAudioParamSnapshot gestures;
    CHistory* history = nullptr;
    // The walk works on a copy of the history, which is deleted below before the position moves.
    copyHistory(history);
    if (CAudioParamCollector* collector = getCollector(); history && collector)
    {
        const int32_t to = std::clamp(target, 0, history->entries.count());
        // The same entries are crossed in both directions: going from position 5 to 2 or from 2 to
        // 5 visits entries 2, 3 and 4.
        for (int32_t i = std::min(history->position, to); i < std::max(history->position, to); ++i)
            for (const auto& node : history->entries[i]->entries())
                if (CAudioParam* param = collector->findParam(node.key))
                    for (const CAudioParamSnapshot::SRecord* record : node.value.records)
                        beginEditGestures(gestures, param, record->group, 0,
                                          std::max(record->oldCount, record->newCount));
    }
    poolDelete(history);
    // The order matters: the gestures are begun above, the values change here, and the gestures
    // end afterwards, so the host sees the change inside them.
    setHistoryPos(target, true);
    endEditGestures(gestures);
    return nullptr;
}

// --- parameters ---

CError* CParamInterfaceBase::onListenParam()
{
    CString name;
    uint32_t id = 0;
    CError* error = m_reader.readString(name);
    if (!error) error = m_reader.readU32(id);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!m_collector) return nullptr;

    std::lock_guard guard(m_lock);
    // An id already in use keeps its first listener, and the second request gets no answer. A name
    // the collector lacks adds no listener and gets no answer either.
    if (m_paramListeners.contains(id)) return nullptr;
    CAudioParam* param = m_collector->findParam(name);
    if (!param) return nullptr;
    CParamListener& listener = m_paramListeners[id];
    listener.base = this;
    listener.param = param;
    listener.id = id;
    // The lock is held from attaching until the last group is sent, so a change made under it
    // cannot fall between the values sent here and the updates that follow.
    CRegistryLock lock(param);
    listener.attach(m_collector, param);

    const CAudioParamInfo* info = param->getInfo();
    // The client is told that there is no info, and the listener stays attached for later updates.
    if (!info)
    {
        sendParamInfo(id, nullptr, nullptr);
        return nullptr;
    }
    const CAudioParamStorage& values = param->values();
    const SAudioParamFormat format = info->format();
    // The first message carries the info and the fallback values as a change of the whole set;
    // each group then follows as a change of its own.
    SAudioParamChange whole;
    whole.group = SAudioParamChange::kWholeSet;
    // fallbackCount counts single values, so 6 values of element size 2 make 3 elements. A size of
    // 0 gives no elements instead of a division by zero.
    whole.elementCount = format.elementSize > 0 ? values.fallbackCount() / format.elementSize : 0;
    whole.setLength = 1;
    whole.source = this;
    whole.setFormat(format);
    whole.values = values.fallbackValues();
    whole.items = &values.items();
    sendParamInfo(id, info, &whole);
    for (int32_t g = 0; g < values.groupCount(); ++g)
    {
        // The copy keeps the format, source and items; just what belongs to the group is replaced.
        SAudioParamChange group = whole;
        group.group = g;
        group.setLength = 0;
        group.elementCount = values.elementCount(g);
        group.values = group.elementCount > 0 ? values.groupValues(g) : nullptr;
        // A negative count would not make sense to the receiver, so such a group is sent as empty,
        // with no values.
        if (group.elementCount < 0) group.elementCount = 0;
        sendParamUpdate(id, group);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    m_paramListeners.erase(id); // the listener detaches as it goes
    return nullptr;
}

CError* CParamInterfaceBase::onChangeParam()
{
    uint32_t listenerId = 0, undoId = 0;
    if (CError* error = readU32s(m_reader, listenerId, undoId)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    // The listener id stands in for the parameter's name, so a client can change only what it
    // listens to. An unknown id drops the message before the change is read.
    const CParamListener* listener = m_paramListeners.findValue(listenerId);
    if (!listener) return nullptr;
    SAudioParamChangeHolder holder;
    SAudioParamChange change;
    if (CError* error = SAudioParamChange::read(holder, m_reader, change, this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParam* param = listener->param;
    CRegistryLock lock(param);
    const CAudioParamInfo* info = param->getInfo();
    // The values are laid out by their format, so a change made for another format than the
    // parameter has now is dropped, without an error, before anything is touched.
    if (!info || change.format() != info->format() || !change.isWellFormed()) return nullptr;
    // For example first element 1000 with 24 elements ends at 1024 and passes; with 25 it is
    // dropped.
    if (!withinReach(change.group, int64_t(change.firstElement) + change.elementCount)) return nullptr;

    // An undo id with no open record is no error: the change is then made without a record and
    // begins no gestures.
    CAudioParamSnapshot* const* slot = m_openRecords.findValue(undoId);
    CAudioParamSnapshot* record = slot ? *slot : nullptr;
    if (record)
    {
        // A change that sets the group's length also edits the elements it cuts off: they fall back to the
        // defaults (a group copied from one still at its defaults has no elements at all).
        int64_t end = int64_t(change.firstElement) + change.elementCount;
        // For example a change that writes elements 0 and 1 and sets the length of a group of 5
        // gets an end of 5, so elements 2 to 4 have gestures too.
        if (change.setLength) end = std::max<int64_t>(end, param->values().elementCount(change.group));
        // Begun before the values are set, so the host sees the edit inside the gesture. The
        // gestures stay open over further changes until the record is submitted or removed.
        beginEditGestures(*record, param, change.group, change.firstElement, end);
    }
    // A change that leaves every value as it reads (a wheel step at the end of the range, a value typed as it
    // was) is no edit: the preset keeps its name and the undo record stays without it. Its listeners still hear
    // it, the sender's echo included.
    const bool changes = param->values().wouldChange(change);
    if (changes) param->markPresetNamesUser(&lock, change.group, record);
    param->setValues(change, &lock, {changes ? record : nullptr, nullptr, 0});
    return nullptr;
}

void CParamInterfaceBase::beginEditGestures(CAudioParamSnapshot& record, CAudioParam* param, int32_t group,
                                            int64_t first, int64_t end)
{
    // Gestures are keyed element × 256 + group: only groups that fit the low 8 bits, and keys within i32.
    if (group < 0 || uint32_t(group) >= kGestureGroups) return;
    // The entry is found by the parameter's full name, so one record can hold gestures of several
    // parameters.
    CAudioParamSnapshot::CGestureSet& gestures = record.findOrAddEntry(param->getFullName()).gestures;
    for (int64_t e = first; e < end; ++e)
    {
        const int64_t key = e * kGestureGroups + group;
        // The last element that fits is 8388607: with group 255 its key is exactly INT32_MAX.
        if (key > INT32_MAX) break;
        // An element already in the record is not begun again, however many changes a drag sends,
        // so one end in endEditGestures matches one begin.
        if (gestures.contains(int32_t(key))) continue;
        beginParamEdit(param, uint32_t(group), uint32_t(e));
        gestures[int32_t(key)] = param;
    }
}

CError* CParamInterfaceBase::onResetParam()
{
    uint32_t listenerId = 0, group = 0, element = 0, undoId = 0, firstDefault = 0;
    if (CError* error = readU32s(m_reader, listenerId, group, element, undoId, firstDefault))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    int32_t g = 0, e = 0;
    // Element -1 gives an end of 0 and passes, as does element 1023; element 1024 is refused.
    if (!asI32(group, g) || !asI32(element, e) || !withinReach(g, int64_t(e) + 1)) return nullptr;
    std::lock_guard guard(m_lock);
    const CParamListener* listener = m_paramListeners.findValue(listenerId);
    if (!listener) return nullptr;
    CRegistryLock lock(listener->param);
    if (!listener->param->getInfo()) return nullptr;
    CAudioParamSnapshot* const* slot = m_openRecords.findValue(undoId);
    // A reset is an edit for the host too: the stored values it takes back to their defaults begin gestures
    // (element or group -1: all of them).
    if (CAudioParam* param = listener->param; slot && *slot)
    {
        const CAudioParamStorage& values = param->values();
        // Group -1 covers group 0 up to the last one a gesture key can hold; group 3 gives a last
        // group of 4, so the loop runs once.
        const int32_t lastGroup = g < 0 ? std::min<int32_t>(values.groupCount(), int32_t(kGestureGroups)) : g + 1;
        for (int32_t group = g < 0 ? 0 : g; group < lastGroup; ++group)
        {
            // A named element counts also where the group stores none (a group copied from one at its defaults):
            // the reset writes its default, which the host hears.
            const int32_t stored = values.elementCount(group);
            // Element -1 takes the range 0 to stored, which is empty when the group stores
            // nothing; element 7 takes 7 to 8 whatever is stored.
            const int32_t first = e < 0 ? 0 : e, end = e < 0 ? stored : e + 1;
            if (first < end) beginEditGestures(**slot, param, group, first, end);
        }
    }
    // The reset runs after the gestures have begun and while the stored counts they were based on
    // are still in place. Without an open record it still takes place, but nothing is recorded.
    listener->param->resetToDefaults(g, e, &lock, {slot ? *slot : nullptr, nullptr, 0}, firstDefault != 0);
    return nullptr;
}

void CParamInterfaceBase::CParamListener::onUpdate(const SUpdateInfo* info)
{
    // The cast holds as long as this listener is attached only to sources that send
    // SAudioParamUpdate.
    const auto* update = static_cast<const SAudioParamUpdate*>(info);
    if (!update || !update->change || !base) return;
    // A change of the whole set goes out with the parameter's present info, in the same message
    // that first answered the listener; other changes need just the change itself.
    if (update->change->group == SAudioParamChange::kWholeSet)
        base->sendParamInfo(id, param ? param->getInfo() : nullptr, update->change);
    else
        base->sendParamUpdate(id, *update->change);
}

// --- registries ---

CError* CParamInterfaceBase::onListenRegistry()
{
    CString name;
    uint32_t id = 0;
    CError* error = m_reader.readString(name);
    if (!error) error = m_reader.readU32(id);
    if (error) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamRegistry* registry = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (m_registryListeners.contains(id)) return nullptr;
        registry = m_collector ? m_collector->findRegistry(name) : nullptr;
        // Unlike in onListenParam, the listener is kept even when the name is not found. Its
        // registry is then null, and later requests under this id get the error for a null
        // registry rather than the one for an unknown id.
        CRegistryListener& listener = m_registryListeners[id];
        listener.base = this;
        listener.registry = registry;
        listener.id = id;
        if (registry) listener.attach(registry, 0);
    }
    // Sent after the history lock is released: the names are read under the registry's mutex, which comes
    // before the history lock.
    if (registry)
    {
        sendRegistryUpdate(id, false);
        sendRegistryUpdate(id, true);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry()
{
    uint32_t id = 0;
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    std::lock_guard guard(m_lock);
    m_registryListeners.erase(id);
    return nullptr;
}

void CParamInterfaceBase::CRegistryListener::onUpdate(const SUpdateInfo*)
{
    // Updates send just the normal preset list again; the factory list goes out once, when the
    // client starts to listen.
    if (base) base->sendRegistryUpdate(id, false);
}

CError* CParamInterfaceBase::getRegistry(uint32_t listenerId, CAudioParamRegistry*& out)
{
    out = nullptr;
    // The lock covers just the lookup, so callers work on the registry without holding it. On both
    // errors out stays null.
    std::lock_guard guard(m_lock);
    const CRegistryListener* listener = m_registryListeners.findValue(listenerId);
    if (!listener)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' found.",
                         CString::fromInt(listenerId));
    if (!listener->registry)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CParamInterfaceBase_getRegistry_ParamRegistryNULL Param registry object '%1' is NULL.",
                         CString::fromInt(listenerId));
    out = listener->registry;
    return nullptr;
}

CError* CParamInterfaceBase::readRegistryRequest(CAudioParamRegistry*& out)
{
    out = nullptr;
    uint32_t id = 0;
    // The listener id is the first field of a registry message; what follows is left in m_reader
    // for the caller.
    if (CError* error = m_reader.readU32(id)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = getRegistry(id, out)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

template <class Act>
CError* CParamInterfaceBase::registryCommand(Act&& act)
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistryRequest(registry)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // act runs after the id has been read, so it must read the remaining fields in message order.
    // An error it returns goes back to the sender of the message like a failed lookup.
    if (CError* error = act(*registry)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CParamInterfaceBase::readIndex(int32_t& out, bool& fits)
{
    uint32_t value = 0;
    CError* error = m_reader.readU32(value);
    // A failed read and a value beyond i32 both clear fits, but just the first is an error.
    // Callers therefore return the error first and then skip the command when fits is false.
    fits = !error && asI32(value, out);
    return error;
}

CError* CParamInterfaceBase::onSetCurrentProgram()
{
    return registryCommand([&](CAudioParamRegistry& registry) -> CError* {
        int32_t index = 0;
        bool fits = false;
        if (CError* error = readIndex(index, fits)) return error;
        // An index of -1 fits and is passed on as it is.
        if (fits) registry.setProgram(index, this);
        return nullptr;
    });
}

CError* CParamInterfaceBase::onRenamePreset()
{
    return registryCommand([&](CAudioParamRegistry& registry) -> CError* {
        int32_t index = 0;
        bool fits = false;
        CString name;
        CError* error = readIndex(index, fits);
        // The name is read even if the index does not fit, so a message without its name is always
        // an error.
        if (!error) error = m_reader.readString(name);
        if (error) return error;
        if (fits) registry.renameProgram(index, name, this);
        return nullptr;
    });
}

CError* CParamInterfaceBase::onActivateFactoryPreset()
{
    return registryCommand([&](CAudioParamRegistry& registry) -> CError* {
        int32_t index = 0;
        bool fits = false;
        if (CError* error = readIndex(index, fits)) return error;
        if (fits) registry.activateFactoryPreset(index);
        return nullptr;
    });
}

CError* CParamInterfaceBase::onActivatePreset()
{
    return registryCommand([&](CAudioParamRegistry& registry) -> CError* {
        int32_t group = 0;
        bool fits = false;
        if (CError* error = readIndex(group, fits)) return error;
        // The preset itself follows the group in the message, and the registry reads it straight
        // from m_reader.
        return fits ? registry.activatePreset(m_reader, false, group) : nullptr;
    });
}

CError* CParamInterfaceBase::onRequestPreset()
{
    uint32_t id = 0, tag = 0, factory = 0, preset = 0, group = 0;
    if (CError* error = readU32s(m_reader, id, tag, factory, preset, group))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = getRegistry(id, registry)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    int32_t index = 0, g = 0;
    // An index or group that does not fit gets no reply at all, unlike a preset that cannot be
    // acquired.
    if (!asI32(preset, index) || !asI32(group, g)) return nullptr;
    CParamMessageWriter out("registry-data");
    // The id and tag are sent back unchanged so that the client can match the reply to its
    // request. The last number tells a preset, 1, from a bank, 0.
    out.u32(id).u32(tag).u32(1);
    if (CError* error = registry->acquirePreset(factory != 0, index, g, out.stream()))
    {
        // The client's read of the missing record fails; the log tells why.
        CError::log(error);
        CError::release(error);
    }
    CByteBuffer message;
    out.take(message);
    sendMessage(clientOf(id), message);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestBank()
{
    uint32_t id = 0, tag = 0, factory = 0;
    if (CError* error = readU32s(m_reader, id, tag, factory)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = getRegistry(id, registry)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    CParamMessageWriter out("registry-data");
    // The same header as in onRequestPreset, with 0 for a bank.
    out.u32(id).u32(tag).u32(0);
    if (CError* error = registry->acquireBank(factory != 0, out.stream()))
    {
        // As for a preset, the failure is logged and the message still goes out.
        CError::log(error);
        CError::release(error);
    }
    CByteBuffer message;
    out.take(message);
    sendMessage(clientOf(id), message);
    return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset()
{
    return registryCommand([&](CAudioParamRegistry& registry) -> CError* {
        // m_reader stands just after the listener id here, and the registry reads the preset from
        // it.
        registry.setDefaultPreset(m_reader);
        return nullptr;
    });
}

CError* CParamInterfaceBase::onActivateDefaultPreset()
{
    // This message and the two shadow preset ones hold nothing after the listener id, so they fail
    // only when the registry cannot be read or found.
    return registryCommand([](CAudioParamRegistry& registry) -> CError* {
        registry.masterReset();
        return nullptr;
    });
}

CError* CParamInterfaceBase::onExchangeShadowPreset()
{
    return registryCommand([](CAudioParamRegistry& registry) -> CError* {
        registry.exchangeShadowPreset();
        return nullptr;
    });
}

CError* CParamInterfaceBase::onUpdateShadowPreset()
{
    return registryCommand([](CAudioParamRegistry& registry) -> CError* {
        registry.updateShadowPreset();
        return nullptr;
    });
}

// --- inspection ---

uint32_t CParamInterfaceBase::openRecordCount()
{
    // The count is right while the lock is held; another thread may change it as soon as it is
    // returned. The same goes for the two counts below.
    std::lock_guard guard(m_lock);
    return m_openRecords.count();
}

uint32_t CParamInterfaceBase::paramListenerCount()
{
    std::lock_guard guard(m_lock);
    return m_paramListeners.count();
}

uint32_t CParamInterfaceBase::registryListenerCount()
{
    std::lock_guard guard(m_lock);
    return m_registryListeners.count();
}

} // namespace ulm
