// Mouse input of a window: presses and releases, moves and wheel steps routed into the view tree with the
// mouse state all windows of the editor share (the button held, the pressed view, the capturing view), the
// mouse leaving the window, the auto-click over text views, and moving or wrapping the system cursor.
#include "UI/CWindowRenderer.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Platform/WindowSystem.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

using namespace windowinput;

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";
// The value of pressedButton while no press is held; CWindowContent passes the same code for plain
// moves and the wheel.
constexpr int32_t kNoButton = 63;
constexpr int32_t kLeft = platform::kButtonCodeLeft;
constexpr int32_t kRight = platform::kButtonCodeRight;
// The wrap-around keeps the cursor this many points inside the visible frame.
constexpr double kWrapMargin = 70.0;

// One axis of the wrap-around: past the far margin back by the frame less both margins, then the same forwards.
double wrapCoordinate(double p, double origin, double length)
{
    double wrapped = p;
    // With origin 0 and length 1000, a p of 950 is past 930 and becomes 950 - 860 = 90, as far
    // past the near margin as it was past the far one. At exactly 930 it stays.
    if (p > origin + length - kWrapMargin)
        wrapped = p - (length - 2.0 * kWrapMargin);
    // Tests the result of the first step, which lands above origin + margin, so a coordinate just
    // moved back is not moved forwards again. In the same frame a p of 50 becomes 910.
    if (wrapped < origin + kWrapMargin)
        wrapped += length - 2.0 * kWrapMargin;
    return wrapped;
}

// The platform's held-button bit of the press held now; 0 for a button whose state the platform does not give.
uint32_t heldBitOf(const CWindowSharedData& shared)
{
    // A simulated right click is recorded as kRight while the finger is on the left button, so the
    // left bit is the one to watch.
    if (shared.pressedButton == kLeft || (shared.pressedButton == kRight && shared.isRightClickSimulated))
        return platform::kButtonLeft;
    if (shared.pressedButton == kRight)
        return platform::kButtonRight;
    // The extra buttons end up as 0, which endPressNotHeld and checkHeldPress take as "cannot
    // tell" and leave the press alone.
    return shared.pressedButton == 2 ? uint32_t(platform::kButtonMiddle) : 0u;
}

// The cancel a release elsewhere sends the pressed view; an error is logged.
void cancelPressedView(CView* pressed, int32_t button)
{
    // Callers clear the shared press state before coming here, so whatever the cancel handler runs
    // finds no press held.
    if (!pressed || pressed->isGoing() || isDisabledInChain(pressed))
        return;
    if (CError* error = pressed->runEvent(CString(button == kLeft ? "mouse-cancel" : "mouse-cancel-r")))
    {
        CError::log(error);
        CError::release(error);
    }
}

} // namespace

bool CWindowRenderer::isViewWithin(const CObject* a, const CObject* b)
{
    // Containment is decided by full names, not by walking parents. A view is within itself, null
    // is within nothing, and a container with an empty full name holds nothing but itself.
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    return !b->getFullName().isEmpty() && a->isNamePrefixOf(b->getFullName());
}

bool CWindowRenderer::isBlocked() const
{
    // The flag may sit on the renderer or on its window view; either one is enough.
    return getAttrBool("is-blocked") || (windowView && windowView->getAttrBool("is-blocked"));
}

CError* CWindowRenderer::setViewCoordinates(CAttributeMap& out, CView* target)
{
    // The coordinates belong to the target's own window, which may be another than the one that
    // heard the event, as with a capture or a pop-up. They count from the view's last drawn
    // rectangle: a pointer at 300, 120 over an edge at 250, 100 gives 50, 20. Under a capture they
    // can be negative. The caller has already checked that the shared data exists.
    CWindowRenderer* window = target->getWindowRenderer();
    if (!window)
        window = this;
    if (CError* error = window->updateActualPosition(true))
        return fail(error);
    const CHIDInfo& hid = sharedData.get()->hidInfo;
    const platform::PointPos at = window->screenToWindowPixels(hid.x, hid.y);
    const double* edge = target->lastTotalRect();
    out.getOrAdd("x").setDouble(at.x - edge[0]);
    out.getOrAdd("y").setDouble(at.y - edge[1]);
    return nullptr;
}

// ---- presses and releases

