// Turning the half-size complex spectrum of a real signal into its real spectrum, and back.
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// Two neighbouring bins' real parts (or imaginary parts) of interleaved data.
struct SBins
{
    __m128d re;
    __m128d im;
};

// Bins k and k+1.
inline SBins loadFront(const double* d, int32_t k)
{
    const __m128d lo = _mm_loadu_pd(d + 2 * k);
    const __m128d hi = _mm_loadu_pd(d + 2 * k + 2);
    return {_mm_unpacklo_pd(lo, hi), _mm_unpackhi_pd(lo, hi)};
}

// Bins k and k-1 (the mirrored run, descending).
inline SBins loadBack(const double* d, int32_t k)
{
    const __m128d lo = _mm_loadu_pd(d + 2 * k);
    const __m128d hi = _mm_loadu_pd(d + 2 * k - 2);
    return {_mm_unpacklo_pd(lo, hi), _mm_unpackhi_pd(lo, hi)};
}

inline void storeFront(double* d, int32_t k, SBins v)
{
    _mm_storeu_pd(d + 2 * k, _mm_unpacklo_pd(v.re, v.im));
    _mm_storeu_pd(d + 2 * k + 2, _mm_unpackhi_pd(v.re, v.im));
}

inline void storeBack(double* d, int32_t k, SBins v)
{
    _mm_storeu_pd(d + 2 * k, _mm_unpacklo_pd(v.re, v.im));
    _mm_storeu_pd(d + 2 * k - 2, _mm_unpackhi_pd(v.re, v.im));
}

// Forward with the per-bin table: a = bins (k, k+1), b = bins (M-k, M-k-1).
inline void forwardPair(SBins a, SBins b, const double* coef, SBins& x, SBins& y)
{
    const __m128d alpha = _mm_load_pd(coef);
    const __m128d beta = _mm_load_pd(coef + 2);
    const __m128d dr = _mm_sub_pd(a.re, b.re);
    const __m128d di = _mm_add_pd(a.im, b.im);
    const __m128d u = _mm_add_pd(_mm_mul_pd(alpha, di), _mm_mul_pd(beta, dr));
    const __m128d v = _mm_sub_pd(_mm_mul_pd(beta, di), _mm_mul_pd(alpha, dr));
    x = {_mm_add_pd(b.re, u), _mm_sub_pd(v, b.im)};
    y = {_mm_sub_pd(a.re, u), _mm_sub_pd(v, a.im)};
}

// Inverse with (cos, -sin) of the two front bins.
inline void inversePair(SBins a, SBins b, __m128d c, __m128d ms, SBins& x, SBins& y)
{
    const __m128d dr = _mm_sub_pd(a.re, b.re);
    const __m128d di = _mm_add_pd(a.im, b.im);
    const __m128d sum = _mm_add_pd(a.re, b.re);
    const __m128d dim = _mm_sub_pd(a.im, b.im);
    const __m128d g = _mm_sub_pd(_mm_mul_pd(ms, dr), _mm_mul_pd(c, di));
    const __m128d h = _mm_add_pd(_mm_mul_pd(c, dr), _mm_mul_pd(ms, di));
    x = {_mm_add_pd(sum, g), _mm_add_pd(h, dim)};
    y = {_mm_sub_pd(sum, g), _mm_sub_pd(h, dim)};
}

// (cos, -sin) of bins k, k+1 from the fine block of j, j+1 and the coarse value G: w = coarse * fine.
inline void fineCoarse(const double* coef, int32_t j, const double* coarse, __m128d& c, __m128d& ms)
{
    const double* fine = coef + 2 * (j - 1);
    const __m128d fc = _mm_load_pd(fine);
    const __m128d fs = _mm_load_pd(fine + 2);
    const __m128d gc = _mm_set1_pd(coarse[0]);
    const __m128d gs = _mm_set1_pd(coarse[1]);
    c = _mm_sub_pd(_mm_mul_pd(gc, fc), _mm_mul_pd(gs, fs));
    ms = _mm_add_pd(_mm_mul_pd(gc, fs), _mm_mul_pd(gs, fc));
}

} // namespace

