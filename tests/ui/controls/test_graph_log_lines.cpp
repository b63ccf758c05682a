// The graph's grid: lines at a ruler's marks, or decade and gain-step lines from range holders, turned into
// one-pixel rectangles of the view.
#include <gtest/gtest.h>

#include "UI/CMinMax.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CGraphLogLines.h"
#include "controls_fixture.h"
#include "ruler_test_support.h"

using namespace ulm;
using namespace rulertest;
using uitest::Node;

namespace {

using Rect = std::vector<int>;

// Loads a ruler with the grid as an extra node, lays the tree out once, and hands back the grid. A
// test then calls preparePaint() itself and reads two results from it: the line coordinates as
// doubles, and the whole-pixel rectangles made from them. The two are compared separately because
// hidden edges and rounding show up only in the rectangles.
struct GraphLines : RulerViewFixture
{
    // The grid over the 100 x 150 meter at the window's origin, with a range holder "ui.range" when min < max.
    CGraphLogLines* loadGrid(Node::Attrs gridAttrs, Node::Attrs rulerAttrs = {{"line-count", "5"}},
                             Node::Attrs range = {})
    {
        // The fixed 100 x 150 size is what the expected numbers rest on: horizontal lines run from
        // 0 to 149 and vertical ones from 0 to 99, the last pixel row and column.
        gridAttrs.emplace_back("placement", "overlay");
        gridAttrs.emplace_back("width", "100");
        gridAttrs.emplace_back("height", "150");
        gridAttrs.emplace_back("line-color", "RulerLabel");
        // A failed load gives nullptr, so each test asserts on the result before using it and
        // prints lastError.
        if (!loadRuler(std::move(rulerAttrs), {}, {Node{"ui:graph-log-lines", "grid", std::move(gridAttrs)}}))
            return nullptr;
        if (!range.empty())
        {
            CAttributeMap init;
            for (const auto& [key, value] : range)
                init.getOrAdd(key.c_str()).setString(CString(value.c_str()));
            // The holder is created under "ui" after the tree has loaded, so a grid attribute
            // naming "ui.range" has no target until this point. The layout below therefore has to
            // come after it.
            CMinMax* holder = nullptr;
            CError* e = view<CObject>("ui")->createChild(holder, CString("ui:min-max"), CString("range"), false,
                                                          &init, nullptr);
            EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        }
        layout();
        return view<CGraphLogLines>("ui.root.grid");
    }

    // The rectangles of the draw list, view-relative, in drawing order.
    static std::vector<Rect> drawn(CGraphLogLines* grid)
    {
        std::vector<Rect> out;
        // Draw regions are stored with the view's position included. Subtracting the origin of the
        // total rectangle keeps the expected values independent of where the grid sits.
        const double* t = grid->getArea()->totalRect();
        for (int32_t slot : grid->drawList())
        {
            const CIntRect& r = grid->drawRegion(slot)->ownRect;
            out.push_back({r.x - int(t[0]), r.y - int(t[1]), r.w, r.h});
        }
        return out;
    }
    static std::vector<double> lines(const CGraphLogLines::CLineList& list)
    {
        return std::vector<double>(list.begin(), list.end());
    }
};

TEST_F(GraphLines, RulerMarksInsideTheGraph)
{
    // Marks at 0, 37.25, 74.5, 111.75 and 149: the two on the edges stay hidden.
    CGraphLogLines* grid = loadGrid({{"ruler-gain", "^ruler"}, {"is-hide-borderlines", "true"}});
    ASSERT_NE(grid, nullptr) << lastError;
    ASSERT_TRUE(grid->preparePaint());
    // Sorted because the test fixes which marks are present, not the order in which the ruler
    // delivers them.
    auto sorted = lines(grid->horizontalLines());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<double>{0.0, 37.25, 74.5, 111.75, 149.0}));
    EXPECT_TRUE(grid->verticalLines().isEmpty());
    auto rects = drawn(grid);
    std::sort(rects.begin(), rects.end());
    // The marks are rounded to whole rows: 37.25 gives 37, 74.5 gives 75 and 111.75 gives 112.
    // Hiding the border lines removes rectangles only; 0 and 149 are still in the line list
    // checked above.
    EXPECT_EQ(rects, (std::vector<Rect>{{0, 37, 100, 1}, {0, 75, 100, 1}, {0, 112, 100, 1}}));

    // The ruler's next pass reaches the grid as "lines-update".
    set(view("ui.root.meter"), "height", "101");
    // At height 101 the last row is 100, so five marks lie 100 / 4 = 25 apart. The grid keeps its
    // own height of 150, which shows that the coordinates come from the ruler.
    layout();
    ASSERT_TRUE(grid->preparePaint());
    sorted = lines(grid->horizontalLines());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<double>{0.0, 25.0, 50.0, 75.0, 100.0}));
}

TEST_F(GraphLines, GainStepsOverARange)
{
    CGraphLogLines* grid = loadGrid({{"min-max-gain", "ui.range"}, {"gain-step", "3"}}, {},
                                    {{"min", "-60"}, {"max", "6"}});
    ASSERT_NE(grid, nullptr) << lastError;
    ASSERT_TRUE(grid->preparePaint());
    const auto y = lines(grid->horizontalLines());
    // The range is 6 - (-60) = 66 wide, which makes 66 / 3 = 22 steps and 23 lines, both ends
    // included. Neighbours are 149 / 22 = 6.77 rows apart, so the second line is drawn on row 7.
    ASSERT_EQ(y.size(), 23u);
    EXPECT_EQ(y.front(), 0.0);
    EXPECT_EQ(y.back(), 149.0);
    EXPECT_DOUBLE_EQ(y[1], 149.0 / 22.0);
    const auto rects = drawn(grid);
    // Without "is-hide-borderlines" the lines on both edges get rectangles too, so the count
    // equals that of the line list.
    ASSERT_EQ(rects.size(), 23u);
    EXPECT_EQ(rects.front(), (Rect{0, 0, 100, 1}));
    EXPECT_EQ(rects[1], (Rect{0, 7, 100, 1}));
    EXPECT_EQ(rects.back(), (Rect{0, 149, 100, 1}));
}

