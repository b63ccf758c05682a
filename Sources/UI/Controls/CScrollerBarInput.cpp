// The scroller bar's input: thumb and edge drags, page presses on the track, the wheel, and the auto-repeat of
// page and step scrolling on the ticks of the bar's "scroll-timer".
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CScrollerBar.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CScrollerBar";

constexpr int32_t kButtonLeft = 76;
constexpr int32_t kButtonRight = 82;
// A pan gesture captures the mouse on every this many moves.
constexpr uint32_t kPanCaptureEvery = 10;

using windowinput::argBool;
using windowinput::argDouble;
using windowinput::argInt;

// Guards the divisions by the step in startAutoScroll: with zero, a negative value, an infinity or
// NaN there is no sensible number of steps to round to.
bool isUsableStep(double step)
{
    return std::isfinite(step) && step > 0.0;
}

} // namespace

bool CScrollerBar::isInZone(int32_t part, double x, double y) const
{
    const CViewRect& z = m_zones[part];
    // Half-open on both axes: a zone from 10 to 50 takes 10 but not 50, so two zones that share an
    // edge never both claim a point, and a zone without width or height takes none.
    return x >= z.x && y >= z.y && x < z.x + z.w && y < z.y + z.h;
}

void CScrollerBar::setHoveredPart(int32_t part)
{
    if (part == m_hoveredPart)
        return;
    m_hoveredPart = part;
    invalidate();
}

// A drag that began with a left press passes through untouched, since m_popupDrag is false for it;
// that lets it go on after the pointer has left the bar.
void CScrollerBar::endPopupDrag()
{
    if (!m_popupDrag)
        return;
    m_drag.release();
    m_dragPart = kPartNone;
    if (CView* scrolled = m_scrolledView.resolve())
        scrolled->invalidate();
    m_popupDrag = false;
}

