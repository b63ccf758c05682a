/*
 * Draws a grid of one-pixel lines behind a graph. Positions for each direction come from a ruler
 * if one is bound, otherwise from a value range. computeLines collects them in window pixels, and
 * buildRects turns them into view-relative draw regions and the list that paint fills. Each step
 * has its own dirty flag, and preparePaint runs them in this order because new lines also need new
 * rectangles.
 */
#include "UI/Controls/CGraphLogLines.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CMinMax.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CGraphLogLines";
const CString kLinesUpdate("lines-update");

// Where value lies in the holder's range, 0 at min and 1 at max, shaped by its power; values outside the range
// give fractions outside 0..1.
double rangeFraction(const CMinMax& range, double value)
{
    const double min = range.getMin(), max = range.getMax();
    double t = 0.0;
    // For 10 to 1000 the value 100 gives log(10) / log(100) = 0.5. A limit of zero or below has no
    // usable logarithm and gives 0 for every value.
    if (range.isLog())
        t = min > 0.0 && max > 0.0 ? std::log(value / min) / std::log(max / min) : 0.0;
    else if (max != min)
        t = (value - min) / (max - min);
    const double power = range.getScalePower();
    // A power of 2 turns 0.5 into 0.25. Negative fractions become 0 first, since pow of a negative
    // base with a fractional exponent is NaN.
    if (power != 1.0)
        t = t >= 0.0 ? std::pow(t, power) : 0.0;
    return t;
}

// Through the 1/128 grid to a whole pixel, as the ruler snaps its hairlines.
double snapToPixel(double c) noexcept { return roundHalfAway(roundHalfAway(c * 128.0) / 128.0); }

} // namespace

CObject* CGraphLogLines::create()
{
    return new CGraphLogLines;
}

void CGraphLogLines::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CGraphLogLines, "lines-update", onLinesUpdate);
}

CError* CGraphLogLines::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_gainStep = getAttrDouble("gain-step");
    m_isHideBorderlines = getAttrBool("is-hide-borderlines");
    m_slotsDirty = m_linesDirty = true;
    // Slot 0 is the one preparePaint reads the line colour from; a borrowed set is left unchanged
    // for its owner.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        set->setStateSlotName(0, getAttrString("line-color"));
    return nullptr;
}

CError* CGraphLogLines::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // All four sources raise the same event, so a change in whichever is in use leads to
    // onLinesUpdate.
    m_minMaxFreq.init(this, CString(), kLinesUpdate, nullptr, CString("min-max-freq"));
    m_minMaxFreq.addEventHandler(CString("min-max-update"), kLinesUpdate);
    m_minMaxGain.init(this, CString(), kLinesUpdate, nullptr, CString("min-max-gain"));
    m_minMaxGain.addEventHandler(CString("min-max-update"), kLinesUpdate);
    m_rulerFreq.init(this, CString(), kLinesUpdate, nullptr, CString("ruler-freq"));
    m_rulerFreq.addEventHandler(CString("hairlines-update"), kLinesUpdate);
    m_rulerGain.init(this, CString(), kLinesUpdate, nullptr, CString("ruler-gain"));
    m_rulerGain.addEventHandler(CString("hairlines-update"), kLinesUpdate);
    return nullptr;
}

CError* CGraphLogLines::onLinesUpdate()
{
    m_linesDirty = true;
    invalidate();
    return nullptr;
}

CError* CGraphLogLines::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_slotsDirty = true;
    return nullptr;
}

bool CGraphLogLines::preparePaint()
{
    if (m_linesDirty)
    {
        m_linesDirty = false;
        computeLines();
    }
    if (m_slotsDirty)
    {
        m_slotsDirty = false;
        buildRects();
    }
    // Looked up at every preparation and not only when lines change, so a new view state shows its
    // colour without a rebuild.
    m_lineColor = getStateColor(getColors(), 0);
    return !m_drawList.isEmpty();
}

