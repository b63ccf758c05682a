// A value set: the values of one parameter, as groups of elements, each element elementSize 8-byte values,
// with the fallback values that new elements take. It is what the parameter system copies around: current
// values, defaults, a preset's block of one parameter, undo records and interface messages.
//
// In a string or raw set every element value is the key of an item in the set's own item list, and every
// element (and fallback value) owns its item: overwriting, dropping or reloading an element removes its item,
// copying values duplicates the item under a new key.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"

namespace ulm {

class CAudioParamInfo;
class CError;
class CInputStream;
class COutputStream;

class CAudioParamStorage
{
public:
    // The version of the stored form.
    static constexpr uint32_t kVersion = 1;

    CAudioParamStorage() noexcept = default;
    // Copies keep the items under the same keys.
    CAudioParamStorage(const CAudioParamStorage&) = default;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = default;

    const SAudioParamFormat& format() const noexcept { return m_format; }
    int32_t elementSize() const noexcept { return m_format.elementSize; }
    uint32_t dataType() const noexcept { return m_format.dataType; }
    bool isSingleGroup() const noexcept { return m_format.singleGroup != 0; }
    bool isSingleElement() const noexcept { return m_format.singleElement != 0; }
    // Set once the format is known; change records are refused while it is clear.
    bool isFormatSet() const noexcept { return m_formatSet; }

    int32_t groupCount() const noexcept { return m_groups.count(); }
    // Elements of group g; 0 for a group that does not exist.
    int32_t elementCount(int32_t g) const noexcept;
    // The group's values, element-major; null for a group without elements.
    const double* groupValues(int32_t g) const noexcept;
    int32_t fallbackCount() const noexcept { return m_fallback.count(); }
    const double* fallbackValues() const noexcept { return m_fallback.data(); }
    const CAudioParamData& items() const noexcept { return m_items; }
    CAudioParamData& items() noexcept { return m_items; }

    // The values of element e of group g: the stored element when the group has it, else fallback element e,
    // else fallback element 0; null when there is none of these.
    const double* findElement(int32_t g, int32_t e) const noexcept;
    // Value `position` of element e of group g with fallback: fallback when the format is not set or the set
    // has no such element and no fallback values for it.
    double getElementValue(int32_t g, int32_t e, double fallback, int32_t position = 0) const noexcept;

    // Frees all groups, items and fallback values and takes the format, which is then set. An element holds at
    // least one value, and a string or raw element exactly one key.
    void reset(const SAudioParamFormat& format);
    // Frees all groups, items and fallback values; the format stays.
    void clear() noexcept;
    // Adds empty groups up to n or removes groups from the end down to n (negative counts as 0), with the items
    // of their elements; returns the new count.
    int32_t setGroupCount(int32_t n);
    // Replaces the fallback by count values; in a string or raw set each value's item is imported from
    // sourceItems under a new key (a missing one becomes an empty item) and the old fallback items are removed.
    void setFallbackValues(const double* values, int32_t count, const CAudioParamData* sourceItems);

    // Writes the storage data set: version, element size, data type, group count, then the groups. Group -1
    // writes every group; any other group must exist and is written as the only group.
    CError* save(COutputStream& out, int32_t group) const;
    // Reads a storage data set into a set whose format is known. Nothing changes unless it succeeds; the
    // fallback values are never touched.
    CError* load(CInputStream& in);

    // --- Defaults of a parameter's record (CAudioParamStorageDefaults.cpp) ---
    // reset with the record's format.
    void reset(const CAudioParamInfo& info);
    // Limits every value of a float set at position p of its element to the record's limits of p, taken in
    // either order. Keys of string and raw sets are never changed.
    void clampToLimits(const CAudioParamInfo& info);
    // Builds the set from a "def-values" text: groups separated by ";", elements by ",", and, for element sizes
    // of 2 and more, an element's values by single spaces; nothing is trimmed. Float values are read by the
    // record's converters, strings are taken as written, raw elements are empty. The fallback becomes a copy of
    // group 0. On failure the set is left partly built.
    CError* parseDefValues(const CString& text, const CAudioParamInfo& info);
    // Resets to the record's format with its default group 0 as fallback, then writes its default groups (or
    // only group, when not -1) as whole groups, elements up to lastElement when not -1. A group the defaults do
    // not hold is not written.
    void initFromDefaults(const CAudioParamInfo& info, int32_t group = -1, int32_t lastElement = -1);

    // Applies a change record. A record of group kWholeSet replaces the format, the fallback values and group
    // 0; any other record is ignored unless the format is set and equals the record's. Malformed records are
    // ignored.
    void applyChange(const SAudioParamChange& change);
    // applyChange for a record whose values and items the caller owns and gives up (a queued copy): string
    // and raw items move in, map nodes and all, under keys written back into values, and the items the record
    // replaces move out into items. So an element change of a string or raw set makes no allocation and frees
    // nothing here (the audio thread); a whole set, or a group not there yet, is copied as applyChange copies
    // it.
    void applyOwnedChange(const SAudioParamChange& change, double* values, CAudioParamData& items);
    // Whether applyChange would alter what an element reads (findElement; string and raw items by their
    // contents): a kWholeSet record always does, a record applyChange ignores never does. Elements a record only
    // fills in or cuts off count by what they read before and after, not by being stored.
    bool wouldChange(const SAudioParamChange& change) const;

private:
    struct SGroup
    {
        int32_t elementCount = 0;
        CSmallArray<double> values;
    };

    bool hasItems() const noexcept { return m_format.hasItems(); }
    // What element e reads when its group stores no such element: fallback element e, else fallback element 0.
    const double* fallbackElement(int32_t e) const noexcept;
    // Whether element a of this set and element b, whose items (if any) are in bItems, hold the same.
    bool sameElement(const double* a, const double* b, const CAudioParamData* bItems) const;
    // Removes the items of elements [from, to) of a group.
    void removeItems(const SGroup& group, int32_t from, int32_t to, CAudioParamData* handTo = nullptr) noexcept;
    // Sets the group to n elements; new elements take fallback values.
    void growGroup(SGroup& group, int32_t n);
    void setElementCount(SGroup& group, int32_t n);
    void writeRecordValues(SGroup& group, const SAudioParamChange& change, const double* values);
    // applyChange's last steps on group g: the record's values (their items already in this set) placed, the
    // items of the elements they replace removed, or handed to handTo.
    void placeRecord(int32_t g, const SAudioParamChange& record, const double* values, CAudioParamData* handTo);
    CError* saveItems(COutputStream& out, int32_t first, int32_t last) const;

    SAudioParamFormat m_format;
    bool m_formatSet = false;
    CAudioParamData m_items;
    CPtrArray<SGroup> m_groups;
    CSmallArray<double> m_fallback;
};

} // namespace ulm
