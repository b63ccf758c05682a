// "ui:window-drag": the frame that is the root view of a popup or dialog window and moves that window while
// the user drags any part of it that does not take the mouse itself. The window is the object named by the
// root view's "window"; it moves only when the root view's "is-window-draggable" was set at init. Pointer
// positions are global, so the window keeps its place under the pointer while it moves. A release, or a lost
// capture ("mouse-cancel"), ends the drag and lets the window pull itself back onto a screen.
//
// "ui:win-error-message": the error window built on it, whose "copy-to-clipboard" puts its "title-message" on
// the clipboard. The preset manager derives from the window drag as well and keeps its mouse handling.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace ulm {

class CWinDrag : public CFrame
{
public:
    CWinDrag();
    ~CWinDrag() override;

    static CObject* create();

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;

    bool isDraggable() const noexcept { return m_draggable; }
    bool isDragging() const noexcept { return m_dragging; }

private:
    // Clears the drag and asks the window to stay on a screen.
    CError* endDrag();

    double m_startPointer[2] = {0.0, 0.0};
    bool m_draggable = false;
    bool m_dragging = false;
    CTarget<CObject*> m_window;
    double m_startWindow[2] = {0.0, 0.0};
};

class CWinErrorMessage : public CWinDrag
{
public:
    CWinErrorMessage();
    ~CWinErrorMessage() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Never fails.
    [[nodiscard]] virtual CError* onCopyToClipboard();
};

} // namespace ulm
