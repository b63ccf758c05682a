// The baseline build (SSE2): the entries behind dispatch slots 0 and 1, and the kernels they run.
#pragma once

#include <cstdint>

#include "DspKernels.h"

namespace ulm::dsp::baseline {

// ---- Entries

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n);
int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t hint, int32_t* setupBytes, int32_t* initBytes,
                        int32_t* workBytes);
int32_t realFftInit(SRealFftSetup** setupOut, int32_t order, int32_t flag, int32_t hint, uint8_t* setupMem,
                    uint8_t* initBuf);
int32_t realFftForward(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf);
int32_t realFftInverse(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf);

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

// The static quarter-wave sine table: sin(2*pi*k/1024) for k = 0..256.
extern const double kStaticSineTable[257];

uint8_t* buildSineTable(int32_t order, double* out);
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
void getLargePlanSizes(int32_t m, int32_t* setupBytes, int32_t* initBytes, int32_t* workBytes);
void getLevelSizes(int32_t m, int32_t* levelBytes, int32_t* innerR, int32_t* workBytes);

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
