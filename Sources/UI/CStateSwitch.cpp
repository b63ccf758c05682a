#include "UI/CStateSwitch.h"

#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CStateSwitch";

// Attributes of a state object that say what the state is; they cannot be values it sets.
bool isReservedStateName(const CString& name)
{
    for (const char* reserved : {"full-name", "if", "state-attrs", "state-tag", "state-target"})
        if (name == reserved)
            return true;
    return false;
}

} // namespace

const CString& CStateSwitch::simpleValueName()
{
    static const CString name("*simple-value*");
    return name;
}

CObject* CStateSwitch::create()
{
    return new CStateSwitch;
}

CStateSwitch::CStateSwitch() = default;

CStateSwitch::~CStateSwitch() = default;

CError* CStateSwitch::initChilds()
{
    // The UI parameters declared in the description initialise first and file themselves.
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    CPtrArray<CString> paths;
    splitAtBlanks(getAttrString("target"), paths);
    for (const CString* path : paths)
    {
        CTarget<CObject*>* target = addTarget();
        target->init(this, *path, CString(), nullptr, CString());
        target->isRequired = true;
    }

    m_defaultBridge = getAttrString("bridge");
    if (m_defaultBridge.isEmpty() && getAttrBool("is-simple-value"))
        m_defaultBridge = simpleValueName();

    if (CError* error = registerState(this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateState(true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CStateSwitch::removeChild(CObject* child)
{
    // A UI parameter destroyed on its own must leave no pointer behind.
    for (auto* node = m_uiParams.first(); node;)
    {
        auto* const next = m_uiParams.next(node);
        if (static_cast<CObject*>(node->value) == child)
            m_uiParams.erase(node);
        node = next;
    }
    CObject::removeChild(child);
}

CError* CStateSwitch::registerState(CObject* object)
{
    if (object->getTag() == "ui:state-data")
        return readState(object);
    // Reading a state creates UI parameters under the switch: the child list is read again at every step.
    for (int32_t i = 0; i < object->getChildCount(); ++i)
        if (CError* error = registerState(object->getChild(i)))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CStateSwitch::readState(CObject* data)
{
    const CString condition = data->getAttrString("if");
    const CString tag = data->getAttrString("state-tag");
    const CString target = data->getAttrString("state-target");
    CPtrArray<CString> names;
    data->getAttrString("state-attrs").split(' ', names, false, true);

    if (names.isEmpty() && tag.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are empty "
                         "in %1",
                         data->getFullName());

    CAttributeMap collected;
    for (const CString* name : names)
    {
        if (isReservedStateName(*name))
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name specified "
                             "in state-attrs in %1",
                             data->getFullName());
        // An empty name (doubled blanks) would set nothing.
        if (name->isEmpty())
            continue;
        // The value keeps the type it was read with (and a literal mark).
        const CAttribute* value = data->getAttributes().find(*name);
        CAttribute& entry = collected[*name];
        if (value)
            entry = *value;
        else
            entry.setEmpty();
    }

    SState* state = &m_defaultState;
    if (!condition.isEmpty())
    {
        state = appendState();
        if (CError* error = buildExpression(condition, state->groups))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    if (!tag.isEmpty())
        state->tag = tag;
    CAttributeMap& values = findOrInsertValues(*state, target);
    for (const auto& node : collected)
        values[node.key] = node.value;
    return nullptr;
}

CError* CStateSwitch::updateState(bool force)
{
    if (!force && getState() < kStateRead)
        return nullptr;
    // Applying a state may change a value the switch watches (its own "element", say): that update runs as one
    // more pass after this one, never inside it, and states that keep flipping each other stop after a few.
    if (m_isUpdating)
    {
        m_isUpdatePending = true;
        return nullptr;
    }
    // Applying may destroy objects whose handlers reach back here: the switch stays until this returns.
    CDestroyGuard guard(this);
    m_isUpdating = true;
    CError* error = nullptr;
    for (int32_t pass = 0;; ++pass)
    {
        m_isUpdatePending = false;
        error = applyMatchingStates();
        if (error || !m_isUpdatePending || isDestroyDeferred())
            break;
        if (pass + 1 == kMaxUpdatePasses)
        {
            logWithContext(CString("State switch stopped: its states keep changing the values it watches"),
                           getFullName());
            break;
        }
    }
    m_isUpdating = false;
    return error ? ULM_ERROR_PASS(error, kUnit, getFullName()) : nullptr;
}

CError* CStateSwitch::applyMatchingStates()
{
    CSmallArray<const SState*> matching;
    for (const SState* state : m_states)
        if (evaluateCondition(state->groups))
            matching.add(state);
    if (matching.isEmpty())
    {
        if (CError* error = applyState(m_defaultState))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    for (const SState* state : matching)
    {
        if (CError* error = applyState(*state))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (isDestroyDeferred())
            break;
    }
    return nullptr;
}

CUIParam* CStateSwitch::findUIParam(const CString& name) const
{
    CUIParam* const* found = m_uiParams.findValue(name);
    return found ? *found : nullptr;
}

void CStateSwitch::attachUIParam(CUIParam* uiParam)
{
    const CParamBridge* bridge = uiParam->getBridge();
    m_uiParams[bridge ? bridge->getFullName() : simpleValueName()] = uiParam;
}

void CStateSwitch::onUIParamActivated(CUIParam*) {}

void CStateSwitch::onUIParamDeactivated(CUIParam*) {}

CError* CStateSwitch::onUIParamChanged(CUIParam*, uint32_t, uint32_t)
{
    if (CError* error = updateState(false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
