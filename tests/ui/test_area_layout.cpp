// The area layout pass: rows, compact sizes, the placement box, docked children and inline rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CViewArea.h"
#include "area_test_support.h"
#include "support/log_capture.h"

using namespace ulm;
using namespace uitest;

namespace {

// Builds small trees of areas, runs the layout pass, or the part of it that stops before the
// overlays, and compares the results with numbers worked out by hand. Inputs go in through the
// area's setters or straight into the variables of the layout network. The pass ties positions and
// sizes together in that network, so two tests change a width afterwards and expect dependent
// values to follow without a second pass. Changes of placement, row breaks and alignment are
// followed by a new pass instead. Children take their room in the order they were added, so the
// order of the child() calls is part of each expectation.
struct Layout : ::testing::Test
{
    // Must stay declared before parent, whose initialiser already adds an area to this tree.
    AreaTree t;
    CViewArea& parent = t.add(t.root());

    void set(CViewArea& a, int32_t k, double v) { t.set(a, k, v); }
    void box(CViewArea& a, double x, double y, double w, double h)
    {
        set(a, kVarX, x);
        set(a, kVarY, y);
        set(a, kVarWidth, w);
        set(a, kVarHeight, h);
    }
    // Width and height are set as plain numbers even when left at 0. A test that wants a ratio,
    // balanced or full size replaces that form afterwards. With no area given in under, the child
    // goes below parent.
    CViewArea& child(int32_t placement, double w = 0, double h = 0, CViewArea* under = nullptr)
    {
        CViewArea& c = t.add(under ? *under : parent);
        c.setPlacement(placement);
        c.setWidth(w);
        c.setHeight(h);
        return c;
    }
    double evaluate(const CFormula& f) const
    {
        // An unlikely start value, so that a formula which yields nothing is not mistaken for a
        // result of 0.
        double v = -12345;
        EXPECT_TRUE(t.network().evaluate(f.data(), f.count(), v));
        return v;
    }
    // First and last child index of each row, both inclusive. The indices count the children of
    // every kind, so hidden children and overlays shift them too.
    std::vector<std::pair<int32_t, int32_t>> rows(const CViewArea& a) const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const SInlineRow* r : a.inlineRows())
            out.emplace_back(r->firstChild, r->lastChild);
        return out;
    }
    static std::pair<double, double> at(const CViewArea& a) { return {a.value(kVarX), a.value(kVarY)}; }
    using P = std::pair<double, double>;
    using R = std::vector<std::pair<int32_t, int32_t>>;
};

TEST_F(Layout, NoChildren)
{
    parent.setCompactWidth(30);
    parent.layout();
    EXPECT_EQ(parent.value(kVarCompactWidth), 30.0); // given, not measured
    // Nothing sets this area's compact size, so the pass measures it. Without children that gives
    // a plain 0 with no formula behind it, unlike the given 30 above, which the pass leaves alone.
    CViewArea& empty = t.add(parent);
    empty.layout();
    EXPECT_EQ(empty.value(kVarCompactWidth), 0.0);
    EXPECT_EQ(empty.value(kVarCompactHeight), 0.0);
    EXPECT_FALSE(t.hasFormula(empty, kVarCompactWidth));
    EXPECT_TRUE(empty.inlineRows().isEmpty());
}

// Hiding b does not cancel its row break: the rows go from {0, 0}, {1, 2} to {0, 0}, {2, 2}. Once
// the flag is cleared, the single row {0, 2} spans the hidden child, so code walking a row's range
// can meet children that are not shown.
TEST_F(Layout, RowRecords)
{
    CViewArea& a = child(kPlaceInline, 10, 10);
    CViewArea& b = child(kPlaceInline, 10, 10);
    child(kPlaceInline, 10, 10);
    b.setNewInlineRow(true);
    parent.layout();
    EXPECT_EQ(rows(parent), (R{{0, 0}, {1, 2}}));
    b.setShown(false); // still asks for a new row
    parent.layout();
    EXPECT_EQ(rows(parent), (R{{0, 0}, {2, 2}}));
    b.setNewInlineRow(false);
    parent.layout();
    EXPECT_EQ(rows(parent), (R{{0, 2}}));
    a.setPlacement(kPlaceOverlay); // an overlay between inline children splits nothing either
    b.setShown(true);
    parent.layout();
    EXPECT_EQ(rows(parent), (R{{1, 2}}));
    EXPECT_EQ(parent.value(kVarFlowCount), 2.0);
}

