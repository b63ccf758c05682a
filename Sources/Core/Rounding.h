// Rounding of doubles to whole numbers: halves go away from zero, and conversions to an integer type saturate
// at its ends, so that no value read from outside can make a conversion undefined. Beside them the relative
// comparison that decides whether a recomputed value is new.
#pragma once

#include <cmath>
#include <limits>

namespace ulm {

// The tolerance of relative comparisons, written as the framework has always written it (not DBL_EPSILON).
inline constexpr double kRelativeEpsilon = 2.2204461e-16;

// |a - b| <= (|a| + |b|) eps: equal up to the last bits of the larger one. False when either is NaN, and for
// two infinities, so a NaN or infinite result never passes as unchanged.
inline bool nearlyEqual(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kRelativeEpsilon;
}

// Half away from zero: -floor(0.5 - v) below zero, floor(v + 0.5) otherwise.
inline double roundHalfAway(double v) noexcept
{
    return v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
}

// v cut to an integer of type I; out-of-range values take the nearest end of the range, NaN gives 0.
template <class I>
I saturateToInt(double v) noexcept
{
    if (std::isnan(v))
        return 0;
    if (v <= double(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (v >= double(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return I(v);
}

// The nearest integer of type I, halves away from zero, saturating.
template <class I>
I roundToInt(double v) noexcept
{
    return saturateToInt<I>(roundHalfAway(v));
}

} // namespace ulm
