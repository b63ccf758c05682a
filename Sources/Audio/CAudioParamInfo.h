// The shape of one parameter: how many elements a group holds, their data type, each element's converter and
// limits, names of states and of special values, and the defaults. A definition fills its record once from its
// attributes and then only reads it; the editor side works from copies sent as "update-param-info".
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamConverter;

class CAudioParamInfo
{
public:
    // Limits of string and raw elements.
    static constexpr double kDataItemMaximum = 8388608.0;

    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;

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
