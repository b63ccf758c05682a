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

// ---- Split complex FFT of the real orders 8 to 10 (n = 2^m = 128 to 512 points, R = n/64 blocks)

constexpr int32_t kSplitLastOrder = 10;

// Per pair of j = 0, 2, .., 62 and r = 1 .. R-1: cos and -sin of 2*pi*r*j/n, then of j + 1. Returns dst + 16n
// rounded up to 64, the end of the mid-order twiddles it stands in for.
uint8_t* buildSplitTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* dst);
// Forward: natural-order src to W (16n bytes, 32-byte aligned) in the split layout, point k at index k/R of
// block k mod R; the inverse takes that layout from W (and overwrites it) to natural-order dst. The scaled
// forms scale once, in the codelets.
void cfftSplitForward(const double* src, double* W, int32_t m, const double* twiddles, bool scaled, double factor);
void cfftSplitInverse(double* W, double* dst, int32_t m, const double* twiddles, bool scaled, double factor);

// ---- Large-order complex FFT (complex orders 18 to 27)

// Row bits split off per level and the order of a level's gathered column group, by complex order.
constexpr int32_t kSplitShift[31] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int32_t kOuterWorkOrder[31] = {0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                         0, 0, 9, 9, 9, 9, 13, 13, 13, 13, 13, 13, 13, 13, 13};
// Out-of-place reversals from this complex order on copy src to dst first, in chunks of this many bytes.
constexpr int32_t kCopyFirstOrder = 23;
constexpr int32_t kCopyChunkBytes = 1 << 27;
// Rows of up to this order go through the mid-order FFT; longer rows run one more level.
constexpr int32_t kLargeRowOrderLast = 17;

// cos and -sin of 2*pi*a/2^sineOrder from the quarter-wave sine source by quadrant folding; negations as
// 0.0 - s, so a zero stays +0.0.
inline void quadrant(const double* s, int32_t sineOrder, int64_t a, double& c, double& ms)
{
    const int64_t Q = (int64_t(1) << sineOrder) / 4;
    if (a <= Q)
        c = s[Q - a], ms = 0.0 - s[a];
    else if (a <= 2 * Q)
        c = 0.0 - s[a - Q], ms = 0.0 - s[2 * Q - a];
    else if (a <= 3 * Q)
        c = 0.0 - s[3 * Q - a], ms = s[a - 2 * Q];
    else
        c = s[a - 3 * Q], ms = s[4 * Q - a];
}

// The tables of the plan from dst (= the record's bitReverse) on; sets midTwiddles, levelTwiddles and
// workSize and returns the address after the plan (64-byte aligned).
uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst);
uint8_t* buildLargePlanLevel(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, int32_t level,
                             uint8_t* dst);
// 2^(m - 2h) entries 2^h * rev(j), then the pair-swap table of 2h bits; returns the boundary after it.
int32_t* buildBlockBitReverseTable(int32_t m, int32_t h, int32_t* dst);
// The exchanges of the 8-bit (bits - 2) reversal: pairs (4a, 4rev(a)), 0, the fixed points from the back
// in decreasing order, and a 0 at entry 2^(bits-2); returns the next 64-byte boundary after that entry.
int32_t* buildPairSwapTable(int32_t bits, int32_t* dst);

// dst gets the DFT of the 2^m interleaved points of src in natural order, scaled once when the record's flag
// for the direction is set; src may be dst, else the two do not overlap.
void rfftLargeForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
void rfftLargeInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
// One level (>= 1) on bit-reversed data; the result stays in the quad-split layout.
void rfftLargeForwardLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work);
void rfftLargeInverseLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work);

// Decimation-in-time column passes on a quad-split block of count groups of radix * s points, in place.
void radix4PassForward(double* data, int32_t s, int32_t count, const double* twiddles);
void radix4PassInverse(double* data, int32_t s, int32_t count, const double* twiddles);
void radix8PassForward(double* data, int32_t s, int32_t count, const double* twiddles);
void radix8PassInverse(double* data, int32_t s, int32_t count, const double* twiddles);

// rows x cols points between a strided block (row r at point r*stride) and a contiguous one; gather moves
// 8 points a step (cols a multiple of 8), scatter 4 (a multiple of 4), turning quad-split blocks back into
// interleaved points when interleave is not 0.
void gatherBlock(const double* src, double* dst, int32_t stride, int32_t rows, int32_t cols);
void scatterBlock(double* dst, const double* src, int32_t stride, int32_t rows, int32_t cols, int32_t interleave);
// Point t of a 1024-point tile to rev10(t) through the pair-swap table.
void bitReverseBlock(double* tile, int64_t n, const int32_t* pairTable);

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
// memcpy with checks: StatusNullPointer, StatusBadLength for n < 1; the string move from 32 KiB on.
int32_t copyBytes(const void* src, void* dst, int32_t n);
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

// packedSpectrumMulAddMany's step for even n of 8 or more in 512-bit registers (AVX-512F only; the caller asks
// the processor first), giving the 256-bit form's values.
void mulAddManyEvenAvx512(const double* x, const double* const* h, double* const* acc, int32_t count,
                          int32_t added, int64_t n);
// Whether packedSpectrumMulAddMany may take the 512-bit step where the processor has it (default yes); tests
// switch it off to compare the two forms.
void allowAvx512Spectral(bool allowed);

} // namespace ulm::dsp::avx
