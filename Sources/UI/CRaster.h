// The software rasteriser's operations on 32-bit surfaces. Every operation takes the target surface first,
// keeps no state and locks nothing, so different threads may draw into different surfaces at once.
//
// Pixels are handled as little-endian u32 words: R in the low byte, then G, B and the fourth byte X.
// Opacity is 15-bit fixed point: a15 = round(f x 32768); below 129 nothing is drawn, from 32640 (255 x 128)
// pixels are stored without blending. Every operation cuts its rectangles, lines, columns and clips to the
// surface, so no input writes outside it; the row kernels below trust their callers.
#pragma once

#include <cassert>
#include <cstdint>

#include "UI/CGraphPainter.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRasterTypes.h"

namespace ulm {

class CBrush;
class CColor;
class CImageLayer;

// One layer prepared for drawing: filled by prepareImage on the prepare threads, read by drawLayer while sectors
// are painted. The view framework keeps these in a pool.
struct SLayerDrawRecord
{
    uint32_t width = 0;
    uint32_t height = 0;
    // Offset of the layer's top-left pixel from the draw position.
    int32_t originX = 0;
    int32_t originY = 0;
    // 256 entries of R, G, B, 255; never null once a15 is set.
    const uint8_t* ramp = nullptr;
    const CImageLayer* layer = nullptr;
    int32_t format = 0;
    // 0: the record draws nothing.
    int32_t a15 = 0;
    bool translucent = false;
    // Filled by the view framework; the rasteriser does not read them.
    int32_t colorSlot = 0;
    double scale = 0.0;
};

class CRaster
{
public:
    static constexpr int32_t kMinA15 = 129;
    static constexpr int32_t kOpaqueA15 = 32640;
    static constexpr uint32_t kWhite = 0xFFFFFFFFu;

    // ---- Pixel rules shared by every drawing operation ----

    static int32_t opacity15(double f) noexcept { return roundToInt<int32_t>(f * 32768.0); }

    // Entry i of the colour's ramp with X = 255; white for an index outside 0..255 or a colour without a ramp.
    static uint32_t resolveColor(const CColor& color, int32_t index) noexcept;

    // The low 8 bits of r, g, b with X = 255.
    static uint32_t rgbPixel(int32_t r, int32_t g, int32_t b) noexcept
    {
        return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16 | 0xFF000000u;
    }

    // Half-up blend of all four bytes: d + (((c - d) k + 16384) >> 15), clamped to 0..255. Exact for any k
    // (beyond +-2^23 every changed byte is clamped anyway).
    static uint32_t blendHalfUp(uint32_t d, uint32_t c, int64_t k) noexcept
    {
        // From 0 to 32768 the result lies between d and c: no clamping, products in 32 bits.
        if (k >= 0 && k <= 32768)
        {
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8)
            {
                const int32_t db = int32_t(d >> shift & 0xFF);
                out |= uint32_t(db + (((int32_t(c >> shift & 0xFF) - db) * int32_t(k) + 16384) >> 15)) << shift;
            }
            return out;
        }
        constexpr int64_t kLimit = int64_t(1) << 23;
        const int32_t k32 = int32_t(k < -kLimit ? -kLimit : k > kLimit ? kLimit : k);
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
        {
            const int32_t db = int32_t(d >> shift & 0xFF);
            const int32_t cb = int32_t(c >> shift & 0xFF);
            int32_t v = db + (((cb - db) * k32 + 16384) >> 15);
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            out |= uint32_t(v) << shift;
        }
        return out;
    }

    // Truncating blends of R, G and B (X kept): d + floor((c - d) k / 2^bits), for a 15-bit factor, a 23-bit
    // factor (mask x a15) and an 8-bit mask.
    static uint32_t blendTruncate15(uint32_t d, uint32_t c, int32_t k) noexcept { return blendTruncate(d, c, k, 15); }
    static uint32_t blendTruncate23(uint32_t d, uint32_t c, int32_t k) noexcept { return blendTruncate(d, c, k, 23); }
    static uint32_t blendTruncate8(uint32_t d, uint32_t c, int32_t m) noexcept { return blendTruncate(d, c, m, 8); }

    // ---- Row kernels (4 and 2 pixels per vector step) ----

