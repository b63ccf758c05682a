/*
 * Turns mouse movement during a drag into scaled and limited steps. begin sets the anchor and
 * registers for input updates; each update measures the way from the last position, scales it per
 * step and passes it through applyLimits; release takes back the registration and the hidden
 * cursor. A linked drag copies deltas and position from its partner, so the partner has to be
 * updated first. Limits must be set after begin, which clears them.
 */
#include "UI/CDragInfo.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

CDragInfo::CDragInfo()
{
    steps.addNew();
}

CDragInfo::~CDragInfo()
{
    // A drag destroyed while active would otherwise leave its pointer registered with the shared
    // data and the cursor hidden.
    if (!isActive)
        return;
    if (CWindowSharedData* data = shared())
    {
        data->removeHIDUpdateHandler(this);
        if (isCursorHiddenByDrag)
            data->showCursor(true);
    }
}

void CDragInfo::resetSteps()
{
    steps.clear();
    steps.addNew();
}

void CDragInfo::clearLimits()
{
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    minX = minY = maxX = maxY = 0.0;
}

CWindowSharedData* CDragInfo::shared() const
{
    return view ? view->getWindowSharedData() : nullptr;
}

CGlobalSettings* CDragInfo::settings() const
{
    return view ? dynamic_cast<CGlobalSettings*>(view->findObject(CString("ui.global-settings"))) : nullptr;
}

bool CDragInfo::isTabletMode() const
{
    CGlobalSettings* global = settings();
    return global && global->tabletMode;
}

CDragInfo::SPoint CDragInfo::getMousePos() const
{
    CWindowSharedData* data = shared();
    if (!data)
        return SPoint{};
    const CHIDInfo& hid = data->hidInfo;
    CWindowRenderer* window = view->getWindowRenderer();
    // Without a window the raw input position is returned, not window pixels.
    if (!window)
        return SPoint{hid.lastX, hid.lastY};
    window->getActualPosition();
    const platform::PointPos at = window->screenToWindowPixels(hid.lastX, hid.lastY);
    return SPoint{at.x, at.y};
}

double CDragInfo::distanceFromAnchor() const
{
    if (!view)
        return 0.0;
    const SPoint at = getMousePos();
    return std::hypot(at.x - anchorX, at.y - anchorY);
}

CError* CDragInfo::begin(CView* dragged, CDragInfo* linkedDrag, bool vertical, bool hide, bool wrap)
{
    clearLimits();
    view = dragged;
    ownerFactor = 1.0;
    isLinear = false;
    isCursorHiddenByDrag = false;
    isWrapMode = wrap;
    isVertical = vertical;
    linked = linkedDrag;
    hideCursor = hide;
    resetSteps();
    if (linked)
    {
        anchorX = linked->anchorX;
        anchorY = linked->anchorY;
    }
    else
    {
        const SPoint at = getMousePos();
        anchorX = at.x;
        anchorY = at.y;
    }
    if (CWindowSharedData* data = shared())
        data->addHIDUpdateHandler(this);
    posX = anchorX;
    posY = anchorY;
    isActive = true;
    return nullptr;
}

void CDragInfo::applyLimits(SStep& s) const
{
    // The raw sums ignore the limits. In linear mode with maxX 10 and x and rawX at 8, a dx of 5
    // gives rawX 13 and is cut to 2, so x ends on 10. A following -1 gives rawX 12 and a dx of 0:
    // the overshoot has to be retraced first.
    s.rawX += s.dx;
    s.rawY += s.dy;
    if (isLinear)
    {
        // Past a limit the step ends on it; back inside, the full delta counts again.
        if (hasMaxX && s.rawX > maxX)
            s.dx = std::max(0.0, maxX - s.x);
        if (hasMaxY && s.rawY > maxY)
            s.dy = std::max(0.0, maxY - s.y);
        if (hasMinX && minX > s.rawX)
            s.dx = std::min(0.0, minX - s.x);
        if (hasMinY && minY > s.rawY)
            s.dy = std::min(0.0, minY - s.y);
    }
    s.x += s.dx;
    s.y += s.dy;
    if (isLinear)
        return;
    // Outside linear mode only the position is clamped; dx and dy keep the full movement.
    if (hasMinX && s.x < minX)
        s.x = minX;
    if (hasMinY && s.y < minY)
        s.y = minY;
    if (hasMaxX && s.x > maxX)
        s.x = maxX;
    if (hasMaxY && s.y > maxY)
        s.y = maxY;
}

void CDragInfo::hideCursorOnce()
{
    // The flag pairs one hide with one show, however often this is called.
    if (!hideCursor || isCursorHiddenByDrag || isTabletMode())
        return;
    if (CWindowSharedData* data = shared())
    {
        data->showCursor(false);
        isCursorHiddenByDrag = true;
    }
}

