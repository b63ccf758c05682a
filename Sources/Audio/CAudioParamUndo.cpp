#include "Audio/CAudioParamUndo.h"

#include <cstring>

#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioParamStorage.h"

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
    if (!record || record->format != values.format()) return;
    if (record->format.hasItems())
    {
        for (double key : record->newValues)
            record->items.removeItem(CAudioParamData::keyOf(key));
    }
    record->newCount = captureGroup(values, group, absent, *record, record->newValues);
}

} // namespace ulm
