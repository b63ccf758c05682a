/*
 * Moves a window by the distance the pointer has travelled since the press. A press records both
 * starting positions, moves write new coordinates from them, and a release or a cancel finishes
 * through endDrag. The handlers share m_dragging, which a press sets and endDrag clears, and
 * m_draggable, which init reads once. The error window adds only a clipboard event to this.
 */
#include "UI/Controls/CWinDrag.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CWinDrag";
constexpr const char* kErrorUnit = "UI/Controls/CWinErrorMessage";

} // namespace

// ---- Window drag

CObject* CWinDrag::create() { return new CWinDrag; }

CWinDrag::CWinDrag() = default;

CWinDrag::~CWinDrag()
{
    m_window.reset();
}

CError* CWinDrag::init()
{
    if (CError* error = CFrame::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CView* root = getRootCView();
    // Without a root view the path is looked up from this frame, but m_draggable then stays false
    // and no press resolves it.
    m_window.init(root ? root : this, CString(), CString(), nullptr, CString("window"));
    m_window.isRequired = true;
    m_draggable = root && root->getAttrBool("is-window-draggable");
    return nullptr;
}

CError* CWinDrag::onMousePress(CAttributeMap& arguments)
{
    // Runs for a window that can't be dragged too. An error here returns before any drag state
    // changes.
    if (CError* error = runCommand(CString("mouse-press"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CObject* window = m_draggable ? m_window.resolve() : nullptr;
    const CHIDInfo* hid = getHIDInfo();
    if (!window || !hid)
        return nullptr;
    // The renderer measures its position on a timer; a window just opened or pulled back onto the screen would
    // jump at the first move from a position read before that.
    if (dynamic_cast<CWindowRenderer*>(window))
        if (CError* error = window->runEvent(CString("update-window-origin")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_dragging = true;
    // Moves add the pointer's total travel to this start, not to the last position, so a skipped
    // move loses nothing: window x 100, pressed at 500, pointer now at 530 gives 100 + 530 - 500 =
    // 130.
    m_startWindow[0] = window->getAttrDouble("actual-x");
    m_startWindow[1] = window->getAttrDouble("actual-y");
    m_startPointer[0] = hid->x;
    m_startPointer[1] = hid->y;
    return nullptr;
}

CError* CWinDrag::onMouseMove(CAttributeMap& arguments)
{
    // Unlike press and release, the "mouse-move" command is held back too while no drag runs.
    if (!m_dragging || !m_draggable)
        return nullptr;
    const CString& fullName = getFullName();
    if (CError* error = runCommand(CString("mouse-move"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CObject* window = m_window.resolve();
    const CHIDInfo* hid = getHIDInfo();
    if (!window || !hid)
        return nullptr;
    // The window's one position handler runs when "y" is stored, with "x" already in place: one move.
    if (CError* error = window->setAttrDouble(CString("x"), m_startWindow[0] + hid->x - m_startPointer[0], false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = window->setAttrDouble(CString("y"), m_startWindow[1] + hid->y - m_startPointer[1], true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CWinDrag::endDrag()
{
    // Cleared before the event runs, so an error from it can't leave the drag on.
    m_dragging = false;
    if (CObject* window = m_window.resolve())
        if (CError* error = window->runEvent(CString("constrain-window")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttributeMap& arguments)
{
    if (CError* error = runCommand(CString("mouse-release"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // m_dragging isn't tested here: a release constrains a draggable window even when its press
    // started no drag.
    return m_draggable ? endDrag() : nullptr;
}

CError* CWinDrag::onMouseCancel()
{
    // A lost capture ends the drag too; otherwise plain moves would go on moving the window.
    if (CError* error = CFrame::onMouseCancel())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A cancel with no drag running, such as one after a release, leaves the window alone.
    return m_draggable && m_dragging ? endDrag() : nullptr;
}

// ---- Error window

CObject* CWinErrorMessage::create() { return new CWinErrorMessage; }

CWinErrorMessage::CWinErrorMessage() = default;

CWinErrorMessage::~CWinErrorMessage() = default;

void CWinErrorMessage::setupClass(CClassRecord& record)
{
    // CWinDrag declares no setupClass of its own, so the chain goes on at CFrame.
    CFrame::setupClass(record);
    ULM_BIND_EVENT(record, kErrorUnit, CWinErrorMessage, "copy-to-clipboard", onCopyToClipboard);
}

CError* CWinErrorMessage::onCopyToClipboard()
{
    CClipboard::setText(getAttrString("title-message"));
    return nullptr;
}

} // namespace ulm