void CDragInfo::update(bool isShiftHeld, bool useWindowScale)
{
    if (!isActive)
        return;
    if (linked)
    {
        SStep& first = step();
        first.dx = linked->step().dx;
        first.dy = linked->step().dy;
        posX = linked->posX;
        posY = linked->posY;
    }
    else
    {
        double k = 1.0;
        if (isShiftHeld)
            if (CGlobalSettings* global = settings())
                k = global->shiftKeyPrecision;
        if (useWindowScale && view)
            k *= view->getWindowScale();
        const SPoint at = getMousePos();
        // With factorX 2, a move of 5 pixels and k at 0.5, dx is 5. The reference position moves
        // on only after the loop, so that each step sees the same movement.
        for (SStep* s : steps)
        {
            s->dx = s->factorX * (at.x - posX) * k;
            s->dy = s->factorY * (at.y - posY) * k;
        }
        posX = at.x;
        posY = at.y;
    }
    for (SStep* s : steps)
        applyLimits(*s);
    // The cursor goes at the first movement, not at the press.
    hideCursorOnce();
}

void CDragInfo::warpIfNeeded()
{
    if (!isActive || !view || isTabletMode())
        return;
    if (CWindowRenderer* window = view->getWindowRenderer())
        if (CError* error = window->runEvent(CString("wrap-around-mouse-cursor")))
        {
            CError::log(error);
            CError::release(error);
        }
    // The event may have moved the cursor; taking the new position as reference keeps that jump
    // out of the next update.
    const SPoint at = getMousePos();
    posX = at.x;
    posY = at.y;
}

void CDragInfo::moveCursorToAnchor()
{
    if (view)
        view->moveMouseCursorInWindow(CView::SWindowPoint{anchorX, anchorY});
}

void CDragInfo::release()
{
    if (!isActive)
        return;
    CWindowSharedData* data = shared();
    if (data)
        data->removeHIDUpdateHandler(this);
    linked = nullptr;
    resetSteps();
    if (isWrapMode && !isTabletMode())
    {
        // Hidden before the jump to the anchor and shown again only afterwards, so the jump is not
        // seen.
        hideCursorOnce();
        moveCursorToAnchor();
    }
    if (isCursorHiddenByDrag)
    {
        if (data)
            data->showCursor(true);
        isCursorHiddenByDrag = false;
    }
    isActive = false;
}

void CDragInfo::onHIDInfoUpdated(CHIDInfo&)
{
    // Moves the reference without touching the steps, so the way up to here does not enter the
    // next update.
    const SPoint at = getMousePos();
    posX = at.x;
    posY = at.y;
}

void CDragInfo::beginCapture()
{
    if (!isActive || isTabletMode())
        return;
    hideCursorOnce();
    moveCursorToAnchor();
}

void CDragInfo::moveCursorTo(double x, double y, double width, double height)
{
    if (!view || isTabletMode())
        return;
    // Goes to the middle of the rectangle: x 10 with width 20 gives 20. The anchor is then read
    // back in window coordinates.
    view->moveMouseCursorInView(CView::SWindowPoint{x + width * 0.5, y + height * 0.5});
    const SPoint at = getMousePos();
    anchorX = at.x;
    anchorY = at.y;
}

void CDragInfo::startLinear(double min, double max)
{
    isLinear = true;
    clearLimits();
    if (isVertical)
    {
        hasMinY = hasMaxY = true;
        minY = min;
        maxY = max;
    }
    else
    {
        hasMinX = hasMaxX = true;
        minX = min;
        maxX = max;
    }
}

void CDragInfo::startFromParams()
{
    isLinear = false;
    clearLimits();
    const double v = isVertical ? step().y : step().x;
    bool& hasMax = isVertical ? hasMaxY : hasMaxX;
    bool& hasMin = isVertical ? hasMinY : hasMinX;
    double& max = isVertical ? maxY : maxX;
    double& min = isVertical ? minY : minX;
    // The current value becomes the limit on its own side: 5 sets a maximum of 5, while -5 or 0
    // sets a minimum.
    if (v > 0.0)
    {
        hasMax = true;
        max = v;
    }
    else
    {
        hasMin = true;
        min = v;
    }
}

void CDragInfo::startArea(const CViewRect& outer, const CViewRect& inner)
{
    isLinear = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = true;
    // The limits are offsets for inner, which may go until it just touches outer from outside.
    // With outer from 0 to 100 and inner at 20 with width 10, they are -30 and 80.
    minX = outer.x - inner.x - inner.w;
    maxX = outer.x + outer.w - inner.x;
    minY = outer.y - inner.y - inner.h;
    maxY = outer.y + outer.h - inner.y;
}

} // namespace ulm
