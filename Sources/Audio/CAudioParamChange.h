// Change records: one change of one parameter's value set, a range of elements of one group with the new
// values, or (group kWholeSet) a whole new value set. Every change of a parameter's values travels as one:
// editor edits, host automation, presets, undo and the copies queued for the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;

// The shape of a parameter's values: element size (8-byte values per element, at least 1), data type and the
// two flags. Sets of different format never exchange values.
struct SAudioParamFormat
{
    int32_t elementSize = 1;
    uint32_t dataType = kParamDataFloat;
    uint8_t singleGroup = 0;
    uint8_t singleElement = 0;

    bool operator==(const SAudioParamFormat& other) const noexcept = default;
    bool hasItems() const noexcept { return dataType != kParamDataFloat; }
};

// Caller-owned storage for what SAudioParamChange::read reads: the items and the values it points to.
struct SAudioParamChangeHolder
{
    CAudioParamData items;
    CSmallArray<double> values;
};

// A plain record pointing to values and items it does not own.
struct SAudioParamChange
{
    // The group of a record that replaces the whole value set: its format, fallback values and group 0.
    static constexpr int32_t kWholeSet = 9999;

    int32_t group = 0;
    int32_t firstElement = 0;
    int32_t elementCount = 0;
    // The group has exactly firstElement + elementCount elements after the change.
    uint8_t setLength = 0;
    // What made the change; carried to the change notifications, never stored.
    const void* source = nullptr;
    // A main-side adoption of host points: the point count of the host parameter that adopted (null for any
    // other change) and what it read there before the value. Carried to the audio side, never stored or written.
    const std::atomic<uint32_t>* hostPoints = nullptr;
    uint32_t hostPoint = 0;
    int32_t elementSize = 1;
    uint32_t dataType = kParamDataFloat;
    uint8_t singleGroup = 0;
    uint8_t singleElement = 0;
    // elementCount × elementSize values, element-major; null allowed when the count is 0.
    const double* values = nullptr;
    // The items the keys among the values name (string and raw data).
    const CAudioParamData* items = nullptr;

    SAudioParamFormat format() const noexcept { return {elementSize, dataType, singleGroup, singleElement}; }
    void setFormat(const SAudioParamFormat& f) noexcept
    {
        elementSize = f.elementSize;
        dataType = f.dataType;
        singleGroup = f.singleGroup;
        singleElement = f.singleElement;
    }
    // Values the record carries: element count × element size.
    int64_t valueCount() const noexcept { return int64_t(elementCount) * elementSize; }
    // Ranges that index no memory wrongly: group, first element and count not negative, group + 1 and the
    // values up to the range's end ((first + count) × element size) within i32, an element size of at least 1
    // (exactly 1 for string and raw data), a known data type and values for a non-zero count. Records that are
    // not are never applied or merged.
    bool isWellFormed() const noexcept;

    // The stream form: eight u32 header fields (group, first element, count, set-length, element size, data
    // type, the two flags), then for float data the doubles, else one u32 key per element (keys 1 to n) and
    // the data-item list of their items. The source is not written.
    CError* write(COutputStream& out) const;
    // Reads a record into out: the values and items go into the holder, which must outlive out's use; out's
    // values and items point into the holder once everything was read, and its source becomes source.
    static CError* read(SAudioParamChangeHolder& holder, CInputStream& in, SAudioParamChange& out,
                        const void* source);
};

} // namespace ulm
