// The text view's keys and focus through the window renderer: Tab navigation along the tab group, Enter and
// Escape, select-all on focus, the focus hold of the on-screen keyboard, the on-screen keyboard's keys, the
// in-place edit box (open, commit, cancel, Tab to the next read-out), copy and paste.
#include <gtest/gtest.h>

#include "Core/CClipboard.h"
#include "text_view_input_fixture.h"

using namespace ulm;
using namespace inputtext;
using Strings = std::vector<std::string>;

namespace {

using TextViewInput = TextInputFixture;

// The group g holds a to e, but c is disabled and e is hidden, so the walk is a, b, d and round
// again. The entry solo has a tab-group of its own and never takes part in that walk.
TEST_F(TextViewInput, TabWalksTheGroupSkippingDisabledAndHiddenEntries)
{
    loadScene({field("a", {{"tab-group", "g"}, {"title", "a"}}), field("b", {{"tab-group", "g"}, {"title", "b"}}),
               field("c", {{"tab-group", "g"}, {"title", "c"}, {"is-disabled", "1"}}),
               field("d", {{"tab-group", "g"}, {"title", "d"}}),
               field("e", {{"tab-group", "g"}, {"title", "e"}, {"is-hidden", "1"}}),
               field("solo", {{"tab-group", "one"}, {"title", "s"}})});
    ASSERT_EQ(focusOn(ear("a")), "");
    ASSERT_EQ(focus(), ear("a"));
    // Shift+Tab from the first wraps to the last shown and enabled entry.
    EXPECT_EQ(key(kTab, false, true), "");
    EXPECT_EQ(focus(), ear("d"));
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ear("a"));
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ear("b"));
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ear("d"));
    // Tab with the shortcut key is no navigation.
    EXPECT_EQ(key(kTab, true), "");
    EXPECT_EQ(focus(), ear("d"));

    // A group of one, and a group whose other members are all disabled: nothing moves.
    ASSERT_EQ(focusOn(ear("solo")), "");
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ear("solo"));
    // With c disabled and e hidden since loading, disabling a and b leaves d as the only member
    // that can take the focus. Tab must then keep the focus on d, not drop it or land on a
    // disabled entry.
    for (const char* other : {"a", "b"})
        EXPECT_EQ(set(ear(other), "is-disabled", "1"), "");
    ASSERT_EQ(focusOn(ear("d")), "");
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ear("d"));
}

TEST_F(TextViewInput, EnterCommitsThroughBlurAndEscapeCancels)
{
    // Only f carries a paragraph-index. Its report must repeat that 4, while the report of g,
    // which sets none, gives 0.
    loadScene({field("f", {{"title", "old"}, {"is-accept-enter", "true"}, {"paragraph-index", "4"}}),
               field("g", {{"title", "old"}}), textView("ear", {}, "test:textview-ear")});
    EarTextView* f = ear("f");
    EarTextView* listener = ear("ear");
    // The listener subscribes by the full names of the fields, and it does so before any focus or
    // typing, so its list holds the events of both fields in the order they arrive.
    for (const char* name : {"f", "g"})
        for (const char* event : {"editbox-text-changed", "text-changed"})
            listener->listenTo(ear(name)->getFullName(), event);

    ASSERT_EQ(focusOn(f), "");
    EXPECT_TRUE(f->isEditing);
    type("ab");
    EXPECT_EQ(key(kEnter), "");
    // Enter never reached the engine: no new paragraph, and the field gave up the focus. (A focus without a
    // click leaves the caret at the start.)
    EXPECT_EQ(texts(f), Strings{"abold"});
    EXPECT_EQ(focus(), nullptr);
    EXPECT_FALSE(f->isEditing);
    EXPECT_FALSE(f->getTextWrapper()->isCaretVisible());
    // Two characters were typed, yet text-changed comes once, and it comes before
    // editbox-text-changed. Comparing the whole list also catches a repeated or reordered event.
    EXPECT_EQ(listener->events(), (Strings{"text-changed", "editbox-text-changed"}));
    const Heard* report = listener->last("editbox-text-changed");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args.at("text"), "abold");
    EXPECT_EQ(report->args.at("paragraph-index"), "4");
    EXPECT_EQ(report->args.at("is-cancelled"), "0");

    // Escape: the engine cancels, the focus goes, blur restores the text.
    listener->heard.clear();
    EarTextView* g = ear("g");
    ASSERT_EQ(focusOn(g), "");
    type("xyz");
    EXPECT_EQ(key(kEscape), "");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(texts(g), Strings{"old"});
    // The cancel still reports editbox-text-changed, marked as cancelled, but there is no
    // text-changed, although xyz had been typed: the text ends as it began.
    EXPECT_EQ(listener->events(), Strings{"editbox-text-changed"});
    EXPECT_EQ(listener->last("editbox-text-changed")->args.at("is-cancelled"), "1");
    EXPECT_EQ(listener->last("editbox-text-changed")->args.at("paragraph-index"), "0");
}