CError* CWindowRenderer::onMouseButton(CAttributeMap& arguments)
{
    // Works in stages that depend on their order: settle which button is held, find the target,
    // cancel the old press or close the pop-up, then record the press, run the view event and
    // bring hover and hint up to date.
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    shared->hidInfo.setMouseAttrs(arguments, false);
    // A button event arrived, so the two-look count in checkHeldPress starts over.
    shared->isHeldButtonSeenUp = false;
    int32_t button = argInt(arguments, "button");
    const bool isDown = argBool(arguments, "is-button-down");

    if (isDown)
    {
        // Remembered from the press because CWindowContent sets this argument on presses only; the
        // release arrives as a plain left one and is turned back into a right one below.
        shared->isRightClickSimulated = argBool(arguments, "is-right-click-simulated");
        if (CError* error = updateActualPosition(true))
            return fail(error);
        // The release of the held button got lost: this press starts afresh.
        if (shared->pressedButton == button)
            shared->pressedButton = kNoButton;
        // One press at a time: with the left button held, a right press stops here, and its
        // release is dropped further down because 82 is not the held 76.
        if (shared->pressedButton != kNoButton)
            return nullptr;
        shared->pressedButton = button;
    }
    else
    {
        if (button == kLeft && shared->isRightClickSimulated)
            button = kRight;
        if (CError* error = updateActualPosition(true))
            return fail(error);
        if (shared->pressedButton != button)
        {
            // A stray release while nothing is held still ends a leftover capture, so later moves
            // are not tied to that view.
            if (shared->pressedButton == kNoButton)
                shared->captureViewPath = CString();
            return nullptr;
        }
        // Cleared before any view runs, so a move delivered from a handler already reports no held
        // button.
        shared->pressedButton = kNoButton;
    }

    CView* hit = shared->findViewAt(this, false, true);
    // Capture and press are shared as paths and looked up again for each event, so no view pointer
    // is kept from one event to the next.
    CView* capture = resolveView(*this, shared->captureViewPath);
    CView* pressed = resolveView(*this, shared->pressedViewPath);
    CObject* opener = shared->getPopupOpener();
    CView* popupView = shared->getPopupWindowView();

    CView* target = nullptr;
    if (capture)
    {
        // A capturing view takes everything, unless it lets its children in: then a hit inside it
        // goes to the hit view and a hit elsewhere to the capture. With no hit at all the target
        // stays null and no press or release is delivered.
        if (!capture->isInterceptingAllowChilds)
            target = capture;
        else if (hit)
            target = isViewWithin(hit, capture) ? hit : capture;
        // A capture lasts until the release of the held button, even if that release is not
        // delivered to a view below.
        if (!isDown)
            shared->captureViewPath = CString();
    }
    else
    {
        // The screenshot comes on top of the press: once it has run without error, the double
        // click goes on to its target as usual.
        if (isDown && argBool(arguments, "is-double-click"))
            if (CView* top = shared->findViewAt(this, false, false))
            {
                const CString& path = top->getAttrString("is-screenshot-on-double-click");
                if (CObject* shooter = path.isEmpty() ? nullptr : top->findObject(path))
                    if (CError* error = shooter->runEvent(CString("take-screenshot")))
                        return fail(error);
            }
        target = hit;
        while (target && target->isClickThrough())
            target = target->getParentCView();
        if (!target && isDown && popupView)
        {
            // A click on empty space closes the pop-up and does nothing else.
            if (CError* error = popupView->runEvent(CString("close-window")))
                return fail(error);
            // The button stays recorded as held, so the matching release passes the check above
            // rather than counting as a stray one.
            return nullptr;
        }
    }

    // What the views run from here (a cancelled press, the pop-up closing, the press or release itself, and the
    // listeners of those) may destroy a view found here or its window: that waits until this event is over, and a
    // view on its way out is asked nothing more.
    CDestroyGuard targetGuard(target);
    CDestroyGuard pressedGuard(pressed);
    CDestroyGuard popupGuard(popupView);
    if (!isDown && pressed)
    {
        // A release away from the pressed view sends that view a cancel. The exception is a press
        // on the drop-down's opener released inside its pop-up, which picks an item and so is no
        // aborted click.
        const bool intoPopup = pressed == opener && target && isViewWithin(target, popupView);
        if (target != pressed && !intoPopup && !isDisabledInChain(pressed))
            if (CError* error = pressed->runEvent(CString(button == kLeft ? "mouse-cancel" : "mouse-cancel-r")))
                return fail(error);
        shared->pressedViewPath = CString();
    }
    if (target && target->isGoing())
        return nullptr;

    // A drop-down stays open when the button that opened it is released over that button.
    if (!isDown && popupView && opener && target == opener &&
        !target->getAttrBool("is-drop-down-behavior-disabled"))
        return nullptr;
    if (!target)
        return nullptr;

    // With no pop-up open, a release on a view inside the pressed one, in the same window, is
    // retargeted to the pressed view. Without this it would fail the target != pressed test below
    // and be dropped.
    if (!isDown && !popupView && pressed && pressed != target && !pressed->isGoing() &&
        target->isNamePrefixOf(pressed->getFullName()) &&
        target->getWindowRenderer() == pressed->getWindowRenderer())
        target = pressed;

    // Unlike a click on empty space, a press on a view outside the pop-up closes it and then still
    // reaches that view, provided closing did not destroy it.
    if (isDown && popupView && opener && !isViewWithin(target, popupView) && !popupView->isGoing())
    {
        if (CError* error = popupView->runEvent(CString("close-window")))
            return fail(error);
        if (target->isGoing())
            return nullptr;
    }

    // Only the view that got the press may get the release. The pointer was resolved before its
    // path was cleared above, so it can still be compared here.
    if (!isDown && target != pressed)
    {
        // A press on a drop-down button, a drag into its list and a release on an item.
        const bool fromOpener = pressed && opener && isViewWithin(pressed, opener);
        if (!(popupView && fromOpener && isViewWithin(target, popupView)))
            return nullptr;
    }

    // Checked before the press is recorded, so a blocked window gets neither the pressed view, nor
    // the focus, nor a capture.
    CWindowRenderer* targetWindow = target->getWindowRenderer();
    if (!targetWindow || targetWindow->isBlocked())
        return nullptr;
    CAttributeMap event;
    if (CError* error = setViewCoordinates(event, target))
        return fail(error);
    for (const char* name : {"is-alt", "is-ctrl", "is-shift"})
        copyArg(event, arguments, name);

    const char* eventName = nullptr;
    if (isDown)
    {
        // Recorded before the focus moves and the event runs, so that code they trigger, such as
        // cancelHeldPress, can find the view.
        shared->setPressedView(target);
        // A left press moves the key focus, and so does a right press except over a text view,
        // where the focus stays as it is. The extra buttons never move it here, nor does a press
        // heard by a helper window.
        if (button == kLeft || (button == kRight && !dynamic_cast<CTextView*>(target)))
        {
            if (!isHelperWindow)
                if (CError* error = shared->setFocusView(target, false))
                    return fail(error);
            shared->setLastPressedWindow(this);
        }
        // From here until the release, moves and wheel steps go to this view by way of
        // captureViewPath.
        if (target->isIntercepting)
            shared->setCaptureView(target);
        copyArg(event, arguments, "is-double-click");
        eventName = button == kLeft ? "mouse-press" : "mouse-press-r";
    }
    else
        eventName = button == kLeft ? "mouse-release" : "mouse-release-r";

    // Extra buttons share the held-button and target rules above and differ only in the event name
    // chosen here. copyArg writes an empty attribute for a flag the incoming map lacks.
    if (argInt(arguments, "xbutton") > 0)
    {
        event.getOrAdd("xbutton").setInt(argInt(arguments, "xbutton"));
        copyArg(event, arguments, "is-xbutton1");
        copyArg(event, arguments, "is-xbutton2");
        eventName = isDown ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }

    // The focus moving may have run commands that destroyed the view.
    if (isDisabledInChain(target) || target->isGoing())
        return nullptr;
    if (CError* error = target->runEvent(CString(eventName), event))
        return fail(error);
    if (target->isGoing())
        return nullptr;
    if (CError* error = target->requestViewAreaUpdate())
        return fail(error);

    // Looked up afresh, since the handler may have changed what lies under the mouse.
    CView* top = shared->findViewAt(this, false, false);
    if (top != target)
        if (CError* error = shared->updateTopView(top))
            return fail(error);
    CView* hint = shared->findViewAt(this, true, false);
    if (hint != target)
    {
        if (CError* error = shared->setHintSource(hint, nullptr))
            return fail(error);
        // With the flag down, onMouseExit does nothing for that window until the next delivered
        // move sets it again.
        targetWindow->isMouseInside = false;
    }
    return nullptr;
}

