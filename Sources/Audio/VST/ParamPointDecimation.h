// Which points of one host parameter queue become events: every point of a queue of up to 32, else 31 points
// spread evenly from the first on and the last one, so a densely automated parameter costs a bounded amount
// of work per block.
#pragma once

#include <cstdint>

namespace ulm {

constexpr int32_t kMaxPointsPerQueue = 32;

// Writes the point indices in queue order into out (room for kMaxPointsPerQueue); returns their count.
constexpr int32_t decimateParamPoints(int32_t pointCount, int32_t* out) noexcept
{
    if (pointCount <= 0) return 0;
    const int32_t m = pointCount < kMaxPointsPerQueue ? pointCount : kMaxPointsPerQueue;
    for (int32_t k = 0; k < m - 1; ++k)
        out[k] = int32_t(int64_t(k) * pointCount / m);
    out[m - 1] = pointCount - 1;
    return m;
}

} // namespace ulm
