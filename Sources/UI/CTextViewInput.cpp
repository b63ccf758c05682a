// The text view's key focus: the blinking caret, the commit or cancel of an edit when the focus leaves, the
// editing keys, Tab navigation along the tab group and the keys of the on-screen keyboard.
#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextFieldFocus.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

using namespace windowinput;

namespace {

constexpr const char* kUnit = "UI/CTextView";

constexpr int32_t kKeyTab = 0xE005;
constexpr int32_t kKeyEnter = 0xE006;

} // namespace

// Both the view's own permission and the global setting have to be on; a settings object that does
// not resolve counts as off.
bool CTextView::virtualKeyboardOn()
{
    if (!m_keyboardAllowed)
        return false;
    CGlobalSettings* settings = m_globalSettings.resolve();
    return settings && settings->showVirtualKeyboard;
}

// Prepares the state that onBlur later undoes or reads: the editing flag, the text to restore on
// cancel, the caret and the timer subscription. The "focus" command runs last, so its commands
// find the view already in editing state.
CError* CTextView::onFocus(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    isEditing = true;
    // Kept so that a cancelled edit can put it back in onBlur; empty when there is no engine or no
    // paragraph.
    m_textAtFocus = m_engine && m_engine->getParagraphCount() > 0 ? m_engine->getParagraph(0).text : CString();

    const CString timer = textfield::cursorTimerName(*this);
    if (!timer.isEmpty())
        listenObject(timer, CString("tick"), CString("cursor-timer"));
    if (CError* error = requestViewAreaUpdate())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // Arriving by Tab sets only the first flag, while m_selectAllOnFocus sets both.
    if (m_engine)
        m_engine->showCaret(m_selectAllOnFocus || argBool(arguments, "is-tab"), m_selectAllOnFocus);

    if (virtualKeyboardOn())
    {
        // Only a request: handleViewAreaUpdate opens the keyboard and clears the flag, once the
        // view's area has been worked out.
        keyboardRequested = true;
        textfield::holdFocusForKeyboard(*this);
        requestTextAreaUpdate();
    }
    if (CError* error = runCommand(CString("focus"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onBlur()
{
    // Its commands may destroy this view: it goes once the blur is over, and the edit is still handed on.
    CDestroyGuard guard(this);
    const CString& fullName = getFullName();
    if (virtualKeyboardOn())
    {
        CAttributeMap none;
        if (CError* error = runEvent(CString("popup-toggle"), none))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    isEditing = false;
    if (m_engine)
        m_engine->removeCaret();
    const CString timer = textfield::cursorTimerName(*this);
    if (!timer.isEmpty())
        unlistenObject(timer, CString("tick"));

    // Read before the "blur" command runs, since its commands could change the engine's state; the
    // choice between restoring and committing below rests on this value.
    const bool cancelled = m_engine && m_engine->isCancelled();
    if (CError* error = runCommand(CString("blur"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (cancelled)
    {
        // Typed text is outside text: it goes back exactly as it was.
        if (CError* error = setAttrLiteral(CString("title"), m_textAtFocus, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else if (CError* error = onTextChanged())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // For the field of an edit box this report reaches the opener's onEditboxTextChanged, which
    // openEditBox subscribed. It is sent after a cancel too, because the opener closes its box in
    // either case and only then looks at "is-cancelled".
    CAttributeMap report;
    report.getOrAdd("text").setLiteralString(m_engine ? m_engine->getParagraph(0).text : CString());
    report.getOrAdd("paragraph-index").setInt(getAttrInt("paragraph-index"));
    report.getOrAdd("is-cancelled").setInt(cancelled ? 1 : 0);
    if (CError* error = sendEvent(CString("editbox-text-changed"), report))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onCursorTimer()
{
    if (m_engine)
        m_engine->blinkCaret();
    return nullptr;
}

// Enter and Tab are taken here before the engine sees them; other keys go to handleKey. Without
// m_acceptEnter, Enter reaches the engine as well, and so does Tab with Ctrl held.
CError* CTextView::onKeyPress(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    const int32_t code = argInt(arguments, "keycode");

    if (m_acceptEnter && code == kKeyEnter)
    {
        // Taking the focus away commits the field through its blur.
        if (CError* error = requestKeyFocus(CString(), false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    // Shift+Tab gives backwards = true. The key is used up even when moveTabFocus finds no other
    // member.
    if (code == kKeyTab && !ctrl)
    {
        if (CError* error = moveTabFocus(shift))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    if (!m_engine)
        return nullptr;
    // Set by the engine when the key should end the editing; the content size is brought up to
    // date first, as the key may have changed the text.
    bool release = false;
    m_engine->handleKey(uint32_t(code), ctrl, shift, release);
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (release)
    {
        // The hold's deadline is cleared before the focus is released, so that the two do not
        // conflict.
        if (CWindowRenderer* renderer = getWindowRenderer())
            renderer->focusHoldDeadline = 0.0;
        if (CError* error = releaseKeyFocus())
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

CError* CTextView::moveTabFocus(bool backwards)
{
    // The field of an edit box moves on behalf of the view that opened it.
    CTextView* owner = this;
    // The search runs in the owner's tab group with the owner as its starting view. If the path is
    // empty or names no text view, this view stands for itself.
    const CString& ownerPath = getAttrString("temp-editbox-owner");
    if (!ownerPath.isEmpty())
        if (auto* named = dynamic_cast<CTextView*>(findObject(ownerPath)))
            owner = named;

    CView* candidate = textfield::nextTabMember(*owner, this, owner->getTabGroupPath(), backwards);
    if (!candidate)
        return nullptr;
    auto* text = dynamic_cast<CTextView*>(candidate);
    // A view that edits on click is not given the focus directly: its edit box is opened on
    // paragraph 0, the same index its onEditboxTextChanged writes back to.
    if (text && (text->isEditBoxOnDoubleClick() || text->isEditBoxOnSingleClick()))
    {
        if (CError* error = text->checkEditBoxRename(0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    if (CError* error = requestKeyFocus(candidate->getFullName(), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::onVirtualKeyboardPress(CAttributeMap& arguments)
{
    return textfield::pressVirtualKey(*this, arguments, kUnit);
}

} // namespace ulm
