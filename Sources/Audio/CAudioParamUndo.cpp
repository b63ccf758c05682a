/*
 * Captures the values of parameter groups before and after an edit, keeps the resulting change
 * sets as a linear history and replays them to step back or forward. For each group recordBefore
 * has to run first, since recordAfter only completes a record that already exists. A finished set
 * goes to addEntry, which discards it, merges it into the previous step or appends it. Moving
 * through the history turns each record's old or new side into a change record for the parameter
 * the collector finds by name. The history and its position are shared state, and the methods that
 * read or move them hold m_lock.
 */
#include "Audio/CAudioParamUndo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamBatchScope.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"

namespace ulm {

namespace {

// Copies the group's present elements into out (string and raw: their items into the record's items under new
// keys); none when the group is absent on this side, the format is not set or the group has no elements.
int32_t captureGroup(const CAudioParamStorage& values, int32_t group, bool absent, CAudioParamSnapshot::SRecord& record,
                     CSmallArray<double>& out)
{
    const int32_t count = absent || !values.isFormatSet() ? 0 : values.elementCount(group);
    const int32_t n = int32_t(int64_t(count) * values.elementSize());
    out.setSize(n);
    if (n < 1) return 0;
    const double* source = values.groupValues(group);
    if (!values.format().hasItems())
        std::memcpy(out.data(), source, size_t(n) * sizeof(double));
    else
    {
        for (int32_t i = 0; i < n; ++i)
        {
            // The captured value is the new key in record.items, not the source key, so the record
            // still has its contents after the live set removes or replaces the item.
            out[i] = record.items.importOrAddEmpty(CAudioParamData::keyOf(source[i]), &values.items(),
                                                   values.dataType());
        }
    }
    return count;
}

} // namespace

void CAudioParamUndo::recordBefore(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                                   const CAudioParamStorage& values, bool absent)
{
    if (!snapshot) return;
    CAudioParamSnapshot::SEntry& entry = snapshot->findOrAddEntry(fullName);
    // The first capture of a group wins. If a value goes 1, 2, 3 within one set and this is called
    // before both edits, the old side stays 1 and undo returns to the start of the whole edit.
    if (entry.findRecord(group)) return;
    CAudioParamSnapshot::SRecord& record = *entry.records.addNew();
    record.group = group;
    record.format = values.format();
    record.oldCount = captureGroup(values, group, absent, record, record.oldValues);
}

void CAudioParamUndo::recordAfter(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                                  const CAudioParamStorage& values, bool absent)
{
    if (!snapshot) return;
    const CAudioParamSnapshot::SEntry* entry = snapshot->findEntry(fullName);
    CAudioParamSnapshot::SRecord* record = entry ? entry->findRecord(group) : nullptr;
    // Old and new sides share the record's one format, so values of another format cannot be its
    // new side.
    if (!record || record->format != values.format()) return;
    // A repeated call replaces the new side. Its earlier items have to go first, because
    // captureGroup overwrites newValues and with it the only keys that lead to them.
    if (record->format.hasItems())
    {
        for (double key : record->newValues)
            record->items.removeItem(CAudioParamData::keyOf(key));
    }
    record->newCount = captureGroup(values, group, absent, *record, record->newValues);
}

// --- the history ---

namespace {

constexpr const char* kUnit = "Audio/CAudioParamUndo";

// Whether a record's new values differ from its old ones (items by their contents).
bool changesValues(const CAudioParamSnapshot::SRecord& record)
{
    // Equal counts are also what keeps the comparisons below within both arrays.
    if (record.oldCount != record.newCount || record.oldValues.count() != record.newValues.count()) return true;
    const int32_t n = record.oldValues.count();
    if (!record.format.hasItems())
        return !std::equal(record.oldValues.data(), record.oldValues.data() + n, record.newValues.data());
    // Each capture imports under new keys, so differing keys say nothing about a change; only the
    // contents do.
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t before = CAudioParamData::keyOf(record.oldValues[i]);
        const int32_t after = CAudioParamData::keyOf(record.newValues[i]);
        if (record.format.dataType == kParamDataString
                ? record.items.getString(before) != record.items.getString(after)
                : !(record.items.getRaw(before) == record.items.getRaw(after)))
            return true;
    }
    return false;
}

// Whether a set changes any element: one that only took values back to what they were makes no step.
bool changesAnything(const CAudioParamSnapshot& changeSet)
{
    for (const auto& node : changeSet.entries())
        for (const CAudioParamSnapshot::SRecord* record : node.value.records)
            if (changesValues(*record)) return true;
    return false;
}

} // namespace

