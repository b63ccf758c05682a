/*
 * Copies the text of one attribute, "value", to a chosen attribute on several other objects.
 * Initialisation reads the space-separated target paths and the attribute name, and fails unless
 * each path resolves. After that, the handler bound to "value" does the copying, working from the
 * stored paths and name.
 */
#include "Core/CAttrDoubler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CAttrDoubler";

} // namespace

CObject* CAttrDoubler::create()
{
    return new CAttrDoubler;
}

void CAttrDoubler::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CAttrDoubler, "value", attrValue);
}

CError* CAttrDoubler::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_targets.clear();
    getAttrString("target").split(' ', m_targets, true, false);
    if (m_targets.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CAttrDoubler_init_NoTargets No target objects specified.");
    for (const CString* path : m_targets)
        if (!findObject(*path))
        {
            CError* error = ULM_ERROR(nullptr, kUnit, getFullName(),
                                      "@ulmstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.", *path);
            // An empty list turns attrValue into a no-op, so a failed init leaves no half-checked
            // targets behind.
            m_targets.clear();
            return error;
        }
    m_targetAttr = getAttrString("attr");
    return nullptr;
}

CError* CAttrDoubler::attrValue(CAttribute&)
{
    if (m_targets.isEmpty())
        return nullptr;
    // A target that leads back to "value" (the doubler itself, or a handler storing "value") would copy
    // without end.
    if (m_copying)
    {
        // Logged and released here, not returned: an error would end the outer copy, while null
        // lets it go on to the remaining targets.
        CError* error = ULM_ERROR(nullptr, kUnit, getFullName(),
                                  "@ulmstr_CAttrDoubler_attrValue_Recursive The value of '%1' leads back to itself; "
                                  "the copy is not repeated.",
                                  getFullName());
        CError::log(error);
        CError::release(error);
        return nullptr;
    }
    struct CopyingScope
    {
        bool& flag;
        explicit CopyingScope(bool& f) : flag(f) { flag = true; }
        // Runs on the error returns in the loop too; a flag left set would block later copies.
        ~CopyingScope() { flag = false; }
    } copying(m_copying);
    // The text of "value" now (a double as four decimals), copied: a target's handler may store "value" again.
    const CAttribute* value = getAttributes().find("value");
    const bool literal = value && value->isLiteral();
    const CString text(getAttrString("value"));
    for (const CString* path : m_targets)
    {
        // Looked up anew for each copy, since only paths are kept and a target may have gone since
        // init.
        CObject* target = findObject(*path);
        if (!target)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CAttrDoubler_attrValue_TargetGone Target object '%1' not found.", *path);
        CError* error = literal ? target->setAttrLiteral(m_targetAttr, text, true)
                                : target->setAttr(m_targetAttr, text, true);
        // Stops at the first failure: with three targets and the second failing, the first keeps
        // the new value and the third is not reached.
        if (error)
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

} // namespace ulm
