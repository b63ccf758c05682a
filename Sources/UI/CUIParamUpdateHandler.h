// The mixin of every parameter-bound object: its UI parameters (children of the object) report to it that they
// exist, became usable or unusable and changed, and it turns the reports into calls of its own virtual
// operations, which the object overrides.
//
// Two modes, chosen by whether the object declares names:
// - forwarding (nothing declared): every report goes straight to attachUIParam, onUIParamActivated,
//   onUIParamDeactivated and onUIParamChanged; the object decides what each UI parameter is for;
// - declared (after the first declareUIParam): registering UI parameters are matched by full name against the
//   declared paths, an overall activity flag is kept, a view is disabled by the rules of checkUIParamActivity,
//   and value changes reach onRegisteredUIParamChanged with the declaration index.
//
// Editor thread only; every report arrives synchronously from a UI parameter.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CUIParam;

// What onRegisteredUIParamChanged is told: the changed elements (a count of 0: the whole value), the UI
// parameter and the index of the declaration it registered under.
struct SUIParamChange
{
    uint32_t firstElement = 0;
    uint32_t elementCount = 0;
    CUIParam* uiParam = nullptr;
    int32_t declarationIndex = -1;
};

class CUIParamUpdateHandler : public CCheckedObject
{
public:
    struct SDeclaredUIParam
    {
        int32_t index = 0;
        bool isRequired = true;
        CString name;                // relative to the object, for example ".ui-param-group"
        CUIParam* uiParam = nullptr; // the child that registered under the name; not owned
    };

    CUIParamUpdateHandler() = default;
    ~CUIParamUpdateHandler() override = default;

    // Enters a declaration under the next index (counted from 0) and returns that index; selects declared mode.
    // Called from the object's init, before its UI parameters initialise.
    int32_t declareUIParam(const CString& name, bool isRequired);

    // Reports of the UI parameters.
    // Forwarding: attachUIParam. Declared: the first declaration whose path names the UI parameter takes it,
    // then the activity is checked; a UI parameter matching none is ignored.
    [[nodiscard]] CError* registerUIParam(CUIParam* uiParam);
    [[nodiscard]] CError* activateUIParam(CUIParam* uiParam);
    [[nodiscard]] CError* deactivateUIParam(CUIParam* uiParam);
    // Forwarding: onUIParamChanged. Declared: the activity check, then, while active, onRegisteredUIParamChanged
    // for the first declaration holding the UI parameter.
    [[nodiscard]] CError* onUIParamChange(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount);
    // A UI parameter leaving the tree: the declarations holding it forget it, nothing is reported.
    void forgetUIParam(CUIParam* uiParam);

    // Declared mode: active when every required declaration has a usable UI parameter (or allowAbsent holds
    // for the missing ones). A view is disabled when its "is-disabled" attribute is true, or a required UI
    // parameter is missing (disableWhenAbsent, not allowAbsent), or one is unusable (disableWhenInactive).
    // onUIParamActivityChanged once for every flip.
    [[nodiscard]] CError* checkUIParamActivity();

    bool isUIParamActive() const noexcept { return m_isActive; }
    bool hasDeclaredUIParams() const noexcept { return m_hasDeclared; }
    const CMap<int32_t, SDeclaredUIParam>& getDeclaredUIParams() const noexcept { return m_declared; }
    // The declaration of index, or null.
    const SDeclaredUIParam* findDeclaredUIParam(int32_t index) const { return m_declared.findValue(index); }
    // The UI parameter registered under the declaration index, or null.
    CUIParam* getDeclaredUIParam(int32_t index) const;

    // Switches objects set in their init, before their UI parameters register.
    bool disableWhenAbsent = true;
    bool disableWhenInactive = true;
    bool allowAbsent = false;

protected:
    // The slots a bound object overrides; the defaults do nothing.
    virtual void attachUIParam(CUIParam* uiParam);
    virtual void onUIParamActivated(CUIParam* uiParam);
    virtual void onUIParamDeactivated(CUIParam* uiParam);
    [[nodiscard]] virtual CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount);
    [[nodiscard]] virtual CError* onRegisteredUIParamChanged(const SUIParamChange& change);
    [[nodiscard]] virtual CError* onUIParamActivityChanged(bool active);

private:
    bool m_isActive = false;
    // The activity last reported: a check nested in another (through a UI parameter's refresh) may report a
    // flip first, and the outer one must not report it again.
    bool m_reportedActive = false;
    bool m_hasDeclared = false;
    int32_t m_nextIndex = 0;
    CMap<int32_t, SDeclaredUIParam> m_declared;
};

} // namespace ulm
