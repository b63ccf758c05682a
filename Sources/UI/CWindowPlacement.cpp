// The window renderer after realisation: the window's two scales (backing scale b of the platform window, visual
// scale v = b times the user's zoom), its measured screen position, its frame after size and position changes,
// the screen constraint, and the memory of where the user left a window ("winpos-" items of application data).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/Rounding.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

// For steps whose failure must not stop the caller. It takes over the error, logs it and releases
// it; null is fine.
void logAndDrop(CError* error)
{
    if (error)
    {
        CError::log(error);
        CError::release(error);
    }
}

bool differs(double a, double b) { return !nearlyEqual(a, b); }

// A stored coordinate: plain decimal digits with an optional "-", as storing writes it; anything else (hex,
// blanks, a fraction, a value beyond 32 bits) is refused.
bool parseStoredInt(const CString& text, int32_t& out)
{
    bool ok = false;
    const int32_t value = text.toInt(0, &ok);
    if (!ok)
        return false;
    // Writing the number back and comparing refuses every spelling but the stored one: "007" reads
    // as 7, comes back as "7" and fails. On failure "out" keeps its old value.
    CString back;
    back.setInt(value);
    if (!(back == text))
        return false;
    out = value;
    return true;
}

// Storing and restoring both choose by the same flag, so a position is looked up where it was
// written. Both callers check the result for null.
CAppData* positionScope(bool global) { return global ? CAppData::getGlobal() : CAppData::getLocal(); }

} // namespace

// ---- Handlers