CError* CWindowRenderer::onMouseXbutton(CAttributeMap& arguments)
{
    // The "xbutton" argument in the map is what tells the shared handler to use the extra-button
    // event names.
    return onMouseButton(arguments);
}

// ---- moves, wheel steps and the mouse leaving

CError* CWindowRenderer::onMouseMove(CAttributeMap& arguments)
{
    // Serves wheel steps as well: a nonzero "delta" makes the view event a wheel step, anything
    // else a move. Target, hover and hint are worked out the same way for both.
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    hasMouseMoved = true;
    shared->hidInfo.setMouseAttrs(arguments, false);
    if (CError* error = updateActualPosition(true))
        return fail(error);

    CView* capture = resolveView(*this, shared->captureViewPath);
    CView* top = shared->findViewAt(this, false, false);
    CView* hint = shared->findViewAt(this, true, false);
    CView* hoverOther = nullptr;
    CView* target = nullptr;
    if (capture)
    {
        if (capture->isInterceptingHoverOther)
        {
            // The view really under the mouse while another one captures; it gets a move of its
            // own after the target's.
            hoverOther = top;
            while (hoverOther && hoverOther->isDecorative())
                hoverOther = hoverOther->getParentCView();
        }
        // onMouseExit returns at once while a capture view resolves, so here the move is dropped
        // and the hover stays as it was.
        if (capture->isInterceptingAllowChilds && !top)
            return onMouseExit();
        if (capture->isInterceptingAllowChilds && isViewWithin(top, capture))
            target = top;
        else
        {
            target = capture;
            // While the cursor is hidden, the hint stays with the capturing view instead of
            // following whatever lies under the pointer.
            if (shared->hidInfo.isCursorHidden)
                hint = capture;
        }
    }
    else
    {
        if (!top)
            return onMouseExit();
        target = top;
    }
    // Decorative views take no moves; the nearest ancestor that is not decorative does.
    while (target && target->isDecorative())
        target = target->getParentCView();
    if (!target)
        return nullptr;
    CWindowRenderer* targetWindow = target->getWindowRenderer();
    if (targetWindow && targetWindow->isBlocked())
        return nullptr;
    // What the views run from here (their hover, moves and wheel steps, and the listeners of those) may destroy a
    // view found here or its window: that waits until this move is over, and a view on its way out is asked
    // nothing more.
    CDestroyGuard targetGuard(target);
    CDestroyGuard otherGuard(hoverOther);
    CDestroyGuard hintGuard(hint);
    // Evaluated at each use, not once, because a handler run in between may have sent the hint
    // view on its way out; null is passed then.
    auto liveHint = [&hint]() { return hint && !hint->isGoing() ? hint : nullptr; };

    // Outside an open pop-up the hover and hint follow the mouse before the move is delivered.
    CWindowRenderer* popup = shared->getPopupWindow();
    CObject* opener = shared->getPopupOpener();
    // The opener and the views in it are left out, as is the pop-up's own window; for those, hover
    // and hint are settled only after the move is delivered.
    if (popup && targetWindow != popup && !(opener && isViewWithin(target, opener)))
    {
        if (CError* error = shared->updateTopView(hoverOther ? hoverOther : target))
            return fail(error);
        if (CError* error = shared->setHintSource(liveHint(), nullptr))
            return fail(error);
    }
    if (!targetWindow)
        return nullptr;
    // Set on the target's window, not necessarily this one; onMouseExit needs it to do anything.
    targetWindow->isMouseInside = true;

    // The view event of a move or wheel step for one view.
    auto build = [&](CView* view, CAttributeMap& event) -> CError* {
        if (CError* error = setViewCoordinates(event, view))
            return error;
        // The button held now, or 63 for none, not the "button" of the incoming map.
        event.getOrAdd("button").setInt(shared->pressedButton);
        for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
            copyArg(event, arguments, name);
        return nullptr;
    };
    if (!isDisabledInChain(target) && !target->isGoing())
    {
        CAttributeMap event;
        if (CError* error = build(target, event))
            return fail(error);
        // Hosts and platforms give steps of any size: the views take one step either way.
        const double delta = argDouble(arguments, "delta");
        // A step of -3.5 reaches the view as -1. A missing or non-finite delta reads as 0, so such
        // a wheel event is delivered as a move.
        if (delta != 0.0)
        {
            event.getOrAdd("delta").setInt(delta > 0.0 ? 1 : -1);
            if (CError* error = target->runEvent(CString("mouse-wheel"), event))
                return fail(error);
        }
        else
        {
            if (CError* error = target->runEvent(CString("mouse-move"), event))
                return fail(error);
            CAttributeMap other;
            // Only moves are doubled to the view under the mouse; a wheel step goes to the target
            // alone. The coordinates are rebuilt because they are relative to each view.
            if (hoverOther && hoverOther != target && !hoverOther->isGoing())
            {
                if (CError* error = build(hoverOther, other))
                    return fail(error);
                if (CError* error = hoverOther->runEvent(CString("mouse-move"), other))
                    return fail(error);
            }
        }
    }

    if (target->isGoing())
        return nullptr;
    // During a capture the top view is left alone here, so a drag across other views does not
    // change their hover; the hint is still updated.
    if (!capture)
        if (CError* error = shared->updateTopView(target))
            return fail(error);
    if (CError* error = shared->setHintSource(liveHint(), nullptr))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onMouseWheel(CAttributeMap& arguments)
{
    return onMouseMove(arguments);
}

CError* CWindowRenderer::onMouseExit()
{
    CWindowSharedData* shared = sharedData.get();
    // Leaving the window in the middle of a captured drag changes nothing, since the capturing
    // view goes on receiving the moves.
    if (!shared || !isMouseInside || isBlocked() || resolveView(*this, shared->captureViewPath))
        return nullptr;
    // Lowered first, so a second exit without a move in between does nothing.
    isMouseInside = false;
    if (CError* error = shared->updateTopView(nullptr))
        return fail(error);
    if (CError* error = shared->setHintSource(nullptr, this))
        return fail(error);
    return nullptr;
}

bool CWindowRenderer::sendMouseWheel(double distance)
{
    CWindowSharedData* shared = sharedData.get();
    // False means that no event was run. Once it has run the result is true even if a handler
    // failed, because the error is logged and released here.
    if (!shared || !std::isfinite(distance) || distance == 0.0)
        return false;
    shared->readMouseLocation(false, false);
    const CHIDInfo& hid = shared->hidInfo;
    CAttributeMap arguments;
    // Passed on in full; onMouseMove uses only its sign.
    arguments.getOrAdd("delta").setDouble(distance);
    arguments.getOrAdd("x").setDouble(hid.x);
    arguments.getOrAdd("y").setDouble(hid.y);
    arguments.getOrAdd("is-button-l").setInt(hid.isButtonL ? 1 : 0);
    arguments.getOrAdd("is-button-r").setInt(hid.isButtonR ? 1 : 0);
    arguments.getOrAdd("is-alt").setInt(hid.isAlt ? 1 : 0);
    arguments.getOrAdd("is-ctrl").setInt(hid.isCtrl ? 1 : 0);
    arguments.getOrAdd("is-shift").setInt(hid.isShift ? 1 : 0);
    if (CError* error = runEvent(CString("mouse-wheel"), arguments))
    {
        CError::log(error);
        CError::release(error);
    }
    return true;
}

void CWindowRenderer::cancelHeldPress()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (!shared || shared->pressedViewPath.isEmpty())
        return;
    CView* pressed = resolveView(*this, shared->pressedViewPath);
    // Acts only for a press on a view of this window; a press held in another window is left
    // untouched.
    if (!pressed || pressed->getWindowRenderer() != this)
        return;
    // Saved before the reset, because the button decides between "mouse-cancel" and
    // "mouse-cancel-r".
    const int32_t button = shared->pressedButton;
    shared->pressedViewPath = CString();
    shared->pressedButton = kNoButton;
    // Unlike endPressNotHeld, this drops the capture only if the pressed view itself holds it.
    if (resolveView(*this, shared->captureViewPath) == pressed)
        shared->captureViewPath = CString();
    cancelPressedView(pressed, button);
}

