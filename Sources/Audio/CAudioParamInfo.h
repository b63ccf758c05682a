// The shape of one parameter: how many elements a group holds, their data type, each element's converter and
// limits, names of states and of special values, and the defaults. A definition fills its record once from its
// attributes and then only reads it; the editor side works from copies sent as "update-param-info".
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CAudioParamConverter;
class CError;
class CInputStream;
class CObject;
class COutputStream;

class CAudioParamInfo : public CPoolObject
{
public:
    // Limits of string and raw elements.
    static constexpr double kDataItemMaximum = 8388608.0;

    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;

    // The version of the stream form.
    static constexpr uint32_t kVersion = 1;

    // The format of the record's value sets: element size, data type and the two flags.
    SAudioParamFormat format() const noexcept
    {
        return {elementSize, uint32_t(dataType), uint8_t(singleGroup), uint8_t(singleElement)};
    }

    // The stream form ("update-param-info"), u32 little-endian: version 1, the global, storable and persistent
    // flags, visual name, name, program registry, element size, data type, the single-group and single-element
    // flags, per element its converter name, minimum and maximum (doubles), the state count and pairs of state
    // and short state names, the switch count and pairs of value and name, then the defaults (every group).
    CError* save(COutputStream& out) const;
    // Replaces the record by one read from the stream; the converters are resolved again by name in the shared
    // tree. A malformed record is an error (the record is then left partly filled), never a huge allocation:
    // every count is checked against what the stream has left and no value may be infinite or NaN.
    CError* load(CInputStream& in);
    // Reads a record into the holder, allocating one when it is empty; on failure the held record is destroyed
    // and the holder emptied.
    static CError* createFromStream(CAudioParamInfo*& holder, CInputStream& in);

    // Resolves every converter name from the shared root; each must name a converter.
    CError* parseConverterNames();
    // Limits from space-separated texts read by each element's converter (at least one piece per element;
    // surplus pieces are ignored); equal limits are an error. String and raw elements get 0 and
    // kDataItemMaximum whatever the texts say. Needs the converters.
    CError* parseMinMaxValues(const CString& minText, const CString& maxText);
    // State names from "a;b|short;..." or, after "@" ("@/" for the maker's scope), from the first bank of an
    // application-data item ("alst": u32 bank count, then a bank whose preset names give the states). owner is
    // the declaring object, named in messages.
    CError* parseStateNames(const CObject* owner, const CString& text);

    // The element's limits, plain values in its converter's units; nothing requires min below max.
    double getMin(int32_t element) const noexcept { return minValues[element]; }
    double getMax(int32_t element) const noexcept { return maxValues[element]; }

    // The value of the first switch name equal to text (exact, case-sensitive); false when none is.
    bool textToSwitchValue(const CString& text, double& value) const;
    // The name of the first switch value s with |value - s| < s * 0.005 or |value - s| < 0.005; false, text
    // unchanged, when none matches.
    bool switchValueToText(CString& text, double value) const;

    int32_t elementSize = 0;
    int32_t dataType = 0; // 0 float, 1 string, 2 raw (the key of a data item)
    bool singleGroup = false;
    bool singleElement = false;
    bool global = false;     // true whenever persistent or storable
    bool storable = false;   // false whenever persistent
    bool persistent = false;
    CString visualName;
    CString name;            // full dotted name of the declaring definition
    CString programRegistry; // may be empty
    CPtrArray<CString> converterNames;         // one path per element
    CSmallArray<CAudioParamConverter*> converters; // resolved from the names; owned by the shared tree
    CSmallArray<double> maxValues;
    CSmallArray<double> minValues;
    CPtrArray<CString> stateNames;
    CPtrArray<CString> shortStateNames;        // same count, at most 7 characters each
    CSmallArray<double> switchValues;
    CPtrArray<CString> switchNames;            // at least as many as switch values
    CAudioParamStorage defaults;               // with the record's format
};

} // namespace ulm
