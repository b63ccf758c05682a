// Zero and one tests of linked values, relative to the value's own size.
#pragma once

#include <cmath>

namespace ulm {

inline constexpr double kValueEpsilon = 2.2204461e-16;

// |x| <= |x| eps: true for 0, and also for infinities and NaN (so that such a value switches a stage off).
inline bool isNearZero(double x) noexcept
{
    const double a = std::fabs(x);
    return !(a > a * kValueEpsilon);
}

// |x - 1| <= |x| eps + eps; false for NaN.
inline bool isNearOne(double x) noexcept
{
    return std::fabs(x - 1.0) <= std::fabs(x) * kValueEpsilon + kValueEpsilon;
}

} // namespace ulm
