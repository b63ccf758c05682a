// The scroller bar's gestures on the manual clock, with the product's values (step 0.1, page 0.9, 4 screens a
// second, hold 0.2 s, 8 page repeats a second) and a scroll timer ticking every 25 ms: page presses and their
// repeats, held arrows, thumb, edge, right-button, popup and pan drags, the wheel, double-clicks and where the
// cursor goes on release.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_scroller_bar_fixture.h"

namespace controltest {
namespace {

using ScrollerBarGestures = ScrollerBarFixture;

constexpr double kBarLength = ScrollerBarFixture::kListH; // the vertical bar's length at scale 1

// The offsets after each of n ticks.
std::vector<double> offsetsOver(ScrollerBarFixture& f, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
    {
        f.tick();
        out.push_back(f.bar->getOffset());
    }
    return out;
}

// How many entries from `from` on keep the value at `from`.
int runLength(const std::vector<double>& values, size_t from)
{
    int n = 0;
    for (size_t i = from; i < values.size() && values[i] == values[from]; ++i)
        ++n;
    return n;
}

TEST_F(ScrollerBarGestures, TrackPressPagesUntilTheThumbReachesThePointer)
{
    open();
    scrollList(0.6, 0.2); // thumb 72 .. 96
    mouseAt(&CScrollerBar::onMousePress, 12.0);
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    ASSERT_TRUE(bar->isAutoScrollActive());
    // 0.9 of a page at once.
    EXPECT_NEAR(bar->getOffset(), 0.42, 1e-12);
    EXPECT_NEAR(listOffset(), 0.42, 1e-12);

    // Nothing for the hold time, then 0.9 of a page 8 times a second until the view holds the pointer.
    const std::vector<double> offsets = offsetsOver(*this, 24);
    EXPECT_GE(runLength(offsets, 0), 7);
    EXPECT_LE(runLength(offsets, 0), 9);
    const size_t first = size_t(runLength(offsets, 0));
    EXPECT_NEAR(offsets[first], 0.24, 1e-12);
    const int spacing = runLength(offsets, first);
    EXPECT_GE(spacing, 4);
    EXPECT_LE(spacing, 6);
    EXPECT_NEAR(offsets[first + size_t(spacing)], 0.06, 1e-12);
    EXPECT_NEAR(offsets.back(), 0.06, 1e-12);
    EXPECT_TRUE(bar->isAutoScrollActive());

    // The pointer taken past the thumb turns the repeat around.
    mouseAt(&CScrollerBar::onMouseMove, 110.0);
    EXPECT_GT(bar->getAutoStep(), 0.0);
    offsetsOver(*this, 40);
    EXPECT_NEAR(bar->getOffset(), 0.78, 1e-12);

    mouseAt(&CScrollerBar::onMouseRelease, 110.0);
    EXPECT_FALSE(bar->isAutoScrollActive());
    scrollList(0.1, 0.2);
    offsetsOver(*this, 10);
    EXPECT_NEAR(bar->getOffset(), 0.1, 1e-12);
}

TEST_F(ScrollerBarGestures, HeldArrowStepsOnEveryTickAfterTheHoldTime)
{
    open();
    scrollList(0.0, 0.2);
    ulm::CAttributeMap down;
    down.getOrAdd("delta").setDouble(1.0);
    expectOk(bar->runEvent(CString("scroll-start"), down));
    EXPECT_NEAR(bar->getOffset(), 0.02, 1e-12);
    const std::vector<double> offsets = offsetsOver(*this, 12);
    const int held = runLength(offsets, 0);
    EXPECT_GE(held, 7);
    EXPECT_LE(held, 9);
    for (size_t i = size_t(held); i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], 0.02 * double(i - size_t(held) + 2), 1e-9) << i;
    expectOk(bar->runEvent(CString("scroll-stop")));
    const double stopped = bar->getOffset();
    offsetsOver(*this, 5);
    EXPECT_EQ(bar->getOffset(), stopped);

