/*
 * Runs one window from creation to release, as a child of its window view. init registers the
 * window with the shared data, initChilds finds the timers, and the "content-ready" event leads to
 * realizeWindow, which builds the platform window and turns the timers' ticks into events of this
 * object. onPerformCloseWindow and detachFromParent both end in releaseNativeWindow, and
 * isRealized lets only the first of them do the work. Most errors are passed upwards through fail;
 * where a method cannot return one, it is logged and released on the spot. The queries at the end
 * convert between screen points and window pixels and walk up to the outermost window.
 */
#include "UI/CWindowRenderer.h"

#include <thread>

#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CStartup.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/CIntervalTimer.h"
#include "UI/CKeyFocus.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

} // namespace

CWindowRenderer::~CWindowRenderer()
{
    // A helper window holds the process-wide key focus too: it must not point at a renderer that is gone. The
    // platform window gives the keyboard back itself when it goes, so the record is cleared without it.
    contentView = nullptr;
    // Both pointers refer to the object m_platformWindow owns, so they are emptied before clearIf
    // looks at this renderer and before that object is destroyed.
    nativeWindow = nullptr;
    if (CKeyFocus* focus = CKeyFocus::find())
        focus->clearIf(this);
    // The platform window must not call back into a renderer that is gone.
    m_platformWindow.reset();
    // The glue goes after the platform window: the window reports to it, so it has to live longer.
    m_content.reset();
}

CObject* CWindowRenderer::create()
{
    // Nothing here keeps the pointer; the caller takes the new object over.
    return new CWindowRenderer;
}

void CWindowRenderer::setupClass(CClassRecord& record)
{
    // The names bound below are the contract with the rest of the tree. A handler that takes a
    // CAttributeMap needs the _ARGS form. The four timer events must also match the names
    // realizeWindow hands to listenTimer, or the ticks reach no handler.
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CWindowRenderer, "is-retina-mode", attrIsRetinaMode);
    // "x" and "y" share one handler, which is why they use the form that names the handler apart
    // from the attribute.
    ULM_BIND_ATTR_NAMED(record, kUnit, CWindowRenderer, "x", attrXY);
    ULM_BIND_ATTR_NAMED(record, kUnit, CWindowRenderer, "y", attrXY);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "activate-window", onActivateWindow);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "auto-click-timer", onAutoClickTimer);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "change-key-focus", onChangeKeyFocus);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "close-app", onCloseApp);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "close-window", onCloseWindow);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "constrain-window", onConstrainWindow);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "content-ready", onContentReady);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "deactivate-timer", onDeactivateTimer);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "deactivate-window", onDeactivateWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "drop-files", onDropFiles);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "focus-lost", onFocusLost);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "key-press", onKeyPress);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "key-release", onKeyRelease);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "minimize-window", onMinimizeWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "mouse-button", onMouseButton);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "mouse-exit", onMouseExit);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "mouse-move", onMouseMove);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "mouse-wheel", onMouseWheel);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "mouse-xbutton", onMouseXbutton);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "move-mouse-cursor", onMoveMouseCursor);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "paint", onPaint);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "perform-close-window", onPerformCloseWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "popup-changed", onPopupChanged);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "popup-close", onPopupClose);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "popup-position-timer", onPopupPositionTimer);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "render-timer", onRenderTimer);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "reset-auto-click", onResetAutoClick);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-actual-pos-timer", onUpdateActualPosTimer);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-pixel-size", onUpdatePixelSize);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "update-window-bounds", onUpdateWindowBounds);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-window-origin", onUpdateWindowOrigin);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "update-window-scale", onUpdateWindowScale);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "wrap-around-mouse-cursor", onWrapAroundMouseCursor);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "window-hidden", onWindowHidden);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "window-shown", onWindowShown);
}

CError* CWindowRenderer::fail(CError* error)
{
    // Adds this unit and the object's full name to an error on its way up. The error stays owned
    // by the chain of callers: whoever stops passing it on has to log and release it.
    return ULM_ERROR_PASS(error, kUnit, getFullName());
}

