/*
 * Draws into 32-bit pixel surfaces: fills, inversions, lines, bitmap copies and blends, and
 * columns coloured from tables or ramps. Rectangles are cut by clipToSurface and columns by
 * columnPart before row pointers are formed, and the row and blend helpers then work on the pixels
 * that remain. Opacities are fixed point with 32768 as full; where kOpaqueA15 is tested, reaching
 * it selects a plain store or copy instead of a blend. Column tables and ramps stay anchored to
 * the requested top row, however much of the column is cut off. No state is kept between calls.
 */
#include "UI/CRaster.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "Core/CError.h"
#include "Other/CColor.h"

namespace ulm {

namespace {

// A rectangle that covers whole rows of the surface is one run of pixels.
template <class RowOp>
void forRows(CLinearBitmap& s, const CIntRect& r, RowOp op) noexcept
{
    if (r.x == 0 && r.w == s.width())
    {
        // The op gets one count for all rows and never sees the stride, so this path relies on
        // each row starting right where the one before ends.
        op(s.row(r.y), r.w * r.h);
        return;
    }
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        op(s.row(y) + r.x, r.w);
}

// Rows y0 .. y1 - 1 of column x that lie on the surface: the first of them and how many (0: none).
struct SColumnPart
{
    int32_t first = 0;
    int32_t count = 0;
};

// y1 is exclusive. With y0 = -3, y1 = 5 and a height of 4, the result is first 0 and count 4. An x
// off the surface or an empty range gives count 0, which callers must test before they take a row
// pointer.
SColumnPart columnPart(const CLinearBitmap& s, int32_t x, int32_t y0, int32_t y1) noexcept
{
    if (x < 0 || x >= s.width() || y1 <= y0)
        return {};
    const int32_t first = std::max(y0, 0);
    const int32_t end = std::min(y1, s.height());
    return end > first ? SColumnPart{first, end - first} : SColumnPart{};
}

// The pixel of row y0 + i gets op(pixel, i) (i in 64 bits), for the rows of the column on the surface.
template <class PixelOp>
void forColumn(CLinearBitmap& s, int32_t x, int32_t y0, int32_t y1, PixelOp op) noexcept
{
    const SColumnPart part = columnPart(s, x, y0, y1);
    if (part.count == 0)
        return;
    // The stride is in bytes and the pointer steps in pixels, hence the division by 4.
    const int32_t stride = s.stride() / 4;
    uint32_t* p = s.row(part.first) + x;
    // Rows cut off above the surface still count: with y0 = -3 the pixel in row 0 gets i = 3, so a
    // table or ramp does not slide when its column is partly off the top.
    const int64_t skipped = int64_t(part.first) - y0;
    for (int32_t i = 0; i < part.count; ++i, p += stride)
        *p = op(*p, skipped + i);
}

// The target gets the source's size; false when that fails (the error is dropped, nothing is to be copied).
bool matchSize(CLinearBitmap& target, const CLinearBitmap& source) noexcept
{
    if (target.width() == source.width() && target.height() == source.height())
        return true;
    if (CError* error = target.setSize(source.width(), source.height(), false))
    {
        // The error is owned here once setSize returns it, so it must be released before the
        // failure is reported as false.
        CError::release(error);
        return false;
    }
    return true;
}

void copyRows(CLinearBitmap& target, const CLinearBitmap& source, const CIntRect& r) noexcept
{
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        std::memmove(target.row(y) + r.x, source.row(y) + r.x, size_t(r.w) * 4);
}

} // namespace

// The sums are made in 64 bits because x + w may pass the i32 range; the clipped values fit again.
// With x = -4, w = 10 and a width of 100 the result is x = 0, w = 6. A rectangle that is empty,
// negative in size or wholly outside comes back as all zeros, so callers need to test only the
// width.
CIntRect CRaster::clipToSurface(const CLinearBitmap& s, const CIntRect& r) noexcept
{
    const int64_t left = std::max<int64_t>(r.x, 0);
    const int64_t top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t(r.x) + r.w, s.width());
    const int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.h, s.height());
    if (right <= left || bottom <= top)
        return {};
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

// Packs the first three bytes of the entry from the lowest byte up and forces the top byte to 255,
// ignoring the fourth byte of the entry: 10, 20, 30 gives 0xFF1E140A. A missing ramp or an index
// out of range gives kWhite.
uint32_t CRaster::resolveColor(const CColor& color, int32_t index) noexcept
{
    const uint8_t* ramp = color.ramp();
    if (!ramp || index < 0 || index >= CColor::kEntries)
        return kWhite;
    const uint8_t* e = ramp + 4 * index;
    return uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | 0xFF000000u;
}

void CRaster::fillRect(CLinearBitmap& s, const CIntRect& rect, const CColor& color, int32_t index,
                       double factor) noexcept
{
    // The colour's own opacity scales the factor: 0.5 with an opacity of 0.5 gives 8192.
    const int32_t a15 = roundToInt<int32_t>(factor * 32768.0 * color.opacity());
    const CIntRect r = clipToSurface(s, rect);
    if (a15 < kMinA15 || r.w < 1)
        return;
    const uint32_t colour = resolveColor(color, index);
    if (a15 >= kOpaqueA15)
        forRows(s, r, [colour](uint32_t* p, int32_t n) { fillRow(p, n, colour); });
    else
        forRows(s, r, [colour, a15](uint32_t* p, int32_t n) { blendRowToward(p, n, colour, a15); });
}