void CWindowRenderer::endPressNotHeld(uint32_t buttonsHeld)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (!shared || shared->pressedButton == kNoButton)
        return;
    const uint32_t bit = heldBitOf(*shared);
    // The press ends only when its own button is missing from the mask: with the left button
    // pressed, a move that reports only the right one held ends it. Passing 0 ends any press whose
    // button can be watched.
    if (bit == 0 || (buttonsHeld & bit) != 0)
        return;
    CView* pressed = resolveView(*this, shared->pressedViewPath);
    // The cancel handler may destroy the view; the guard delays that until this method is done
    // with it.
    CDestroyGuard guard(pressed);
    const int32_t button = shared->pressedButton;
    shared->pressedButton = kNoButton;
    shared->pressedViewPath = CString();
    shared->captureViewPath = CString();
    shared->isHeldButtonSeenUp = false;
    cancelPressedView(pressed, button);
}

void CWindowRenderer::checkHeldPress()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared || shared->pressedButton == kNoButton)
        return;
    const uint32_t bit = heldBitOf(*shared);
    CView* pressed = resolveView(*this, shared->pressedViewPath);
    platform::Display* display = shared->getDisplay();
    // Only the window of the pressed view checks, or the main window when no view resolves.
    // Otherwise several windows sharing isHeldButtonSeenUp could use up both looks in one round.
    if (bit == 0 || (pressed ? pressed->getWindowRenderer() != this : !isMainWindow) || !display)
        return;
    // It takes two looks in a row with the button up to end the press. A release event still on
    // its way can thus arrive after the first look and end the press normally; seeing the button
    // down again restarts the count.
    if (display->pointerState().buttonsHeld & bit)
        shared->isHeldButtonSeenUp = false;
    else if (!shared->isHeldButtonSeenUp)
        shared->isHeldButtonSeenUp = true;
    else
        endPressNotHeld(0);
}

