// Element-wise products of spectra in 256-bit registers: the complex multiply-accumulate and the packed real
// spectrum product. Every product is re = ar*br - ai*bi, im = ai*br + ar*bi in that order; the accumulate adds
// dst to the finished product.
#include <immintrin.h>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

// The products of two complex values per register: (x*y) lane by lane with y's parts duplicated.
inline __m256d product2(__m256d x, __m256d y)
{
    const __m256d yr = _mm256_movedup_pd(y);
    const __m256d yi = _mm256_permute_pd(y, 0xf);
    return _mm256_addsub_pd(_mm256_mul_pd(x, yr), _mm256_mul_pd(_mm256_permute_pd(x, 0x5), yi));
}

inline __m128d product1(__m128d x, __m128d y)
{
    const __m128d yr = _mm_movedup_pd(y);
    const __m128d yi = _mm_permute_pd(y, 0x3);
    return _mm_addsub_pd(_mm_mul_pd(x, yr), _mm_mul_pd(_mm_permute_pd(x, 0x1), yi));
}

// The same with y given as its two parts, each already in both lanes of its half.
inline __m128d product1Split(__m128d x, __m128d yr, __m128d yi)
{
    return _mm_addsub_pd(_mm_mul_pd(x, yr), _mm_mul_pd(_mm_permute_pd(x, 0x1), yi));
}

inline __m256d loadPair(const double* p)
{
    return _mm256_loadu2_m128d(p + 2, p);
}

inline void storePair(double* p, __m256d v)
{
    _mm256_storeu2_m128d(p + 2, p, v);
}

inline void mulAdd2(const double* a, const double* b, double* dst)
{
    storePair(dst, _mm256_add_pd(product2(loadPair(a), loadPair(b)), loadPair(dst)));
}

inline void mulAdd1(const double* a, const double* b, double* dst)
{
    _mm_storeu_pd(dst, _mm_add_pd(product1(_mm_loadu_pd(a), _mm_loadu_pd(b)), _mm_loadu_pd(dst)));
}

template <bool Aligned>
inline __m128d load(const double* p)
{
    if constexpr (Aligned)
        return _mm_load_pd(p);
    else
        return _mm_loadu_pd(p);
}

template <bool Aligned>
inline void store(double* p, __m128d v)
{
    if constexpr (Aligned)
        _mm_store_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}

// dst pair k = x pair k * y pair k; y read as two duplicated scalars per pair.
template <bool XAligned, bool DAligned>
void mulPairs(const double* x, const double* y, double* dst, int64_t count)
{
    int64_t k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const double* yk = y + 2 * k;
        const __m128d r0 = product1Split(load<XAligned>(x + 2 * k), _mm_set1_pd(yk[0]), _mm_set1_pd(yk[1]));
        const __m128d r1 = product1Split(load<XAligned>(x + 2 * k + 2), _mm_set1_pd(yk[2]), _mm_set1_pd(yk[3]));
        store<DAligned>(dst + 2 * k, r0);
        store<DAligned>(dst + 2 * k + 2, r1);
    }
    if (k < count)
        store<DAligned>(dst + 2 * k,
                        product1Split(load<XAligned>(x + 2 * k), _mm_set1_pd(y[2 * k]), _mm_set1_pd(y[2 * k + 1])));
}

inline bool aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The loop chosen by the alignment of the first factor and of the destination.
void mulPairsBy(const double* x, const double* y, double* dst, int64_t count)
{
    if (aligned16(x) && aligned16(dst))
        mulPairs<true, true>(x, y, dst, count);
    else if (aligned16(dst))
        mulPairs<false, true>(x, y, dst, count);
    else
        mulPairs<false, false>(x, y, dst, count);
}

