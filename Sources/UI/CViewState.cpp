/*
 * Ties a state object to its parent view: initialisation files it there under its name, and
 * detaching takes that entry out again.
 */
#include "UI/CViewState.h"

#include "Core/CError.h"
#include "UI/CView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewState";

} // namespace

CObject* CViewState::create()
{
    return new CViewState;
}

CError* CViewState::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A missing parent also casts to null and so ends in the same error.
    auto* view = dynamic_cast<CView*>(getParent());
    if (!view)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    m_parentView = view;
    m_name = getAttrString("state-name");
    if (m_name.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CViewState_initChilds_NoStateName State name is empty.");
    if (CError* error = view->registerViewState(m_name, this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CViewState::detachFromParent()
{
    if (m_parentView)
    {
        // The map of registered states holds plain pointers, so the entry must go before this
        // object does.
        m_parentView->removeViewState(m_name);
        // Cleared so that a second detach skips the removal.
        m_parentView = nullptr;
    }
    CObject::detachFromParent();
}

} // namespace ulm
