// The curves of a graph's level history: the records built on the main thread before a paint, and the paint
// of the half-second grid and the records. The point arrays and records are reused between frames.
#include <algorithm>
#include <cmath>

#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"

namespace ulm {

namespace {

// Grid lines at most: a period far longer than the width would put every line on the same few columns.
constexpr int32_t kMaxGridLines = 4096;

template <class A>
void ensureSize(A& array, int32_t n)
{
    if (array.count() < n)
        array.setSize(n);
}

// The geometry of one curve build: x of a sample time t = t x rate + right - shift (right: the right edge,
// shift: the whole pixels the curve has scrolled), the view's left, top and height, and the fill columns
// (0: no fill).
struct SWalk
{
    double rate = 0.0;
    double shift = 0.0;
    double right = 0.0;
    double left = 0.0;
    double top = 0.0;
    double height = 0.0;
    int32_t columns = 0;
};

// Walks the sample times from the oldest: one line point each, and the fill resampled at whole columns between
// neighbouring samples. Ends after the first sample right of the right edge. Two-sided values combine by the
// maximum and map around the middle, one-sided ones by the minimum from the bottom.
template <bool TwoSided>
void walkSamples(SVizGraphHistory& history, const SWalk& walk)
{
    CGraphPoint* lineUpper = history.lineUpper.data();
    CGraphPoint* lineLower = history.lineLower.data();
    CGraphPoint* fillUpper = history.fillUpper.data();
    CGraphPoint* fillLower = history.fillLower.data();
    int32_t lines = 0, fills = 0;
    bool first = true;
    double column = 0.0, prevX = 0.0, prevY1 = 0.0, prevY2 = 0.0;
    for (const auto& node : history.samples)
    {
        const int32_t n = node.value.count();
        if (n == 0)
            continue;
        const SVizGraphHistory::STriple* triples = node.value.data();
        double v1 = triples[0].first, v2 = triples[0].second;
        for (int32_t k = 1; k < n; ++k)
        {
            v1 = TwoSided ? std::max(v1, triples[k].first) : std::min(v1, triples[k].first);
            v2 = TwoSided ? std::max(v2, triples[k].second) : std::min(v2, triples[k].second);
        }
        const double x = node.key * walk.rate + walk.right - walk.shift;
        const double y1 = TwoSided ? (0.5 + 0.5 * v1) * walk.height + walk.top : (1.0 - v1) * walk.height + walk.top;
        const double y2 = TwoSided ? (0.5 - 0.5 * v2) * walk.height + walk.top : (1.0 - v2) * walk.height + walk.top;
        if (walk.columns > 0)
        {
            if (first)
                column = std::floor(x);
            else
            {
                // Columns left of the view are never stored: start at the first one inside.
                if (column < walk.left)
                    column = std::max(column, std::ceil(walk.left));
                const double span = x - prevX;
                for (; column < x && fills < walk.columns; column += 1.0, ++fills)
                {
                    const double f = span != 0.0 ? (column - prevX) / span : 1.0;
                    fillUpper[fills] = CGraphPoint{column, prevY1 + (y1 - prevY1) * f};
                    fillLower[fills] = CGraphPoint{column, prevY2 + (y2 - prevY2) * f};
                }
            }
            prevX = x;
            prevY1 = y1;
            prevY2 = y2;
        }
        first = false;
        lineUpper[lines] = CGraphPoint{x, y1};
        lineLower[lines] = CGraphPoint{x, y2};
        ++lines;
        if (x > walk.right)
            break;
    }
    history.lineCount = lines;
    history.fillCount = fills;
}

} // namespace

void CVizExchange::drawSpectrum(SVizGraphHistory& history, const CView& view, bool twoSided, const CBrush* brush,
                                const CColor* lineColor, uint32_t lineTone, int32_t fillMode, const CColor* fillColor,
                                uint32_t fillTone, double time, double lineOpacity, double fillOpacity)
{
    history.recordCount = 0;
    const double* rect = view.lastTotalRect();
    const double left = rect[0], top = rect[1], viewWidth = rect[2], height = rect[3];
    const int32_t width = saturateToInt<int32_t>(std::floor(viewWidth));
    if (width != history.width)
    {
        history.width = width;
        history.resized = true;
    }
    if (width <= 0 || !(history.period > 0.0) || !std::isfinite(history.period) || !std::isfinite(time))
        return;

    const double rate = double(width) / history.period; // pixels per second
    const double position = (time - history.shift) * rate;
    const double oldest = (time - 2.0 * history.shift) - history.period * (1.0 + 1.0 / double(width));
    while (auto* first = history.samples.first())
    {
        if (!(first->key < oldest))
            break;
        history.samples.erase(first);
    }
    history.phase = std::fmod(position, 0.5 * rate);

    const int32_t columns = fillMode != 0 ? saturateToInt<int32_t>(std::ceil(viewWidth)) : 0;
    if (columns > 0)
    {
        ensureSize(history.fillUpper, columns);
        ensureSize(history.fillLower, columns);
    }
    history.fillCount = 0;
    ensureSize(history.lineUpper, int32_t(history.samples.count()));
    ensureSize(history.lineLower, int32_t(history.samples.count()));
    history.lineCount = 0;

    SWalk walk;
    walk.rate = rate;
    walk.shift = roundHalfAway(position);
    walk.right = double(width) + left;
    walk.left = left;
    walk.top = top;
    walk.height = height;
    walk.columns = columns;
    if (twoSided)
        walkSamples<true>(history, walk);
    else
        walkSamples<false>(history, walk);

    if (fillMode != 0 && history.fillCount >= 2 && fillColor)
    {
        CGraphDrawRecord& fill = history.records[history.recordCount++];
        fill = CGraphDrawRecord{};
        fill.points = history.fillUpper.data();
        fill.secondPoints = twoSided ? history.fillLower.data() : nullptr;
        fill.count = uint32_t(history.fillCount);
        fill.color = fillColor;
        fill.entryIndex = fillTone;
        fill.opacity = fillOpacity * fillColor->opacity();
        fill.twoCurve = twoSided;
        // Gradient: factor at the top and bottom, factor at the split line, split position.
        if (twoSided)
            view.prepareGraphPainter(fill, true, true, true, fillTone, 1.35, 0.85, 0.5);
        else if (fillMode == 1)
            view.prepareGraphPainter(fill, true, true, true, fillTone, 0.85, 1.35, 0.0);
        else
            view.prepareGraphPainter(fill, true, true, true, fillTone, 1.35, 0.85, 1.0);
    }
    if (history.lineCount >= 2)
        for (int32_t k = 0; k < (twoSided ? 2 : 1); ++k)
        {
            CGraphDrawRecord& line = history.records[history.recordCount++];
            line = CGraphDrawRecord{};
            line.points = k == 0 ? history.lineUpper.data() : history.lineLower.data();
            line.count = uint32_t(history.lineCount);
            line.color = lineColor;
            line.entryIndex = lineTone;
            line.opacity = lineOpacity;
            line.brush = brush;
            view.prepareGraphPainter(line, false, false, false, lineTone, 1.35, 0.85, 1.0);
        }
}

void CVizExchange::drawHistory(SVizGraphHistory& history, const CView& view, CPaintContext& context,
                               const CColor* gridColor, uint32_t tone)
{
    const int32_t width = history.width;
    if (width == 0)
        return;
    if (gridColor && context.target && history.period > 0.0)
    {
        const uint32_t pixel = CRaster::resolveColor(*gridColor, int32_t(std::min<uint32_t>(tone, 256)));
        const int32_t r = int32_t(pixel & 0xFF), g = int32_t(pixel >> 8 & 0xFF), b = int32_t(pixel >> 16 & 0xFF);
        const double* rect = view.lastTotalRect();
        const CIntRect& clip = context.clip;
        const int32_t clipBottom = clip.y + clip.h;
        const int32_t y0 = saturateToInt<int32_t>(std::floor(rect[1] - context.originY));
        const int32_t y1 = saturateToInt<int32_t>(double(y0) + std::floor(rect[3]));
        const double step = 0.5 * double(width) / history.period;
        if (y0 < clipBottom && y1 >= clip.y && step > 0.0 && std::isfinite(step) && std::isfinite(history.phase))
            for (int32_t k = 0; k < kMaxGridLines; ++k)
            {
                const double offset = std::floor(double(k) * step - history.phase);
                if (offset > double(width))
                    break;
                const int32_t x = saturateToInt<int32_t>(std::floor(offset - context.originX + rect[0]));
                if (x >= clip.x && x < clip.x + clip.w)
                    CRaster::drawVLine(*context.target, x, std::max(clip.y, y0), y1 < clipBottom ? y1 : clipBottom - 1,
                                       r, g, b, 32768);
            }
    }
    for (int32_t i = 0; i < history.recordCount; ++i)
        view.callDrawHandler(context, history.records[i]);
}

} // namespace ulm
