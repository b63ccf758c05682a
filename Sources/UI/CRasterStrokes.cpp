// Anti-aliased strokes: brush masks stamped along a polyline into the surface's coverage buffer, each pixel
// keeping the largest coverage of any stamp, then composed into the surface in one colour. Positions advance in
// fixed point with 20 fractional bits.
//
// Coverage buffer rows: u32 first covered column (0xFFFFFFFF: untouched by this stroke), u32 end column, then
// width + 32 coverage bytes. Coverage coordinates are surface coordinates plus 16 on both axes, a margin wide
// enough for the largest brush. Bytes outside a row's span are stale and never read.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/LittleEndian.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "UI/CRasterCurves.h"

namespace ulm {

namespace {

constexpr uint32_t kUntouched = 0xFFFFFFFFu;
constexpr int32_t kMargin = 16;
constexpr int32_t kHeaderBytes = 8;
constexpr double kFixedOne = 1048576.0; // 2^20

inline uint8_t* coverageRow(const CCoverageBuffer& b, int32_t q) noexcept
{
    return b.buffer() + intptr_t(q) * b.pitch();
}

// Positions are 64-bit: 20 fractional bits leave room for surfaces of any size.
inline int64_t toFixed(double v) noexcept
{
    return int64_t(std::floor(v * kFixedOne));
}

// The surface's coverage buffer at its current size, made or re-made as needed; null when the surface is empty
// or memory is refused.
CCoverageBuffer* coverageFor(CLinearBitmap& s) noexcept
{
    if (s.width() < 1 || s.height() < 1)
        return nullptr;
    CCoverageBuffer* b = s.coverageBuffer();
    if (!b)
    {
        b = new CCoverageBuffer;
        s.setCoverageBuffer(b);
    }
    if (b->width() != s.width() || b->height() != s.height() || !b->buffer())
        if (CError* error = b->init(s.width(), s.height()))
        {
            CError::release(error);
            return nullptr;
        }
    return b;
}

// Merges one mask row into coverage row `row` at columns c .. c + n - 1: the span grows to hold the stamp (the
// bytes it gains start at 0) and every byte becomes the larger of its value and the mask's.
inline void mergeRow(uint8_t* row, const uint8_t* mask, uint32_t c, uint32_t n) noexcept
{
    uint8_t* cov = row + kHeaderBytes;
    uint32_t first = loadLE32(row);
    uint32_t end = loadLE32(row + 4);
    if (first == kUntouched)
    {
        std::memcpy(cov + c, mask, n);
        storeLE32(row, c);
        storeLE32(row + 4, c + n);
        return;
    }
    if (c < first)
    {
        for (uint32_t j = c; j < first; ++j)
            cov[j] = 0;
        storeLE32(row, c);
    }
    if (c + n > end)
    {
        for (uint32_t j = end; j < c + n; ++j)
            cov[j] = 0;
        storeLE32(row + 4, c + n);
    }
    for (uint32_t j = 0; j < n; ++j)
        cov[c + j] = cov[c + j] > mask[j] ? cov[c + j] : mask[j];
}

} // namespace

int32_t CRaster::clipSegment(const double window[4], double& x0, double& y0, double& x1, double& y1) noexcept
{
    const double xMin = window[0], yMin = window[1], xMax = window[2], yMax = window[3];
    auto code = [&](double x, double y) {
        return (x < xMin ? 8 : 0) | (x > xMax ? 4 : 0) | (y < yMin ? 2 : 0) | (y > yMax ? 1 : 0);
    };
    double ax = x0, ay = y0, bx = x1, by = y1;
    int32_t ca = code(ax, ay), cb = code(bx, by);
    // Each move puts a point on an edge; rounding can only ask for a few more.
    for (int32_t moves = 0; moves < 16; ++moves)
    {
        if ((ca | cb) == 0)
        {
            x0 = ax, y0 = ay, x1 = bx, y1 = by;
            return 0;
        }
        if (ca & cb)
            return ca & cb;
        const bool moveA = ca != 0;
        double& x = moveA ? ax : bx;
        double& y = moveA ? ay : by;
        const double ox = moveA ? bx : ax;
        const double oy = moveA ? by : ay;
        const int32_t c = moveA ? ca : cb;
        if (c & 8)
        {
            y += (y - oy) * (xMin - x) / (x - ox);
            x = xMin;
        }
        else if (c & 4)
        {
            y += (y - oy) * (xMax - x) / (x - ox);
            x = xMax;
        }
        else if (c & 2)
        {
            x += (x - ox) * (yMin - y) / (y - oy);
            y = yMin;
        }
        else
        {
            x += (x - ox) * (yMax - y) / (y - oy);
            y = yMax;
        }
        (moveA ? ca : cb) = code(x, y);
    }
    return 16;
}

void CRaster::stampBrush(CCoverageBuffer& b, int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                         int32_t count) noexcept
{
    const CCoverageBuffer::Brush& brush = b.brush;
    const uint32_t n = brush.maskSize;
    if (!brush.mask || n == 0)
        return;
    // The rounded step can carry the last stamps of a long segment a little past its clipped end: stamps are
    // held inside the block.
    const int32_t maxColumn = b.width() + 2 * kMargin - int32_t(n);
    const int32_t maxRow = b.height() + 2 * kMargin - int32_t(n);
    for (int32_t k = 0; k < count; ++k, x += stepX, y += stepY)
    {
        const int64_t cx = x >> 20;
        const int64_t qy = y >> 20;
        const int32_t c = int32_t(cx < 0 ? 0 : cx > maxColumn ? maxColumn : cx);
        const int32_t q = int32_t(qy < 0 ? 0 : qy > maxRow ? maxRow : qy);
        const uint32_t px = uint32_t(x >> brush.positionShift) & brush.phaseMask;
        const uint32_t py = uint32_t(y >> brush.positionShift) & brush.phaseMask;
        const uint8_t* mask = brush.mask + (size_t(py) * n * uint32_t(brush.maskRowLength)) + size_t(px) * n;
        for (uint32_t r = 0; r < n; ++r, mask += brush.maskRowLength)
            mergeRow(coverageRow(b, q + int32_t(r)), mask, uint32_t(c), n);
    }
}

void CRaster::strokePath(CCoverageBuffer& b, const CGraphPoint* points, uint32_t count, const CBrush& brush,
                         double dx, double dy) noexcept
{
    CCoverageBuffer::Brush& load = b.brush;
    load.mask = brush.maskBlock();
    load.maskSize = brush.maskSize();
    load.shift = int32_t(brush.shift());
    load.maskRowLength = int32_t(brush.maskSize() << brush.shift());
    load.phaseMask = (1u << brush.shift()) - 1;
    load.positionShift = 20 - int32_t(brush.shift());

    const int32_t n = int32_t(load.maskSize);
    const double window[4] = {1e-5, 1e-5, double(b.width() - n + 2 * kMargin) - 1e-5,
                              double(b.height() - n + 2 * kMargin) - 1e-5};
    for (int32_t q = 0; q < b.height() + 2 * kMargin; ++q)
        storeLE32(coverageRow(b, q), kUntouched);
    if (count < 2 || !load.mask || n == 0)
        return;

    const double offset = double(kMargin) - brush.originOffset();
    const double diameter = brush.diameter();
    double endX = 0.0, endY = 0.0;
    const bool lastAccepted = curves::forClippedSegments(
        points, count, dx + offset, dy + offset, window,
        [&](double x0, double y0, double x1, double y1) {
            const double ddx = x1 - x0, ddy = y1 - y0;
            const int32_t stamps = curves::stampCount(std::sqrt(ddx * ddx + ddy * ddy), 3.7, diameter);
            const double step = kFixedOne / stamps;
            stampBrush(b, toFixed(x0), toFixed(y0), roundToInt<int64_t>(ddx * step), roundToInt<int64_t>(ddy * step),
                       stamps);
        },
        endX, endY);
    // The end of each segment is the next one's first stamp; the last end gets its own.
    if (lastAccepted)
        stampBrush(b, toFixed(endX), toFixed(endY), 0, 0, 1);
}

void CRaster::fillCoverage(const CCoverageBuffer& b, CLinearBitmap& s, const CIntRect& area, const CColor& color,
                           int32_t index, double opacity) noexcept
{
    int32_t p = roundToInt<int32_t>(opacity * 128.0 * color.opacity());
    p = p < 0 ? 0 : p > 128 ? 128 : p;
    const CIntRect clip = clipToSurface(s, area);
    if (p == 0 || clip.w < 1 || b.width() != s.width() || b.height() != s.height())
        return;
    const uint32_t colour = resolveColor(color, index);
    for (int32_t y = clip.y; y < clip.y + clip.h; ++y)
    {
        const uint8_t* row = coverageRow(b, y + kMargin);
        const uint32_t first = loadLE32(row);
        if (first == kUntouched)
            continue;
        const int32_t from = std::max(int32_t(first) - kMargin, clip.x);
        const int32_t to = std::min(int32_t(loadLE32(row + 4)) - kMargin, clip.x + clip.w);
        if (to > from)
            blendCoverageRow(s.row(y) + from, row + kHeaderBytes + kMargin + from, to - from, colour, p);
    }
}

void CRaster::strokeCurve(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                          const CIntRect& clip) noexcept
{
    if (!record.brush || !record.color)
        return;
    CCoverageBuffer* b = coverageFor(s);
    if (!b)
        return;
    strokePath(*b, record.points, record.count, *record.brush, dx, dy);
    fillCoverage(*b, s, clip, *record.color, int32_t(record.entryIndex), record.opacity);
}

void CRaster::strokeCurveColumns(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                 const CIntRect& area) noexcept
{
    const CIntRect clip = clipToSurface(s, area);
    if (!record.brush || !record.color || !record.points || clip.w < 1)
        return;
    const int64_t n = record.brush->maskSize();
    int64_t firstX = 0;
    uint32_t first = 0, used = 0;
    if (!curves::columnRange(record.points, record.count, int64_t(clip.x) - n - dx,
                             int64_t(clip.x) + clip.w + n - dx, firstX, first, used))
        return;
    CCoverageBuffer* b = coverageFor(s);
    if (!b)
        return;
    strokePath(*b, record.points + first, used, *record.brush, dx, dy);
    fillCoverage(*b, s, clip, *record.color, int32_t(record.entryIndex), record.opacity);
}

void CRaster::strokeCurveDirect(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                const CIntRect& area) noexcept
{
    const CIntRect clip = clipToSurface(s, area);
    if (!record.brush || !record.color || !record.brush->maskBlock() || clip.w < 1)
        return;
    const CBrush& brush = *record.brush;
    const int32_t a15 = roundToInt<int32_t>(record.opacity * 32768.0 * record.color->opacity());
    if (a15 < kMinA15)
        return;
    const uint32_t colour = resolveColor(*record.color, int32_t(record.entryIndex));
    const int32_t n = int32_t(brush.maskSize());
    const int32_t rowLength = n << brush.shift();
    const double phases = double(1u << brush.shift());
    const uint32_t last = (1u << brush.shift()) - 1;
    const int32_t right = clip.x + clip.w, bottom = clip.y + clip.h;

    auto stamp = [&](double sx, double sy) {
        const double fx = std::floor(sx), fy = std::floor(sy);
        const int32_t col = int32_t(fx), row = int32_t(fy);
        // sx - fx rounds to 1.0 just below a whole number.
        const uint32_t px = std::min(uint32_t((sx - fx) * phases), last);
        const uint32_t py = std::min(uint32_t((sy - fy) * phases), last);
        const uint8_t* mask = brush.mask(px, py);
        const int32_t j0 = std::max(0, clip.x - col), j1 = std::min(n, right - col);
        const int32_t i0 = std::max(0, clip.y - row), i1 = std::min(n, bottom - row);
        for (int32_t i = i0; i < i1; ++i)
        {
            uint32_t* dst = s.row(row + i) + col;
            const uint8_t* m = mask + intptr_t(i) * rowLength;
            for (int32_t j = j0; j < j1; ++j)
                dst[j] = a15 >= kOpaqueA15 ? blendTruncate8(dst[j], colour, m[j])
                                           : blendTruncate23(dst[j], colour, int32_t(m[j]) * a15);
        }
    };

    constexpr double kReach = 15.99999;
    const double window[4] = {clip.x - kReach, clip.y - kReach, right + kReach, bottom + kReach};
    const double offsetX = dx - brush.originOffset(), offsetY = dy - brush.originOffset();
    double endX = 0.0, endY = 0.0;
    const bool lastAccepted = curves::forClippedSegments(
        record.points, record.points ? record.count : 0, offsetX, offsetY, window,
        [&](double x0, double y0, double x1, double y1) {
            const double ddx = x1 - x0, ddy = y1 - y0;
            const int32_t stamps = curves::stampCount(std::sqrt(ddx * ddx + ddy * ddy), 3.0, brush.diameter());
            const double stepX = ddx / stamps, stepY = ddy / stamps;
            double sx = x0, sy = y0;
            for (int32_t k = 0; k < stamps; ++k, sx += stepX, sy += stepY)
                stamp(sx, sy);
        },
        endX, endY);
    if (lastAccepted)
        stamp(endX, endY);
}

} // namespace ulm
