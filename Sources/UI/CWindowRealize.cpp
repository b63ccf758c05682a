// The window renderer's initial placement and its platform window: where a window opens ("window-alignment",
// the flip of a bottom pop-up above its opener, the centred main window), which platform window carries it
// (a child of the host's window, or a window of its own), and its frame in whole points.
#include <algorithm>
#include <cstdint>

#include "Core/CClassRecord.h"
#include "Core/Rounding.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

// Pop-ups keep this far from the work area's top and bottom.
constexpr double kPopupMargin = 50.0;

// Content sizes are in pixels, so callers divide by the backing scale to get points. A null view
// or one without an area measures 0, which the callers' "below 1" tests treat as nothing to place.
double contentWidth(const CView* view) { return view && view->area ? view->area->value(kVarWidth) : 0.0; }
double contentHeight(const CView* view) { return view && view->area ? view->area->value(kVarHeight) : 0.0; }

// A scale of zero or less becomes 1, because callers divide by the result.
double visualScaleOf(const CView* view)
{
    const double v = view && view->area ? view->area->scaleRecord()->visualScale : 1.0;
    return v > 0.0 ? v : 1.0;
}

// The largest overlap of rect with a screen's frame decides the screen.
const platform::ScreenInfo* screenHolding(const std::vector<platform::ScreenInfo>& screens,
                                          const platform::PointRect& rect)
{
    // Stays null when the rect overlaps no screen, so callers must have a fallback. The strict
    // comparison below lets the earlier screen win a tie.
    const platform::ScreenInfo* best = nullptr;
    double bestArea = 0.0;
    for (const platform::ScreenInfo& screen : screens)
    {
        // Right edge minus left edge of the shared part. A rect at x 1800, 400 wide, shares 120
        // with a screen spanning 0 to 1920 and 280 with one spanning 1920 to 3840, so the second
        // wins if the heights match. A gap gives a negative number, and both sides are tested
        // before multiplying because two negatives would make a positive area.
        const double w = std::min(rect.x + rect.w, screen.frame.x + screen.frame.w) - std::max(rect.x, screen.frame.x);
        const double h = std::min(rect.y + rect.h, screen.frame.y + screen.frame.h) - std::max(rect.y, screen.frame.y);
        if (w > 0.0 && h > 0.0 && w * h > bestArea)
        {
            bestArea = w * h;
            best = &screen;
        }
    }
    return best;
}

} // namespace

// The "opener" path is resolved from windowView, not from this renderer. Null covers an empty
// path, an object not found and an object that is no view; keepOnScreen then leaves the window
// where it is.
CView* CWindowRenderer::findOpenerView() const
{
    if (!windowView)
        return nullptr;
    const CString& path = windowView->getAttrString("opener");
    return path.isEmpty() ? nullptr : dynamic_cast<CView*>(windowView->findObject(path));
}

CError* CWindowRenderer::setPosition(const char* name, double value, bool runHandler)
{
    if (runHandler)
        return setAttrDouble(CString(name), value, true);
    // Stored without the handler, so that the window does not move yet; linked attributes still follow.
    CAttribute& attr = getAttributes().getOrAdd(name);
    attr.setDouble(value);
    return propagateAttrLinks(CString(name), attr);
}

// x and y are already in points, while the content size is in pixels and is divided by the backing
// scale: 1000 pixels at scale 1.5 become 667 points. Rounding here lets syncNativeFrame compare
// whole numbers. An embedded window gets no origin from x and y, since its place belongs to the
// host.
platform::PointRect CWindowRenderer::computeNativeFrame() const
{
    const double invB = 1.0 / getBackingScale();
    platform::PointRect frame;
    if (!isEmbedded)
    {
        frame.x = double(roundToInt<int32_t>(x));
        frame.y = double(roundToInt<int32_t>(y));
    }
    frame.w = double(roundToInt<int32_t>(contentWidth(windowView) * invB));
    frame.h = double(roundToInt<int32_t>(contentHeight(windowView) * invB));
    return frame;
}