// Children docked left and right add up along the width, while a top child competes with that sum:
// max(80, 20 + 30) = 80. With the top child narrowed to 40 the sum of 50 takes over.
TEST_F(Layout, CompactWidthOfDockedChildren)
{
    CViewArea& top = child(kPlaceTop, 80, 10);
    child(kPlaceLeft, 20, 10);
    child(kPlaceRight, 30, 10);
    parent.layout();
    EXPECT_EQ(parent.value(kVarCompactWidth), 80.0);
    top.setWidth(40);
    EXPECT_EQ(parent.value(kVarCompactWidth), 50.0); // through the network, no new pass

    // A last top child is also the fill child.
    CViewArea& other = t.add(t.root());
    child(kPlaceLeft, 20, 5, &other);
    child(kPlaceTop, 60, 7, &other);
    other.layout();
    // As the fill child, the top child's 60 is added to the left child's 20 instead of being
    // compared with it.
    EXPECT_EQ(other.value(kVarCompactWidth), 80.0);
    EXPECT_EQ(other.value(kVarCompactHeight), 7.0); // the top child in the sum, the left one a term of its own
}

// Every kind of child that must not count stands beside two that do. The full child gives 15 + 2 +
// 3 = 20 and the bordered one 10 + 1 + 2 = 13. The overlays are 500 wide and high, so counting
// even one of them would show at once.
TEST_F(Layout, WhatTheCompactSizeCounts)
{
    CViewArea& balanced = child(kPlaceLeft);
    balanced.setWidthBalanced();
    CViewArea& ratio = child(kPlaceLeft);
    ratio.setWidthRatio(0.5);
    CViewArea& full = child(kPlaceLeft);
    full.setCompactWidth(15);
    full.setInnerBorderLeft(2);
    full.setInnerBorderRight(3);
    full.setWidthFull();
    for (int32_t p : {kPlaceOverlay, kPlaceWindowOverlay, kPlaceMatch})
        child(p, 500, 500);
    CViewArea& bordered = child(kPlaceLeft, 10, 10);
    bordered.setOuterBorderLeft(1);
    bordered.setOuterBorderRight(2);
    set(parent, kVarWidth, 400);
    parent.layout();
    // Balanced and percentage widths count nothing; full-simple counts compact + inner borders.
    EXPECT_EQ(parent.value(kVarCompactWidth), 20.0 + 13.0);
    // Guards the sum above: if the actual width were no more than 20, the test could not tell
    // which of the two was counted.
    EXPECT_GT(full.value(kVarWidth), 20.0); // its own width is not what counts
    EXPECT_EQ(parent.value(kVarCompactHeight), 10.0);
}

// Formulas 0 to 3 of the placement box are x, y, width and height. With the inner border of 2 the
// exact box is x = 10.3 + 2 = 12.3 and width = 100.6 - 2 = 98.6; the plain area rounds these to 12
// and 99, the scrolling one keeps them.
TEST_F(Layout, ScrollableBoxIsNotRounded)
{
    CViewArea& plain = t.add(t.root());
    CViewArea& scrolling = t.add(t.root(), true);
    for (CViewArea* a : {&plain, &scrolling})
    {
        box(*a, 10.3, 5.2, 100.6, 50);
        a->setInnerBorderLeft(2);
        a->setPlacementBox(true);
    }
    EXPECT_EQ(evaluate(plain.placementBox(0)), 12.0);
    EXPECT_EQ(evaluate(plain.placementBox(2)), 99.0);
    EXPECT_DOUBLE_EQ(evaluate(scrolling.placementBox(0)), 12.3);
    EXPECT_DOUBLE_EQ(evaluate(scrolling.placementBox(2)), 98.6);
    // The scrolled content: ratio 0.5, scroller 10, offset 0.25.
    scrolling.setRatioX(0.5);
    scrolling.setScrollerWidth(10);
    scrolling.setOffsetX(0.25);
    scrolling.setPlacementBox(false);
    // The content width is (100.6 - 10) / 0.5 = 181.2. The inner border of 2 is absent here and
    // from x below, since the box was set with false this time.
    EXPECT_DOUBLE_EQ(evaluate(scrolling.placementBox(2)), 181.2);
    EXPECT_DOUBLE_EQ(evaluate(scrolling.placementBox(0)), 10.3 - 0.25 * 181.2);
}

