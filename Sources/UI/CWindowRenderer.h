// "ui:window-renderer": the object that makes one framework window real. It is the child of a window view (a
// root view), registers the window with the window shared data, places the window, creates its platform window
// (a child of the host's window for the plug-in's main window, a window of its own otherwise), keeps its scale,
// position and size current, remembers where the user left it, and releases the platform window again.
//
// Units: CWindowRenderer.cpp (class, registration, life cycle), CWindowRealize.cpp (initial placement and the
// platform window), CWindowPlacement.cpp (scales, later placement, screen constraint, position memory).
// Rectangles are top-left with y downwards, in points; window pixels are points times the backing scale b.
// Everything runs on the thread of the tree's event bridge.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Platform/WindowSystem.h"
#include "UI/CWindowContent.h"

namespace ulm {

class CGlobalSettings;
class CIntervalTimer;
class CSectorMap;
class CUpdateTimer;
class CView;
class CWindowContent;
class CWindowSharedData;
class CWorkerThreadPool;
struct CSector;

class CWindowRenderer : public CObject
{
public:
    CWindowRenderer() = default;
    ~CWindowRenderer() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // ---- Life cycle (CWindowRenderer.cpp)
    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* postInit() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    // "content-ready": realise, raise an own window, keep it on screen, take the current mouse position.
    [[nodiscard]] virtual CError* onContentReady();
    // Creates the platform window at the first call, afterwards brings its geometry up to date.
    [[nodiscard]] CError* realizeWindow();
    // "perform-close-window": the closer confirmed the close.
    [[nodiscard]] virtual CError* onPerformCloseWindow();
    // Destroys the platform window; with stopTimers the frame timers are no longer listened to.
    void releaseNativeWindow(bool stopTimers);

    // Points per window pixel of the platform window: always 1.
    double getPixelScale() const { return 1.0; }
    // The screen position after a quiet refresh (a failed refresh is logged).
    platform::PointPos getActualPosition();
    // The window's frame on the screen in points: the actual position and the window view's content size
    // divided by the backing scale.
    platform::PointRect getWindowRect() const;
    // A screen point in window pixels: (point - actual position) * b. The zoom is already in the window's
    // pixel size.
    platform::PointPos screenToWindowPixels(double screenX, double screenY) const;

    // The window view, its sector map, and "unique-name".
    CView* getWindowView() const;
    CSectorMap* getSectorMap() const;
    const CString& getUniqueName() const { return getAttrString("unique-name"); }
    // b and v of the window view's scale record; 1.0 without a window view.
    double getBackingScale() const;
    double getVisualScale() const;
    // The platform window (content view and native window are one); null until realised.
    platform::NativeWindow* getPlatformWindow() const noexcept { return contentView; }
    // The window system of the tree: the root's pointer attribute "WindowSystem"; null without one.
    platform::WindowSystem* getWindowSystem() const;