TEST_F(TextViewInput, TheCaretBlinksWithTheCursorTimerWhileFocused)
{
    loadScene({field("f", {{"title", "x"}})});
    CTextWrapper* engine = ear("f")->getTextWrapper();
    // One tick moves the loop's clock and the painted frame on by the same 0.35 seconds, then
    // reads the caret.
    auto tick = [&]() {
        loop->advanceSeconds(0.35);
        frame(0.35);
        return engine->isCaretVisible();
    };
    ASSERT_EQ(focusOn(ear("f")), "");
    EXPECT_TRUE(engine->isCaretVisible());
    const bool first = tick();
    // Only the change between two successive ticks is checked, not which of them shows the caret,
    // so the test does not depend on where in its blink the caret starts.
    EXPECT_NE(tick(), first);
    ASSERT_EQ(focusOn(nullptr), "");
    EXPECT_FALSE(engine->isCaretVisible());
    tick();
    EXPECT_FALSE(tick());
}

TEST_F(TextViewInput, SelectAllOnFocusByTabOrBySetting)
{
    loadScene({field("a", {{"title", "hello"}}), field("b", {{"title", "hello"}, {"is-select-all-on-focus", "true"}}),
               textView("ro", {{"title", "hello"}, {"is-focusable", "1"}}, "test:textview-ear")});
    struct Case
    {
        const char* view;
        bool tab, selected;
    };
    // The four cases in turn: a click on a plain field selects nothing, Tab into the same field
    // selects all, the setting on b makes a click select all too, and the view ro, which is
    // focusable but not built as a field, gets no selection even by Tab.
    for (const Case& c : {Case{"a", false, false}, Case{"a", true, true}, Case{"b", false, true},
                          Case{"ro", true, false}})
    {
        SCOPED_TRACE(std::string(c.view) + (c.tab ? " by tab" : " by click"));
        // The focus is dropped before each case. Without this the second case would focus a while
        // it still had the focus from the first, and no change of focus would be tested.
        ASSERT_EQ(focusOn(nullptr), "");
        ASSERT_EQ(focusOn(ear(c.view), c.tab), "");
        ASSERT_EQ(focus(), ear(c.view));
        EXPECT_EQ(ear(c.view)->getTextWrapper()->hasSelection(), c.selected);
    }
}

TEST_F(TextViewInput, TheOnScreenKeyboardHoldsTheFocusForAMoment)
{
    loadScene({field("f", {{"title", "x"}, {"is-virtual-keyboard-allowed", "true"}}), field("g", {{"title", "x"}})});
    ASSERT_EQ(focusOn(ear("f")), "");
    EXPECT_TRUE(ear("f")->keyboardRequested);
    EXPECT_EQ(run(renderer(), "focus-lost"), "");
    EXPECT_EQ(focus(), ear("f"));
    // The same event is run before and after this frame and nothing else happens in between, so
    // the passing of 0.25 seconds alone decides that the second focus loss takes effect.
    frame(0.25);
    EXPECT_EQ(run(renderer(), "focus-lost"), "");
    EXPECT_EQ(focus(), nullptr);
    // Blur closes the keyboard pop-up.
    EXPECT_EQ(ear("f")->events(), Strings{"popup-toggle"});

    // Without the keyboard a focus loss takes effect at once.
    ASSERT_EQ(focusOn(ear("g")), "");
    EXPECT_FALSE(ear("g")->keyboardRequested);
    EXPECT_EQ(run(renderer(), "focus-lost"), "");
    EXPECT_EQ(focus(), nullptr);
}

