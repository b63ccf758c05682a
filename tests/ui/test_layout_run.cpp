// Overlays, matches and scroll bars, and the layout run: queues, rectangles, clipping and reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CError.h"
#include "UI/CViewArea.h"
#include "area_test_support.h"
#include "core/test_support.h"
#include "support/log_capture.h"

using namespace ulm;
using namespace uitest;

namespace {

using Rect = std::vector<double>;

// Copies x, y, width and height into a vector, so that gtest can compare and print all four at
// once.
Rect rect(const double* r) { return {r[0], r[1], r[2], r[3]}; }

// Performs one layout run and gives its error as text. An empty result means success.
std::string run(CViewArea& area)
{
    CError* e = area.runLayout();
    CString text;
    CError::takeText(e, text, false);
    return ulm_test::text8(text);
}

// Holds an area tree with a root of 400 x 300. The tests add children, run the layout and compare
// the resulting numbers or the reports that each area's handler recorded.
struct Run : ::testing::Test
{
    AreaTree t;
    // Refers into t, so t has to be declared before it.
    CViewArea& root = *t.root();

    Run()
    {
        root.setWidth(400);
        root.setHeight(300);
    }
    // A child with a placement and a size in device pixels.
    CViewArea& child(CViewArea& parent, int32_t placement, double w, double h, bool scrollable = false)
    {
        CViewArea& c = t.add(parent, scrollable);
        c.setPlacement(placement);
        c.setWidth(w);
        c.setHeight(h);
        return c;
    }
    bool repaintHas(CViewArea& a) const
    {
        const CAreaQueue* q = t.network().queue(kRepaintQueue);
        // A queue that does not exist counts as one that does not contain the area.
        return q && q->contains(&a);
    }
    static double x(const CViewArea& a) { return a.value(kVarX); }
    static double y(const CViewArea& a) { return a.value(kVarY); }
};

TEST_F(Run, NothingQueuedIsNothingToDo)
{
    t.drain();
    EXPECT_EQ(run(root), "");
    EXPECT_TRUE(t.rootHandler().reports.empty());
    EXPECT_EQ(run(root), "");
    EXPECT_EQ(rect(root.totalRect()), (Rect{0, 0, 400, 300})); // the root's numbers, written at once
}

TEST_F(Run, ScrollBarsAndOverlaysOfAScrollingArea)
{
    CViewArea& area = child(root, kPlaceTop, 200, 100, true);
    area.setScrollerWidth(12);
    area.setScrollerHeight(12);
    CViewArea& h = child(area, kPlaceScrollerH, 0, 12);
    h.setWidthRatio(1);
    CViewArea& v = child(area, kPlaceScrollerV, 12, 0);
    v.setHeightRatio(1);
    CViewArea& p = child(area, kPlaceScrollerP, 12, 12);
    CViewArea& overlay = child(area, kPlaceOverlay, 10, 10);
    ASSERT_EQ(run(root), "");
    const double ax = x(area), ay = y(area);
    // An area 200 wide is centred in the root: (400 - 200) / 2 = 100.
    EXPECT_EQ(ax, 100.0);
    // The bars give way to each other: the horizontal one is offered 200 - 12 = 188 and the
    // vertical one 100 - 12 = 88. The corner piece fills the square they leave at (188, 88).
    EXPECT_EQ(h.value(kVarOfferedWidth), 188.0);
    EXPECT_EQ(h.value(kVarWidth), 188.0);
    EXPECT_EQ(x(h), ax);
    EXPECT_EQ(y(h), ay + 88);
    EXPECT_EQ(v.value(kVarOfferedHeight), 88.0);
    EXPECT_EQ(x(v), ax + 188);
    EXPECT_EQ(y(v), ay);
    EXPECT_EQ(x(p), ax + 188);
    EXPECT_EQ(y(p), ay + 88);
    EXPECT_EQ(x(overlay), ax);

    // Scrolling moves what lies on the content, not the bars.
    area.setOffsetX(0.5);
    // The shift is the offset times the content width: 0.5 * 188 = 94.
    EXPECT_EQ(x(overlay), ax - 94);
    EXPECT_EQ(x(v), ax + 188);
    EXPECT_EQ(x(h), ax);
    // The positions above were already right without a second run, and scrolling has queued no
    // layout.
    EXPECT_TRUE(t.layoutQueue().empty());
}

TEST_F(Run, OverlaysIgnoreBordersDockingAndAlignment)
{
    CViewArea& parent = child(root, kPlaceTop, 200, 100);
    parent.setInnerBorderLeft(10);
    parent.setInnerBorderTop(10);
    child(parent, kPlaceTop, 180, 20);
    CViewArea& overlay = child(parent, kPlaceOverlay, 20, 20);
    overlay.setAlignmentH(1);
    overlay.setOuterBorderLeft(3);
    overlay.setOuterBorderTop(2);
    CViewArea& deep = child(child(parent, kPlaceTop, 50, 50), kPlaceWindowOverlay, 30, 30);
    ASSERT_EQ(run(root), "");
    // Neither the inner border of 10, the docked sibling nor the right alignment moves the
    // overlay. Only its own outer border does, by 3 and 2.
    EXPECT_EQ(x(overlay), x(parent) + 3);
    EXPECT_EQ(y(overlay), y(parent) + 2);
    // The offer is the parent's full 200, not the 190 left inside the border.
    EXPECT_EQ(overlay.value(kVarOfferedWidth), 200.0);
    // A window overlay is placed against the root however deep it is nested, so it starts at 0 and
    // gets the full 400 x 300.
    EXPECT_EQ(x(deep), 0.0);
    EXPECT_EQ(deep.value(kVarSlotWidth), 400.0);
    EXPECT_EQ(deep.value(kVarOfferedHeight), 300.0);
}

TEST_F(Run, MatchesFollowTheirTarget)
{
    CViewArea& target = child(root, kPlaceTop, 120, 40);
    CViewArea& holder = child(root, kPlaceTop, 300, 100);
    CViewArea* match = &child(holder, kPlaceMatch, 0, 0);
    match->setMatchTarget(&target);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(rect(match->totalRect()), rect(target.totalRect()));
    target.setWidth(160);
    // Either state is accepted: the new width may already have been worked out, or the root may
    // still be waiting for a run.
    EXPECT_TRUE(t.layoutQueue() == std::vector<CViewArea*>{} || t.layoutQueue() == std::vector<CViewArea*>{&root});
    EXPECT_EQ(match->value(kVarWidth), 160.0);
    EXPECT_EQ(x(*match), x(target));

    // A target that goes away leaves the match where it was, unplaced.
    const double lastX = x(*match);
    // Removing the target also clears the match's pointer to it, so the next run has nothing left
    // to follow and keeps the last numbers.
    t.remove(&target);
    EXPECT_EQ(match->matchTarget(), nullptr);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(x(*match), lastX);
    EXPECT_EQ(match->value(kVarWidth), 160.0);
}

TEST_F(Run, HiddenAreasReportNothingVisible)
{
    CViewArea& a = child(root, kPlaceTop, 100, 50);
    ASSERT_EQ(run(root), "");
    const Rect clip = rect(a.clipRect());
    EXPECT_EQ(clip, (Rect{150, 0, 100, 50}));
    t.drain();
    RecordingHandler& h = t.handler(a);
    h.reports.clear();
    a.setShown(false);
    ASSERT_EQ(run(root), "");
    // Queues the hidden area once more, to show that each update reports zeros again.
    t.network().queueUpdate(&a);
    ASSERT_EQ(run(root), "");
    ASSERT_EQ(h.reports.size(), 2u);
    for (const auto& r : h.reports)
    {
        EXPECT_EQ(rect(r.total), (Rect{0, 0, 0, 0}));
        EXPECT_EQ(rect(r.clip), (Rect{0, 0, 0, 0}));
    }
    // The zeros go to the handler only. The area keeps its own clip rectangle from the time it was
    // shown.
    EXPECT_EQ(rect(a.clipRect()), clip);
    EXPECT_FALSE(repaintHas(a));
}

TEST_F(Run, ScrolledContentAndSpread)
{
    CViewArea& a = child(root, kPlaceTop, 200, 100, true);
    a.setRatioX(0.5);
    a.setScrollerWidth(10);
    a.setOffsetX(0.25);
    ASSERT_EQ(run(root), "");
    // The bar leaves 200 - 10 = 190 visible. At a ratio of 0.5 the content is 190 / 0.5 = 380
    // wide, and an offset of 0.25 moves it left by 0.25 * 380 = 95.
    EXPECT_EQ(rect(a.totalRect()), (Rect{100 - 95, 0, 380, 100}));
    EXPECT_EQ(rect(a.clipRect()), (Rect{100, 0, 190, 100}));

    // Spread widens both rectangles, rounded at the current scale; an empty one keeps its place.
    CViewArea& s = child(root, kPlaceTop, 100, 20);
    s.setSpreadLeft(2.4);
    s.setSpreadBottom(1);
    CViewArea& empty = child(root, kPlaceTop, 100, 0);
    empty.setSpreadLeft(5);
    ASSERT_EQ(run(root), "");
    // The left spread of 2.4 is rounded to 2, which moves x by -2 and makes the width 102. The
    // bottom spread of 1 makes the height 21.
    EXPECT_EQ(rect(s.totalRect()), (Rect{x(s) - 2, y(s), 102, 21}));
    EXPECT_EQ(rect(empty.clipRect()), (Rect{x(empty), y(empty), 100, 0}));
}

// The clip level says how many ancestors to skip before clipping: at 0 the parent's 50 applies, at
// 1 the grandparent's 100 and at 2 the root's 400, which leaves the 300 of "c" whole. Level -2
// clips at the root from any depth, as for a window overlay.
TEST_F(Run, ClipLevels)
{
    CViewArea& g = child(root, kPlaceTop, 100, 100);
    CViewArea& p = child(g, kPlaceTop, 50, 50);
    CViewArea& c = child(p, kPlaceTop, 300, 20);
    CViewArea& wide = child(p, kPlaceTop, 500, 20);
    CViewArea& window = child(p, kPlaceWindowOverlay, 500, 20);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(c.clipRect()[2], 50.0);
    c.setClipLevel(1);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(c.clipRect()[2], 100.0);
    c.setClipLevel(2);
    wide.setClipLevel(2);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(c.clipRect()[2], 300.0);
    EXPECT_EQ(wide.clipRect()[2], 400.0);
    wide.setClipLevel(-2);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(wide.clipRect()[2], 400.0);
    EXPECT_EQ(window.clipRect()[2], 400.0);
    wide.setClipLevel(-1); // no scrolling ancestor: nothing clips
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(wide.clipRect()[2], 500.0);
}

TEST_F(Run, OverlaysAreClippedByTheBorderedBox)
{
    CViewArea& parent = child(root, kPlaceTop, 100, 100);
    parent.setInnerBorderLeft(10);
    parent.setInnerBorderRight(10);
    CViewArea& overlay = child(parent, kPlaceOverlay, 100, 100);
    CViewArea& docked = child(parent, kPlaceTop, 100, 100);
    ASSERT_EQ(run(root), "");
    // The parent's box runs from 150 to 250, and an overlay may use all of it. Docked content
    // loses 10 on each side, which leaves 160 to 240.
    EXPECT_EQ(rect(overlay.clipRect()), (Rect{150, 0, 100, 100}));
    EXPECT_EQ(rect(docked.clipRect()), (Rect{160, 0, 80, 100}));
}

TEST_F(Run, StaleResultsAreReportedAgain)
{
    CViewArea& a = child(root, kPlaceTop, 100, 50);
    ASSERT_EQ(run(root), "");
    t.drain();
    RecordingHandler& h = t.handler(a);
    h.reports.clear();
    t.network().queueUpdate(&a);
    ASSERT_EQ(run(root), "");
    // An update whose rectangles have not changed is not reported.
    EXPECT_TRUE(h.reports.empty());
    // The stale mark forces a report and a repaint for unchanged rectangles, and the run then
    // resets it.
    a.setResultsStale(true);
    t.network().queueUpdate(&a);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(h.reports.size(), 1u);
    EXPECT_TRUE(repaintHas(a));
    EXPECT_FALSE(a.resultsStale());
}

TEST_F(Run, ContentUpdatesRunFurtherCycles)
{
    CViewArea& a = child(root, kPlaceTop, 0, 20);
    a.setWidthCompact();
    ASSERT_EQ(run(root), "");
    t.handler(a).onContent = [&] {
        a.setCompactWidth(70);
        return nullptr;
    };
    t.network().requestContentUpdate(&a);
    ASSERT_EQ(run(root), "");
    // The handler sets the compact width during the run, and the same run goes on to lay the area
    // out with it.
    EXPECT_EQ(a.totalRect()[2], 70.0);

    // A layout request made in the last cycle waits for the next run.
    CViewArea& b = child(root, kPlaceTop, 10, 10);
    ASSERT_EQ(run(root), "");
    t.handler(b).onReport = [&] { t.network().requestLayout(&b); };
    b.setWidth(20);
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{&b});
    // Otherwise each report would request another layout and the queue would not become empty.
    t.handler(b).onReport = nullptr;
    ASSERT_EQ(run(root), "");
    EXPECT_TRUE(t.layoutQueue().empty());
}

