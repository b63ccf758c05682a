// Spectral vector kernels of an SSE build: products of packed real spectra and complex multiply-accumulate.
// One complex value per register; b's real and imaginary parts are duplicated into both lanes and the two
// products meet in one add-subtract.
#include <pmmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

template <bool Aligned>
inline __m128d load(const double* p)
{
    return Aligned ? _mm_load_pd(p) : _mm_loadu_pd(p);
}

template <bool Aligned>
inline void store(double* p, __m128d v)
{
    if constexpr (Aligned)
        _mm_store_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}

// Mask 1 takes the high lane for lane 0 and the low lane for lane 1, so (re, im) becomes (im, re).
inline __m128d swapHalves(__m128d v)
{
    return _mm_shuffle_pd(v, v, 1);
}

// (ar*br + dr) - ai*bi, (ai*br + di) + ar*bi
template <bool AD, bool AA, bool AB>
inline __m128d mulAddOne(const double* a, const double* b, const double* dst)
{
    // b is read one double at a time, so it needs no 16-byte alignment, while the loads of a and
    // dst follow AA and AD. With a = 1+2i, b = 3+4i and dst = 10+20i, t is (13, 26) and the
    // swapped product is (8, 4); subtracting in lane 0 and adding in lane 1 gives (5, 30).
    const __m128d av = load<AA>(a);
    const __m128d br = _mm_loaddup_pd(b), bi = _mm_loaddup_pd(b + 1);
    const __m128d t = _mm_add_pd(_mm_mul_pd(av, br), load<AD>(dst));
    return _mm_addsub_pd(t, _mm_mul_pd(swapHalves(av), bi));
}

template <bool AD, bool AA, bool AB>
void mulAddLoop(const double* a, const double* b, double* dst, int64_t n)
{
    int64_t k = 0;
    for (; k + 2 <= n; k += 2)
    {
        // Both results are computed before either is stored. With n = 5 the loop covers values 0
        // to 3 and the single step after it takes value 4.
        const __m128d r0 = mulAddOne<AD, AA, AB>(a + 2 * k, b + 2 * k, dst + 2 * k);
        const __m128d r1 = mulAddOne<AD, AA, AB>(a + 2 * k + 2, b + 2 * k + 2, dst + 2 * k + 2);
        store<AD>(dst + 2 * k, r0);
        store<AD>(dst + 2 * k + 2, r1);
    }
    if (k < n)
        store<AD>(dst + 2 * k, mulAddOne<AD, AA, AB>(a + 2 * k, b + 2 * k, dst + 2 * k));
}

// ar*br - ai*bi, ai*br + ar*bi
template <bool AA>
inline __m128d mulOne(const double* a, const double* b)
{
    const __m128d av = load<AA>(a);
    const __m128d br = _mm_loaddup_pd(b), bi = _mm_loaddup_pd(b + 1);
    return _mm_addsub_pd(_mm_mul_pd(av, br), _mm_mul_pd(swapHalves(av), bi));
}

template <bool AA, bool AD>
void mulPairsLoop(const double* a, const double* b, double* dst, int64_t count)
{
    for (int64_t k = 0; k < count; ++k)
        store<AD>(dst + 2 * k, mulOne<AA>(a + 2 * k, b + 2 * k));
}

// Testing a start pointer is enough for a whole loop: a complex value takes 16 bytes, so each step
// keeps the alignment.
bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

} // namespace

void complexMulAddKernel(const double* a, const double* b, double* dst, int32_t n)
{
    using Loop = void (*)(const double*, const double*, double*, int64_t);
    // The entries stand in binary order of <AD, AA, AB>, which the index below depends on: dst
    // aligned, a not and b aligned gives 4 + 0 + 1 = 5, mulAddLoop<true, false, true>.
    static constexpr Loop loops[8] = {
        mulAddLoop<false, false, false>, mulAddLoop<false, false, true>, mulAddLoop<false, true, false>,
        mulAddLoop<false, true, true>,   mulAddLoop<true, false, false>, mulAddLoop<true, false, true>,
        mulAddLoop<true, true, false>,   mulAddLoop<true, true, true>};
    loops[aligned16(dst) * 4 + aligned16(a) * 2 + aligned16(b)](a, b, dst, n);
}

// Three variants: all aligned, only dst aligned, neither.
void complexMulPairs(const double* a, const double* b, double* dst, int32_t count)
{
    // An aligned a with an unaligned dst ends in the unaligned loop; b is not tested because its
    // loads take single doubles.
    if (aligned16(dst) && aligned16(a))
        mulPairsLoop<true, true>(a, b, dst, count);
    else if (aligned16(dst))
        mulPairsLoop<false, true>(a, b, dst, count);
    else
        mulPairsLoop<false, false>(a, b, dst, count);
}

// Each value of srcDst is read before it is written.
void complexMulPairsInPlace(const double* src, double* srcDst, int32_t count)
{
    complexMulPairs(src, srcDst, srcDst, count);
}

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n)
{
    // Pointers are checked before the length, so a call with both wrong gets StatusNullPointer;
    // dst is untouched on either error.
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    complexMulAddKernel(a, b, dst, n);
    return StatusOk;
}

namespace {

// DC, then Nyquist for an even length, then the complex values; dst may be b.
void mulPacked(const double* a, const double* b, double* dst, int32_t n)
{
    dst[0] = a[0] * b[0];
    int32_t start = 1;
    if (n % 2 == 0)
        dst[1] = a[1] * b[1], start = 2;
    // n = 8 leaves 3 complex values from index 2, n = 7 leaves 3 from index 1, and n = 1 or 2
    // leaves none. An odd n shifts the pointers by 8 bytes, so complexMulPairs has to test the
    // alignment of the shifted ones.
    const int32_t count = (n - start) / 2;
    if (count > 0)
        complexMulPairs(a + start, b + start, dst + start, count);
}

#include "SpectralMany.inc"

} // namespace

int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n)
{
    if (!src || !srcDst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    mulPacked(src, srcDst, srcDst, n);
    return StatusOk;
}

int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n)
{
    // The aliased cases come before the null checks because the in-place function repeats those
    // checks. When dst is a, the operands trade places, which the commutative product allows.
    if (b == dst)
        return packedSpectrumMulInPlace(a, dst, n);
    if (a == dst)
        return packedSpectrumMulInPlace(b, dst, n);
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    mulPacked(a, b, dst, n);
    return StatusOk;
}

int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n)
{
    if (const int32_t status = checkMulAddMany(x, h, acc, count, added, n))
        return status;
    mulAddManyPlain(x, h, acc, count, added, n, complexMulAddKernel, mulPacked);
    return StatusOk;
}

} // namespace ulm::dsp::ULM_SSE_BUILD