TEST_F(TextViewInput, OnScreenKeyboardKeys)
{
    loadScene({field("f", {{"title", ""}, {"is-accept-enter", "true"}}), textView("caps", {{"is-active", "0"}}, "test:textview-ear")},
              {}, {{"show-virtual-keyboard", "false"}});
    EarTextView* f = ear("f");
    ASSERT_EQ(focusOn(f), "");
    const std::string caps = "ui.root.caps";
    // Each press hands over the key's text and the path of the caps view. The caps state is read
    // back from the is-active attribute of that view, which starts at 0 and flips with each CAPS.
    auto press = [&](const char* k) { return run(f, "virtual-keyboard-press", {{"key", k}, {"caps-button", caps}}); };
    EXPECT_EQ(press("Q"), "");
    EXPECT_EQ(press("CAPS"), "");
    EXPECT_EQ(ear("caps")->getAttrInt("is-active"), 1);
    EXPECT_EQ(press("Q"), "");
    EXPECT_EQ(press("1"), "");
    EXPECT_EQ(press(""), "");
    EXPECT_EQ(press("CAPS"), "");
    EXPECT_EQ(ear("caps")->getAttrInt("is-active"), 0);
    EXPECT_EQ(press("W"), "");
    // Traced key by key: Q gives q, CAPS sets is-active to 1, Q gives Q, 1 gives 1, the empty key
    // adds nothing, CAPS sets is-active back to 0, and W gives w. Bkspace then takes off the w.
    EXPECT_EQ(text(f), "qQ1w");
    EXPECT_EQ(press("Bkspace"), "");
    EXPECT_EQ(text(f), "qQ1");
    // "OK" is Enter: the engine of a one-line field gives the focus up.
    EXPECT_EQ(press("OK"), "");
    EXPECT_EQ(focus(), nullptr);
}

TEST_F(TextViewInput, EditBoxCommitsCancelsAndKeepsOutsideTextLiteral)
{
    const char* preset = "{*/ui.root title}";
    loadScene({readout("r", {{"title", "abc"}, {"tab-group", "ro"}}), textView("ear", {}, "test:textview-ear")});
    EarTextView* r = ear("r");
    EarTextView* listener = ear("ear");
    for (const char* event : {"text-changed", "paragraph-text-changed", "editbox-shown", "editbox-hidden"})
        listener->listenTo(r->getFullName(), event);

    auto openBox = [&]() -> CTextView* {
        // The last box goes on a later turn of the loop.
        loop->pump();
        EXPECT_EQ(run(r, "mouse-press", at(r, 0)), "");
        layout();
        auto* field = view<CTextView>("ui.root.r.temp-editbox.readout");
        // A fatal assertion returns without a value and so does not compile in a lambda that
        // returns a pointer. The check here is therefore non-fatal, and each caller must assert
        // the result before using it.
        EXPECT_NE(field, nullptr);
        EXPECT_EQ(focus(), field);
        return field;
    };

    // Unchanged text: no "text-changed", no "paragraph-text-changed".
    CTextView* field = openBox();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(text(field), "abc");
    EXPECT_TRUE(field->getTextWrapper()->hasSelection());
    EXPECT_EQ(key(kEnter), "");
    // Opening a box reports editbox-hidden ahead of editbox-shown, even this first time when no
    // box was open. The last editbox-hidden belongs to the commit.
    EXPECT_EQ(listener->events(), (Strings{"editbox-hidden", "editbox-shown", "editbox-hidden"}));
    EXPECT_TRUE(r->getEditBoxPath().isEmpty());

    // A typed preset-like name is committed exactly as typed, links and all.
    listener->heard.clear();
    field = openBox();
    ASSERT_NE(field, nullptr);
    // The box opens with its whole text selected, so typing replaces abc and the result is the
    // typed name alone.
    type(preset);
    EXPECT_EQ(key(kEnter), "");
    EXPECT_EQ(text(r), preset);
    // The two text events follow the last editbox-hidden: on a commit with a changed text, the box
    // is reported hidden before the new text is reported.
    EXPECT_EQ(listener->events(),
              (Strings{"editbox-hidden", "editbox-shown", "editbox-hidden", "text-changed", "paragraph-text-changed"}));
    EXPECT_EQ(listener->last("paragraph-text-changed")->args.at("paragraph-index"), "0");

    // Reopened over that text, the field shows it literally; cancelled, nothing changes.
    listener->heard.clear();
    field = openBox();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(text(field), preset);
    type("zz");
    EXPECT_EQ(key(kEscape), "");
    EXPECT_EQ(text(r), preset);
    EXPECT_EQ(listener->events(), (Strings{"editbox-hidden", "editbox-shown", "editbox-hidden"}));
}

