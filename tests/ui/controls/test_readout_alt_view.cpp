// The alternative readout in a window: what focus by Tab, by click and by setting selects, blur committing only a
// change, Tab along its group, the on-screen keyboard (closing the last one, CAPS), the layout of clipped, compact
// and substituted text, and its drawing.
#include <gtest/gtest.h>

#include "UI/CValueList.h"
#include "controls_fixture.h"
#include "readout_alt_fixture.h"

using namespace ulm;
using namespace altreadout;

namespace {

using ReadOutAltView = ReadOutAltFixture;

TEST_F(ReadOutAltView, FocusSelectsEverythingByTabOrSettingAndTheGivingClickKeepsIt)
{
    loadScene({alt("a", {{"title", "hello"}}), alt("b", {{"title", "hello"}, {"is-select-all-on-focus", "true"}})});
    EarReadOutAlt* a = ro("a");
    EarReadOutAlt* b = ro("b");

    // A click's focus on a plain field selects nothing, its press places the caret.
    ASSERT_EQ(focusOn(a), "");
    EXPECT_TRUE(a->isFocused());
    EXPECT_EQ(sel(a), "-1..-1 @-1");
    EXPECT_EQ(click(a, 1, 0.2), "");
    EXPECT_EQ(sel(a), "1..1 @1");

    // Tab selects everything, with or without the setting.
    ASSERT_EQ(focusOn(nullptr), "");
    EXPECT_FALSE(a->isFocused());
    EXPECT_EQ(sel(a), "-1..-1 @-1");
    ASSERT_EQ(focusOn(a, true), "");
    EXPECT_EQ(sel(a), "0..5 @5");

    // With the setting a click's focus selects everything and its press leaves it; the next press moves.
    ASSERT_EQ(focusOn(b), "");
    EXPECT_EQ(sel(b), "0..5 @5");
    EXPECT_EQ(click(b, 1, 0.2), "");
    EXPECT_EQ(sel(b), "0..5 @5");
    EXPECT_EQ(click(b, 1, 0.2), "");
    EXPECT_EQ(sel(b), "1..1 @1");
}

TEST_F(ReadOutAltView, BlurSendsAChangeOnceAndNothingElse)
{
    loadScene({alt("f", {{"title", "old"}}), textView("ear", {}, "test:textview-ear")});
    EarReadOutAlt* f = ro("f");
    auto* listener = view<inputtext::EarTextView>("ui.root.ear");
    listener->listenTo(f->getFullName(), "editbox-text-changed");

    ASSERT_EQ(focusOn(f), "");
    ASSERT_EQ(focusOn(nullptr), "");
    EXPECT_TRUE(listener->heard.empty());

    ASSERT_EQ(focusOn(f), "");
    type("ab");
    EXPECT_EQ(key(kEnter), "");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(text(f), "oldab");
    EXPECT_EQ(ulm_test::text8(f->getAttrString("title")), "oldab");
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(listener->heard[0].args.at("text"), "oldab");
    EXPECT_EQ(listener->heard[0].args.at("paragraph-index"), "0");
    EXPECT_EQ(listener->heard[0].args.at("is-cancelled"), "0");

    // Escape returns to the text and caret of the first key press; the blur after it commits nothing.
    listener->heard.clear();
    ASSERT_EQ(focusOn(f), "");
    ASSERT_EQ(key(kHome), "");
    type("xy");
    EXPECT_EQ(key(kBackspace), "");
    EXPECT_EQ(text(f), "xoldab");
    EXPECT_EQ(key(kEscape), "");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(text(f), "oldab");
    EXPECT_TRUE(listener->heard.empty());
}

TEST_F(ReadOutAltView, TheCaretBlinksOnTheCursorTimerWhileFocused)
{
    loadScene({alt("f", {{"title", "x"}})});
    EarReadOutAlt* f = ro("f");
    auto tick = [&]() {
        loop->advanceSeconds(0.35);
        frame(0.35);
        return f->isCaretVisible();
    };
    ASSERT_EQ(focusOn(f, true), "");
    // The caret move at focus holds the first toggle.
    EXPECT_TRUE(tick());
    EXPECT_FALSE(tick());
    EXPECT_TRUE(tick());
    ASSERT_EQ(focusOn(nullptr), "");
    EXPECT_EQ(f->getCaretRect().w, 0.0);
    const bool after = tick();
    EXPECT_EQ(tick(), after);
}

TEST_F(ReadOutAltView, TabSkipsHiddenAndDisabledMembersAndWalksBothWays)
{
    loadScene({alt("a", {{"tab-group", "g.1"}}), alt("b", {{"tab-group", "g.1"}, {"is-hidden", "1"}}),
               alt("c", {{"tab-group", "g.1"}, {"is-disabled", "1"}}), alt("x", {{"tab-group", "h#2"}}),
               alt("y", {{"tab-group", "h#2"}})});
    auto* group = view<CValueList>("ui.root.tab-group-value-list-g--1");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getValues().count(), 3);
    EXPECT_EQ(*group->getValues()[2], "ui.root.c");

