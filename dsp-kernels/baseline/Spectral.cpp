// Element-wise products of spectra: complex multiply-accumulate and the packed real spectrum product.
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// A states that p is a multiple of 16. The aligned load faults on any other address, so a caller
// may pass true only after testing the pointer.
template <bool A>
inline __m128d load(const double* p)
{
    if constexpr (A)
        return _mm_load_pd(p);
    else
        return _mm_loadu_pd(p);
}

template <bool A>
inline void store(double* p, __m128d v)
{
    if constexpr (A)
        _mm_store_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}

// (x_r*y_r - x_i*y_i, x_i*y_r + x_r*y_i) with one subtract-in-real, add-in-imaginary step.
inline __m128d product(__m128d x, __m128d y)
{
    // Example: x = 1+2i, y = 3+4i. t1 = (1*3, 2*3) = (3, 6), t2 = (2*4, 1*4) = (8, 4); flipping
    // the sign of the real lane gives (-8, 4), and the sum is (-5, 10).
    const __m128d yr = _mm_unpacklo_pd(y, y);
    const __m128d yi = _mm_unpackhi_pd(y, y);
    const __m128d t1 = _mm_mul_pd(x, yr);
    const __m128d t2 = _mm_mul_pd(_mm_shuffle_pd(x, x, 1), yi);
    // t1 + t2 with the real lane's t2 negated: t1 - t2 in the real lane, t1 + t2 in the imaginary lane.
    return _mm_add_pd(t1, _mm_xor_pd(t2, _mm_set_pd(0.0, -0.0)));
}

// ((ar*br + dr) - ai*bi, (ai*br + di) + ar*bi)
inline __m128d mulAdd(__m128d a, __m128d b, __m128d d)
{
    const __m128d br = _mm_unpacklo_pd(b, b);
    const __m128d bi = _mm_unpackhi_pd(b, b);
    // The accumulator joins the first product before the second is applied. Adding it to a
    // finished product instead could round differently in the last bits.
    const __m128d t1 = _mm_add_pd(_mm_mul_pd(a, br), d);
    const __m128d t2 = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), bi);
    return _mm_add_pd(t1, _mm_xor_pd(t2, _mm_set_pd(0.0, -0.0)));
}

template <bool AA, bool BA, bool DA>
void mulAddLoop(const double* a, const double* b, double* dst, int64_t n)
{
    int64_t k = 0;
    // n counts complex values, two doubles each. Two values are handled per step; with n = 5 the
    // loop covers 0 to 3 and the line after it handles value 4.
    for (; k + 2 <= n; k += 2)
    {
        const __m128d r0 = mulAdd(load<AA>(a + 2 * k), load<BA>(b + 2 * k), load<DA>(dst + 2 * k));
        const __m128d r1 = mulAdd(load<AA>(a + 2 * k + 2), load<BA>(b + 2 * k + 2), load<DA>(dst + 2 * k + 2));
        store<DA>(dst + 2 * k, r0);
        store<DA>(dst + 2 * k + 2, r1);
    }
    if (k < n)
        store<DA>(dst + 2 * k, mulAdd(load<AA>(a + 2 * k), load<BA>(b + 2 * k), load<DA>(dst + 2 * k)));
}

// Only x and dst have alignment variants; y is read with unaligned loads in each of them.
template <bool XA, bool DA>
void mulLoop(const double* x, const double* y, double* dst, int64_t m)
{
    int64_t k = 0;
    for (; k + 2 <= m; k += 2)
    {
        // Both results are computed before either is stored, and each depends only on its own
        // index, so dst may be the same buffer as x or y.
        const __m128d r0 = product(load<XA>(x + 2 * k), _mm_loadu_pd(y + 2 * k));
        const __m128d r1 = product(load<XA>(x + 2 * k + 2), _mm_loadu_pd(y + 2 * k + 2));
        store<DA>(dst + 2 * k, r0);
        store<DA>(dst + 2 * k + 2, r1);
    }
    if (k < m)
        store<DA>(dst + 2 * k, product(load<XA>(x + 2 * k), _mm_loadu_pd(y + 2 * k)));
}

inline bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The product loop chosen by the alignment of the first operand and of the destination.
void mulDispatch(const double* x, const double* y, double* dst, int64_t m)
{
    // The alignment is tested once per call and picks a loop with the choice compiled in, so the
    // loops carry no test per value. Steps of 16 bytes keep the alignment found at the start.
    const bool xa = aligned16(x);
    const bool da = aligned16(dst);
    if (xa && da)
        mulLoop<true, true>(x, y, dst, m);
    else if (xa)
        mulLoop<true, false>(x, y, dst, m);
    else if (da)
        mulLoop<false, true>(x, y, dst, m);
    else
        mulLoop<false, false>(x, y, dst, m);
}

} // namespace

