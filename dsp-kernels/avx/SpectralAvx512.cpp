// The convolver's many-spectra step in 512-bit registers, eight doubles (four complex values) a vector, for
// processors with AVX-512F. Built with -mavx512f alone and called only after the processor and the system were
// asked; every value is the one the 256-bit form gives, NaNs included: the same products and sums in the same
// operand order, no fused multiply-add. Nothing here may be inline and shared with the 256-bit units, whose
// callers the linker could otherwise hand this unit's copy.
// The compiler's AVX-512 intrinsics start from undefined registers, which it then warns about where they inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

// Lanes holding real parts.
constexpr __mmask8 kRealLanes = 0x55;

// a*b and a+b with the operands in this order, so that of two NaNs a's is the one kept, as in the 256-bit form:
// the compiler would otherwise swap them at will. The 256-bit forms stay on the registers VEX can encode.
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

inline __m256d mulOrdered(__m256d a, __m256d b)
{
    __m256d r;
    asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}

inline __m256d addOrdered(__m256d a, __m256d b)
{
    __m256d r;
    asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}

inline __m512d swapParts(__m512d v)
{
    return _mm512_permute_pd(v, 0x55);
}

inline __m256d swapParts(__m256d v)
{
    return _mm256_permute_pd(v, 0x5);
}

// p1 - p2 in the real lanes, p1 + p2 in the imaginary ones.
inline __m512d subAdd(__m512d p1, __m512d p2)
{
    return _mm512_mask_sub_pd(addOrdered(p1, p2), kRealLanes, p1, p2);
}

inline __m256d subAdd(__m256d p1, __m256d p2)
{
    return _mm256_addsub_pd(p1, p2);
}

// x*h lane by lane with x given as its duplicated real and imaginary parts: re = xr*hr - xi*hi,
// im = xr*hi + xi*hr, each part as the 256-bit addsub forms it.
template <typename V>
inline V productSplit(V h, V xr, V xi)
{
    return subAdd(mulOrdered(xr, h), mulOrdered(xi, swapParts(h)));
}

// The same with x's imaginary parts negated in the real lanes (xn = -xi there): the real part as
// xr*hr + (-xi)*hi, one instruction less and the same value, since a - b is a + (-b) and rounding to nearest
// is symmetric. A NaN in x would come out with the other sign, and a directed rounding mode would round the
// negated product the other way: chunks holding a NaN and calls under such a mode take the subtraction.
template <typename V>
inline V productNegated(V h, V xr, V xn)
{
    return addOrdered(mulOrdered(xr, h), mulOrdered(xn, swapParts(h)));
}

inline void split(__m512d xv, __m512d& xr, __m512d& xi)
{
    xr = _mm512_movedup_pd(xv);
    xi = _mm512_permute_pd(xv, 0xff);
}

// One pair's K vectors of eight doubles: ap[k] (+)= x*hp[k], in 512-bit vectors or in their 256-bit halves.
template <int K, bool Negated, bool Add, bool Halves>
inline void pairChunks(const __m512d* xr, const __m512d* xi, const double* hp, double* ap)
{
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
    {
        if constexpr (Halves)
        {
            const __m256d r[2] = {_mm512_castpd512_pd256(xr[j]), _mm512_extractf64x4_pd(xr[j], 1)};
            const __m256d i[2] = {_mm512_castpd512_pd256(xi[j]), _mm512_extractf64x4_pd(xi[j], 1)};
            for (int half = 0; half < 2; ++half)
            {
                const int64_t at = 8 * j + 4 * half;
                const __m256d hv = _mm256_loadu_pd(hp + at);
                __m256d p = Negated ? productNegated(hv, r[half], i[half]) : productSplit(hv, r[half], i[half]);
                if constexpr (Add)
                    p = addOrdered(p, _mm256_loadu_pd(ap + at));
                _mm256_storeu_pd(ap + at, p);
            }
        }
        else
        {
            const __m512d hv = _mm512_loadu_pd(hp + 8 * j);
            __m512d p = Negated ? productNegated(hv, xr[j], xi[j]) : productSplit(hv, xr[j], xi[j]);
            if constexpr (Add)
                p = addOrdered(p, _mm512_loadu_pd(ap + 8 * j));
            _mm512_storeu_pd(ap + 8 * j, p);
        }
    }
}

// K vectors of eight doubles from doubles offset on (a multiple of eight): acc[i] += x*h[i] for i < added,
// acc[i] = x*h[i] up to count. The convolvers put every spectrum on a cache line; a pair not both on one (other
// callers' 16-byte aligned buffers) runs in 256-bit halves, which then do not straddle lines as 512-bit vectors
// would.
template <int K, bool Negated>
inline void chunksManyAs(const __m512d* xr, const __m512d* xi, const double* const* h, double* const* acc,
                         int32_t count, int32_t added, int64_t offset)
{
    const auto onLines = [](const double* a, const double* b) {
        return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 63) == 0;
    };
    for (int32_t i = 0; i < added; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
        if (onLines(hp, ap))
            pairChunks<K, Negated, true, false>(xr, xi, hp, ap);
        else
            pairChunks<K, Negated, true, true>(xr, xi, hp, ap);
    }
    for (int32_t i = added; i < count; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
        if (onLines(hp, ap))
            pairChunks<K, Negated, false, false>(xr, xi, hp, ap);
        else
            pairChunks<K, Negated, false, true>(xr, xi, hp, ap);
    }
}

template <int K>
inline void chunksMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                       int64_t offset, bool negate)
{
    __m512d xr[K], xi[K];
    __mmask8 nan = 0;
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
    {
        const __m512d xv = _mm512_loadu_pd(x + offset + 8 * j);
        nan |= _mm512_cmp_pd_mask(xv, xv, _CMP_UNORD_Q);
        split(xv, xr[j], xi[j]);
    }
    if (nan || !negate)
        return chunksManyAs<K, false>(xr, xi, h, acc, count, added, offset);
    const __m512i realSigns = _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
        xi[j] = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(xi[j]), realSigns));
    chunksManyAs<K, true>(xr, xi, h, acc, count, added, offset);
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
    // The rounding-control bits of MXCSR: 0 is round to nearest.
    const bool negate = (_mm_getcsr() & 0x6000) == 0;
    headMany(x, h, acc, count, added);
    int64_t offset = 8;
    for (; offset + 32 <= n; offset += 32)
        chunksMany<4>(x, h, acc, count, added, offset, negate);
    switch ((n - offset) / 8)
    {
    case 3: chunksMany<3>(x, h, acc, count, added, offset, negate); break;
    case 2: chunksMany<2>(x, h, acc, count, added, offset, negate); break;
    case 1: chunksMany<1>(x, h, acc, count, added, offset, negate); break;
    default: break;
    }
    offset += (n - offset) / 8 * 8;
    if (offset < n)
        tailMany(x, h, acc, count, added, offset, n - offset);
}

} // namespace ulm::dsp::avx
