// Element-wise products of spectra in 256-bit registers: the complex multiply-accumulate and the packed real
// spectrum product. Every product is re = ar*br - ai*bi, im = ai*br + ar*bi in that order; the accumulate adds
// dst to the finished product.
#include <immintrin.h>

#include <atomic>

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

// The convolver's step over several spectra: each 256-bit chunk of x is split once into its real and its
// imaginary parts and then multiplied into every pair (h[i], acc[i]) before the next chunk, so x stays in
// registers and every pair costs one shuffle per chunk.

// a*b and a+b with the operands in this order, so that of two NaNs a's is the one kept: the compiler would
// otherwise swap them at will, and the 512-bit form must give the same NaN.
template <typename V>
inline V mulOrdered(V a, V b)
{
    V r;
    asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}

template <typename V>
inline V addOrdered(V a, V b)
{
    V r;
    asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    return r;
}

// product2(x, h) with the factors' roles exchanged: the same four products (a multiplication commutes
// exactly), the real part's difference in the same order, the imaginary part's sum of the same two terms
// (an addition commutes exactly but for the NaN it keeps).
inline __m256d productSplit(__m256d h, __m256d xr, __m256d xi)
{
    return _mm256_addsub_pd(mulOrdered(xr, h), mulOrdered(xi, _mm256_permute_pd(h, 0x5)));
}

// K chunks of four doubles from doubles offset on: acc[i] += x*h[i] for i < added, acc[i] = x*h[i] up to count.
template <int K>
inline void chunksMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                       int64_t offset)
{
    __m256d xr[K], xi[K];
#pragma GCC unroll 4
    for (int j = 0; j < K; ++j)
    {
        const __m256d xv = _mm256_loadu_pd(x + offset + 4 * j);
        xr[j] = _mm256_movedup_pd(xv);
        xi[j] = _mm256_permute_pd(xv, 0xf);
    }
    for (int32_t i = 0; i < added; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j)
            _mm256_storeu_pd(ap + 4 * j, addOrdered(productSplit(_mm256_loadu_pd(hp + 4 * j), xr[j], xi[j]),
                                                    _mm256_loadu_pd(ap + 4 * j)));
    }
    for (int32_t i = added; i < count; ++i)
    {
        const double* hp = h[i] + offset;
        double* ap = acc[i] + offset;
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j)
            _mm256_storeu_pd(ap + 4 * j, productSplit(_mm256_loadu_pd(hp + 4 * j), xr[j], xi[j]));
    }
}

// The first chunk: DC and Nyquist as real products, then the first complex value.
inline void headMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added)
{
    const __m256d xv = _mm256_loadu_pd(x);
    const __m256d xr = _mm256_movedup_pd(xv), xi = _mm256_permute_pd(xv, 0xf);
    for (int32_t i = 0; i < count; ++i)
    {
        const __m256d hv = _mm256_loadu_pd(h[i]);
        __m256d p = _mm256_blend_pd(mulOrdered(xv, hv), productSplit(hv, xr, xi), 0xc);
        if (i < added)
            p = addOrdered(p, _mm256_loadu_pd(acc[i]));
        _mm256_storeu_pd(acc[i], p);
    }
}

// The last complex value when n / 2 is odd.
inline void tailMany(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                     int64_t offset)
{
    const __m128d xv = _mm_loadu_pd(x + offset);
    const __m128d xr = _mm_movedup_pd(xv), xi = _mm_permute_pd(xv, 0x3);
    for (int32_t i = 0; i < count; ++i)
    {
        const __m128d hv = _mm_loadu_pd(h[i] + offset);
        __m128d p = _mm_addsub_pd(mulOrdered(xr, hv), mulOrdered(xi, _mm_permute_pd(hv, 0x1)));
        if (i < added)
            p = addOrdered(p, _mm_loadu_pd(acc[i] + offset));
        _mm_storeu_pd(acc[i] + offset, p);
    }
}

// Even n of 4 or more.
void mulAddManyEven(const double* x, const double* const* h, double* const* acc, int32_t count, int32_t added,
                    int64_t n)
{
    headMany(x, h, acc, count, added);
    int64_t offset = 4;
    for (; offset + 16 <= n; offset += 16)
        chunksMany<4>(x, h, acc, count, added, offset);
    switch ((n - offset) / 4)
    {
    case 3: chunksMany<3>(x, h, acc, count, added, offset); break;
    case 2: chunksMany<2>(x, h, acc, count, added, offset); break;
    case 1: chunksMany<1>(x, h, acc, count, added, offset); break;
    default: break;
    }
    offset += (n - offset) / 4 * 4;
    if (offset < n)
        tailMany(x, h, acc, count, added, offset);
}

#include "SpectralMany.inc"

std::atomic<bool> g_avx512Allowed{true};

// Whether the 512-bit many-spectra step may run: asked once, kept in a constant-initialised atomic so that
// neither a guard nor load-time code comes with it.
bool avx512Spectral()
{
    static std::atomic<int32_t> supported{-1};
    int32_t known = supported.load(std::memory_order_relaxed);
    if (known < 0)
    {
        known = osSupportsAvx512();
        supported.store(known, std::memory_order_relaxed);
    }
    return known != 0 && g_avx512Allowed.load(std::memory_order_relaxed);
}

} // namespace

void allowAvx512Spectral(bool allowed)
{
    g_avx512Allowed.store(allowed, std::memory_order_relaxed);
}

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

int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n)
{
    if (const int32_t status = checkMulAddMany(x, h, acc, count, added, n))
        return status;
    if (n >= 16 && n % 2 == 0 && avx512Spectral())
        mulAddManyEvenAvx512(x, h, acc, count, added, n);
    else if (n >= 4 && n % 2 == 0)
        mulAddManyEven(x, h, acc, count, added, n);
    else
        mulAddManyPlain(x, h, acc, count, added, n, complexMulAddBlock, multiplyPacked);
    return StatusOk;
}

} // namespace ulm::dsp::avx
