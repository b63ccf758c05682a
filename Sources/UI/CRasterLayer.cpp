// Drawing of coded image layers: the runs of each visible row are decoded straight into the surface, the span
// routine of each run type chosen once per call by format and opacity.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"

namespace ulm {

namespace {

// The ramp of a colour that has none: every entry white, so formats 1 and 2 draw white as fills do.
constexpr std::array<uint8_t, CColor::kRampBytes> kWhiteRamp = [] {
    std::array<uint8_t, CColor::kRampBytes> ramp{};
    ramp.fill(255);
    return ramp;
}();

inline uint32_t load32(const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Ramp entry t as a pixel word (its fourth byte is 255).
inline uint32_t entry(const uint8_t* ramp, uint32_t t) noexcept
{
    return load32(ramp + 4 * t);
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
        for (int32_t i = 0; i < n; ++i)
            dst[i] = Translucent ? CRaster::blendTruncate23(dst[i], c, int32_t(src[i]) * a.a15)
                                 : CRaster::blendTruncate8(dst[i], c, src[i]);
    }
    static void opaque(uint32_t* dst, const uint8_t*, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint32_t c = entry(a.ramp, 255);
        if (Translucent)
            for (int32_t i = 0; i < n; ++i)
                dst[i] = CRaster::blendTruncate15(dst[i], c, a.a15);
        else
            CRaster::fillRow(dst, n, c);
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
        const int32_t k = a.a15 >> 8;
        for (int32_t i = 0; i < n; ++i, src += 2)
        {
            const uint32_t c = entry(a.ramp, src[0]);
            dst[i] = Translucent ? CRaster::blendHalfUp(dst[i], c, int32_t(src[1]) * k)
                                 : CRaster::blendTruncate8(dst[i], c, src[1]);
        }
    }
    static void opaque(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = Translucent ? CRaster::blendHalfUp(dst[i], entry(a.ramp, src[i]), a.a15)
                                 : entry(a.ramp, src[i]);
    }
    static void solid(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint32_t c = entry(a.ramp, src[0]);
        if (Translucent)
            for (int32_t i = 0; i < n; ++i)
                dst[i] = CRaster::blendTruncate15(dst[i], c, a.a15);
        else
            CRaster::fillRow(dst, n, c);
    }
};

template <bool Translucent>
struct CSpans<4, Translucent>
{
    static void partial(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const int32_t k = Translucent ? a.a15 >> 8 : 128;
        for (int32_t i = 0; i < n; ++i, src += 4)
            dst[i] = CRaster::blendHalfUp(dst[i], load32(src), int32_t(src[3]) * k);
    }
    static void opaque(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        if (Translucent)
            for (int32_t i = 0; i < n; ++i, src += 4)
                dst[i] = CRaster::blendHalfUp(dst[i], load32(src), a.a15);
        else
            std::memcpy(dst, src, size_t(n) * 4);
    }
    static void solid(uint32_t* dst, const uint8_t* src, int32_t n, const SSpanArgs& a) noexcept
    {
        const uint32_t c = load32(src);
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
    record.a15 = roundToInt(f * 32768.0);
    record.translucent = record.a15 < kOpaqueA15;
}

void CRaster::drawLayer(CLinearBitmap& s, const SLayerDrawRecord& record, int32_t x, int32_t y,
                        const CIntRect& clip) noexcept
{
    if (record.a15 < 1)
        return;
    // In 64 bits: positions near the i32 limits must not wrap into the clip.
    const int64_t lx = int64_t(x) + record.originX;
    const int64_t ly = int64_t(y) + record.originY;
    const int64_t xs = lx > clip.x ? lx : clip.x;
    const int64_t xe = std::min(lx + record.width, int64_t(clip.x) + clip.w);
    const int64_t ys = ly > clip.y ? ly : clip.y;
    const int64_t ye = std::min(ly + record.height, int64_t(clip.y) + clip.h);
    if (xe <= xs || ye <= ys)
        return;
    assert(xs >= 0 && ys >= 0 && xe <= s.width() && ye <= s.height());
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
