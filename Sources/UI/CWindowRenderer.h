// "ui:window-renderer": the object that makes one framework window real. This unit holds for now only what the
// views use of it: the events they run on it, the fields they read, without behaviour.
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

    // Closes or minimises the window.
    [[nodiscard]] virtual CError* onCloseWindow();
    [[nodiscard]] virtual CError* onMinimizeWindow();
    // Moves the mouse cursor to the screen point "x", "y" and takes it as the current mouse position.
    [[nodiscard]] virtual CError* onMoveMouseCursor(CAttributeMap& arguments);
    // Closes the window's current popup; nothing when there is none.
    [[nodiscard]] virtual CError* onPopupClose();
    // Refreshes "actual-x" and "actual-y".
    [[nodiscard]] virtual CError* onUpdateWindowOrigin();
    // Stores the window's screen position in actualX, actualY and, unless quiet, in the attributes.
    [[nodiscard]] virtual CError* updateActualPosition(bool quiet);
    // Points per window pixel of the platform window: always 1.
    double getPixelScale() const { return 1.0; }

    // The platform window; null while the window is embedded or not realised.
    void* nativeWindow = nullptr;
    // The native objects exist.
    bool isRealized = false;
    // A move was delivered to a view of this window and the pointer has not left it since.
    bool isMouseInside = false;
    // Screen position in points, as last measured ("actual-x", "actual-y").
    double actualX = 0.0;
    double actualY = 0.0;
};

// The renderer of the outermost window: from a window whose root view is the child of a view (a popup opened
// from another window), on to that view's window.
CWindowRenderer* findOutermostView(CWindowRenderer* renderer);

} // namespace ulm
