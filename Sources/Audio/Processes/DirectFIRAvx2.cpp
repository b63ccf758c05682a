#include "Audio/Processes/DirectFIRAvx2.h"

#include <cmath>

#include <immintrin.h>

namespace ulm {

namespace {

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
    {
        const __m256d hk = _mm256_broadcast_sd(h + stride * k);
#pragma GCC unroll 8
        for (int i = 0; i < A; ++i)
            acc[i] = _mm256_fmadd_pd(hk, _mm256_loadu_pd(x + 4 * i), acc[i]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        _mm256_storeu_pd(out + j + 4 * i, add ? _mm256_add_pd(_mm256_loadu_pd(out + j + 4 * i), acc[i]) : acc[i]);
}

} // namespace

void directFirSumsAvx2(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                       bool add) noexcept
{
    int32_t j = 0;
    for (; j + 32 <= m; j += 32)
        sumsAt<8>(h, stride, t, w, out, j, add);
    for (; j + 4 <= m; j += 4)
        sumsAt<1>(h, stride, t, w, out, j, add);
    for (; j < m; ++j)
    {
        double y = 0.0;
        for (int32_t k = 0; k < t; ++k)
            y = std::fma(h[stride * k], w[j - k], y);
        out[j] = add ? out[j] + y : y;
    }
}

} // namespace ulm