// Settles x and y but makes no platform window; createWindowViews does that. The position starts
// at windowX and windowY, is shifted by the alignment, may be flipped above the opener or centred
// for the main window, and is finally clamped to the screen.
CError* CWindowRenderer::createWindow()
{
    const double wc = contentWidth(windowView);
    const double hc = contentHeight(windowView);
    // A null windowView measures 0 and leaves here too, so the code below may dereference it.
    if (wc < 1.0 || hc < 1.0)
        return nullptr;
    const CString& alignment = windowView->getAttrString("window-alignment");
    static const char* const kAlignments[] = {"bottom", "bottom-center", "bottom-local-center", "center",
                                              "center-overlay", "left", "right", "cursor"};
    // An empty alignment is not in the list either, so it is reported like an unknown one.
    if (std::none_of(std::begin(kAlignments), std::end(kAlignments),
                     [&alignment](const char* known) { return alignment == known; }))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", alignment);

    // The old value is saved and put back on both ways out, errors included, so a nested call does
    // not drop the guard of an outer one.
    const bool wasPlacing = m_settingPosition;
    m_settingPosition = true;
    CError* error = nullptr;
    const double b = getBackingScale();
    x = windowX;
    y = windowY;
    if (alignment == "cursor")
    {
        // The pointer position is used without scaling, plus a small offset. This branch returns
        // early, so a window placed at the cursor is neither flipped nor centred.
        CWindowSharedData* shared = sharedData.resolve();
        const double mouseX = shared ? shared->hidInfo.x : 0.0;
        const double mouseY = shared ? shared->hidInfo.y : 0.0;
        error = setPosition("x", mouseX + 5.0, true);
        if (!error)
            error = setPosition("y", mouseY + 3.0, true);
        if (!error)
            error = keepOnScreen();
        m_settingPosition = wasPlacing;
        return error ? fail(error) : nullptr;
    }

    if (alignment != "bottom")
        if (CView* opener = findOpenerView(); opener && opener->getRootCView())
        {
            // The rect is x, y, width and height. The dx and dy shifts run from the opener's
            // bottom-left corner, which is where windowX and windowY must lie for them to fit.
            // They are in the opener's pixels, whereas sx and sy come from this window's own size.
            const double* o = opener->lastTotalRect();
            const double ox = o[0], oy = o[1], ow = o[2], oh = o[3];
            const double rw = contentWidth(opener->getRootCView());
            const double rh = contentHeight(opener->getRootCView());
            double dx = 0.0, sx = 0.0, dy = 0.0, sy = 0.0;
            if (alignment == "bottom-center")
                dx = rw / 2 - ox, sx = -wc / 2;
            else if (alignment == "center")
                dx = rw / 2 - ox, sx = -wc / 2, dy = rh / 2 - (oy + oh), sy = -hc / 2;
            else if (alignment == "bottom-local-center")
                dx = ow / 2, sx = -wc / 2;
            else if (alignment == "center-overlay")
                dx = ow / 2, sx = -wc / 2, dy = oh / 2, sy = -hc / 2;
            else if (alignment == "left")
                dx = -ox, sx = -wc, dy = -(oy + oh);
            else if (alignment == "right")
                dx = rw - ox, dy = -(oy + oh);
            // Brings the opener's distances to this window's visual scale; sx and sy have it
            // already. For "center" with a root 800 wide, the opener at 100, a window 300 wide,
            // equal scales and a backing scale of 2: dx is 300, sx is -150, fx is 150, and x
            // becomes windowX + 75 points.
            const double ratio = getVisualScale() / visualScaleOf(opener);
            const double fx = dx * ratio + sx;
            // Without a shift x already holds windowX, so the handler is not run.
            if (fx != 0.0)
                error = setPosition("x", windowX + fx / b, true);
            const double fy = dy * ratio + sy;
            if (!error && fy != 0.0)
                error = setPosition("y", windowY + fy / b, true);
        }
    // The flip and the centring come before keepOnScreen, so the clamp applies to the final
    // position.
    if (!error)
        error = flipPopupAboveOpener();
    if (!error && isMainWindow && !isEmbedded)
    {
        platform::PointRect area;
        getMainScreenWorkArea(area);
        // Replaces whatever x the alignment gave. With a work area 1920 wide and content of 1600
        // pixels at scale 2, the window is 800 points wide and lies 560 from the area's left edge.
        error = setPosition("x", area.x + (area.w - wc / b) * 0.5, true);
        if (!error)
            error = setPosition("y", area.y + (area.h - hc / b) * 0.5, true);
    }
    if (!error)
        error = keepOnScreen();
    m_settingPosition = wasPlacing;
    return error ? fail(error) : nullptr;
}

