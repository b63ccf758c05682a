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

// ---- Large-order FFT (complex orders 17 to 27)

// The tables of the large-order plan from dst (= the record's bitReverse) on; sets midTwiddles,
// levelTwiddles and workSize; returns the address after the plan.
uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst);
uint8_t* buildLargePlanLevel(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, int32_t level,
                             uint8_t* dst);
// 2^(m - 2h) entries 2^h * rev(j), then the pair-swap table of 2h bits.
int32_t* buildBlockBitReverseTable(int32_t m, int32_t h, int32_t* dst);
// The exchanges of the middle bits-2 bits' reversal: pairs (4a, 4rev(a)), 0, the fixed points from the back,
// and a 0 at entry 2^(bits-2).
int32_t* buildPairSwapTable(int32_t bits, int32_t* dst);

// dst gets the 2^m-point DFT of src, interleaved, natural order (scaled when the set-up record asks for it); src may be dst.
void rfftLargeForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
void rfftLargeInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work);
// One level on bit-reversed data; the result stays pair-split.
void rfftLargeForwardLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work);
void rfftLargeInverseLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work);

void radix4PassForward(double* data, int32_t d, int32_t count, const double* tw);
void radix4PassInverse(double* data, int32_t d, int32_t count, const double* tw);
void radix8PassForward(double* data, int32_t d, int32_t count, const double* tw);
void radix8PassInverse(double* data, int32_t d, int32_t count, const double* tw);

// rows x cols points between a strided block and a contiguous one; cols a multiple of 4.
void gatherBlock(const double* src, double* dst, int32_t stride, int32_t rows, int32_t cols);
void scatterBlock(double* dst, const double* src, int32_t stride, int32_t rows, int32_t cols, int32_t interleave);
// The 10-bit reversal of a 1024-point tile through the pair-swap table.
void bitReverseBlock(double* tile, int64_t count, const int32_t* pairTable);
// The 2^17-point reversal through the mid-order bit-reverse table.
void bitReverseCopy(const double* src, double* dst, int64_t n, const int32_t* table);
void bitReverseInPlace(double* data, int64_t n, const int32_t* table);

int32_t copyBytes(const void* src, void* dst, int32_t nBytes);
void* copyBytesKernel(const void* src, void* dst, int32_t nBytes);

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
