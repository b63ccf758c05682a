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

// ---- Spec tables (each builder returns its end rounded up to 64)

// sin(k*step) for k <= N/8, cos((Q - k)*step) above, k = 0..N/4, step = 2*pi/N.
uint8_t* buildSineTable(int32_t order, double* dst);
// 2*rev(k) over the m - 2 low bits for k < 2^(m-2), then a 0 terminator; dst unchanged for m < 2.
uint8_t* buildBitReverseTable(int32_t m, int32_t* dst);
// The forward recombination's coefficients and the inverse's twiddles: groups of two k, two-level from
// order 17 (the two tables then identical).
uint8_t* buildRecombTable(int32_t order, const double* sine, int32_t sineOrder, double* dst);
uint8_t* buildTwiddleTable(int32_t order, const double* sine, int32_t sineOrder, double* dst);

// ---- Mid-order complex FFT

constexpr int32_t kMaxMidPasses = 16;
// The radices of a 2^m-point transform, first pass first; returns the number of passes.
int32_t midPassSchedule(int32_t m, int32_t radices[kMaxMidPasses]);
// How many passes, the first included, run block by block over 1024-point blocks (those of up to 1024 points).
int32_t midInBlockPasses(const int32_t* radices, int32_t passes);
// The twiddle table of the twiddled passes (dst unchanged below 9 points); returns dst + 16*2^m rounded up to 64.
uint8_t* buildMidTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* dst);

// Natural order in and out, n = 2^7 to 2^17 points; work holds 16n bytes, 32-byte aligned. dst may equal src.
void cfftMidForward(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work);
void cfftMidInverse(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work);

// Bit-reversed input in place, n = 2^11 to 2^17: the result interleaved when interleavedOutput is 1, else in the
// quad-split layout (per 4 points: 4 real parts, then 4 imaginary parts).
void cfftMidForwardBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput);
void cfftMidInverseBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput);

// ---- Recombinations between the half-length complex spectrum (n points) and the packed real spectrum

void recombineForward(double* data, int64_t n, const double* recombTable);
// src may equal dst.
void recombineInverse(const double* src, double* dst, int64_t n, const double* twiddleTable);

// ---- Memory

// Checked fills: StatusNullPointer, StatusBadLength (also for a byte count past the 32-bit range).
int32_t zeroBytes(void* p, int32_t nBytes);
int32_t zeroDoubles(double* p, int32_t count);
// Unchecked fills returning p; the streaming one bypasses the caches only above 2 MiB and the largest cache.
void* zeroFill(void* p, int32_t nBytes);
void* zeroFillStreaming(void* p, int32_t nBytes);
void* fillWords32(uint32_t value, void* p, int32_t count);
// data *= factor: StatusOk untouched for 1.0, zeroDoubles for 0.0.
int32_t scaleVector(double* data, int32_t count, double factor);
void* allocWorkBuffer(int32_t nBytes);
void freeWorkBuffer(void* p);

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