TEST_F(Run, ErrorsStopTheRunAndLeaveTheRestQueued)
{
    CViewArea& a = child(root, kPlaceTop, 10, 10);
    CViewArea& b = child(root, kPlaceTop, 10, 10);
    ASSERT_EQ(run(root), "");
    // Starts from empty queues, so that what remains after the failure comes from the two width
    // changes alone.
    t.drain();
    t.handler(a).failReports = true;
    a.setWidth(20);
    b.setWidth(20);
    EXPECT_EQ(run(root), "Report refused.\n");
    EXPECT_TRUE(t.handler(b).reports.size() == 1u); // the first run only
    EXPECT_EQ(b.pendingUpdate(), nullptr);
    // The run stops at the error of "a" before it reaches "b", which stays queued, so the next run
    // can finish without a new request.
    EXPECT_EQ(t.updateQueue(), std::vector<CViewArea*>{&b});
    t.handler(a).failReports = false;
    ASSERT_EQ(run(root), "");
    EXPECT_EQ(b.totalRect()[2], 20.0);

    // Content that never settles.
    double w = 1;
    t.handler(a).onContent = [&] {
        // Switching between 1 and 2 makes every cycle a real change, and each one asks for the
        // next, so only the limit of 100 cycles ends the run.
        w = w == 1 ? 2 : 1;
        a.setCompactWidth(w);
        t.network().requestContentUpdate(&a);
        return nullptr;
    };
    t.network().requestContentUpdate(&a);
    EXPECT_EQ(run(root), "Layout did not settle after 100 cycles.\n");
    t.handler(a).onContent = nullptr;
    ASSERT_EQ(run(root), "");
}

