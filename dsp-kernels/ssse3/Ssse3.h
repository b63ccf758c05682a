// The SSSE3 build (dispatch slot 2): the shared SSE source compiled with this build's parameters.
#pragma once

#include <cstdint>

namespace ulm::dsp::ssse3 {

// The order from which the recombination tables take their two-level form.
constexpr int32_t kTwoLevelOrder = 17;
// Split tables of the large-order plan, by complex order m (17 to 27 are read).
constexpr int32_t kSplitShift[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     6, 6, 6, 7, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t kOuterWorkOrder[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         10, 10, 10, 11, 13, 13, 13, 13, 13, 13, 13};
// Out of place, the large-order forward copies src to dst first from this complex order on, in chunks.
constexpr int32_t kCopyFirstOrder = 22;
constexpr int32_t kCopyChunkBytes = 1 << 26;

} // namespace ulm::dsp::ssse3

#define ULM_SSE_NS ssse3
#include "sse/SseDeclarations.h"
#undef ULM_SSE_NS
