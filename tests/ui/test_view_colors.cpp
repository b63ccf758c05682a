// Colour sets of views: names joined from prefix, slot and state, lazy resolution through the palette, slot
// objects, palette updates and the animated gradient.
#include <gtest/gtest.h>

#include <cmath>

#include "Other/CColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

// Adds palette lookups to the view fixture. Tests compare colour pointers with colourOf, so they
// prove that a slot refers to the palette's own object and not just to an equal colour. notFound
// counts the log lines for one missing name.
struct ViewColors : ViewFixture
{
    CDynamicPalette* palette() const { return view<CDynamicPalette>("ui.palette"); }
    const CColor* colourOf(const char* name) const { return palette()->findColor(CString(name), 0.0); }
    int notFound(const char* name) const { return loggedCount(std::string("Color not found: '") + name + "'"); }
};

TEST_F(ViewColors, NamesJoinPrefixSlotAndState)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "b", {{"color", "Button"}}}}, {},
                                  {colour("ButtonText"), colour("ButtonText_Active")})),
              nullptr)
        << lastError;
    CViewColors* set = view("ui.root.b")->getColors();
    EXPECT_EQ(set->prefix(), "Button");
    // Slot 0 is there from the start, so naming slot 1 makes two names.
    set->setStateSlotName(1, CString("Text"));
    EXPECT_EQ(set->stateSlotNames().count(), 2);
    // The name is joined as prefix, slot, underscore and state: "Button" + "Text" + "_Active".
    // With the empty state the underscore goes as well, leaving "ButtonText".
    set->selectState(CString("Active"));
    EXPECT_EQ(CView::getStateColor(set, 1), colourOf("ButtonText_Active"));
    set->selectState(CString(""));
    EXPECT_EQ(CView::getStateColor(set, 1), colourOf("ButtonText"));
    // A state is added to the table the first time it is selected. The empty one was already
    // there, so only "Active" is new.
    EXPECT_EQ(set->colorStates().count(), 2);

    struct Case
    {
        const char* slot;
        const char* state;
        const char* name;
    };
    // A leading slash makes the slot name absolute: the slash and the prefix are both left out,
    // but the state is still appended. A lone slash with no state gives an empty name.
    for (const Case& c : {Case{"", "", "Button"}, Case{"Text", "Active", "ButtonText_Active"},
                          Case{"/PanelBorder", "Hover", "PanelBorder_Hover"}, Case{"/", "", ""}})
        EXPECT_EQ(set->colorName(CString(c.slot), CString(c.state)), c.name) << c.slot;
}

TEST_F(ViewColors, SlotObjectsNameImageSlots)
{
    // Two ways to skip the prefix are tried in view a: a slash with the absolute flag off, and the
    // flag on without a slash. The first slot gives no index and lands in slot 0.
    ASSERT_NE(load(renderedWindow(
                  {Node{"ui:view", "a", {{"color", "Knob"}},
                        {Node{"ui:view-color-slot", "s0", {{"color", "/PanelBorder"}, {"is-color-abs-path", "0"}}},
                         Node{"ui:view-color-slot", "s1", {{"color", "PanelBorder"}, {"is-color-abs-path", "1"}, {"slot-index", "1"}}}}},
                   Node{"ui:view", "b", {}, {Node{"ui:view-color-slot", "s", {{"color", "Ring"}, {"slot-index", "2"}}}}},
                   Node{"ui:view", "c", {}, {Node{"ui:view-color-slot", "s", {{"color", "Ring"}, {"slot-index", "-1"}}}}}},
                  {}, {colour("PanelBorder")})),
              nullptr)
        << lastError;
    CViewColors* a = view("ui.root.a")->getColors();
    EXPECT_EQ(CView::getImageSlotColor(a, 0), colourOf("PanelBorder"));
    EXPECT_EQ(CView::getImageSlotColor(a, 1), colourOf("PanelBorder"));
    // No lookup with the prefix in front may have happened, not even a failed one.
    EXPECT_EQ(notFound("KnobPanelBorder"), 0);

    const auto& b = view("ui.root.b")->getColors()->imageSlotNames();
    // Index 2 grows the table to three names and leaves the skipped slot 1 empty.
    ASSERT_EQ(b.count(), 3);
    EXPECT_EQ(b[1].length(), 0);
    EXPECT_EQ(b[2], "Ring");
    // A negative index is logged and ignored, so the table keeps its single entry.
    EXPECT_EQ(view("ui.root.c")->getColors()->imageSlotNames().count(), 1);
    EXPECT_EQ(loggedCount("Negative slot-index -1 ignored // ui.root.c.s"), 1);

    // Under an object that is not a view.
    EXPECT_EQ(load(renderedWindow({Node{"core:object", "o", {}, {Node{"ui:view-color-slot", "s"}}}})), nullptr);
    EXPECT_NE(lastError.find("Parent object is not a view."), std::string::npos) << lastError;
}

