// The one-pole smoothing coefficient of the compressor's detectors and gain stages: for w = 2 pi f / rate,
// c = cos w - 1 + sqrt((2 - cos w)^2 - 1), used as y <- y + (x - y) c.
#pragma once

#include <cmath>

namespace ulm {

inline double onePoleCoefficient(double w) noexcept
{
    const double cw = std::cos(w);
    return cw - 1.0 + std::sqrt((2.0 - cw) * (2.0 - cw) - 1.0);
}

} // namespace ulm