// ---- auto-click over text views

CError* CWindowRenderer::onAutoClickTimer()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared || !windowView)
        return nullptr;
    const double now = shared->frameTime;
    const double timeout = windowView->getAttrDouble("auto-click-timeout");
    // A time below 1.0 means not yet armed: the first tick only sets the deadline. With a frame
    // time of 20 and a timeout of 1.5, nothing fires before 21.5.
    if (nextAutoClickTime < 1.0)
    {
        nextAutoClickTime = now + timeout;
        return nullptr;
    }
    if (now < nextAutoClickTime)
        return nullptr;
    // Rearmed before the target is looked for, so a tick that finds no text view also waits a full
    // timeout.
    nextAutoClickTime = now + timeout;

    CView* target = shared->findViewAt(this, false, false);
    while (target && target->isClickThrough())
        target = target->getParentCView();
    // The view must be a text view of this very window, enabled along its whole parent chain.
    if (!target || !dynamic_cast<CTextView*>(target) || isDisabledInChain(target) ||
        target->getWindowRenderer() != this || isBlocked())
        return nullptr;
    CAttributeMap event;
    if (CError* error = setViewCoordinates(event, target))
        return fail(error);
    if (CError* error = target->runEvent(CString("auto-click"), event))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick()
{
    CWindowSharedData* shared = sharedData.get();
    // Pushes the deadline a full timeout away from now, whether or not one was pending.
    if (shared && windowView)
        nextAutoClickTime = shared->frameTime + windowView->getAttrDouble("auto-click-timeout");
    return nullptr;
}

