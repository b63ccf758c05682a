// "ui:window-shared-data": what all windows of one user-interface tree share, at "ui.window-shared-data": the
// window list and modal blocking, closing a window with the windows inside it, the keyboard focus, the hover
// chain, the hint, the input record and cursor hiding, the main, pop-up and last-pressed windows, the hit test
// over all windows, the frame time, the update-timer groups and the layer preparation state.
//
// Objects are held by full name and resolved again at each use, so a destroyed one simply no longer resolves.
// Main thread only, except the layer preparation (its own lock) and the key-focus holder.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Platform/SpinLock.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CHIDInfo.h"

namespace ulm {

namespace platform {
class Display;
class WindowSystem;
} // namespace platform

class CUpdateTimer;
class CUpdateTimerGroup;
class CView;
class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;

class CWindowSharedData : public CObject
{
public:
    CWindowSharedData() = default;
    ~CWindowSharedData() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // The base, then the closer and opener references and a first frame time.
    [[nodiscard]] CError* initChilds() override;
    // A timer group that goes leaves the group map with it.
    void removeChild(CObject* child) override;

    // frameTime = seconds since process start on the tree's clock.
    void updateFrameTime();

    // Update-timer groups: a timer joins the group of its interval (made on demand) and leaves it; an empty
    // group is destroyed with its system timer.
    [[nodiscard]] CError* addUpdateTimer(CUpdateTimer* timer);
    void removeUpdateTimer(CUpdateTimer* timer);
    CUpdateTimerGroup* findTimerGroup(int32_t intervalMs) const;
    int32_t timerGroupCount() const noexcept { return int32_t(timerGroups.count()); }

    void setMainWindow(CWindowRenderer* renderer);
    CWindowRenderer* getMainWindow() const;
    void setPopupWindow(CObject* opener, CWindowRenderer* renderer);
    CWindowRenderer* getPopupWindow() const;
    CView* getPopupWindowView() const;
    CObject* getPopupOpener() const;
    void setLastPressedWindow(CWindowRenderer* renderer);
    CWindowRenderer* getLastPressedWindow() const;
    CWindowRenderer* findWindowByUniqueName(const CString& name) const;
    void setPressedView(CView* view);
    void setCaptureView(CView* view);

    [[nodiscard]] CError* addWindow(CWindowRenderer* renderer);
    [[nodiscard]] CError* removeWindow(CWindowRenderer* renderer);
    // "is-blocked" on every window view: with a modal window M (the last in the list), false for M and the
    // windows inside it, true for all others; without one, false everywhere.
    [[nodiscard]] CError* updateBlockedWindows();
    // Hands the request to the window opener unchanged (virtual for recording test trees).
    [[nodiscard]] virtual CError* openWindow(const CString& parentPath, const CString& templateTag,
                                             const CString& childName, const CAttributeMap& attributes,
                                             const CString& windowPath, bool showErrors);
    // A close queue at the window closer: the modal windows inside the renderer's window, then the others (the
    // window itself among them), each group last opened first.
    [[nodiscard]] CError* closeWindow(CWindowRenderer* renderer);

    // The view under the input record's point: in the pop-up window when the point is in its frame, else in
    // the renderer's window unless it is blocked.
    CView* findViewAt(CWindowRenderer* renderer, bool forHint, bool skipClickThrough);

    [[nodiscard]] CError* setFocusView(CView* view, bool isTab);
    CView* getFocusView() const;
    [[nodiscard]] CError* setHintSource(CView* view, CWindowRenderer* renderer);
    // Writes the hint text into the hint window's status object ("title").
    [[nodiscard]] CError* setHintView();
    [[nodiscard]] CError* updateTopView(CView* view);

    // Counted hide (false) and show (true) of the mouse cursor.
    virtual void showCursor(bool show);
    void showCursorForced();

    // Runs the tree's pending work once (never blocking the host's thread) with isDispatchingModalEvent set;
    // true while some window is open and not closing. A nested call returns true at once.
    bool runModalLoop(bool wait, int32_t count);

    // The tree's window system: the root's pointer attribute "WindowSystem"; null without one.
    platform::WindowSystem* getWindowSystem() const;
    platform::Display* getDisplay() const;
    // The input record's position from the display's pointer (see CHIDInfo::readMouseLocation).
    void readMouseLocation(bool readPosition, bool alsoLast);

    void addHIDUpdateHandler(CHIDInfoUpdateHandler* handler);
    void removeHIDUpdateHandler(CHIDInfoUpdateHandler* handler);
    // Tells every registered handler that the program moved the mouse.
    void notifyHIDUpdate();

    CWindowCloser* getWindowCloser();
    CWindowOpener* getWindowOpener();

    CString pressedViewPath;
    CString focusViewPath;
    CString focusWindowName;
    CMap<int32_t, CUpdateTimerGroup*> timerGroups;
    CHIDInfo hidInfo;
    CArray<CHIDInfoUpdateHandler*, 4> hidUpdateHandlers;
    CString hintViewPath;
    CString hintWindowName;
    // The top view under the mouse first, then its ancestor views.
    CPtrArray<CString> hoverChain;
    CString captureViewPath;
    bool isUpdatingTopView = false;
    bool isTopViewPending = false;
    bool isDispatchingModalEvent = false;
    bool isRightClickSimulated = false;
    int32_t pressedButton = 63;
    // A frame found the held press's button up: the next one that still does ends the press.
    bool isHeldButtonSeenUp = false;
    CString mainWindowName;
    CString popupOpenerName;
    CString popupWindowName;
    CString pendingTopViewName;
    CString lastPressedWindowName;
    // Seconds since process start.
    double frameTime = 0.0;
    CTarget<CWindowCloser*> windowCloser;
    CTarget<CWindowOpener*> windowOpener;
    // The open window renderers, in the order they registered.
    CPtrArray<CString> windowList;
    // Incremented by every popup a view opens.
    uint32_t popupCounter = 0;

    // Layer preparation: the layer draw records views take while a frame is prepared, and the queue of the
    // layers they draw, which prepare resamples (with up to maxHelpers worker tasks) before sectors are painted.
    CDrawRecordPool& drawRecords() noexcept { return m_drawRecords; }
    void prepare(uint32_t maxHelpers) { m_drawRecords.prepare(maxHelpers); }

private:
    CWindowRenderer* resolveRenderer(const CString& name) const;
    CView* resolveView(const CString& name) const;
    CError* runHoverEvents(CPtrArray<CString>& exits, CPtrArray<CString>& enters, const CString& oldTop,
                           CView* view);

    CDrawRecordPool m_drawRecords;
};

} // namespace ulm