TEST_F(GraphLines, DecadesOverALogRange)
{
    CGraphLogLines* grid = loadGrid({{"min-max-freq", "ui.range"}}, {},
                                    {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}});
    ASSERT_NE(grid, nullptr) << lastError;
    ASSERT_TRUE(grid->preparePaint());
    // Left unsorted on purpose, since the checks below index into the order: the two edges first,
    // then the decades upwards from 1.
    const auto x = lines(grid->verticalLines());
    // The two edges, then every k x 10^e but 20 (the minimum) and 20000 (the maximum).
    ASSERT_EQ(x.size(), 2u + 45u - 2u);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 99.0);
    // 100 lies at log(5) / log(1000) = 0.233 of the way from 20 to 20000, which is about column 23
    // of 99.
    const double t = std::log(100.0 / 20.0) / std::log(1000.0);
    EXPECT_NEAR(x[2 + 9 + 1 + 7], t * 99.0, 1e-9) << "100 follows 1..9, 10 and 30..90 (20 left out)";
    // Values below the minimum lie left of the view: their rectangles are outside it.
    EXPECT_LT(x[2], 0.0);
    EXPECT_TRUE(grid->horizontalLines().isEmpty());
    // The x values are left out of this check. Every vertical line has to start at row 0, be one
    // pixel wide and span the full height of 150.
    for (const Rect& r : drawn(grid))
        EXPECT_EQ((Rect{r[1], r[2], r[3]}), (Rect{0, 1, 150}));
}

TEST_F(GraphLines, NarrowGainRangeDrawsNothing)
{
    CGraphLogLines* grid = loadGrid({{"min-max-gain", "ui.range"}, {"gain-step", "3"}}, {},
                                    {{"min", "0"}, {"max", "1.4"}});
    ASSERT_NE(grid, nullptr) << lastError;
    // The range of 1.4 is smaller than a single step of 3. preparePaint() then reports that there
    // is nothing to paint, and not even the two edge lines are produced.
    EXPECT_FALSE(grid->preparePaint());
    EXPECT_TRUE(grid->horizontalLines().isEmpty());
    EXPECT_TRUE(grid->drawList().isEmpty());
}

TEST_F(GraphLines, ResizeRebuildsRectanglesAtTheOldCoordinates)
{
    CGraphLogLines* grid = loadGrid({{"min-max-gain", "ui.range"}, {"gain-step", "10"}}, {},
                                    {{"min", "0"}, {"max", "20"}});
    ASSERT_NE(grid, nullptr) << lastError;
    ASSERT_TRUE(grid->preparePaint());
    // Two steps of 10 over 0 ... 20 put the middle line at 149 / 2 = 74.5, which is drawn on row
    // 75.
    EXPECT_EQ(lines(grid->horizontalLines()), (std::vector<double>{0.0, 74.5, 149.0}));
    set(grid, "width", "60");
    set(grid, "outer-border", "L10");
    layout();
    ASSERT_TRUE(grid->preparePaint());
    // Only the width and the left border changed, so the vertical positions must come out the
    // same.
    EXPECT_EQ(lines(grid->horizontalLines()), (std::vector<double>{0.0, 74.5, 149.0}));
    // The rectangles take the new width of 60 and still start at x = 0, because drawn() subtracts
    // the view's new origin.
    EXPECT_EQ(drawn(grid), (std::vector<Rect>{{0, 0, 60, 1}, {0, 75, 60, 1}, {0, 149, 60, 1}}));
    // Three slots for three lines: the slots of the first pass must not pile up beside those of
    // the second.
    EXPECT_EQ(grid->lineSlots().count(), 3);
}

// Both axes from range holders, painted in the line colour: decades over 20..20000 and 6 dB steps.
TEST_F(GraphLines, Picture)
{
    // The grid names two holders, but loadGrid creates only "ui.range"; "ui.gain" is added by hand
    // below.
    CGraphLogLines* grid = loadGrid({{"min-max-freq", "ui.range"}, {"min-max-gain", "ui.gain"}, {"gain-step", "6"},
                                     {"is-hide-borderlines", "true"}},
                                    {}, {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}});
    ASSERT_NE(grid, nullptr) << lastError;
    CAttributeMap init;
    init.getOrAdd("min").setString(CString("-60"));
    init.getOrAdd("max").setString(CString("6"));
    CMinMax* gain = nullptr;
    CError* e = view<CObject>("ui")->createChild(gain, CString("ui:min-max"), CString("gain"), false, &init, nullptr);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    // The holder came after the grid: its binding resolves now.
    EXPECT_EQ(grid->onLinesUpdate(), nullptr);
    controltest::Canvas canvas(300, 200);
    // These steps do by hand what a paint pass needs, in this order: recycle the frame's draw
    // records, prepare the view, build the lines, then paint. isPrepared is set from the result of
    // preparePaint() before paint() is called.
    grid->getWindowSharedData()->drawRecords().recycleFrame();
    grid->prepareForPaint(emptyString());
    grid->isPrepared = grid->preparePaint();
    ASSERT_TRUE(grid->isPrepared);
    grid->paint(canvas.context);
    // 66 / 6 = 11 steps make 12 lines. The count includes both edges although their rectangles are
    // hidden.
    EXPECT_EQ(grid->horizontalLines().count(), 12);
    controltest::expectGolden("graph-log-lines", canvas);
}

} // namespace
