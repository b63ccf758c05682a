// The alternative readout's line editor through the window's keys: one table of key sequences with the text,
// selection and caret they leave, then the edit history, the maximum length with paste, clicks at a share of a
// character, accepted characters, and scrolling a clipped text.
#include <gtest/gtest.h>

#include "Core/CClipboard.h"
#include "readout_alt_fixture.h"

using namespace ulm;
using namespace altreadout;

namespace {

using ReadOutAltEdit = ReadOutAltFixture;

// A step: a key code, or a character string typed key by key; ctrl and shift apply to codes.
struct Step
{
    int code = 0;
    bool ctrl = false;
    bool shift = false;
    const char* typed = nullptr;
};
Step k(int code, bool ctrl = false, bool shift = false)
{
    return Step{code, ctrl, shift, nullptr};
}
Step t(const char* text)
{
    return Step{0, false, false, text};
}

struct Case
{
    const char* name;
    const char* start;
    std::vector<Step> steps;
    const char* text;
    const char* selection;
};

TEST_F(ReadOutAltEdit, KeysLeaveTextSelectionAndCaret)
{
    using F = ReadOutAltFixture;
    const Case cases[] = {
        // Focus without a click leaves no caret: typing goes to the end.
        {"typing without caret appends", "ab", {t("cd")}, "abcd", "-1..-1 @4"},
        {"home then type", "ab", {k(F::kHome), t("x")}, "xab", "-1..-1 @1"},
        {"backspace at 0", "ab", {k(F::kHome), k(F::kBackspace)}, "ab", "-1..-1 @0"},
        {"delete at the end", "ab", {k(F::kEnd), k(F::kDelete)}, "ab", "-1..-1 @2"},
        {"delete and backspace without caret", "ab", {k(F::kDelete), k(F::kBackspace)}, "ab", "-1..-1 @-1"},
        {"delete in the middle", "abc", {k(F::kHome), k(F::kDelete)}, "bc", "-1..-1 @0"},
        {"shift right twice from 2, then left", "abcdef",
         {k(F::kHome), k(F::kRight), k(F::kRight), k(F::kRight, false, true), k(F::kRight, false, true)}, "abcdef",
         "2..4 @4"},
        {"left collapses to the low end", "abcdef",
         {k(F::kHome), k(F::kRight), k(F::kRight), k(F::kRight, false, true), k(F::kRight, false, true), k(F::kLeft)},
         "abcdef", "-1..-1 @2"},
        {"right collapses to the high end", "abcdef",
         {k(F::kEnd), k(F::kLeft, false, true), k(F::kLeft, false, true), k(F::kRight)}, "abcdef", "-1..-1 @6"},
        {"shift home selects back to 0", "abcd", {k(F::kEnd), k(F::kLeft), k(F::kHome, false, true)}, "abcd",
         "3..0 @0"},
        {"typing replaces the selection", "abcd", {k(F::kSelectAll), t("x")}, "x", "-1..-1 @1"},
        {"backspace removes the selection", "abcd",
         {k(F::kHome), k(F::kRight), k(F::kRight, false, true), k(F::kRight, false, true), k(F::kBackspace)}, "ad",
         "-1..-1 @1"},
        {"ctrl left inside a word", "one two three", {k(F::kEnd), k(F::kLeft), k(F::kLeft, true)}, "one two three",
         "-1..-1 @8"},
        {"ctrl left from a word start", "one two three", {k(F::kEnd), k(F::kLeft, true), k(F::kLeft, true)},
         "one two three", "-1..-1 @4"},
        {"ctrl left from the first word", "one two three", {k(F::kHome), k(F::kRight, true), k(F::kLeft, true),
                                                            k(F::kLeft, true)},
         "one two three", "-1..-1 @0"},
        {"ctrl right to the next word", "one two three", {k(F::kHome), k(F::kRight), k(F::kRight, true)},
         "one two three", "-1..-1 @4"},
        {"ctrl right after the last word", "one two three", {k(F::kHome), k(F::kRight, true), k(F::kRight, true),
                                                             k(F::kRight, true)},
         "one two three", "-1..-1 @13"},
        {"ctrl backspace deletes to the word start", "one two", {k(F::kEnd), k(F::kBackspace, true)}, "one ",
         "-1..-1 @4"},
        {"ctrl delete deletes to the next word", "one two", {k(F::kHome), k(F::kDelete, true)}, "two",
         "-1..-1 @0"},
        {"cut takes the selection", "abcd", {k(F::kSelectAll), k(F::kCut)}, "", "-1..-1 @0"},
        {"unknown codes do nothing", "ab", {k(0xE000), k(0xE010), k(-5)}, "ab", "-1..-1 @-1"},
    };
    std::vector<Node> views;
    for (size_t i = 0; i < std::size(cases); ++i)
        views.push_back(alt(("f" + std::to_string(i)).c_str(), {{"word-break-chars", " "}, {"width", "200"}}));
    loadScene(views);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EarReadOutAlt* f = ro(("f" + std::to_string(i)).c_str());
        ASSERT_EQ(set(f, "title", c.start), "");
        ASSERT_EQ(focusOn(f), "");
        for (const Step& s : c.steps)
        {
            if (s.typed)
                type(s.typed);
            else
                EXPECT_EQ(key(s.code, s.ctrl, s.shift), "");
        }
        EXPECT_EQ(text(f), c.text);
        EXPECT_EQ(sel(f), c.selection);
    }
}

