// Small types and conversions every drawing unit shares.
#pragma once

#include <cmath>
#include <cstdint>

#include "Platform/PixelRect.h"

namespace ulm {

// Integer rectangle, half-open: columns x .. x + w - 1, rows y .. y + h - 1.
using CIntRect = platform::PixelRect;

// Rounds half away from zero and saturates to the i32 range; NaN gives 0.
inline int32_t roundToInt(double v) noexcept
{
    if (!(v == v))
        return 0;
    const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    if (r >= 2147483647.0)
        return INT32_MAX;
    if (r <= -2147483648.0)
        return INT32_MIN;
    return int32_t(r);
}

} // namespace ulm
