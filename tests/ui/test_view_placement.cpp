// Placement attributes of views, set through the object model, and the invalidation state.
#include <gtest/gtest.h>

#include <climits>

#include "UI/CView.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

// Gives each test a fresh window with a recording view "a", two levels of views below it, a plain
// sibling "b" and a scrollable sibling. The pointer to "a" is set only during set-up, so a test
// that loads another window has to look up its views again by name.
struct Placement : ViewFixture
{
    CView* v = nullptr;

    void SetUp() override
    {
        ASSERT_NE(load(window({Node{"test:view-rec", "a", {{"placement", "inline"}},
                                    {Node{"ui:view", "inner", {}, {Node{"ui:view", "deep"}}}}},
                               Node{"ui:view", "b"}, Node{"ui:view", "scroll", {{"is-scrollable", "1"}}}})),
                  nullptr)
            << lastError;
        v = view("ui.root.a");
        ASSERT_NE(v, nullptr);
    }
    // Reads a layout variable of "a" unless another view is passed.
    double var(int32_t k, CView* on = nullptr) const { return (on ? on : v)->getArea()->value(k); }
    // A queue that does not exist counts as empty, so tests can compare against zero without a
    // check of their own.
    int layoutRequests() const
    {
        const CAreaQueue* q = rootView()->getArea()->network()->queue(kLayoutQueue);
        return q ? q->count() : 0;
    }
    // Takes the queue off the network and releases it, so that a test counts only the requests it
    // causes itself.
    void drainLayout() { CValueNetwork::releaseQueue(rootView()->getArea()->network()->detachQueue(kLayoutQueue)); }
};

TEST_F(Placement, Borders)
{
    struct Case
    {
        const char* text;
        double left, top, right, bottom;
        const char* logged;
    };
    // Letters pick the sides, in either case, and no letters means all four. A star adds to what
    // is there: "L3 *L2" is 3 + 2 = 5, and "+2 *lt-1" sets all sides to 2, then lowers left and
    // top to 1. Each text starts from zero, not from the previous value, and terms before a bad
    // one stay in force.
    const Case cases[] = {
        {"4", 4, 4, 4, 4, nullptr},
        {"LR5 T2", 5, 2, 5, 0, nullptr},
        {"L3 *L2", 5, 0, 0, 0, nullptr},
        {"+2 *lt-1", 1, 1, 2, 2, nullptr},
        {"5L", 0, 0, 0, 0, "Invalid border syntax: '5L' (2) // ui.root.a"},
        {"L", 0, 0, 0, 0, "Invalid border syntax: 'L' (1) // ui.root.a"},
        {"L3 x", 3, 0, 0, 0, "Invalid border syntax: 'L3 x' (2) // ui.root.a"},
    };
    for (const Case& c : cases)
    {
        log.lines.clear();
        // A malformed border is not an error of the attribute: the call reports success and the
        // complaint goes to the log, which is why the log is cleared for each case.
        EXPECT_EQ(set(v, "inner-border", c.text), "") << c.text;
        EXPECT_EQ(var(kVarInnerLeft), c.left) << c.text;
        EXPECT_EQ(var(kVarInnerTop), c.top) << c.text;
        EXPECT_EQ(var(kVarInnerRight), c.right) << c.text;
        EXPECT_EQ(var(kVarInnerBottom), c.bottom) << c.text;
        EXPECT_EQ(log.lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.text;
    }

    // Outer borders are rounded to whole numbers, with halves going away from zero: 1.4 becomes 1
    // and -1.5 becomes -2.
    EXPECT_EQ(set(v, "outer-border", "1.4"), "");
    EXPECT_EQ(var(kVarOuterLeft), 1.0);
    EXPECT_EQ(set(v, "outer-border", "-1.5"), "");
    EXPECT_EQ(var(kVarOuterBottom), -2.0);
    CViewArea& root = *rootView()->getArea();
    root.scaleRecord()->visualScale = 2.5;
    root.setScale(2.5, 1);
    // The scale comes before the rounding: 1.4 * 2.5 = 3.5, which gives 4. Rounding first would
    // give 1 * 2.5 = 2.5.
    EXPECT_EQ(set(v, "outer-border", "1.4"), "");
    EXPECT_EQ(var(kVarOuterTop), 4.0);

    EXPECT_EQ(set(v, "opaque-border", "L2 T3"), "");
    EXPECT_TRUE(v->getArea()->hasOpaqueBorder());
    // The opaque border is kept unscaled: the left 2 stays 2 although the scale is 2.5, and it
    // sits at index 1.
    EXPECT_EQ(v->getArea()->opaqueBorder()[1], 2.0);
    // An empty text removes the border altogether instead of setting it to zero.
    EXPECT_EQ(set(v, "opaque-border", ""), "");
    EXPECT_FALSE(v->getArea()->hasOpaqueBorder());
    EXPECT_EQ(set(v, "spread", "R2"), "");
    EXPECT_DOUBLE_EQ(v->getArea()->getSpreadRight(), 5.0); // scaled, not rounded
}

TEST_F(Placement, Opacities)
{
    // Percentages are divided by 100, results are held to 0..1, and text that is no number gives
    // 0.
    const std::pair<const char*, double> cases[] = {{"50%", 0.5}, {"150%", 1.0}, {"-3", 0.0}, {"abc", 0.0}, {"0.25", 0.25}};
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(set(v, "opacity", text), "");
        EXPECT_EQ(v->opacity, expected) << text;
    }
    // Unlike "opacity", unreadable text leaves the view fully drawn here.
    EXPECT_EQ(set(v, "draw-opacity", "abc"), "");
    EXPECT_EQ(v->drawOpacity, 1.0);
    EXPECT_EQ(set(v, "draw-opacity", "0.5"), "");
    EXPECT_EQ(set(rootView(), "draw-opacity", "0.5"), "");
    // Draw opacity multiplies down the tree: 0.5 of the root times 0.5 of "a" gives 0.25 two
    // levels below.
    EXPECT_EQ(view("ui.root.a.inner.deep")->effectiveDrawOpacity, 0.25);
    EXPECT_EQ(set(v, "opacity", "0.5"), "");
    // Only "opacity" enters this product. The root's draw opacity of 0.5 plays no part, or the
    // result would be 0.25 here and 0.5 for the sibling.
    EXPECT_EQ(view("ui.root.a.inner.deep")->effectiveOpacity(), 0.5);
    EXPECT_EQ(view("ui.root.b")->effectiveOpacity(), 1.0);
}

