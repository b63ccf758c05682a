// The column passes of the AVX build's large-order FFT: radix-4 and radix-8 decimation-in-time passes on a
// gathered block in the quad-split layout, and the last radix-4 pass, whose table holds half the records.
#include <immintrin.h>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

// The correctly rounded sqrt(1/2) (the mid-order engine's is one unit in the last place below).
constexpr double kSqrtHalf = 0.7071067811865476;

#include "avx/QuadPasses.inc"

// v times w (conjugated for the inverse).
template <bool Inverse>
inline SQuad times(SQuad v, SQuad w)
{
    if (Inverse)
        return {_mm256_add_pd(_mm256_mul_pd(w.re, v.re), _mm256_mul_pd(w.im, v.im)),
                _mm256_sub_pd(_mm256_mul_pd(w.re, v.im), _mm256_mul_pd(w.im, v.re))};
    return {_mm256_sub_pd(_mm256_mul_pd(w.re, v.re), _mm256_mul_pd(w.im, v.im)),
            _mm256_add_pd(_mm256_mul_pd(w.re, v.im), _mm256_mul_pd(w.im, v.re))};
}

// The last pass (one group of 4s points): records of w1 and w2 for the offsets below s/2 only; w3 = w1*w2 is
// folded into (x2 + x3*w2)*w1 and (x2 - x3*w2)*w1. The offsets from s/2 on reread the record of q - s/2 and
// turn it by the eighth and the quarter turn their angles grew by: w1*e^(-i*pi/4) and -i*w2.
template <bool Inverse>
void lastRadix4(double* data, int64_t s, const double* tw)
{
    const __m256d h = _mm256_set1_pd(kSqrtHalf);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const int64_t half = s / 2;
    for (int64_t q = 0; q < s; q += 4)
    {
        const bool upper = q >= half;
        const double* rec = tw + 4 * (upper ? q - half : q);
        SQuad w1 = loadQuad(rec), w2 = loadQuad(rec + 8);
        if (upper)
        {
            w1 = {_mm256_mul_pd(h, _mm256_add_pd(w1.re, w1.im)), _mm256_mul_pd(h, _mm256_sub_pd(w1.im, w1.re))};
            w2 = {w2.im, _mm256_xor_pd(w2.re, sign)};
        }
        double* p0 = data + 2 * q;
        double* p1 = p0 + 2 * s;
        double* p2 = p1 + 2 * s;
        double* p3 = p2 + 2 * s;
        const SQuad x0 = loadQuad(p0), x1 = loadQuad(p1), x2 = loadQuad(p2), x3 = loadQuad(p3);
        const SQuad y2 = times<Inverse>(x1, w2);
        const SQuad t = times<Inverse>(x3, w2);
        const SQuad c = times<Inverse>(add(x2, t), w1);
        const SQuad c1 = quarter<Inverse>(times<Inverse>(sub(x2, t), w1));
        const SQuad a = add(x0, y2), a1 = sub(x0, y2);
        storeQuad(p0, add(a, c), false);
        storeQuad(p2, sub(a, c), false);
        storeQuad(p1, add(a1, c1), false);
        storeQuad(p3, sub(a1, c1), false);
    }
}

template <bool Inverse>
void radix4(double* data, int32_t s, int32_t count, const double* tw)
{
    if (count == 1)
        lastRadix4<Inverse>(data, s, tw);
    else
        twiddledPass<Inverse>(data, data, false, 0, int64_t(count) * 4 * s, 4, s, tw, kSqrtHalf);
}

} // namespace

void radix4PassForward(double* data, int32_t s, int32_t count, const double* twiddles)
{
    radix4<false>(data, s, count, twiddles);
}

void radix4PassInverse(double* data, int32_t s, int32_t count, const double* twiddles)
{
    radix4<true>(data, s, count, twiddles);
}

void radix8PassForward(double* data, int32_t s, int32_t count, const double* twiddles)
{
    twiddledPass<false>(data, data, false, 0, int64_t(count) * 8 * s, 8, s, twiddles, kSqrtHalf);
}

void radix8PassInverse(double* data, int32_t s, int32_t count, const double* twiddles)
{
    twiddledPass<true>(data, data, false, 0, int64_t(count) * 8 * s, 8, s, twiddles, kSqrtHalf);
}

} // namespace ulm::dsp::avx
