// Complex FFT of 8 to 16384 points held in the caches: radix-8 decimation in time, the bit-reversal gather
// fused into the first pass, pair-split data between the first and the last pass.
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

const double kSqrtHalf = 0.7071067811865476;
const double kRadix8Half = kSqrtHalf;

#include "MidFftEngine.inc"

// Complex product z*w of pair-split values (z*conj(w) for the inverse).
template <bool Fwd>
ULM_FORCE_INLINE SPair mulW(SPair z, SPair w)
{
    if (Fwd)
        return {_mm_sub_pd(_mm_mul_pd(z.re, w.re), _mm_mul_pd(z.im, w.im)),
                _mm_add_pd(_mm_mul_pd(z.re, w.im), _mm_mul_pd(z.im, w.re))};
    return {_mm_add_pd(_mm_mul_pd(z.re, w.re), _mm_mul_pd(z.im, w.im)),
            _mm_sub_pd(_mm_mul_pd(z.im, w.re), _mm_mul_pd(z.re, w.im))};
}

// The last radix-4 pass of a large-order level as two radix-2 stages with w1 = W^k and w2 = W^2k. Entries
// exist for the first half of the span; the second half rotates them by W8 and W4.
template <bool Fwd>
ULM_FORCE_INLINE void lastButterfly(double* g, int64_t span, int64_t k, SPair w1, SPair w2)
{
    SPair x[4];
#pragma GCC unroll 4
    for (int32_t b = 0; b < 4; ++b)
        x[b] = loadPair(g + 2 * (b * span + k));
    const SPair t1 = mulW<Fwd>(x[1], w2), t3 = mulW<Fwd>(x[3], w2);
    const SPair y0 = x[0] + t1, y1 = x[0] - t1, y2 = x[2] + t3, y3 = x[2] - t3;
    const SPair u2 = mulW<Fwd>(y2, w1), u3 = mulW<Fwd>(y3, w1);
    storePair(g + 2 * k, y0 + u2);
    storePair(g + 2 * (2 * span + k), y0 - u2);
    storePair(g + 2 * (span + k), Fwd ? subI(y1, u3) : addI(y1, u3));
    storePair(g + 2 * (3 * span + k), Fwd ? addI(y1, u3) : subI(y1, u3));
}

template <bool Fwd>
void lastRadix4(double* data, int64_t span, int64_t groups, const double* entries)
{
    const int64_t half = span / 2;
    const __m128d h = _mm_set1_pd(kSqrtHalf);
    for (int64_t group = 0; group < groups; ++group)
    {
        double* g = data + 2 * group * 4 * span;
        const double* rec = entries;
        for (int64_t k = 0; k < half; k += 2, rec += 8)
        {
            const SPair w1 = loadPair(rec), w2 = loadPair(rec + 4);
            lastButterfly<Fwd>(g, span, k, w1, w2);
            // w1*(1 - i)/sqrt2 and -i*w2 (their conjugates for the inverse, through mulW).
            const SPair r1 = {_mm_mul_pd(_mm_add_pd(w1.re, w1.im), h), _mm_mul_pd(_mm_sub_pd(w1.im, w1.re), h)};
            const SPair r2 = {w2.im, _mm_sub_pd(_mm_setzero_pd(), w2.re)};
            lastButterfly<Fwd>(g, span, k + half, r1, r2);
        }
    }
}

} // namespace

void radix8Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 8, Output::PairSplitInPlace>(in, out, groups * 8 * span, span, entries);
}

void radix4Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 4, Output::PairSplitInPlace>(in, out, groups * 4 * span, span, entries);
}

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

void midFftForward(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work)
{
    midFft<true>(src, dst, n, twiddles, bitReverse, work);
}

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
