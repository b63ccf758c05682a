// Graph painters other than the brush strokes: the one-pixel polyline, the column curve and the gradient fill
// under it, and the choice among all painters.
#include "UI/CGraphPainter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "UI/CRasterCurves.h"

namespace ulm {

namespace {

// The unsigned casts fold both bounds into one comparison: -1 becomes 4294967295 and fails against
// any width.
inline bool onSurface(const CLinearBitmap& s, int32_t x, int32_t y) noexcept
{
    return uint32_t(x) < uint32_t(s.width()) && uint32_t(y) < uint32_t(s.height());
}

// Bresenham from (x0, y0) toward (x1, y1): the first pixel always, the end pixel only when it lies on the
// surface's first or last row (stepping in y) or column (stepping in x).
template <class Plot>
void walkLine(const CLinearBitmap& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) noexcept
{
    plot(x0, y0);
    // Taken in 64 bits because the difference of two int32_t coordinates, and twice that, can
    // exceed 32 bits.
    const int64_t ax = std::abs(int64_t(x1) - x0), ay = std::abs(int64_t(y1) - y0);
    const int32_t sx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0;
    const int32_t sy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    const bool stepY = ax <= ay;
    const int64_t major = stepY ? ay : ax, minor = stepY ? ax : ay;
    // Away from the edges the end pixel is left to the next segment, which starts by plotting it;
    // a blended joint would otherwise be darkened or lightened twice.
    const bool edge = stepY ? (y1 == 0 || y1 == s.height() - 1) : (x1 == 0 || x1 == s.width() - 1);
    // The sign of e tells when to step sideways. From (0,0) to (5,2), e starts at -1 and goes 3,
    // -3, 1, which plots (0,0), (1,0), (2,1), (3,1), (4,2) and leaves out (5,2) unless column 5 is
    // the surface's last.
    int64_t e = 2 * minor - major;
    int32_t x = x0, y = y0;
    for (int64_t steps = edge ? major : major - 1; steps > 0; --steps)
    {
        const bool side = e >= 0;
        if (stepY)
        {
            x += side ? sx : 0;
            y += sy;
        }
        else
        {
            y += side ? sy : 0;
            x += sx;
        }
        plot(x, y);
        e += 2 * minor - (side ? 2 * major : 0);
    }
}

// The vertical spans of a column curve, one column at a time. A step between neighbouring columns is split
// between them (the earlier one takes the smaller half when it is even), so consecutive columns join.
class ColumnSpans
{
public:
    // Needs at least one point, since yOf(0) is read here. The first carry is the point's own
    // pixel, so it adds nothing to the first span.
    ColumnSpans(const CGraphPoint* points, uint32_t count, int32_t dy) noexcept
        : m_points(points), m_count(count), m_dy(dy), m_next(yOf(0)), m_carryStart(m_next), m_carryEnd(m_next + 1)
    {
    }

    // The next column's span [start, end).
    void next(int64_t& start, int64_t& end) noexcept
    {
        const int64_t yi = m_next;
        // The last column has no successor and is treated as flat, so its span holds only its own
        // pixel and what was carried to it.
        const int64_t yn = ++m_index < m_count ? yOf(m_index) : yi;
        int64_t ownStart = yi, ownEnd = yi + 1, carryStart = yi, carryEnd = yi + 1;
        if (yn != yi)
        {
            const int64_t d = yn < yi ? yi - yn : yn - yi;
            // With yi = 10 and yn = 15, d is 5 and h1 is 3: this column takes rows 10 to 12 and
            // carries 13 to 15 to the next. With yn = 14, h1 is 2, and the split is 10 to 11 and
            // 12 to 14.
            const int64_t h1 = (d + 1) >> 1;
            if (yn < yi)
            {
                ownStart = yi - h1 + 1;
                carryStart = yn;
                carryEnd = ownStart;
            }
            else
            {
                ownEnd = yi + h1;
                carryStart = ownEnd;
                carryEnd = yn + 1;
            }
        }
        // The carried rows reach up to this column's own pixel, so joining them with the own rows
        // leaves no gap.
        start = std::min(ownStart, m_carryStart);
        end = std::max(ownEnd, m_carryEnd);
        m_carryStart = carryStart;
        m_carryEnd = carryEnd;
        m_next = yn;
    }

private:
    int64_t yOf(uint32_t i) const noexcept
    {
        // dy is added after the rounding, so moving the graph by whole rows cannot change the
        // curve's shape.
        return int64_t(std::trunc(curves::limitColumnY(m_points[i].y) + 0.5)) + m_dy;
    }

