// The SSE4.1 build (dispatch slot 3): the shared SSE source compiled with this build's parameters.
#pragma once

#include <cstdint>

namespace ulm::dsp::sse41 {

// The order from which the recombination tables take their two-level form.
constexpr int32_t kTwoLevelOrder = 19;
// Split tables of the large-order plan, by complex order m (17 to 27 are read).
constexpr int32_t kSplitShift[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t kOuterWorkOrder[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         10, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13};
// Out of place, the large-order forward copies src to dst first from this complex order on, in chunks.
constexpr int32_t kCopyFirstOrder = 23;
constexpr int32_t kCopyChunkBytes = 1 << 27;

} // namespace ulm::dsp::sse41

#define ULM_SSE_NS sse41
#include "sse/SseDeclarations.h"
#undef ULM_SSE_NS