// Clones each change set as well, so the two histories share no entries and can be freed
// independently.
CAudioParamUndo::CHistory* CAudioParamUndo::CHistory::clone() const
{
    CHistory* copy = poolNew<CHistory>();
    copy->entries.reserve(uint32_t(entries.count()));
    for (const CAudioParamSnapshot* entry : entries)
        copy->entries.adopt(entry->clone());
    copy->position = position;
    return copy;
}

CAudioParamUndo::CAudioParamUndo() = default;

CAudioParamUndo::~CAudioParamUndo()
{
    poolDelete(m_history);
}

CError* CAudioParamUndo::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    const int32_t maximum = getAttrInt("undo-count-max");
    // The limit never ends up below 4: an attribute of 0 or 3 gives 4, and 5 gives 5. A full
    // history therefore has an oldest entry for addEntry to remove.
    m_maximum = maximum < 5 ? 4 : maximum;
    return nullptr;
}

// The callers here hold m_lock during this call, so whatever is done in it runs under the lock.
void CAudioParamUndo::onHistoryChanged() {}

// Takes ownership of changeSet: it is either deleted or adopted by the history, so the caller must
// not use the pointer afterwards.
void CAudioParamUndo::addEntry(CAudioParamSnapshot* changeSet)
{
    if (!changeSet) return;
    std::lock_guard guard(m_lock);
    // A set without effect returns before the history is touched, so the steps that can still be
    // redone survive it.
    if (!changesAnything(*changeSet))
    {
        poolDelete(changeSet);
        return;
    }
    if (!m_history) m_history = poolNew<CHistory>();
    CPtrArray<CAudioParamSnapshot>& entries = m_history->entries;
    int32_t& position = m_history->position;

    // position counts the applied entries, so entries[position - 1] is the latest applied step and
    // exists only from position 1 on. If mergeFrom declines, the set is added as a step of its
    // own.
    if (position >= 1 && changeSet->mergeFlag())
    {
        CAudioParamSnapshot* previous = entries[position - 1];
        if (previous->mergeFlag() && previous->mergeId() == changeSet->mergeId() && previous->mergeFrom(*changeSet))
        {
            poolDelete(changeSet);
            return;
        }
    }
    // A new step ends the redo branch: with five entries and position 3, entries 4 and 3 are
    // removed and the new set lands at index 3.
    while (entries.count() > position)
        entries.removeAt(entries.count() - 1);
    // In a full history the oldest step makes room and position keeps its value; otherwise it
    // rises by one. With a limit of 5 and position 5, removing and adopting leaves five entries
    // and position 5. Both ways position equals the entry count at the end.
    if (entries.count() >= m_maximum)
        entries.removeAt(0);
    else
        ++position;
    entries.adopt(changeSet);
    onHistoryChanged();
}

void CAudioParamUndo::getHistory(CPtrArray<CString>& labels, uint32_t& position)
{
    std::lock_guard guard(m_lock);
    labels.clear();
    // The extra first label stands for the state before any step, so position is directly an index
    // into labels: three entries give four labels and positions 0 to 3.
    labels.addNew("Undo history start");
    position = 0;
    if (!m_history) return;
    for (const CAudioParamSnapshot* entry : m_history->entries)
        labels.add(entry->label());
    position = uint32_t(m_history->position);
}