// Steps 1 to 7 of the pass, so that the box left behind by the rows can be read.
void placeWithoutOverlays(CViewArea& a)
{
    // AlignmentsOfRows runs this twice on one parent, going from rows to columns in between, so
    // what the earlier run left must be reset before anything is placed.
    a.resetRows();
    a.updateChildCount();
    a.setPlacementBox(true);
    a.clearChildPlacement();
    a.placeDockedChildren();
    // Comes last because the tests read the box as the rows leave it.
    a.placeInlineRows();
}

// The row is 50 + 30 = 80 long and 40 thick. Centred in the box it starts at x = 10 + (200 - 80) /
// 2 = 70 and y = 20 + (100 - 40) / 2 = 50. The lower child a is centred again within the row, at
// 50 + (40 - 20) / 2 = 60. The box left over starts below the row, at 50 + 40 = 90, and is 100 -
// 40 = 60 high.
TEST_F(Layout, WorkedExampleOfARow)
{
    box(parent, 10, 20, 200, 100);
    CViewArea& a = child(kPlaceInline, 50, 20);
    CViewArea& b = child(kPlaceInline, 30, 40);
    placeWithoutOverlays(parent);
    EXPECT_EQ(at(a), P(70, 60));
    EXPECT_EQ(at(b), P(120, 50));
    EXPECT_EQ(evaluate(parent.placementBox(1)), 90.0);
    EXPECT_EQ(evaluate(parent.placementBox(3)), 60.0);
    EXPECT_EQ(a.value(kVarOfferedWidth), 200.0);
    EXPECT_EQ(b.value(kVarSlotY), 50.0);

    // Widths changed later move the following children through the network.
    parent.updateCompactWidth();
    EXPECT_EQ(parent.value(kVarCompactWidth), 80.0);
    // Empties the layout queue first, so that the check at the end proves the new width queued no
    // pass. The row is then 90 long and starts at 10 + (200 - 90) / 2 = 65.
    t.drain();
    a.setWidth(60);
    EXPECT_EQ(at(a), P(65, 60));
    EXPECT_EQ(at(b), P(125, 50));
    EXPECT_EQ(parent.value(kVarCompactWidth), 90.0);
    EXPECT_TRUE(t.layoutQueue().empty());
}

// Alignment -1 is the left or top edge, 1 the right or bottom edge and 0 the centre, all passed as
// unsigned values. The parent's alignment moves the whole block of rows, a child's own moves it
// within its row's thickness.
TEST_F(Layout, AlignmentsOfRows)
{
    box(parent, 0, 0, 200, 100);
    parent.setInlineAlignmentH(uint32_t(-1));
    parent.setInlineAlignmentV(1);
    CViewArea& a = child(kPlaceInline, 50, 20);
    CViewArea& b = child(kPlaceInline, 30, 40);
    CViewArea& c = child(kPlaceInline, 30, 40);
    a.setAlignmentV(uint32_t(-1));
    b.setAlignmentV(1);
    c.setNewInlineRow(true);
    c.setAlignmentV(0);
    placeWithoutOverlays(parent);
    // Block at the bottom: 100 - (40 + 40) = 20.
    EXPECT_EQ(at(a), P(0, 20));
    EXPECT_EQ(at(b), P(50, 20));
    EXPECT_EQ(at(c), P(0, 60));

    // Columns: the second to the right of the first by the first's thickness.
    parent.setInlineVertical(true);
    parent.setInlineAlignmentH(uint32_t(-1));
    parent.setInlineAlignmentV(uint32_t(-1));
    a.setAlignmentH(uint32_t(-1));
    b.setAlignmentH(uint32_t(-1));
    c.setAlignmentH(uint32_t(-1));
    placeWithoutOverlays(parent);
    EXPECT_EQ(at(a), P(0, 0));
    EXPECT_EQ(at(b), P(0, 20));
    // The first column is as thick as its widest child, max(50, 30) = 50. Adding the second
    // column's 30 puts the left edge of the remaining box at 80.
    EXPECT_EQ(at(c), P(50, 0));
    EXPECT_EQ(evaluate(parent.placementBox(0)), 80.0);
}