    // n pixels become colour.
    static void fillRow(uint32_t* dst, int32_t n, uint32_t colour) noexcept;
    // n pixels get the half-up blend toward colour at k.
    static void blendRowToward(uint32_t* dst, int32_t n, uint32_t colour, int32_t k) noexcept;
    // n pixels get the half-up blend toward the matching source pixel at k.
    static void blendRowFrom(uint32_t* dst, const uint32_t* src, int32_t n, int32_t k) noexcept;
    static void xorRow(uint32_t* dst, int32_t n, uint32_t value) noexcept;
    // Every byte below 240 is raised by 16.
    static void brightenRow(uint32_t* dst, int32_t n) noexcept;

    // ---- Operations ----

    // The part of r that lies on the surface, worked out in 64 bits; w and h are 0 when nothing does.
    static CIntRect clipToSurface(const CLinearBitmap& s, const CIntRect& r) noexcept;

    // a15 = round(factor x 32768 x colour opacity): below 129 nothing, from 32640 the colour is stored, else
    // the half-up blend toward it.
    static void fillRect(CLinearBitmap& s, const CIntRect& r, const CColor& color, int32_t index,
                         double factor) noexcept;
    // XOR with the word whose bytes are r, g, b, fourth; applying it twice restores the pixels.
    static void invertRect(CLinearBitmap& s, const CIntRect& rect, uint8_t fourth, uint8_t r, uint8_t g,
                           uint8_t b) noexcept;
    // Pixels x0..x1 (inclusive) of row y; stored from 32640, otherwise blended at a15 (no lower threshold).
    static void drawHLine(CLinearBitmap& s, int32_t x0, int32_t x1, int32_t y, int32_t r, int32_t g, int32_t b,
                          int32_t a15) noexcept;
    static void drawVLine(CLinearBitmap& s, int32_t x, int32_t y0, int32_t y1, int32_t r, int32_t g, int32_t b,
                          int32_t a15) noexcept;

    // The target takes the source's size (contents not cleared; on a size error nothing is copied) and pixels.
    static void copyBitmap(CLinearBitmap& target, const CLinearBitmap& source) noexcept;
    // As copyBitmap, copying only the rectangle, to the same place.
    static void copyBitmapRect(CLinearBitmap& target, const CLinearBitmap& source, const CIntRect& rect) noexcept;
    // Copies the source rectangle to (originX + rect.x, originY + rect.y), clipped to the target.
    static void clipRect(CLinearBitmap& target, const CLinearBitmap& source, int32_t originX, int32_t originY,
                         const CIntRect& rect) noexcept;
    // Blends the source's rectangle into the same place of a target of the same size at a15 = round(f x 32768).
    static void blendBitmap(CLinearBitmap& target, const CLinearBitmap& source, const CIntRect& rect,
                            double factor) noexcept;
    static void blendWholeBitmap(CLinearBitmap& target, const CLinearBitmap& source, double factor) noexcept;

    // Column x, rows y0..y1-1; row y0 + i uses table entry i.
    static void copyColumnTable(CLinearBitmap& s, const uint32_t* table, int32_t a15, int32_t x, int32_t y0,
                                int32_t y1) noexcept;
    static void blendColumnTableRamp(CLinearBitmap& s, const uint32_t* table, uint32_t k0, int32_t step, int32_t x,
                                     int32_t y0, int32_t y1) noexcept;
    static void blendColumnOpacityTable(CLinearBitmap& s, const uint32_t* table, int32_t r, int32_t g, int32_t b,
                                        int32_t x, int32_t y0, int32_t y1) noexcept;
    static void blendColumnMaskedTable(CLinearBitmap& s, const uint32_t* table, uint32_t k0, int32_t step, int32_t r,
                                       int32_t g, int32_t b, int32_t x, int32_t y0, int32_t y1) noexcept;
    // k runs from k0 toward k1 in equal integer steps over the rows.
    static void blendColumnFade(CLinearBitmap& s, int32_t k0, int32_t k1, int32_t r, int32_t g, int32_t b, int32_t x,
                                int32_t y0, int32_t y1) noexcept;

    static void brighten(CLinearBitmap& s) noexcept;

    // ---- Anti-aliased brush strokes and graph painters (CRasterStrokes.cpp, CGraphPainter.cpp) ----

