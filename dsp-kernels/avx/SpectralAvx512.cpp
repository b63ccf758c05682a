// The convolver's many-spectra step in 512-bit registers, eight doubles (four complex values) a vector, for
// processors with AVX-512F. Built with -mavx512f alone and called only after the processor and the system were
// asked; every value is the one the 256-bit form gives, NaNs included: the same products and sums in the same
// operand order, the real part as a subtraction (not the addition of a negated product, which would flip the sign of a NaN), no fused
// multiply-add. Nothing here may be inline and shared with the 256-bit units, whose callers the linker could
// otherwise hand this unit's copy.
// The compiler's AVX-512 intrinsics start from undefined registers, which it then warns about where they inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

// Lanes holding real parts.
constexpr __mmask8 kRealLanes = 0x55;

// a*b and a+b with the operands in this order, so that of two NaNs a's is the one kept, as in the 256-bit form:
// the compiler would otherwise swap them at will.
inline __m512d mulOrdered(__m512d a, __m512d b)
{
    __m512d r;
    asm("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}

inline __m512d addOrdered(__m512d a, __m512d b)
{
    __m512d r;
    asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    return r;
}

// x*h lane by lane with x given as its duplicated real and imaginary parts: re = xr*hr - xi*hi,
// im = xr*hi + xi*hr, each part as the 256-bit addsub forms it.
inline __m512d productSplit(__m512d h, __m512d xr, __m512d xi)
{
    const __m512d p1 = mulOrdered(xr, h);
    const __m512d p2 = mulOrdered(xi, _mm512_permute_pd(h, 0x55));
    return _mm512_mask_sub_pd(addOrdered(p1, p2), kRealLanes, p1, p2);
}

inline void split(__m512d xv, __m512d& xr, __m512d& xi)
{
    xr = _mm512_movedup_pd(xv);
    xi = _mm512_permute_pd(xv, 0xff);
}

// K vectors of eight doubles from doubles offset on: acc[i] += x*h[i] for i < added, acc[i] = x*h[i] up to count.
template <int K>
inline void chunksMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                       int64_t offset)
{
    __m512d xr[K], xi[K];
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
        split(_mm512_loadu_pd(x + offset + 8 * j), xr[j], xi[j]);
    for (int32_t i = 0; i < added; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j)
            _mm512_storeu_pd(ap + 8 * j, addOrdered(productSplit(_mm512_loadu_pd(hp + 8 * j), xr[j], xi[j]),
                                                    _mm512_loadu_pd(ap + 8 * j)));
    }
    for (int32_t i = added; i < count; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j)
            _mm512_storeu_pd(ap + 8 * j, productSplit(_mm512_loadu_pd(hp + 8 * j), xr[j], xi[j]));
    }
}

// The first eight doubles: DC and Nyquist as real products, then three complex values.
inline void headMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added)
{
    const __m512d xv = _mm512_loadu_pd(x);
    __m512d xr, xi;
    split(xv, xr, xi);
    for (int32_t i = 0; i < count; ++i)
    {
        const __m512d hv = _mm512_loadu_pd(h[i]);
        __m512d p = _mm512_mask_blend_pd(0x03, productSplit(hv, xr, xi), mulOrdered(xv, hv));
        if (i < added)
            p = addOrdered(p, _mm512_loadu_pd(acc[i]));
        _mm512_storeu_pd(acc[i], p);
    }
}

// The last two, four or six doubles, through masked loads and stores.
inline void tailMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                     int64_t offset, int64_t doubles)
{
    const __mmask8 m = __mmask8((1u << doubles) - 1);
    __m512d xr, xi;
    split(_mm512_maskz_loadu_pd(m, x + offset), xr, xi);
    for (int32_t i = 0; i < count; ++i)
    {
        __m512d p = productSplit(_mm512_maskz_loadu_pd(m, h[i] + offset), xr, xi);
        if (i < added)
            p = addOrdered(p, _mm512_maskz_loadu_pd(m, acc[i] + offset));
        _mm512_mask_storeu_pd(acc[i] + offset, m, p);
    }
}

} // namespace

void mulAddManyEvenAvx512(const double* x, const double* const* h, double* const* acc, int32_t count,
                          int32_t added, int64_t n)
{
    headMany(x, h, acc, count, added);
    int64_t offset = 8;
    for (; offset + 32 <= n; offset += 32)
        chunksMany<4>(x, h, acc, count, added, offset);
    switch ((n - offset) / 8)
    {
    case 3: chunksMany<3>(x, h, acc, count, added, offset); break;
    case 2: chunksMany<2>(x, h, acc, count, added, offset); break;
    case 1: chunksMany<1>(x, h, acc, count, added, offset); break;
    default: break;
    }
    offset += (n - offset) / 8 * 8;
    if (offset < n)
        tailMany(x, h, acc, count, added, offset, n - offset);
}

} // namespace ulm::dsp::avx
