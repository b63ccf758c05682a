// The raw monotonic clock: not slewed by time adjustments.
//
// Threads: any; no state.
#pragma once

#include <cstdint>

namespace ulm::platform {

uint64_t monotonicRawNanos() noexcept;

} // namespace ulm::platform