    // ---- Handlers of input, activation and pop-ups (CWindowMouse.cpp, CWindowKeys.cpp, CWindowPopups.cpp)
    [[nodiscard]] virtual CError* onActivateWindow();
    [[nodiscard]] virtual CError* onAutoClickTimer();
    [[nodiscard]] virtual CError* onChangeKeyFocus(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onCloseApp();
    [[nodiscard]] virtual CError* onCloseWindow();
    [[nodiscard]] virtual CError* onDeactivateTimer();
    [[nodiscard]] virtual CError* onDeactivateWindow();
    [[nodiscard]] virtual CError* onDropFiles(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onFocusLost();
    [[nodiscard]] virtual CError* onKeyPress(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onKeyRelease(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMinimizeWindow();
    [[nodiscard]] virtual CError* onMouseButton(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseExit();
    [[nodiscard]] virtual CError* onMouseMove(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseWheel(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onMouseXbutton(CAttributeMap& arguments);
    // Moves the mouse cursor to the screen point "x", "y" and takes it as the current mouse position.
    [[nodiscard]] virtual CError* onMoveMouseCursor(CAttributeMap& arguments);
    // Frame rendering (CWindowRendering.cpp).
    [[nodiscard]] virtual CError* onPaint(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupChanged(CAttributeMap& arguments);
    // Closes the window's current popup; nothing when there is none.
    [[nodiscard]] virtual CError* onPopupClose();
    [[nodiscard]] virtual CError* onPopupPositionTimer();
    [[nodiscard]] virtual CError* onRenderTimer(); // CWindowRendering.cpp
    // The main window takes what the audio side sent the editor ("ui.interface-client"): at its start and
    // before each frame, so that a change shows in the next frame (CWindowRendering.cpp).
    [[nodiscard]] CError* pollInterface();
    // The platform window can no longer be seen ("is-unmapped": its owner hid it, not merely covered it), or can
    // be seen again (CWindowRendering.cpp). The main window's own windows go and come back with it.
    [[nodiscard]] virtual CError* onWindowHidden(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onWindowShown();
    // The main window was hidden by its owner: the pop-up closes, the other windows of the editor hide until
    // showOwnWindows (CWindowPopups.cpp).
    [[nodiscard]] CError* hideOwnWindows();
    void showOwnWindows();
    [[nodiscard]] virtual CError* onResetAutoClick();
    [[nodiscard]] virtual CError* onWrapAroundMouseCursor();
    // A press still held on a view of this window is cancelled as a release elsewhere cancels it (logged on
    // error): a window going away ends the gesture, and the pointer hiding of its drag, before it shows the
    // pointer for good.
    void cancelHeldPress();
    // A press whose release never came (it went to another client's window, or the platform lost it): when
    // buttonsHeld (the platform's bits) shows its button up, the press ends as a release elsewhere ends it. The
    // pressed view is cancelled, so the gesture it started ends, and the capture goes.
    void endPressNotHeld(uint32_t buttonsHeld);
    // Once a frame, in the window of the pressed view (the main window when there is none): the pointer's buttons
    // as the display has them now. A release still on its way is heard first: a press ends only when a second
    // frame still finds its button up.
    void checkHeldPress();
    // The host's wheel at the mouse position: a distance of any size is one step its way (negative: towards the
    // user). False for a distance that is no step (0, not finite) and without the window shared data.
    bool sendMouseWheel(double distance);
    // a is b or lies inside it, by full name.
    static bool isViewWithin(const CObject* a, const CObject* b);
    // This window, or its window view, is blocked by a modal window.
    bool isBlocked() const;
    // The key code a view receives for a key with the shortcut key and Shift held; 0 for no event.
    static int32_t mapKeyCode(int32_t code, bool ctrl, bool shift);
    // Frame time from which the next "auto-click" may fire; below 1 while not armed.
    double nextAutoClickTime = 0.0;
    // The reference window's top-left corner (screen points) as the pop-up position check first saw it.
    double openerFrameX = 0.0;
    double openerFrameY = 0.0;
    bool isOpenerFrameSeen = false;
    // "x", "y" of a view event: the mouse in the target's window pixels, from the target's edge.
    [[nodiscard]] CError* setViewCoordinates(CAttributeMap& out, CView* target);
    [[nodiscard]] CError* routeKey(CAttributeMap& arguments, const char* eventName);

    // ---- Frame rendering (CWindowRendering.cpp)
    // Runs the layout run and moves the views' pending repaints into the sector map.
    [[nodiscard]] CError* collectDirtyAreas();
    // Asks the platform window to paint rect (window pixels, scaled by sx, sy) grown to whole points.
    void requestDisplay(const platform::PixelRect& rect, int32_t sx, int32_t sy);
    // Main thread: the sector's clip rectangle and paint entries; views are prepared once per paint.
    void prepareSector(CSector& sector);
    // Any paint thread: the sector's entries painted into its surface, over its saved background.
    void renderSector(CSector& sector);
    // Takes and paints one queued sector; true when others were left.
    bool renderNextSector();
    // Extra paint threads for a processor count: min(ceil(0.37 n), 9) - 1.
    static int32_t maxPaintTasks(int32_t processors) noexcept;
    // Paint threads for a paint's estimated work: round(work / 600000), at most maxTasks.
    static int32_t paintTasks(int64_t work, int32_t maxTasks) noexcept;
    // The processor count paints size themselves by; a count above 0 replaces the real one (tests).
    static int32_t paintProcessorCount() noexcept;
    static void setPaintProcessorCount(int32_t count) noexcept;

    // ---- Initial placement and the platform window (CWindowRealize.cpp)
    // x, y, width, height in whole points (x, y 0 for an embedded window).
    platform::PointRect computeNativeFrame() const;
    [[nodiscard]] CError* createWindow();
    // Moves a window opened from a view whole onto the screen it opens on (its top-left corner when larger).
    [[nodiscard]] CError* keepOnScreen();
    [[nodiscard]] CError* flipPopupAboveOpener();
    [[nodiscard]] CError* createWindowViews();
    void createNativeWindow();
    void syncNativeFrame();
    // The work area of the screen holding the window and the window's frame on the screen (its measured origin);
    // false without a platform window.
    bool getScreenRects(platform::PointRect& workArea, platform::PointRect& viewRect) const;
    // The main screen's work area; all zero without a display.
    void getMainScreenWorkArea(platform::PointRect& rect) const;

    // ---- Scales, later placement, position memory (CWindowPlacement.cpp)
    [[nodiscard]] virtual CError* attrIsRetinaMode(CAttribute& value);
    [[nodiscard]] virtual CError* attrXY(CAttribute& value);
    [[nodiscard]] virtual CError* onUpdatePixelSize();
    [[nodiscard]] virtual CError* onUpdateWindowScale(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onUpdateWindowBounds(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onConstrainWindow();
    [[nodiscard]] virtual CError* onUpdateWindowOrigin();
    [[nodiscard]] virtual CError* onUpdateActualPosTimer();

    [[nodiscard]] CError* updateVisualScale(bool initial);
    // Stores the window's screen position in actualX, actualY and, unless quiet, in x, y and the attributes
    // "actual-x", "actual-y", "x", "y" (without moving the window).
    [[nodiscard]] virtual CError* updateActualPosition(bool quiet);
    [[nodiscard]] CError* updateWindowGeometry();
    [[nodiscard]] CError* constrainToScreen();
    void storeWindowPosition();
    [[nodiscard]] CError* restoreWindowPosition();
    // The visible frame of the screen that holds the point; false when none does.
    bool getScreenVisibleRect(double x, double y, platform::PointRect& rect) const;
    // The renderer of the window the window view was opened from (its parent view's window), or null.
    CWindowRenderer* getParentWindow() const;

    // The glue that turns the platform window's reports into events; null before the first realisation.
    CWindowContent* getContent() const noexcept { return m_content.get(); }

    // ---- Data model
    // The window's own platform window (the same object as contentView); null while embedded or released.
    // Kept untyped for the views, which hand it on as an opaque parent.
    void* nativeWindow = nullptr;
    // The platform window of the window, own or embedded; null before realisation and after release.
    platform::NativeWindow* contentView = nullptr;
    // The host's window (an X window id on Linux) for an embedded window; 0 otherwise.
    uint64_t hostView = 0;
    // ".auto-click-timer", only when the window view's "auto-click-timeout" is above 0.
    CUpdateTimer* autoClickTimer = nullptr;
    // x, y, width, height in whole points.
    int32_t nativeFrame[4] = {0, 0, 0, 0};
    // ".deactivate-timer", pop-up windows only.
    CUpdateTimer* deactivateTimer = nullptr;
    // The next paint sets up the platform window's drawing first; "update-pixel-size" arms it again.
    bool isLayerSetupPending = true;
    // The next render tick applies the native frame instead of asking for a redraw.
    bool isFrameSyncPending = false;
    // Nothing of the platform window can be seen: render ticks keep the views' state and dirty sectors current
    // but ask for no paint; showing again asks for one paint of the whole window.
    bool isWindowHidden = false;
    CTarget<CGlobalSettings*> globalSettings;
    bool isHelperWindow = false;
    // The content lives in the host's window and the renderer has no window of its own.
    bool isEmbedded = false;
    bool isMainWindow = false;
    bool isPopupWindow = false;
    bool isRealized = false;
    bool isWindowPositionStored = false;
    bool isWindowPositionStoredGlobally = false;
    // Paints since the window was realised.
    int32_t paintCount = 0;
    // A frame time before which "focus-lost" is ignored.
    double focusHoldDeadline = 0.0;
    CUpdateTimer* renderTimer = nullptr;
    CView* windowView = nullptr;
    CSectorMap* sectorMap = nullptr;
    CIntervalTimer* updateActualPosTimer = nullptr;
    // Screen position of the window's top-left corner in points, as last measured ("actual-x", "actual-y").
    double actualX = 0.0;
    double actualY = 0.0;
    // The window view's "window-x", "window-y" at init.
    double windowX = 0.0;
    double windowY = 0.0;
    // The window position in points, mirrored in the attributes "x" and "y".
    double x = 0.0;
    double y = 0.0;
    CTarget<CWindowSharedData*> sharedData;

    // Set by mouse routing: a move reached this window since it opened (position memory needs one).
    bool hasMouseMoved = false;
    // A move was delivered to a view of this window and the pointer has not left it since.
    bool isMouseInside = false;
    // Set by "close-window" until the window is released.
    bool isClosePending = false;
    // The main window: its owner hid it, and its own windows with it.
    bool areOwnWindowsHidden = false;
    // An own window hidden, or kept from showing, while the editor's main window is hidden.
    bool isHiddenWithEditor = false;

protected:
    // Lends one paint job to the pool.
    [[nodiscard]] virtual CError* addPaintJob(CWorkerThreadPool& pool);

private:
    CError* fail(CError* error);
    // Paints the queued sectors on this thread and up to tasks workers; sectors left unpainted by an error are
    // dirty again.
    CError* paintQueuedSectors(int32_t tasks);
    void listenTimer(CObject* timer, const char* ownEvent);
    template <class T>
    void unlistenTimer(T*& timer)
    {
        unlistenTimerObject(timer);
        timer = nullptr;
    }
    void unlistenTimerObject(CObject* timer);
    // The window of the opener view ("opener" of the window view), or null.
    CView* findOpenerView() const;
    // Sets "x" or "y" (handler now or not).
    CError* setPosition(const char* name, double value, bool runHandler);

    // A new platform window gets a new glue; the glue outlives the window it listens to.
    std::unique_ptr<CWindowContent> makeContent();
    std::unique_ptr<CWindowContent> m_content;
    std::unique_ptr<platform::NativeWindow> m_platformWindow;
    bool m_noWindowSystemLogged = false;
    bool m_settingPosition = false;
};

// The renderer of the outermost window: from a window whose root view is the child of a view (a popup opened
// from another window), on to that view's window.
CWindowRenderer* findOutermostView(CWindowRenderer* renderer);

} // namespace ulm
