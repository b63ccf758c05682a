// The text engine of text views: an ordered list of paragraphs in a small inline markup, laid out lazily into rows
// of glyph items, with a caret, a selection, editing, the clipboard conversions and an undo history.
//
// Markup (tags in square brackets, case-sensitive): "B", "I", "C1", "C2", "SUP" and their closing forms "/B"...
// switch styles and colours; "BR" breaks the line; "IMG=set#name:colour" draws an image of an image set (the
// colour name is optional). Anything else in brackets is drawn as typed. A paragraph that begins with "[N/A]" is
// disabled. "[IMG=is.button#HR:Action]" alone is a horizontal rule that the caret and clicks pass over.
//
// Units: CTextWrapper.cpp (settings, paragraphs, markup), CTextWrapperLayout.cpp (rows and positions),
// CTextWrapperEdit.cpp (caret, selection, editing, keys, paragraph lists).
//
// Threads: the editor thread; a text view's paint reads it on the paint's threads while the editor thread waits. No
// lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "UI/CViewProperties.h"

namespace ulm {

class CError;
class CFont;
class CFontObject;
class CImage;

// What the wrapper needs of the view that owns it. A wrapper without an owner lays out at scale 1 and drops its
// invalidations.
class CTextWrapperOwner
{
public:
    // The window's visual scale (window pixels per point) the layout is made for.
    virtual double getTextLayoutScale() const = 0;
    // Runs before every invalidation: the view recomputes the highlight rectangles it paints from.
    virtual void updateHighlightRects() = 0;
    // A rectangle of the layout (window pixels, relative to the layout area) needs repainting.
    virtual void invalidateTextRect(const CViewRect& rect) = 0;
    // The whole view needs repainting.
    virtual void invalidateTextView() = 0;
    // The view's area handler should run in the next layout pass.
    virtual void requestTextAreaUpdate() = 0;

protected:
    ~CTextWrapperOwner() = default;
};

// One drawn character or image of a row.
struct TextGlyph
{
    // 0 the text colour, 1 while "C1" is on, 2 while "C2" is on.
    uint32_t colorIndex = 0;
    // The font glyph or the image-set image; it has at least one layer.
    CImage* image = nullptr;
    // Index into the paragraph's tintColorNames, -1 for none.
    int32_t tintColorName = -1;
    double advance = 0.0;
    // False only for an image that names its own tint colour.
    bool usesTextColor = true;
    bool isCharacter = true;
    bool isRule = false;
    bool isSpace = false;
    // Index in the laid-out text of the character, or of an image tag's "[".
    int32_t charIndex = 0;
    // Vertical position inside the row.
    double offsetY = 0.0;
};

struct TextRow
{
    CArray<TextGlyph, 4> glyphs;
    // Ascent plus descent, or the height of a taller image.
    double naturalHeight = 0.0;
    double height = 0.0;
    double y = 0.0;
    double x = 0.0;
    double width = 0.0;
    // The width before an ellipsis cut the row (the same as width when none did).
    double fullWidth = 0.0;
    // How far the painter moves the glyphs down when an image is taller than the text.
    double baselineShift = 0.0;
    // Extra x after every space item of a justified row ended by wrapping.
    double justifySpace = 0.0;
    int32_t startIndex = 0;
    int32_t paragraph = 0;
    TextRow* prev = nullptr;
    TextRow* next = nullptr;
};

struct TextParagraph
{
    TextParagraph() = default;
    ~TextParagraph() { rows.clear(); }
    TextParagraph(const TextParagraph&) = delete;
    TextParagraph& operator=(const TextParagraph&) = delete;

    // The text as laid out and edited: without a leading "[N/A]", cut to the maximum length.
    CString text;
    // The text exactly as given.
    CString sourceText;
    bool isDisabled = false;
    // Colour names of image tags in scanning order, rebuilt by each layout of the paragraph.
    CPtrArray<CString> tintColorNames;
    CPtrArray<TextRow> rows;
    // Where the paragraph starts, before its spacing gap.
    double top = 0.0;
    double height = 0.0;

    // Kept by the positioning pass: the paragraph's first entry in the row lookup and how many it holds (rows of
    // height 0 share an entry with the row after them), the rows and widest row it was positioned with.
    int32_t keyIndex = 0;
    int32_t keyCount = 0;
    int32_t positionedRows = 0;
    double positionedWidth = 0.0;
};

// A caret or selection end.
struct TextPosition
{
    // y of the row that holds the position; kNoRow when it has none, kNoCaret before a caret is placed.
    double y = -1.0;
    int32_t index = 0;
    double x = 0.0;
    // The x kept for moves to other rows.
    double preferredX = 0.0;

