// The baseline build (SSE2): the entries behind dispatch slots 0 and 1, and the kernels they run.
#pragma once

#include <cstdint>

#include "DspKernels.h"

namespace ulm::dsp::baseline {

// ---- Entries

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n);
int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n);
int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                        int32_t* workBytes);
int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initBuf);
int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf);
int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf);

// ---- Spectral kernels (no checks)

void complexMulAddKernel(const double* a, const double* b, double* dst, int64_t n);
void complexMulKernel(const double* a, const double* b, double* dst, uint32_t m);
void complexMulInPlaceKernel(const double* src, double* srcDst, uint32_t m);

// ---- Memory utilities

int32_t zeroBytes(void* p, int32_t bytes);
int32_t zeroDoubles(double* p, int32_t n);
int32_t scaleDoubles(double* p, int32_t n, double factor);
void multiplyDoubles(double* p, int32_t n, double factor);
void* fillZero(void* p, int32_t bytes);
// The largest cache the zero fill's streaming decision uses (leaf-2 descriptors), or -1.
int32_t streamingCacheSize();

// ---- Set-up tables

uint8_t* buildSineTable(int32_t order, double* out);
// out[i] = factor * rev(i) for i = 0..K-1, rev over log2(K) bits, by the incremental bit-reverse counter.
void fillBitReversed(int32_t* out, int32_t K, int32_t factor);
uint8_t* buildBitReverseTable(int32_t m, int32_t* out);
uint8_t* buildStageTwiddles(int32_t m, const double* sine, int32_t tableOrder, double* out);
uint8_t* buildForwardRecombination(int32_t order, const double* sine, int32_t tableOrder, double* out);
uint8_t* buildInverseRecombination(int32_t order, const double* sine, int32_t tableOrder, double* out);
// Rounds an address, or a byte count, up to a multiple of 64.
uint8_t* align64(const void* p);
int64_t align64Bytes(int64_t bytes);

// Bits taken by each pass of the mid-order engine for 2^m points (first pass included); returns the count.
int32_t midPassPlan(int32_t m, int32_t bits[8]);
// The large-order plan's contribution to the set-up sizes, for a complex size of 2^m points (m 15..27).
void getLargePlanSizes(int32_t m, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes);
void getLevelSizes(int32_t m, int32_t* levelBytes, int32_t* innerR, int32_t* workBytes);

// ---- Large-order plan (complex sizes 2^15 to 2^27)

// Split tables by complex order m (entries for m = 9 to 32; 0 outside 15..30): outer bits a and work exponent
// B; a level of 2^m points runs 2^a blocks of 2^(m - a) points and column groups of 2^(B - a) points.
extern const int32_t kLargeSplitBits[24];
extern const int32_t kLargeWorkExponent[24];
void largeSplit(int32_t m, int32_t& a, int32_t& B);
// Bits of each pass over the a outer bits (2 when 2, 4 or 6 bits remain, else 3); returns the count.
int32_t largePassPlan(int32_t a, int32_t bits[4]);

uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t tableOrder, uint8_t* out);
uint8_t* buildLevelTwiddles(RealFftSpec* spec, int32_t md, const double* sine, int32_t tableOrder,
                            int32_t depth, uint8_t* out);

// Drivers: interleaved complex vectors of 2^m points; the inverse runs in place (src == dst).
void largeFftForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
void largeFftInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
// Position i of dst receives point rev_m(i) of src (in place when they are equal), by the method for m: the
// mid-order table up to m = 18, 64 x 64 tiles through the work buffer from m = 19.
void largeBitReverse(const int32_t* tables, const double* src, double* dst, int32_t m, double* work);
// One inner level, in place on bit-reversed data, left pair-split.
void largeFftForwardLevel(const RealFftSpec* spec, double* data, int32_t md, int32_t depth, double* work);
void largeFftInverseLevel(const RealFftSpec* spec, double* data, int32_t md, int32_t depth, double* work);

// Twiddled passes over a pair-split tile in place: groups of R blocks of span points, one segment of entries
// read by every group. The last radix-4 pass of a level keeps entries for the first half of the span only.
void radix8Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries);
void radix4Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries);
void radix4LastPass(const double* in, double* out, int64_t span, int64_t groups, const double* entries);
void radix8PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries);
void radix4PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries);
void radix4LastPassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries);

// ---- Large-order bit reversal and data movement

// Tile table (64 * rev(t) over m - 12 bits) and the 12-bit swap list behind it; returns align64 of the end.
uint8_t* buildTileBitReverseTables(int32_t m, int32_t tileBits, int32_t* out);
// Swap list of a 2^bits-point tile over its bits - 2 middle bits: pairs, 0, self-paired values, 0.
uint8_t* buildSwapList(int32_t bits, int32_t* out);
void bitReversePermute(double* data, int64_t M, const int32_t* table);
void bitReversePermuteCopy(const double* src, double* dst, int64_t M, const int32_t* table);
void tileBitReverse(double* tile, int32_t points, const int32_t* swapList);
// Row rho of the tile is the cols points at src + rho * stride points (cols a multiple of 4).
void gatherTile(const double* src, double* dst, int64_t stride, int32_t rows, int32_t cols);
// The reverse copy; toInterleaved 1 turns each pair-split group [re k, re k+1, im k, im k+1] interleaved.
void scatterTile(double* dst, const double* src, int64_t stride, int32_t rows, int32_t cols, int32_t toInterleaved);
int32_t copyBytes(const void* src, void* dst, int32_t bytes);
void* copyKernel(const void* src, void* dst, int32_t bytes);
// The streaming threshold of the copy: half of one core's share of the largest cache, or -1 when unknown.
int32_t streamingCopyThreshold();

// ---- Recombination of a half-size complex spectrum (bins 1..M-1)

void recombineForward(double* data, int32_t M, const double* coefficients);
void recombineInverse(const double* src, double* dst, int32_t M, const double* coefficients);

// ---- Mid-order complex FFT

void midFftForward(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work);
void midFftInverse(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work);
void midFftForwardBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode);
void midFftInverseBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode);

} // namespace ulm::dsp::baseline
