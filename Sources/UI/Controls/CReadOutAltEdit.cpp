// The alternative readout's line editor: key presses, caret and selection, the edit history, word jumps, accepted
// characters, the maximum length, scrolling that keeps the caret in view, mouse selection and the caret blink.
// Positions are character indexes 0..length; -1 means none.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/CAttribute.h"
#include "Core/CClipboard.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CReadOutAlt.h"

namespace ulm {

using namespace windowinput;

namespace {

constexpr const char* kUnit = "UI/Controls/CReadOutAlt";

// Larger codes are special keys to onKeyPress, so filterText drops them too and a paste cannot
// bring one into the text.
constexpr int32_t kLastCharacter = 0xDFFF;
using EKey = CTextWrapper::EKey;

// A point past this share of a character's width falls after it.
constexpr double kHitShare = 0.6;

bool sameValue(double a, double b)
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * std::numeric_limits<double>::epsilon();
}

bool sameRect(const CReadOutAlt::SRect& a, const CReadOutAlt::SRect& b)
{
    return sameValue(a.x, b.x) && sameValue(a.y, b.y) && sameValue(a.w, b.w) && sameValue(a.h, b.h);
}

} // namespace

// ---- Text and positions

CString CReadOutAlt::filterText(const CString& text) const
{
    CString out;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        const uint32_t c = text.at(i);
        if (c >= 1 && c <= uint32_t(kLastCharacter) && (m_acceptChars.isEmpty() || m_acceptChars.contains(int32_t(c))))
            out.appendCodePoint(c);
    }
    return out;
}

