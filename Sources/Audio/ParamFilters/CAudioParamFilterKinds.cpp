/*
 * Derives parameter values from other parameters: three bypass switches, an inversion and a slope
 * gain. The bypass filters supply applyChange, which reads whole input sets and hands a single 1.0
 * or 0.0 to setResult. Invert and slope supply mapValue, which handles one group and element and
 * returns the number of values written, 0 when there is no result.
 */
#include "Audio/ParamFilters/CAudioParamFilterKinds.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kInvertUnit = "Audio/ParamFilters/CAudioParamFilterInvert";

// The nearest whole number of value 0 of an element.
int64_t wholeNumber(double v) noexcept
{
    return roundToInt<int64_t>(v);
}

} // namespace

// --- group solo ---

void CAudioParamFilterBypassGroupSolo::applyChange(const SAudioParamFilterView* inputs, int32_t inputCount,
                                                   const SAudioParamFilterView* outputs, int32_t outputCount,
                                                   const SAudioParamChange& change,
                                                   const SAudioParamChangeContext& context)
{
    if (inputCount < 1 || outputCount < 1) return;
    // Stays 1 when no group is soloed or the input has no values yet.
    double result = 1.0;
    const CAudioParamStorage* solo = inputs[0].values;
    if (solo && solo->isFormatSet())
    {
        for (int32_t g = 0; g < solo->groupCount(); ++g)
        {
            // The switch is stored as a double, so 0.5 divides off from on. The count is tested
            // first because an empty group has no value 0.
            if (solo->elementCount(g) > 0 && solo->groupValues(g)[0] >= 0.5)
            {
                result = 0.0;
                break;
            }
        }
    }
    // The result depends on all groups, so it goes to group 0 whichever group changed.
    setResult(outputs[0], 0, result, change, context);
}

// --- mid/side pairs ---

void CAudioParamFilterBypassMS::applyChange(const SAudioParamFilterView* inputs, int32_t inputCount,
                                            const SAudioParamFilterView* outputs, int32_t outputCount,
                                            const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    if (inputCount < 1 || outputCount < 1) return;
    // A whole-set change is judged by group 0. Any other negative group leaves count at 0, which
    // gives the result 1.
    const int32_t g = change.group == SAudioParamChange::kWholeSet ? 0 : change.group;
    const CAudioParamStorage* pairs = inputs[0].values;
    const int32_t count = pairs && pairs->isFormatSet() && g >= 0 ? pairs->elementCount(g) : 0;

    // The pair numbers in use, sorted: a number twice means a pair is claimed twice.
    CSmallArray<int64_t> used;
    for (int32_t e = 0; e < count; ++e)
    {
        const int64_t k = wholeNumber(pairs->getElementValue(g, e, 0.0));
        // Zero and below mean no pair, so several such elements don't clash: 0, 2, 0, 1 gives 1.0,
        // while 0, 2, 0, 2 gives 0.0.
        if (k > 0) used.add(k);
    }
    // adjacent_find compares neighbours only, so equal numbers must be sorted next to each other
    // first.
    std::sort(used.begin(), used.end());
    const bool twice = std::adjacent_find(used.begin(), used.end()) != used.end();
    setResult(outputs[0], change.group < 0 ? 0 : change.group, twice ? 0.0 : 1.0, change, context);
}

// --- oversampling ---

double CAudioParamFilterBypassOS::bypassFor(int64_t k0, int64_t k1) noexcept
{
    // k0 decides if it is nonzero and k1 is not negative; otherwise k1 does. Examples as (k0, k1):
    // (1, 3) gives 1, (4, 0) gives 0, (0, 0) gives 1, (0, 2) gives 0, (1, -1) gives 0.
    if (k0 != 0 && k1 >= 0) return k0 == 1 ? 1.0 : 0.0;
    return k1 == 0 ? 1.0 : 0.0;
}

void CAudioParamFilterBypassOS::applyChange(const SAudioParamFilterView* inputs, int32_t inputCount,
                                            const SAudioParamFilterView* outputs, int32_t outputCount,
                                            const SAudioParamChange& change, const SAudioParamChangeContext& context)
{
    if (inputCount < 2 || outputCount < 1) return;
    // Both inputs are read at group 0, so a change in a higher group cannot alter the result.
    if (change.group > 0 && change.group != SAudioParamChange::kWholeSet) return;
    const int64_t k0 = wholeNumber(inputs[0].values->getElementValue(0, 0, 1.0));
    const int64_t k1 = wholeNumber(inputs[1].values->getElementValue(0, 0, 0.0));
    // A negative group names no group of the output: the setting is global, group 0.
    setResult(outputs[0], change.group < 0 ? 0 : change.group, bypassFor(k0, k1), change, context);
}

// --- invert ---

CError* CAudioParamFilterInvert::init(const CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                                      const CPtrArray<CString>& sources, const CPtrArray<CString>& destinations)
{
    if (CError* error = CAudioParamFilter::init(definition, collector, sources, destinations))
        return ULM_ERROR_PASS(error, kInvertUnit, emptyString());
    // Without a definition the filter mirrors the value instead of dividing.
    m_division = definition && definition->getAttrBool("is-division") ? 1 : 0;
    return nullptr;
}

int32_t CAudioParamFilterInvert::mapValue(const SAudioParamFilterView* inputs, int32_t inputCount, int32_t group,
                                          int32_t element, double* out)
{
    if (inputCount < 1) return 0;
    const double x = inputs[0].valueAt(group, element);
    if (m_division)
    {
        // 1/0 would carry an infinite value into presets and the audio side.
        if (x == 0.0) return 0;
        out[0] = 1.0 / x;
        return 1;
    }
    const CAudioParamInfo* info = inputs[0].info;
    const CAudioParamConverter* converter =
        info && info->converters.count() > 0 ? info->converters[0] : nullptr;
    // The mirroring needs the converter's normalised range; without one, out is left untouched.
    if (!converter) return 0;
    // Mirrors the value within its range: with a linear converter over -12 to 12, x = 3 is 0.625
    // normalised, becomes 0.375 and returns as -3.
    out[0] = converter->normToPlain(*info, 0, 1.0 - converter->plainToNorm(*info, 0, x));
    return 1;
}

// --- slope ---

double CAudioParamFilterSlope::gainForSlope(double slope) noexcept
{
    // This is 10^(slope * 5 / 20), 5 dB for each unit of slope: 0 gives 1, 1 gives about 1.778 and
    // -1 about 0.562.
    return std::exp(slope * 10.0 * 0.5 / 20.0 * std::log(10.0));
}

int32_t CAudioParamFilterSlope::mapValue(const SAudioParamFilterView* inputs, int32_t inputCount, int32_t group,
                                         int32_t element, double* out)
{
    if (inputCount < 1) return 0;
    // The two defaults differ: an input without formatted values counts as slope 1, whereas the
    // 0.0 default for an element gives a gain of 1.
    const CAudioParamStorage* values = inputs[0].values;
    // Without values the exponent's 5 stands for a slope of 1.
    out[0] = values && values->isFormatSet() ? gainForSlope(values->getElementValue(group, element, 0.0))
                                             : gainForSlope(1.0);
    return 1;
}

} // namespace ulm