    // The order of these members matters: m_next is initialised through yOf, which reads m_points
    // and m_dy, and both carry values come from m_next.
    const CGraphPoint* m_points;
    uint32_t m_count;
    int64_t m_dy;
    uint32_t m_index = 0;
    int64_t m_next;
    int64_t m_carryStart;
    int64_t m_carryEnd;
};

// Walks the columns of a column curve that lie in the clip: column(x, spans) for each from the clip's left edge;
// columns left of it only advance the spans. Nothing when fewer than two points can reach the clip.
template <class Column>
void forColumns(const CGraphDrawRecord& record, int32_t dx, int32_t dy, const CIntRect& clip, bool twoCurves,
                Column column) noexcept
{
    // The range asked for is one column wider than the clip on each side, because the column
    // before the clip carries rows into the first visible one and the last visible one needs its
    // successor's height.
    int64_t firstX = 0;
    uint32_t first = 0, used = 0;
    if (!record.points || clip.w < 1 || clip.h < 1 ||
        !curves::columnRange(record.points, record.count, int64_t(clip.x) - dx - 1, int64_t(clip.x) + clip.w - dx + 1,
                             firstX, first, used))
        return;
    ColumnSpans a(record.points + first, used, dy);
    // Without a second curve b is built on the first one's points, only because the constructor
    // reads a point; it is then never advanced. With one, secondPoints must be set and is indexed
    // like points.
    ColumnSpans b(twoCurves ? record.secondPoints + first : record.points + first, used, dy);
    int64_t x = firstX + first + dx;
    for (uint32_t k = 0; k < used && x < int64_t(clip.x) + clip.w; ++k, ++x)
    {
        int64_t aStart, aEnd, bStart = 0, bEnd = 0;
        a.next(aStart, aEnd);
        if (twoCurves)
            b.next(bStart, bEnd);
        if (x >= clip.x)
            column(int32_t(x), aStart, aEnd, bStart, bEnd);
    }
}

// Rows [start, end) cut to the clip; false when none remain.
bool cutRows(const CIntRect& clip, int64_t& start, int64_t& end) noexcept
{
    // Both ends are changed in place. Callers rely on this before narrowing them to int32_t or
    // using start - clip.y as an index.
    start = std::max<int64_t>(start, clip.y);
    end = std::min<int64_t>(end, int64_t(clip.y) + clip.h);
    return end > start;
}

} // namespace

// Stands in for a null pointer, so the result of selectGraphPainter can be called without a check.
void drawNothing(CLinearBitmap&, const CGraphDrawRecord&, int32_t, int32_t, const CIntRect&) noexcept
{
}

CGraphPainter selectGraphPainter(uint32_t count, bool thin, bool columns, bool filled, const CBrush* brush) noexcept
{
    if (count < 2)
        return drawNothing;
    // The brush is not looked at for thin curves, and filled counts only together with columns: a
    // thin curve without columns is a polyline either way.
    if (thin)
        return !columns ? CRaster::drawPolyline : filled ? CRaster::fillCurveGradient : CRaster::drawColumnCurve;
    if (!brush)
        return drawNothing;
    return columns ? CRaster::strokeCurveColumns : CRaster::strokeCurve;
}

void CRaster::drawLine(CLinearBitmap& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, int32_t g,
                       int32_t b) noexcept
{
    const uint32_t colour = rgbPixel(r, g, b);
    // Each pixel is tested on its own instead of cutting the line first, so a line that leaves the
    // surface keeps the same steps inside it.
    walkLine(s, x0, y0, x1, y1, [&s, colour](int32_t x, int32_t y) {
        if (onSurface(s, x, y))
            s.row(y)[x] = colour;
    });
}

void CRaster::blendLine(CLinearBitmap& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, int32_t g,
                        int32_t b, int32_t a15) noexcept
{
    const uint32_t colour = rgbPixel(r, g, b);
    // The same walk as drawLine, so both cover the same pixels. Each step moves along the longer
    // axis, so no pixel is blended twice within one line.
    walkLine(s, x0, y0, x1, y1, [&s, colour, a15](int32_t x, int32_t y) {
        if (!onSurface(s, x, y))
            return;
        uint32_t& p = s.row(y)[x];
        p = blendTruncate15(p, colour, a15);
    });
}

void CRaster::drawPolyline(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                           const CIntRect& area) noexcept
{
    const CIntRect clip = clipToSurface(s, area);
    const int32_t a15 = opacity15(record.opacity);
    if (!record.color || !record.points || a15 < kMinA15 || clip.w < 1 || clip.h < 1)
        return;
    const uint32_t colour = resolveColor(*record.color, int32_t(record.entryIndex));
    const int32_t r = int32_t(colour & 0xFF), g = int32_t(colour >> 8 & 0xFF), b = int32_t(colour >> 16 & 0xFF);
    // The inset keeps floor inside the clip: with clip.x = 10 and clip.w = 5 the right limit is
    // 14.99999, which gives column 14, whereas 15 would be one too far.
    const double window[4] = {clip.x + 1e-5, clip.y + 1e-5, clip.x + clip.w - 1e-5, clip.y + clip.h - 1e-5};
    double endX = 0.0, endY = 0.0;
    const bool lastAccepted = curves::forClippedSegments(
        record.points, record.count, dx, dy, window,
        [&](double x0, double y0, double x1, double y1) {
            const int32_t ix0 = int32_t(std::floor(x0)), iy0 = int32_t(std::floor(y0));
            const int32_t ix1 = int32_t(std::floor(x1)), iy1 = int32_t(std::floor(y1));
            if (a15 >= kOpaqueA15)
                drawLine(s, ix0, iy0, ix1, iy1, r, g, b);
            else
                blendLine(s, ix0, iy0, ix1, iy1, r, g, b, a15);
        },
        endX, endY);
    // walkLine normally stops one pixel short, so the end of the final segment is plotted below.
    // When that segment was rejected there is no end point to plot.
    if (!lastAccepted)
        return;
    uint32_t& p = s.row(int32_t(std::floor(endY)))[int32_t(std::floor(endX))];
    // An opaque pixel takes the colour's low 24 bits and keeps its own top byte.
    p = a15 >= kOpaqueA15 ? (p & 0xFF000000u) | (colour & 0x00FFFFFFu) : blendTruncate15(p, colour, a15);
}

void CRaster::drawColumnCurve(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                              const CIntRect& area) noexcept
{
    const CIntRect clip = clipToSurface(s, area);
    const int32_t a15 = opacity15(record.opacity);
    if (!record.color || a15 < kMinA15)
        return;
    const uint32_t colour = resolveColor(*record.color, int32_t(record.entryIndex));
    const int32_t r = int32_t(colour & 0xFF), g = int32_t(colour >> 8 & 0xFF), b = int32_t(colour >> 16 & 0xFF);
    forColumns(record, dx, dy, clip, false, [&](int32_t x, int64_t start, int64_t end, int64_t, int64_t) {
        // Spans exclude their end row while drawVLine is given the last row to draw, hence end -
        // 1. Missing points and an empty clip are caught in forColumns.
        if (cutRows(clip, start, end))
            drawVLine(s, x, int32_t(start), int32_t(end - 1), r, g, b, a15);
    });
}

void CRaster::fillCurveGradient(CLinearBitmap& s, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                                const CIntRect& area) noexcept
{
    const CIntRect clip = clipToSurface(s, area);
    int32_t a15 = opacity15(record.opacity);
    a15 = a15 < 0 ? 0 : a15 > 32767 ? 32767 : a15;
    if (!record.color || a15 < kMinA15 || clip.w < 1 || clip.h < 1)
        return;

    // One colour per row of the clip: the factor runs from g0 at the view's top to g1 at the split line and
    // back to g0 at the view's bottom.
    CArray<uint32_t, 16>& table = s.rowColors();
    // The table belongs to the surface and only grows here, so later fills can reuse it; entries
    // past clip.h may be left from a taller clip.
    while (table.count() < clip.h)
        table.add(0);
    const CGraphGradient& gr = record.gradient;
    const double above = gr.height * gr.split, below = (1.0 - gr.split) * gr.height;
    // A split at 0 or 1 leaves one part without height; its slope becomes 0 instead of a division
    // by zero.
    const double slopeA = above > 0.0 ? (gr.g1 - gr.g0) / above : 0.0;
    const double slopeB = below > 0.0 ? (gr.g0 - gr.g1) / below : 0.0;
    // The split line's row counted from the clip's top, negative when it lies above the clip.
    const int32_t split = roundToInt<int32_t>(double(dy) - clip.y + gr.top + above);
    const int32_t n = split >= 0 ? std::min(clip.h, split) : 0;
    // Extrapolates from g1 at the split line back to the clip's first row. With height 100, split
    // 0.25, g0 0.2 and g1 1, slopeA is 0.8 / 25 = 0.032; a clip starting 5 rows below the view's
    // top has split 20 and f0 = 1 - 0.64 = 0.36. A negative split uses slopeB, as the whole clip
    // is then in the lower part.
    const double f0 = gr.g1 - (split >= 0 ? slopeA : slopeB) * split;
    const double fn = f0 + n * slopeA;
    const uint32_t colour = resolveColor(*record.color, int32_t(record.entryIndex));
    for (int32_t j = 0; j < clip.h; ++j)
    {
        const double f = j < n ? f0 + j * slopeA : fn + (j - n) * slopeB;
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8)
        {
            // Rounded and limited per channel, so a factor above 1 saturates instead of spilling
            // into the next channel: 200 gives 72 at 0.36 and 255 at 1.5.
            const int32_t v = roundToInt<int32_t>(f * double(colour >> shift & 0xFF));
            out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
        }
        table[j] = out;
    }

    // Without second points the fill falls back to the one-curve form, which keeps forColumns from
    // reading a null array.
    const bool two = record.twoCurve && record.secondPoints;
    const int64_t clipBottom = int64_t(clip.y) + clip.h;
    forColumns(record, dx, dy, clip, two, [&](int32_t x, int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
        // With one curve the fill starts on the row just under the column's span and runs to the
        // clip's bottom.
        int64_t start = aEnd, end = clipBottom;
        if (two)
        {
            // Chosen anew in each column, so the curves may cross. Spans [10, 13) and [20, 22)
            // fill rows 11 to 21, from below the upper curve's first row through the lower curve's
            // last.
            start = (aStart <= bStart ? aStart : bStart) + 1;
            end = aStart <= bStart ? bEnd : aEnd;
        }
        // The cut must come first: table entry 0 belongs to row clip.y, so a start above the clip
        // would index before the table.
        if (cutRows(clip, start, end))
            copyColumnTable(s, table.data() + (start - clip.y), a15, x, int32_t(start), int32_t(end));
    });
}

} // namespace ulm