// ---- Life cycle

CError* CWindowRenderer::init()
{
    if (CError* error = CObject::init())
        return fail(error);

    char line[64];
    std::snprintf(line, sizeof line, "Open window on: %.4f s", getSecondsSinceStart());
    logWithContext(CString(line), getFullName());

    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    sharedData.init(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    // Read from the renderer's own attributes, unlike the helper and pop-up flags further down,
    // which come from the window view.
    isMainWindow = getAttrBool("is-main-window");

    // Everything below relies on a CView as direct parent, so any other parent ends init with an
    // error here.
    windowView = dynamic_cast<CView*>(getParent());
    if (!windowView)
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CWindow_init_NoRootView Unable to find root view.");
    // Writes this renderer's full name into the view's "window" attribute, which ties the view to
    // its renderer by name.
    if (CError* error = windowView->setAttrLiteral(CString("window"), getFullName(), true))
        return fail(error);
    if (CError* error = updateVisualScale(true))
        return fail(error);
    sectorMap = windowView->getSectorMap();
    if (!sectorMap)
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CWindow_init_NoSectorMap Unable to find sector map.");

    CWindowSharedData* shared = sharedData.get();
    // The shared data is optional: without it the window works unregistered, and the pop-up entry
    // below is left out too.
    if (shared)
        if (CError* error = shared->addWindow(this))
            return fail(error);

    std::thread::id bridgeThread;
    CObjectEventBridge* bridge = nullptr;
    // It is not enough that a bridge exists: it must belong to the calling thread, because the
    // renderer's events and its window work run on that one thread.
    if (!getEventBridge(bridgeThread, bridge) || bridgeThread != std::this_thread::get_id())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");

    windowX = windowView->getAttrInt("window-x");
    windowY = windowView->getAttrInt("window-y");
    // Runs the attribute handler although no platform window exists yet, so the handler has to
    // cope with a null contentView.
    if (CError* error = setPosition("x", windowX, true))
        return fail(error);
    if (CError* error = setPosition("y", windowY, true))
        return fail(error);

    isHelperWindow = windowView->getAttrBool("is-helper-window");
    isPopupWindow = windowView->getAttrBool("is-popup-window");
    // Records the opener together with this window. onPerformCloseWindow later asks the shared
    // data for that opener, runs its "popup-closed" event and clears the pair again.
    if (isPopupWindow && shared)
        shared->setPopupWindow(windowView->findObject(windowView->getAttrString("opener")), this);
    isWindowPositionStored = windowView->getAttrBool("is-window-position-stored");
    isWindowPositionStoredGlobally = windowView->getAttrBool("is-window-position-stored-globally");

    if (CError* error = pollInterface())
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::postInit()
{
    if (CError* error = CObject::postInit())
        return fail(error);
    // Announced here rather than in init, so a main window whose init failed never becomes the
    // shared main window.
    if (isMainWindow)
        if (CWindowSharedData* shared = sharedData.get())
            shared->setMainWindow(this);
    return nullptr;
}

CError* CWindowRenderer::initChilds()
{
    if (CError* error = CObject::initChilds())
        return fail(error);
    // Timers that do not apply stay null, and listenTimer and unlistenTimerObject skip null. With
    // an "auto-click-timeout" of 0 no auto-click timer is looked up; the render and position
    // timers are required for each window.
    if (windowView && windowView->getAttrDouble("auto-click-timeout") > 0.0)
        if (CError* error = findObjectChecked(autoClickTimer, CString(".auto-click-timer")))
            return fail(error);
    if (isPopupWindow)
        if (CError* error = findObjectChecked(deactivateTimer, CString(".deactivate-timer")))
            return fail(error);
    if (CError* error = findObjectChecked(renderTimer, CString(".render-timer")))
        return fail(error);
    if (CError* error = findObjectChecked(updateActualPosTimer, CString(".update-actual-pos-timer")))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onContentReady()
{
    // Success does not mean the window exists: realizeWindow also returns null when it has to
    // wait, hence the test of contentView below.
    if (CError* error = realizeWindow())
        return fail(error);
    // An embedded window is left out, since it lives inside the host's window.
    if (!isEmbedded && contentView)
    {
        // An own window the user will turn to (a tip is none) overtakes a step a click asked for to come later.
        if (!isHelperWindow)
            CKeyFocus::instance().interrupt();
        // An own window that opens while the editor's window is hidden waits for it.
        CWindowRenderer* outermost = findOutermostView(this);
        // Only noted, not shown: the flag marks the window as one kept back while the main window
        // is hidden.
        if (outermost && outermost != this && outermost->areOwnWindowsHidden)
            isHiddenWithEditor = true;
        else
        {
            contentView->show();
            contentView->raise();
        }
    }
    if (CError* error = constrainToScreen())
        return fail(error);
    CAttributeMap arguments;
    if (CWindowSharedData* shared = sharedData.get())
    {
        // Without shared data the map stays empty and onMouseMove runs without "x" and "y".
        arguments.getOrAdd("x").setDouble(shared->hidInfo.x);
        arguments.getOrAdd("y").setDouble(shared->hidInfo.y);
    }
    // Taking the position is no move of the user's: the window position is stored only after one.
    const bool moved = hasMouseMoved;
    CError* error = onMouseMove(arguments);
    // Put back before the error is examined, so that a failed move cannot leave the flag set
    // either.
    hasMouseMoved = moved;
    if (error)
        return fail(error);
    return nullptr;
}

void CWindowRenderer::listenTimer(CObject* timer, const char* ownEvent)
{
    // Turns the timer's "tick" into ownEvent on this object; ownEvent must be one of the events
    // bound in setupClass.
    if (timer)
        listenObject(timer->getFullName(), CString("tick"), CString(ownEvent));
}

void CWindowRenderer::unlistenTimerObject(CObject* timer)
{
    if (timer)
        unlistenObject(timer->getFullName(), CString("tick"));
}

CError* CWindowRenderer::realizeWindow()
{
    // Can be called at any time, and returns without an error while something is still missing.
    // The state test matters because initChilds fills in the timers that are listened to below.
    if (getState() < kStateChildsInit || !windowView || !windowView->area)
        return nullptr;
    // A view not yet laid out has no usable size: 0 by 300, for example, waits for a later call
    // instead of creating an empty window.
    if (windowView->area->value(kVarWidth) < 1.0 || windowView->area->value(kVarHeight) < 1.0)
        return nullptr;
    // From the second successful call on, only the geometry is brought up to date; the window and
    // the timer listeners are not set up twice.
    if (isRealized)
    {
        if (CError* error = updateWindowGeometry())
            return fail(error);
        return nullptr;
    }
    if (!getWindowSystem())
    {
        if (!m_noWindowSystemLogged)
            logWithContext(CString("No window system: the window is not realised."), getFullName());
        // This path can be taken on each call, so the message is written once per renderer.
        m_noWindowSystemLogged = true;
        return nullptr;
    }

    // A pop-up first takes the focus from whichever view has it, before its own window comes into
    // being.
    if (isPopupWindow)
        if (CWindowSharedData* shared = sharedData.get())
            if (CError* error = shared->setFocusView(nullptr, false))
                return fail(error);
    if (CError* error = createWindow())
        return fail(error);
    // Must come before computeNativeFrame, so that the frame is computed from the restored
    // position.
    if (CError* error = restoreWindowPosition())
        return fail(error);
    // The sector map gets the view's size in window pixels, while the frame below is in points.
    sectorMap->resize(windowView, windowView->area->value(kVarWidth), windowView->area->value(kVarHeight),
                      getVisualScale());
    const platform::PointRect frame = computeNativeFrame();
    // computeNativeFrame delivers whole points, so the casts drop no fraction.
    nativeFrame[0] = int32_t(frame.x);
    nativeFrame[1] = int32_t(frame.y);
    nativeFrame[2] = int32_t(frame.w);
    nativeFrame[3] = int32_t(frame.h);
    if (CError* error = createWindowViews())
        return fail(error);
    // No window was made, yet this is no error: isRealized stays false and a later call starts
    // over.
    if (!contentView)
        return nullptr;
    listenTimer(autoClickTimer, "auto-click-timer");
    listenTimer(deactivateTimer, "deactivate-timer");
    listenTimer(renderTimer, "render-timer");
    listenTimer(updateActualPosTimer, "update-actual-pos-timer");
    // Set last: any return before this leaves the next call to run the whole creation again.
    isRealized = true;
    return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow()
{
    // Hidden at once, even if the rest has to wait for a modal loop, so the user sees the window
    // go immediately.
    if (isRealized && nativeWindow && contentView)
        contentView->hide();
    CWindowSharedData* shared = sharedData.get();
    if (shared && shared->isDispatchingModalEvent)
    {
        // Closing inside a modal loop's dispatch would pull the window from under it: once more, later.
        CAttributeMap arguments;
        postBridgedEvent(getFullName(), CString("perform-close-window"), arguments);
        return nullptr;
    }
    if (isPopupWindow && shared)
    {
        // The opener hears of the close while this window is still registered as the pop-up. An
        // error from it ends the close here, before the entry is cleared and the window released.
        if (CObject* opener = shared->getPopupOpener())
            if (CError* error = opener->runEvent(CString("popup-closed")))
                return fail(error);
        shared->setPopupWindow(nullptr, nullptr);
    }
    releaseNativeWindow(true);
    // Kept as the last step, with no member used after it: the view being released is this
    // renderer's parent. A view without a parent has nobody to be released from and stays.
    if (windowView && windowView->getParent())
        windowView->releaseChildBridged();
    return nullptr;
}

void CWindowRenderer::releaseNativeWindow(bool stopTimers)
{
    // Makes a second call harmless: after onPerformCloseWindow has released the window, the call
    // from detachFromParent returns here.
    if (!isRealized)
        return;
    // A drag in progress hid the pointer: it ends first, showing the pointer in order.
    cancelHeldPress();
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->showCursorForced();
    if (stopTimers)
    {
        // unlistenTimer also sets the pointer to null, so these timers are no longer reachable
        // through the members afterwards.
        unlistenTimer(autoClickTimer);
        unlistenTimer(deactivateTimer);
        unlistenTimer(renderTimer);
    }
    // A helper window keeps its focus record at this point; the destructor clears it for every
    // kind of window.
    if (!isHelperWindow)
        if (CKeyFocus* focus = CKeyFocus::find())
            focus->clearIf(this);
    // Closing it is no close of the window by others.
    if (m_content)
        m_content->setDontNeedDestroyUlmWindow();
    // Closed, it reports nothing more; the object goes with the renderer or the next realisation.
    if (m_platformWindow)
        m_platformWindow->close();
    // From here on the renderer looks as it did before realisation, so realizeWindow can build a
    // new window. paintCount restarts because it counts from the realisation.
    hostView = 0;
    isRealized = false;
    isFrameSyncPending = false;
    isWindowHidden = false;
    isHiddenWithEditor = false;
    paintCount = 0;
    nativeWindow = nullptr;
    contentView = nullptr;
}

void CWindowRenderer::detachFromParent()
{
    // Comes first, while the platform window still exists and its position can be taken.
    storeWindowPosition();
    if (windowView)
    {
        const CString& tag = windowView->getAttrString("window-tag");
        // The outermost window's view keeps the tags of pop-ups; an untagged window has no entry
        // to drop.
        if (!tag.isEmpty())
            if (CView* outermost = windowView->getOutermostWindowView())
                outermost->forgetPopupTag(tag);
    }
    if (CWindowSharedData* shared = sharedData.resolve())
        if (CError* error = shared->removeWindow(this))
        {
            // This method returns nothing, so the error ends here, and the remaining teardown
            // still runs.
            CError::log(error);
            CError::release(error);
        }
    // Does nothing after a regular close. Otherwise the window goes now, before the base class
    // cuts the link to the parent, which getWindowView and getWindowSystem may still need.
    releaseNativeWindow(false);
    CObject::detachFromParent();
}

// ---- Queries

platform::PointPos CWindowRenderer::getActualPosition()
{
    // Quiet, so the attributes are left alone and asking for the position sets off no handlers. If
    // the refresh fails, the last measured position is returned.
    if (CError* error = updateActualPosition(true))
    {
        CError::log(error);
        CError::release(error);
    }
    return platform::PointPos{actualX, actualY};
}

platform::PointRect CWindowRenderer::getWindowRect() const
{
    // The method is const for its callers but still refreshes actualX and actualY, hence the cast.
    if (CError* error = const_cast<CWindowRenderer*>(this)->updateActualPosition(true))
    {
        CError::log(error);
        CError::release(error);
    }
    platform::PointRect rect{actualX, actualY, 0.0, 0.0};
    CView* view = getWindowView();
    if (view && view->area)
    {
        // The view's size is in window pixels: 1600 by 1000 at a backing scale of 2 gives 800 by
        // 500 points. Without a view the size stays 0 by 0.
        const double invB = 1.0 / getBackingScale();
        rect.w = view->area->value(kVarWidth) * invB;
        rect.h = view->area->value(kVarHeight) * invB;
    }
    return rect;
}

platform::PointPos CWindowRenderer::screenToWindowPixels(double screenX, double screenY) const
{
    const double b = getBackingScale();
    // Uses the position as last measured, without a refresh. With actualX 100 and a scale of 2,
    // screenX 150 gives 100 pixels; a point left of the window gives a negative value.
    return platform::PointPos{(screenX - actualX) * b, (screenY - actualY) * b};
}

CView* CWindowRenderer::getWindowView() const
{
    // Before init has set windowView, the parent is tried instead, so the queries built on this
    // already work early.
    return windowView ? windowView : dynamic_cast<CView*>(getParent());
}

CSectorMap* CWindowRenderer::getSectorMap() const
{
    CView* view = getWindowView();
    return view ? view->getSectorMap() : nullptr;
}

double CWindowRenderer::getBackingScale() const
{
    CView* view = getWindowView();
    const double b = view && view->area ? view->area->scaleRecord()->pixelRatio : 1.0;
    // A ratio of 0, a negative one or NaN fails the comparison and becomes 1.0, which lets
    // getWindowRect divide by the result.
    return b > 0.0 ? b : 1.0;
}

double CWindowRenderer::getVisualScale() const
{
    CView* view = getWindowView();
    const double v = view && view->area ? view->area->scaleRecord()->visualScale : 1.0;
    return v > 0.0 ? v : 1.0;
}

platform::WindowSystem* CWindowRenderer::getWindowSystem() const
{
    CObject* root = getRoot();
    CAttribute* attr = root ? root->getAttributes().find("WindowSystem") : nullptr;
    // The attribute holds a bare pointer and the cast checks nothing: whoever sets it must store
    // exactly a platform::WindowSystem pointer.
    return attr ? static_cast<platform::WindowSystem*>(attr->getPointer()) : nullptr;
}

CWindowRenderer* findOutermostView(CWindowRenderer* renderer)
{
    // Each step goes up the tree, but the "window" attributes come from the description: a chain that loops
    // is cut after a bound.
    CWindowRenderer* current = renderer;
    // For a pop-up opened from a pop-up of the main window, two steps lead to the main window and
    // the third finds no opener and stops. A null renderer skips the loop and null is returned; a
    // loop in the chain ends after 64 steps at whichever window was reached.
    for (int32_t steps = 0; current && steps < 64; ++steps)
    {
        auto* root = dynamic_cast<CView*>(current->getParent());
        auto* opener = root ? dynamic_cast<CView*>(root->getParent()) : nullptr;
        CWindowRenderer* next = opener ? opener->getWindowRenderer() : nullptr;
        // A view that names its own window as the next one would make no progress, so it counts as
        // the end of the chain.
        if (!next || next == current)
            break;
        current = next;
    }
    return current;
}

} // namespace ulm