    ASSERT_EQ(focusOn(ro("a")), "");
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ro("a"));
    EXPECT_EQ(key(kTab, false, true), "");
    EXPECT_EQ(focus(), ro("a"));

    ASSERT_EQ(focusOn(ro("x")), "");
    EXPECT_EQ(key(kTab), "");
    EXPECT_EQ(focus(), ro("y"));
    // Tab focus selects everything.
    EXPECT_EQ(sel(ro("y")), "0..0 @0");
    EXPECT_EQ(key(kTab, false, true), "");
    EXPECT_EQ(focus(), ro("x"));
    EXPECT_EQ(key(kTab, false, true), "");
    EXPECT_EQ(focus(), ro("y"));

    // A readout that leaves the tree leaves its group.
    ro("y")->destroy();
    ASSERT_EQ(view<CValueList>("ui.root.tab-group-value-list-h--2")->getValues().count(), 1);
}

TEST_F(ReadOutAltView, TheKeyboardOfTheLastReadoutClosesFirst)
{
    const Node::Attrs board{{"is-virtual-keyboard-allowed", "true"}, {"virtual-keyboard-tag", "ui:virtual-keyboard"}};
    loadScene({alt("a", board), alt("b", board), alt("kb")}, {}, {{"show-virtual-keyboard", "true"}});
    EarReadOutAlt* a = ro("a");
    ASSERT_EQ(focusOn(a), "");
    EXPECT_TRUE(a->isKeyboardPending());
    EXPECT_GT(renderer()->focusHoldDeadline, 0.0);
    // The keyboard opens with the next area update.
    layout();
    EXPECT_FALSE(a->isKeyboardPending());
    ASSERT_EQ(a->events(), Strings{"popup-toggle"});
    EXPECT_EQ(a->heard[0].args.at("popup-tag"), "ui:virtual-keyboard");
    EXPECT_EQ(a->heard[0].args.at("window-alignment"), "bottom-local-center");
    EXPECT_EQ(a->heard[0].args.at("is-popup-toggle-always-create"), "1");

    ASSERT_EQ(renderer()->setAttrLiteral(CString("last-virtual-keyboard"), CString("ui.root.kb"), true), nullptr);
    ASSERT_EQ(focusOn(ro("b")), "");
    // Blur closes the first readout's keyboard; the second closes the window's last one before opening its own.
    EXPECT_EQ(a->events(), (Strings{"popup-toggle", "popup-toggle"}));
    layout();
    EXPECT_EQ(ro("kb")->events(), Strings{"close-window"});
    EXPECT_EQ(ro("b")->events(), Strings{"popup-toggle"});
}

TEST_F(ReadOutAltView, OnScreenKeysTypeAndCapsTypesNothing)
{
    loadScene({alt("f", {{"title", ""}}), textView("caps", {{"is-active", "0"}}, "test:textview-ear")}, {},
              {{"show-virtual-keyboard", "false"}});
    EarReadOutAlt* f = ro("f");
    ASSERT_EQ(focusOn(f), "");
    auto press = [&](const char* k) {
        return run(f, "virtual-keyboard-press", {{"key", k}, {"caps-button", "ui.root.caps"}});
    };
    for (const char* k : {"Q", "CAPS", "Q", "W", "1", "", "CAPS", "E"})
        EXPECT_EQ(press(k), "") << k;
    EXPECT_EQ(text(f), "qQW1e");
    EXPECT_EQ(press("Bkspace"), "");
    EXPECT_EQ(text(f), "qQW1");
    EXPECT_EQ(press("OK"), "");
    EXPECT_EQ(focus(), nullptr);
}