    static constexpr double kNoRow = -1000.0;
    static constexpr double kNoCaret = -1.0;

    // y and x within the relative tolerance, the index exactly.
    bool isSameAs(const TextPosition& other) const noexcept;
};

struct TextHistoryEntry
{
    TextPosition caret;
    // Rows of the whole text before the caret's row; -1 without one.
    int32_t rowNumber = -1;
    CPtrArray<CString> texts;
};

// Settings that take doubles keep their value when given one that is not finite.
class CTextWrapper
{
public:
    enum EAlignment : uint32_t
    {
        kAlignCenter = 0,
        kAlignLeft = 1,
        kAlignRight = 2,
        kAlignJustify = 3
    };

    // Key codes the window's key dispatch delivers besides typed characters.
    enum EKey : uint32_t
    {
        kKeyEscape = 0xE001,
        kKeyDelete = 0xE003,
        kKeyBackspace = 0xE004,
        kKeyTab = 0xE005,
        kKeyReturn = 0xE006,
        kKeyHome = 0xE007,
        kKeyEnd = 0xE008,
        kKeyPageUp = 0xE009,
        kKeyPageDown = 0xE00A,
        kKeyLeft = 0xE00B,
        kKeyRight = 0xE00C,
        kKeyUp = 0xE00D,
        kKeyDown = 0xE00E,
        kKeySelectAll = 0xE014,
        kKeyCut = 0xE015,
        kKeyCopy = 0xE016,
        kKeyPaste = 0xE017,
        kKeyUndo = 0xE018,
        kKeyRedo = 0xE019
    };

    // The laid-out text of a rule paragraph.
    static const char* const kRuleText;

    explicit CTextWrapper(CTextWrapperOwner* owner = nullptr);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // ---- Settings (CTextWrapper.cpp); each does nothing when the value is unchanged

    void setWrapped(bool wrapped);
    // An unwrapped row wider than the layout area ends in "..." where the text is cut.
    void setEllipsized(bool ellipsized);
    // A wrapped word longer than the layout area is broken so that all of it shows: after its last '/' that fits,
    // else after the last character that fits. Off, such a word overflows its row.
    void setLongWordsBroken(bool broken);
    void setTextAlignment(uint32_t alignment);
    void setTopAligned(uint32_t topAligned);
    void setWrapWidth(double width);
    void setLineHeightModifier(double modifier);
    void setParagraphSpacing(double spacing);
    void setAvailableHeight(double height);
    // The first two are the left and right margins of the layout.
    void setInnerBorder(double left, double right, double top, double bottom);
    void setPassword(bool password);
    void setActiveParagraphPrefix(const CString& prefix);
    // Applies to texts stored afterwards.
    void setMaxParagraphLength(int32_t length) noexcept { m_maxParagraphLength = length; }
    void setAllowNoParagraphs(bool allow) noexcept { m_allowNoParagraphs = allow; }
    void setReadOnly(bool readOnly) noexcept { m_isReadOnly = readOnly; }
    void setParagraphHoverable(bool hoverable) noexcept { m_isParagraphHoverable = hoverable; }
    void setParagraphSelectable(bool selectable) noexcept { m_isParagraphSelectable = selectable; }
    // Takes the object's five styles, a missing one replaced by its regular style. Without an object: an error,
    // and the fonts stay.
    [[nodiscard]] CError* setFontObject(const CFontObject* fontObject);
    // Typed and pasted characters are limited to those of the text (code points 1..0xDFFF); empty: all.
    void setAcceptChars(const CString& chars);