// dst = x*y over a packed spectrum of n doubles: the real DC (and, for even n, Nyquist) values, then the pairs.
// dst may be y: each pair of y is read whole before its product is stored.
void multiplyPacked(const double* x, const double* y, double* dst, int32_t n)
{
    dst[0] = x[0] * y[0];
    const int32_t first = n % 2 == 0 ? 2 : 1;
    if (first == 2)
        dst[1] = x[1] * y[1];
    const int64_t count = (n - first) / 2;
    if (count > 0)
        mulPairsBy(x + first, y + first, dst + first, count);
}

} // namespace

void complexMulAddKernel(const double* a, const double* b, double* dst, int64_t n, int64_t prefetchA,
                         int64_t prefetchB, int64_t prefetchDst)
{
    int64_t k = 0;
    // Head: up to the next 64-byte boundary of dst in 16-byte steps.
    const int64_t lineSlot = int64_t((reinterpret_cast<uintptr_t>(dst) >> 4) & 3);
    if (lineSlot != 0)
    {
        const int64_t head = n < 4 - lineSlot ? n : 4 - lineSlot;
        for (; k + 2 <= head; k += 2)
            mulAdd2(a + 2 * k, b + 2 * k, dst + 2 * k);
        if (k < head)
            mulAdd1(a + 2 * k, b + 2 * k, dst + 2 * k), ++k;
    }
    if (prefetchA == 0 && prefetchB == 0 && prefetchDst == 0)
    {
        for (; k + 8 <= n; k += 8)
            for (int64_t j = 0; j < 8; j += 2)
                mulAdd2(a + 2 * (k + j), b + 2 * (k + j), dst + 2 * (k + j));
        if (k + 4 <= n)
        {
            mulAdd2(a + 2 * k, b + 2 * k, dst + 2 * k);
            mulAdd2(a + 2 * k + 4, b + 2 * k + 4, dst + 2 * k + 4);
            k += 4;
        }
    }
    else
    {
        const char* pa = reinterpret_cast<const char*>(a) + prefetchA;
        const char* pb = reinterpret_cast<const char*>(b) + prefetchB;
        const char* pd = reinterpret_cast<const char*>(dst) + prefetchDst;
        for (; k + 4 <= n; k += 4)
        {
            _mm_prefetch(pa + 16 * k, _MM_HINT_T0);
            _mm_prefetch(pb + 16 * k, _MM_HINT_T0);
            _mm_prefetch(pd + 16 * k, _MM_HINT_T0);
            mulAdd2(a + 2 * k, b + 2 * k, dst + 2 * k);
            mulAdd2(a + 2 * k + 4, b + 2 * k + 4, dst + 2 * k + 4);
        }
    }
    if (k + 2 <= n)
        mulAdd2(a + 2 * k, b + 2 * k, dst + 2 * k), k += 2;
    if (k < n)
        mulAdd1(a + 2 * k, b + 2 * k, dst + 2 * k);
}

void complexMulAddBlock(const double* a, const double* b, double* dst, int64_t n)
{
    // Prefetching pays once the three vectors no longer fit the first-level cache.
    const int64_t distance = 48 * n > 32768 ? 256 : 0;
    complexMulAddKernel(a, b, dst, n, distance, distance, distance);
}

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    complexMulAddBlock(a, b, dst, n);
    return StatusOk;
}

void complexMulPairs(const double* a, const double* b, double* dst, int64_t count)
{
    mulPairsBy(a, b, dst, count);
}

void complexMulPairsInPlace(const double* src, double* srcDst, int64_t count)
{
    // srcDst pair = src pair * srcDst pair: each pair of srcDst is read whole before it is written.
    mulPairsBy(src, srcDst, srcDst, count);
}

int32_t packedSpectrumMulInPlace(const double* src, double* srcDst, int32_t n)
{
    if (!src || !srcDst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    multiplyPacked(src, srcDst, srcDst, n);
    return StatusOk;
}

int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n)
{
    if (b == dst)
        return packedSpectrumMulInPlace(a, dst, n);
    if (a == dst)
        return packedSpectrumMulInPlace(b, dst, n);
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    multiplyPacked(a, b, dst, n);
    return StatusOk;
}

} // namespace ulm::dsp::avx
