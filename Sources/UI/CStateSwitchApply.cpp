// Applying a state of the state switch: its template tag to the switched objects, then its attributes to the
// objects of its targets.
#include "Core/CError.h"
#include "UI/CStateSwitch.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CStateSwitch";

} // namespace

CStateSwitch::SState* CStateSwitch::appendState()
{
    return m_states.addNew();
}

CAttributeMap& CStateSwitch::findOrInsertValues(SState& state, const CString& target)
{
    return state.values[target];
}

CTarget<CObject*>* CStateSwitch::addTarget()
{
    return m_targets.addNew();
}

CError* CStateSwitch::applyState(const SState& state)
{
    if (!state.tag.isEmpty())
        if (CError* error = setStateTag(state.tag))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    for (const auto& entry : state.values)
    {
        CPtrArray<CString> paths;
        splitAtBlanks(entry.key, paths);
        for (const CString* path : paths)
        {
            CObject* object = nullptr;
            if (CError* error = findObjectChecked(object, *path))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
            if (CError* error = object->initAttributes(entry.value, true))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::setStateTag(const CString& tag)
{
    if (tag == m_stateTag)
        return nullptr;
    for (CTarget<CObject*>* target : m_targets)
    {
        // A missing object is logged by its reference and left out: it has no parent to hold a new one.
        CObject* old = target->resolve();
        if (!old)
            continue;
        CObject* parent = old->getParent();
        // The switch cannot replace an object holding it while it runs.
        if (!parent || isNameOrPrefixOf(old->getFullName()))
        {
            logWithContext(CString("State switch cannot replace ") + old->getFullName(), getFullName());
            continue;
        }
        const CString name = getShortName(old);
        old->destroy();
        CObject* made = nullptr;
        if (CError* error = parent->createChild(made, tag, name, false, nullptr, nullptr))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        target->init(this, made->getFullName(), CString(), nullptr, CString());
        target->isRequired = true;
    }
    m_stateTag = tag;
    return nullptr;
}

} // namespace ulm