TEST_F(ReadOutAltEdit, UndoStepsBackToTheLastBreakAndRedoReturns)
{
    loadScene({alt("f", {{"title", ""}, {"word-break-chars", " "}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f), "");
    type("ab cd");
    EXPECT_EQ(key(kUndo), "");
    EXPECT_EQ(text(f), "ab ");
    EXPECT_EQ(f->getCaret(), 3);
    EXPECT_EQ(key(kUndo), "");
    EXPECT_EQ(text(f), "");
    EXPECT_EQ(key(kUndo), "");
    EXPECT_EQ(text(f), "");
    EXPECT_EQ(key(kRedo), "");
    EXPECT_EQ(text(f), "ab ");
    EXPECT_EQ(key(kRedo), "");
    EXPECT_EQ(text(f), "ab cd");
    EXPECT_EQ(f->getCaret(), 5);
    EXPECT_EQ(key(kRedo), "");
    EXPECT_EQ(text(f), "ab cd");

    // A new focus starts a new history.
    ASSERT_EQ(focusOn(nullptr), "");
    ASSERT_EQ(focusOn(f), "");
    EXPECT_EQ(key(kUndo), "");
    EXPECT_EQ(text(f), "ab cd");
}

TEST_F(ReadOutAltEdit, AtTheMaximumTypingIsIgnoredAndPasteInsertsWhatFits)
{
    loadScene({alt("f", {{"title", "abcdef"}, {"max-paragraph-length", "6"}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f, true), "");
    EXPECT_EQ(sel(f), "0..6 @6");
    type("x");
    EXPECT_EQ(text(f), "abcdef");

    // Only as much of the paste as fits goes in; the text already there stays.
    ASSERT_EQ(set(f, "title", "abcd"), "");
    EXPECT_EQ(key(kHome), "");
    EXPECT_EQ(key(kRight), "");
    EXPECT_EQ(key(kRight), "");
    CClipboard::setText(CString("xyz"));
    EXPECT_EQ(key(kPaste), "");
    EXPECT_EQ(text(f), "abxycd");
    EXPECT_EQ(f->getCaret(), 4);
    // Over a selection the selected characters make room.
    EXPECT_EQ(key(kSelectAll), "");
    EXPECT_EQ(key(kPaste), "");
    EXPECT_EQ(text(f), "xyz");
    // A longer title is cut to the maximum.
    ASSERT_EQ(set(f, "title", "123456789"), "");
    EXPECT_EQ(text(f), "123456");
}

TEST_F(ReadOutAltEdit, AShorterTextFromOutsideKeepsCaretAndSelectionInIt)
{
    loadScene({alt("f", {{"title", "abcdef"}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f, true), "");
    EXPECT_EQ(sel(f), "0..6 @6");
    // A value report while editing replaces the text.
    ASSERT_EQ(f->setAttrLiteral(CString("title"), CString("ab"), true), nullptr);
    EXPECT_EQ(sel(f), "0..2 @2");
    type("x");
    EXPECT_EQ(text(f), "x");
}

TEST_F(ReadOutAltEdit, AcceptedCharactersFilterTypingAndPaste)
{
    loadScene({alt("f", {{"title", ""}, {"accept-chars", "0123456789.-"}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f), "");
    type("1a2.");
    EXPECT_EQ(text(f), "12.");
    CClipboard::setText(CString("x-3 y4"));
    EXPECT_EQ(key(kPaste), "");
    EXPECT_EQ(text(f), "12.-34");
    // Copy takes only the selection, and nothing without one.
    CClipboard::setText(CString("keep"));
    EXPECT_EQ(key(kCopy), "");
    CString copied;
    CClipboard::getText(copied);
    EXPECT_EQ(ulm_test::text8(copied), "keep");
    EXPECT_EQ(key(kLeft, false, true), "");
    EXPECT_EQ(key(kCopy), "");
    CClipboard::getText(copied);
    EXPECT_EQ(ulm_test::text8(copied), "4");
}

TEST_F(ReadOutAltEdit, AClickPastSixtyPercentOfACharacterFallsAfterIt)
{
    loadScene({alt("f", {{"title", "abcd"}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f), "");
    EXPECT_EQ(click(f, 2, 0.59), "");
    EXPECT_EQ(sel(f), "2..2 @2");
    EXPECT_EQ(click(f, 2, 0.61), "");
    EXPECT_EQ(sel(f), "3..3 @3");
    EXPECT_EQ(click(f, 0, -2.0), "");
    EXPECT_EQ(f->getCaret(), 0);
    // A drag from a press selects from the press to the pointer; a double click everything.
    EXPECT_EQ(click(f, 1, 0.1, false), "");
    CAttributeMap move;
    move.getOrAdd("x").setDouble(f->getTextX() + f->getGlyphPositions()[3] + 1.0);
    CError* e = f->onMouseMove(move);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    EXPECT_EQ(sel(f), "1..3 @3");
    CAttributeMap twice;
    twice.getOrAdd("is-double-click").setInt(1);
    e = f->onMousePress(twice);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    EXPECT_EQ(sel(f), "0..4 @4");
    // A click after a mouse-placed caret starts a new history step: undo returns the text before typing.
    e = f->onMouseRelease(twice);
    CError::release(e);
    EXPECT_EQ(click(f, 3, 0.9), "");
    type("x");
    EXPECT_EQ(key(kUndo), "");
    EXPECT_EQ(text(f), "abcd");
}

TEST_F(ReadOutAltEdit, AClippedTextScrollsToKeepTheCaretInView)
{
    loadScene({alt("f", {{"title", "abcdefghij"}, {"width", "40"}, {"inner-border", "3"}})});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f), "");
    EXPECT_EQ(key(kEnd), "");
    // The caret at the end sits inside the text room, one pixel left of the last glyph's right edge.
    const double room = 37.0;
    const double caretX = f->getCaretRect().x;
    EXPECT_GE(caretX, 3.0);
    EXPECT_LE(caretX + f->getCaretRect().w, room + 2.0);
    // At the start the text scrolls right so that its first character shows at the clip edge.
    EXPECT_EQ(key(kHome), "");
    EXPECT_EQ(f->getTextX() + f->getScrollOffset(), 3.0);
    EXPECT_EQ(f->getCaretRect().x, 2.0);
    // A selection is clipped to the room.
    EXPECT_EQ(key(kSelectAll), "");
    EXPECT_GE(f->getSelectionRect().x, 3.0);
    EXPECT_LE(f->getSelectionRect().x + f->getSelectionRect().w, room);
}

} // namespace