TEST_F(Placement, ZIndex)
{
    ASSERT_NE(load(window({Node{"ui:view", "first"}, Node{"ui:view", "second", {{"z-index", "topmost 2"}}},
                           Node{"ui:view", "third"}, Node{"ui:view", "offset", {{"z-index", "10 ui.root.third"}}},
                           Node{"ui:view", "missing", {{"z-index", "10 ui.root.nothing"}}},
                           Node{"ui:view", "huge", {{"z-index", "topmost 30000"}}},
                           Node{"ui:view", "dyn", {{"is-dynamic", "1"}, {"z-index", "5"}}}})),
              nullptr)
        << lastError;
    // Topmost starts at 900000000 and adds 100000 for each unit, here 2.
    EXPECT_EQ(view("ui.root.second")->zIndex(), 900200000);
    // A static child of the root gets its position counted from 1, plus 1000, plus 100000 per
    // position. For the third child that is 3 + 1000 + 300000 = 301003.
    EXPECT_EQ(view("ui.root.third")->zIndex(), 0 + 3 + 1000 + 300000);
    // With a target, the number is added to the target's index instead of the view's own: 301003 +
    // 10.
    EXPECT_EQ(view("ui.root.offset")->zIndex(), 301013);
    // If the target is not found, the view falls back to the index of its own position and the
    // failure is only logged.
    EXPECT_EQ(view("ui.root.missing")->zIndex(), 5 + 1000 + 500000);
    EXPECT_EQ(logged("Z-index"), std::vector<std::string>{"Z-index target not found: ui.root.nothing // ui.root.missing"});
    // 900000000 + 30000 * 100000 = 3900000000 does not fit into 32 bits, so the index stops at the
    // largest value instead of wrapping to a negative one.
    EXPECT_EQ(view("ui.root.huge")->zIndex(), INT32_MAX);
    // Dynamic views use 1500 in place of 1000, and a plain number is added on top.
    EXPECT_EQ(view("ui.root.dyn")->zIndex(), 7 + 1500 + 5 + 700000);

    // The parent's base for static children.
    ASSERT_NE(load(window({Node{"ui:view", "p", {{"z-index-static-childs", "70"}}, {Node{"ui:view", "c"}}}})),
              nullptr)
        << lastError;
    // The parent's base of 70 is added to position 1 and the usual 1000. The steps of 100000 seen
    // at the root's direct children do not appear here.
    EXPECT_EQ(view("ui.root.p.c")->zIndex(), 70 + 1 + 1000);
}