CError* CWindowRenderer::attrIsRetinaMode(CAttribute& value)
{
    CWindowSharedData* shared = sharedData.resolve();
    // Only the main window's renderer passes the mode on. The others fail this test, so a handler
    // set off by the copy just updates its own scale and the change does not circle back.
    if (shared && shared->getMainWindow() == this)
    {
        const int32_t on = value.getBool(false) ? 1 : 0;
        // A handler may change the list: walk a copy, resolving each entry again.
        const CPtrArray<CString> names = shared->windowList;
        for (const CString* name : names)
        {
            auto* other = dynamic_cast<CWindowRenderer*>(shared->findObject(*name));
            if (other && other != this)
                if (CError* error = other->setAttrInt(CString("is-retina-mode"), on, true))
                    return fail(error);
        }
    }
    // The new value is not handed over: updateVisualScale reads the mode from the main window's
    // renderer, whichever window this is.
    if (CError* error = updateVisualScale(false))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::attrXY(CAttribute&)
{
    // Both coordinates are read again whichever attribute changed, so the handler serves either
    // one.
    x = getAttrDouble("x");
    y = getAttrDouble("y");
    if (CError* error = updateWindowGeometry())
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize()
{
    // Set before the call and regardless of its outcome, because updateVisualScale returns early
    // when neither scale has changed.
    isLayerSetupPending = true;
    if (CError* error = updateVisualScale(false))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowScale(CAttributeMap& arguments)
{
    // Stays false when "mode" is missing, so a missing mode ends in the same error as an unknown
    // number. Mode 1 stores the position, mode 2 works out the scales again.
    bool ok = false;
    CAttribute* mode = arguments.find("mode");
    const int32_t value = mode ? mode->getString().toInt(0, &ok) : 0;
    if (ok && value == 1)
    {
        storeWindowPosition();
        return nullptr;
    }
    if (ok && value == 2)
    {
        if (CError* error = updateVisualScale(false))
            return fail(error);
        return nullptr;
    }
    return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttributeMap& arguments)
{
    if (CError* error = updateWindowGeometry())
        return fail(error);
    // The screen constraint follows only when the caller marks the change with "is-winsize";
    // without the argument the window may stay partly off the screen.
    CAttribute* winsize = arguments.find("is-winsize");
    if (winsize && winsize->getBool(false))
        if (CError* error = constrainToScreen())
            return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onConstrainWindow()
{
    if (CError* error = constrainToScreen())
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin()
{
    if (CError* error = updateActualPosition(false))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onUpdateActualPosTimer()
{
    // Quiet: actualX and actualY are refreshed, but no attribute is set, unlike in
    // onUpdateWindowOrigin.
    if (CError* error = updateActualPosition(true))
        return fail(error);
    return nullptr;
}

// ---- Scales

CError* CWindowRenderer::updateVisualScale(bool initial)
{
    CView* view = getWindowView();
    if (!view || !view->area)
        return nullptr;
    CObject* root = getRoot();
    double zoom = root ? root->getAttrDouble("VisualScale") : 0.0;
    // Written as a negated comparison so that NaN fails too. The root's "VisualScale" wins if
    // usable, otherwise the application's UI scale is taken.
    if (!(zoom > 0.0) || !std::isfinite(zoom))
        zoom = CAppData::getUiScale();

    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* retinaSource = shared ? shared->getMainWindow() : nullptr;
    // While the shared data names no main window, a renderer flagged as the main one reads the
    // mode from itself.
    if (!retinaSource && isMainWindow)
        retinaSource = this;
    const bool retina = retinaSource && retinaSource->getAttrBool("is-retina-mode");
    platform::WindowSystem* system = getWindowSystem();
    // The window system decides whether it can present at 2.0; lifting the mode gives the host's scale back.
    if (system)
        system->forceBackingScale(retina ? 2.0 : 0.0);
    // Before the window exists its scale is the window system's (the host's content scale, known at attach).
    double b = 1.0;
    // The scale is read back after the request above, because the window system may not grant 2.0.
    // Only without a window system is 2.0 taken as given.
    if (retina && !system)
        b = 2.0;
    else if (!initial && contentView)
        b = contentView->backingScale();
    else if (system)
        b = system->backingScale();
    // The inverse is formed below, so zero, tiny, negative and non-finite scales fall back to 1.
    if (!(b > 0.01) || !std::isfinite(b))
        b = 1.0;
    // A zoom of 1.5 on a window with backing scale 2 gives a visual scale of 3.
    const double v = zoom * b;

    SAreaScale* record = view->area->scaleRecord();
    // The first call always writes the record. Later ones stop here if both scales match within
    // the tolerance, which spares the position, layout and frame work below.
    if (!initial && !differs(record->pixelRatio, b) && !differs(record->visualScale, v))
        return nullptr;
    record->pixelRatio = b;
    record->invPixelRatio = 1.0 / b;
    record->visualScale = v;
    record->invVisualScale = 1.0 / v;
    view->area->setScale(v, b);
    if (initial)
        return nullptr;

    // The remembered place is worked out again because its clamping uses the window's size in
    // points, and that changes with the backing scale.
    if (CError* error = restoreWindowPosition())
        return fail(error);
    if (CError* error = view->requestViewAreaUpdate())
        return fail(error);
    if (CError* error = updateWindowGeometry())
        return fail(error);
    view->invalidate();
    return nullptr;
}

// ---- Position and geometry

CError* CWindowRenderer::updateActualPosition(bool quiet)
{
    // Without an open content view the last measured values stay, and a call that is not quiet
    // still publishes them.
    if (contentView && !contentView->isClosed())
    {
        // Pointer positions are the screen's, so the window's place on the screen is measured: an embedded
        // window's frame is relative to the host's window, and an own window may have been moved by the window
        // manager or the user since its frame was set. Its "x" and "y" stay the frame it was given.
        const platform::PointRect frame = contentView->frame();
        const platform::PointPos origin = contentView->actualOrigin();
        actualX = origin.x;
        actualY = origin.y;
        if (!quiet)
        {
            x = frame.x;
            y = frame.y;
        }
    }
    if (quiet)
        return nullptr;
    // The four values are copied before the first one is set, so a handler that changes x or y
    // during the loop does not alter what the later rounds store.
    const struct
    {
        const char* name;
        double value;
    } stores[] = {{"actual-x", actualX}, {"actual-y", actualY}, {"x", x}, {"y", y}};
    for (const auto& store : stores)
        if (CError* error = setPosition(store.name, store.value, false))
            return fail(error);
    return nullptr;
}

CError* CWindowRenderer::updateWindowGeometry()
{
    // Runs only once the children are set up and the layout has given at least one pixel each way;
    // a size below that would place and frame an empty window.
    if (getState() < kStateChildsInit || !windowView || !windowView->area)
        return nullptr;
    const double wc = windowView->area->value(kVarWidth);
    const double hc = windowView->area->value(kVarHeight);
    if (wc < 1.0 || hc < 1.0)
        return nullptr;
    if (sectorMap)
        sectorMap->resize(windowView, wc, hc, getVisualScale());

    if (!isEmbedded && !m_settingPosition)
    {
        // Centring wins over automatic alignment, and the popup flip is tried only when neither
        // applies. A window marked as centred but without a parent window falls through to the
        // other two.
        CWindowRenderer* parent = getParentWindow();
        if (parent && windowView->getAttrBool("is-window-centered-at-parent"))
        {
            // The parent may have been moved since it was last measured. If measuring fails, its
            // previous position is used.
            logAndDrop(parent->updateActualPosition(true));
            // Each size is divided by its own window's backing scale, as the two may differ. A
            // parent at x 100 and 1600 pixels wide at scale 2 covers 800 points; a child of 600
            // pixels at scale 2 covers 300, so x becomes 100 + (800 - 300) / 2 = 350.
            const double invB = 1.0 / getBackingScale();
            const double parentInvB = 1.0 / parent->getBackingScale();
            CView* parentView = parent->getWindowView();
            const double pw = parentView && parentView->area ? parentView->area->value(kVarWidth) * parentInvB : 0.0;
            const double ph = parentView && parentView->area ? parentView->area->value(kVarHeight) * parentInvB : 0.0;
            x = parent->actualX + (pw - wc * invB) / 2;
            y = parent->actualY + (ph - hc * invB) / 2;
            if (CError* error = setPosition("x", x, false))
                return fail(error);
            if (CError* error = setPosition("y", y, false))
                return fail(error);
        }
        else if (windowView->getAttrBool("is-window-alignment-auto"))
        {
            if (CError* error = createWindow())
                return fail(error);
        }
        else if (CError* error = flipPopupAboveOpener())
            return fail(error);
    }

    // Before realisation only the position is prepared; there is no native frame to change yet.
    if (!isRealized)
        return nullptr;
    if (paintCount > 0)
    {
        // nativeFrame holds x, y, width and height as whole numbers, so the new frame is cut the
        // same way before comparing: a move from 300.2 to 300.9 counts as no change.
        const platform::PointRect frame = computeNativeFrame();
        const bool sameSize = int32_t(frame.w) == nativeFrame[2] && int32_t(frame.h) == nativeFrame[3];
        const bool samePlace = int32_t(frame.x) == nativeFrame[0] && int32_t(frame.y) == nativeFrame[1];
        if (sameSize && samePlace)
            return nullptr;
        // A pure move goes on to syncNativeFrame at once. When size and place both change, both
        // wait for the tick, so the window does not jump before its content fits.
        if (!sameSize)
        {
            // Applied by the next render tick, after the content at the new size is painted.
            isFrameSyncPending = true;
            return nullptr;
        }
    }
    syncNativeFrame();
    return nullptr;
}

CError* CWindowRenderer::constrainToScreen()
{
    if (isEmbedded)
        return nullptr;
    platform::PointRect s, w;
    if (!getScreenRects(s, w))
        return nullptr;
    // A window over 80 percent of the screen in either direction is left where it is. For the
    // rest, the upper limits below cannot fall under the screen's left or top edge.
    if (w.w > 0.8 * s.w || w.h > 0.8 * s.h || w.w < 1.0 || w.h < 1.0)
        return nullptr;
    // Up to two thirds of the window may hang over the left, right or bottom edge, but nothing
    // over the top. A window 300 wide may reach 200 past the right edge.
    const double third = 2.0 / 3.0;
    const bool topInside = w.y >= s.y;
    const bool widthInside = w.x + w.w - (s.x + s.w) <= third * w.w && w.x - s.x >= -third * w.w;
    const bool heightInside = w.y + w.h - (s.y + s.h) <= third * w.h;
    if (topInside && widthInside && heightInside)
        return nullptr;
    // Once a limit is broken, the window is pulled fully inside on both axes. On a screen from 0
    // to 1920, a width of 300 at x 1850 hangs over by 230, so x becomes 1620.
    const double nx = std::max(s.x, std::min(s.x + s.w - w.w, w.x));
    const double ny = std::max(s.y, std::min(s.y + s.h - w.h, w.y));
    // A window above the top by no more than a rounding error fails the test above but needs no
    // move.
    if (!differs(nx, w.x) && !differs(ny, w.y))
        return nullptr;
    if (CError* error = setPosition("x", nx, false))
        return fail(error);
    // Only this second call passes true, when both coordinates are in place.
    if (CError* error = setPosition("y", ny, true))
        return fail(error);
    return nullptr;
}

// ---- Position memory

CWindowRenderer* CWindowRenderer::getParentWindow() const
{
    CView* view = getWindowView();
    auto* parentView = view ? dynamic_cast<CView*>(view->getParent()) : nullptr;
    CWindowRenderer* parent = parentView ? parentView->getWindowRenderer() : nullptr;
    // A parent view drawn by this same renderer lies in the same window, so it does not count as a
    // parent window.
    return parent == this ? nullptr : parent;
}

bool CWindowRenderer::getScreenVisibleRect(double px, double py, platform::PointRect& rect) const
{
    platform::WindowSystem* system = getWindowSystem();
    if (!system)
        return false;
    for (const platform::ScreenInfo& screen : system->display().screens())
    {
        const platform::PointRect& f = screen.frame;
        // The point is tested against the full frame, but the visible part is returned. Right and
        // bottom edges are excluded: with two screens 1920 wide side by side, x 1920 belongs to
        // the second. Without a hit "rect" is left as it was.
        if (px >= f.x && px < f.x + f.w && py >= f.y && py < f.y + f.h)
        {
            rect = screen.visibleFrame;
            return true;
        }
    }
    return false;
}

void CWindowRenderer::storeWindowPosition()
{
    if (!isWindowPositionStored || !hasMouseMoved || !windowView)
        return;
    const CString& ownId = windowView->getAttrString("window-position-id");
    if (ownId.isEmpty())
        return;
    // With the parent's ID "main" and the own ID "mixer" the key is "winpos-main-mixer", without a
    // parent window "winpos-mixer". restoreWindowPosition builds the key the same way; change both
    // together.
    CString item("winpos-");
    CWindowRenderer* parent = getParentWindow();
    if (parent)
        if (CView* parentView = parent->getWindowView())
        {
            item += parentView->getAttrString("window-position-id");
            item += CString("-");
        }
    item += ownId;

    logAndDrop(updateActualPosition(true));
    double px = actualX;
    double py = actualY;
    if (parent)
    {
        logAndDrop(parent->updateActualPosition(true));
        // Backing scale over visual scale is one over the zoom, so the offset from the parent is
        // kept free of zoom: 300 points at zoom 1.5 are stored as 200 and come back as 400 at zoom
        // 2.
        const double unzoom = parent->getBackingScale() / parent->getVisualScale();
        px = (actualX - parent->actualX) * unzoom;
        py = (actualY - parent->actualY) * unzoom;
    }
    // Two 32-bit numbers with signs, the space and the end mark take at most 24 characters.
    // parseStoredInt relies on this plain format.
    char text[48];
    std::snprintf(text, sizeof text, "%d %d", roundToInt<int32_t>(px), roundToInt<int32_t>(py));
    if (CAppData* scope = positionScope(isWindowPositionStoredGlobally))
        logAndDrop(scope->writeSharedString(item, CString(text), this));
}

CError* CWindowRenderer::restoreWindowPosition()
{
    if (!isWindowPositionStored || !windowView || !windowView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* parent = getParentWindow();
    CView* parentView = parent ? parent->getWindowView() : nullptr;
    // The key needs the parent's ID. Its absence is only logged, while an empty ID of the window
    // itself is returned as an error.
    if (parent && (!parentView || parentView->getAttrString("window-position-id").isEmpty()))
    {
        logWithContext(CString("Parent window position ID is empty."), getFullName());
        return nullptr;
    }
    const CString& ownId = windowView->getAttrString("window-position-id");
    if (ownId.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    CString item("winpos-");
    if (parent)
    {
        item += parentView->getAttrString("window-position-id");
        item += CString("-");
    }
    item += ownId;
    CAppData* scope = positionScope(isWindowPositionStoredGlobally);
    const CString value = scope ? scope->readSharedString(item, CString()) : CString();
    if (value.isEmpty())
        return nullptr;

    // For a child window the screen is the one that holds the parent's origin, so the child comes
    // back on the parent's screen. If the parent's origin is on no screen, nothing is restored.
    platform::PointRect screen;
    if (parent)
    {
        logAndDrop(parent->updateActualPosition(true));
        if (!getScreenVisibleRect(parent->actualX, parent->actualY, screen))
            return nullptr;
    }
    CPtrArray<CString> parts;
    value.split(' ', parts, false, true);
    int32_t stored[2] = {0, 0};
    // Anything but exactly two well-formed numbers is ignored, and the window keeps the position
    // it has.
    if (parts.count() != 2 || !parseStoredInt(*parts[0], stored[0]) || !parseStoredInt(*parts[1], stored[1]))
        return nullptr;
    double px = stored[0];
    double py = stored[1];
    // The reverse of storing: the zoom of today is applied and the parent's place added. Without a
    // parent the numbers are screen coordinates, dropped when no screen holds that point any more.
    if (parent)
    {
        const double zoom = parent->getVisualScale() / parent->getBackingScale();
        px = px * zoom + parent->actualX;
        py = py * zoom + parent->actualY;
    }
    else if (!getScreenVisibleRect(px, py, screen))
        return nullptr;

    const double invB = 1.0 / getBackingScale();
    const double w = windowView->area ? windowView->area->value(kVarWidth) * invB : 0.0;
    const double h = windowView->area ? windowView->area->value(kVarHeight) * invB : 0.0;
    // The lower limit is applied last, so a window wider than the screen starts at the left edge.
    // On a screen from 0 to 1440, a stored 1300 with width 400 becomes 1040; with width 1600 the
    // limit is -160 and x becomes 0.
    const double nx = std::max(screen.x, std::min(px, screen.x + screen.w - w));
    const double ny = std::max(screen.y, std::min(py, screen.y + screen.h - h));
    if (CError* error = setPosition("x", nx, false))
        return fail(error);
    if (CError* error = setPosition("y", ny, true))
        return fail(error);
    return nullptr;
}

} // namespace ulm
