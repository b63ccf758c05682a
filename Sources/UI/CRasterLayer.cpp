// Drawing of coded image layers: the runs of each visible row are decoded straight into the surface, the span
// routine of each run type chosen once per call by format and opacity.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "Core/LittleEndian.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"
#include "UI/CRasterLanes.h"

namespace ulm {

namespace {

// The ramp of a colour that has none: every entry white, so formats 1 and 2 draw white as fills do.
constexpr std::array<uint8_t, CColor::kRampBytes> kWhiteRamp = [] {
    std::array<uint8_t, CColor::kRampBytes> ramp{};
    ramp.fill(255);
    return ramp;
}();

// Ramp entry t as a pixel word (its fourth byte is 255).
inline uint32_t entry(const uint8_t* ramp, uint32_t t) noexcept
{
    return loadLE32(ramp + 4 * t);
}

#if defined(__SSE2__)
using namespace lanes;
// A span's four-pixel step; left out where the vector types do not exist.
#define ULM_QUAD(...) __VA_ARGS__

// Four 16-bit factors in lanes 0..3, each spread over the four bytes of its pixel: pixels 0-1 and 2-3.
inline void spread(__m128i f, __m128i& lo, __m128i& hi) noexcept
{
    const __m128i pairs = _mm_unpacklo_epi16(f, f);
    lo = _mm_unpacklo_epi32(pairs, pairs);
    hi = _mm_unpackhi_epi32(pairs, pairs);
}

// Factor lanes of R, G and B; the fourth byte's lane is 0 so that truncating blends leave it.
inline __m128i rgbLanes() noexcept
{
    return _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
}

// Four ramp entries as one vector.
inline __m128i entries4(const uint8_t* ramp, uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3) noexcept
{
    return _mm_set_epi32(int32_t(entry(ramp, t3)), int32_t(entry(ramp, t2)), int32_t(entry(ramp, t1)),
                         int32_t(entry(ramp, t0)));
}

// Truncating blend at 8-bit factors of four pixels toward four colours.
inline __m128i truncate8Quad(__m128i d, __m128i c, __m128i m) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    __m128i mlo, mhi;
    spread(m, mlo, mhi);
    const __m128i lo = truncate8Lanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero),
                                      _mm_and_si128(mlo, rgbLanes()));
    const __m128i hi = truncate8Lanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(c, zero),
                                      _mm_and_si128(mhi, rgbLanes()));
    return _mm_packus_epi16(lo, hi);
}

// Half-up blend of four pixels toward four colours at per-pixel factors.
inline __m128i halfUpQuad(__m128i d, __m128i c, __m128i k) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    __m128i klo, khi;
    spread(k, klo, khi);
    return _mm_packus_epi16(blendLanes(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero), klo),
                            blendLanes(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(c, zero), khi));
}

// Truncating blend at one 15-bit factor of four pixels toward one colour (as 16-bit lanes).
inline __m128i truncate15Quad(__m128i d, __m128i c16, __m128i k) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(truncate15Lanes(_mm_unpacklo_epi8(d, zero), c16, k),
                            truncate15Lanes(_mm_unpackhi_epi8(d, zero), c16, k));
}
#else
#define ULM_QUAD(...) nullptr
#endif

// One pixel by the blend rules: on 16-bit lanes with SSE2 (fewer steps than byte by byte), else the scalar rules.
// k and m lie in 0..32767.
inline uint32_t halfUp1(uint32_t d, uint32_t c, int32_t k) noexcept
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = blendLanes(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(d)), zero),
                                 _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(c)), zero), _mm_set1_epi16(int16_t(k)));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
#else
    return CRaster::blendHalfUp(d, c, k);
#endif
}

inline uint32_t truncate8One(uint32_t d, uint32_t c, int32_t m) noexcept
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = truncate8Lanes(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(d)), zero),
                                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(c)), zero),
                                     _mm_and_si128(_mm_set1_epi16(int16_t(m)), rgbLanes()));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
#else
    return CRaster::blendTruncate8(d, c, m);
