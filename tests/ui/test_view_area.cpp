// View areas: construction and release of their variables, setters, scale, visibility, queues and the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UI/CViewArea.h"
#include "area_test_support.h"
#include "support/log_capture.h"

using namespace ulm;
using namespace uitest;

namespace {

// Node counts are read off the network's free head. The root takes 27 nodes: index 0 for the
// scale, index 1 for the pixel ratio, then the 25 that a plain area also takes, starting with
// kVarX at 2.
TEST(ViewArea, RootAndChildrenAllocateTheirVariables)
{
    RecordingHandler h;
    CViewArea root(&h, nullptr, false);
    CValueNetwork& net = *root.network();
    EXPECT_EQ(root.scaleNode(), 0);
    EXPECT_EQ(root.pixelRatioNode(), 1);
    EXPECT_EQ(root.nodeIndex(kVarX), 2);
    EXPECT_EQ(net.freeHead(), 27);
    EXPECT_EQ(root.placement(), kPlaceFull);
    EXPECT_EQ(root.root(), &root);
    {
        // The inner block matters: the plain area has to be destroyed before the scrolling one is
        // built, so that its nodes are back in the free list. 27 + 25 gives the 52 expected here.
        CViewArea plain(&h, &root, false);
        EXPECT_EQ(net.freeHead(), 52);
        EXPECT_EQ(plain.root(), &root);
        EXPECT_EQ(plain.placement(), kPlaceNone);
        EXPECT_EQ(plain.scaleRecord(), root.scaleRecord());
        // These setters belong to variables that only a scrolling area has. On a plain area they
        // must do nothing: the node index stays -1 and no node is allocated late, so the free head
        // stays at 52.
        plain.setOffsetX(0.5);
        plain.setRatioX(0.5);
        plain.setScrollerWidth(10);
        EXPECT_EQ(plain.nodeIndex(kVarOffsetX), -1);
        EXPECT_EQ(net.freeHead(), 52);
    }
    CViewArea scrolling(&h, &root, true);
    // 25 nodes are reused and the other 6 are taken from 52 upwards, which gives 58.
    EXPECT_EQ(net.freeHead(), 58); // 31 nodes, taking the 25 released ones first
    EXPECT_EQ(scrolling.value(kVarRatioX), 1.0);
    EXPECT_EQ(scrolling.value(kVarRatioY), 1.0);
    EXPECT_EQ(scrolling.value(kVarOffsetX), 0.0);
    scrolling.setOffsetX(0.25);
    EXPECT_EQ(scrolling.value(kVarOffsetX), 0.25);
    // Without a maximum of its own an area still has a numeric one, 999999, in number mode. Being
    // a number, it is scaled like the other sizes.
    EXPECT_EQ(scrolling.value(kVarMaxWidth), 999999.0);
    EXPECT_EQ(scrolling.maxModeX(), kSizeNumber);
    EXPECT_EQ(scrolling.minRatioX(), 0.0001);
}

TEST(ViewArea, BordersFollowTheScale)
{
    RecordingHandler h;
    CViewArea root(&h, nullptr, false);
    CViewArea child(&h, &root, false);
    child.setInnerBorderLeft(3);
    child.setOuterBorderLeft(5);
    EXPECT_EQ(child.value(kVarInnerLeft), 3.0);
    EXPECT_EQ(child.value(kVarOuterLeft), 5.0);
    // Borders are kept as formulas on the scale node, so changing the scale at the root moves the
    // child's values without another setter call: 3 becomes 6, 5 becomes 10 and the maximum 999999
    // becomes 1999998.
    root.setScale(2, 2);
    EXPECT_EQ(child.scale(), 2.0);
    EXPECT_EQ(child.pixelRatio(), 2.0);
    EXPECT_EQ(child.value(kVarInnerLeft), 6.0);
    EXPECT_EQ(child.value(kVarOuterLeft), 10.0);
    EXPECT_EQ(child.value(kVarMaxWidth), 1999998.0);
    // At scale 2 an outer border is given in device pixels, an inner one in logical units.
    child.setOuterBorderTop(7);
    child.setInnerBorderTop(7);
    EXPECT_EQ(child.value(kVarOuterTop), 7.0);
    EXPECT_EQ(child.value(kVarInnerTop), 14.0);
    root.setScale(1, 1);
    // The outer border of 7 device pixels set at scale 2 is held as 3.5 logical units, so back at
    // scale 1 it has to be rounded to a whole pixel.
    EXPECT_EQ(child.value(kVarOuterTop), 4.0); // 3.5 rounded away from zero

    CValueNetwork& net = *root.network();
    // A zero border needs no scaling, so the node's formula is dropped and the node holds a plain
    // 0.
    child.setInnerBorderLeft(0);
    EXPECT_EQ(child.value(kVarInnerLeft), 0.0);
    EXPECT_TRUE(net.node(child.nodeIndex(kVarInnerLeft))->formula.isEmpty());
    // A negative compact size is raised to 0, yet the call still counts as an explicit size and
    // turns the automatic width off.
    child.setCompactWidth(-4);
    EXPECT_FALSE(child.isAutoCompactWidth());
    EXPECT_EQ(child.value(kVarCompactWidth), 0.0);
    child.setCompactHeight(12.4);
    EXPECT_EQ(child.value(kVarCompactHeight), 12.0);
    // NaN must not reach the network, where it would spread through dependent values; it is stored
    // as 0.
    child.setOuterBorderRight(std::nan(""));
    EXPECT_EQ(child.value(kVarOuterRight), 0.0);
}

// A minimum ratio is held between 0.0001 and 1, so 0 becomes 0.0001 and 5 becomes 1. A ratio set
// later is raised to the minimum in force at that moment.
TEST(ViewArea, Ratios)
{
    RecordingHandler h;
    CViewArea root(&h, nullptr, false);
    CViewArea area(&h, &root, true);
    area.setMinRatioX(0);
    EXPECT_EQ(area.minRatioX(), 0.0001);
    area.setMinRatioX(5);
    EXPECT_EQ(area.minRatioX(), 1.0);
    // The minimum is brought back down from 1 first; otherwise the tiny ratio below would be
    // raised to 1 and not to 0.0001.
    area.setMinRatioX(0);
    area.setRatioX(0.00001);
    EXPECT_EQ(area.value(kVarRatioX), 0.0001);
    area.setMinRatioY(0.25);
    EXPECT_EQ(area.value(kVarRatioY), 1.0); // the current ratio is not touched
    area.setRatioY(0.1);
    EXPECT_EQ(area.value(kVarRatioY), 0.25);
    // NaN compares false with both limits, so it needs its own handling; it ends as the lower
    // limit.
    area.setMinRatioY(std::nan(""));
    EXPECT_EQ(area.minRatioY(), 0.0001);
}

TEST(ViewArea, RequestsGoToTheRightQueues)
{
    AreaTree t;
    CViewArea& child = t.add(t.root());
    // Building the tree leaves requests behind. They are drained here and between the steps
    // because the queues are compared whole.
    t.drain();
    // Setting the value the area already has queues nothing.
    child.setAlignmentH(0);
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{});
    // The horizontal alignment is applied by the parent, so the parent is queued and not the
    // child. Two changes in a row still give one entry.
    child.setAlignmentH(1);
    child.setAlignmentH(uint32_t(-1));
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{t.root()});
    t.drain();
    // These two settings govern how an area arranges its own children, so this time the area
    // itself is queued.
    child.setInlineVertical(true);
    child.setInlineAlignmentV(1);
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{&child});
    t.drain();
    child.setNewInlineRow(false); // also when unchanged
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{t.root()});
    t.drain();
    // Spread does not move any area, so it goes to the update queue and leaves the layout queue
    // empty. It is a logical length: 4 reads as 8 at scale 2.
    child.setSpreadLeft(4);
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{});
    EXPECT_EQ(t.updateQueue(), std::vector<CViewArea*>{&child});
    t.root()->setScale(2, 2);
    EXPECT_EQ(child.getSpreadLeft(), 8.0);
    child.setClipLevel(2);
    EXPECT_TRUE(child.resultsStale());

    // The root takes no placement and no visibility.
    t.drain();
    t.root()->setPlacement(kPlaceTop);
    t.root()->setShown(false);
    EXPECT_EQ(t.root()->placement(), kPlaceFull);
    EXPECT_TRUE(t.root()->isVisible());
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{});
}

