// Complex FFT of 8 to 16384 points held in the caches: radix-8 decimation in time, the bit-reversal gather
// fused into the first pass, pair-split data between the first and the last pass.
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// cos(pi/4) and sin(pi/4) are both sqrt(1/2); the constants come before the include because the
// text of MidFftEngine.inc is compiled in place, inside this unnamed namespace.
const double kSqrtHalf = 0.7071067811865476;
const double kRadix8Half = kSqrtHalf;
const double kLastRadix4Half = kSqrtHalf;

#include "MidFftEngine.inc"

} // namespace

// The total point count is rebuilt from the grouping: each group joins 8 runs of span points, so
// span 8 with 4 groups gives 256 points.
void radix8Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 8, Output::PairSplitInPlace>(in, out, groups * 8 * span, span, entries);
}

void radix4Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 4, Output::PairSplitInPlace>(in, out, groups * 4 * span, span, entries);
}

// The unnamed first pointer is ignored: lastRadix4 gets out alone, so the data must already be
// there. The parameter keeps the signature equal to that of the other passes.
void radix4LastPass(const double*, double* out, int64_t span, int64_t groups, const double* entries)
{
    lastRadix4<true>(out, span, groups, entries);
}

void radix8PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<false, 8, Output::PairSplitInPlace>(in, out, groups * 8 * span, span, entries);
}

void radix4PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<false, 4, Output::PairSplitInPlace>(in, out, groups * 4 * span, span, entries);
}

void radix4LastPassInverse(const double*, double* out, int64_t span, int64_t groups, const double* entries)
{
    lastRadix4<false>(out, span, groups, entries);
}

// twiddles and bitReverse must be built for this same n. The real transforms pass n = N/2 and a
// work buffer of 16 * n bytes.
void midFftForward(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work)
{
    midFft<true>(src, dst, n, twiddles, bitReverse, work);
}

// No scale factor is taken, so the caller scales afterwards. realFftInverse passes the same buffer
// as src and dst.
void midFftInverse(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work)
{
    midFft<false>(src, dst, n, twiddles, bitReverse, work);
}

void midFftForwardBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode)
{
    midFftBitRev<true>(data, n, twiddles, work, outputMode);
}

void midFftInverseBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode)
{
    midFftBitRev<false>(data, n, twiddles, work, outputMode);
}

} // namespace ulm::dsp::baseline
