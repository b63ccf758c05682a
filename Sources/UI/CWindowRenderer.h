// "ui:window-renderer": the object that makes one framework window real. This unit holds for now only what the
// views use of it: the events they run on it ("content-ready", "update-window-bounds", "focus-lost"), without
// behaviour.
// The renderer sends "render" once per frame to its listeners. Rendering, input routing and the native window
// come with the window side.
#pragma once

#include "Core/CObject.h"

namespace ulm {

class CWindowRenderer : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Realises and shows the window once the root view is laid out.
    [[nodiscard]] virtual CError* onContentReady();
    // Brings the window bounds and the sector map's grid in line with the root view.
    [[nodiscard]] virtual CError* onUpdateWindowBounds();
    // A view gives up the key focus; the window clears it when its timing allows.
    [[nodiscard]] virtual CError* onFocusLost();
};

} // namespace ulm
