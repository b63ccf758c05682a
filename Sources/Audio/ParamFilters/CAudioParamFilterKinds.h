// The filter kinds of the shared description: bypass switches derived from the channel-group solo flags, the
// mid/side pair assignments and the oversampling settings, a gain derived from a slope, and a mirrored value.
// Whole numbers are read rounded half away from zero.
#pragma once

#include "Audio/CAudioParamFilter.h"

namespace ulm {

// The kinds of one source and one destination.
class CAudioParamFilterSingle : public CAudioParamFilter
{
public:
    int32_t getInputCount() const override { return 1; }
    int32_t getOutputCount() const override { return 1; }
};

// Output 0: 0.0 (not bypassed) once the element 0 of any group of input 0 is 0.5 or more, else 1.0. Always set
// as group 0 with one element.
class CAudioParamFilterBypassGroupSolo : public CAudioParamFilterSingle
{
public:
    void applyChange(const SAudioParamFilterView* inputs, int32_t inputCount, const SAudioParamFilterView* outputs,
                     int32_t outputCount, const SAudioParamChange& change,
                     const SAudioParamChangeContext& context) override;
};

// Output 0 of the change's group: 0.0 when some pair number above 0 is assigned to two or more elements of the
// input group, else 1.0.
class CAudioParamFilterBypassMS : public CAudioParamFilterSingle
{
public:
    void applyChange(const SAudioParamFilterView* inputs, int32_t inputCount, const SAudioParamFilterView* outputs,
                     int32_t outputCount, const SAudioParamChange& change,
                     const SAudioParamChangeContext& context) override;
};

// Inputs: the oversampling setting k0 and the host's oversampling mode k1. Output 0 is 1.0 (bypassed) for k0 = 1
// when k0 is set and k1 not negative, else for k1 = 0. Only changes of group 0 (or the whole set) count.
class CAudioParamFilterBypassOS : public CAudioParamFilter
{
public:
    int32_t getInputCount() const override { return 2; }
    int32_t getOutputCount() const override { return 1; }
    void applyChange(const SAudioParamFilterView* inputs, int32_t inputCount, const SAudioParamFilterView* outputs,
                     int32_t outputCount, const SAudioParamChange& change,
                     const SAudioParamChangeContext& context) override;

    // The output value for the two settings.
    static double bypassFor(int64_t k0, int64_t k1) noexcept;
};

// The input value mirrored within its converter's normalised range, or with "is-division" its reciprocal (no
// value for 0: the output keeps its value).
class CAudioParamFilterInvert : public CAudioParamFilterSingle
{
public:
    // Reads "is-division" of the definition.
    [[nodiscard]] CError* init(const CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                               const CPtrArray<CString>& sources, const CPtrArray<CString>& destinations) override;
    int32_t mapValue(const SAudioParamFilterView* inputs, int32_t inputCount, int32_t group, int32_t element,
                     double* out) override;

    bool isDivision() const noexcept { return m_division != 0; }

private:
    uint8_t m_division = 0;
};

// The linear gain of a slope v: 10^(v/4).
class CAudioParamFilterSlope : public CAudioParamFilterSingle
{
public:
    int32_t mapValue(const SAudioParamFilterView* inputs, int32_t inputCount, int32_t group, int32_t element,
                     double* out) override;

    static double gainForSlope(double slope) noexcept;
};

} // namespace ulm