TEST(ViewArea, PlacementsAndScrollers)
{
    ulmtest::LogCapture log;
    AreaTree t;
    CViewArea& plain = t.add(t.root());
    CViewArea& scroller = t.add(plain);
    // A scroller placement needs a scrolling parent. Here the area falls back to inline with one
    // log line, but keeps its mark as a scroller part, and an area created below it takes that
    // mark over.
    scroller.setPlacement(kPlaceScrollerV);
    EXPECT_EQ(scroller.placement(), kPlaceInline);
    EXPECT_TRUE(scroller.isScrollerPart());
    EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid placement 11, parent view does not support scrolling"});
    CViewArea& inside = t.add(scroller);
    EXPECT_TRUE(inside.isScrollerPart());

    CViewArea& scrolling = t.add(t.root(), true);
    CViewArea& bar = t.add(scrolling);
    bar.setPlacement(kPlaceScrollerH);
    EXPECT_EQ(bar.placement(), kPlaceScrollerH);
    // The count is still the one line from the misplaced scroller, so the valid placement logged
    // nothing.
    EXPECT_EQ(log.lines.size(), 1u);

    CViewArea& full = t.add(t.root());
    // Full placement switches off the automatic compact width only; the height stays automatic.
    full.setPlacement(kPlaceFull);
    EXPECT_FALSE(full.isAutoCompactWidth());
    EXPECT_TRUE(full.isAutoCompactHeight());
}

