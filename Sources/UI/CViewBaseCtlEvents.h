// Third layer of every view: the input events. The window routes mouse, key and focus events to a view
// through these bindings and reads the five input flags; a plain view runs the commands its description binds
// to the mouse events, and its "hover" state follows the pointer.
//
// Threads: the editor thread only (input routing); no lock.
#pragma once

#include "UI/CViewBaseState.h"

namespace ulm {

class CViewBaseCtlEvents : public CViewBaseState
{
public:
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    // Gives up the key focus: "focus-lost" on the window named by the root's "window" (nothing without one).
    [[nodiscard]] CError* releaseKeyFocus();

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

    // Presses and releases pass through to the view beneath; moves and hover still arrive. Follows its
    // attribute; the other four flags are read once at init.
    bool isClickThrough = false;
    bool isFocusable = false;
    // A press makes the view the window's intercepting view until the next release; the two flags below let
    // descendants keep their events and the view under the pointer keep moves and hover meanwhile.
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;
    bool isInterceptingHoverOther = false;

private:
    CError* runEventCommands(const char* event, CAttributeMap* arguments);
};

} // namespace ulm