#endif
}

// Runs a span four pixels at a time (quad: four destination pixels and the source bytes of four pixels in, four
// pixels out) and the last one to three pixels, or every pixel without SSE2, by the scalar rule (pixel: one
// destination pixel and its source bytes in, the pixel out).
template <uint32_t SrcBytes, class Quad, class Pixel>
inline void forPixels(uint32_t* dst, const uint8_t* src, int32_t n, [[maybe_unused]] Quad quad, Pixel pixel) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4, src += 4 * SrcBytes)
        store4(dst + i, quad(load4(dst + i), src));
#endif
    for (; i < n; ++i, src += SrcBytes)
        dst[i] = pixel(dst[i], src);
}

// A translucent run of one colour: the truncating blend at a15 (R, G, B).
inline void truncateRow15(uint32_t* dst, int32_t n, uint32_t c, int32_t a15) noexcept
{
#if defined(__SSE2__)
    const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(c)), _mm_setzero_si128());
    const __m128i k = _mm_and_si128(_mm_set1_epi16(int16_t(a15)), rgbLanes());
#endif
    forPixels<0>(
        dst, static_cast<const uint8_t*>(nullptr), n,
        ULM_QUAD([&](auto d, const uint8_t*) { return truncate15Quad(d, c16, k); }),
        [&](uint32_t d, const uint8_t*) { return CRaster::blendTruncate15(d, c, a15); });
}

struct SSpanArgs
{
    const uint8_t* ramp;
    int32_t a15;
};

// The span routines: n pixels at dst from the run's bytes at src (for solid runs the run's value).
template <int32_t Format, bool Translucent>
struct CSpans;

template <bool Translucent>
struct CSpans<1, Translucent>
{
    static void partial(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint32_t c = entry(a.ramp, 255);
        if (Translucent)
        {
            // The 23-bit factor does not fit the 16-bit lanes.
            for (int32_t i = 0; i < n; ++i)
                dst[i] = CRaster::blendTruncate23(dst[i], c, int32_t(src[i]) * a.a15);
            return;
        }
#if defined(__SSE2__)
        const __m128i cv = _mm_set1_epi32(int32_t(c));
#endif
        forPixels<1>(
            dst, src, n,
            ULM_QUAD([&](auto d, const uint8_t* s) {
                const __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(loadLE32(s))), _mm_setzero_si128());
                return truncate8Quad(d, cv, m);
            }),
            [&](uint32_t d, const uint8_t* s) { return truncate8One(d, c, s[0]); });
    }
    static void opaque(uint32_t* dst, const uint8_t*, int32_t n, const SSpanArgs& a) noexcept
    {
        if (Translucent)
            truncateRow15(dst, n, entry(a.ramp, 255), a.a15);
        else
            CRaster::fillRow(dst, n, entry(a.ramp, 255));
    }
    static void solid(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        opaque(dst, src, n, a);
    }
};

template <bool Translucent>
struct CSpans<2, Translucent>
{
    static void partial(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint8_t* ramp = a.ramp;
        const int32_t scale = a.a15 >> 8;
        forPixels<2>(
            dst, src, n,
            ULM_QUAD([&](auto d, const uint8_t* s) {
                const __m128i c = entries4(ramp, s[0], s[2], s[4], s[6]);
                const __m128i m = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), 8);
                if (Translucent)
                    return halfUpQuad(d, c, _mm_mullo_epi16(m, _mm_set1_epi16(int16_t(scale))));
                return truncate8Quad(d, c, m);
            }),
            [&](uint32_t d, const uint8_t* s) {
                return Translucent ? halfUp1(d, entry(ramp, s[0]), int32_t(s[1]) * scale)
                                   : truncate8One(d, entry(ramp, s[0]), s[1]);
            });
    }
    static void opaque(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint8_t* ramp = a.ramp;
        if (!Translucent)
        {
            // Four tones in one load and two pixels per store: the ramp loads are what is left.
            int32_t i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const uint32_t t = loadLE32(src + i);
                const uint64_t p01 = entry(ramp, t & 0xFF) | uint64_t(entry(ramp, t >> 8 & 0xFF)) << 32;
                const uint64_t p23 = entry(ramp, t >> 16 & 0xFF) | uint64_t(entry(ramp, t >> 24)) << 32;
                std::memcpy(dst + i, &p01, 8);
                std::memcpy(dst + i + 2, &p23, 8);
            }
            for (; i < n; ++i)
                dst[i] = entry(ramp, src[i]);
            return;
        }
