#include "UI/CWindowCloser.h"

#include "Core/CClassRecord.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowCloser";

} // namespace

CObject* CWindowCloser::create()
{
    return new CWindowCloser;
}

void CWindowCloser::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowCloser, "confirm-close-window", onConfirmCloseWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowCloser, "deny-close-window", onDenyCloseWindow);
}

CError* CWindowCloser::onConfirmCloseWindow(CAttributeMap&) { return nullptr; }

CError* CWindowCloser::onDenyCloseWindow(CAttributeMap&) { return nullptr; }

} // namespace ulm