void CAudioParamUndo::setHistoryPos(int32_t target, bool notify)
{
    // Notices of the changes go out once the undo lock is released.
    CAudioParamBatchScope batch(m_collector);
    // Locals are destroyed in reverse order, so the guard, declared after batch, unlocks before
    // batch ends. Swapping the two would end the batch with the lock still held.
    std::lock_guard guard(m_lock);
    if (target < 0 || !m_history || target > m_history->entries.count() || target == m_history->position) return;
    int32_t& position = m_history->position;
    // Undo lowers position before using it as an index, redo raises it afterwards. Going from 3 to
    // 1 undoes entries 2 and 1; going back to 3 redoes entries 1 and 2.
    while (position > target)
    {
        --position;
        undoEntry(*m_history->entries[position], m_collector);
    }
    while (position < target)
    {
        redoEntry(*m_history->entries[position], m_collector);
        ++position;
    }
    if (notify) onHistoryChanged();
}

void CAudioParamUndo::swapHistory(CHistory*& out, CHistory*& in)
{
    std::lock_guard guard(m_lock);
    CHistory* live = m_history;
    m_history = in;
    in = nullptr;
    // The history out held before is freed, so it must be one the caller gives up. If out and in
    // are the same variable, its history has just become the live one, and the call is a plain
    // exchange.
    if (&out != &in) poolDelete(out);
    out = live;
    onHistoryChanged();
}

void CAudioParamUndo::clearHistory()
{
    std::lock_guard guard(m_lock);
    poolDelete(m_history);
    // A null pointer means an empty history to the other methods; addEntry creates a new one when
    // needed.
    m_history = nullptr;
    onHistoryChanged();
}

void CAudioParamUndo::copyHistory(CHistory*& out)
{
    std::lock_guard guard(m_lock);
    // The clone is made under the lock, so no concurrent addEntry or move can alter the entries
    // while they are copied. The caller owns the result, which is null when there is no history.
    CHistory* copy = m_history ? m_history->clone() : nullptr;
    poolDelete(out);
    out = copy;
}

int32_t CAudioParamUndo::entryCount()
{
    std::lock_guard guard(m_lock);
    return m_history ? m_history->entries.count() : 0;
}

int32_t CAudioParamUndo::position()
{
    std::lock_guard guard(m_lock);
    return m_history ? m_history->position : 0;
}

// --- undo and redo ---

void CAudioParamUndo::undoEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector)
{
    applyEntry(changeSet, collector, false);
}

void CAudioParamUndo::redoEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector)
{
    applyEntry(changeSet, collector, true);
}

void CAudioParamUndo::applyEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector, bool redo)
{
    if (!collector) return;
    // The list collects what the setValues calls report, so the collector receives the whole step
    // in one append. The list object itself stays owned here.
    auto* list = poolNew<CAudioParamChangeList>();
    const SAudioParamChangeContext context{nullptr, list, 0};
    for (const auto& node : changeSet.entries())
    {
        CAudioParam* param = collector->findParam(node.key);
        for (const CAudioParamSnapshot::SRecord* record : node.value.records)
        {
            // A group that was absent before the edit has oldCount 0, so undoing it sends a record
            // with no elements and null values.
            const int32_t count = redo ? record->newCount : record->oldCount;
            const CSmallArray<double>& values = redo ? record->newValues : record->oldValues;
            SAudioParamChange change;
            change.group = record->group;
            change.firstElement = 0;
            change.elementCount = count;
            change.setLength = 1;
            change.source = &changeSet;
            change.setFormat(record->format);
            change.values = count > 0 ? values.data() : nullptr;
            // Both sides keep their items in this one list under different keys, so the same
            // pointer serves undo and redo.
            change.items = &record->items;
            param->setValues(change, nullptr, context);
        }
    }
    collector->appendChanges(list);
    poolDelete(list);
}

} // namespace ulm
