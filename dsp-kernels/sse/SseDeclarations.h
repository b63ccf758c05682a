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

// ---- Tables (each builder returns its end rounded up to 64 bytes)

double* buildSineTable(int32_t order, double* dst);
int32_t* buildBitReverseTable(int32_t m, int32_t* dst);
double* buildRecombTable(int32_t order, const double* sine, int32_t sineOrder, double* dst);
double* buildTwiddleTable(int32_t order, const double* sine, int32_t sineOrder, double* dst);
// The mid-order pass plan for 2^m points: log2 of each pass's radix in order; returns the number of passes.
int32_t midPassPlan(int32_t m, int32_t bits[8]);
// The mid-order twiddles for 2^m points (nothing below 9 points); returns dst + 16 * 2^m rounded up to 64.
double* buildMidTwiddles(int32_t m, const double* sine, uint32_t sineOrder, double* dst);

// ---- Mid-order complex FFT (8 to 131072 points)

// Natural order in and out, interleaved; src may equal dst. work (16n bytes, 16-byte aligned) is used unless
// n is 8 or dst differs from src and is 16-byte aligned.
void cfftMidForward(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work);
void cfftMidInverse(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work);
// In place on bit-reversed input (n >= 16); the result interleaved when interleavedOutput is 1, else pair-split.
void cfftMidForwardBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput);
void cfftMidInverseBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput);

// ---- Memory

int32_t zeroBytes(void* p, int32_t nBytes);
int32_t zeroDoubles(double* p, int32_t count);
void* zeroFill(void* p, int32_t nBytes);
uint8_t* allocWorkBuffer(int32_t size);
void freeWorkBuffer(uint8_t* p);

// ---- Real transforms

void recombineForward(double* data, int32_t n, const double* table);
void recombineInverse(const double* src, double* dst, int32_t n, const double* table);
int32_t scaleVector(double* p, int32_t count, double factor);
void scaleVectorKernel(double* p, int32_t count, double factor);

// ---- Codelets: slot k of a table transforms 2^k points; src may equal dst, 8-byte alignment suffices.

using Codelet = void (*)(const double* src, double* dst);
using ScaledCodelet = void (*)(const double* src, double* dst, double factor);

extern const Codelet realFwdCodelets[6];
extern const ScaledCodelet realFwdScaledCodelets[6];
extern const Codelet realInvCodelets[6];
extern const ScaledCodelet realInvScaledCodelets[6];
extern const Codelet cplxFwdCodelets[6];
extern const ScaledCodelet cplxFwdScaledCodelets[6];
extern const Codelet cplxInvCodelets[6];
extern const ScaledCodelet cplxInvScaledCodelets[6];

// ---- Spectral kernels

int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n);
void complexMulAddKernel(const double* a, const double* b, double* dst, int32_t n);
void complexMulPairs(const double* a, const double* b, double* dst, int32_t count);
void complexMulPairsInPlace(const double* src, double* srcDst, int32_t count);

} // namespace ulm::dsp::ULM_SSE_NS
