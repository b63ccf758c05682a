// "ui:readout-alt": a one-line text field bound to a UI parameter (or a shared attribute) that lays out and draws
// its text itself, glyph by glyph, and edits it in place. Unfocused it shows the value text; focused it edits with
// a caret, a selection, an edit history, word jumps, accepted characters and a maximum length; losing the focus
// applies the edited text to the UI parameter and sends "editbox-text-changed". It joins the text views' tab
// groups, can open an on-screen keyboard when focused, answers "copy" and "paste", and sizes itself to its text
// when its width or height is "compact". Typed and pasted text is stored literally. Editor thread only, except
// paint, which only reads what preparePaint made.
//
// Units: CReadOutAlt.cpp (binding, shown text and commit, focus, Tab, the on-screen keyboard, layout, drawing),
// CReadOutAltEdit.cpp (the line editor: keys, caret and selection, history, words, mouse, blink).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CFontObject;
class CGlobalSettings;
class CImageLayer;
class CUIParam;
struct SLayerDrawRecord;

class CReadOutAlt : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    // One recorded state of the edit history.
    struct SHistoryEntry
    {
        int32_t caret = -1;
        CString text;
    };
    struct SHistory
    {
        CPtrArray<SHistoryEntry> entries;
        int32_t index = -1;
    };
    // A rectangle in view pixels.
    struct SRect
    {
        double x = 0.0;
        double y = 0.0;
        double w = 0.0;
        double h = 0.0;
    };

    CReadOutAlt();
    ~CReadOutAlt() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* onFocus(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onKeyPress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* updateContentSize() override;
    bool preparePaint() override;
    void paint(CPaintContext& context) override;

    // ---- Bound attributes and events
    [[nodiscard]] virtual CError* attrElement(CAttribute& value);
    [[nodiscard]] virtual CError* attrFontName(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignment(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrTitle(CAttribute& value);
    [[nodiscard]] virtual CError* onCopy();
    [[nodiscard]] virtual CError* onCursorTimer();
    [[nodiscard]] virtual CError* onPaste();
    [[nodiscard]] virtual CError* onVirtualKeyboardPress(CAttributeMap& arguments);

    // ---- The line editor (CReadOutAltEdit.cpp)
    // Keeps the accepted characters, cut to the maximum length; nothing when the text stays the same. Positions
    // are the caller's to set.
    [[nodiscard]] CError* setEditText(const CString& text);
    CString filterText(const CString& text) const;
    // Assigns caret and selection (clamped); with keepScreenX a scrolled text moves so that the caret keeps its
    // place on screen.
    void setCaret(int32_t pos, int32_t start, int32_t end, bool keepScreenX);
    // The scroll offset and the caret rectangle; force invalidates the caret even when it stayed.
    void updateCaret(bool force);
    void calcSelectionRect();
    int32_t findWordBoundary(int32_t pos, int32_t dir) const;
    void pushHistory();
    void stepHistory(int32_t dir);
    // Clears the focus-loss guard and gives the key focus up; the blur commits.
    [[nodiscard]] CError* releaseFocus();
    // Tab navigation along the tab group.
    [[nodiscard]] CError* moveTabFocus(bool backwards);
    // Lays the text out: glyph positions, width, line height, alignment and clipping.
    void layoutText();

    // ---- State for tests and neighbours
    const CString& getEditText() const noexcept { return m_editText; }
    const CString& getCommittedText() const noexcept { return m_committedText; }
    int32_t getElement() const noexcept { return m_element; }
    CUIParam* getUIParam() const noexcept { return m_uiParam; }
    int32_t getCaret() const noexcept { return m_caret; }
    int32_t getSelStart() const noexcept { return m_selStart; }
    int32_t getSelEnd() const noexcept { return m_selEnd; }
    bool isFocused() const noexcept { return m_focused; }
    bool isCaretVisible() const noexcept { return m_caretVisible; }
    bool isKeyboardPending() const noexcept { return m_keyboardPending; }
    const CString& getTabGroupPath() const noexcept { return m_tabGroupPath; }
    const CArray<double, 16>& getGlyphPositions() const noexcept { return m_glyphPos; }
    double getTextWidth() const noexcept { return m_textWidth; }
    double getLineHeight() const noexcept { return m_lineHeight; }
    double getClipLeft() const noexcept { return m_clipLeft; }
    double getTextX() const noexcept { return m_textX; }
    double getTextY() const noexcept { return m_textY; }
    double getScrollOffset() const noexcept { return m_scrollOffset; }
    const SRect& getCaretRect() const noexcept { return m_caretRect; }
    const SRect& getSelectionRect() const noexcept { return m_selectionRect; }
    const SHistory& getHistory() const noexcept { return m_history; }
    int32_t caretRegion() const noexcept { return m_caretSlot; }
    int32_t selectionRegion() const noexcept { return m_selectionSlot; }
    int32_t textRegion() const noexcept { return m_textSlot; }

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

private:
    struct SGlyphRecord
    {
        SLayerDrawRecord* record = nullptr;
        int32_t x = 0;
        int32_t y = 0;
    };

    [[nodiscard]] CError* setElement(int32_t element);
    void refreshDisabled();
    CString valueText() const;
    // The edited text to the UI parameter when it differs from the value text.
    void applyEditText();
    bool virtualKeyboardOn();
    // Re-clamps caret and selection to the text and places both rectangles.
    void updateRects();
    bool hasSelection() const noexcept;
    int32_t clampPos(int32_t pos) const noexcept;
    // The caret moves: it shows at once and skips the next blink.
    void caretMoved() noexcept;
    double glyphPos(int32_t i) const noexcept;
    int32_t hitPosition(double x) const;
    // Inserts t over the selection or at the caret (the editor's one insertion rule).
    [[nodiscard]] CError* insertText(const CString& t, bool isBreak);
    [[nodiscard]] CError* deleteKey(bool forward, bool ctrl);
    void moveTo(int32_t target, bool shift);
    bool isWordBreak(uint32_t c) const;
    // The glyph of a character and whether it is the "?" substitute; null when the font has neither.
    CImageLayer* glyphLayer(uint32_t c, bool& substitute) const;
    void invalidateViewRect(const SRect& r);
    // Moves a highlight: the old place and the new one are repainted, the new one snapped to its slot.
    void placeHighlight(int32_t slot, SRect& stored, const SRect& rect);
    void queueAreaUpdate();

    CString m_editText;
    CString m_committedText;
    int32_t m_element = -1;
    CUIParam* m_uiParam = nullptr;
    const CFontObject* m_font = nullptr;
    CTarget<CGlobalSettings*> m_globalSettings;

    int32_t m_caret = -1;
    int32_t m_selStart = -1;
    int32_t m_selEnd = -1;
    bool m_caretVisible = true;
    bool m_caretHold = false;
    bool m_focused = false;
    bool m_hovered = false;
    bool m_mouseHeld = false;
    bool m_focusSelectionGuard = false;
    bool m_isSelectAllOnFocus = false;
    bool m_isVirtualKeyboardAllowed = false;
    bool m_keyboardPending = false;
    bool m_historyPushPending = false;
    bool m_snapshotPending = false;
    SHistory m_history;
    SHistory m_savedHistory;
    CSet<int32_t> m_acceptChars;
    int32_t m_maxLength = 0;
    CString m_wordBreakChars;
    CString m_tabGroupPath;
    double m_lastScale = 0.0;

    int32_t m_caretSlot = -1;
    int32_t m_selectionSlot = -1;
    int32_t m_textSlot = -1;
    SRect m_caretRect;
    SRect m_selectionRect;
    int32_t m_alignH = 0;
    int32_t m_alignV = 0;

    CArray<double, 16> m_glyphPos;
    double m_textWidth = 0.0;
    double m_lineHeight = 0.0;
    double m_clipLeft = 0.0;
    double m_textX = 0.0;
    double m_textY = 0.0;
    double m_baseline = 0.0;
    double m_scrollOffset = 0.0;

    // Paint cache: built by preparePaint, read by paint.
    CArray<SGlyphRecord, 16> m_glyphRecords;
    bool m_paintFocused = false;
    bool m_paintSelection = false;
    bool m_paintCaret = false;
};

} // namespace ulm
