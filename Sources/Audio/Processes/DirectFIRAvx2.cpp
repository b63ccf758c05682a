#include "Audio/Processes/DirectFIRAvx2.h"

#include <cmath>
#include <type_traits>

#include <immintrin.h>

namespace ulm {

namespace {

// One tap into A vectors of four outputs: acc[i] += h x[4i .. 4i + 3].
template <int A>
inline void tapInto(__m256d* acc, const double* h, const double* x) noexcept
{
    const __m256d hk = _mm256_broadcast_sd(h);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = _mm256_fmadd_pd(hk, _mm256_loadu_pd(x + 4 * i), acc[i]);
}

// A vectors of four outputs side by side keep the multiply-adds' latency covered.
template <int A>
inline void sumsAt(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t j, bool add) noexcept
{
    __m256d acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = _mm256_setzero_pd();
    const double* x = w + j;
    for (int32_t k = 0; k < t; ++k, --x)
        tapInto<A>(acc, h + stride * k, x);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        _mm256_storeu_pd(out + j + 4 * i, add ? _mm256_add_pd(_mm256_loadu_pd(out + j + 4 * i), acc[i]) : acc[i]);
}

// The same over the signal split into its phases: even taps meet a, odd taps b.
template <int A>
inline void phaseSumsAt(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                        int32_t j) noexcept
{
    __m256d acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = _mm256_setzero_pd();
    const double* xa = a + j;
    const double* xb = b + j - 1;
    int32_t k = 0;
    for (; k + 2 <= t; k += 2, --xa, --xb)
    {
        tapInto<A>(acc, h + stride * k, xa);
        tapInto<A>(acc, h + stride * (k + 1), xb);
    }
    if (k < t)
        tapInto<A>(acc, h + stride * k, xa);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        _mm256_storeu_pd(out + j + 4 * i, acc[i]);
}

// Outputs j < m: groups of 32 and of 4 by wide(j, 8 or 1), the rest by one(j).
template <class Wide, class One>
inline void forOutputs(int32_t m, Wide wide, One one) noexcept
{
    int32_t j = 0;
    for (; j + 32 <= m; j += 32)
        wide(j, std::integral_constant<int, 8>());
    for (; j + 4 <= m; j += 4)
        wide(j, std::integral_constant<int, 1>());
    for (; j < m; ++j)
        one(j);
}

} // namespace

void directFirPhaseSumsAvx2(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                            double* out, int32_t m) noexcept
{
    forOutputs(
        m, [&](int32_t j, auto group) { phaseSumsAt<decltype(group)::value>(h, stride, t, a, b, out, j); },
        [&](int32_t j) {
            double y = 0.0;
            for (int32_t k = 0; k < t; ++k)
                y = std::fma(h[stride * k], (k & 1) ? b[j - (k + 1) / 2] : a[j - k / 2], y);
            out[j] = y;
        });
}

void directFirSumsAvx2(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                       bool add) noexcept
{
    forOutputs(
        m, [&](int32_t j, auto group) { sumsAt<decltype(group)::value>(h, stride, t, w, out, j, add); },
        [&](int32_t j) {
            double y = 0.0;
            for (int32_t k = 0; k < t; ++k)
                y = std::fma(h[stride * k], w[j - k], y);
            out[j] = add ? out[j] + y : y;
        });
}

} // namespace ulm