#if defined(__SSE2__)
        const __m128i k = _mm_set1_epi16(int16_t(a.a15));
#endif
        forPixels<1>(
            dst, src, n,
            ULM_QUAD([&](auto d, const uint8_t* s) {
                return halfUpQuad(d, entries4(ramp, s[0], s[1], s[2], s[3]), k);
            }),
            [&](uint32_t d, const uint8_t* s) { return halfUp1(d, entry(ramp, s[0]), a.a15); });
    }
    static void solid(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        if (Translucent)
            truncateRow15(dst, n, entry(a.ramp, src[0]), a.a15);
        else
            CRaster::fillRow(dst, n, entry(a.ramp, src[0]));
    }
};

template <bool Translucent>
struct CSpans<4, Translucent>
{
    static void partial(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const int32_t scale = Translucent ? a.a15 >> 8 : 128;
        forPixels<4>(
            dst, src, n,
            ULM_QUAD([&](auto d, const uint8_t* s) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i alpha = _mm_srli_epi32(c, 24);
                return halfUpQuad(d, c, _mm_mullo_epi16(_mm_packs_epi32(alpha, alpha), _mm_set1_epi16(int16_t(scale))));
            }),
            [&](uint32_t d, const uint8_t* s) { return halfUp1(d, loadLE32(s), int32_t(s[3]) * scale); });
    }
    static void opaque(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        if (!Translucent)
        {
            std::memcpy(dst, src, size_t(n) * 4);
            return;
        }
#if defined(__SSE2__)
        const __m128i k = _mm_set1_epi16(int16_t(a.a15));
#endif
        forPixels<4>(
            dst, src, n,
            ULM_QUAD([&](auto d, const uint8_t* s) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i zero = _mm_setzero_si128();
                return blend4(d, _mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero), k);
            }),
            [&](uint32_t d, const uint8_t* s) { return halfUp1(d, loadLE32(s), a.a15); });
    }
    static void solid(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint32_t c = loadLE32(src);
        if (Translucent)
            CRaster::blendRowToward(dst, n, c, a.a15);
        else
            CRaster::fillRow(dst, n, c | 0xFF000000u);
    }
};

// The visible part of the layer: surface columns xs..xe-1 and rows ys..ye-1, the layer's top-left at (lx, ly).
struct SVisible
{
    int32_t lx, ly, xs, xe, ys, ye;
};

template <int32_t Format, bool Translucent>
void drawRuns(CLinearBitmap& s, const uint8_t* block, const SVisible& v, const SSpanArgs& args) noexcept
{
    using Spans = CSpans<Format, Translucent>;
    constexpr uint32_t partialBytes = CLayerCode::pixelBytes(Format, CLayerCode::kPartial);
    constexpr uint32_t opaqueBytes = CLayerCode::pixelBytes(Format, CLayerCode::kOpaque);
    constexpr uint32_t solidBytes = CLayerCode::runBytes(Format, CLayerCode::kSolid);
    for (int32_t row = v.ys; row < v.ye; ++row)
    {
        const uint32_t offset = CLayerCode::rowOffset(block, row - v.ly);
        if (offset == 0)
            continue;
        const uint8_t* p = block + offset;
        uint32_t* dst = s.row(row) + v.xs;
        int32_t skip = v.xs - v.lx;
        int32_t remaining = v.xe - v.xs;
        for (;;)
        {
            int32_t count = 0;
            int32_t type = 0;
            const uint8_t* data = CLayerCode::readHeader(p, count, type);
            const uint32_t perPixel = type == CLayerCode::kPartial ? partialBytes
                                      : type == CLayerCode::kOpaque ? opaqueBytes
                                                                    : 0;
            // Runs left of the clip are stepped over whole; the one the clip starts in loses its left part.
            if (skip > 0)
            {
                if (skip >= count)
                {
                    skip -= count;
                    p = data + uint32_t(count) * perPixel + (type == CLayerCode::kSolid ? solidBytes : 0);
                    continue;
                }
                count -= skip;
                data += uint32_t(skip) * perPixel;
                skip = 0;
            }
            const int32_t n = remaining < count ? remaining : count;
            switch (type)
            {
            case CLayerCode::kPartial:
                Spans::partial(dst, data, n, args);
                break;
            case CLayerCode::kOpaque:
                Spans::opaque(dst, data, n, args);
                break;
            case CLayerCode::kSolid:
                Spans::solid(dst, data, n, args);
                break;
            default:
                break;
            }
            remaining -= n;
            if (remaining == 0)
                break;
            dst += n;
            p = data + uint32_t(count) * perPixel + (type == CLayerCode::kSolid ? solidBytes : 0);
        }
    }
}