CError* CWindowRenderer::keepOnScreen()
{
    // Only windows opened from a view: one placed by its own coordinates keeps the looser screen constraint.
    if (isEmbedded || !windowView || !findOpenerView())
        return nullptr;
    platform::WindowSystem* system = getWindowSystem();
    if (!system)
        return nullptr;
    const double invB = 1.0 / getBackingScale();
    const platform::PointRect rect{x, y, contentWidth(windowView) * invB, contentHeight(windowView) * invB};
    if (rect.w < 1.0 || rect.h < 1.0)
        return nullptr;
    const std::vector<platform::ScreenInfo> screens = system->display().screens();
    if (screens.empty())
        return nullptr;
    // The screen it mostly lies on; one lying on none comes back to the main screen.
    const platform::ScreenInfo* screen = screenHolding(screens, rect);
    // The screen is chosen by its full frame, but the window is kept inside the visible part.
    const platform::PointRect& s = (screen ? *screen : screens.front()).visibleFrame;
    if (s.w < 1.0 || s.h < 1.0)
        return nullptr;
    // A window larger than the screen keeps its top-left corner (its caption) on it.
    const double nx = std::max(s.x, std::min(s.x + s.w - rect.w, rect.x));
    // The outer max makes the top edge win. In an area from 0 to 1040, a window 300 tall at y 900
    // moves to 740; one 1200 tall gives -160 from the min and then 0.
    const double ny = std::max(s.y, std::min(s.y + s.h - rect.h, rect.y));
    // A difference within rounding does not run the move handler.
    if (!nearlyEqual(nx, rect.x))
        if (CError* error = setPosition("x", nx, true))
            return fail(error);
    if (!nearlyEqual(ny, rect.y))
        if (CError* error = setPosition("y", ny, true))
            return fail(error);
    return nullptr;
}

// Applies to the two alignments that open a pop-up below its opener. Returning null without a move
// means the pop-up stays below, whether it fits there or there is no room above.
CError* CWindowRenderer::flipPopupAboveOpener()
{
    if (!isPopupWindow || !windowView)
        return nullptr;
    const CString& alignment = windowView->getAttrString("window-alignment");
    if (alignment != "bottom" && alignment != "bottom-local-center")
        return nullptr;
    const double b = getBackingScale();
    const double h = contentHeight(windowView) / b;
    if (h < 1.0 || contentWidth(windowView) / b < 1.0)
        return nullptr;
    CView* opener = findOpenerView();
    CWindowRenderer* openerWindow = opener ? opener->getWindowRenderer() : nullptr;
    if (!openerWindow)
        return nullptr;
    platform::PointRect workArea, viewRect;
    if (!openerWindow->getScreenRects(workArea, viewRect))
        return nullptr;
    // The lowest bottom edge allowed: 990 for a work area from 0 to 1040.
    const double limit = workArea.y + workArea.h - kPopupMargin;

    double top = 0.0;
    if (windowView->getAttrBool("is-manual-coords"))
    {
        // With manual coordinates windowY itself is the edge to flip over. At windowY 900 and
        // height 200 the bottom would be 1100, past a limit of 990, so the top becomes 700.
        if (windowY + h <= limit)
            return nullptr;
        top = windowY - h;
    }
    else
    {
        // Multiplying by s / vO turns the opener's pixels into points at this window's visual
        // scale.
        const double s = getVisualScale() / b;
        const double vO = visualScaleOf(opener);
        const double* o = opener->lastTotalRect();
        const double openerTop = o[1] * s / vO;
        const double rh = contentHeight(opener->getRootCView());
        // Fitting below is not enough: the opener's middle must also lie in the upper half of its
        // root view. In a root 800 tall, an opener at 500 that is 40 tall has its middle at 520,
        // beyond 400, so the pop-up goes above even if it would fit below.
        if (y + h <= limit && o[3] / 2 * s / vO + openerTop <= rh / 2 * s / vO)
            return nullptr;
        // Rests the pop-up's bottom edge on the opener's top, counted from the measured origin of
        // the opener's window.
        top = viewRect.y + openerTop - h;
    }
    // Gives up when the space above would reach into the top margin, or when both the member and
    // the attribute already hold this position.
    if (top <= workArea.y + kPopupMargin || !(y != top || getAttrDouble("y") != top))
        return nullptr;
    y = top;
    // The move re-places the window: without the guard it would flip again from inside its own move.
    const bool wasPlacing = m_settingPosition;
    m_settingPosition = true;
    CError* error = setPosition("y", top, true);
    m_settingPosition = wasPlacing;
    return error ? fail(error) : nullptr;
}

