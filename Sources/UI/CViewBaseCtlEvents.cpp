/*
 * Ties input event names to virtual handlers and gives each handler its behaviour for a plain
 * view. The pointer events that a plain view answers go through one helper, which runs the
 * commands under the same name; enter and exit also switch the "hover" state once those commands
 * are done. The other handlers succeed without doing anything, so a control that wants such an
 * event overrides its handler. Failures travel upward as returned CError pointers, with nullptr
 * for success, and each level that passes one on adds this unit and the view's full name.
 */
#include "UI/CViewBaseCtlEvents.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CViewBasePlacement.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewBaseCtlEvents";

} // namespace

void CViewBaseCtlEvents::setupClass(CClassRecord& record)
{
    CViewBaseState::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CViewBaseCtlEvents, "is-click-through", attrIsClickThrough);
    // The macro has to fit the handler's signature: ULM_BIND_EVENT for handlers without
    // parameters, ULM_BIND_EVENT_ARGS for those taking a CAttributeMap.
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "blur", onBlur);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "focus", onFocus);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "key-press", onKeyPress);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "key-release", onKeyRelease);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-cancel", onMouseCancel);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-cancel-r", onMouseCancelR);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-enter", onMouseEnter);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-enter-top", onMouseEnterTop);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-exit", onMouseExit);
    // "mouse-exit-top" and "mouse-top-exit" are two separate events with a handler each; the names
    // are easily swapped.
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-exit-top", onMouseExitTop);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-top-exit", onMouseTopExit);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-move", onMouseMove);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-press", onMousePress);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-press-r", onMousePressR);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-release", onMouseRelease);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-release-r", onMouseReleaseR);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-wheel", onMouseWheel);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-xbutton-press", onMouseXbuttonPress);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "mouse-xbutton-release", onMouseXbuttonRelease);
}

CError* CViewBaseCtlEvents::init()
{
    // The lower layers come up first; if they fail, the flags below keep their false defaults.
    if (CError* error = CViewBaseState::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    isClickThrough = getAttrBool("is-click-through");
    isFocusable = getAttrBool("is-focusable");
    isIntercepting = getAttrBool("is-intercepting");
    isInterceptingAllowChilds = getAttrBool("is-intercepting-allow-childs");
    isInterceptingHoverOther = getAttrBool("is-intercepting-hover-other");
    return nullptr;
}

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttribute& value)
{
    isClickThrough = value.getBool();
    return nullptr;
}

CError* CViewBaseCtlEvents::releaseKeyFocus()
{
    // Without a root view the empty text stands in, so the lookup is skipped. A missing root, an
    // empty path and a path that finds nothing all end as success.
    const CString& path = rootView ? rootView->getAttrString("window") : emptyString();
    CObject* window = path.isEmpty() ? nullptr : findObject(path);
    if (!window)
        return nullptr;
    // The event runs on the window, but a failure is passed on under this view's name.
    if (CError* error = window->runEvent(CString("focus-lost")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Takes the arguments as a pointer so that events without any can pass nullptr. The error comes
// back already wrapped, so handlers return it unchanged.
CError* CViewBaseCtlEvents::runEventCommands(const char* event, CAttributeMap* arguments)
{
    if (CError* error = runCommand(CString(event), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseCancel() { return runEventCommands("mouse-cancel", nullptr); }

CError* CViewBaseCtlEvents::onMouseCancelR() { return runEventCommands("mouse-cancel-r", nullptr); }

CError* CViewBaseCtlEvents::onMouseEnter()
{
    // Its commands may destroy this view: it goes once this event is over, its hover left as it is.
    CDestroyGuard guard(this);
    // Commands run before the state changes, so they still see the view without the new hover. If
    // one fails, the hover is not set at all.
    if (CError* error = runEventCommands("mouse-enter", nullptr))
        return error;
    // Has to be asked after the commands and before the state change; the guard keeps the object
    // valid until the return.
    if (isGoing())
        return nullptr;
    if (CError* error = setStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Counterpart of onMouseEnter with the same order of steps. It can also run without pointer
// movement, because setDisabled raises "mouse-exit" itself, which takes the hover off a view being
// disabled.
CError* CViewBaseCtlEvents::onMouseExit()
{
    // Its commands may destroy this view: it goes once this event is over, its hover left as it is.
    CDestroyGuard guard(this);
    if (CError* error = runEventCommands("mouse-exit", nullptr))
        return error;
    if (isGoing())
        return nullptr;
    if (CError* error = unsetStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseMove(CAttributeMap& arguments) { return runEventCommands("mouse-move", &arguments); }

CError* CViewBaseCtlEvents::onMousePress(CAttributeMap& arguments) { return runEventCommands("mouse-press", &arguments); }

CError* CViewBaseCtlEvents::onMousePressR(CAttributeMap& arguments)
{
    return runEventCommands("mouse-press-r", &arguments);
}

CError* CViewBaseCtlEvents::onMouseRelease(CAttributeMap& arguments)
{
    return runEventCommands("mouse-release", &arguments);
}

CError* CViewBaseCtlEvents::onMouseReleaseR(CAttributeMap& arguments)
{
    return runEventCommands("mouse-release-r", &arguments);
}

// Events a plain view leaves to controls: no commands run, even when bound.
CError* CViewBaseCtlEvents::onBlur() { return nullptr; }

CError* CViewBaseCtlEvents::onFocus(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onKeyPress(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onKeyRelease(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseEnterTop() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseExitTop() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseTopExit() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseWheel(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseXbuttonPress(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CAttributeMap&) { return nullptr; }

} // namespace ulm
