// Complex FFT of 8 to 131072 points of an SSE build: radix-4 and radix-8 decimation in time, the bit-reversal
// gather fused into the first pass, pair-split data (the real parts of two neighbouring points, then their
// imaginary parts) between the first and the last pass.
#include <emmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// The radix-8 butterfly's factor: one unit in the last place below the correctly rounded sqrt(1/2).
const double kRadix8Half = 0.7071067811865475;
// The mid-order transforms have no last radix-4 pass of the large-order kind.
[[maybe_unused]] const double kLastRadix4Half = 0.7071067811865476;

// The first pass's aligned variants: several groups per table entry, prefetch on contiguous input.
#define ULM_MID_ALIGNED_FIRST_PASS 1
#include "MidFftEngine.inc"

} // namespace

void cfftMidForward(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work)
{
    midFft<true>(src, dst, n, midTwiddles, bitReverse, work);
}

void cfftMidInverse(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work)
{
    midFft<false>(src, dst, n, midTwiddles, bitReverse, work);
}

void cfftMidForwardBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput)
{
    midFftBitRev<true>(data, n, midTwiddles, work, interleavedOutput);
}

void cfftMidInverseBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput)
{
    midFftBitRev<false>(data, n, midTwiddles, work, interleavedOutput);
}

} // namespace ulm::dsp::ULM_SSE_BUILD
