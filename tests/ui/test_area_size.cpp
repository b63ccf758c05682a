// Size forms of view areas: formulas over the offered size, borders, compact sizes and scale.
#include <gtest/gtest.h>

#include "UI/CViewArea.h"
#include "area_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

// Checks each way of giving an area its width or height by setting the variables the size depends
// on and reading the value back. No layout pass runs: the tests write the offered size, flow count
// and compact size that a pass would supply, so each size form is tested alone. A later change of
// such a variable must show in the size without the setter being called again. Actual sizes are
// held within minimum and maximum, and the expected numbers show which forms are rounded.
struct SizeForms : ::testing::Test
{
    AreaTree t;
    CViewArea& parent = t.add(t.root());
    CViewArea& area = t.add(parent);

    void set(CViewArea& a, int32_t k, double v) { t.set(a, k, v); }
};

// An equal share of the offered width less the outer borders: 300 / 3 - 10 = 90. A flow count of 0
// is treated like 1, giving 300 - 10 = 290 instead of a division by zero. The width is rounded,
// the minimum is not.
TEST_F(SizeForms, Balanced)
{
    set(area, kVarOfferedWidth, 300);
    set(parent, kVarFlowCount, 3);
    area.setOuterBorderLeft(5);
    area.setOuterBorderRight(5);
    area.setWidthBalanced();
    EXPECT_EQ(area.value(kVarWidth), 90.0);
    EXPECT_EQ(area.widthMode(), kSizeBalanced);
    set(parent, kVarFlowCount, 0);
    EXPECT_EQ(area.value(kVarWidth), 290.0);
    set(parent, kVarFlowCount, 7); // 300 / 7 - 10, rounded
    EXPECT_EQ(area.value(kVarWidth), 33.0);

    area.setMinWidthBalanced();
    EXPECT_NEAR(area.value(kVarMinWidth), 300.0 / 7 - 10, 1e-12);
    EXPECT_EQ(area.minModeX(), kSizeBalanced);

    t.root()->setMinWidth(50);
    EXPECT_EQ(t.root()->value(kVarMinWidth), 50.0);
    // On the root the balanced form leaves the earlier minimum of 50 in place and creates no
    // formula.
    t.root()->setMinWidthBalanced();
    EXPECT_EQ(t.root()->value(kVarMinWidth), 50.0);
    EXPECT_FALSE(t.hasFormula(*t.root(), kVarMinWidth));
    t.root()->setWidthBalanced();
    EXPECT_EQ(t.root()->value(kVarWidth), 50.0); // the constant 0, clamped into the minimum
}

// The ratio is held between 0 and 1 before the outer borders are taken off: 1.5 gives 300 - 30 =
// 270 and 0.25 gives 75 - 30 = 45. The limits follow the same rule, so a maximum ratio of 2 gives
// 301 - 30 = 271.
TEST_F(SizeForms, Ratios)
{
    set(area, kVarOfferedWidth, 300);
    area.setOuterBorderLeft(10);
    area.setOuterBorderRight(20);
    area.setWidthRatio(1.5);
    EXPECT_EQ(area.value(kVarWidth), 270.0);
    EXPECT_EQ(area.widthMode(), kSizeRatio);
    area.setWidthRatio(0.25);
    EXPECT_EQ(area.value(kVarWidth), 45.0);
    area.setWidthRatio(-1);
    EXPECT_EQ(area.value(kVarWidth), 0.0); // -30 clamped into the minimum
    area.setMinWidthRatio(0.5);
    EXPECT_EQ(area.value(kVarMinWidth), 120.0);
    set(area, kVarOfferedWidth, 301);
    EXPECT_EQ(area.value(kVarMinWidth), 120.5); // not rounded
    area.setMaxWidthRatio(2);
    EXPECT_EQ(area.value(kVarMaxWidth), 271.0);
    EXPECT_EQ(area.maxModeX(), kSizeRatio);
}