TEST_F(ViewColors, DisabledColoursAndTheSameColorAgain)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a", {{"disabled-color", "Invisible"}, {"color", "Button"}}}}, {},
                                  {colour("Invisible")})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    CViewColors* set = a->getColors();
    // The disabled colour is looked up without the view's prefix, and the one attribute serves
    // both the disabled colour and the disabled text colour.
    EXPECT_EQ(set->disabledColor(), colourOf("Invisible"));
    EXPECT_EQ(set->disabledTextColor(), colourOf("Invisible"));
    EXPECT_FALSE(set->isDirty());

    // Cleared by hand so that the check below can tell whether the attribute marks the view again.
    // The same value keeps the resolved colours but still asks for a full repaint; a different
    // value makes the set resolve again.
    a->isWholeDirty = false;
    EXPECT_EQ(this->set(a, "color", "Button"), "");
    EXPECT_FALSE(set->isDirty());
    EXPECT_TRUE(a->isWholeDirty);
    EXPECT_EQ(this->set(a, "color", "Knob"), "");
    EXPECT_TRUE(set->isDirty());
}

TEST_F(ViewColors, IndexesOutsideTheTablesGiveTheFallback)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a"}})), nullptr) << lastError;
    CViewColors* set = view("ui.root.a")->getColors();
    // Two slots exist now, so 7 lies above the table and -1 below it. Both give the palette's
    // fallback with one log line each, and no null pointer.
    set->setStateSlotName(1, CString("Text"));
    const CColor* fallback = &palette()->getFallbackColor();
    EXPECT_EQ(CView::getStateColor(set, 7), fallback);
    EXPECT_EQ(loggedCount("WRONG COLOR INDEX 7"), 1);
    EXPECT_EQ(CView::getStateColor(set, -1), fallback);
    EXPECT_EQ(loggedCount("WRONG COLOR INDEX -1"), 1);
    EXPECT_EQ(CView::getImageSlotColor(set, 3), fallback);
    EXPECT_EQ(loggedCount("WRONG SLOT INDEX 3 (state 0) // "), 1);
}

TEST_F(ViewColors, SetsWithoutRootOrPalette)
{
    ASSERT_NE(load(renderedWindow({})), nullptr) << lastError;
    CViewColors* orphan = new CViewColors(CString("orphan"));
    EXPECT_EQ(orphan->stateColor(0), nullptr);
    EXPECT_EQ(loggedCount("RootColors IS NULL // orphan"), 1);
    CViewColors* root = new CViewColors(CString("root"));
    // A set that is its own root passes the first check and then fails on the missing palette.
    // Without a palette there is no fallback colour either, so null is returned.
    root->setRootSet(root);
    EXPECT_EQ(root->stateColor(0), nullptr);
    EXPECT_GE(loggedCount("PALETTE IS NULL // root"), 1);
    // One line from each of the two sets, since both failed on slot 0.
    EXPECT_EQ(loggedCount("WRONG COLOR INDEX 0"), 2);

    // A raw slot takes the colour code supplied; nothing without one.
    root->setPalette(palette());
    CColor raw;
    root->setStateSlotName(0, CString("RAW"));
    root->setStateSlotName(1, CString("RAW"));
    // Only slot 0 gets a colour. The set hands back the address it was given, so the colour object
    // has to outlive its use. The name "RAW" is not looked up in the palette.
    root->setRawColor(0, &raw);
    EXPECT_EQ(root->stateColor(0), &raw);
    EXPECT_EQ(root->stateColor(1), nullptr);
    EXPECT_EQ(notFound("RAW"), 0);
    CViewColors::release(orphan);
    CViewColors::release(root);
}

