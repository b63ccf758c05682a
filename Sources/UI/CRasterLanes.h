// SSE2 lane helpers of the rasteriser's row kernels and span routines. Pixels are unpacked to eight 16-bit lanes
// (two pixels) so that each rule's products stay exact; every helper gives, lane by lane, the scalar rule's result.
//
// Threads: any; functions of their arguments. No lock.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulm::lanes {

#if defined(__SSE2__)

// Four pixels as 16 bytes, unaligned.
inline __m128i load4(const uint32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(uint32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load2(const uint32_t* p) noexcept { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store2(uint32_t* p, __m128i v) noexcept { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Half-up blend of eight 16-bit lanes (two pixels): d + (((c - d) k + 16384) >> 15) with k in -32768..32767.
// With p = (c - d) k, (p + 16384) >> 15 = (p >> 15) + bit 14 of p; on the doubled difference (still 16 bits)
// the high product word is p >> 15 and the top bit of the low word is bit 14 of p.
inline __m128i blendLanes(__m128i d, __m128i c, __m128i k) noexcept
{
    const __m128i diff = _mm_sub_epi16(c, d);
    const __m128i diff2 = _mm_add_epi16(diff, diff);
    const __m128i hi = _mm_mulhi_epi16(diff2, k);
    const __m128i round = _mm_srli_epi16(_mm_mullo_epi16(diff2, k), 15);
    return _mm_add_epi16(d, _mm_add_epi16(hi, round));
}

// Truncating blend at an 8-bit factor m (0..255): d + floor((c - d) m / 256). The 32-bit product's bits 8..23
// are the quotient, which fits 16 bits.
inline __m128i truncate8Lanes(__m128i d, __m128i c, __m128i m) noexcept
{
    const __m128i diff = _mm_sub_epi16(c, d);
    const __m128i lo = _mm_mullo_epi16(diff, m);
    const __m128i hi = _mm_mulhi_epi16(diff, m);
    return _mm_add_epi16(d, _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)));
}

// Truncating blend at a 15-bit factor k (0..32767): d + floor((c - d) k / 32768), the high product word of the
// doubled difference.
inline __m128i truncate15Lanes(__m128i d, __m128i c, __m128i k) noexcept
{
    const __m128i diff = _mm_sub_epi16(c, d);
    return _mm_add_epi16(d, _mm_mulhi_epi16(_mm_add_epi16(diff, diff), k));
}

// Two pixels (low 8 bytes of d) toward the low 8 bytes of c.
inline __m128i blend2(__m128i d, __m128i c, __m128i k) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = blendLanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero), k);
    return _mm_packus_epi16(r, r);
}

// Four pixels; c16lo and c16hi are the colour bytes of pixels 0-1 and 2-3 as 16-bit lanes.
inline __m128i blend4(__m128i d, __m128i c16lo, __m128i c16hi, __m128i k) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = blendLanes(_mm_unpacklo_epi8(d, zero), c16lo, k);
    const __m128i hi = blendLanes(_mm_unpackhi_epi8(d, zero), c16hi, k);
    return _mm_packus_epi16(lo, hi);
}

inline bool fitsLanes(int32_t k) noexcept
{
    return k >= -32768 && k <= 32767;
}

#endif

} // namespace ulm::lanes