TEST_F(Placement, WidthsAndHeights)
{
    // Deferred handlers run last queued first: "width" finds "placement" still "inline" and turns it to "top".
    ASSERT_NE(load(window({Node{"ui:view", "w", {{"placement", "inline"}, {"width", "full-simple"}}},
                           Node{"ui:view", "h", {{"placement", "inline"}, {"height", "compact 50%"}}}})),
              nullptr)
        << lastError;
    CView* w = view("ui.root.w");
    EXPECT_EQ(w->getAttrString("placement"), "top");
    EXPECT_EQ(w->getArea()->placement(), kPlaceTop);
    EXPECT_EQ(w->getArea()->widthMode(), kSizeFull);
    CView* h = view("ui.root.h");
    // A height on an inline view turns the placement to left, where a width turns it to top.
    EXPECT_EQ(h->getArea()->placement(), kPlaceLeft);
    EXPECT_EQ(h->getArea()->heightMode(), kSizeCompactShare);
    // The share is taken from the parent's compact height, so changing that is enough to move the
    // result: 50% of 30 is 15.
    h->getArea()->network()->setValue(rootView()->getArea()->nodeIndex(kVarCompactHeight), 30);
    EXPECT_EQ(h->getArea()->value(kVarHeight), 15.0);

    CView* x = view("ui.root.h");
    EXPECT_EQ(set(x, "placement", "inline"), "");
    EXPECT_EQ(set(x, "width", "compact 50% 20%"),
              "Invalid compact width syntax 'compact 50% 20%'.\n");
    // The width was refused, yet the placement has already moved from inline to top. A failed
    // width does not leave the view as it was.
    EXPECT_EQ(x->getArea()->placement(), kPlaceTop);
    EXPECT_EQ(set(x, "width", "cover"), "Invalid width syntax 'cover'.\n");
    EXPECT_EQ(set(x, "height", "bal"), "Invalid height syntax 'bal'.\n");
    EXPECT_EQ(set(x, "height", "compact 1% 2%"), "Invalid compact height syntax 'compact 1% 2%'.\n");
    EXPECT_EQ(set(x, "width", ""), "Width cannot be empty.\n");
    EXPECT_EQ(set(x, "height", ""), "Height cannot be empty.\n");
    // Text that matches no keyword is read as a number, so it gives width 0 without an error.
    // Compare "cover" and "bal" above, which are refused.
    EXPECT_EQ(set(x, "width", "xyz"), "");
    EXPECT_EQ(x->getArea()->widthMode(), kSizeNumber);
    EXPECT_EQ(var(kVarWidth, x), 0.0);
    EXPECT_EQ(set(x, "width", "balanced"), "");
    EXPECT_EQ(x->getArea()->widthMode(), kSizeBalanced);
    EXPECT_EQ(set(x, "height", "25%"), "");
    EXPECT_EQ(x->getArea()->heightMode(), kSizeRatio);

    // A match view takes its size from its target.
    EXPECT_EQ(set(x, "placement-match", "ui.root.w"), "");
    EXPECT_EQ(set(x, "placement", "match"), "");
    EXPECT_EQ(x->getArea()->matchTarget(), w->getArea());
    // While the view matches a target, its own width is not applied: the text refused above now
    // passes, and the mode stays balanced from before.
    EXPECT_EQ(set(x, "width", "cover"), "");
    EXPECT_EQ(x->getArea()->widthMode(), kSizeBalanced);
    // Any name is accepted at this point. That the object is not a view shows only when the
    // placement is switched, and the old placement then stays.
    EXPECT_EQ(set(w, "placement-match", "ui.window-shared-data"), "");
    EXPECT_EQ(set(w, "placement", "match"), "Invalid match 'ui.window-shared-data'.\n");
    EXPECT_EQ(set(w, "placement", "sideways"), "Invalid placement 'sideways'.\n");
    EXPECT_EQ(w->getArea()->placement(), kPlaceTop);
}

