#include "UI/Controls/CStatusLineController.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CStatusLineController";

} // namespace

CObject* CStatusLineController::create() { return new CStatusLineController; }

CStatusLineController::~CStatusLineController() = default;

CError* CStatusLineController::onMouseEnter()
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::onMouseEnter())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const char* next = getAttrString("placement") == "bottom" ? "top" : "bottom";
    if (CError* error = setAttr(CString("placement"), CString(next), true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