// Characters are filtered before the length is cut, so dropped ones take no room. The caret and
// selection stay as they were and may lie past a shorter text, so a caller must clamp them
// afterwards through setCaret or updateRects.
CError* CReadOutAlt::setEditText(const CString& text)
{
    const CString& fullName = getFullName();
    CString kept = filterText(text);
    if (m_maxLength >= 1 && kept.length() > m_maxLength)
        kept = kept.mid(0, m_maxLength);
    if (kept == m_editText)
        return nullptr;
    m_editText = kept;
    // Typed and pasted text is stored as given; the queued handler finds it unchanged.
    if (CError* error = setAttrLiteral(CString("title"), m_editText, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    invalidate();
    return nullptr;
}

int32_t CReadOutAlt::clampPos(int32_t pos) const noexcept
{
    return pos < -1 ? -1 : std::min(pos, m_editText.length());
}

bool CReadOutAlt::hasSelection() const noexcept
{
    return m_selStart >= 0 && m_selEnd >= 0 && m_selStart != m_selEnd;
}

// Shows the caret at once and makes the next onCursorTimer tick pass without a blink, so the caret
// does not vanish while it is being moved.
void CReadOutAlt::caretMoved() noexcept
{
    m_caretVisible = true;
    m_caretHold = true;
}

// Distance from the start of the text to character i. An index without an entry gives the full
// text width, so callers may ask for the place after the last character without a check.
double CReadOutAlt::glyphPos(int32_t i) const noexcept
{
    return i >= 0 && i < m_glyphPos.count() ? m_glyphPos[i] : m_textWidth;
}

// updateCaret has to run before calcSelectionRect, because it may change m_scrollOffset, from
// which the selection rectangle is placed.
void CReadOutAlt::updateRects()
{
    m_caret = clampPos(m_caret);
    m_selStart = clampPos(m_selStart);
    m_selEnd = clampPos(m_selEnd);
    updateCaret(false);
    calcSelectionRect();
}

void CReadOutAlt::setCaret(int32_t pos, int32_t start, int32_t end, bool keepScreenX)
{
    const bool keep = keepScreenX && m_scrollOffset != 0.0;
    const double before = m_caret < 0 ? m_textX : m_textX + glyphPos(m_caret);
    m_caret = clampPos(pos);
    m_selStart = clampPos(start);
    m_selEnd = clampPos(end);
    caretMoved();
    if (keep)
    {
        const double after = m_caret < 0 ? m_textX : m_textX + glyphPos(m_caret);
        m_scrollOffset += after - before;
        invalidate();
    }
    updateCaret(false);
    calcSelectionRect();
}

void CReadOutAlt::invalidateViewRect(const SRect& r)
{
    invalidateRect(SViewRect{r.x, r.y, r.w, r.h});
}

// The old rectangle has to be invalidated before it is overwritten, or the highlight would stay
// painted there. A rectangle with a zero or negative side gives up the slot's draw region.
void CReadOutAlt::placeHighlight(int32_t slot, SRect& stored, const SRect& rect)
{
    invalidateViewRect(stored);
    stored = rect;
    if (rect.w > 0.0 && rect.h > 0.0)
    {
        const double r[4] = {rect.x, rect.y, rect.w, rect.h};
        alignRectToPixels(slot, r);
    }
    else
        clearDrawRegion(slot);
    invalidateViewRect(stored);
}

// Works out the scroll offset that keeps the caret in view, then the caret's rectangle. Without a
// caret both are zero, so the text returns to its unscrolled place. force repaints an unchanged
// rectangle, which a blink needs.
void CReadOutAlt::updateCaret(bool force)
{
    double offset = 0.0;
    SRect rect;
    if (m_caret >= 0)
    {
        const double L = m_clipLeft;
        const double X = m_textX;
        const double s = getVisualScale();
        const double cx = X + glyphPos(m_caret);
        const double s0 = L == 0.0 ? 0.0 : m_scrollOffset;
        // The caret may not go left of the clip edge, nor the text start right of it.
        const double s1 = s0 + cx < L ? L - cx : s0;
        // With the clip edge at 10, the text starting at -40 and the caret 20 into it, cx is -20:
        // an offset of 0 rises to 30 and the caret lands on the edge. The text then starts at -10,
        // which this line allows.
        const double s2 = L < s1 + X ? L - X : s1;
        const double s3 = L == 0.0 ? s1 : s2;
        // The character after the caret stays in view.
        const double q = (X + glyphPos(m_editText.length())) + cx - (X + glyphPos(m_caret + 1)) + 2.0 * s;
        // q - cx is the largest offset allowed: the width of the text beyond the character after
        // the caret, plus 2 scaled pixels. For ten characters 10 wide, a scale of 1 and the caret
        // at 9, nothing lies beyond, so an offset of 30 drops to 2.
        offset = q < s3 + cx ? q - cx : s3;
        const double caretX = offset + cx - 1.0;
        if (caretX >= L - 2.0 * s)
            rect = SRect{caretX, m_textY, 2.0 * s, m_lineHeight};
    }
    if (!sameValue(offset, m_scrollOffset))
    {
        m_scrollOffset = offset;
        invalidate();
    }
    if (!sameRect(rect, m_caretRect))
        placeHighlight(m_caretSlot, m_caretRect, rect);
    else if (force)
        invalidateViewRect(m_caretRect);
}

void CReadOutAlt::calcSelectionRect()
{
    SRect rect;
    if (hasSelection())
    {
        const int32_t low = std::min(m_selStart, m_selEnd);
        const int32_t high = std::max(m_selStart, m_selEnd);
        const double origin = m_textX + m_scrollOffset;
        const double x0 = std::max(origin + glyphPos(low), m_clipLeft);
        const double x1 = origin + glyphPos(high);
        rect = SRect{x0, m_textY, x1 - x0, m_lineHeight};
        // A selection scrolled wholly left of the clip edge has a negative width here; it skips
        // the cut below, and placeHighlight takes it as empty.
        if (rect.w >= 1e-5 && rect.h >= 1e-5)
        {
            const double* total = lastTotalRect();
            const double left = area ? roundHalfAway(area->value(kVarInnerLeft)) : 0.0;
            const double top = area ? roundHalfAway(area->value(kVarInnerTop)) : 0.0;
            // Insets count from the view's own corner: with a width of 200 and a right inset of 5,
            // a selection from 180 to 230 is cut to 180 to 195.
            const double right = total[2] - (area ? roundHalfAway(area->value(kVarInnerRight)) : 0.0);
            const double bottom = total[3] - (area ? roundHalfAway(area->value(kVarInnerBottom)) : 0.0);
            const double cx0 = std::max(rect.x, left);
            const double cx1 = std::min(rect.x + rect.w, right);
            const double cy0 = std::max(rect.y, top);
            const double cy1 = std::min(rect.y + rect.h, bottom);
            rect = cx1 > cx0 && cy1 > cy0 ? SRect{cx0, cy0, cx1 - cx0, cy1 - cy0} : SRect{cx0, cy0, 0.0, 0.0};
        }
    }
    if (!sameRect(rect, m_selectionRect))
        placeHighlight(m_selectionSlot, m_selectionRect, rect);
}

// ---- Words

bool CReadOutAlt::isWordBreak(uint32_t c) const
{
    // A break list of 8-bit characters holds only codes below 256.
    if (!m_wordBreakChars.isWide() && c > 255)
        return false;
    return m_wordBreakChars.findChar(c) >= 0;
}

// Lists the word starts and steps from the last one at or before pos. With a space as break, "foo
// bar baz" has starts 0, 4 and 8: back from 6 gives 4, back from 4 gives 0, forward from 6 gives
// 8, and forward from 9 gives the length, 11.
int32_t CReadOutAlt::findWordBoundary(int32_t pos, int32_t dir) const
{
    CArray<int32_t, 16> starts;
    const int32_t length = m_editText.length();
    for (int32_t i = 0; i < length; ++i)
        if (!isWordBreak(m_editText.at(i)) && (i == 0 || isWordBreak(m_editText.at(i - 1))))
            starts.add(i);
    int32_t k = -1;
    for (int32_t i = 0; i < starts.count() && starts[i] <= pos; ++i)
        k = i;
    if (k < 0)
        return 0;
    if (dir < 0 && pos > starts[k])
        return starts[k];
    const int32_t j = k + dir;
    if (j < 0)
        return 0;
    if (j >= starts.count())
        return length;
    return starts[j];
}

// ---- History

void CReadOutAlt::pushHistory()
{
    // The redo entries go before the new one is added, so index ends on the last entry. With 5
    // entries and index 2, entries 3 and 4 are dropped and the present text takes place 3.
    m_history.index += 1;
    while (m_history.entries.count() > m_history.index)
        m_history.entries.removeAt(m_history.entries.count() - 1);
    SHistoryEntry* entry = m_history.entries.addNew();
    entry->caret = m_caret;
    entry->text = m_editText;
}

void CReadOutAlt::stepHistory(int32_t dir)
{
    // The latest state stays reachable by redo.
    if (dir < 0 && m_history.index == m_history.entries.count() - 1)
        pushHistory();
    // Entries equal to the present text are passed over, so a step shows a change. With "a" and
    // "ab" stored, index 1 and "abc" in the editor, undo has just stored "abc" at 2 and goes to 1;
    // redo then finds "abc" again.
    int32_t i = m_history.index + dir;
    const int32_t count = m_history.entries.count();
    while (i >= 0 && i < count && m_history.entries[i]->text == m_editText)
        i += dir;
    if (i < 0 || i >= count)
        return;
    const SHistoryEntry& entry = *m_history.entries[i];
    ULM_ERROR_LOG_DROP(setEditText(entry.text), kUnit, getFullName());
    m_caret = entry.caret;
    m_selStart = m_selEnd = -1;
    caretMoved();
    updateRects();
    m_history.index = i;
}

// ---- Editing

CError* CReadOutAlt::insertText(const CString& t, bool isBreak)
{
    // Groups typing into undo steps by word: a break character only sets the flag, and the next
    // other character stores the text before it goes in. With a space as break, typing "ab cd"
    // stores "ab " when the c arrives.
    if (!isBreak && m_historyPushPending)
    {
        m_historyPushPending = false;
        pushHistory();
    }
    if (hasSelection())
    {
        const int32_t low = std::min(m_selStart, m_selEnd);
        const int32_t high = std::max(m_selStart, m_selEnd);
        if (CError* error = setEditText(m_editText.mid(0, low) + t + m_editText.mid(high)))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        m_caret = clampPos(low + t.length());
        m_selStart = m_selEnd = -1;
        caretMoved();
        updateRects();
        return nullptr;
    }
    // Without a caret, typing goes to the end.
    const int32_t at = m_caret < 0 ? m_editText.length() : m_caret;
    if (CError* error = setEditText(m_editText.mid(0, at) + t + m_editText.mid(at)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    setCaret(at + t.length(), -1, -1, true);
    return nullptr;
}

// A selection is removed whole, whichever key was pressed and with or without ctrl. Selection and
// word cuts store the text first as an undo step; single characters do not. The flag makes the
// next typed character store the state after the cut.
CError* CReadOutAlt::deleteKey(bool forward, bool ctrl)
{
    const CString& fullName = getFullName();
    if (hasSelection())
    {
        const int32_t low = std::min(m_selStart, m_selEnd);
        const int32_t high = std::max(m_selStart, m_selEnd);
        pushHistory();
        m_historyPushPending = true;
        if (CError* error = setEditText(m_editText.mid(0, low) + m_editText.mid(high)))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        setCaret(low, -1, -1, false);
        return nullptr;
    }
    // Nothing is cut without a caret.
    if (m_caret < 0)
        return nullptr;
    if (!forward)
    {
        if (m_caret == 0)
            return nullptr;
        int32_t p = m_caret - 1;
        if (ctrl)
        {
            pushHistory();
            m_historyPushPending = true;
            // The search begins one before the caret, so a caret at a word's start takes the word
            // before it: in "foo bar" from 4, the search from 3 gives 0 and "foo " goes.
            p = findWordBoundary(p, -1);
        }
        if (CError* error = setEditText(m_editText.mid(0, p) + m_editText.mid(m_caret)))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        setCaret(p, -1, -1, false);
        return nullptr;
    }
    int32_t p = m_caret + 1;
    if (ctrl)
    {
        pushHistory();
        m_historyPushPending = true;
        p = findWordBoundary(p, 1);
    }
    if (CError* error = setEditText(m_editText.mid(0, m_caret) + m_editText.mid(p)))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    updateRects();
    return nullptr;
}

// With shift, m_selStart stays fixed and m_selEnd follows the caret, so the ends may be in reverse
// order: from 5, two steps left give 5 to 4, then 5 to 3.
void CReadOutAlt::moveTo(int32_t target, bool shift)
{
    if (!shift)
    {
        m_caret = target;
        m_selStart = m_selEnd = -1;
    }
    else
    {
        const int32_t anchor = hasSelection() ? m_selStart : m_caret;
        m_caret = target;
        m_selStart = anchor;
        m_selEnd = m_caret;
    }
    caretMoved();
    updateRects();
}

CError* CReadOutAlt::releaseFocus()
{
    if (CWindowRenderer* renderer = getWindowRenderer())
        renderer->focusHoldDeadline = 0.0;
    if (CError* error = releaseKeyFocus())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOutAlt::onKeyPress(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    const int32_t code = argInt(arguments, "keycode");
    if (code < 1)
        return nullptr;
    if (m_snapshotPending)
    {
        // Stores the text before the first key changes it, and keeps the history of that moment
        // for Escape.
        m_snapshotPending = false;
        pushHistory();
        m_savedHistory = m_history;
    }

    if (code <= kLastCharacter)
    {
        if (m_maxLength > 0 && m_editText.length() >= m_maxLength)
            return nullptr;
        if (!m_acceptChars.isEmpty() && !m_acceptChars.contains(code))
            return nullptr;
        const bool isBreak = isWordBreak(uint32_t(code));
        if (isBreak)
            m_historyPushPending = true;
        CString t;
        t.appendCodePoint(uint32_t(code));
        if (CError* error = insertText(t, isBreak))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }

    const int32_t length = m_editText.length();
    // Of use only with a selection; without one they may be -1, so the cases below ask
    // hasSelection first.
    const int32_t low = std::min(m_selStart, m_selEnd);
    const int32_t high = std::max(m_selStart, m_selEnd);
    CError* error = nullptr;
    switch (uint32_t(code))
    {
    case EKey::kKeyEscape:
        // The last saved entry is the text before the first key. With "10" saved and "25" typed,
        // the step back stores "25" and shows "10" again before the focus is released.
        m_history = m_savedHistory;
        stepHistory(-1);
        error = releaseFocus();
        break;
    case EKey::kKeyReturn:
        error = releaseFocus();
        break;
    case EKey::kKeyTab:
        error = moveTabFocus(shift);
        break;
    case EKey::kKeyBackspace:
    case EKey::kKeyDelete:
        error = deleteKey(uint32_t(code) == EKey::kKeyDelete, ctrl);
        break;
    case EKey::kKeyHome:
    case EKey::kKeyPageUp:
    case EKey::kKeyUp:
        moveTo(0, shift);
        break;
    case EKey::kKeyEnd:
    case EKey::kKeyPageDown:
    case EKey::kKeyDown:
        moveTo(length, shift);
        break;
    case EKey::kKeyLeft:
    case EKey::kKeyRight:
    {
        const bool left = uint32_t(code) == EKey::kKeyLeft;
        int32_t target;
        // Without shift, an arrow key only goes to the selection's edge, even with ctrl: with 2 to
        // 6 selected, left gives 2 and right gives 6.
        if (!shift && hasSelection())
            target = left ? low : high;
        else if (ctrl)
            target = findWordBoundary(m_caret, left ? -1 : 1);
        else
            target = m_caret + (left ? -1 : 1);
        moveTo(std::clamp(target, 0, length), shift);
        break;
    }
    case EKey::kKeySelectAll:
        setCaret(length, 0, length, false);
        break;
    case EKey::kKeyCopy:
    case EKey::kKeyCut:
        if (!hasSelection())
            break;
        CClipboard::setText(m_editText.mid(low, high - low));
        if (uint32_t(code) == EKey::kKeyCut)
        {
            // The flag makes insertText store the text before the cut; the empty string then
            // replaces the selection.
            m_historyPushPending = true;
            error = insertText(CString(), false);
        }
        break;
    case EKey::kKeyPaste:
    {
        CString pasted;
        CClipboard::getText(pasted);
        pasted = filterText(pasted);
        // Only what fits once the selection is gone goes in; the text already there stays.
        if (m_maxLength > 0)
        {
            // With a maximum of 10 and 8 characters, 3 of them selected, 5 stay and up to 5 pasted
            // ones go in.
            const int32_t kept = length - (hasSelection() ? high - low : 0);
            pasted = pasted.mid(0, std::max(0, m_maxLength - kept));
        }
        // An empty paste has to stop here, or insertText would delete the selection as for a cut.
        if (pasted.isEmpty())
            break;
        m_historyPushPending = true;
        error = insertText(pasted, false);
        break;
    }
    case EKey::kKeyUndo:
        stepHistory(-1);
        break;
    case EKey::kKeyRedo:
        stepHistory(1);
        break;
    default:
        break;
    }
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// ---- Mouse and blink

int32_t CReadOutAlt::hitPosition(double x) const
{
    const double origin = m_textX + m_scrollOffset;
    if (x < origin)
        return 0;
    const int32_t length = m_editText.length();
    // For a character from 10 to 20 the limit is 16: a point at 15 gives its own index, one at 16
    // the next. Points right of the text give the length.
    for (int32_t i = 0; i < length; ++i)
        if (origin + glyphPos(i) + kHitShare * (glyphPos(i + 1) - glyphPos(i)) > x)
            return i;
    return length;
}

// A single press puts both selection ends at the caret, and onMouseMove then carries m_selEnd
// away. A double click takes the whole text. While m_focusSelectionGuard is set, a press leaves
// caret and selection alone; the release clears the guard.
CError* CReadOutAlt::onMousePress(CAttributeMap& arguments)
{
    m_mouseHeld = true;
    if (!m_focusSelectionGuard)
    {
        if (argBool(arguments, "is-double-click"))
        {
            m_caret = m_editText.length();
            m_selStart = 0;
            m_selEnd = m_caret;
        }
        else
            m_caret = m_selStart = m_selEnd = hitPosition(argDouble(arguments, "x"));
        caretMoved();
        updateRects();
    }
    m_historyPushPending = true;
    return nullptr;
}

CError* CReadOutAlt::onMouseMove(CAttributeMap& arguments)
{
    if (!m_focused || !m_mouseHeld || m_focusSelectionGuard)
        return nullptr;
    m_caret = hitPosition(argDouble(arguments, "x"));
    m_selEnd = m_caret;
    caretMoved();
    updateRects();
    return nullptr;
}

CError* CReadOutAlt::onMouseRelease(CAttributeMap&)
{
    m_mouseHeld = false;
    m_focusSelectionGuard = false;
    return nullptr;
}

CError* CReadOutAlt::onCursorTimer()
{
    if (m_caretHold)
    {
        m_caretHold = false;
        return nullptr;
    }
    m_caretVisible = !m_caretVisible;
    updateCaret(true);
    return nullptr;
}

} // namespace ulm
