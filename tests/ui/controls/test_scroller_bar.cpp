// The scroller bar's model on a scrollable view: pieces and hit zones, the offset and ratio with the minimum
// thumb and the real-range marker, the picture's "shown" state, write-back, the edge and centre modes of ratio
// changes, snapshots, drags holding off the view's updates, and the two UI parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "test_scroller_bar_fixture.h"

namespace controltest {
namespace {

using ScrollerBar = ScrollerBarFixture;

// Along-axis span (start, length) of a region in bar pixels.
std::pair<int32_t, int32_t> span(const CScrollerBar* bar, int32_t region, bool vertical)
{
    // The region is in window pixels, so the bar's own origin is taken off to leave a position
    // along the bar; lastTotalRect() holds x, y, width and height in that order.
    const ulm::CIntRect r = regionRect(bar, region);
    const double* t = bar->lastTotalRect();
    return vertical ? std::make_pair(r.y - int32_t(t[1]), r.h) : std::make_pair(r.x - int32_t(t[0]), r.w);
}

// Each case opens a new window, shows half the content from a quarter on, and compares the drawn
// pieces and the hit zones with numbers worked out from the bar's length. The scale multiplies
// every pixel size but leaves the fractions alone.
TEST_F(ScrollerBar, PiecesAndZonesFollowTheThumb)
{
    struct Case
    {
        bool vertical;
        bool resizeable;
        double scale;
    } cases[] = {{true, false, 1.0}, {false, false, 1.0}, {true, true, 1.0}, {false, true, 2.0}, {true, false, 2.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.vertical) + " " + std::to_string(c.resizeable) + " " + std::to_string(c.scale));
        BarOptions o;
        o.vertical = c.vertical;
        o.resizeable = c.resizeable;
        open(o, c.scale);
        const double s = c.scale, L = length();
        // All the expected positions below derive from this length, so a wrong one ends the test
        // here.
        ASSERT_DOUBLE_EQ(L, (c.vertical ? kListH : kListW) * s);
        scrollList(0.25, 0.5);
        EXPECT_DOUBLE_EQ(bar->getOffset(), 0.25);
        EXPECT_DOUBLE_EQ(bar->getRatio(), 0.5);
        EXPECT_DOUBLE_EQ(bar->getThumbStart(), 0.25);
        EXPECT_DOUBLE_EQ(bar->getThumbLength(), 0.5);

        // Vertical at scale 1, L is 120: the thumb runs from 30 to 90, the caps are (30, 6) and
        // (84, 6), and the body between them is (36, 48).
        const int32_t t0 = int32_t(0.25 * L), t1 = int32_t(0.75 * L), cap = int32_t(6 * s);
        EXPECT_EQ(span(bar, bar->pieceRegion(CScrollerBar::kFrameStartCap), c.vertical), std::make_pair(t0, cap));
        EXPECT_EQ(span(bar, bar->pieceRegion(CScrollerBar::kFrameEndCap), c.vertical), std::make_pair(t1 - cap, cap));
        EXPECT_EQ(span(bar, bar->pieceRegion(CScrollerBar::kFrameBody), c.vertical),
                  std::make_pair(t0 + cap, t1 - t0 - 2 * cap));

        // Handles of 12 units; their zones are 60 % of that, rounded.
        const double e = c.resizeable ? 12 * s : 0.0, z = std::round(0.6 * e);
        // The handles start at the same two ends as the caps, which stay where they are: a
        // resizable bar has both over the same stretch. Without handles e and z are zero.
        if (c.resizeable)
        {
            EXPECT_EQ(span(bar, bar->pieceRegion(CScrollerBar::kFrameStartEdge), c.vertical),
                      std::make_pair(t0, int32_t(e)));
            EXPECT_EQ(span(bar, bar->pieceRegion(CScrollerBar::kFrameEndEdge), c.vertical),
                      std::make_pair(t1 - int32_t(e), int32_t(e)));
        }
        // Zones are already relative to the bar and kept as doubles, so they need no origin taken
        // off and no truncation. Across, they cover the whole 22 unit strip, not only the 12 units
        // the pieces are drawn in.
        auto along = [&](int32_t part) {
            const ulm::CViewRect& zone = bar->zone(part);
            EXPECT_DOUBLE_EQ(c.vertical ? zone.w : zone.h, 22 * s);
            return std::make_pair(c.vertical ? zone.y : zone.x, c.vertical ? zone.h : zone.w);
        };
        // At scale 1, 0.6 * 12 = 7.2 rounds to 7, so a resizable thumb of 30 .. 90 splits into
        // zones (30, 7), (37, 46) and (83, 7). With z = 0 the edge zones are empty and the body
        // takes all 60 pixels.
        EXPECT_EQ(along(CScrollerBar::kPartStartEdge), std::make_pair(0.25 * L, z));
        EXPECT_EQ(along(CScrollerBar::kPartBody), std::make_pair(0.25 * L + z, 0.5 * L - 2 * z));
        EXPECT_EQ(along(CScrollerBar::kPartEndEdge), std::make_pair(0.75 * L - z, z));
    }
}

TEST_F(ScrollerBar, PictureIsShownOnlyWhileTheContentDoesNotFit)
{
    // Nothing has been scrolled yet, so the whole content counts as visible and the picture takes
    // no room.
    open();
    ulm::CView* pic = picture();
    EXPECT_FALSE(pic->isStateActive(CString("shown")));
    EXPECT_EQ(pic->getAttrDouble("width"), 0.0);
    // In the first second after the bar's start the picture follows at once.
    scrollList(0.0, 0.5);
    EXPECT_TRUE(pic->isStateActive(CString("shown")));
    EXPECT_EQ(pic->getAttrDouble("width"), 22.0);
    scrollList(0.0, 1.0);
    EXPECT_FALSE(pic->isStateActive(CString("shown")));
    EXPECT_EQ(pic->getAttrDouble("width"), 0.0);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.0);
    EXPECT_DOUBLE_EQ(bar->getThumbStart(), 0.0);
    EXPECT_DOUBLE_EQ(bar->getThumbLength(), 1.0);
    // Later it eases in.
    uitest::ViewFixture::frame(1.5);
    // The clock is now past that first second, so the width is still on its way right after the
    // layout; the 0.1 s frame then outlasts the 0.06 s transition.
    scrollList(0.2, 0.6);
    EXPECT_TRUE(pic->isStateActive(CString("shown")));
    EXPECT_LT(pic->getAttrDouble("width"), 22.0);
    uitest::ViewFixture::frame(0.1);
    EXPECT_EQ(pic->getAttrDouble("width"), 22.0);

