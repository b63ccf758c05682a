// The AVX build (dispatch slot 4): what it exports to the dispatch and to the tests.
#pragma once

#include <cstdint>

#define ULM_KERNEL_NS avx
#include "BuildEntries.h"
#undef ULM_KERNEL_NS

namespace ulm::dsp::avx {

// ---- Sizes

// The large-order plan's share of the sizes for complex order m (18..27): plan bytes and work bytes.
void largePlanSizes(int32_t m, int64_t* planBytes, int64_t* workBytes);

} // namespace ulm::dsp::avx