// Both heights depend on the parent's height of 100, giving 30 and 50. The row is therefore 50
// thick, yet its fixed thickness stays 0, and so does the compact height; otherwise the parent's
// compact height would depend on its own height.
TEST_F(Layout, PercentageHeightsHaveNoFixedThickness)
{
    set(parent, kVarHeight, 100);
    CViewArea& a = child(kPlaceInline, 10, 0);
    CViewArea& b = child(kPlaceInline, 20, 0);
    a.setHeightRatio(0.3);
    b.setHeightRatio(0.5);
    parent.layout();
    ASSERT_EQ(parent.inlineRows().count(), 1);
    const SInlineRow& row = *parent.inlineRows()[0];
    EXPECT_EQ(row.values[SInlineRow::kFixedThickness]->value, 0.0);
    EXPECT_EQ(row.values[SInlineRow::kThickness]->value, 50.0);
    EXPECT_EQ(row.values[SInlineRow::kFixedLength]->value, 30.0);
    EXPECT_EQ(row.values[SInlineRow::kLength]->value, 30.0);
    EXPECT_EQ(parent.value(kVarCompactHeight), 0.0);
    EXPECT_EQ(parent.value(kVarCompactWidth), 30.0);
}

// Each left child gets 0.33 of the full 300, which is 99, not 0.33 of what its predecessor left.
// Together they use 297, so the top child finds a slot of 3 starting at x = 297.
TEST_F(Layout, DockedChildren)
{
    box(parent, 0, 0, 300, 200);
    // Three "33%" left children share one offered width; the top child takes a fresh one.
    std::vector<CViewArea*> lefts;
    for (int i = 0; i < 3; ++i)
    {
        CViewArea& l = child(kPlaceLeft, 0, 10);
        l.setWidthRatio(0.33);
        lefts.push_back(&l);
    }
    CViewArea& top = child(kPlaceTop, 0, 10);
    top.setWidthRatio(1);
    parent.layout();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(lefts[size_t(i)]->value(kVarOfferedWidth), 300.0);
        EXPECT_EQ(lefts[size_t(i)]->value(kVarWidth), 99.0);
        EXPECT_EQ(lefts[size_t(i)]->value(kVarX), 99.0 * i);
    }
    EXPECT_EQ(top.value(kVarSlotWidth), 3.0);
    EXPECT_EQ(top.value(kVarOfferedWidth), 3.0);
    EXPECT_EQ(at(top), P(297, 0));
    EXPECT_EQ(lefts[0]->value(kVarY), 95.0); // centred across its side
}

// The full child ends the sharing of one offered width between left children. The first takes 99
// of 300, and both later children are offered the remaining 201.
TEST_F(Layout, FullBetweenLefts)
{
    box(parent, 0, 0, 300, 200);
    CViewArea& first = child(kPlaceLeft, 0, 10);
    first.setWidthRatio(0.33);
    CViewArea& full = child(kPlaceFull, 50, 20);
    CViewArea& second = child(kPlaceLeft, 0, 10);
    second.setWidthRatio(0.33);
    parent.layout();
    EXPECT_EQ(full.value(kVarOfferedWidth), 201.0);
    EXPECT_EQ(second.value(kVarOfferedWidth), 201.0); // the snapshot the full child took
    EXPECT_EQ(at(full), P(99 + 76, 90)); // centred in 201 x 200, consuming nothing
    EXPECT_EQ(second.value(kVarX), 99.0);
}