template <int32_t Format>
void drawFormat(CLinearBitmap& s, const uint8_t* block, const SVisible& v, const SSpanArgs& args,
                bool translucent) noexcept
{
    if (translucent)
        drawRuns<Format, true>(s, block, v, args);
    else
        drawRuns<Format, false>(s, block, v, args);
}

} // namespace

void CRaster::prepareImage(SLayerDrawRecord& record, const CImageLayer& layer, const CColor& color,
                           bool ignoreColourOpacity, double factor) noexcept
{
    const double f = ignoreColourOpacity ? factor : factor * color.opacity();
    record.a15 = 0;
    if (!(f >= 0.005))
        return;
    record.width = uint32_t(layer.width);
    record.height = uint32_t(layer.height);
    record.originX = layer.originX;
    record.originY = layer.originY;
    // An empty layer, or one that has no coded block to draw, draws nothing.
    if (layer.width <= 0 || layer.height <= 0 || !layer.encoded || !layer.pixelBlock() ||
        !CLayerCode::isFormat(layer.format))
        return;
    record.format = layer.format;
    record.ramp = color.ramp() ? color.ramp() : kWhiteRamp.data();
    record.layer = &layer;
    record.a15 = roundToInt<int32_t>(f * 32768.0);
    record.translucent = record.a15 < kOpaqueA15;
}

void CRaster::drawLayer(CLinearBitmap& s, const SLayerDrawRecord& record, int32_t x, int32_t y,
                        const CIntRect& area) noexcept
{
    if (record.a15 < 1)
        return;
    const CIntRect clip = clipToSurface(s, area);
    // In 64 bits: positions near the i32 limits must not wrap into the clip.
    const int64_t lx = int64_t(x) + record.originX;
    const int64_t ly = int64_t(y) + record.originY;
    const int64_t xs = lx > clip.x ? lx : clip.x;
    const int64_t xe = std::min(lx + record.width, int64_t(clip.x) + clip.w);
    const int64_t ys = ly > clip.y ? ly : clip.y;
    const int64_t ye = std::min(ly + record.height, int64_t(clip.y) + clip.h);
    if (xe <= xs || ye <= ys)
        return;
    // Something is visible, so the layer's corner lies less than its size (an i32) left of and above the clip,
    // which is inside the surface: all of these fit an i32.
    const SVisible v{int32_t(lx), int32_t(ly), int32_t(xs), int32_t(xe), int32_t(ys), int32_t(ye)};
    const SSpanArgs args{record.ramp, record.a15};
    const uint8_t* block = record.layer->pixelBlock();
    switch (record.format)
    {
    case 1:
        drawFormat<1>(s, block, v, args, record.translucent);
        break;
    case 2:
        drawFormat<2>(s, block, v, args, record.translucent);
        break;
    case 4:
        drawFormat<4>(s, block, v, args, record.translucent);
        break;
    default:
        break;
    }
}

} // namespace ulm