    // ---- Paragraphs (CTextWrapper.cpp); none lays out at once

    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    // Inserts count paragraphs at index, in order.
    void insertParagraphs(int32_t index, const CString* texts, int32_t count);
    // False when the index is out of range or the text equals the paragraph's text.
    bool setParagraphText(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    // Removes count paragraphs from first on (fewer at the end of the list).
    void removeParagraphs(int32_t first, int32_t count);
    void clearParagraphs();
    void requestReparse() noexcept { m_needsReparse = true; }
    void setActiveParagraph(int32_t index);

    int32_t getParagraphCount() const noexcept { return m_paragraphs.count(); }
    // The paragraph, or an empty one for an index out of range. Call update() first to read its rows.
    const TextParagraph& getParagraph(int32_t index) const noexcept
    {
        return index >= 0 && index < m_paragraphs.count() ? *m_paragraphs[index] : m_emptyParagraph;
    }
    // Where a paragraph's rows begin, below the spacing gap that comes before every paragraph but the first (its
    // top lies above that gap): what bars and repaints of the paragraph cover. Call update() first.
    double getRowsTop(int32_t index) const noexcept;
    // The text the markup scan reads: stars for a password, the prefix in front of the active paragraph.
    CString getLaidOutText(int32_t index) const;
    static bool isRuleParagraph(const TextParagraph& paragraph) noexcept;

    // ---- Layout (CTextWrapperLayout.cpp)

    void update();
    void getTextSize(double& width, double& height);
    // The widest row as it would be without an ellipsis: what an ellipsized text needs to show whole.
    double getFullTextWidth();
    bool isEllipsized() const noexcept { return m_isEllipsized; }
    bool areLongWordsBroken() const noexcept { return m_breaksLongWords; }
    // The row at y (see the layout unit); rule rows only with allowRule.
    const TextRow* rowAt(bool allowRule, double y);
    void dumpLayout(CPtrArray<CString>& lines);
    // The first row of the whole text, or null.
    const TextRow* getFirstRow();

    double getFontAscent() const noexcept { return m_fontAscent; }
    double getFontDescent() const noexcept { return m_fontDescent; }
    double getFontHeight() const noexcept { return m_fontHeight; }
    double getLayoutScale() const noexcept { return m_layoutScale; }
    // Offset of the whole block when it is centred vertically (0 when top aligned).
    double getAlignOffsetY() const noexcept { return m_alignOffsetY; }
    // Row tops as stacked (before the half slack and the centring) in ascending order, for the row lookup.
    struct RowKey
    {
        double top;
        TextRow* row;
    };
    const CArray<RowKey, 8>& getRowIndex() const noexcept { return m_rowIndex; }

    // ---- Caret and selection (CTextWrapperEdit.cpp)

    void showCaret(bool selectAll, bool selectAllOnClick);
    void removeCaret();
    void blinkCaret();
    void refreshCaret();
    void collapseSelection(bool invalidate);
    void extendSelection(const TextPosition& position);
    void selectAll(bool moveCaret);
    void updateSelectionRects();

    // ---- Positions

    void normalizePosition(int32_t& paragraph, int32_t& index) const noexcept;
    void placeInRow(const TextRow* row, TextPosition& position, bool invalidate, bool rememberX, double targetX);
    void setPosition(int32_t paragraph, int32_t index, TextPosition& position, bool invalidate, bool rememberX,
                     bool snapBackward);
    static const TextRow* rowOffset(const TextRow* row, int32_t n) noexcept;
    int32_t wordDistance(const TextPosition& position, int32_t direction);

    // ---- Editing

    void handleKey(uint32_t keyCode, bool isCtrl, bool isShift, bool& releaseFocus);
    void insertChar(uint32_t c, bool moveCaret);
    void insertText(const CString& text, bool moveCaret);
    void splitParagraph();
    void deleteChars(TextPosition& position, int32_t count);
    void deleteRange(int32_t paragraphA, int32_t indexA, int32_t paragraphB, int32_t indexB, int32_t& paragraphOut,
                     int32_t& indexOut);
    void deleteSelection(bool recordHistory);
    void copy();
    void paste();
    void recordHistory();

    // ---- Paragraph lists

    void hover(bool isDragging, double x, double y);
    void click(bool isDoubleClick, double x, double y);
    bool isDisabledAt(double x, double y);
    void selectParagraphAt(double x, double y);
    bool selectParagraph(int32_t index);
    void invalidateParagraph(int32_t index);

    // ---- State read by the view

    const TextPosition& getCaret() const noexcept { return m_caret; }
    const TextPosition& getSelectionAnchor() const noexcept { return m_selectionAnchor; }
    const TextPosition& getSelectionEnd() const noexcept { return m_selectionEnd; }
    bool hasSelection() const noexcept { return !m_selectionAnchor.isSameAs(m_selectionEnd); }
    // 0: the part in the first row, 1: the rows between, 2: the part in the last row; empty ones are not drawn.
    const CViewRect& getSelectionRect(int32_t i) const noexcept { return m_selectionRects[i]; }
    bool isCaretVisible() const noexcept { return m_caretVisible; }
    bool isCancelled() const noexcept { return m_isCancelled; }
    bool isPassword() const noexcept { return m_isPassword; }
    bool isReadOnly() const noexcept { return m_isReadOnly; }
    bool getSelectAllOnClick() const noexcept { return m_selectAllOnClick; }
    int32_t getHoveredParagraph() const noexcept { return m_hoveredParagraph; }
    int32_t getSelectedParagraph() const noexcept { return m_selectedParagraph; }
    int32_t getActiveParagraph() const noexcept { return m_activeParagraph; }
    double getWrapWidth() const noexcept { return m_wrapWidth; }
    int32_t getHistorySize() const noexcept { return m_history.count(); }
    int32_t getHistoryIndex() const noexcept { return m_historyIndex; }
    // The font of a style (CFontObject's slot order), or null.
    const CFont* getFont(int32_t style) const noexcept;

    // Doubles that differ only in their last bits count as unchanged.
    static bool sameValue(double a, double b) noexcept;

private:
    struct LayoutState;

    // A recognised tag of the markup.
    struct MarkupTag
    {
        enum Kind
        {
            kSwitch, // style: 0 bold, 1 italic, 2 colour 1, 3 colour 2, 4 superscript
            kBreak,
            kImage
        } kind = kSwitch;
        int32_t style = 0;
        bool on = false;
        CImage* image = nullptr;
        bool isRule = false;
        CString colour;
    };

    // CTextWrapper.cpp
    // The tag between the brackets at open and close; false when it is none (drawn as typed).
    bool readTag(const CString& text, int32_t open, int32_t close, MarkupTag& tag) const;
    void storeText(int32_t index, const CString& text);
    void markDirty(int32_t index);
    void markMovedActive(int32_t first, int32_t shift);

    // CTextWrapperLayout.cpp
    void parseMarkup(int32_t index, double scale);
    void positionRows(double scale);
    // Positions the rows of a paragraph laid out again in place of its old ones; false when that would move
    // anything else (another height, row count or widest row), and the whole pass must run.
    bool positionInPlace(int32_t index, double scale);
    double currentScale() const;
    void endRow(LayoutState& state, TextParagraph& paragraph, int32_t index, bool byWrap, double scale);
    // Cuts the row being built so that it and "..." fit the layout area.
    void ellipsize(LayoutState& state, double scale);

    // CTextWrapperEdit.cpp
    void invalidate(const CViewRect& rect);
    void invalidateCaret(const TextPosition& position);
    void invalidateSelectionRects();
    CViewRect paragraphRect(int32_t index);
    // The paragraph of the row at a position's y, or -1.
    int32_t paragraphAt(const TextPosition& position);
    void moveRows(int32_t n, bool isShift);
    void moveCaretInRow(const TextRow* row, double targetX);
    void afterMove(bool isShift);
    void undo();
    void redo();
    void applyHistory(int32_t entry);
    void snapshotInto(TextHistoryEntry& entry);

    CTextWrapperOwner* m_owner;

    // Settings
    double m_innerBorder[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t m_maxParagraphLength = 0;
    int32_t m_activeParagraph = -1;
    CString m_activeParagraphPrefix;
    double m_availableHeight = 0.0;
    CFont* m_fontStyles[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    bool m_allowNoParagraphs = false;
    bool m_isPassword = false;
    bool m_isWrapped = false;
    bool m_isEllipsized = false;
    bool m_breaksLongWords = false;
    double m_lineHeightModifier = 0.0;
    double m_paragraphSpacing = 0.0;
    uint32_t m_textAlignment = kAlignCenter;
    uint32_t m_isTopAligned = 1;
    double m_wrapWidth = 0.0;
    CSet<uint32_t> m_acceptChars;

    // Layout
    double m_layoutScale = 0.0;
    double m_fontAscent = 0.0;
    double m_fontDescent = 0.0;
    double m_fontHeight = 0.0;
    bool m_needsReparse = false;
    bool m_needsRelayout = false;
    // Paragraphs were added, moved or removed, or a setting changed: every row is positioned again.
    bool m_needsFullRelayout = false;
    // The row lookup was filled in stacking order (no negative height or gap).
    bool m_keysInOrder = false;
    CArray<int32_t, 8> m_dirtyParagraphs;
    CArray<TextParagraph*, 8> m_paragraphs;
    TextParagraph m_emptyParagraph;
    CArray<RowKey, 8> m_rowIndex;
    double m_textWidth = 0.0;
    double m_textHeight = 0.0;
    double m_alignOffsetY = 0.0;
    // Scratch of the markup scan: for each position the first "]" after it (or -1).
    CArray<int32_t, 16> m_closeAfter;

    // Editing
    TextPosition m_caret;
    bool m_caretVisible = false;
    bool m_caretBlinkHold = false;
    bool m_isCancelled = false;
    bool m_selectAllOnClick = false;
    TextPosition m_selectionAnchor;
    TextPosition m_selectionEnd;
    CViewRect m_selectionRects[3];
    int32_t m_hoveredParagraph = -1;
    int32_t m_selectedParagraph = -1;
    bool m_isParagraphHoverable = false;
    bool m_isParagraphSelectable = false;
    bool m_isReadOnly = false;
    CPtrArray<TextHistoryEntry> m_history;
    int32_t m_historyIndex = -1;
};

} // namespace ulm
