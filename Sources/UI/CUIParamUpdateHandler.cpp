/*
 * Routes the reports of UI parameters either straight to virtual slots or through a table of
 * declared names; m_hasDeclared, set by the first declaration, selects the way. In declared mode a
 * matching registration fills the pointer of a table entry. That registration, and each later
 * activation, deactivation or change, runs checkUIParamActivity, which works out m_isActive from
 * the whole table, sets the view's disabled state and reports flips. Declarations have to stand
 * before the UI parameters register, because a registration without a match is not kept for later.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIParamUpdateHandler";

} // namespace

int32_t CUIParamUpdateHandler::declareUIParam(const CString& name, bool isRequired)
{
    m_hasDeclared = true;
    const int32_t index = m_nextIndex++;
    SDeclaredUIParam& entry = m_declared[index];
    entry.index = index;
    entry.isRequired = isRequired;
    entry.name = name;
    entry.uiParam = nullptr;
    return index;
}

CUIParam* CUIParamUpdateHandler::getDeclaredUIParam(int32_t index) const
{
    const SDeclaredUIParam* entry = m_declared.findValue(index);
    return entry ? entry->uiParam : nullptr;
}

// Declared paths are resolved against this object at each registration, so the object must also be
// a CObject; a handler that is not one gets an error, but only in declared mode.
CError* CUIParamUpdateHandler::registerUIParam(CUIParam* uiParam)
{
    if (!m_hasDeclared)
    {
        attachUIParam(uiParam);
        return nullptr;
    }
    const CObject* owner = dynamic_cast<const CObject*>(this);
    if (!owner)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    const CString& fullName = uiParam->getFullName();
    for (auto& node : m_declared)
    {
        const CString resolved = owner->resolvePathName(node.value.name);
        // Comparing the lengths first spares the text comparison for most names that differ.
        if (resolved.length() != fullName.length() || !(resolved == fullName))
            continue;
        // A later UI parameter with the same full name replaces the pointer held here. The search
        // ends at this entry, so a second declaration of the same path stays empty.
        node.value.uiParam = uiParam;
        if (CError* error = checkUIParamActivity())
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::activateUIParam(CUIParam* uiParam)
{
    if (!m_hasDeclared)
    {
        onUIParamActivated(uiParam);
        return nullptr;
    }
    // The UI parameter itself is not looked at: activity depends on all required entries together,
    // so the whole table is checked again.
    return checkUIParamActivity();
}

CError* CUIParamUpdateHandler::deactivateUIParam(CUIParam* uiParam)
{
    if (!m_hasDeclared)
    {
        onUIParamDeactivated(uiParam);
        return nullptr;
    }
    return checkUIParamActivity();
}

CError* CUIParamUpdateHandler::onUIParamChange(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount)
{
    if (!m_hasDeclared)
    {
        if (CError* error = onUIParamChanged(uiParam, firstElement, elementCount))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    if (CError* error = checkUIParamActivity())
        return error;
    // The check above has just refreshed the flag. While a required entry is unusable the change
    // is dropped, not queued.
    if (!m_isActive)
        return nullptr;
    for (const auto& node : m_declared)
    {
        if (node.value.uiParam != uiParam)
            continue;
        SUIParamChange change;
        change.firstElement = firstElement;
        change.elementCount = elementCount;
        change.uiParam = uiParam;
        change.declarationIndex = node.value.index;
        if (CError* error = onRegisteredUIParamChanged(change))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    return nullptr;
}

// Clears the pointers because the table does not own them and would otherwise keep one to a UI
// parameter that has left. The activity flag keeps its value until the next check.
void CUIParamUpdateHandler::forgetUIParam(CUIParam* uiParam)
{
    for (auto& node : m_declared)
        if (node.value.uiParam == uiParam)
            node.value.uiParam = nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity()
{
    if (!m_hasDeclared)
        return nullptr;
    // Activity: every required declaration present (or allowed absent) and usable.
    m_isActive = true;
    for (const auto& node : m_declared)
    {
        const SDeclaredUIParam& entry = node.value;
        if (!entry.isRequired)
            continue;
        // A present entry counts by its own updateActive, a missing one by allowAbsent. Optional
        // entries were skipped above, so a missing optional UI parameter never makes the object
        // inactive.
        if (entry.uiParam ? !entry.uiParam->updateActive() : !allowAbsent)
        {
            m_isActive = false;
            break;
        }
    }

    // Disabling is decided apart from activity. With both switches off, the view's disabled state
    // is left alone even when m_isActive is false.
    if (disableWhenAbsent || disableWhenInactive)
    {
        CView* view = dynamic_cast<CView*>(this);
        // The configured attribute, not the current disabled state, which this pass itself sets.
        bool disabled = view && view->getAttrBool("is-disabled");
        for (const auto& node : m_declared)
        {
            const SDeclaredUIParam& entry = node.value;
            if (disabled)
                break;
            if (!entry.isRequired)
                continue;
            if (!entry.uiParam)
            {
                if (allowAbsent)
                    continue;
                if (disableWhenAbsent)
                    disabled = true;
            }
            else if (disableWhenInactive && !entry.uiParam->updateActive())
                disabled = true;
        }
        if (view)
            if (CError* error = view->setDisabled(disabled))
                return ULM_ERROR_PASS(error, kUnit, emptyString());
    }

    // Both flags start as false, so a first check that finds the object inactive reports nothing;
    // the first report is a change to active.
    if (m_isActive != m_reportedActive)
    {
        // Stored before the call, so that a check started from within the callback compares with
        // the new state and does not report the same flip again.
        m_reportedActive = m_isActive;
        if (CError* error = onUIParamActivityChanged(m_isActive))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    return nullptr;
}

void CUIParamUpdateHandler::attachUIParam(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamActivated(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamDeactivated(CUIParam*) {}

CError* CUIParamUpdateHandler::onUIParamChanged(CUIParam*, uint32_t, uint32_t)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onRegisteredUIParamChanged(const SUIParamChange&)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamActivityChanged(bool)
{
    return nullptr;
}

} // namespace ulm