TEST_F(ViewColors, ResolutionIsLazyAndPaletteUpdatesKeepReferences)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a", {{"color", "Button"}}}}, {}, {colour("Button")})), nullptr)
        << lastError;
    CViewColors* rootSet = rootView()->getColors();
    CViewColors* set = view("ui.root.a")->getColors();
    const CColor* before = CView::getStateColor(set, 0);
    EXPECT_EQ(before, colourOf("Button"));
    // The first read resolves the set and stamps the time. A second read must leave the stamp
    // alone, or each read would cost a fresh lookup.
    CView::getStateColor(rootSet, 0);
    const double resolved = rootSet->resolvedAt();
    CView::getStateColor(rootSet, 0);
    EXPECT_EQ(rootSet->resolvedAt(), resolved);

    // The palette event marks the root set dirty and leaves the view's set as it is. The root set
    // resolves again on its next read, with a later stamp, while the colour pointer taken before
    // the event stays valid.
    ASSERT_EQ(palette()->sendEvent(CString("dynamic-palette-updated")), nullptr);
    EXPECT_TRUE(rootSet->isDirty());
    EXPECT_FALSE(set->isDirty());
    CView::getStateColor(rootSet, 0);
    EXPECT_GT(rootSet->resolvedAt(), resolved);
    EXPECT_EQ(CView::getStateColor(set, 0), before);
}

TEST_F(ViewColors, PreparingForPaintSelectsWithoutTouchingBorrowedSets)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "a", {{"color-state", "Base"}},
                                        {Node{"ui:view", "b", {{"shared-color", "^"}}}}}})),
              nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    CViewColors* set = a->getColors();
    // The empty state and "Base" from the attribute.
    ASSERT_EQ(set->colorStates().count(), 2);
    EXPECT_EQ(set->colorStates()[set->currentState()], "Base");
    const CString hover("Hover");
    // Both names are added to the table, giving four, but only the first becomes the current
    // state. The set stays clean, so selecting a state for a paint does not force a new lookup.
    a->prepareForPaint(CString("Active"), &hover);
    EXPECT_EQ(set->colorStates().count(), 4);
    EXPECT_EQ(set->colorStates()[set->currentState()], "Active");
    EXPECT_FALSE(set->isDirty());
    // View b borrows its parent's set, so preparing b must not add "Other" to it or change the
    // state that a is painted with.
    view("ui.root.a.b")->prepareForPaint(CString("Other"));
    EXPECT_EQ(set->colorStates().count(), 4);
    EXPECT_EQ(set->colorStates()[set->currentState()], "Active");
}

TEST_F(ViewColors, GradientFollowsTheFrameClock)
{
    ASSERT_NE(load(renderedWindow({Node{"test:view-clock", "g", {}, {Node{"ui:view", "child"}}}})), nullptr)
        << lastError;
    CView* g = view("ui.root.g");
    CViewColors* set = g->getColors();
    const double start = g->getCurrentTime();
    // The clock moves on before the animation is switched on, which shows that the start time is
    // taken at switch-on and not at load.
    frame(1.0);
    EXPECT_EQ(this->set(g, "is-gradient-animated", "1"), "");
    EXPECT_TRUE(view("ui.root.g.child")->isGradientAnimated());
    EXPECT_EQ(g->gradientStartTime(), start + 1.0);
    double elapsed = 0.0;
    for (double step : {0.1, 0.25, 0.4})
    {
        frame(step);
        elapsed += step;
        // The sine is shifted by a quarter turn, so the position starts at 0 and swings between 0
        // and 1, with a period of about 0.987 s. After 0.1 s it is about 0.10, after 0.35 s about
        // 0.81 and after 0.75 s about 0.47.
        EXPECT_NEAR(set->gradientPosition(), 0.5 + 0.5 * std::sin(elapsed * 6.366197723675814 - M_PI / 2), 1e-12);
    }
    EXPECT_EQ(this->set(g, "is-gradient-animated", "0"), "");
    EXPECT_FALSE(view("ui.root.g.child")->isGradientAnimated());
    EXPECT_NE(set->gradientPosition(), 0.0); // until the next frame
    frame(0.1);
    EXPECT_EQ(set->gradientPosition(), 0.0);
    // No longer listening: a later frame changes nothing.
    set->setGradientPosition(0.3);
    frame(0.1);
    EXPECT_EQ(set->gradientPosition(), 0.3);
}

} // namespace