    // A resizable bar is always shown.
    BarOptions o;
    o.resizeable = true;
    open(o);
    EXPECT_TRUE(picture()->isStateActive(CString("shown")));
    // Going below the full ratio and back is the sequence that hid the plain bar above.
    scrollList(0.0, 0.5);
    scrollList(0.0, 1.0);
    EXPECT_TRUE(picture()->isStateActive(CString("shown")));
}

TEST_F(ScrollerBar, SmallRatiosKeepAMinimumThumbInsideTheBar)
{
    // The minimum is 40 units, so on a bar of 120 it is a third at either scale (80 of 240 pixels
    // at scale 2). A bar of 30 is shorter than the minimum, and the thumb is held to the full
    // length.
    struct Case
    {
        double scale;
        double height;  // of the list, so of the bar
        double minimum; // drawn thumb, fraction of the bar
    } cases[] = {{1.0, kListH, 40.0 / 120.0}, {2.0, kListH, 40.0 / 120.0}, {1.0, 30.0, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.height));
        BarOptions o;
        o.realRange = true;
        // The window is built here instead of by open(), which has no parameter for the list's
        // height. The fixture's vertical flag keeps its default of true, which scrollList() and
        // length() depend on.
        ASSERT_NE(load(withTimers(renderedWindow({list("list", {scroller(true, o)}, kListX, kListY, kListW, c.height)},
                                                 {}, barColours()))),
                  nullptr)
            << lastError;
        scaleTo(c.scale);
        v = view("ui.root.list");
        bar = view<CScrollerBar>("ui.root.list.scroller-v.bar");
        scrollList(0.0, 0.1);
        EXPECT_NEAR(bar->getThumbLength(), c.minimum, 1e-12);
        EXPECT_DOUBLE_EQ(bar->getThumbStart(), 0.0);

        // The enlarged thumb moves at half the offset's speed, always holding the true range.
        double previous = 0.0;
        // With a ratio of 0.1 the last step, 0.9, is the furthest offset possible.
        for (int step = 1; step <= 9; ++step)
        {
            const double offset = step * 0.1;
            expectOk(bar->setOffset(true, true, offset));
            const double start = bar->getThumbStart(), thumbLength = bar->getThumbLength();
            EXPECT_GE(start, 0.0);
            EXPECT_LE(start, 1.0 - thumbLength + 1e-12);
            EXPECT_LE(start, bar->getOffset() + 1e-12);
            // The thumb's end may not fall short of the true range's end. At offset 0.9 this asks
            // for a start of at least 0.9 + 0.1 - 1/3 = 2/3, which is also the largest start
            // allowed, so the thumb finishes against the end.
            EXPECT_GE(start + thumbLength, bar->getOffset() + bar->getRatio() - 1e-12);
            // Half speed is checked on the first step only: kept up, it would reach just 0.45 at
            // offset 0.9, not the 2/3 needed there. A thumb filling the bar cannot move at all.
            if (step == 1 && c.minimum < 1.0)
            {
                EXPECT_NEAR(start - previous, 0.05, 1e-12);
            }
            previous = start;
        }
        EXPECT_NEAR(bar->getThumbStart(), 1.0 - c.minimum, 1e-12);
        EXPECT_NEAR(listOffset(), 0.9, 1e-12);

        // The marker: the true range along, 0.4 .. 0.6 of the thickness across.
        expectOk(bar->setOffset(true, true, 0.5));
        // At scale 1 and a length of 120, the true range 0.5 .. 0.6 lies 60 to 72 pixels from the
        // bar's start. Both ends are rounded in window pixels and the size is their difference,
        // not a length rounded by itself.
        const double L = length(), thick = bar->lastTotalRect()[2];
        const double* t = bar->lastTotalRect();
        const ulm::CIntRect r = regionRect(bar, bar->realRangeRegion());
        EXPECT_EQ(r.y, int32_t(std::round(t[1] + 0.5 * L)));
        EXPECT_EQ(r.h, int32_t(std::round(t[1] + 0.6 * L)) - r.y);
        EXPECT_EQ(r.x, int32_t(std::round(t[0] + 0.4 * thick)));
        EXPECT_EQ(r.w, int32_t(std::round(t[0] + 0.6 * thick)) - r.x);
    }
}