// With 300 offered and a parent's compact width of 100, half of the 300 counts. With nothing
// offered, the compact width is the base: 100.5 * 0.5 = 50.25. Only the ratio of exactly 1 is seen
// to round; 3 gives 301.5.
TEST_F(SizeForms, CompactShare)
{
    set(parent, kVarCompactWidth, 100);
    set(area, kVarOfferedWidth, 300);
    area.setWidthCompactRatio(0.5);
    EXPECT_EQ(area.value(kVarWidth), 150.0);
    set(parent, kVarCompactWidth, 100.5);
    set(area, kVarOfferedWidth, 0);
    EXPECT_EQ(area.value(kVarWidth), 50.25);
    area.setWidthCompactRatio(1.0);
    EXPECT_EQ(area.value(kVarWidth), 101.0); // whole: rounded
    area.setWidthCompactRatio(3.0); // used unchanged
    EXPECT_EQ(area.value(kVarWidth), 301.5);
    EXPECT_EQ(area.widthMode(), kSizeCompactShare);

    // The root shares its own compact size.
    set(*t.root(), kVarCompactWidth, 40);
    t.root()->setWidthCompactRatio(0.5);
    EXPECT_EQ(t.root()->value(kVarWidth), 20.0);
}

// At scale 2 the root's 801 pixels are 400.5 points, rounded to 401 and so 802 pixels, while its
// total rectangle keeps the 801 asked for. The inner area keeps 801 as its value.
TEST_F(SizeForms, NumbersAndPointRounding)
{
    t.root()->setScale(2, 2);
    t.root()->setWidth(801);
    EXPECT_EQ(t.root()->value(kVarWidth), 802.0);
    EXPECT_EQ(t.root()->totalRect()[2], 801.0);
    area.setWidth(801);
    EXPECT_EQ(area.value(kVarWidth), 801.0);
    EXPECT_EQ(area.totalRect()[2], 0.0);
    // The number was stored in points, so a change of scale alone gives the area a new pixel
    // width.
    t.root()->setScale(1, 1);
    EXPECT_EQ(area.value(kVarWidth), 401.0); // logical: 400.5 rounded away from zero
    area.setHeight(-5);
    EXPECT_EQ(area.value(kVarHeight), 0.0);

    area.setMinWidth(0);
    area.setMaxWidth(300);
    area.setWidth(500);
    EXPECT_EQ(area.value(kVarWidth), 300.0);
    area.setMinWidth(400);
    EXPECT_EQ(area.value(kVarWidth), 300.0); // the maximum wins
    area.setMaxWidth(-3);
    EXPECT_EQ(area.value(kVarMaxWidth), 0.0);
    EXPECT_EQ(area.minModeX(), kSizeNumber);
}

// A compact height adds the inner borders and, for the scrolling area, the scroller: 20 + 2 + 3 +
// 12 = 37.
TEST_F(SizeForms, CompactAndFull)
{
    CViewArea& scrolling = t.add(parent, true);
    scrolling.setCompactHeight(20);
    scrolling.setInnerBorderTop(2);
    scrolling.setInnerBorderBottom(3);
    scrolling.setScrollerHeight(12);
    scrolling.setHeightCompact();
    EXPECT_EQ(scrolling.value(kVarHeight), 37.0);
    EXPECT_EQ(scrolling.heightMode(), kSizeCompact);
    scrolling.setMinHeightCompact();
    EXPECT_EQ(scrolling.value(kVarMinHeight), 37.0);

    area.setCompactHeight(20);
    area.setInnerBorderTop(2);
    area.setHeightCompact();
    EXPECT_EQ(area.value(kVarHeight), 22.0);

    set(scrolling, kVarOfferedWidth, 200);
    scrolling.setOuterBorderLeft(4);
    scrolling.setScrollerWidth(10);
    scrolling.setWidthFull();
    // The offered 200 less the outer border of 4, plus the scroller's 10.
    EXPECT_EQ(scrolling.value(kVarWidth), 206.0);
    EXPECT_EQ(scrolling.widthMode(), kSizeFull);

    // The root's compact size lands on whole points at pixel ratio 2.
    t.root()->setScale(2, 2);
    set(*t.root(), kVarCompactWidth, 101);
    // 101 pixels are 50.5 points, rounded to 51, which makes 102 pixels.
    t.root()->setWidthCompact();
    EXPECT_EQ(t.root()->value(kVarWidth), 102.0);
}

} // namespace
