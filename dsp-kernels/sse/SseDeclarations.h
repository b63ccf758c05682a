// What one SSE build exports to the dispatch and to the tests, in the namespace its header names with
// ULM_SSE_NS. No include guard: the SSSE3 and the SSE4.1 header both include it.
#define ULM_KERNEL_NS ULM_SSE_NS
#include "BuildEntries.h"
#undef ULM_KERNEL_NS

namespace ulm::dsp::ULM_SSE_NS {

// ---- Sizes

// The large-order plan's share of the sizes for complex order m (17..27): plan bytes T and work bytes W.
// largePlanLevelSizes is the recursive step for one level, without the bit-reversal tables.
void largePlanSizes(int32_t m, int64_t* planBytes, int64_t* workBytes);
void largePlanLevelSizes(int32_t x, int64_t* planBytes, int64_t* workBytes);

} // namespace ulm::dsp::ULM_SSE_NS
