// Third layer of every view: the input events. The window routes mouse, key and focus events to a view
// through these bindings; a view's defaults answer them without effect until the input rules come.
#pragma once

#include "UI/CViewBaseState.h"

namespace ulm {

class CViewBaseCtlEvents : public CViewBaseState
{
public:
    static void setupClass(CClassRecord& record);

    [[nodiscard]] virtual CError* attrIsClickThrough(CAttribute& value);
    [[nodiscard]] virtual CError* onBlur();
    [[nodiscard]] virtual CError* onFocus(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onKeyPress(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onKeyRelease(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseCancel();
    [[nodiscard]] virtual CError* onMouseCancelR();
    [[nodiscard]] virtual CError* onMouseEnter();
    [[nodiscard]] virtual CError* onMouseEnterTop();
    [[nodiscard]] virtual CError* onMouseExit();
    [[nodiscard]] virtual CError* onMouseExitTop();
    [[nodiscard]] virtual CError* onMouseTopExit();
    [[nodiscard]] virtual CError* onMouseMove(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMousePress(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMousePressR(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseRelease(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseReleaseR(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseWheel(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseXbuttonPress(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseXbuttonRelease(CAttributeMap& arguments);
};

} // namespace ulm