TEST_F(ReadOutAltView, LayoutOfClippedCompactAndSubstitutedText)
{
    // Glyphs of the regular test face advance 6.5: every one but the last floored.
    loadScene({alt("wide", {{"title", "abcdefghij"}, {"width", "40"}, {"inner-border", "3"}}),
               alt("compact", {{"title", "abc"}, {"width", "compact"}, {"text-alignment", "center"}}),
               alt("odd", {{"text-alignment", "right"}})});
    EarReadOutAlt* wide = ro("wide");
    EXPECT_EQ(wide->getTextWidth(), 61.0);
    EXPECT_EQ(wide->getLineHeight(), 13.0);
    // Too wide: right-aligned whatever the setting, clipped at the left border.
    EXPECT_EQ(wide->getClipLeft(), 3.0);
    EXPECT_EQ(wide->getTextX(), 3.0 + 34.0 - 61.0 - 2.0);

    EarReadOutAlt* compact = ro("compact");
    EXPECT_EQ(compact->getAttrDouble("compact-width"), 19.0);
    EXPECT_EQ(compact->getClipLeft(), 0.0);
    EXPECT_EQ(compact->getTextX(), 0.0);
    ASSERT_EQ(set(compact, "title", "abcd"), "");
    EXPECT_EQ(compact->getAttrDouble("compact-width"), 25.0);
    // In layout units at any scale.
    setScale(2.0);
    layout();
    EXPECT_EQ(compact->getTextWidth(), 52.0);
    EXPECT_EQ(compact->getAttrDouble("compact-width"), 26.0);
    setScale(1.0);
    layout();

    // A character the face lacks takes the room of "?".
    EarReadOutAlt* odd = ro("odd");
    ASSERT_EQ(odd->setAttrLiteral(CString("title"), CString::fromUtf8("a\xC3\xA9"), true), nullptr);
    EXPECT_EQ(odd->getTextWidth(), 13.0);
    EXPECT_EQ(odd->getTextX(), 100.0 - 13.0 - 2.0);
}

} // namespace

namespace {

// Prepares the views as the renderer does before a frame and paints them into the canvas.
void paintViews(const std::vector<CView*>& views, controltest::Canvas& canvas)
{
    views.front()->getWindowSharedData()->drawRecords().recycleFrame();
    for (CView* v : views)
    {
        v->prepareForPaint(emptyString());
        v->isPrepared = v->preparePaint();
    }
    views.front()->getWindowSharedData()->prepare(0);
    for (CView* v : views)
        v->paint(canvas.context);
}

TEST_F(ReadOutAltView, ClippedTextShowsDotsUntilFocusedAndAMissingGlyphIsAFaintQuestionMark)
{
    loadScene({alt("clip", {{"title", "abcdefghij"}, {"width", "40"}, {"inner-border", "3"}}),
               alt("odd", {{"title", "ab"}}), alt("sel", {{"title", "select"}})});
    ASSERT_EQ(ro("odd")->setAttrLiteral(CString("title"), CString::fromUtf8("a\xC3\xA9" "b"), true), nullptr);
    ASSERT_EQ(focusOn(ro("sel"), true), "");
    const std::vector<CView*> views{ro("clip"), ro("odd"), ro("sel")};

    controltest::Canvas canvas(110, 60);
    paintViews(views, canvas);
    controltest::expectGolden("readout_alt", canvas);

    // Unfocused, the clipped readout (text from x -26, 6 a character) draws three dots one dot apart left of
    // "i" at 22, whose boxes cover columns 5..8, 11..14, 17..20; the gaps between them stay white.
    for (int32_t x : {5, 11, 17, 23, 29})
        EXPECT_NE(canvas.at(x, 8), controltest::kWhite) << x;
    for (int32_t x : {9, 15, 21})
        EXPECT_EQ(canvas.at(x, 8), controltest::kWhite) << x;
}

} // namespace