// ---- the system cursor

CError* CWindowRenderer::onMoveMouseCursor(CAttributeMap& arguments)
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    const platform::PointPos to{argDouble(arguments, "x"), argDouble(arguments, "y")};
    CHIDInfo& hid = shared->hidInfo;
    // Current and last position are set together, so the jump leaves no difference between them.
    hid.x = hid.lastX = to.x;
    hid.y = hid.lastY = to.y;
    // The drags take the jump as their new reference, not as movement.
    shared->notifyHIDUpdate();
    if (platform::Display* display = shared->getDisplay())
        display->warpPointer(to);
    return nullptr;
}

CError* CWindowRenderer::onWrapAroundMouseCursor()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    const double px = shared->hidInfo.x;
    const double py = shared->hidInfo.y;
    platform::PointRect visible;
    if (!getScreenVisibleRect(px, py, visible))
        return nullptr;
    const double x = wrapCoordinate(px, visible.x, visible.w);
    const double y = wrapCoordinate(py, visible.y, visible.h);
    // Exact comparison works here because wrapCoordinate returns its input unchanged when neither
    // margin is crossed.
    if (x == px && y == py)
        return nullptr;
    CAttributeMap arguments;
    arguments.getOrAdd("x").setDouble(x);
    arguments.getOrAdd("y").setDouble(y);
    arguments.getOrAdd("is-skip-update").setInt(1);
    arguments.getOrAdd("is-wrap-around").setInt(1);
    // Run as an event instead of a direct call, so the two flags travel with it; onMoveMouseCursor
    // itself reads only "x" and "y".
    if (CError* error = runEvent(CString("move-mouse-cursor"), arguments))
        return fail(error);
    return nullptr;
}

} // namespace ulm