void CRaster::invertRect(CLinearBitmap& s, const CIntRect& rect, uint8_t fourth, uint8_t red, uint8_t green,
                         uint8_t blue) noexcept
{
    const CIntRect r = clipToSurface(s, rect);
    if (r.w < 1)
        return;
    // Same byte order as resolveColor, but the top byte is the caller's and is not forced to 255.
    const uint32_t value = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(fourth) << 24;
    forRows(s, r, [value](uint32_t* p, int32_t n) { xorRow(p, n, value); });
}

void CRaster::drawHLine(CLinearBitmap& s, int32_t x0, int32_t x1, int32_t y, int32_t r, int32_t g, int32_t b,
                        int32_t a15) noexcept
{
    if (y < 0 || y >= s.height())
        return;
    x0 = std::max(x0, 0);
    // x1 is inclusive, so the last column is width - 1 and the run below has x1 - x0 + 1 pixels.
    x1 = std::min(x1, s.width() - 1);
    if (x1 < x0)
        return;
    const uint32_t colour = rgbPixel(r, g, b);
    if (a15 >= kOpaqueA15)
        fillRow(s.row(y) + x0, x1 - x0 + 1, colour);
    else
        blendRowToward(s.row(y) + x0, x1 - x0 + 1, colour, a15);
}

void CRaster::drawVLine(CLinearBitmap& s, int32_t x, int32_t y0, int32_t y1, int32_t r, int32_t g, int32_t b,
                        int32_t a15) noexcept
{
    if (y1 < y0)
        return;
    // y1 + 1 in 64 bits: y1 may be the largest i32.
    y1 = int32_t(std::min<int64_t>(int64_t(y1) + 1, s.height()));
    const uint32_t colour = rgbPixel(r, g, b);
    if (a15 >= kOpaqueA15)
        forColumn(s, x, y0, y1, [colour](uint32_t, int64_t) { return colour; });
    else
        forColumn(s, x, y0, y1, [colour, a15](uint32_t d, int64_t) { return blendHalfUp(d, colour, a15); });
}

void CRaster::copyBitmap(CLinearBitmap& target, const CLinearBitmap& source) noexcept
{
    // The size is matched before the pixels are tested, so a source without pixels can still
    // resize the target.
    if (&target == &source || !matchSize(target, source) || !source.pixels())
        return;
    if (target.stride() == source.stride())
        std::memcpy(target.pixels(), source.pixels(), size_t(source.height()) * size_t(source.stride()));
    else
        copyRows(target, source, {0, 0, source.width(), source.height()});
}

void CRaster::copyBitmapRect(CLinearBitmap& target, const CLinearBitmap& source, const CIntRect& rect) noexcept
{
    // matchSize comes before the rectangle tests: the target takes the source's size even when the
    // rectangle is empty and nothing is copied.
    if (&target == &source || !matchSize(target, source) || rect.h < 1 || rect.w < 1 || !source.pixels())
        return;
    const CIntRect r = clipToSurface(source, rect);
    if (r.w < 1)
        return;
    // Equal strides are required for the single block copy, since it moves whole strides, padding
    // included.
    if (target.stride() == source.stride() && r.w == target.width() && r.h == target.height())
    {
        std::memcpy(target.pixels(), source.pixels(), size_t(source.height()) * size_t(source.stride()));
        return;
    }
    copyRows(target, source, r);
}

void CRaster::clipRect(CLinearBitmap& target, const CLinearBitmap& source, int32_t originX, int32_t originY,
                       const CIntRect& rect) noexcept
{
    // The part of the rectangle that the source has keeps its place relative to the origin.
    const CIntRect r = clipToSurface(source, rect);
    if (r.w < 1)
        return;
    // Target bounds in 64 bits: origin plus rectangle may pass the i32 range.
    int64_t left = int64_t(originX) + r.x;
    int64_t top = int64_t(originY) + r.y;
    int64_t right = left + r.w;
    int64_t bottom = top + r.h;
    // What hangs over the target's left or top edge is skipped in the source too. With originX =
    // -5, r.x = 2 and r.w = 10, left is -3 and right is 7: three columns are skipped and seven are
    // copied, from source column 5 to target column 0.
    const int64_t skipX = left < 0 ? -left : 0;
    const int64_t skipY = top < 0 ? -top : 0;
    left += skipX;
    top += skipY;
    right = right < target.width() ? right : target.width();
    bottom = bottom < target.height() ? bottom : target.height();
    if (right <= left || bottom <= top)
        return;
    const size_t bytes = size_t(right - left) * 4;
    for (int64_t y = top; y < bottom; ++y)
    {
        const int32_t sy = int32_t(r.y + skipY + (y - top));
        std::memmove(target.row(int32_t(y)) + left, source.row(sy) + r.x + skipX, bytes);
    }
}

