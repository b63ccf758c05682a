// Small butterflies on pairs of interleaved points: one 256-bit register holds (re, im, re, im) of two
// neighbouring points, and every step runs on both at once. Shared by the mid-order first pass and the split
// passes of orders 8 to 10.
#pragma once

#include <immintrin.h>

namespace ulm::dsp::avx {

// The radix-8 butterflies' sqrt(1/2): one unit in the last place below the correctly rounded value.
constexpr double kMidSqrtHalf = 0.7071067811865475;

inline __m256d negateLanes(__m256d v, bool odd)
{
    return _mm256_xor_pd(v, odd ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_set_pd(0.0, -0.0, 0.0, -0.0));
}

// sigma*i*z on both points: (im, -re) forward, (-im, re) inverse.
template <bool Inverse>
inline __m256d quarterPair(__m256d z)
{
    return negateLanes(_mm256_permute_pd(z, 0x5), !Inverse);
}

template <bool Inverse>
inline void pairDft4(const __m256d x[4], __m256d y[4])
{
    const __m256d a = _mm256_add_pd(x[0], x[2]), a1 = _mm256_sub_pd(x[0], x[2]);
    const __m256d c = _mm256_add_pd(x[1], x[3]), c1 = quarterPair<Inverse>(_mm256_sub_pd(x[1], x[3]));
    y[0] = _mm256_add_pd(a, c), y[2] = _mm256_sub_pd(a, c);
    y[1] = _mm256_add_pd(a1, c1), y[3] = _mm256_sub_pd(a1, c1);
}

// The 8-point butterfly, outputs in natural order: halves first, the odd eighth turns scaling the differences
// by sqrt(1/2) before they combine.
template <bool Inverse>
inline void pairDft8(const __m256d x[8], __m256d y[8])
{
    const __m256d sqrtHalf = _mm256_set1_pd(kMidSqrtHalf);
    __m256d a[4], b[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
        a[q] = _mm256_add_pd(x[q], x[q + 4]);
    b[0] = _mm256_sub_pd(x[0], x[4]);
    b[2] = quarterPair<Inverse>(_mm256_sub_pd(x[2], x[6]));
    const __m256d d1 = _mm256_mul_pd(sqrtHalf, _mm256_sub_pd(x[1], x[5]));
    const __m256d d3 = _mm256_mul_pd(sqrtHalf, _mm256_sub_pd(x[7], x[3]));
    const __m256d s1 = _mm256_permute_pd(d1, 0x5), s3 = _mm256_permute_pd(d3, 0x5);
    // (1 + sigma*i) and (1 - sigma*i) times d: addsub gives (re - im, im + re), the blend (re + im, im - re).
    const __m256d plus1 = _mm256_blend_pd(_mm256_add_pd(d1, s1), _mm256_sub_pd(d1, s1), 0xA);
    const __m256d plus3 = _mm256_blend_pd(_mm256_add_pd(d3, s3), _mm256_sub_pd(d3, s3), 0xA);
    b[1] = Inverse ? _mm256_addsub_pd(d1, s1) : plus1;
    b[3] = Inverse ? plus3 : _mm256_addsub_pd(d3, s3);
    __m256d even[4], odd[4];
    pairDft4<Inverse>(a, even);
    pairDft4<Inverse>(b, odd);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
        y[2 * q] = even[q], y[2 * q + 1] = odd[q];
}

} // namespace ulm::dsp::avx