TEST_F(ScrollerBar, OffsetsAreClampedAndTinyChangesWriteNothing)
{
    open();
    scrollList(0.25, 0.5);
    // The view moved on its own; a change within the epsilon does not overwrite it.
    EXPECT_EQ(set(v, "offset-y", "0.3"), "");
    // The view was set without updateScroller(), so the bar still holds 0.25 while the view is at
    // 0.3. Any write-back would therefore show as a return to 0.25.
    expectOk(bar->setOffset(true, true, 0.25 * (1.0 + 1e-16)));
    EXPECT_DOUBLE_EQ(listOffset(), 0.3);
    expectOk(bar->setOffset(true, true, 0.26));
    EXPECT_DOUBLE_EQ(listOffset(), 0.26);
    // The largest offset is one minus the ratio, here 0.5; the clamped value is what reaches both
    // the view and the thumb.
    expectOk(bar->setOffset(true, true, 0.9));
    EXPECT_DOUBLE_EQ(listOffset(), 0.5);
    EXPECT_DOUBLE_EQ(bar->getThumbStart(), 0.5);
    expectOk(bar->setOffset(true, true, -3.0));
    EXPECT_DOUBLE_EQ(listOffset(), 0.0);
    // Without write-back the view is left alone.
    expectOk(bar->setOffset(false, true, 0.2));
    // The first argument of setOffset() selects write-back: the view keeps the 0.0 of the call
    // before, and only the bar moves to 0.2.
    EXPECT_DOUBLE_EQ(listOffset(), 0.0);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.2);
}

