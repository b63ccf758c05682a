#include "UI/CViewBaseState.h"

#include "Core/CClassRecord.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewBaseState";

} // namespace

void CViewBaseState::setupClass(CClassRecord& record)
{
    CViewBasePlacement::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseState, "set-state", onSetState);
    ULM_BIND_EVENT(record, kUnit, CViewBaseState, "timer", onTimer);
    ULM_BIND_EVENT_ARGS(record, kUnit, CViewBaseState, "unset-state", onUnsetState);
}

CError* CViewBaseState::onSetState(CAttributeMap&) { return nullptr; }

CError* CViewBaseState::onTimer() { return nullptr; }

CError* CViewBaseState::onUnsetState(CAttributeMap&) { return nullptr; }

} // namespace ulm