    // n pixels of a column (strideWords apart) get the half-up blend toward table entry i at k.
    static void blendColumnToward(uint32_t* p, int32_t strideWords, const uint32_t* table, int32_t n,
                                  int32_t k) noexcept;
    // n pixels: those with coverage c of 3 or more get the half-up blend toward colour at k = c x p.
    static void blendCoverageRow(uint32_t* dst, const uint8_t* coverage, int32_t n, uint32_t colour,
                                 int32_t p) noexcept;

    // Points that are not finite never reach an integer conversion: +-infinity counts as +-2^24, a NaN point
    // breaks a line (its segments are skipped) and counts as +2^24 in a column curve.

    // The record's polyline as one stroke of its brush through the surface's coverage buffer, one colour.
    static void strokeCurve(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                            const CIntRect& clip) noexcept;
    // The same for one point per pixel column, stroking only the points that can reach the clip.
    static void strokeCurveColumns(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                   const CIntRect& clip) noexcept;
    // Resets the row headers and accumulates the stroke into the buffer (byte-wise maximum of the stamps).
    static void strokePath(CCoverageBuffer& buffer, const CGraphPoint* points, uint32_t count, const CBrush& brush,
                           double dx, double dy) noexcept;
    // Clips the segment in place to window = {x min, y min, x max, y max}: 0 when (part of) it lies inside,
    // non-zero when it lies outside (the coordinates are then untouched).
    static int32_t clipSegment(const double window[4], double& x0, double& y0, double& x1, double& y1) noexcept;
    // count stamps at (x + k stepX, y + k stepY), 20 fractional bits.
    static void stampBrush(CCoverageBuffer& buffer, int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                           int32_t count) noexcept;
    // Composes the buffer into the clip of the surface in one colour.
    static void fillCoverage(const CCoverageBuffer& buffer, CLinearBitmap& s, const CIntRect& clip,
                             const CColor& color, int32_t index, double opacity) noexcept;
    // Stamps straight into the surface; overlapping stamps accumulate.
    static void strokeCurveDirect(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                  const CIntRect& clip) noexcept;

    // One-pixel polyline without anti-aliasing.
    static void drawPolyline(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                             const CIntRect& clip) noexcept;
    // Bresenham lines; the end pixel is left for the next segment unless it lies on the surface's edge row
    // (or column) along the main direction.
    static void drawLine(CLinearBitmap& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, int32_t g,
                         int32_t b) noexcept;
    static void blendLine(CLinearBitmap& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, int32_t g,
                          int32_t b, int32_t a15) noexcept;
    // One point per pixel column, consecutive columns joined by vertical spans.
    static void drawColumnCurve(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                const CIntRect& clip) noexcept;
    // The area under the column curve (or between two curves) with a colour that fades with height.
    static void fillCurveGradient(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                  const CIntRect& clip) noexcept;

    // ---- Image layers ----

    // Fills the record for a coded layer at f = factor (times the colour's opacity unless ignored): nothing is
    // drawn below 0.005 (or NaN), for an empty layer or one without a coded block of format 1, 2 or 4. A colour
    // without a ramp tints white.
    static void prepareImage(SLayerDrawRecord& record, const CImageLayer& layer, const CColor& color,
                             bool ignoreColourOpacity, double factor) noexcept;
    // Draws the record's layer with its top-left pixel at (x + originX, y + originY), limited to the clip and
    // the surface, decoding the runs straight into the surface. The block is trusted: blocks from
    // outside are checked once when they are read.
    static void drawLayer(CLinearBitmap& s, const SLayerDrawRecord& record, int32_t x, int32_t y,
                          const CIntRect& clip) noexcept;

private:
    // With 0 <= k <= 2^bits the result lies between d and c and every product fits 32 bits (255 x 2^23 < 2^31).
    static uint32_t blendTruncate(uint32_t d, uint32_t c, int32_t k, int bits) noexcept
    {
        assert(k >= 0 && k <= (int32_t(1) << bits));
        const int32_t dr = int32_t(d & 0xFF), dg = int32_t(d >> 8 & 0xFF), db = int32_t(d >> 16 & 0xFF);
        const int32_t r = dr + (((int32_t(c & 0xFF) - dr) * k) >> bits);
        const int32_t g = dg + (((int32_t(c >> 8 & 0xFF) - dg) * k) >> bits);
        const int32_t b = db + (((int32_t(c >> 16 & 0xFF) - db) * k) >> bits);
        return (d & 0xFF000000u) | uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
    }
};

} // namespace ulm
