#include "UI/CViewBaseCtlEvents.h"

#include "Core/CClassRecord.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewBaseCtlEvents";

} // namespace

void CViewBaseCtlEvents::setupClass(CClassRecord& record)
{
    CViewBaseState::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CViewBaseCtlEvents, "is-click-through", attrIsClickThrough);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "blur", onBlur);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "focus", onFocus);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "key-press", onKeyPress);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseCtlEvents, "key-release", onKeyRelease);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-cancel", onMouseCancel);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-cancel-r", onMouseCancelR);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-enter", onMouseEnter);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-enter-top", onMouseEnterTop);
    ULM_BIND_EVENT(record, kUnit, CViewBaseCtlEvents, "mouse-exit", onMouseExit);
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

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttribute&) { return nullptr; }

CError* CViewBaseCtlEvents::onBlur() { return nullptr; }

CError* CViewBaseCtlEvents::onFocus(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onKeyPress(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onKeyRelease(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseCancel() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseCancelR() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseEnter() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseEnterTop() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseExit() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseExitTop() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseTopExit() { return nullptr; }

CError* CViewBaseCtlEvents::onMouseMove(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMousePress(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMousePressR(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseRelease(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseReleaseR(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseWheel(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseXbuttonPress(CAttributeMap&) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CAttributeMap&) { return nullptr; }

} // namespace ulm
