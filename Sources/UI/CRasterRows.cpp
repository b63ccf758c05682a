// Row kernels of the rasteriser. SSE2 is part of every x86-64 processor, so these need no flags of their own;
// other targets take the scalar rules pixel by pixel. Every vector step must give, byte for byte, what the
// scalar rule gives.
#include "UI/CRaster.h"
#include "UI/CRasterLanes.h"

namespace ulm {

#if defined(__SSE2__)
using namespace lanes;
#endif

// Writes runs of 32-bit pixels along a row, or down a column in one kernel: plain fill, blend
// toward one colour or a second run, xor, brighten and blend by coverage. The kernels share no
// state. Each keeps one index that the vector loops advance in whole groups and the scalar loop
// then carries to the end, so a short run, or a build without SSE2, goes through the scalar loop
// alone. Blends with a fixed k first ask whether it fits a vector lane; the coverage kernel asks
// per pixel.
void CRaster::fillRow(uint32_t* dst, int32_t n, uint32_t colour) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    // Aligned stores once the row reaches a 16-byte boundary.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15))
        dst[i++] = colour;
    const __m128i v = _mm_set1_epi32(int32_t(colour));
    for (; i + 16 <= n; i += 16)
    {
        __m128i* p = reinterpret_cast<__m128i*>(dst + i);
        _mm_store_si128(p, v);
        _mm_store_si128(p + 1, v);
        _mm_store_si128(p + 2, v);
        _mm_store_si128(p + 3, v);
    }
    // Steps of 16 pixels keep the alignment, so aligned stores still hold here. With dst 8 bytes
    // past a boundary and n = 23, the split is 2 single pixels, one block of 16, one group of 4
    // and 1 single.
    for (; i + 4 <= n; i += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), v);
#endif
    for (; i < n; ++i)
        dst[i] = colour;
}

void CRaster::blendRowToward(uint32_t* dst, int32_t n, uint32_t colour, int32_t k) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    // A k that does not fit leaves i at 0, and the scalar loop blends the whole row.
    if (fitsLanes(k))
    {
        const __m128i kv = _mm_set1_epi16(int16_t(k));
        // The colour's bytes widen to 16 bits and appear twice, so one register serves both pixel
        // pairs of blend4.
        const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(colour)), _mm_setzero_si128());
        for (; i + 4 <= n; i += 4)
            store4(dst + i, blend4(load4(dst + i), c16, c16, kv));
        // At most three pixels are left, so one pair is enough and the scalar loop gets at most
        // one.
        if (i + 2 <= n)
        {
            store2(dst + i, blend2(load2(dst + i), _mm_set1_epi32(int32_t(colour)), kv));
            i += 2;
        }
    }
#endif
    for (; i < n; ++i)
        dst[i] = blendHalfUp(dst[i], colour, k);
}

void CRaster::blendRowFrom(uint32_t* dst, const uint32_t* src, int32_t n, int32_t k) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    if (fitsLanes(k))
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i kv = _mm_set1_epi16(int16_t(k));
        for (; i + 4 <= n; i += 4)
        {
            const __m128i c = load4(src + i);
            store4(dst + i, blend4(load4(dst + i), _mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero), kv));
        }
        if (i + 2 <= n)
        {
            store2(dst + i, blend2(load2(dst + i), load2(src + i), kv));
            i += 2;
        }
    }
#endif
    for (; i < n; ++i)
        dst[i] = blendHalfUp(dst[i], src[i], k);
}

// The xor covers all four bytes of a pixel, and a second pass with the same value restores the
// row.
void CRaster::xorRow(uint32_t* dst, int32_t n, uint32_t value) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(value));
    for (; i + 4 <= n; i += 4)
        store4(dst + i, _mm_xor_si128(load4(dst + i), v));
    if (i + 2 <= n)
    {
        store2(dst + i, _mm_xor_si128(load2(dst + i), v));
        i += 2;
    }
#endif
    for (; i < n; ++i)
        dst[i] ^= value;
}

void CRaster::brightenRow(uint32_t* dst, int32_t n) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(char(239));
    const __m128i sixteen = _mm_set1_epi8(16);
    auto raise = [&](__m128i v) {
        // SSE2 has no unsigned byte compare, but min(v, 239) equals v exactly when v is at most
        // 239. A byte of 200 matches and becomes 216; 250 gives 239, does not match and stays. The
        // largest sum is 239 + 16 = 255, so the add cannot wrap.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        return _mm_add_epi8(v, _mm_and_si128(low, sixteen));
    };
    for (; i + 4 <= n; i += 4)
        store4(dst + i, raise(load4(dst + i)));
    if (i + 2 <= n)
    {
        store2(dst + i, raise(load2(dst + i)));
        i += 2;
    }
#endif
    for (; i < n; ++i)
    {
        uint32_t p = dst[i];
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
        {
            const uint32_t b = p >> shift & 0xFF;
            out |= (b < 240 ? b + 16 : b) << shift;
        }
        dst[i] = out;
    }
}

} // namespace ulm

namespace ulm {

void CRaster::blendColumnToward(uint32_t* p, int32_t strideWords, const uint32_t* table, int32_t n, int32_t k) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    if (fitsLanes(k))
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i kv = _mm_set1_epi16(int16_t(k));
        // Two rows per step: pixel i in the low half, pixel i + 1 in the high half.
        for (; i + 2 <= n; i += 2, p += 2 * intptr_t(strideWords))
        {
            // The stride counts 32-bit pixels, not bytes.
            const __m128i d = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(p[0])),
                                                 _mm_cvtsi32_si128(int32_t(p[strideWords])));
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + i));
            const __m128i r = blendLanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero), kv);
            const __m128i out = _mm_packus_epi16(r, r);
            p[0] = uint32_t(_mm_cvtsi128_si32(out));
            // The pack leaves both pixels in the low 8 bytes; shifting by 4 brings the second one
            // down.
            p[strideWords] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
        }
    }
#endif
    // p has moved along with i, so an odd last row is already under it.
    for (; i < n; ++i, p += strideWords)
        *p = blendHalfUp(*p, table[i], k);
}

void CRaster::blendCoverageRow(uint32_t* dst, const uint8_t* coverage, int32_t n, uint32_t colour, int32_t p) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi8(2);
    const __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(colour)), zero);
    while (i < n)
    {
        // Sixteen bytes of coverage 0..2 at a time are skipped.
        if (i + 16 <= n)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i));
            // The saturating subtraction turns 0, 1 and 2 into 0 but 3 into 1, so a full mask
            // means none of the sixteen pixels would be drawn.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, two), zero)) == 0xFFFF)
            {
                i += 16;
                continue;
            }
        }
        const int32_t stop = i + 16 < n ? i + 16 : n;
        for (; i < stop; ++i)
        {
            // k differs per pixel, hence one pixel at a time. For p = 128 and full coverage it is
            // 255 * 128 = 32640.
            const int32_t k = coverage[i] * p;
            if (coverage[i] < 3 || !fitsLanes(k))
            {
                if (coverage[i] >= 3)
                    dst[i] = blendHalfUp(dst[i], colour, k);
                continue;
            }
            const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(dst[i])), zero);
            const __m128i r = blendLanes(d, c16, _mm_set1_epi16(int16_t(k)));
            dst[i] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
        }
    }
#endif
    for (; i < n; ++i)
        if (coverage[i] >= 3)
            dst[i] = blendHalfUp(dst[i], colour, int32_t(coverage[i]) * p);
}

} // namespace ulm
