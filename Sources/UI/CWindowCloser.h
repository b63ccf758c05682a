// "ui:window-closer": closes a window once every window that goes with it has agreed. Each window's view
// receives "pre-close-window" with "queue-id" and "window-closer" and answers on the closer with
// "confirm-close-window" or "deny-close-window" ("queue-id", "window": the view's full name). This unit holds
// for now only the two answers, without behaviour; the close queues come with the window side.
#pragma once

#include "Core/CObject.h"

namespace ulm {

class CWindowCloser : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] virtual CError* onConfirmCloseWindow(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onDenyCloseWindow(CAttributeMap& arguments);
};

} // namespace ulm