TEST(RunText, RectanglesAndTheDebugLine)
{
    const double r[4] = {12, 30.5, 100, 20.25};
    EXPECT_EQ(ulm_test::text8(formatRect(r)), "(12.00 30.50; 100.00 x 20.25)");
    const double n[4] = {-1.25, 0, 0.125, 3};
    // 0.125 is exact in binary and so lies precisely between two results. The expected 0.13 rounds
    // it away from zero.
    EXPECT_EQ(ulm_test::text8(formatRect(n)), "(-1.25 0.00; 0.13 x 3.00)");

    ulmtest::LogCapture log;
    RecordingHandler h;
    h.debug = true;
    h.debugName = CString("ui.root.v");
    const double clip[4] = {12, 30.5, 50, 20.25};
    // The qualified call runs the base class's handler, which writes the log line, and not the
    // override of RecordingHandler. A clip equal to the total is logged as "no".
    ASSERT_EQ(h.CViewAreaUpdateHandler::handleViewAreaUpdate(r, r), nullptr);
    ASSERT_EQ(h.CViewAreaUpdateHandler::handleViewAreaUpdate(r, clip), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "handleViewAreaUpdate \"ui.root.v\" Total=(12.00 30.50; 100.00 x 20.25) Clip=no",
                             "handleViewAreaUpdate \"ui.root.v\" Total=(12.00 30.50; 100.00 x 20.25) Clip=(12.00 "
                             "30.50; 50.00 x 20.25)"}));
}

} // namespace