void recombineForward(double* data, int32_t M, const double* coefficients)
{
    const int32_t half = M / 2;
    if (M < 131072)
    {
        // Four front and four back bins per step; every value is read before any is written.
        for (int32_t k = 1; k <= half; k += 4)
        {
            const double* coef = coefficients + 2 * (k - 1);
            const SBins a0 = loadFront(data, k), a1 = loadFront(data, k + 2);
            const SBins b0 = loadBack(data, M - k), b1 = loadBack(data, M - k - 2);
            SBins x0, y0, x1, y1;
            forwardPair(a0, b0, coef, x0, y0);
            forwardPair(a1, b1, coef + 4, x1, y1);
            storeFront(data, k, x0);
            storeFront(data, k + 2, x1);
            storeBack(data, M - k, y0);
            storeBack(data, M - k - 2, y1);
        }
        return;
    }
    const __m128d halfV = _mm_set1_pd(0.5);
    const double* coarse = coefficients + 1024;
    for (int32_t k = 1; k <= half; k += 2)
    {
        const int32_t G = (k - 1) / 512;
        const int32_t j = k - 512 * G;
        __m128d c, ms;
        fineCoarse(coefficients, j, coarse + 2 * G, c, ms);
        SBins a = loadFront(data, k), b = loadBack(data, M - k);
        a = {_mm_mul_pd(a.re, halfV), _mm_mul_pd(a.im, halfV)};
        b = {_mm_mul_pd(b.re, halfV), _mm_mul_pd(b.im, halfV)};
        // p = (ImA + ImB) cos - (ReA - ReB) sin;  q = -(ImA + ImB) sin - (ReA - ReB) cos
        const __m128d si = _mm_add_pd(a.im, b.im);
        const __m128d dr = _mm_sub_pd(a.re, b.re);
        const __m128d p = _mm_add_pd(_mm_mul_pd(si, c), _mm_mul_pd(dr, ms));
        const __m128d q = _mm_sub_pd(_mm_mul_pd(si, ms), _mm_mul_pd(dr, c));
        const __m128d sr = _mm_add_pd(a.re, b.re);
        const __m128d di = _mm_sub_pd(a.im, b.im);
        storeFront(data, k, {_mm_add_pd(sr, p), _mm_add_pd(q, di)});
        storeBack(data, M - k, {_mm_sub_pd(sr, p), _mm_sub_pd(q, di)});
    }
}

void recombineInverse(const double* src, double* dst, int32_t M, const double* coefficients)
{
    const int32_t half = M / 2;
    if (M < 131072)
    {
        for (int32_t k = 1; k <= half; k += 4)
        {
            const double* coef = coefficients + 2 * (k - 1);
            const SBins a0 = loadFront(src, k), a1 = loadFront(src, k + 2);
            const SBins b0 = loadBack(src, M - k), b1 = loadBack(src, M - k - 2);
            SBins x0, y0, x1, y1;
            inversePair(a0, b0, _mm_load_pd(coef), _mm_load_pd(coef + 2), x0, y0);
            inversePair(a1, b1, _mm_load_pd(coef + 4), _mm_load_pd(coef + 6), x1, y1);
            storeFront(dst, k, x0);
            storeFront(dst, k + 2, x1);
            storeBack(dst, M - k, y0);
            storeBack(dst, M - k - 2, y1);
        }
        return;
    }
    const double* coarse = coefficients + 1024;
    for (int32_t k = 1; k <= half; k += 2)
    {
        const int32_t G = (k - 1) / 512;
        __m128d c, ms;
        fineCoarse(coefficients, k - 512 * G, coarse + 2 * G, c, ms);
        SBins x, y;
        inversePair(loadFront(src, k), loadBack(src, M - k), c, ms, x, y);
        storeFront(dst, k, x);
        storeBack(dst, M - k, y);
    }
}

} // namespace ulm::dsp::baseline
