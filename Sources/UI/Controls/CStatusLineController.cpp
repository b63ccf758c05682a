#include "UI/Controls/CStatusLineController.h"

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CStatusLineController";
// The frame's own name for the label's title, which the link forwards here.
constexpr const char* kLabelTitle = "label-title";

} // namespace

CObject* CStatusLineController::create() { return new CStatusLineController; }

CStatusLineController::~CStatusLineController() = default;

CError* CStatusLineController::initChilds()
{
    if (CError* error = CFrame::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Only a label of its own: the link would also find one of an ancestor.
    if (!findChild(CString("label")))
        return nullptr;
    const CString hint = linkAttr(CString(kLabelTitle), CString("label title"));
    if (CError* error = showFor(hint))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The title is the hint as given: it is read, never stored here, so no brace in it is expanded.
CError* CStatusLineController::onLinkedAttrChanged(CObject* source, const CString& name, const CAttribute& value)
{
    if (name != kLabelTitle)
        return CFrame::onLinkedAttrChanged(source, name, value);
    CAttribute title;
    title.copyValue(value);
    if (CError* error = showFor(title.getString()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CStatusLineController::showFor(const CString& hint)
{
    // Set first: showing may lay the bar out at once. A new text in a bar already shown leaves a pending check
    // as it is.
    if (hint.isEmpty())
        m_isJustShown = false;
    else if (getAttrBool("is-hidden"))
        m_isJustShown = true;
    if (CError* error = setAttrInt(CString("is-hidden"), hint.isEmpty() ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CStatusLineController::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CFrame::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!m_isJustShown || total[2] < 1.0 || total[3] < 1.0)
        return nullptr;
    m_isJustShown = false;
    if (isUnderPointer(total))
        if (CError* error = switchEdge())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

bool CStatusLineController::isUnderPointer(const double* total) const
{
    CWindowRenderer* window = getWindowRenderer();
    CWindowSharedData* shared = getWindowSharedData();
    if (!window || !shared || !window->isMouseInside)
        return false;
    const platform::PointPos at = window->screenToWindowPixels(shared->hidInfo.x, shared->hidInfo.y);
    return at.x >= total[0] && at.x < total[0] + total[2] && at.y >= total[1] && at.y < total[1] + total[3];
}

CError* CStatusLineController::onMouseEnter()
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::onMouseEnter())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = switchEdge())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CStatusLineController::switchEdge()
{
    const char* next = getAttrString("placement") == "bottom" ? "top" : "bottom";
    if (CError* error = setAttr(CString("placement"), CString(next), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