CError* CWindowRenderer::createWindowViews()
{
    platform::WindowSystem* system = getWindowSystem();
    if (!system)
        return nullptr;
    // The host passes its window handle through this attribute of the root object. Windows other
    // than the main one ignore it and get a platform window of their own.
    CAttribute* parent = getRoot() ? getRoot()->getAttributes().find("ParentWindow") : nullptr;
    void* handle = parent ? parent->getPointer() : nullptr;
    if (isMainWindow && handle)
    {
        hostView = uint64_t(reinterpret_cast<uintptr_t>(handle));
        // Must be set before makeContent, which reads it to decide on file drops.
        isEmbedded = true;
        platform::WindowSpec spec;
        spec.kind = platform::WindowKind::Embedded;
        spec.parentHandle = hostView;
        // The origin is zero because the frame is relative to the host's window. The size is the
        // one last stored in nativeFrame.
        spec.frame = platform::PointRect{0.0, 0.0, double(nativeFrame[2]), double(nativeFrame[3])};
        // The old platform window goes before the content it was built on is replaced, and the new
        // content exists before the window that takes a reference to it. contentView merely
        // borrows the pointer that m_platformWindow owns.
        m_platformWindow.reset();
        m_content = makeContent();
        m_platformWindow = system->createWindow(spec, *m_content);
        contentView = m_platformWindow.get();
        if (contentView)
            contentView->show();
    }
    else
    {
        hostView = 0;
        createNativeWindow();
    }
    // A missing window is logged but not returned as an error, so contentView may be null later
    // and its users test for that.
    if (!contentView)
    {
        logWithContext(CString("The window system made no window."), getFullName());
        return nullptr;
    }

    if (isPopupWindow || isHelperWindow)
    {
        // Pop-ups and helpers poll the window they belong to with this timer, and close themselves
        // once it has moved.
        CAttributeMap initList;
        initList.getOrAdd("fps").setString(CString("{*/^ fps}"));
        CObject* timer = nullptr;
        if (CError* error = createChild(timer, getAttrString("timer-tag"), CString("popup-position-timer"), false,
                                        &initList, nullptr))
            return fail(error);
        listenTimer(timer, "popup-position-timer");
        // The first successful call just records the corner to compare with. Calling it now takes
        // that corner at once if the other window is realized; otherwise a later tick does.
        if (CError* error = onPopupPositionTimer())
            return fail(error);
    }
    return nullptr;
}

std::unique_ptr<CWindowContent> CWindowRenderer::makeContent()
{
    // Only an own window offers to take files; an editor inside a host's window never does.
    return std::make_unique<CWindowContent>(*this, !isEmbedded && getAttrBool("is-drop-files-enabled"));
}

