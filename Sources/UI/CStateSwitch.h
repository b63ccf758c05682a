// "ui:state-switch": sets attributes of other objects, or swaps them for objects of another run-time template,
// by the values of parameters. Each "ui:state-data" below it is one state: the attributes named by its
// "state-attrs" (their values are the state object's own attributes of those names) to set on the objects of
// its "state-target", a template tag ("state-tag") for the switched objects of the switch's "target", and a
// condition "if" over UI parameters:
//
//     <ui:state-switch target="^meter" bridge="" element="0" group-selector="ui.groupsel">
//       <ui:state-data if="ui.graphmode-bridge = 1" state-tag="ui:meter1"/>
//       <ui:state-data if="ui.hsenable-bridge == 0 | ui.mode-bridge[1] != 2 3" state-attrs="is-disabled"
//                      state-target="^knob#2" is-disabled="true"/>
//       <ui:state-data if="" state-attrs="is-disabled" state-target="^knob#2" is-disabled="false"
//                      state-tag="ui:meter0"/>
//     </ui:state-switch>
//
// Condition language: groups separated by "|" (one must hold), conditions separated by "&" (all must hold);
// a condition is "bridge = values" or just "values" for the switch's default bridge; "==" reads as "=", a "!"
// after the bridge name or before the values negates, "[n]" after the name reads element offset n; values are
// integers (decimal, or hexadecimal after "0x", "#", "$") compared with the parameter's plain value rounded
// half away from zero. Each bridge a condition names gets one UI parameter child "ui-param-dynamic".
//
// Every value change of a UI parameter re-evaluates all states once the tree is built: every state whose
// condition holds is applied in order (a later one overrides an earlier one), or the states without condition
// when none holds.
//
// Units: this one (life cycle, reading the states, the update), CStateSwitchCondition.cpp (the condition
// language and its evaluation), CStateSwitchApply.cpp (applying a state, swapping the switched objects).
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CUIParam;

class CStateSwitch : public CObject, public CUIParamUpdateHandler
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The name UI parameters without a bridge are filed under, and the default bridge of "is-simple-value".
    static const CString& simpleValueName();

    // One comparison of a UI parameter's value with a list of integers.
    struct SCondition
    {
        CString bridgeName; // the full name of the bridge, or simpleValueName()
        int32_t elementOffset = 0;
        bool negate = false;
        CArray<int32_t> values;
    };
    struct SConditionGroup
    {
        CPtrArray<SCondition> conditions;
    };
    struct SState
    {
        CPtrArray<SConditionGroup> groups; // empty for the default state
        // "state-target" text (blank-separated paths) -> the attributes to set there
        CMap<CString, CAttributeMap> values;
        CString tag;
    };

    static CObject* create();

    CStateSwitch();
    ~CStateSwitch() override;

    // The children first, then the targets, the default bridge, the states, and the first update (forced).
    [[nodiscard]] CError* initChilds() override;
    // Drops a UI parameter leaving the switch from the map.
    void removeChild(CObject* child) override;

    // Registers the "ui:state-data" objects of object's subtree (object itself when it is one).
    [[nodiscard]] CError* registerState(CObject* object);
    // Applies every state whose condition holds, else the default state. Before the tree is read completely
    // only when forced.
    [[nodiscard]] CError* updateState(bool force);

    // ---- Condition language (CStateSwitchCondition.cpp) ----
    // Parses text into groups appended to groups; the first error ends the parse, what was appended stays.
    [[nodiscard]] CError* buildExpression(const CString& text, CPtrArray<SConditionGroup>& groups);
    // Makes sure a UI parameter for the bridge name exists: the one filed under it (or under the bridge's full
    // name), else a new child "ui-param-dynamic". fullName: the name the UI parameter is filed under.
    [[nodiscard]] CError* createUIParam(const CString& name, CString& fullName);
    // Whether one group holds; false without groups.
    bool evaluateCondition(const CPtrArray<SConditionGroup>& groups);

    // ---- States (CStateSwitchApply.cpp) ----
    [[nodiscard]] CError* applyState(const SState& state);
    // Replaces each switched object by one made from the template tag, when tag is not the current tag.
    [[nodiscard]] CError* setStateTag(const CString& tag);
    SState* appendState();
    CAttributeMap& findOrInsertValues(SState& state, const CString& target);
    CTarget<CObject*>* addTarget();

    // ---- State ----
    const CString& getDefaultBridge() const noexcept { return m_defaultBridge; }
    const SState& getDefaultState() const noexcept { return m_defaultState; }
    const CPtrArray<SState>& getStates() const noexcept { return m_states; }
    const CString& getStateTag() const noexcept { return m_stateTag; }
    const CPtrArray<CTarget<CObject*>>& getTargets() const noexcept { return m_targets; }
    CUIParam* findUIParam(const CString& name) const;
    const CMap<CString, CUIParam*>& getUIParams() const noexcept { return m_uiParams; }

protected:
    // Files the UI parameter under its bridge's full name, or simpleValueName() without a bridge.
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t count) override;

    // The pieces of text between blanks (tab, line feed, carriage return, space), empty ones dropped.
    static void splitAtBlanks(const CString& text, CPtrArray<CString>& pieces);

private:
    // One pass of updateState: every state whose condition holds, else the default state.
    CError* applyMatchingStates();
    // One condition of the language into condition; its UI parameter is made sure of.
    CError* parseCondition(const CString& text, SCondition& condition);
    // Reads one "ui:state-data" object into the default state or a new conditional state.
    CError* readState(CObject* data);
    // The condition against its UI parameter's plain value rounded half away from zero; true without one.
    bool conditionHolds(const SCondition& condition);

    // Declared in this order so that they go in the reverse one: UI parameters, targets, states, tag, default
    // state, default bridge.
    CString m_defaultBridge;
    SState m_defaultState;
    CString m_stateTag;
    CPtrArray<SState> m_states;
    CPtrArray<CTarget<CObject*>> m_targets;
    CMap<CString, CUIParam*> m_uiParams; // not owned: the UI parameters are children
    // updateState's passes: one running, and a change it caused that wants another.
    static constexpr int32_t kMaxUpdatePasses = 8;
    bool m_isUpdating = false;
    bool m_isUpdatePending = false;
};

} // namespace ulm