// Starts the drag of the part under the pointer or, beside the parts, paging. The first hit in
// enum order ends the search, so the body wins where zones overlap. A pan takes the body wherever
// the pointer is and therefore never pages. A part already being dragged is skipped, so a second
// press on it does not restart its drag.
CError* CScrollerBar::beginDrag(bool rightButton, bool isPan, bool allowPageClick, double x, double y)
{
    const CString& fullName = getFullName();
    const double length = barLength();
    for (int32_t part = kPartBody; part < kParts; ++part)
    {
        const bool hit = isPan ? part == kPartBody : isInZone(part, x, y);
        if (!hit || part == m_dragPart)
            continue;
        m_dragPart = part;
        // Edges, right and pan drags keep the pointer; a plain thumb drag only when the thumb is enlarged, as it
        // then moves slower than the pointer.
        const bool grab = part != kPartBody || rightButton || isPan || m_thumbLength > m_ratio;
        // onMouseMove begins a capture only while this is set; a drag begun by a move in a popup
        // window leaves it off.
        m_captureOnLeave = grab && !m_popupDrag;
        m_panMoves = 0;
        if (CError* error = m_drag.begin(this, nullptr, m_isVertical, grab && !m_popupDrag, false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        // onMouseMove applies differences in travel, so a value left from the last drag would make
        // the thumb jump at the first move.
        m_dragTravel = 0.0;
        // On a bar of 200 pixels, offset 0.25 and ratio 0.5 give a travel from -50 to 50, which
        // takes the offset to 0 or to 0.5, its greatest value at that ratio.
        if (!m_isResizeable)
        {
            // The travel is held between the ends rather than accumulated past them, so that the thumb turns
            // back as soon as the pointer does.
            m_drag.startLinear(-m_offset * length, (1.0 - m_ratio - m_offset) * length);
            m_drag.isLinear = false;
        }
        break;
    }
    // The length test keeps the division below away from a bar without a real length. A press at
    // 150 on a bar of 200 whose thumb starts at 40 pages forward, towards the target 0.75.
    if (allowPageClick && m_dragPart == kPartNone && !rightButton && length >= 0.1)
    {
        const double pos = along(x, y);
        const double bodyStart = along(m_zones[kPartBody].x, m_zones[kPartBody].y);
        if (CError* error = startAutoScroll(true, pos < bodyStart ? -1.0 : 1.0, pos / length))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

// Makes the first move at once and arms the repeat, which onScrollTimer carries on after the hold
// time. Sizes count in visible parts, so m_ratio turns them into fractions of the content. Without
// a timer nothing moves, not even the first step.
CError* CScrollerBar::startAutoScroll(bool isPage, double direction, double target)
{
    CUpdateTimer* timer = m_scrollTimer.resolve();
    if (!timer)
        return nullptr;
    const double step = m_scrollStepSize;
    const double amount =
        isPage ? m_scrollFrameSize : timer->getIntervalMs() * 0.001 * m_scrollScreensPerSecond;
    const double first = isPage ? m_scrollFrameSize : step;
    // Amounts are whole steps; without a usable step they are taken as they are.
    const bool quantise = isUsableStep(step);
    // With a step of 0.25 a frame size of 0.9 is 3.6 steps, rounded to 4, so a page is 1.0 visible
    // part; at a ratio of 0.2 the offset then moves by 0.2.
    const double firstAmount = quantise ? roundHalfAway(first / step) * step : first;
    if (CError* error = setOffset(true, true, m_offset + firstAmount * m_ratio * direction))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_autoRepeatRate = isPage ? m_scrollFastFps : kStepRepeatRate;
    // Signed and scaled by the ratio of this moment: onScrollTimer adds it unchanged, and
    // onMouseMove renews only its sign.
    m_autoStep = (quantise ? step * roundHalfAway(amount / step) : amount) * direction * m_ratio;
    m_autoNextTime = now() + m_scrollHoldTime;
    m_autoTarget = target;
    m_autoScrollActive = true;
    return nullptr;
}

// Makes at most one move per tick. A resting repeat stays armed with its due time unchanged, so it
// resumes on the next tick once the pointer has moved on: offset 0.5 and ratio 0.25 rest at target
// 0.6 and go on at 0.9.
CError* CScrollerBar::onScrollTimer()
{
    if (!m_autoScrollActive)
        return nullptr;
    const double t = now();
    if (!(t > m_autoNextTime))
        return nullptr;
    // A page repeat rests once the visible part holds the pointer.
    if (m_offset <= m_autoTarget && m_autoTarget <= m_offset + m_ratio)
        return nullptr;
    if (CError* error = setOffset(true, true, m_offset + m_autoStep))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Counted from this tick rather than from the due time, so late ticks are not made up for in a
    // burst. A rate of 10 waits 0.1 s.
    m_autoNextTime = m_autoRepeatRate > 0.0 ? t + 1.0 / m_autoRepeatRate : t;
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CAttributeMap& arguments)
{
    const double direction = argDouble(arguments, "delta") > 0.0 ? 1.0 : -1.0;
    // The target -1 lies before the start of the content, where no visible part reaches, so the
    // rest test in onScrollTimer does not stop a step repeat.
    if (CError* error = startAutoScroll(false, direction, -1.0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CScrollerBar::onScrollStop()
{
    m_autoScrollActive = false;
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const double length = barLength();
    if (length < 0.1)
        return nullptr;
    const double x = argDouble(arguments, "x"), y = argDouble(arguments, "y");
    const bool isPan = argBool(arguments, "is-pan");
    const int32_t button = argInt(arguments, "button");

    // A popup window opened under a held button: its bar is dragged without a press.
    CView* root = getRootCView();
    // Each such move tries again until the pointer reaches a part. Page clicks are not allowed
    // here, so moving over the track alone scrolls nothing.
    if (button == kButtonLeft && root && root->getAttrBool("is-popup-window") && !m_pressedInside)
    {
        // Must be set before beginDrag, which reads it to leave the capture off.
        m_popupDrag = true;
        if (m_dragPart == kPartNone)
            if (CError* error = beginDrag(false, isPan, false, x, y))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }

    // Searched in the same order as in beginDrag, so the highlighted part is the one a press would
    // take.
    int32_t hovered = kPartNone;
    if (m_dragPart == kPartNone && !isPan)
        for (int32_t part = kPartBody; part < kParts && hovered == kPartNone; ++part)
            if (isInZone(part, x, y))
                hovered = part;

    if (m_dragPart != kPartNone)
    {
        m_drag.update(argBool(arguments, "is-shift"), false);
        if (m_captureOnLeave)
        {
            // Only the coordinate along the axis is tested, so leaving the bar sideways does not
            // capture the mouse.
            const double pos = along(x, y);
            if (isPan ? ++m_panMoves % kPanCaptureEvery == 0 : pos < 0.0 || pos > length)
                m_drag.beginCapture();
        }
        const CDragInfo::SStep& step = m_drag.step();
        const double travel = m_isVertical ? step.y : step.x;
        // The travel is a total since the drag began, and only its new share is applied: from 30
        // to 36 on a bar of 200 pixels gives 0.03.
        const double d = (travel - m_dragTravel) / length;
        m_dragTravel = travel;
        CError* error = nullptr;
        // Moving the start edge forward narrows the range, moving the end edge forward widens it:
        // with d at 0.1, a ratio of 0.5 becomes 0.4 or 0.6.
        if (m_dragPart == kPartStartEdge)
            error = setRatio(1, true, m_ratio - d);
        else if (m_dragPart == kPartEndEdge)
            error = setRatio(-1, true, m_ratio + d);
        else if (m_isResizeable && button == kButtonRight)
            // Zoom around the centre: up or right widens the view.
            error = setRatio(0, true, m_isVertical ? m_ratio - d : m_ratio + d);
        else
            error = setOffset(true, true, m_offset + d);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else
        setHoveredPart(hovered);

    if (m_autoScrollActive)
    {
        // The held press follows the pointer to whichever side of the thumb it lies.
        const double pos = along(x, y);
        const double bodyStart = along(m_zones[kPartBody].x, m_zones[kPartBody].y);
        m_autoStep = std::fabs(m_autoStep) * (pos < bodyStart ? -1.0 : 1.0);
        m_autoTarget = pos / length;
    }
    return nullptr;
}

CError* CScrollerBar::onMousePress(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::onMousePress(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Clears the part of a popup drag, so that beginDrag below can take it anew as a pressed drag.
    endPopupDrag();
    m_pressedInside = true;
    if (!m_scrolledView.resolve())
        return nullptr;
    const bool isPan = argBool(arguments, "is-pan");
    // The toggle replaces the press, so no drag starts. With snapshots disabled a double click
    // acts as a plain press.
    if (argBool(arguments, "is-double-click") && !isPan && m_isSnapshotsEnabled)
    {
        if (CError* error = switchSnapshot())
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    if (CError* error = beginDrag(false, isPan, true, argDouble(arguments, "x"), argDouble(arguments, "y")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A pan takes no part in the hover search, so the body is highlighted here and cleared again
    // on release.
    if (isPan)
    {
        m_hoveredPart = kPartBody;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::onMousePressR(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const bool isPan = argBool(arguments, "is-pan");
    if (CError* error = beginDrag(true, isPan, true, argDouble(arguments, "x"), argDouble(arguments, "y")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (isPan)
    {
        m_hoveredPart = kPartBody;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttributeMap& arguments)
{
    if (CError* error = CView::onMouseRelease(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_pressedInside = false;
    CWindowSharedData* shared = getWindowSharedData();
    // Has to run before m_dragPart is cleared, because that picks the zone the cursor goes to.
    if (m_dragPart != kPartNone && shared && shared->hidInfo.isCursorHidden)
    {
        const CViewRect& z = m_zones[m_dragPart];
        m_drag.moveCursorTo(z.x, z.y, z.w, z.h);
    }
    m_dragPart = kPartNone;
    if (argBool(arguments, "is-pan"))
    {
        m_hoveredPart = kPartNone;
        invalidate();
    }
    m_drag.release();
    // A held page press has no drag part, so this flag is what stops it.
    m_autoScrollActive = false;
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttributeMap& arguments)
{
    if (CError* error = CView::onMouseReleaseR(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_dragPart != kPartNone)
    {
        if (argBool(arguments, "is-pan"))
        {
            m_hoveredPart = kPartNone;
            invalidate();
        }
        else
        {
            const CViewRect& z = m_zones[m_dragPart];
            m_drag.moveCursorTo(z.x, z.y, z.w, z.h);
        }
        m_dragPart = kPartNone;
    }
    m_drag.release();
    return nullptr;
}

CError* CScrollerBar::onMouseExit()
{
    if (CError* error = CView::onMouseExit())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    setHoveredPart(kPartNone);
    endPopupDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttributeMap& arguments)
{
    // A wheel step would shift the thumb under a running drag.
    if (m_dragPart != kPartNone)
        return nullptr;
    const CString& fullName = getFullName();
    setHoveredPart(kPartNone);
    const double delta = argDouble(arguments, "delta");
    if (m_isResizeable)
    {
        if (CError* error = setRatio(0, true, m_ratio + 0.1 * delta))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else if (CView* scrolled = m_scrolledView.resolve())
    {
        // Half a visible height per notch, whatever the bar's axis; up scrolls towards the start.
        const double visible = scrolled->lastClipRect()[3], content = scrolled->lastTotalRect()[3];
        // With 200 visible of 1000, a delta of 1 moves the offset back by 0.1. Empty content is
        // skipped, as it would divide by zero.
        if (content > 0.0)
            if (CError* error = setOffset(true, true, m_offset - 0.5 * (visible / content) * delta))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // The thumb may have moved under a resting pointer, so the move handler looks for the hovered
    // part again.
    if (CError* error = onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
