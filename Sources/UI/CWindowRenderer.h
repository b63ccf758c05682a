// "ui:window-renderer": the object that makes one framework window real. This unit holds for now what the views
// and the window shared data use of it: the events views run on it, without behaviour; its window view and
// sector map, its kind, close state and unique name, its platform window and screen position, and the
// conversion from screen points to window pixels.
// The renderer sends "render" once per frame to its listeners. Rendering, input routing and the native window
// come with the window side.
#pragma once

#include "Core/CObject.h"
#include "Platform/WindowSystem.h"

namespace ulm {

class CSectorMap;
class CView;

class CWindowRenderer : public CObject
{
public:
    CWindowRenderer() = default;
    // Gives up the process-wide key focus when it still points here: a helper window holds it too.
    ~CWindowRenderer() override;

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

    // The window's own native window; null while the window is embedded or not realised.
    void* nativeWindow = nullptr;
    // The native objects exist.
    bool isRealized = false;
    // A move was delivered to a view of this window and the pointer has not left it since.
    bool isMouseInside = false;

    // The window view: the root view this renderer is a child of; null before it is in a tree.
    CView* getWindowView() const;
    // The window view's sector map, or null.
    CSectorMap* getSectorMap() const;
    // The renderer's "unique-name".
    const CString& getUniqueName() const { return getAttrString("unique-name"); }

    // Backing scale b (window pixels per point) and visual scale v (b times the zoom) of the window view's
    // scale record; 1.0 without a window view.
    double getBackingScale() const;
    double getVisualScale() const;
    // The window's frame on the screen in points: the actual position and the window view's content size
    // divided by the backing scale.
    platform::PointRect getWindowRect() const;
    // A screen point in window pixels: (point - actual position) * b. The layout's zoom is not part of it: it
    // is already in the window's pixel size.
    platform::PointPos screenToWindowPixels(double screenX, double screenY) const;

    // Asks the platform window for the keyboard. An own X window takes the input focus only for a view that
    // accepts typing; other keys reach the editor through the host.
    void takeKeyFocus(bool acceptsTyping);

    platform::NativeWindow* getPlatformWindow() const noexcept { return platformWindow; }

    // The platform window (content view and native window are one); not owned here. Null until realised.
    platform::NativeWindow* platformWindow = nullptr;
    // Screen position of the window's top-left corner in points, as last measured ("actual-x", "actual-y").
    double actualX = 0.0;
    double actualY = 0.0;
    bool isMainWindow = false;
    // The content lives in a host's window and the renderer has no window of its own.
    bool isEmbedded = false;
    bool isHelperWindow = false;
    bool isPopupWindow = false;
    // Set by "close-window" until the window is released.
    bool isClosePending = false;
    // What the last takeKeyFocus told the platform window.
    bool keyFocusAcceptsTyping = false;
};

// The renderer of the outermost window: from a window whose root view is the child of a view (a popup opened
// from another window), on to that view's window.
CWindowRenderer* findOutermostView(CWindowRenderer* renderer);

} // namespace ulm