void CWindowRenderer::createNativeWindow()
{
    isEmbedded = false;
    platform::WindowSystem* system = getWindowSystem();
    if (!system)
        return;
    platform::WindowSpec spec;
    // The first match decides, so a pop-up marked modal is created as Modal rather than PopUp.
    if (isMainWindow)
        spec.kind = platform::WindowKind::Main;
    else if (windowView && windowView->getAttrBool("is-modal-window"))
        spec.kind = platform::WindowKind::Modal;
    else if (isPopupWindow)
        spec.kind = platform::WindowKind::PopUp;
    else if (isHelperWindow)
        spec.kind = platform::WindowKind::Helper;
    else
        spec.kind = platform::WindowKind::Other;
    spec.frame = platform::PointRect{double(nativeFrame[0]), double(nativeFrame[1]), double(nativeFrame[2]),
                                     double(nativeFrame[3])};
    // The window's name for the window manager: the description gives "title" to the window.
    CString title = getAttrString("title");
    // The renderer's own title comes first; the view's is the fallback.
    if (title.isEmpty() && windowView)
        title = windowView->getAttrString("title");
    // A message on what the user asked for takes the keyboard even when it comes a turn later.
    spec.takesKeyboard = windowView && windowView->getAttrBool("takes-keyboard");
    spec.title.resize(title.utf8Size());
    title.writeUtf8(reinterpret_cast<uint8_t*>(spec.title.data()));
    if (!isMainWindow)
    {
        // Pop-ups of an editor inside a host's window stay windows of their own, kept above the host's window;
        // others belong to the window they were opened from.
        auto* root = dynamic_cast<CView*>(getParent());
        // The opener is reached through the parents here, not through the "opener" path: this
        // renderer's parent is the root view, whose parent is the view it was opened from.
        auto* openerView = root ? dynamic_cast<CView*>(root->getParent()) : nullptr;
        CWindowRenderer* opener = openerView ? openerView->getWindowRenderer() : nullptr;
        // A window must not be named as its own opener or owner.
        if (opener == this)
            opener = nullptr;
        spec.openedFrom = opener ? opener->contentView : nullptr;
        // An embedded outermost window gives transientFor, an outermost window of its own gives
        // owner, so the two are not set together.
        CWindowRenderer* outermost = findOutermostView(this);
        if (outermost && outermost != this && outermost->isEmbedded)
            spec.transientFor = outermost->contentView;
        else if (outermost && !outermost->isEmbedded && opener)
            spec.owner = opener->contentView;
    }
    m_platformWindow.reset();
    m_content = makeContent();
    m_platformWindow = system->createWindow(spec, *m_content);
    contentView = m_platformWindow.get();
    // Set for windows of their own; onMinimizeWindow tests it before minimising.
    nativeWindow = contentView;
}

// Compares with the frame last set, not with the window's real position, so a window the user has
// moved is not pulled back while the computed frame stays the same.
void CWindowRenderer::syncNativeFrame()
{
    isFrameSyncPending = false;
    const platform::PointRect frame = computeNativeFrame();
    const int32_t next[4] = {int32_t(frame.x), int32_t(frame.y), int32_t(frame.w), int32_t(frame.h)};
    if (std::equal(next, next + 4, nativeFrame))
        return;
    // Stored even when there is no platform window yet, so that one created later opens with this
    // frame.
    std::copy(next, next + 4, nativeFrame);
    if (!contentView)
        return;
    contentView->setFrame(frame);
    // The frame is in points, so the size is turned back into pixels to repaint the whole embedded
    // area.
    if (isEmbedded)
        contentView->invalidate(platform::PixelRect{0, 0, roundToInt<int32_t>(frame.w * getBackingScale()),
                                                    roundToInt<int32_t>(frame.h * getBackingScale())});
}

// False means there is no platform window to measure. True does not promise a work area: it stays
// empty when the window overlaps no screen or there is no window system.
bool CWindowRenderer::getScreenRects(platform::PointRect& workArea, platform::PointRect& viewRect) const
{
    if (!contentView)
        return false;
    // On the screen: an embedded window's frame is relative to the host's window, and an own one may have been
    // moved since its frame was set, so the origin is measured.
    viewRect = contentView->frame();
    // A closed window is not measured and keeps the origin from its frame.
    if (!contentView->isClosed())
    {
        const platform::PointPos origin = contentView->actualOrigin();
        viewRect.x = origin.x;
        viewRect.y = origin.y;
    }
    workArea = platform::PointRect{};
    if (platform::WindowSystem* system = getWindowSystem())
    {
        const std::vector<platform::ScreenInfo> screens = system->display().screens();
        if (const platform::ScreenInfo* screen = screenHolding(screens, viewRect))
            workArea = screen->visibleFrame;
    }
    return true;
}

// The first screen in the list is taken as the main one, as in keepOnScreen. The rect stays empty
// when there are no screens.
void CWindowRenderer::getMainScreenWorkArea(platform::PointRect& rect) const
{
    rect = platform::PointRect{};
    if (platform::WindowSystem* system = getWindowSystem())
    {
        const std::vector<platform::ScreenInfo> screens = system->display().screens();
        if (!screens.empty())
            rect = screens.front().visibleFrame;
    }
}

} // namespace ulm
