// The mixin of every parameter-bound object: the UI parameters (children of the object) report to it that they
// exist, became usable and changed, and it turns the reports into calls of its own virtual operations.
//
// Partial for now: it holds the declared mode only, as the palette uses it: declareUIParam, the table of
// declared entries with their UI parameters, the declared and activity flags, and the dispatch of a value change
// to onRegisteredUIParamChanged. Still to come with the UI parameter class: registration by path
// (registerUIParam), the UI parameters' own usability (activate, deactivate), the forwarding mode and the
// disabled state of views.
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
        CString name;               // relative to the object, for example ".ui-param-palette"
        CUIParam* uiParam = nullptr; // the child that registered under the name; not owned
    };

    CUIParamUpdateHandler() = default;
    ~CUIParamUpdateHandler() override = default;

    // Enters a declaration under the next index (counted from 0) and returns that index; selects declared mode.
    int32_t declareUIParam(const CString& name, bool isRequired);
    // Binds the UI parameter to a declaration and recomputes the activity; an unknown index binds nothing.
    [[nodiscard]] CError* bindUIParam(int32_t index, CUIParam* uiParam);

    // A UI parameter's value changed: recomputes the activity, then, while active, reports the change of the
    // first declaration that UI parameter is bound to.
    [[nodiscard]] CError* onUIParamChange(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount);
    // Active when every required declaration has its UI parameter; onUIParamActivityChanged when that flips.
    [[nodiscard]] CError* checkUIParamActivity();

    bool isUIParamActive() const noexcept { return m_isActive; }
    bool hasDeclaredUIParams() const noexcept { return m_hasDeclared; }
    const CMap<int32_t, SDeclaredUIParam>& getDeclaredUIParams() const noexcept { return m_declared; }
    // The declaration of index, or null.
    const SDeclaredUIParam* findDeclaredUIParam(int32_t index) const { return m_declared.findValue(index); }

protected:
    virtual CError* onRegisteredUIParamChanged(const SUIParamChange& change);
    virtual CError* onUIParamActivityChanged(bool active);

private:
    bool m_isActive = false;
    bool m_hasDeclared = false;
    int32_t m_nextIndex = 0;
    CMap<int32_t, SDeclaredUIParam> m_declared;
};

} // namespace ulm
