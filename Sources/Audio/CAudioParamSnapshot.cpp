/*
 * Keeps the before and after values of a change set and lets another set of the same shape be
 * folded into it. Records hold string and raw values as keys into their own item list, so taking
 * over a value from another set means importing its item and storing the new key.
 */
#include "Audio/CAudioParamSnapshot.h"

namespace ulm {

CAudioParamSnapshot::SRecord* CAudioParamSnapshot::SEntry::findRecord(int32_t group) const noexcept
{
    for (SRecord* record : records)
    {
        if (record->group == group) return record;
    }
    return nullptr;
}

CAudioParamSnapshot::CAudioParamSnapshot(const CString& label, bool mergeFlag, int32_t mergeId)
    : m_label(label), m_mergeFlag(mergeFlag ? 1 : 0), m_mergeId(mergeId)
{
}

CAudioParamSnapshot* CAudioParamSnapshot::clone() const
{
    return poolNew<CAudioParamSnapshot>(*this);
}

// Works in two passes, comparing everything before writing anything, which is why a refusal leaves
// this set as it was. Gesture sets are neither compared nor merged.
bool CAudioParamSnapshot::mergeFrom(const CAudioParamSnapshot& other)
{
    if (m_entries.count() != other.m_entries.count()) return false;
    for (const auto& node : m_entries)
    {
        const SEntry* theirs = other.findEntry(node.key);
        if (!theirs || theirs->records.count() != node.value.records.count()) return false;
        for (int32_t i = 0; i < node.value.records.count(); ++i)
        {
            // Compared by index: groups touched in the order 0, 1 do not match 1, 0.
            const SRecord& a = *node.value.records[i];
            const SRecord& b = *theirs->records[i];
            if (a.group != b.group || a.newCount != b.newCount || a.format != b.format) return false;
        }
    }
    for (auto& node : m_entries)
    {
        const SEntry& theirs = *other.findEntry(node.key);
        for (int32_t i = 0; i < node.value.records.count(); ++i)
        {
            SRecord& a = *node.value.records[i];
            const SRecord& b = *theirs.records[i];
            if (a.format.hasItems())
            {
                // The replaced items are dropped key by key; oldValues has keys in the same list,
                // so it cannot simply be cleared.
                for (double key : a.newValues)
                    a.items.removeItem(CAudioParamData::keyOf(key));
                a.newValues.setSize(b.newValues.count());
                for (int32_t k = 0; k < b.newValues.count(); ++k)
                {
                    a.newValues[k] =
                        a.items.importOrAddEmpty(CAudioParamData::keyOf(b.newValues[k]), &b.items, a.format.dataType);
                }
            }
            else
                a.newValues = b.newValues;
        }
    }
    return true;
}

void CAudioParamSnapshot::collectEntries(CArray<CGestureSet*>& out)
{
    // The pointers lead into m_entries and hold only as long as those entries do.
    out.clear();
    for (auto& node : m_entries)
        out.add(&node.value.gestures);
}

} // namespace ulm