TEST_F(Placement, SizeLimitsAndCompactSizes)
{
    CViewArea& root = *rootView()->getArea();
    root.scaleRecord()->visualScale = 2;
    root.setScale(2, 1);
    EXPECT_EQ(set(v, "compact-width", "40"), "");
    // An explicit width is already set, so "auto" changes neither the value, 40 * 2 = 80, nor the
    // mode.
    EXPECT_EQ(set(v, "compact-width", "auto"), "");
    EXPECT_EQ(var(kVarCompactWidth), 80.0);
    EXPECT_FALSE(v->getArea()->isAutoCompactWidth());
    // Unreadable text counts as an explicit 0, not as a return to the automatic height.
    EXPECT_EQ(set(v, "compact-height", "junk"), "");
    EXPECT_EQ(var(kVarCompactHeight), 0.0);
    EXPECT_FALSE(v->getArea()->isAutoCompactHeight());
    EXPECT_EQ(set(v, "max-width", "junk"), "");
    EXPECT_EQ(var(kVarMaxWidth), 0.0);
    EXPECT_EQ(set(v, "max-height", "50"), "");
    EXPECT_EQ(var(kVarMaxHeight), 100.0);
    // Keywords are case-sensitive: "Compact" is read as a number and gives 0, while "compact"
    // selects the mode.
    EXPECT_EQ(set(v, "min-width", "Compact"), "");
    EXPECT_EQ(var(kVarMinWidth), 0.0);
    EXPECT_EQ(v->getArea()->minModeX(), kSizeNumber);
    EXPECT_EQ(set(v, "min-width", "compact"), "");
    EXPECT_EQ(v->getArea()->minModeX(), kSizeCompact);
    EXPECT_EQ(set(v, "min-height", "10%"), "");
    EXPECT_EQ(v->getArea()->minModeY(), kSizeRatio);
}

TEST_F(Placement, AlignmentsAndFlags)
{
    // Loading may have left requests in the queue, and the counts below have to start from zero.
    drainLayout();
    EXPECT_EQ(set(v, "alignment-h", "middle"), "Invalid alignment-h 'middle'.\n");
    EXPECT_EQ(set(v, "alignment-v", "left"), "Invalid alignment-v 'left'.\n");
    EXPECT_EQ(set(v, "inline-alignment-h", "top"), "Invalid inline-alignment-h 'top'.\n");
    EXPECT_EQ(set(v, "inline-alignment-v", "x"), "Invalid inline-alignment-v 'x'.\n");
    // A refused value must not cost a layout run. The horizontal and vertical attributes each take
    // only the words of their own axis.
    EXPECT_EQ(layoutRequests(), 0);
    EXPECT_EQ(set(v, "alignment-h", "right"), "");
    EXPECT_EQ(set(v, "alignment-h", "right"), "");
    // Setting the same value twice leaves a single request.
    EXPECT_EQ(layoutRequests(), 1);
    EXPECT_EQ(v->getArea()->alignmentH(), 1u);
    EXPECT_EQ(set(v, "inline-alignment-v", "top"), "");
    // Alignments are signed steps kept in an unsigned field: right is 1 and top is -1, so the
    // comparison needs the cast.
    EXPECT_EQ(v->getArea()->inlineAlignmentV(), uint32_t(-1));
    EXPECT_EQ(set(v, "is-inline-vertical", "1"), "");
    EXPECT_TRUE(v->getArea()->isInlineVertical());
    EXPECT_EQ(set(v, "is-new-inline-row", "true"), "");
    EXPECT_TRUE(v->getArea()->isNewInlineRow());
}

TEST_F(Placement, ClipLevels)
{
    ASSERT_NE(load(window({Node{"ui:view", "two", {{"unclip-level", "2"}}, {Node{"ui:view", "c"}}},
                           Node{"ui:view", "neg", {{"unclip-level", "-2"}}, {Node{"ui:view", "c"}}},
                           Node{"ui:view", "zero", {}, {Node{"ui:view", "c"}}}})),
              nullptr)
        << lastError;
    // A positive level reaches the child one higher, 2 as 3, while negative levels and zero arrive
    // unchanged.
    EXPECT_EQ(view("ui.root.two.c")->getArea()->clipLevel(), 3);
    EXPECT_EQ(view("ui.root.neg.c")->getArea()->clipLevel(), -2);
    EXPECT_EQ(view("ui.root.zero.c")->getArea()->clipLevel(), 0);
    // The first layout at load has applied the levels; a later change waits for the next run.
    EXPECT_FALSE(view("ui.root.two.c")->getArea()->resultsStale());
    view("ui.root.two.c")->getArea()->setClipLevel(4);
    EXPECT_TRUE(view("ui.root.two.c")->getArea()->resultsStale());
}

