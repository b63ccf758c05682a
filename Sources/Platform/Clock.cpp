/*
 * Gives a monotonic time in nanoseconds, from CLOCK_MONOTONIC when the raw clock cannot be read.
 */
#include "Platform/Clock.h"

#include <time.h>

namespace ulm::platform {

uint64_t monotonicRawNanos() noexcept
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

} // namespace ulm::platform