    // No delta (or one not above 0) goes towards the start.
    scrollList(0.5, 0.2);
    expectOk(bar->runEvent(CString("scroll-start")));
    EXPECT_NEAR(bar->getOffset(), 0.48, 1e-12);
    expectOk(bar->runEvent(CString("scroll-stop")));
}

TEST_F(ScrollerBarGestures, ArrowButtonsScrollWhileHeld)
{
    BarOptions o;
    o.arrows = true;
    open(o);
    scrollList(0.5, 0.2);
    ulm::CView* next = view("ui.root.list.scroller-v.button-next");
    ulm::CView* prev = view("ui.root.list.scroller-v.button-prev");
    ASSERT_NE(next, nullptr);
    ulm::CAttributeMap none;
    expectOk(next->runEvent(CString("mouse-press"), none));
    EXPECT_NEAR(bar->getOffset(), 0.52, 1e-12);
    offsetsOver(*this, 10);
    EXPECT_GT(bar->getOffset(), 0.53);
    expectOk(next->runEvent(CString("mouse-release"), none));
    const double released = bar->getOffset();
    offsetsOver(*this, 5);
    EXPECT_EQ(bar->getOffset(), released);

    expectOk(prev->runEvent(CString("mouse-press"), none));
    EXPECT_NEAR(bar->getOffset(), released - 0.02, 1e-12);
    expectOk(prev->runEvent(CString("mouse-cancel"), none));
    EXPECT_FALSE(bar->isAutoScrollActive());
}

TEST_F(ScrollerBarGestures, ZeroStepSizePagesUnquantised)
{
    BarOptions o;
    o.step = "0";
    open(o);
    scrollList(0.6, 0.2);
    mouseAt(&CScrollerBar::onMousePress, 12.0);
    EXPECT_NEAR(bar->getOffset(), 0.42, 1e-12);
    EXPECT_NEAR(bar->getAutoStep(), -0.18, 1e-12);
    offsetsOver(*this, 24);
    EXPECT_NEAR(bar->getOffset(), 0.06, 1e-12);
    mouseAt(&CScrollerBar::onMouseRelease, 12.0);

    // Arrows: no first step, then a tick's worth of 4 screens a second.
    scrollList(0.0, 0.2);
    ulm::CAttributeMap down;
    down.getOrAdd("delta").setDouble(1.0);
    expectOk(bar->runEvent(CString("scroll-start"), down));
    EXPECT_EQ(bar->getOffset(), 0.0);
    EXPECT_NEAR(bar->getAutoStep(), 0.02, 1e-12);
}

TEST_F(ScrollerBarGestures, ThumbDragStopsAtTheEndsAndTurnsBackAtOnce)
{
    open();
    scrollList(0.2, 0.5); // thumb 24 .. 84
    pointerAt(50.0);
    mouseAt(&CScrollerBar::onMousePress, 50.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    EXPECT_FALSE(bar->isAutoScrollActive());
    moveTo(62.0);
    EXPECT_NEAR(bar->getOffset(), 0.3, 1e-12);
    EXPECT_NEAR(listOffset(), 0.3, 1e-12);
    moveTo(150.0);
    EXPECT_NEAR(bar->getOffset(), 0.5, 1e-12);
    moveTo(140.0);
    EXPECT_NEAR(bar->getOffset(), 0.5 - 10.0 / kBarLength, 1e-12);
    moveTo(-80.0);
    EXPECT_NEAR(bar->getOffset(), 0.0, 1e-12);
    moveTo(-70.0);
    EXPECT_NEAR(bar->getOffset(), 10.0 / kBarLength, 1e-12);
    mouseAt(&CScrollerBar::onMouseRelease, -70.0);
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    EXPECT_FALSE(bar->dragInfo().isActive);
    // The thumb moved with the pointer: its cursor was never hidden, so it stays where it is.
    EXPECT_FALSE(bar->getHIDInfo()->isCursorHidden);
    EXPECT_DOUBLE_EQ(pointer(), -70.0);
}

TEST_F(ScrollerBarGestures, HoverFollowsThePartsUnderThePointer)
{
    BarOptions o;
    o.resizeable = true;
    open(o);
    scrollList(0.25, 0.5); // thumb 30 .. 90, edge zones of 7
    for (const auto& [at, part] : std::vector<std::pair<double, int32_t>>{{33.0, CScrollerBar::kPartStartEdge},
                                                                        {60.0, CScrollerBar::kPartBody},
                                                                        {86.0, CScrollerBar::kPartEndEdge},
                                                                        {100.0, CScrollerBar::kPartNone}})
    {
        mouseAt(&CScrollerBar::onMouseMove, at);
        EXPECT_EQ(bar->getHoveredPart(), part) << at;
    }
    mouseAt(&CScrollerBar::onMouseMove, 60.0);
    expectOk(bar->onMouseExit());
    EXPECT_EQ(bar->getHoveredPart(), CScrollerBar::kPartNone);
}

TEST_F(ScrollerBarGestures, EdgeDragsResizeFromThatEdge)
{
    BarOptions o;
    o.resizeable = true;
    open(o);
    scrollList(0.25, 0.5);
    pointerAt(88.0);
    mouseAt(&CScrollerBar::onMousePress, 88.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartEndEdge);
    moveTo(100.0);
    EXPECT_NEAR(bar->getOffset(), 0.25, 1e-12);
    EXPECT_NEAR(bar->getRatio(), 0.6, 1e-12);
    mouseAt(&CScrollerBar::onMouseRelease, 100.0);

    pointerAt(32.0);
    mouseAt(&CScrollerBar::onMousePress, 32.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartStartEdge);
    moveTo(20.0);
    EXPECT_NEAR(bar->getOffset(), 0.15, 1e-12);
    EXPECT_NEAR(bar->getRatio(), 0.7, 1e-12);
    EXPECT_NEAR(listRatio(), 0.7, 1e-12);
    mouseAt(&CScrollerBar::onMouseRelease, 20.0);
    // The cursor hidden by the edge drag comes back on the middle of the edge's zone.
    expectPointerOnCentreOf(CScrollerBar::kPartStartEdge);
    EXPECT_FALSE(bar->getHIDInfo()->isCursorHidden);
}

TEST_F(ScrollerBarGestures, RightButtonZoomsAResizableThumbAroundItsCentre)
{
    BarOptions o;
    o.resizeable = true;
    open(o);
    scrollList(0.3, 0.4); // thumb 36 .. 84
    pointerAt(60.0);
    mouseAt(&CScrollerBar::onMousePressR, 60.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    moveTo(48.0, {{"button", "82"}});
    EXPECT_NEAR(bar->getRatio(), 0.5, 1e-12);
    EXPECT_NEAR(bar->getOffset(), 0.25, 1e-12);
    mouseAt(&CScrollerBar::onMouseReleaseR, 48.0);
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    expectPointerOnCentreOf(CScrollerBar::kPartBody);

    // On the track the right button does nothing.
    mouseAt(&CScrollerBar::onMousePressR, 5.0);
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    EXPECT_FALSE(bar->isAutoScrollActive());
    EXPECT_NEAR(bar->getOffset(), 0.25, 1e-12);
}

TEST_F(ScrollerBarGestures, WheelScrollsHalfAVisibleHeightAndWritesNothingAtTheEnds)
{
    open();
    scrollList(0.4, 0.2);
    mouseAt(&CScrollerBar::onMouseWheel, 5.0, {{"delta", "1"}});
    EXPECT_NEAR(bar->getOffset(), 0.3, 1e-12);
    EXPECT_NEAR(listOffset(), 0.3, 1e-12);
    mouseAt(&CScrollerBar::onMouseWheel, 5.0, {{"delta", "-1"}});
    EXPECT_NEAR(listOffset(), 0.4, 1e-12);

    // At the start the view's own offset is left alone.
    scrollList(0.0, 0.2);
    EXPECT_EQ(set(v, "offset-y", "0.05"), "");
    mouseAt(&CScrollerBar::onMouseWheel, 5.0, {{"delta", "1"}});
    EXPECT_DOUBLE_EQ(listOffset(), 0.05);

    // The list forwards its wheel to the bar.
    scrollList(0.4, 0.2);
    ulm::CAttributeMap wheel;
    wheel.getOrAdd("delta").setDouble(1.0);
    expectOk(v->forwardWheelToScroller(wheel));
    EXPECT_NEAR(listOffset(), 0.3, 1e-12);

    // Nothing while a part is dragged.
    mouseAt(&CScrollerBar::onMousePress, 40.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    mouseAt(&CScrollerBar::onMouseWheel, 40.0, {{"delta", "1"}});
    EXPECT_NEAR(listOffset(), 0.3, 1e-12);
    mouseAt(&CScrollerBar::onMouseRelease, 40.0);

    // A resizable bar zooms by a tenth of the content.
    BarOptions o;
    o.resizeable = true;
    open(o);
    scrollList(0.3, 0.4);
    mouseAt(&CScrollerBar::onMouseWheel, 5.0, {{"delta", "1"}});
    EXPECT_NEAR(bar->getRatio(), 0.5, 1e-12);
    EXPECT_NEAR(bar->getOffset(), 0.25, 1e-12);
}

TEST_F(ScrollerBarGestures, DoubleClickSwitchesSnapshotsInsteadOfDragging)
{
    BarOptions o;
    o.snapshots = true;
    open(o);
    scrollList(0.3, 0.5);
    mouseAt(&CScrollerBar::onMousePress, 60.0, {{"is-double-click", "true"}});
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    EXPECT_FALSE(bar->dragInfo().isActive);
    EXPECT_EQ(bar->getSnapshotIndex(), 1);
    EXPECT_DOUBLE_EQ(listRatio(), 1.0);
    mouseAt(&CScrollerBar::onMouseRelease, 60.0);

    // Without snapshots a double-click is a press.
    open();
    scrollList(0.3, 0.5);
    mouseAt(&CScrollerBar::onMousePress, 60.0, {{"is-double-click", "true"}});
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    EXPECT_EQ(bar->getSnapshotIndex(), 0);
}

TEST_F(ScrollerBarGestures, PopupDragWorksWithoutAPressAndEndsOnLeaving)
{
    BarOptions o;
    o.popup = true;
    open(o);
    scrollList(0.2, 0.5);
    pointerAt(50.0);
    mouseAt(&CScrollerBar::onMouseMove, 50.0, {{"button", "76"}});
    EXPECT_TRUE(bar->isPopupDrag());
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    moveTo(62.0, {{"button", "76"}});
    EXPECT_NEAR(bar->getOffset(), 0.3, 1e-12);
    expectOk(bar->onMouseExit());
    EXPECT_FALSE(bar->isPopupDrag());
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartNone);
    EXPECT_FALSE(bar->dragInfo().isActive);

    // After a press the button held over the bar is an ordinary move.
    mouseAt(&CScrollerBar::onMousePress, 5.0);
    mouseAt(&CScrollerBar::onMouseRelease, 5.0);
    mouseAt(&CScrollerBar::onMousePress, 100.0);
    mouseAt(&CScrollerBar::onMouseMove, 60.0, {{"button", "76"}});
    EXPECT_FALSE(bar->isPopupDrag());
}

TEST_F(ScrollerBarGestures, PanDragsTheBodyFromAnywhereAndCapturesEveryTenthMove)
{
    open();
    scrollList(0.2, 0.5);
    pointerAt(5.0);
    mouseAt(&CScrollerBar::onMousePress, 5.0, {{"is-pan", "true"}});
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    EXPECT_EQ(bar->getHoveredPart(), CScrollerBar::kPartBody);
    EXPECT_FALSE(bar->isAutoScrollActive());
    // A capture puts the pointer back where the drag began.
    for (int i = 1; i <= 20; ++i)
    {
        moveTo(5.0 + i * 0.5, {{"is-pan", "true"}});
        EXPECT_EQ(pointer() == 5.0, i % 10 == 0) << i;
        EXPECT_EQ(bar->getHoveredPart(), CScrollerBar::kPartBody);
    }
    EXPECT_GT(bar->getOffset(), 0.2);
    // A right release of a pan leaves the cursor where it is.
    pointerAt(15.0);
    mouseAt(&CScrollerBar::onMouseReleaseR, 15.0, {{"is-pan", "true"}});
    EXPECT_DOUBLE_EQ(pointer(), 15.0);
    EXPECT_EQ(bar->getHoveredPart(), CScrollerBar::kPartNone);
}

TEST_F(ScrollerBarGestures, LeftReleasePutsAHiddenCursorOnTheDraggedPart)
{
    open();
    scrollList(0.0, 0.1); // an enlarged thumb, 0 .. 40: the drag grabs the pointer
    pointerAt(20.0);
    mouseAt(&CScrollerBar::onMousePress, 20.0);
    moveTo(30.0);
    ASSERT_TRUE(bar->getHIDInfo()->isCursorHidden);
    EXPECT_DOUBLE_EQ(pointer(), 30.0);
    // Out of the bar the drag captures the mouse.
    moveTo(130.0);
    EXPECT_DOUBLE_EQ(pointer(), 20.0);
    mouseAt(&CScrollerBar::onMouseRelease, 130.0);
    expectPointerOnCentreOf(CScrollerBar::kPartBody);
    EXPECT_FALSE(bar->getHIDInfo()->isCursorHidden);
}

} // namespace
} // namespace controltest