TEST_F(Placement, Visibility)
{
    auto* rec = dynamic_cast<RecordingView*>(v);
    EXPECT_EQ(set(v, "is-visible", "false"), "");
    // "is-visible" is stored as its opposite in "is-hidden", so the two attributes cannot
    // disagree.
    EXPECT_EQ(v->getAttrInt("is-hidden"), 1);
    EXPECT_FALSE(v->getArea()->isShown());
    // Views below a hidden one are not visible either, even though nothing was set on them.
    EXPECT_FALSE(view("ui.root.a.inner.deep")->getArea()->isVisible());
    EXPECT_EQ(rec->visibilityCalls, 1);
    EXPECT_EQ(set(v, "is-hidden", "true"), "");
    // The view is already hidden, so the handler is not called a second time.
    EXPECT_EQ(rec->visibilityCalls, 1);
    EXPECT_EQ(set(v, "is-weak-hide", "1"), "");
    EXPECT_EQ(set(v, "is-hidden", "0"), "");
    EXPECT_TRUE(v->getArea()->isVisible());
    // With "is-weak-hide" set, the area becomes visible again without a call to the visibility
    // handler.
    EXPECT_EQ(rec->visibilityCalls, 1);
}

TEST_F(Placement, ScrollAttributes)
{
    CView* scroll = view("ui.root.scroll");
    // Both views accept the attributes without an error, but only the scrollable one has variables
    // to hold them. The plain view keeps its plain variable count.
    for (CView* target : {v, scroll})
    {
        EXPECT_EQ(set(target, "offset-x", "0.5"), "");
        EXPECT_EQ(set(target, "min-ratio-x", "0.25"), "");
        EXPECT_EQ(set(target, "ratio-x", "0"), "");
        EXPECT_EQ(set(target, "scroller-width", "7"), "");
    }
    EXPECT_EQ(v->getArea()->variableCount(), kPlainAreaVariables);
    EXPECT_EQ(var(kVarOffsetX, scroll), 0.5);
    // The ratio of 0 is raised to the minimum of 0.25, which was set just before it.
    EXPECT_EQ(var(kVarRatioX, scroll), 0.25);
    EXPECT_EQ(var(kVarScrollerWidth, scroll), 7.0);
    EXPECT_EQ(set(scroll, "min-ratio-x", "0"), "");
    // The minimum itself has a floor of 0.0001, so a ratio held to it cannot reach zero.
    EXPECT_EQ(scroll->getArea()->minRatioX(), 0.0001);
}

TEST_F(Placement, DisabledAndInvalidation)
{
    auto* rec = dynamic_cast<RecordingView*>(v);
    CValueNetwork& net = *v->getArea()->network();
    // Empties the repaint queue left from loading, so that the count of 3 below is exactly "a",
    // "inner" and "deep".
    CValueNetwork::releaseQueue(net.detachQueue(kRepaintQueue));
    EXPECT_EQ(rec->setDisabled(true), nullptr);
    EXPECT_EQ(rec->setDisabled(true), nullptr);
    // Disabling the view calls its mouse-exit handler once. The second call changes nothing and
    // does not repeat it.
    EXPECT_EQ(rec->exitCalls, 1);
    EXPECT_TRUE(v->isWholeDirty);
    CView* inner = view("ui.root.a.inner");
    CView* deep = view("ui.root.a.inner.deep");
    EXPECT_TRUE(inner->isWholeDirty);
    EXPECT_TRUE(deep->isWholeDirty);
    ASSERT_NE(net.queue(kRepaintQueue), nullptr);
    EXPECT_EQ(net.queue(kRepaintQueue)->count(), 3);

    // A whole-dirty view takes no rectangles until the renderer collected it.
    v->invalidateRect(SViewRect{1, 2, 3, 4});
    EXPECT_TRUE(v->dirtyRects.isEmpty());
    CView* b = view("ui.root.b");
    // A rectangle this thin counts as empty and is not recorded.
    b->invalidateRect(SViewRect{0, 0, 1e-6, 5});
    EXPECT_TRUE(b->dirtyRects.isEmpty());
    b->invalidateRect(SViewRect{1, 2, 3, 4});
    ASSERT_EQ(b->dirtyRects.count(), 1);
    // Rectangles are given relative to the view but stored with the view's own position added.
    EXPECT_EQ(b->dirtyRects[0].x, 1.0 + b->getArea()->totalRect()[0]);
    // With a stamp of -1, invalidating the view has no effect.
    b->paintStamp = -1;
    b->invalidate();
    EXPECT_FALSE(b->isWholeDirty);

    // The tree below a view, not the view itself.
    inner->isWholeDirty = false;
    // The flags are still set from disabling the view above and have to be cleared by hand, or the
    // checks below would pass without invalidateTree() doing anything.
    deep->isWholeDirty = false;
    v->isWholeDirty = false;
    v->invalidateTree();
    EXPECT_FALSE(v->isWholeDirty);
    EXPECT_TRUE(inner->isWholeDirty);
    EXPECT_TRUE(deep->isWholeDirty);
}

} // namespace