TEST_F(TextViewInput, EditBoxSitsOnTheParagraphRow)
{
    loadScene({list("l", {{"editbox-popup-tag", "test:editbox-popup"}, {"inner-border", "6"}, {"z-index", "3"},
                          {"text-source", "ui.values"}, {"text-source-single-value", "-1"}})},
              {Node{"ui:value-list-manual", "values", {},
                    {Node{"ui:textview-p", "p1", {{"content", "one"}}}, Node{"ui:textview-p", "p2", {{"content", "two"}}}}}});
    EarTextView* l = ear("l");
    // At a scale other than 1 the paragraph's top in the engine and the border value of the box
    // differ, so a missing conversion would show.
    setScale(1.5);
    layout();
    l->getTextWrapper()->selectParagraph(1);
    // The index -1 names no paragraph, and the box then opens on the selected one. Paragraph 1
    // must therefore be selected first, and the checks below expect 1.
    ASSERT_EQ(l->checkEditBoxRename(-1, false), nullptr);
    layout();
    CObject* box = view<CObject>("ui.root.l.temp-editbox");
    ASSERT_NE(box, nullptr);
    const double top = l->getTextWrapper()->getParagraph(1).top;
    char expected[64];
    // The left part repeats the inner border of 6 unscaled. The top part is the engine's value
    // divided by the scale, so a row at 30 would give 20.0000.
    std::snprintf(expected, sizeof expected, "L6.0000 T%.4f", top / 1.5);
    EXPECT_EQ(ulm_test::text8(box->getAttrString("outer-border")), expected);
    // The list's own z-index of 3 plus 10000.
    EXPECT_EQ(box->getAttrInt("z-index"), 10003);
    EXPECT_EQ(box->getAttrInt("paragraph-index"), 1);
    EXPECT_EQ(l->getEditedParagraph(), 1);
}

TEST_F(TextViewInput, TabInAReadoutsBoxOpensTheNextReadoutsBox)
{
    loadScene({readout("r1", {{"title", "1"}, {"tab-group", "ro"}}), readout("r2", {{"title", "2"}, {"tab-group", "ro"}})});
    EarTextView* r1 = ear("r1");
    EarTextView* r2 = ear("r2");
    ASSERT_EQ(r1->checkEditBoxRename(0, false), nullptr);
    layout();
    ASSERT_NE(view<CTextView>("ui.root.r1.temp-editbox.readout"), nullptr);
    type("5");
    // This one key does two things: it commits the 5 to r1 and opens a box on r2, the other member
    // of the tab group.
    EXPECT_EQ(key(kTab), "");
    layout();
    // The old box is removed on a later turn of the loop, so the loop must run before the path of
    // r1's box can be expected to be empty.
    loop->pump();
    EXPECT_EQ(text(r1), "5");
    EXPECT_EQ(view<CObject>("ui.root.r1.temp-editbox"), nullptr);
    auto* next = view<CTextView>("ui.root.r2.temp-editbox.readout");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(focus(), next);
    EXPECT_EQ(text(next), "2");
    EXPECT_FALSE(r2->getEditBoxPath().isEmpty());
}

TEST_F(TextViewInput, CopyTakesEveryParagraphAndPasteReplacesTheText)
{
    loadScene({list("src", {{"title", "first"}}), field("dst", {{"title", "old"}}),
               textView("ear", {}, "test:textview-ear")});
    EarTextView* src = ear("src");
    src->getTextWrapper()->addParagraph(CString("second"));
    refill(src);
    ear("ear")->listenTo(ear("dst")->getFullName(), "text-changed");
    EXPECT_EQ(run(src, "copy"), "");
    // Nothing was selected beforehand, so the copy takes both paragraphs without a selection and
    // leaves none behind.
    EXPECT_FALSE(src->getTextWrapper()->hasSelection());
    CString copied;
    CClipboard::getText(copied);
    // The paragraphs are joined by a carriage return and a line feed, with no break after the last
    // one.
    EXPECT_EQ(ulm_test::text8(copied), "first\r\nsecond");

    CClipboard::setText(CString("new"));
    // The field dst is never focused in this test: the paste works through the event alone,
    // replaces old as a whole and reports text-changed once.
    EXPECT_EQ(run(ear("dst"), "paste"), "");
    EXPECT_EQ(texts(ear("dst")), Strings{"new"});
    EXPECT_EQ(ear("ear")->events(), Strings{"text-changed"});
}

} // namespace