void CRaster::blendBitmap(CLinearBitmap& target, const CLinearBitmap& source, const CIntRect& rect,
                          double factor) noexcept
{
    // Unlike the copies, a blend never resizes: with different sizes the target is left as it was.
    if (rect.w < 1 || target.width() != source.width() || target.height() != source.height())
        return;
    const int32_t a15 = opacity15(factor);
    if (a15 < kMinA15)
        return;
    if (a15 >= kOpaqueA15)
    {
        copyBitmapRect(target, source, rect);
        return;
    }
    const CIntRect r = clipToSurface(target, rect);
    if (r.w < 1 || &target == &source)
        return;
    if (r.x == 0 && r.w == target.width())
    {
        blendRowFrom(target.row(r.y), source.row(r.y), r.w * r.h, a15);
        return;
    }
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        blendRowFrom(target.row(y) + r.x, source.row(y) + r.x, r.w, a15);
}

void CRaster::blendWholeBitmap(CLinearBitmap& target, const CLinearBitmap& source, double factor) noexcept
{
    if (target.width() < 1 || target.width() != source.width() || target.height() != source.height())
        return;
    const int32_t a15 = opacity15(factor);
    if (a15 < kMinA15)
        return;
    // The opaque case goes through copyBitmap, which respects differing strides; the blend below
    // treats each bitmap as one run of width times height pixels.
    if (a15 >= kOpaqueA15)
        copyBitmap(target, source);
    else if (&target != &source)
        blendRowFrom(target.row(0), source.row(0), target.width() * target.height(), a15);
}

void CRaster::copyColumnTable(CLinearBitmap& s, const uint32_t* table, int32_t a15, int32_t x, int32_t y0,
                              int32_t y1) noexcept
{
    if (a15 >= kOpaqueA15)
        forColumn(s, x, y0, y1, [table](uint32_t, int64_t i) { return table[i]; });
    else if (const SColumnPart part = columnPart(s, x, y0, y1); part.count > 0)
        blendColumnToward(s.row(part.first) + x, s.stride() / 4, table + (int64_t(part.first) - y0), part.count,
                          a15);
}

void CRaster::blendColumnTableRamp(CLinearBitmap& s, const uint32_t* table, uint32_t k0, int32_t step, int32_t x,
                                   int32_t y0, int32_t y1) noexcept
{
    forColumn(s, x, y0, y1, [table, k0, step](uint32_t d, int64_t i) {
        // The opacity is linear in the row: k0 = 32768 and step = -1024 give 28672 at i = 4. It is
        // computed in 64 bits and is not clamped here.
        return blendHalfUp(d, table[i], int64_t(k0) + int64_t(i) * step);
    });
}

void CRaster::blendColumnOpacityTable(CLinearBitmap& s, const uint32_t* table, int32_t r, int32_t g, int32_t b,
                                      int32_t x, int32_t y0, int32_t y1) noexcept
{
    const uint32_t colour = rgbPixel(r, g, b);
    forColumn(s, x, y0, y1, [table, colour](uint32_t d, int64_t i) { return blendHalfUp(d, colour, table[i]); });
}

void CRaster::blendColumnMaskedTable(CLinearBitmap& s, const uint32_t* table, uint32_t k0, int32_t step, int32_t r,
                                     int32_t g, int32_t b, int32_t x, int32_t y0, int32_t y1) noexcept
{
    const uint32_t colour = rgbPixel(r, g, b);
    forColumn(s, x, y0, y1, [table, k0, step, colour](uint32_t d, int64_t i) {
        // Both factors have 32768 as one, so the product is shifted by 15 to return to that scale:
        // 16384 times 16384 gives 8192.
        return blendHalfUp(d, colour, (int64_t(table[i]) * (int64_t(k0) + int64_t(i) * step)) >> 15);
    });
}

void CRaster::blendColumnFade(CLinearBitmap& s, int32_t k0, int32_t k1, int32_t r, int32_t g, int32_t b, int32_t x,
                              int32_t y0, int32_t y1) noexcept
{
    const int64_t n = int64_t(y1) - y0;
    if (n <= 0)
        return;
    // Dividing by n - 1 aims the last row at k1: 0 to 32768 over 5 rows steps by 8192 and ends on
    // 32768. The division truncates, so over 4 rows the step is 10922 and the last row gets 32766.
    // A single row divides by 1 and uses k0. n is the full height before clipping, which keeps the
    // slope the same when part of the column is off the surface.
    const int64_t step = (int64_t(k1) - k0) / (n == 1 ? 1 : n - 1);
    const uint32_t colour = rgbPixel(r, g, b);
    forColumn(s, x, y0, y1, [k0, step, colour](uint32_t d, int64_t i) {
        return blendHalfUp(d, colour, int64_t(k0) + i * step);
    });
}

void CRaster::brighten(CLinearBitmap& s) noexcept
{
    if (s.width() < 1 || s.height() < 1)
        return;
    brightenRow(s.row(0), s.width() * s.height());
}

} // namespace ulm