void CGraphLogLines::paint(CPaintContext& context)
{
    for (int32_t slot : m_drawList)
        fillRect(context, slot, m_lineColor, 255);
}

void CGraphLogLines::computeLines()
{
    m_verticalLines.clear();
    m_horizontalLines.clear();
    const double* total = area ? area->totalRect() : nullptr;
    const double x0 = total ? total[0] : 0.0, y0 = total ? total[1] : 0.0;
    const double w = total ? total[2] : 0.0, h = total ? total[3] : 0.0;

    // Range lines count from the view's own edge; the rectangles take window pixels, as rulers give them.
    if (CRuler* ruler = m_rulerFreq.resolve())
        ruler->collectMarkCoordinates(m_verticalLines);
    else if (CMinMax* range = m_minMaxFreq.resolve())
    {
        m_verticalLines.add(x0);
        m_verticalLines.add(x0 + w - 1.0);
        // The candidates are 1 to 9 times each decade from 1 to 10000, 45 values up to 90000. With
        // a logarithmic range of 20 to 20000, power 1 and w = 301, the value 200 gives t = 1/3 and
        // lies 100 pixels from x0.
        double decade = 1.0;
        for (int32_t e = 0; e <= 4; ++e, decade *= 10.0)
            for (int32_t k = 1; k <= 9; ++k)
            {
                const double t = rangeFraction(*range, double(k) * decade);
                // Fractions of 0 and 1 are left out because the two border lines are already in
                // the list.
                if (!nearlyEqual(t, 0.0) && !nearlyEqual(t, 1.0))
                    m_verticalLines.add(x0 + t * (w - 1.0));
            }
    }

    if (CRuler* ruler = m_rulerGain.resolve())
        ruler->collectMarkCoordinates(m_horizontalLines);
    else if (CMinMax* range = m_minMaxGain.resolve(); range && m_gainStep != 0.0)
    {
        // Fewer than one interval would divide by zero: no line then.
        const double n = roundHalfAway((range->getMax() - range->getMin()) / m_gainStep);
        // The finite test keeps the loop from running forever on an infinite count.
        if (n >= 1.0 && std::isfinite(n))
            for (double i = 0.0; i <= n; i += 1.0)
                m_horizontalLines.add(y0 + i * (h - 1.0) / n);
    }
    m_slotsDirty = true;
}

void CGraphLogLines::buildRects()
{
    m_drawList.clear();
    if (!area)
        return;
    const double* total = area->totalRect();
    const double w = total[2], h = total[3];
    const int32_t needed = m_verticalLines.count() + m_horizontalLines.count();
    // Regions are only added and then reused. When fewer lines are needed, the surplus ones stay
    // reserved but are missing from the draw list.
    while (m_lineSlots.count() < needed)
        m_lineSlots.add(addDrawRegion());

    int32_t slot = 0;
    auto place = [&](double c, bool vertical) {
        const int32_t region = m_lineSlots[slot++];
        // Snapping happens in window pixels, before the view's origin is taken off. 10.498 first
        // becomes 10.5 on the grid and then 11, where plain rounding would give 10.
        const double pos = snapToPixel(c) - (vertical ? total[0] : total[1]);
        const double last = (vertical ? w : h) - 1.0;
        // For a width of 200 last is 199, so lines at 0, 1, 198 and 199 are hidden while 2 and 197
        // stay. A hidden line still uses up its slot.
        if (m_isHideBorderlines && (std::fabs(pos) < 1.1 || std::fabs(pos - last) < 1.1))
            return;
        const double rect[4] = {vertical ? pos : 0.0, vertical ? 0.0 : pos, vertical ? 1.0 : w, vertical ? h : 1.0};
        alignRectToPixels(region, rect);
        m_drawList.add(region);
    };
    for (double c : m_verticalLines)
        place(c, true);
    for (double c : m_horizontalLines)
        place(c, false);
}

} // namespace ulm
