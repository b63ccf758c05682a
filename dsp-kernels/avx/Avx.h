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

// ---- Spectral kernels (no checks)

// dst[k] += a[k]*b[k] over n complex values, with the prefetch distances in bytes (0: no prefetch).
void complexMulAddKernel(const double* a, const double* b, double* dst, int64_t n, int64_t prefetchA,
                         int64_t prefetchB, int64_t prefetchDst);
// The kernel with prefetching switched on above 32 KiB of combined data.
void complexMulAddBlock(const double* a, const double* b, double* dst, int64_t n);
// dst[k] = a[k]*b[k] over count complex values.
void complexMulPairs(const double* a, const double* b, double* dst, int64_t count);
// srcDst[k] = src[k]*srcDst[k] over count complex values.
void complexMulPairsInPlace(const double* src, double* srcDst, int64_t count);
// srcDst = src*srcDst over a packed spectrum of n doubles; checks its pointers and n.
int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n);

} // namespace ulm::dsp::avx
