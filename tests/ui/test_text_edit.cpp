// The text engine's editing: caret moves, deleting and joining, the clipboard forms, accepted characters, the undo
// history, selection rectangles and the paragraph-list services.
#include <string>
#include <vector>

#include "Core/CClipboard.h"
#include "ui/text_test_support.h"

using namespace texttest;
using ulm::CTextWrapper;
using ulm::TextRow;

namespace {

class TextEdit : public TextWrapperTest
{
public:
    bool key(uint32_t code, bool ctrl = false, bool shift = false)
    {
        bool release = false;
        wrapper.handleKey(code, ctrl, shift, release);
        return release;
    }
    void type(const char* text)
    {
        for (const char* p = text; *p; ++p)
            key(uint8_t(*p));
    }
    // y in the middle of a paragraph's row.
    double yOf(int32_t paragraph, int32_t r = 0)
    {
        wrapper.update();
        const TextRow* row = wrapper.getParagraph(paragraph).rows[r];
        return row->y + row->height * 0.5;
    }
    void clickAt(int32_t paragraph, double x, int32_t r = 0) { wrapper.click(false, x, yOf(paragraph, r)); }
    int32_t caretParagraph()
    {
        const TextRow* row = wrapper.rowAt(false, wrapper.getCaret().y);
        return row ? row->paragraph : -1;
    }
    static std::string clipboard()
    {
        CString text;
        ulm::CClipboard::getText(text);
        return objtest::str(text);
    }
};

TEST_F(TextEdit, BackspaceAndDeleteJoinParagraphs)
{
    setTexts({"ab", "cd"});
    clickAt(1, 0.0);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(wrapper.getCaret().index, 0);
    key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(texts(), "abcd");
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(wrapper.getCaret().index, 2);
    // Nothing before the start or after the end.
    setTexts({"ab", "cd"});
    clickAt(0, 0.0);
    key(CTextWrapper::kKeyBackspace);
    clickAt(1, 999.0);
    key(CTextWrapper::kKeyDelete);
    EXPECT_EQ(texts(), "ab|cd");
    clickAt(0, 999.0);
    key(CTextWrapper::kKeyDelete);
    EXPECT_EQ(texts(), "abcd");
    // A selection over several paragraphs joins the first and the last.
    setTexts({"ab", "cd", "ef", "gh"});
    clickAt(0, 7.0);
    wrapper.hover(true, 7.0, yOf(2));
    key(CTextWrapper::kKeyDelete);
    EXPECT_EQ(texts(), "af|gh");
    EXPECT_EQ(wrapper.getCaret().index, 1);
    EXPECT_EQ(wrapper.getParagraph(1).rows[0]->paragraph, 1);
    // Ctrl deletes a word.
    setTexts({"ab cd"});
    clickAt(0, 999.0);
    key(CTextWrapper::kKeyBackspace, true);
    EXPECT_EQ(texts(), "ab ");
}

TEST_F(TextEdit, CaretMoves)
{
    struct Case
    {
        const char* text;
        double clickX;
        std::vector<std::pair<uint32_t, bool>> keys; // code, ctrl
        std::vector<int32_t> indices;
    };
    const uint32_t L = CTextWrapper::kKeyLeft, Rt = CTextWrapper::kKeyRight;
    const std::vector<Case> cases = {
        // Word steps: to the start of the word, then the start; to the space, then the end.
        {"ab cd", 999, {{L, true}, {L, true}}, {3, 0}},
        {"ab cd", 0, {{Rt, true}, {Rt, true}}, {2, 5}},
        // Tag characters are never caret positions.
        {"a[B]b", 999, {{L, false}, {L, false}, {Rt, false}, {Rt, false}}, {4, 0, 4, 5}},
        {"xa[B]b", 999, {{L, false}, {L, false}}, {5, 1}},
        {"ab", 999, {{CTextWrapper::kKeyHome, false}, {CTextWrapper::kKeyEnd, false}}, {0, 2}},
    };
    for (const Case& c : cases)
    {
        setTexts({c.text});
        clickAt(0, c.clickX);
        for (size_t k = 0; k < c.keys.size(); ++k)
        {
            key(c.keys[k].first, c.keys[k].second);
            EXPECT_EQ(wrapper.getCaret().index, c.indices[k]) << c.text << " key " << k;
        }
    }
}

TEST_F(TextEdit, RowMovesStopAtTheEnds)
{
    wrapper.setWrapped(true);
    wrapper.setWrapWidth(28.0);
    setTexts({"abc def", "gh"});
    clickAt(0, 10.0);
    EXPECT_EQ(wrapper.getCaret().index, 2);
    key(CTextWrapper::kKeyUp);
    EXPECT_EQ(wrapper.getCaret().index, 0);
    // Down keeps the remembered x from the click.
    clickAt(0, 10.0);
    key(CTextWrapper::kKeyDown);
    EXPECT_EQ(wrapper.getCaret().index, 6);
    key(CTextWrapper::kKeyDown);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(wrapper.getCaret().index, 2);
    clickAt(1, 0.0);
    key(CTextWrapper::kKeyDown);
    EXPECT_EQ(wrapper.getCaret().index, 2);
    key(CTextWrapper::kKeyPageUp);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(wrapper.getCaret().y, wrapper.getParagraph(0).rows[0]->y);
    key(CTextWrapper::kKeyEnd, true);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(wrapper.getCaret().index, 2);
}

TEST_F(TextEdit, ShiftMovesExtendTheSelection)
{
    wrapper.setWrapped(true);
    wrapper.setWrapWidth(28.0);
    setTexts({"abc def", "gh"});
    clickAt(0, 7.0);
    key(CTextWrapper::kKeyRight, false, true);
    EXPECT_TRUE(wrapper.hasSelection());
    EXPECT_EQ(wrapper.getSelectionAnchor().index, 1);
    EXPECT_EQ(wrapper.getSelectionEnd().index, 2);
    const ulm::CViewRect one = wrapper.getSelectionRect(0);
    EXPECT_EQ(one.x, 6.0);
    EXPECT_EQ(one.w, 7.0);
    EXPECT_EQ(wrapper.getSelectionRect(1), ulm::CViewRect{});
    // Two rows down: the first part, the row between, the last part.
    key(CTextWrapper::kKeyDown, false, true);
    key(CTextWrapper::kKeyDown, false, true);
    EXPECT_EQ(wrapper.getSelectionRect(0).w, 28.0 - 6.0);
    EXPECT_NEAR(wrapper.getSelectionRect(1).y, 13.001, 1e-9);
    EXPECT_NEAR(wrapper.getSelectionRect(1).h, 13.0, 1e-9);
    EXPECT_EQ(wrapper.getSelectionRect(2).x, 0.0);
    key(CTextWrapper::kKeyLeft);
    EXPECT_FALSE(wrapper.hasSelection());
    EXPECT_EQ(wrapper.getSelectionRect(0), ulm::CViewRect{});
}

TEST_F(TextEdit, CopyAndPasteForms)
{
    setTexts({"a\nb"});
    wrapper.selectAll(true);
    key(CTextWrapper::kKeyCopy, true);
    EXPECT_EQ(clipboard(), "a\nb");
    setTexts({"xa\nb", "mid", "cd"});
    wrapper.click(false, 999.0, yOf(2));
    wrapper.setPosition(0, 1, const_cast<ulm::TextPosition&>(wrapper.getSelectionAnchor()), false, false, false);
    wrapper.copy();
    EXPECT_EQ(clipboard(), "a[BR]b\r\nmid\r\ncd");

    struct Case
    {
        const char* clip;
        const char* accept;
        const char* texts;
    };
    const std::vector<Case> cases = {
        {"x\r\n\r\ny", "", "x||y"},
        {"x\n\ny", "", "x|y"},
        {"p[BR]q", "", "p\nq"},
        {"1a2\n3", "0123456789", "123"},
    };
    for (const Case& c : cases)
    {
        wrapper.setAcceptChars(CString(c.accept));
        setTexts({""});
        clickAt(0, 0.0);
        ulm::CClipboard::setText(CString(c.clip));
        key(CTextWrapper::kKeyPaste, true);
        EXPECT_EQ(texts(), c.texts) << c.clip;
    }
    // Into the middle of a paragraph: the first piece ends it, the last takes its rest; the caret follows.
    wrapper.setAcceptChars(CString());
    setTexts({"abcd", "z"});
    clickAt(0, 13.0);
    ulm::CClipboard::setText(CString("x\r\ny\r\nw"));
    key(CTextWrapper::kKeyPaste, true);
    EXPECT_EQ(texts(), "abx|y|wcd|z");
    EXPECT_EQ(caretParagraph(), 2);
    EXPECT_EQ(wrapper.getCaret().index, 1);
    wrapper.setAcceptChars(CString("0123456789"));
    setTexts({"123"});
    clickAt(0, 999.0);
    // Accepted characters limit typing too; special keys still work.
    type("4x5");
    EXPECT_EQ(texts(), "12345");
    key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(texts(), "1234");
    wrapper.setAcceptChars(CString());

    // Cut moves the selection to the clipboard; a password field never gives its text away.
    setTexts({"secret"});
    key(CTextWrapper::kKeySelectAll, true);
    key(CTextWrapper::kKeyCut, true);
    EXPECT_EQ(clipboard(), "secret");
    EXPECT_EQ(texts(), "");
    ulm::CClipboard::setText(CString("kept"));
    wrapper.setPassword(true);
    setTexts({"secret"});
    key(CTextWrapper::kKeySelectAll, true);
    key(CTextWrapper::kKeyCopy, true);
    key(CTextWrapper::kKeyCut, true);
    EXPECT_EQ(clipboard(), "kept");
    EXPECT_EQ(texts(), "secret");
}

TEST_F(TextEdit, TypingAndLimits)
{
    // Before any click, a one-row text takes typing at its start.
    setTexts({"xy"});
    type("a");
    EXPECT_EQ(texts(), "axy");
    key(CTextWrapper::kKeyTab);
    EXPECT_EQ(texts(), "a    xy");
    key(CTextWrapper::kKeyReturn);
    EXPECT_EQ(texts(), "a    |xy");
    key(CTextWrapper::kKeyReturn, true);
    EXPECT_EQ(texts(), "a    |\nxy");
    // Full paragraphs refuse typing and cut pastes to the room left.
    wrapper.setMaxParagraphLength(4);
    setTexts({"abc"});
    clickAt(0, 999.0);
    type("de");
    EXPECT_EQ(texts(), "abcd");
    setTexts({"ab"});
    clickAt(0, 999.0);
    ulm::CClipboard::setText(CString("xyz"));
    key(CTextWrapper::kKeyPaste, true);
    EXPECT_EQ(texts(), "abxy");
    // A code point above 255.
    wrapper.setMaxParagraphLength(0);
    setTexts({""});
    key(0x20AC);
    EXPECT_EQ(wrapper.getParagraph(0).text.at(0), 0x20ACu);
    // Escape asks to end the edit.
    EXPECT_TRUE(key(CTextWrapper::kKeyEscape));
    EXPECT_TRUE(wrapper.isCancelled());
    wrapper.showCaret(false, false);
    EXPECT_FALSE(wrapper.isCancelled());
}

TEST_F(TextEdit, UndoAndRedo)
{
    setTexts({""});
    type("ab cd");
    EXPECT_EQ(texts(), "ab cd");
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_EQ(texts(), "ab");
    EXPECT_EQ(wrapper.getCaret().index, 2);
    key(CTextWrapper::kKeyRedo, true);
    EXPECT_EQ(texts(), "ab cd");
    EXPECT_EQ(wrapper.getCaret().index, 5);
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_EQ(texts(), "ab");
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_EQ(texts(), "ab");
    key(CTextWrapper::kKeyRedo, true);
    key(CTextWrapper::kKeyRedo, true);
    EXPECT_EQ(texts(), "ab cd");
    // Past the newest state redo does nothing.
    key(CTextWrapper::kKeyRedo, true);
    EXPECT_EQ(texts(), "ab cd");

    // Every deletion is a step; a new edit drops what could be redone.
    setTexts({"ab", "cd"});
    clickAt(1, 0.0);
    key(CTextWrapper::kKeyBackspace);
    key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(texts(), "acd");
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_EQ(texts(), "abcd");
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_EQ(texts(), "ab|cd");
    EXPECT_EQ(caretParagraph(), 1);
    type(" ");
    key(CTextWrapper::kKeyRedo, true);
    EXPECT_EQ(texts(), "ab| cd");
    // Disabled paragraphs stay disabled through a step.
    setTexts({"[N/A]ab", "cd"});
    clickAt(1, 0.0);
    key(CTextWrapper::kKeyBackspace);
    key(CTextWrapper::kKeyUndo, true);
    EXPECT_TRUE(wrapper.getParagraph(0).isDisabled);
}

TEST_F(TextEdit, SelectAllAndClicks)
{
    wrapper.setWrapped(true);
    wrapper.setWrapWidth(28.0);
    setTexts({"abc def", "[N/A]gh"});
    // Select all leaves the caret at the end of the first row.
    wrapper.selectAll(true);
    EXPECT_EQ(wrapper.getCaret().index, 3);
    EXPECT_EQ(wrapper.getSelectionAnchor().index, 0);
    EXPECT_EQ(wrapper.getSelectionEnd().index, 2);
    EXPECT_EQ(wrapper.getSelectionEnd().y, wrapper.getParagraph(1).rows[0]->y);
    // A double click selects all; a click on a disabled paragraph does nothing.
    clickAt(0, 0.0);
    EXPECT_FALSE(wrapper.hasSelection());
    wrapper.click(true, 0.0, yOf(0));
    EXPECT_TRUE(wrapper.hasSelection());
    clickAt(0, 0.0);
    clickAt(1, 5.0);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(wrapper.getCaret().index, 0);
    EXPECT_TRUE(wrapper.isDisabledAt(0.0, yOf(1)));
    EXPECT_TRUE(wrapper.isDisabledAt(0.0, 500.0));
    EXPECT_FALSE(wrapper.isDisabledAt(0.0, yOf(0)));

    // Read-only: a drag moves the selection end but draws nothing; keys and click placement do nothing.
    wrapper.setReadOnly(true);
    wrapper.hover(true, 999.0, yOf(0, 1));
    EXPECT_TRUE(wrapper.hasSelection());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(wrapper.getSelectionRect(i), ulm::CViewRect{});
    type("x");
    EXPECT_EQ(texts(), "abc def|gh");
}

// A paragraph repaints its rows, below the spacing gap before it, where its bar and its text are drawn.
TEST_F(TextEdit, AParagraphRepaintsItsRowsBelowTheGap)
{
    wrapper.setParagraphSelectable(true);
    wrapper.setParagraphSpacing(5.0);
    setTexts({"a", "b"});
    ASSERT_TRUE(wrapper.selectParagraph(1));
    const ulm::CViewRect rect = owner.invalidated.back();
    EXPECT_EQ(rect.y, 13.0 + 5.0);
    EXPECT_EQ(rect.y, wrapper.getRowsTop(1));
    EXPECT_GE(rect.y + rect.h, wrapper.getParagraph(1).rows[0]->y + wrapper.getParagraph(1).rows[0]->height);
}

TEST_F(TextEdit, ParagraphLists)
{
    wrapper.setParagraphHoverable(true);
    wrapper.setParagraphSelectable(true);
    setTexts({"a", "[N/A]b", CTextWrapper::kRuleText, "c"});
    wrapper.hover(false, 3.0, yOf(0));
    EXPECT_EQ(wrapper.getHoveredParagraph(), 0);
    wrapper.hover(false, 3.0, yOf(1));
    EXPECT_EQ(wrapper.getHoveredParagraph(), -1);
    wrapper.hover(false, -1.0, yOf(3));
    EXPECT_EQ(wrapper.getHoveredParagraph(), -1);
    wrapper.hover(false, 3.0, yOf(3));
    EXPECT_EQ(wrapper.getHoveredParagraph(), 3);

    const size_t before = owner.invalidated.size();
    EXPECT_TRUE(wrapper.selectParagraph(3));
    EXPECT_GT(owner.invalidated.size(), before);
    const ulm::CViewRect rect = owner.invalidated.back();
    EXPECT_EQ(rect.x, -4.0);
    EXPECT_EQ(rect.w, 208.0);
    EXPECT_EQ(rect.h, 14.0);
    EXPECT_FALSE(wrapper.selectParagraph(3));
    // A disabled paragraph keeps the current selection.
    EXPECT_FALSE(wrapper.selectParagraph(1));
    EXPECT_EQ(wrapper.getSelectedParagraph(), 3);
    wrapper.selectParagraphAt(0.0, yOf(2));
    EXPECT_EQ(wrapper.getSelectedParagraph(), 3);
    wrapper.selectParagraphAt(0.0, yOf(0));
    EXPECT_EQ(wrapper.getSelectedParagraph(), 0);
    EXPECT_TRUE(wrapper.selectParagraph(-1));
    wrapper.setParagraphSelectable(false);
    EXPECT_FALSE(wrapper.selectParagraph(0));
    // The caret never lands on the rule: Down from above it goes past it.
    clickAt(1, 0.0);
    EXPECT_EQ(caretParagraph(), -1);
    clickAt(0, 0.0);
    key(CTextWrapper::kKeyDown);
    key(CTextWrapper::kKeyDown);
    EXPECT_EQ(caretParagraph(), 3);
}

TEST_F(TextEdit, CaretBlinkAndRemoval)
{
    setTexts({"ab"});
    wrapper.showCaret(false, false);
    EXPECT_TRUE(wrapper.isCaretVisible());
    wrapper.blinkCaret();
    EXPECT_TRUE(wrapper.isCaretVisible());
    wrapper.blinkCaret();
    EXPECT_FALSE(wrapper.isCaretVisible());
    key(CTextWrapper::kKeyRight);
    wrapper.blinkCaret();
    EXPECT_TRUE(wrapper.isCaretVisible());
    // The caret rectangle: 2 wide, the row's height.
    EXPECT_EQ(owner.invalidated.back().w, 2.0);
    EXPECT_EQ(owner.invalidated.back().h, 13.0);
    EXPECT_GE(owner.highlightUpdates, int(owner.invalidated.size()));
    wrapper.removeCaret();
    EXPECT_FALSE(wrapper.isCaretVisible());
    EXPECT_EQ(wrapper.getCaret().y, -1.0);
    // Focus with select-all selects everything.
    wrapper.showCaret(true, true);
    EXPECT_TRUE(wrapper.hasSelection());
    EXPECT_TRUE(wrapper.getSelectAllOnClick());
}

} // namespace