void complexMulAddKernel(const double* a, const double* b, double* dst, int64_t n)
{
    // One bit per pointer: a is 4, b is 2, dst is 1. With a and dst aligned and b not, sel is 5
    // and the loop is <true, false, true>. The template arguments of each case must follow the
    // same bit order.
    const int sel = (aligned16(a) ? 4 : 0) | (aligned16(b) ? 2 : 0) | (aligned16(dst) ? 1 : 0);
    switch (sel)
    {
    case 7: mulAddLoop<true, true, true>(a, b, dst, n); break;
    case 6: mulAddLoop<true, true, false>(a, b, dst, n); break;
    case 5: mulAddLoop<true, false, true>(a, b, dst, n); break;
    case 4: mulAddLoop<true, false, false>(a, b, dst, n); break;
    case 3: mulAddLoop<false, true, true>(a, b, dst, n); break;
    case 2: mulAddLoop<false, true, false>(a, b, dst, n); break;
    case 1: mulAddLoop<false, false, true>(a, b, dst, n); break;
    default: mulAddLoop<false, false, false>(a, b, dst, n); break;
    }
}

void complexMulKernel(const double* a, const double* b, double* dst, uint32_t m)
{
    mulDispatch(a, b, dst, m);
}

void complexMulInPlaceKernel(const double* src, double* srcDst, uint32_t m)
{
    // Each value of srcDst is read before it is overwritten: (s_r*d_r - s_i*d_i, s_i*d_r + s_r*d_i).
    mulDispatch(src, srcDst, srcDst, m);
}

// dst is an input too: the products are added to what it holds. n counts complex values, so each
// array has 2 * n doubles.
int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    complexMulAddKernel(a, b, dst, n);
    return StatusOk;
}

namespace {

using ProductKernel = void (*)(const double*, const double*, double*, uint32_t);

// DC alone, Nyquist alone for an even count, then the complex values.
void packedProduct(const double* x, const double* y, double* dst, int32_t n, ProductKernel complexPart)
{
    // DC is real, so it is a plain product and not the real part of a complex one.
    dst[0] = y[0] * x[0];
    int32_t start = 1;
    // An even count stores the real Nyquist value at index 1; an odd count has none, and its
    // complex values start there. n = 8 gives start 2 and m = 3, n = 7 gives start 1 and m = 3,
    // and n = 1 or 2 leaves m = 0. Start 1 also shifts the pointers by 8 bytes, so alignment has
    // to be tested on the shifted pointers, as the kernels do.
    if (n % 2 == 0)
    {
        dst[1] = y[1] * x[1];
        start = 2;
    }
    const uint32_t m = uint32_t((n - start) / 2);
    if (m)
        complexPart(x + start, y + start, dst + start, m);
}

// Gives the in-place kernel the ProductKernel signature. The second operand is dropped because it
// is srcDst itself.
void inPlaceKernel(const double* src, const double*, double* srcDst, uint32_t m)
{
    complexMulInPlaceKernel(src, srcDst, m);
}

#include "SpectralMany.inc"

} // namespace

int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n)
{
    if (!src || !srcDst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    packedProduct(src, srcDst, srcDst, n, inPlaceKernel);
    return StatusOk;
}

int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n)
{
    // The alias tests come before the null tests, which is harmless: the in-place entry checks
    // both of its pointers. Since the product is commutative, either operand can be the one
    // overwritten. When all three pointers are equal, the spectrum is squared.
    if (b == dst)
        return packedSpectrumMulInPlace(a, dst, n);
    if (a == dst)
        return packedSpectrumMulInPlace(b, dst, n);
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    packedProduct(a, b, dst, n, complexMulKernel);
    return StatusOk;
}

int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n)
{
    if (const int32_t status = checkMulAddMany(x, h, acc, count, added, n))
        return status;
    // packedProduct takes a fifth argument, the kernel, so a lambda without captures fixes it to
    // complexMulKernel.
    mulAddManyPlain(x, h, acc, count, added, n, complexMulAddKernel,
                    [](const double* a, const double* b, double* dst, int32_t m) {
                        packedProduct(a, b, dst, m, complexMulKernel);
                    });
    return StatusOk;
}

} // namespace ulm::dsp::baseline