// Right children are placed from the far edge, so one that is too wide sticks out to the left: 130
// + 2 = 132 in a room of 100 gives x = -20. The remaining width goes negative, 100 - 132 = -32,
// and is not held at 0.
TEST_F(Layout, RightChildWiderThanTheRoom)
{
    box(parent, 10, 0, 100, 50);
    CViewArea& right = child(kPlaceRight, 130, 10);
    right.setOuterBorderLeft(2);
    placeWithoutOverlays(parent);
    EXPECT_EQ(right.value(kVarX), 10 + 2 + 100 - 132.0);
    EXPECT_LT(right.value(kVarX), right.value(kVarSlotX));
    EXPECT_EQ(evaluate(parent.placementBox(2)), -32.0);
}

// The full child sees only the 70 left below the first top child and ends at its bottom, 30 + 70 -
// 20 = 80. It uses up no room, so the second top child still starts at 30.
TEST_F(Layout, FullBetweenTops)
{
    box(parent, 0, 0, 100, 100);
    CViewArea& first = child(kPlaceTop, 100, 30);
    CViewArea& full = child(kPlaceFull, 20, 20);
    CViewArea& second = child(kPlaceTop, 100, 10);
    full.setAlignmentV(1);
    parent.layout();
    EXPECT_EQ(at(first), P(0, 0));
    EXPECT_EQ(at(full), P(40, 80)); // bottom of the 70 left after the first
    EXPECT_EQ(at(second), P(0, 30));
}

TEST_F(Layout, CentringAndIgnoredAlignments)
{
    box(parent, 0, 0, 101, 100);
    CViewArea& full = child(kPlaceFull, 50, 10);
    parent.layout();
    // (101 - 50) / 2 = 25.5, rounded up to a whole position.
    EXPECT_EQ(full.value(kVarX), 26.0);

    CViewArea& other = t.add(t.root());
    box(other, 0, 0, 100, 100);
    CViewArea& left = child(kPlaceLeft, 10, 10, &other);
    CViewArea& right = child(kPlaceRight, 10, 10, &other);
    CViewArea& top = child(kPlaceTop, 10, 10, &other);
    CViewArea& bottom = child(kPlaceBottom, 10, 10, &other);
    left.setAlignmentH(1);
    right.setAlignmentH(uint32_t(-1));
    top.setAlignmentV(1);
    bottom.setAlignmentV(uint32_t(-1));
    top.setAlignmentH(uint32_t(-1));
    // An alignment along the docking direction has no effect: left stays at x = 0 although it asks
    // for the right edge. Across that direction it counts, so top moves to x = 10, the edge of the
    // 80 left between the side children. The bottom child, with none set, is centred there at 10 +
    // (80 - 10) / 2 = 45.
    other.layout();
    EXPECT_EQ(at(left), P(0, 45));
    EXPECT_EQ(at(right), P(90, 45));
    EXPECT_EQ(at(top), P(10, 0));
    EXPECT_EQ(at(bottom), P(45, 90));
}

// Takes the maximum over 600 children, enough to make one long formula a problem, and expects
// nothing to be logged on the way.
TEST_F(Layout, ManyChildrenFoldTheirMaxima)
{
    ulmtest::LogCapture log;
    box(parent, 0, 0, 1000, 100000);
    std::vector<CViewArea*> tops;
    for (int i = 0; i < 600; ++i)
        tops.push_back(&child(kPlaceTop, 10 + (i * 37) % 500, 3));
    // The other widths reach at most 10 + 499 = 509, so this child in the middle alone decides the
    // maximum.
    tops[321]->setWidth(777);
    parent.layout();
    EXPECT_EQ(parent.value(kVarCompactWidth), 777.0);
    EXPECT_EQ(parent.value(kVarCompactHeight), 1800.0);
    EXPECT_EQ(tops[599]->value(kVarY), 599 * 3.0);

    // As many inline children in one row.
    CViewArea& row = t.add(t.root());
    for (int i = 0; i < 600; ++i)
        child(kPlaceInline, 2, 1 + i % 300, &row);
    row.layout();
    EXPECT_EQ(row.value(kVarCompactWidth), 1200.0);
    EXPECT_EQ(row.value(kVarCompactHeight), 300.0);
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