TEST_F(ScrollerBar, RatioModesMoveTheRightEdge)
{
    struct Case
    {
        const char* what;
        // -1 moves the end edge and keeps the offset, 1 moves the start edge and keeps the end,
        // and 0 changes both around the centre.
        int32_t mode;
        double offset, ratio, to;
        // With the end kept at 0.5, a ratio of 0.6 is cut to 0.5 at offset 0. Around the centre
        // 0.4, a ratio of 0.705 gives 0.4 - 0.3525 = 0.0475, but 0.72 gives 1 - 0.72 = 0.28, the
        // end of the content. A ratio of zero becomes 0.0001.
        double newOffset, newRatio;
    } cases[] = {
        {"end edge grows", -1, 0.2, 0.3, 0.5, 0.2, 0.5},
        {"end edge stops at the end", -1, 0.2, 0.3, 0.9, 0.2, 0.8},
        {"start edge grows", 1, 0.2, 0.3, 0.4, 0.1, 0.4},
        {"start edge stops at the start", 1, 0.2, 0.3, 0.6, 0.0, 0.5},
        {"start edge shrinks", 1, 0.2, 0.3, 0.2, 0.3, 0.2},
        {"centre kept", 0, 0.3, 0.2, 0.4, 0.2, 0.4},
        {"centre near the end pins the view there", 0, 0.3, 0.2, 0.72, 0.28, 0.72},
        {"centre short of that slack", 0, 0.3, 0.2, 0.705, 0.0475, 0.705},
        {"below the view's minimum", 0, 0.3, 0.2, 0.0, 0.39995, 0.0001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BarOptions o;
        o.resizeable = true;
        open(o);
        scrollList(c.offset, c.ratio);
        expectOk(bar->setRatio(c.mode, true, c.to));
        EXPECT_NEAR(bar->getOffset(), c.newOffset, 1e-12);
        EXPECT_NEAR(bar->getRatio(), c.newRatio, 1e-12);
        EXPECT_NEAR(listOffset(), c.newOffset, 1e-12);
        EXPECT_NEAR(listRatio(), c.newRatio, 1e-12);
        // At smaller ratios the minimum length may enlarge the thumb, which then no longer equals
        // the offset and ratio.
        if (c.newRatio > 40.0 / 120.0)
        {
            EXPECT_NEAR(bar->getThumbStart(), c.newOffset, 1e-12);
            EXPECT_NEAR(bar->getThumbLength(), c.newRatio, 1e-12);
        }
    }
}

TEST_F(ScrollerBar, ChangeRatioByZoomsResizableBarsOnly)
{
    for (bool resizeable : {false, true})
    {
        SCOPED_TRACE(resizeable);
        BarOptions o;
        o.resizeable = resizeable;
        open(o);
        scrollList(0.3, 0.4);
        ulm::CAttributeMap by;
        by.getOrAdd("delta").setDouble(0.2);
        expectOk(bar->runEvent(CString("change-ratio-by"), by));
        // The delta is added to the ratio and the centre is kept: 0.3 .. 0.7 has its centre at
        // 0.5, so a ratio of 0.6 starts at 0.2. A plain bar accepts the event without an error and
        // stays put.
        EXPECT_NEAR(listRatio(), resizeable ? 0.6 : 0.4, 1e-12);
        EXPECT_NEAR(listOffset(), resizeable ? 0.2 : 0.3, 1e-12);
        // Without a delta nothing changes.
        expectOk(bar->runEvent(CString("change-ratio-by")));
        EXPECT_NEAR(listRatio(), resizeable ? 0.6 : 0.4, 1e-12);
    }
}

TEST_F(ScrollerBar, SnapshotsToggleBetweenThePositionAndTheWholeContent)
{
    BarOptions o;
    o.snapshots = true;
    open(o);
    scrollList(0.3, 0.5);
    // The first switch keeps the current position and shows everything; the second brings that
    // position back, in the view as well as in the bar.
    expectOk(bar->runEvent(CString("switch-snapshot")));
    EXPECT_DOUBLE_EQ(listOffset(), 0.0);
    EXPECT_DOUBLE_EQ(listRatio(), 1.0);
    EXPECT_DOUBLE_EQ(bar->getRatio(), 1.0);
    EXPECT_EQ(bar->getSnapshotIndex(), 1);
    expectOk(bar->runEvent(CString("switch-snapshot")));
    EXPECT_DOUBLE_EQ(listOffset(), 0.3);
    EXPECT_DOUBLE_EQ(listRatio(), 0.5);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.3);
    EXPECT_DOUBLE_EQ(bar->getRatio(), 0.5);

    // Without the snapshots option the same event succeeds but changes neither the position nor
    // the index.
    open();
    scrollList(0.3, 0.5);
    expectOk(bar->runEvent(CString("switch-snapshot")));
    EXPECT_DOUBLE_EQ(listOffset(), 0.3);
    EXPECT_EQ(bar->getSnapshotIndex(), 0);
}

