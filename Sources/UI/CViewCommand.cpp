/*
 * Ties a command object to its parent view: init() binds it to the event it names, and
 * detachFromParent() unbinds it.
 */
#include "UI/CViewCommand.h"

#include "Core/CError.h"
#include "UI/CView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewCommand";

} // namespace

CObject* CViewCommand::create()
{
    return new CViewCommand;
}

CError* CViewCommand::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    auto* view = dynamic_cast<CView*>(getParent());
    if (!view)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    m_parentView = view;
    view->addViewCommand(getAttrString("on-event"), this);
    return nullptr;
}

void CViewCommand::detachFromParent()
{
    if (m_parentView)
    {
        // Unbinding reads "on-event" again, so the attribute must still hold the name used in
        // init(). Clearing the pointer makes a second detach skip this step.
        m_parentView->removeViewCommand(getAttrString("on-event"), this);
        m_parentView = nullptr;
    }
    CObject::detachFromParent();
}

} // namespace ulm