TEST(ViewArea, Visibility)
{
    AreaTree t;
    CViewArea& parent = t.add(t.root());
    CViewArea& child = t.add(parent);
    CViewArea& grandchild = t.add(child);
    CViewArea& hiddenChild = t.add(parent);
    hiddenChild.setShown(false);
    t.drain();

    parent.setShown(false);
    EXPECT_FALSE(child.isVisible());
    EXPECT_FALSE(grandchild.isVisible());
    t.drain();
    child.setShown(false); // under a hidden parent: only the flag
    EXPECT_FALSE(child.isShown());
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{});
    // The flag is set back so that showing the parent brings the child and grandchild back with
    // it.
    child.setShown(true);
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{});

    parent.setShown(true);
    EXPECT_TRUE(child.isVisible());
    EXPECT_TRUE(grandchild.isVisible());
    EXPECT_FALSE(hiddenChild.isVisible());
    // An area that becomes visible queues its parent: the grandchild queues child, the child
    // queues parent and the parent queues the root. The child hidden by its own flag stays
    // invisible and adds nothing.
    EXPECT_EQ(t.layoutQueue(), (std::vector<CViewArea*>{&child, &parent, t.root()}));

    // A child made under a hidden parent starts invisible.
    parent.setShown(false);
    CViewArea& late = t.add(parent);
    EXPECT_FALSE(late.isVisible());
}

TEST(ViewArea, DestructionLeavesTheQueues)
{
    AreaTree t;
    CViewArea& parent = t.add(t.root());
    CViewArea* child = &t.add(parent);
    CValueNetwork& net = *t.root()->network();
    t.drain();
    // The child is put into all four queues by hand. Its destructor must take it out of each, or a
    // later run would follow a dangling pointer.
    net.requestLayout(child);
    net.requestContentUpdate(child);
    net.requestRepaint(child);
    net.queueUpdate(child);
    const int32_t freeBefore = net.freeHead();
    t.remove(child);
    for (EAreaQueue q : {kLayoutQueue, kContentQueue, kRepaintQueue, kUpdateQueue})
        EXPECT_EQ(net.queue(q)->indexOf(child), -1);
    // Losing a child changes the parent's layout, so the parent is queued in its place.
    EXPECT_EQ(t.layoutQueue(), std::vector<CViewArea*>{&parent});
    EXPECT_TRUE(parent.children().isEmpty());
    // The released nodes go to the front of the free list, so the head moves.
    EXPECT_NE(net.freeHead(), freeBefore);
}

TEST(ViewArea, OpaqueBorderAndDump)
{
    ulmtest::LogCapture log;
    AreaTree t;
    CViewArea& area = t.add(t.root());
    area.dumpDebug(CString("  "));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "  * COMPACT-SIZE: 0.0 0.0 (AUTO 1 1)",
                             "  * CLIP-AREA: 0.0 0.0 0.0 0.0",
                             "  * INNER-BORDER: 0.0 0.0 0.0 0.0",
                             "  * OUTER-BORDER: 0.0 0.0 0.0 0.0",
                             "  * PLACEMENT: 0.0 0.0 0.0 0.0 | 0.0 0.0",
                         }));
    log.lines.clear();
    // Each side gets a different number so that swapped sides would show. The dump prints top,
    // right, bottom, left.
    area.setInnerBorderTop(1);
    area.setInnerBorderRight(2);
    area.setInnerBorderBottom(3);
    area.setInnerBorderLeft(4);
    area.setOuterBorderTop(5);
    area.setOuterBorderRight(6);
    area.setOuterBorderBottom(7);
    area.setOuterBorderLeft(8);
    area.setCompactWidth(9);
    area.dumpDebug(CString(""));
    EXPECT_EQ(log.lines[0], "* COMPACT-SIZE: 9.0 0.0 (AUTO 0 1)");
    EXPECT_EQ(log.lines[2], "* INNER-BORDER: 1.0 2.0 3.0 4.0");
    EXPECT_EQ(log.lines[3], "* OUTER-BORDER: 5.0 6.0 7.0 8.0");

    // The arguments are left, top, right, bottom in logical units, and the rectangle is x, y,
    // width, height. At scale 2 x is 10 + 2 = 12, y is 20 + 4 = 24, the width is 100 - 2 * (1 + 3)
    // = 92 and the height is 50 - 2 * (2 + 4) = 38.
    area.setOpaqueBorder(true, 1, 2, 3, 4);
    t.root()->setScale(2, 2);
    double rect[4] = {10, 20, 100, 50};
    area.applyOpaqueBorder(rect);
    EXPECT_EQ(rect[0], 12.0);
    EXPECT_EQ(rect[1], 24.0);
    EXPECT_EQ(rect[2], 92.0);
    EXPECT_EQ(rect[3], 38.0);
}

} // namespace