TEST_F(ScrollerBar, ADragHoldsOffTheViewsUpdates)
{
    open();
    scrollList(0.25, 0.5);
    // The thumb covers 30 .. 90 of the 120 pixels, so 60 is its middle and the press takes hold of
    // the body.
    mouseAt(&CScrollerBar::onMousePress, 60.0);
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::kPartBody);
    scrollList(0.1, 0.5);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.25);
    mouseAt(&CScrollerBar::onMouseRelease, 60.0);
    // The update sent during the drag was ignored, so after the release the view reports its
    // position once more before the bar is expected to have it.
    expectOk(v->updateScroller());
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.1);
}

TEST_F(ScrollerBar, UIParametersMoveTheViewRatioFirstAndFollowIt)
{
    BarOptions o;
    o.uiParams = true;
    open(o);
    ASSERT_TRUE(bar->isUIParamActive());
    ulm::CUIParam* offset = param("ui-param-offset");
    ulm::CUIParam* ratio = param("ui-param-ratio");
    ulm::SElementValues values;
    values[0] = 0.4;
    // The ratio has to come first: while everything is visible, the clamp leaves no offset but
    // zero. At 0.4 there is room for offsets up to 0.6.
    ratio->setNormValue(0, -1, values);
    EXPECT_DOUBLE_EQ(listRatio(), 0.4);
    EXPECT_DOUBLE_EQ(bar->getRatio(), 0.4);
    values[0] = 0.3;
    offset->setNormValue(0, -1, values);
    EXPECT_DOUBLE_EQ(listOffset(), 0.3);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.3);

    // Element changes are not whole values.
    EXPECT_EQ(set(v, "offset-y", "0.5"), "");
    // The parameter still holds 0.3 while the view was moved to 0.5, so acting on this call would
    // pull the view back.
    expectOk(bar->onUIParamChange(offset, 0, 1));
    EXPECT_DOUBLE_EQ(listOffset(), 0.5);

    // The bar's own changes reach the parameters.
    expectOk(bar->setOffset(true, true, 0.1));
    EXPECT_DOUBLE_EQ(offset->getNormValue(0, -1)[0], 0.1);
    expectOk(bar->setRatio(0, true, 0.2));
    EXPECT_DOUBLE_EQ(ratio->getNormValue(0, -1)[0], 0.2);
}

// A list text view of ten rows making 200 pixels of text, 100 pixels high: the bar follows what the view
// measures, and the view's wheel and the bar's drags scroll its rows.
TEST_F(ScrollerBar, FollowsAndScrollsATextList)
{
    BarOptions o;
    // Ten rows of 13 pixels and nine gaps of 7.78 make 130 + 70 = 200, twice the view's height,
    // hence the ratio of 0.5 below.
    Node text = textView("list", {{"is-scrollable", "1"}, {"height", "100"}, {"paragraph-spacing", "7.777777777777778"},
                                  {"scroller-width", "22"}, {"placement", "overlay"}, {"outer-border", "L20 T20"}});
    text.kids.push_back(scroller(true, o));
    ASSERT_NE(load(withTimers(renderedWindow({text}, {}, barColours()))), nullptr) << lastError;
    auto* list = view<ulm::CTextView>("ui.root.list");
    bar = view<CScrollerBar>("ui.root.list.scroller-v.bar");
    ASSERT_NE(bar, nullptr);
    // listOffset() reads through v, so it must point at the text view here.
    v = list;
    for (int i = 1; i < 10; ++i)
        list->getTextWrapper()->addParagraph(CString("x"));
    // The added rows are laid out before the ratios are measured from them, and the second layout
    // lets the bar and its picture take up the result.
    layout();
    expectOk(list->updateScrollRatios());
    layout();
    EXPECT_DOUBLE_EQ(bar->getRatio(), 0.5);
    EXPECT_TRUE(picture()->isStateActive(CString("shown")));
    // One text row of the visible height per step.
    EXPECT_DOUBLE_EQ(bar->getScrollStepSize(), 13.0 / 100.0);

    ulm::CAttributeMap down;
    down.getOrAdd("delta").setDouble(-1.0);
    // A negative delta scrolls towards the end; the offset of 0.25 stands for 50 of the 200
    // pixels, which moves the text's top from 20 to -30.
    expectOk(list->onMouseWheel(down));
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.25);
    EXPECT_DOUBLE_EQ(listOffset(), 0.25);
    // The rows moved with it.
    EXPECT_DOUBLE_EQ(list->lastTotalRect()[1], 20.0 - 0.25 * 200.0);
}

} // namespace
} // namespace controltest
