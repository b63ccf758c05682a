// Change sets: a labelled record of the values before and after a group of changes, per parameter and group
// touched. The unit of the undo history; filled while changes are made under it (CAudioParamUndo).
#pragma once

#include <cstdint>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParam;

class CAudioParamSnapshot : public CCheckedObject
{
public:
    // The values of one group before and after the changes.
    struct SRecord
    {
        int32_t group = 0;
        SAudioParamFormat format;
        int32_t oldCount = 0;
        int32_t newCount = 0;
        // oldCount (newCount) × element size values; string and raw keys name items of `items`.
        CSmallArray<double> oldValues;
        CSmallArray<double> newValues;
        CAudioParamData items;
    };

    // Host edit gestures begun during the set: key element × 256 + group; the parameters are not owned.
    using CGestureSet = CIntMap<CAudioParam*>;

    // One parameter's part: a record per group in order of first touch, and its gesture set.
    struct SEntry
    {
        CPtrArray<SRecord> records;
        CGestureSet gestures;

        SRecord* findRecord(int32_t group) const noexcept;
    };

    // Entries by parameter full name, in code-point order.
    using CEntries = CMap<CString, SEntry>;

    // A merge id of -1 with a clear merge flag marks a set that never merges into the previous one.
    explicit CAudioParamSnapshot(const CString& label = emptyString(), bool mergeFlag = false,
                                 int32_t mergeId = -1);
    // A deep copy: entries, records, values and items.
    CAudioParamSnapshot(const CAudioParamSnapshot&) = default;
    CAudioParamSnapshot& operator=(const CAudioParamSnapshot&) = default;
    CAudioParamSnapshot* clone() const;

    const CString& label() const noexcept { return m_label; }
    void setLabel(const CString& label) { m_label = label; }
    bool mergeFlag() const noexcept { return m_mergeFlag != 0; }
    int32_t mergeId() const noexcept { return m_mergeId; }
    const CEntries& entries() const noexcept { return m_entries; }

    SEntry* findEntry(const CString& fullName) const noexcept { return m_entries.findValue(fullName); }
    // The entry of a parameter, added empty when missing.
    SEntry& findOrAddEntry(const CString& fullName) { return m_entries[fullName]; }

    // Takes over other's new values when both sets have the same shape: the same parameters, and per parameter
    // the same number of records agreeing on group, new element count and format. False, with nothing
    // changed, otherwise. This set keeps its old values and label.
    bool mergeFrom(const CAudioParamSnapshot& other);
    // Fills out with the gesture sets of all entries, in name order.
    void collectEntries(CArray<CGestureSet*>& out);

private:
    CString m_label;
    uint8_t m_mergeFlag = 0;
    int32_t m_mergeId = -1;
    CEntries m_entries;
};

} // namespace ulm
