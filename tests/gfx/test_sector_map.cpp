/*
 * Checks the map that cuts a window into a grid of sectors, files views into those sectors by
 * z-index and collects what needs repainting. Resizing builds the grid, files the view tree and
 * marks the new area dirty; later calls move views between sectors, merge dirty rectangles and
 * drop cached paint lists. Most of the tests share a fixture with a 1000 x 600 window, whose dirty
 * state is cleared before the call under test so that only that call shows. Hit testing reads the
 * same filed levels from the top down. The last test lets four threads empty the render queue at
 * once.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CSectorMap.h"
#include "core/test_thread_support.h"
#include "fake_view_tree.h"

using ulm::CSector;
using ulm::CSectorMap;
using ulm::CViewProperties;
using ulm::CViewRect;
using ulm_test::FakeView;
using ulm_test::FakeViewTree;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Levels = std::vector<std::pair<int32_t, std::vector<CViewProperties*>>>;

// A sector's levels in painting order.
Levels levelsOf(const CSector* sector)
{
    // The copy keeps levels whose view list has become empty, so a test can tell an emptied level,
    // written as {1, {}}, from one that was never made.
    Levels out;
    for (const auto& node : sector->levels)
        out.emplace_back(node.key, std::vector<CViewProperties*>(node.value.begin(), node.value.end()));
    return out;
}

std::vector<uint32_t> dirtyKeys(const CSectorMap& map)
{
    // The keys come out in the set's own walking order, not sorted here, so comparing the result
    // with a list also checks that order.
    std::vector<uint32_t> keys;
    for (const auto& node : map.dirtySet())
    {
        EXPECT_EQ(node.value, 1);
        keys.push_back(node.key);
    }
    return keys;
}

uint32_t key(int32_t column, int32_t row)
{
    return CSectorMap::sectorKey(column, row);
}

// Forgets every repaint the map has collected, as the renderer does after a paint.
void clearDirty(CSectorMap& map)
{
    // The set, the map's rectangle and the sectors' rectangles are separate records. New
    // rectangles are merged into old ones, so a leftover in one of them would widen the results of
    // the next call.
    map.dirtySet().clear();
    map.dirtyRect() = CViewRect{};
    for (int32_t i = 0; i < map.sectorCount(); ++i)
        map.sector(i)->dirtyRect = CViewRect{};
}

// Gives a sector a valid cached paint list of the given views.
void cache(CSector* sector, std::initializer_list<CViewProperties*> views)
{
    // The list and its count are set together because the tests read cachedCount to see whether a
    // list survived: 0 means it was dropped. The list need not match what is filed in the sector,
    // which lets a test choose exactly which views it holds.
    sector->cachedViews.clear();
    for (CViewProperties* v : views)
        sector->cachedViews.add(v);
    sector->cachedCount = int32_t(views.size());
}

// A 1000 x 600 window at scale 1 (5 x 5 sectors of 240 x 144) with a root view covering it.
struct SectorMapFixture : ::testing::Test
{
    // The root is filed by this first resize, which also marks the whole window dirty; hence the
    // clearing afterwards. Views added later are in the tree but in no sector until a refile, a
    // resize that changes the grid or an updateView call.
    void SetUp() override
    {
        root = tree.add(nullptr, CViewRect{0, 0, 1000, 600});
        ASSERT_TRUE(map.resize(root, 1000, 600, 1.0));
        clearDirty(map);
    }

    // Files the tree again from scratch (a resize to the same grid would keep the levels).
    void refile()
    {
        // Destroying first drops the old sectors, so the resize has to build the grid and walk the
        // tree again. Pointers to sectors taken before this call must not be used after it.
        map.destroy();
        ASSERT_TRUE(map.resize(root, 1000, 600, 1.0));
        clearDirty(map);
    }

    // Adds a child of the root without filing it. Static is the default because it decides how
    // cached lists behave: a static view can be held in one, while a dynamic view is left out of
    // it and so mostly does not cause it to be dropped.
    FakeView* add(const CViewRect& rect, int32_t z, bool dynamic = false)
    {
        FakeView* v = tree.add(root, rect, z);
        v->dynamic = dynamic;
        return v;
    }

    // Declared before the map so that it is destroyed after it: the sectors hold plain pointers to
    // the tree's views.
    FakeViewTree tree;
    FakeView* root = nullptr;
    CSectorMap map;
};

} // namespace

TEST(SectorMap, CreatedEmpty)
{
    CSectorMap map;
    EXPECT_EQ(map.scale(), 1.0);
    EXPECT_EQ(map.sectorWidth(), 256);
    EXPECT_EQ(map.sectorHeight(), 128);
    EXPECT_EQ(map.columns(), 0);
    EXPECT_EQ(map.rows(), 0);
    EXPECT_EQ(map.sharedSurface(), 0);
    EXPECT_EQ(map.sectorCount(), 0);
    // The odd start values show that the call writes all four results even with no grid. The
    // answer 0 to -1 is an empty range, so a loop over it from first to last does not run.
    int32_t c0 = 7, c1 = 7, r0 = 7, r1 = 7;
    map.getSectorRange(CViewRect{0, 0, 100, 100}, c0, c1, r0, r1);
    EXPECT_EQ((std::vector<int32_t>{c0, c1, r0, r1}), (std::vector<int32_t>{0, -1, 0, -1}));
    EXPECT_EQ(map.findViewAt(false, false, 10, 10), nullptr);
}

TEST(SectorMap, GridFollowsSizeAndScale)
{
    struct Case
    {
        // The last sizes are what remains for the edge column and row: 1000 - 4 * 240 = 40 and 600
        // - 4 * 144 = 24. The area is the window size rounded up to a multiple of the grain.
        double width, height, scale;
        int32_t grain, sw, sh, columns, rows, lastWidth, lastHeight, areaW, areaH;
    };
    // Sector sides start from 240 x 144, swapped when the window is taller than wide, and are
    // rounded up to a multiple of the grain. At scale 1.5 the grain is 15, so 144 becomes 150 and
    // 600 gives exactly 4 rows; the area's width goes from 1000 to 1005. A size of 999.6 x 600.4
    // is rounded to 1000 x 600 first. A window of exactly 240 x 144 gets one full sector and no
    // empty second one.
    const Case cases[] = {
        {1000, 600, 1.0, 1, 240, 144, 5, 5, 40, 24, 1000, 600},
        {600, 1000, 1.0, 1, 144, 240, 5, 5, 24, 40, 600, 1000},
        {1000, 600, 1.5, 15, 240, 150, 5, 4, 40, 150, 1005, 600},
        {1000, 600, 1.25, 125, 250, 250, 4, 3, 250, 100, 1000, 625},
        {1000, 600, 0.75, 75, 300, 150, 4, 4, 100, 150, 1050, 600},
        {999.6, 600.4, 2.0, 2, 240, 144, 5, 5, 40, 24, 1000, 600},
        {240, 144, 1.0, 1, 240, 144, 1, 1, 240, 144, 240, 144},
        {1, 1, 1.0, 1, 240, 144, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale);
        CSectorMap map;
        // A null root is accepted: the grid is built and nothing is filed in it.
        ASSERT_TRUE(map.resize(nullptr, c.width, c.height, c.scale));
        EXPECT_EQ(map.scale(), c.scale);
        EXPECT_EQ(map.sectorWidth(), c.sw);
        EXPECT_EQ(map.sectorHeight(), c.sh);
        ASSERT_EQ(map.columns(), c.columns);
        ASSERT_EQ(map.rows(), c.rows);
        ASSERT_EQ(map.sectorCount(), c.columns * c.rows);
        EXPECT_EQ(map.windowSurface().grain(), c.grain);
        EXPECT_EQ(map.windowSurface().pixelScale(), c.scale);
        EXPECT_EQ(map.windowSurface().area(), (ulm::CIntRect{0, 0, c.areaW, c.areaH}));
        // The dirty rectangle keeps the size as it was passed, so 999.6 is not rounded here
        // although the grid is laid out for 1000.
        EXPECT_EQ(map.dirtyRect(), (CViewRect{0, 0, c.width, c.height}));
        std::vector<uint32_t> everyKey;
        for (int32_t row = 0; row < c.rows; ++row)
            for (int32_t column = 0; column < c.columns; ++column)
            {
                const CSector* s = map.sectorAt(column, row);
                ASSERT_EQ(s, map.sector(row * c.columns + column));
                EXPECT_EQ(s->column, column);
                EXPECT_EQ(s->row, row);
                EXPECT_EQ(s->x, c.sw * column);
                EXPECT_EQ(s->y, c.sh * row);
                // Only the last column and row are cut to the window; the nominal size below stays
                // that of a full sector.
                EXPECT_EQ(s->width, column == c.columns - 1 ? c.lastWidth : c.sw);
                EXPECT_EQ(s->height, row == c.rows - 1 ? c.lastHeight : c.sh);
                EXPECT_EQ(s->nominalWidth, c.sw);
                EXPECT_EQ(s->nominalHeight, c.sh);
                EXPECT_EQ(s->originX, 0);
                EXPECT_EQ(s->originY, 0);
                EXPECT_EQ(s->cachedCount, 0);
                ASSERT_NE(s->surface, nullptr);
                EXPECT_EQ(s->surface->width(), c.sw);
                EXPECT_EQ(s->surface->height(), c.sh);
                EXPECT_NE(s->surface->pixels(), nullptr);
                EXPECT_EQ(s->surface->pixelScale(), c.scale);
                EXPECT_EQ(s->surface->grain(), c.grain);
                // The surface covers the full nominal sector even at the window's edge, where the
                // sector itself is narrower. This is what lets a small change of the window size
                // keep the surface.
                EXPECT_EQ(s->surface->area(), (ulm::CIntRect{s->x, s->y, c.sw, c.sh}));
                everyKey.push_back(key(column, row));
            }
        // The keys were gathered row by row, which is the order the dirty set walks in, so the two
        // lists can be compared directly.
        EXPECT_EQ(dirtyKeys(map), everyKey);
    }
}

TEST(SectorMap, RefusedSizesLeaveTheMapAsItWas)
{
    struct Case
    {
        double width, height, scale;
    };
    // Each case breaks one limit: too many columns or rows, a size or scale that is not a usable
    // number, or too many sectors in total. The last one has only 300 columns and 300 rows, both
    // allowed on their own, but 90000 sectors together.
    const Case cases[] = {
        {240.0 * 65536, 100, 1.0}, // 65536 columns
        {100, 240.0 * 65536, 1.0}, // 65536 rows
        {kNaN, 600, 1.0},
        {kInf, 600, 1.0},
        {1000, -5, 1.0},
        {0.5, 600, 1.0},
        {3e9, 600, 1.0},
        {1000, 600, 0.004}, // no grain
        {1000, 600, -1.0},
        {1000, 600, kNaN},
        {1000, 600, 1e12},
        {72000, 43200, 1.0}, // 300 x 300 sectors
    };
    FakeViewTree tree;
    FakeView* root = tree.add(nullptr, CViewRect{0, 0, 1000, 600});
    CSectorMap map;
    ASSERT_TRUE(map.resize(root, 1000, 600, 1.0));
    clearDirty(map);
    // Comparing this pointer after each refusal shows that the old sectors were kept, not freed
    // and rebuilt to the same shape.
    const CSector* first = map.sector(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale);
        ulm::test::LogCapture log;
        // A refusal has to come before anything is changed: scale, grid, window surface, dirty set
        // and filed views are all compared with the accepted 1000 x 600 state below.
        EXPECT_FALSE(map.resize(root, c.width, c.height, c.scale));
        EXPECT_TRUE(log.contains("has no usable sector grid"));
        EXPECT_EQ(map.scale(), 1.0);
        EXPECT_EQ(map.columns(), 5);
        EXPECT_EQ(map.rows(), 5);
        EXPECT_EQ(map.sectorWidth(), 240);
        EXPECT_EQ(map.sector(0), first);
        EXPECT_EQ(map.windowSurface().area(), (ulm::CIntRect{0, 0, 1000, 600}));
        EXPECT_EQ(map.windowSurface().grain(), 1);
        EXPECT_TRUE(map.dirtySet().isEmpty());
        EXPECT_EQ(map.findViewAt(false, false, 10, 10), root);
    }
}

TEST(SectorMap, SurfaceThatCannotBeSizedIsLoggedAndTheGridBuilt)
{
    // Grain 23171: one sector of 23171 x 23171 pixels, more bytes than a surface may hold.
    ulm::test::LogCapture log;
    // At four bytes a pixel, 23171 x 23171 takes 2147580964 bytes, just above the largest 32-bit
    // signed value, 2147483647. The resize still succeeds: the sector and its surface object
    // exist, but the surface has no pixels, so code that draws into it has to expect a null
    // pointer.
    CSectorMap map;
    ASSERT_TRUE(map.resize(nullptr, 1000, 600, 23171.0));
    EXPECT_TRUE(log.contains("out of range"));
    ASSERT_EQ(map.sectorCount(), 1);
    EXPECT_EQ(map.sectorWidth(), 23171);
    EXPECT_EQ(map.sector(0)->width, 1000);
    ASSERT_NE(map.sector(0)->surface, nullptr);
    EXPECT_EQ(map.sector(0)->surface->pixels(), nullptr);
    EXPECT_EQ(map.sector(0)->surface->grain(), 23171);
}

TEST_F(SectorMapFixture, MovedWindowEdgeOnlyResizesTheLastColumnOrRow)
{
    // The view lies in the last column, the one that is resized, so its level shows whether the
    // views filed there survive the change.
    FakeView* v = add(CViewRect{970, 10, 20, 20}, 1);
    refile();
    std::vector<CSector*> before;
    std::vector<ulm::CLinearBitmapDC*> surfaces;
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        before.push_back(map.sector(i));
        surfaces.push_back(map.sector(i)->surface);
        cache(map.sector(i), {root});
    }

    // Both 1000 and 1010 need five columns, so the grid stays and only column 4 grows, from 40 to
    // 1010 - 960 = 50. Its five sectors lose their cached lists and become dirty over their whole
    // new width, not just the added 10 pixels.
    ASSERT_TRUE(map.resize(root, 1010, 600, 1.0));
    std::vector<uint32_t> lastColumn;
    for (int32_t row = 0; row < 5; ++row)
        lastColumn.push_back(key(4, row));
    EXPECT_EQ(dirtyKeys(map), lastColumn);
    EXPECT_EQ(map.dirtyRect(), (CViewRect{960, 0, 50, 600}));
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        const CSector* s = map.sector(i);
        EXPECT_EQ(s, before[size_t(i)]);
        EXPECT_EQ(s->surface, surfaces[size_t(i)]);
        EXPECT_EQ(s->width, s->column == 4 ? 50 : 240);
        EXPECT_EQ(s->height, s->row == 4 ? 24 : 144);
        EXPECT_EQ(s->cachedCount, s->column == 4 ? 0 : 1);
        EXPECT_EQ(s->surface->area(), (ulm::CIntRect{s->x, s->y, 240, 144}));
        EXPECT_TRUE(s->dirtyRect.w == 0) << "only the map's rectangle is merged";
    }
    // Views stay filed.
    EXPECT_EQ(levelsOf(map.sectorAt(4, 0)), (Levels{{0, {root}}, {1, {v}}}));

    clearDirty(map);
    // The same rule for height: the last row starts at 4 * 144 = 576 and grows from 24 to 34, over
    // the full width of 1010.
    ASSERT_TRUE(map.resize(root, 1010, 610, 1.0));
    std::vector<uint32_t> lastRow;
    for (int32_t column = 0; column < 5; ++column)
        lastRow.push_back(key(column, 4));
    EXPECT_EQ(dirtyKeys(map), lastRow);
    EXPECT_EQ(map.dirtyRect(), (CViewRect{0, 576, 1010, 34}));
    EXPECT_EQ(map.sectorAt(4, 4)->height, 34);
    EXPECT_EQ(map.sectorAt(4, 4)->width, 50);

    // The same size again changes nothing.
    clearDirty(map);
    ASSERT_TRUE(map.resize(root, 1010, 610, 1.0));
    EXPECT_TRUE(map.dirtySet().isEmpty());
    EXPECT_EQ(map.dirtyRect().w, 0.0);
}

TEST_F(SectorMapFixture, ScaleChangeOfTheSameGridOnlyUpdatesTheSurfaces)
{
    // The cached lists are filled so that the count of 1 checked below proves that they outlive
    // the change of scale.
    std::vector<CSector*> before;
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        before.push_back(map.sector(i));
        cache(map.sector(i), {root});
    }
    // Scale 2: grain 2 keeps 240 x 144.
    ASSERT_TRUE(map.resize(root, 1000, 600, 2.0));
    // Since no sector changes its size or place, the resize marks nothing dirty and keeps the
    // lists and levels. It only passes the new scale and grain on to the surfaces, so a caller
    // that needs a repaint at the new scale must ask for it itself.
    EXPECT_EQ(map.scale(), 2.0);
    EXPECT_TRUE(map.dirtySet().isEmpty());
    EXPECT_EQ(map.dirtyRect().w, 0.0);
    EXPECT_EQ(map.windowSurface().grain(), 2);
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        const CSector* s = map.sector(i);
        EXPECT_EQ(s, before[size_t(i)]);
        EXPECT_EQ(s->cachedCount, 1);
        EXPECT_EQ(s->surface->pixelScale(), 2.0);
        EXPECT_EQ(s->surface->grain(), 2);
        EXPECT_EQ(levelsOf(s), (Levels{{0, {root}}}));
    }
}

TEST_F(SectorMapFixture, NewCountsReuseSectorsByPositionAndNewSizesReplaceThem)
{
    // Added after the fixture's resize and not refiled, so it is in no sector yet. It can turn up
    // in the levels below only if the resize walks the tree again.
    FakeView* wide = add(CViewRect{900, 10, 400, 20}, 1);
    std::vector<CSector*> before;
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        before.push_back(map.sector(i));
        cache(map.sector(i), {root});
    }

    // 1300 wide: a sixth column; the old sectors keep their place.
    ASSERT_TRUE(map.resize(root, 1300, 600, 1.0));
    // 1300 / 240 needs six columns, the last one 1300 - 1200 = 100 wide. A changed count makes the
    // whole window dirty and drops the cached lists, even for sectors that are kept.
    ASSERT_EQ(map.columns(), 6);
    EXPECT_EQ(map.sectorCount(), 30);
    EXPECT_EQ(map.dirtyRect(), (CViewRect{0, 0, 1300, 600}));
    EXPECT_EQ(dirtyKeys(map).size(), 30u);
    for (int32_t row = 0; row < 5; ++row)
        for (int32_t column = 0; column < 5; ++column)
        {
            const CSector* s = map.sectorAt(column, row);
            // The index uses the old width of five columns. Sectors are matched by column and row:
            // with six columns the sector at column 0, row 1 has moved from index 5 to 6 but is
            // still the same object.
            EXPECT_EQ(s, before[size_t(row * 5 + column)]);
            EXPECT_EQ(s->width, 240);
            EXPECT_EQ(s->cachedCount, 0);
        }
    EXPECT_EQ(map.sectorAt(5, 0)->width, 100);
    EXPECT_EQ(map.sectorAt(5, 0)->surface->area(), (ulm::CIntRect{1200, 0, 240, 144}));
    // Levels are filed again from the tree: the wide view now reaches column 5.
    EXPECT_EQ(levelsOf(map.sectorAt(5, 0)), (Levels{{1, {wide}}})); // the root view still ends at 1000
    // The wide view spans 900 to 1300 and so starts in column 3, which covers 720 to 960. It is
    // only 20 high, so row 1 holds just the root.
    EXPECT_EQ(levelsOf(map.sectorAt(3, 0)), (Levels{{0, {root}}, {1, {wide}}}));
    EXPECT_EQ(levelsOf(map.sectorAt(3, 1)), (Levels{{0, {root}}}));

    // 500 x 400: three columns and rows left, the others destroyed.
    ASSERT_TRUE(map.resize(root, 500, 400, 1.0));
    // 500 / 240 and 400 / 144 both round up to 3. The pointers of the destroyed sectors are still
    // in the list but are not used again.
    ASSERT_EQ(map.sectorCount(), 9);
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            EXPECT_EQ(map.sectorAt(column, row), before[size_t(row * 5 + column)]);
    EXPECT_EQ(map.sectorAt(2, 0)->width, 20);

    // Taller than wide: 144 x 240 sectors, all new.
    ASSERT_TRUE(map.resize(root, 500, 900, 1.0));
    // 500 / 144 and 900 / 240 both round up to 4. The old surfaces have the wrong shape for the
    // swapped sides, so sectors are not reused here.
    EXPECT_EQ(map.sectorWidth(), 144);
    EXPECT_EQ(map.sectorHeight(), 240);
    ASSERT_EQ(map.sectorCount(), 4 * 4);
    for (int32_t i = 0; i < map.sectorCount(); ++i)
        EXPECT_EQ(map.sector(i)->surface->width(), 144);
}

TEST(SectorMap, ResizeFilesVisibleViewsDepthFirstByZIndex)
{
    // The tree mixes views that must be filed with entries that the walk has to pass over. The
    // order of the add calls matters, because views of equal z-index are expected in walking
    // order.
    FakeViewTree tree;
    FakeView* root = tree.add(nullptr, CViewRect{0, 0, 1000, 600});
    FakeView* a = tree.add(root, CViewRect{10, 10, 100, 50}, 2);
    root->children.push_back(nullptr); // a child object that is no view
    FakeView* hidden = tree.add(root, CViewRect{10, 10, 50, 50}, 1);
    // Hiding a view keeps only that view out. The walk still goes on to its children, which are
    // filed by their own flag.
    hidden->visible = false;
    FakeView* shownInHidden = tree.add(hidden, CViewRect{20, 20, 10, 10}, 1);
    FakeView* b = tree.add(root, CViewRect{20, 20, 300, 200}, 1);
    FakeView* b1 = tree.add(b, CViewRect{30, 30, 10, 10}, 2);
    tree.add(root, CViewRect{50, 50, 0, 10}, 1); // empty: filed nowhere
    FakeView* orphan = tree.add(root, CViewRect{30, 30, 10, 10}, 1);
    orphan->parent = nullptr; // a view without a parent view is not walked

    CSectorMap map;
    ASSERT_TRUE(map.resize(root, 1000, 600, 1.0));
    // The z-index counts across the whole tree, not within a parent: b1 shares level 2 with a,
    // above its own parent b in level 1. Within a level the walk decides, so shownInHidden,
    // reached through the earlier child, comes before b.
    EXPECT_EQ(levelsOf(map.sectorAt(0, 0)), (Levels{{0, {root}}, {1, {shownInHidden, b}}, {2, {a, b1}}}));
    EXPECT_EQ(levelsOf(map.sectorAt(1, 1)), (Levels{{0, {root}}, {1, {b}}}));
    EXPECT_EQ(levelsOf(map.sectorAt(2, 0)), (Levels{{0, {root}}}));
    EXPECT_EQ(levelsOf(map.sectorAt(4, 4)), (Levels{{0, {root}}}));
}

TEST_F(SectorMapFixture, SectorRanges)
{
    struct Case
    {
        CViewRect rect;
        int32_t c0, c1, r0, r1;
    };
    // Results are clamped to the grid, so a rectangle wholly outside still names the nearest edge
    // sectors. The right and bottom ends are exclusive: 239.5 + 0.5 ends at 240 and stays in
    // column 0, while 230 + 20 reaches column 1. Huge finite values must be clamped before they
    // become integers. Sizes that are zero, negative, as tiny as 9e-6 or not finite give the empty
    // range.
    const Case cases[] = {
        {{-50, 10, 20, 10}, 0, 0, 0, 0}, // left of the window: the nearest edge column
        {{-300, -300, 20, 20}, 0, 0, 0, 0},
        {{5000, 5000, 10, 10}, 4, 4, 4, 4},
        {{0, 0, 1000, 600}, 0, 4, 0, 4},
        {{-1e300, -1e300, 2e300, 2e300}, 0, 4, 0, 4},
        {{230, 140, 20, 10}, 0, 1, 0, 1},
        {{240, 144, 240, 144}, 1, 1, 1, 1},
        {{239.5, 0, 0.5, 1}, 0, 0, 0, 0},
        {{0, 0, 0, 10}, 0, -1, 0, -1},
        {{0, 0, 10, 9e-6}, 0, -1, 0, -1},
        {{0, 0, -10, 10}, 0, -1, 0, -1},
        {{0, 0, kNaN, 10}, 0, -1, 0, -1},
        {{kNaN, 0, 10, 10}, 0, -1, 0, -1},
        {{0, 0, kInf, 10}, 0, -1, 0, -1},
        {{-kInf, 0, 10, 10}, 0, -1, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rect.x << ", " << c.rect.y << ", " << c.rect.w << ", " << c.rect.h);
        int32_t c0 = 7, c1 = 7, r0 = 7, r1 = 7;
        map.getSectorRange(c.rect, c0, c1, r0, r1);
        EXPECT_EQ((std::vector<int32_t>{c0, c1, r0, r1}), (std::vector<int32_t>{c.c0, c.c1, c.r0, c.r1}));
    }
    // An empty rectangle is ignored by every merge.
    map.markDirty(CViewRect{0, 0, kNaN, 10}, nullptr);
    map.updateView(root, CViewRect{0, 0, 0, 0}, CViewRect{kNaN, 0, 10, 10});
    EXPECT_TRUE(map.dirtySet().isEmpty());
    EXPECT_EQ(map.dirtyRect(), CViewRect{});
}

TEST_F(SectorMapFixture, UpdateViewWithEqualRectanglesOnlyMergesAndMarks)
{
    FakeView* v = add(CViewRect{10, 10, 50, 50}, 1);
    refile();
    CSector* s = map.sectorAt(0, 0);
    cache(s, {root, v});
    const Levels levels = levelsOf(s);

    // With nothing moved the view need not be filed again, and the cached list stays because it
    // still names the right views; only their content is to be painted again.
    map.updateView(v, v->rect, v->rect);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0)}));
    EXPECT_EQ(s->dirtyRect, v->rect);
    EXPECT_EQ(map.dirtyRect(), v->rect);
    EXPECT_EQ(levelsOf(s), levels);
    EXPECT_EQ(s->cachedCount, 2);

    // Moved inside the sector: both places are repainted.
    clearDirty(map);
    // Both rectangles come from the arguments; the view's own rectangle is not changed here. The
    // union runs from 10 to 150 across and from 10 to 70 down, hence 140 x 60.
    map.updateView(v, CViewRect{10, 10, 50, 50}, CViewRect{100, 20, 50, 50});
    EXPECT_EQ(s->dirtyRect, (CViewRect{10, 10, 140, 60}));
    EXPECT_EQ(levelsOf(s), levels);
}

TEST_F(SectorMapFixture, UpdateViewMovesTheViewBetweenSectors)
{
    const CViewRect from{200, 10, 50, 20}; // columns 0 and 1
    const CViewRect to{400, 10, 100, 20};  // columns 1 and 2
    FakeView* v = add(from, 1);
    FakeView* d = add(from, 1, true);
    refile();
    CSector* s0 = map.sectorAt(0, 0);
    CSector* s1 = map.sectorAt(1, 0);
    CSector* s2 = map.sectorAt(2, 0);
    cache(s0, {root, v});
    cache(s1, {root, v});

    // The view takes its new place first, and the map is then told of both places, since it needs
    // the old one to find the sectors the view leaves.
    v->rect = to;
    map.updateView(v, from, to);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0), key(1, 0), key(2, 0)}));
    EXPECT_EQ(map.dirtyRect(), (CViewRect{200, 10, 300, 20}));
    // A sector gets only the rectangles that touch it: column 0 the old one, column 2 the new one,
    // and column 1 their union from 200 to 500. They are not clipped to the sector; the one kept
    // by column 0 ends at 250, past its edge at 240.
    EXPECT_EQ(s0->dirtyRect, from);
    EXPECT_EQ(s1->dirtyRect, (CViewRect{200, 10, 300, 20}));
    EXPECT_EQ(s2->dirtyRect, to);
    EXPECT_EQ(levelsOf(s0), (Levels{{0, {root}}, {1, {d}}}));
    // In the sector covered before and after, the view keeps its place ahead of d. Taking it out
    // and filing it again would put it last and change the painting order.
    EXPECT_EQ(levelsOf(s1), (Levels{{0, {root}}, {1, {v, d}}}));
    EXPECT_EQ(levelsOf(s2), (Levels{{0, {root}}, {1, {v}}}));
    EXPECT_EQ(s0->cachedCount, 0) << "the list held the static view that left";
    EXPECT_EQ(s1->cachedCount, 2) << "the view is still here";

    // A dynamic view leaving does not drop a list (it is never held in one).
    cache(s0, {root, d});
    d->rect = to;
    map.updateView(d, from, to);
    EXPECT_EQ(s0->cachedCount, 2);
    // The level stays behind with an empty list after its last view has left, so code walking the
    // levels must accept empty ones.
    EXPECT_EQ(levelsOf(s0), (Levels{{0, {root}}, {1, {}}}));
    EXPECT_EQ(levelsOf(s2), (Levels{{0, {root}}, {1, {v, d}}}));

    // Filed once, however often it arrives; an empty old rectangle is a first filing.
    map.updateView(v, CViewRect{}, to);
    EXPECT_EQ(levelsOf(s2), (Levels{{0, {root}}, {1, {v, d}}}));
    // A view whose z-index changed since it was filed still leaves.
    v->z = 5;
    // The view was filed under 1 but now says 5, so looking only in the level of its present
    // z-index would miss it and leave a pointer to it behind.
    map.updateView(v, to, CViewRect{});
    EXPECT_EQ(levelsOf(s2), (Levels{{0, {root}}, {1, {d}}}));
}

TEST_F(SectorMapFixture, MarkDirtyAndInvalidateViewDropCachedLists)
{
    FakeView* v = add(CViewRect{10, 10, 50, 50}, 1);
    FakeView* d = add(CViewRect{10, 10, 50, 50}, 1, true);
    FakeView* other = add(CViewRect{10, 10, 50, 50}, 1);
    refile();
    CSector* s = map.sectorAt(0, 0);
    const CViewRect r{20, 20, 10, 10};

    // markDirty: a static view's list is dropped, a dynamic one's kept; the rectangle is merged.
    cache(s, {v, d});
    map.markDirty(r, d);
    EXPECT_EQ(s->cachedCount, 2);
    EXPECT_EQ(s->dirtyRect, r);
    // This rectangle crosses the edge at 240, so two sectors are marked. The first one's union
    // runs from 20 to 250, while the second one gets only the new rectangle.
    map.markDirty(CViewRect{230, 20, 20, 10}, v);
    EXPECT_EQ(s->cachedCount, 0);
    EXPECT_EQ(s->dirtyRect, (CViewRect{20, 20, 230, 10}));
    EXPECT_EQ(map.sectorAt(1, 0)->dirtyRect, (CViewRect{230, 20, 20, 10}));
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0), key(1, 0)}));
    map.markDirty(r, nullptr);
    EXPECT_EQ(map.dirtyRect(), (CViewRect{20, 20, 230, 10}));

    // invalidateView: drops the list for dynamic views too, and leaves dirty rectangles alone.
    clearDirty(map);
    cache(s, {v, d});
    // This view is not in the cached list, so the list stays, yet the sector is still marked
    // dirty. Only a view that the list holds causes it to be dropped.
    map.invalidateView(r, other);
    EXPECT_EQ(s->cachedCount, 2);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0)}));
    map.invalidateView(r, d);
    EXPECT_EQ(s->cachedCount, 0);
    map.invalidateView(r, nullptr);
    EXPECT_EQ(s->dirtyRect, CViewRect{});
    EXPECT_EQ(map.dirtyRect(), CViewRect{});
    clearDirty(map);
    map.invalidateView(CViewRect{20, 20, 0, 10}, v);
    EXPECT_TRUE(map.dirtySet().isEmpty());
}

TEST_F(SectorMapFixture, AddDirtyRectTakesTheViewOut)
{
    FakeView* v = add(CViewRect{10, 10, 50, 50}, 1);
    FakeView* w = add(CViewRect{30, 30, 50, 50}, 1);
    FakeView* d = add(CViewRect{30, 30, 50, 50}, 1, true);
    refile();
    CSector* s = map.sectorAt(0, 0);

    // Static and in the cached list: the list is dropped and the sector's rectangle left as it is.
    cache(s, {v, w, d});
    // The dropped list replaces the merge: the sector's own rectangle stays empty. The map's
    // rectangle still grows by the view's area, and the sector is still put in the dirty set.
    map.addDirtyRect(v, v->rect);
    EXPECT_EQ(s->cachedCount, 0);
    EXPECT_EQ(s->dirtyRect, CViewRect{});
    EXPECT_EQ(map.dirtyRect(), v->rect);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0)}));
    EXPECT_EQ(levelsOf(s), (Levels{{0, {root}}, {1, {w, d}}}));

    // Not in the list (or dynamic): the rectangle is merged.
    cache(s, {w, d});
    // The list names d, but d is dynamic, so it is kept and the rectangle is merged instead.
    map.addDirtyRect(d, d->rect);
    EXPECT_EQ(s->cachedCount, 2);
    EXPECT_EQ(s->dirtyRect, d->rect);
    EXPECT_EQ(levelsOf(s), (Levels{{0, {root}}, {1, {w}}}));

    // A sector without a level of the view's z-index is not touched.
    clearDirty(map);
    // This view was never filed, and no sector has a level 9. The sectors and the dirty set stay
    // untouched, but the map's own rectangle is still merged.
    FakeView* stranger = add(CViewRect{700, 400, 10, 10}, 9);
    map.addDirtyRect(stranger, stranger->rect);
    EXPECT_TRUE(map.dirtySet().isEmpty());
    EXPECT_EQ(map.dirtyRect(), stranger->rect);

    // Given a rectangle that no longer covers it (here an empty one), the view still leaves every sector
    // that files it, and those are repainted whole.
    clearDirty(map);
    // The rectangle cannot be relied on to find the view, so the sectors that still file it have
    // to be found another way. Otherwise they would keep a pointer to a view that has been taken
    // out.
    map.addDirtyRect(w, CViewRect{});
    EXPECT_EQ(levelsOf(s), (Levels{{0, {root}}, {1, {}}}));
    EXPECT_EQ(s->cachedCount, 0);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(0, 0)}));
}

TEST_F(SectorMapFixture, LevelsPaintByZThenFilingOrderAndTheDirtySetWalksRowMajor)
{
    const CViewRect r{500, 300, 10, 10};
    FakeView* z3 = add(r, 3);
    FakeView* z1a = add(r, 1);
    FakeView* z2 = add(r, 2);
    FakeView* z1b = add(r, 1);
    FakeView* zNeg = add(r, -4);
    // The views are filed in mixed z order, so the sorting must come from the map. The two with
    // z-index 1 keep their filing order, z1a before z1b.
    for (FakeView* v : {z3, z1a, z2, z1b, zNeg})
        map.updateView(v, CViewRect{}, r);
    EXPECT_EQ(levelsOf(map.sectorAt(2, 2)),
              (Levels{{-4, {zNeg}}, {0, {root}}, {1, {z1a, z1b}}, {2, {z2}}, {3, {z3}}}));

    clearDirty(map);
    // The sector at column 3, row 2 is marked twice but appears once in the set. The 1 x 1
    // rectangles start one pixel inside a sector, so each touches only that one.
    for (auto [column, row] : {std::pair{3, 2}, std::pair{0, 4}, std::pair{4, 0}, std::pair{1, 2}, std::pair{3, 2}})
        map.markDirty(CViewRect{240.0 * column + 1, 144.0 * row + 1, 1, 1}, nullptr);
    EXPECT_EQ(dirtyKeys(map), (std::vector<uint32_t>{key(4, 0), key(1, 2), key(3, 2), key(0, 4)}));

    // Keys stay in row order for rows past 32767, where the key's top bit is set.
    CSectorMap::CDirtySet set;
    // The row outweighs the column in the key, so row 1 comes first even at column 65535. Compared
    // as signed numbers, the key for row 40000 would be negative and wrongly come before the
    // others.
    set[key(0, 40000)] = 1;
    set[key(65535, 1)] = 1;
    set[key(7, 32767)] = 1;
    std::vector<uint32_t> order;
    for (const auto& node : set)
        order.push_back(node.key);
    EXPECT_EQ(order, (std::vector<uint32_t>{key(65535, 1), key(7, 32767), key(0, 40000)}));
}

TEST_F(SectorMapFixture, FindViewAt)
{
    // The views overlap in groups so that each rule has something below to fall through to: a and
    // a1 under a decorative view, b under a click-through one, and p under a transparent and a
    // hidden one. Both b and p share z-index 0 with the root but were filed after it, so they are
    // hit first.
    FakeView* a = add(CViewRect{100, 100, 200, 100}, 1);
    a->hintText = "A";
    FakeView* a1 = tree.add(a, CViewRect{150, 120, 50, 50}, 1);
    FakeView* deco = add(CViewRect{100, 100, 200, 100}, 2);
    deco->decorative = true;
    FakeView* b = add(CViewRect{400, 100, 100, 100}, 0);
    FakeView* c = add(CViewRect{400, 100, 100, 100}, 3);
    c->clickThrough = true;
    FakeView* transparent = add(CViewRect{600, 100, 100, 100}, 5);
    transparent->opacity = 0.0;
    FakeView* hidden = add(CViewRect{600, 100, 100, 100}, 5);
    FakeView* p = add(CViewRect{600, 100, 100, 100}, 0);
    FakeView* edge = add(CViewRect{200, 300, 40, 20}, 1); // ends on the sector edge at 240
    refile();
    hidden->visible = false; // hidden after filing: still listed, never hit

    struct Case
    {
        double x, y;
        bool hintMode, skipClickThrough;
        const char* decoHint;
        CViewProperties* expected;
    };
    // The window ends at 1000 x 600 but the grid of full sectors reaches 5 * 240 = 1200 by 5 * 144
    // = 720. A point at 1000.5 therefore still finds a sector, and only the views' own bounds
    // reject it. NaN and infinite points must be turned away before they are made into a column or
    // row.
    const Case cases[] = {
        {120, 110, false, false, "", a}, // the decorative view above is passed over
        {120, 110, false, false, "deco", a},
        {120, 110, true, false, "", a},
        {120, 110, true, false, "deco", deco},
        {160, 130, false, false, "", a1},
        {160, 130, true, false, "", a}, // the parent's hint answers for the child
        {450, 150, false, false, "", c},
        {450, 150, false, true, "", b},
        {450, 150, true, false, "", nullptr}, // no hint anywhere up from c, b or the root
        {650, 150, false, false, "", p},
        {400, 100, false, true, "", b}, // left and top edges inclusive
        {499.99, 199.99, false, true, "", b},
        {500, 150, false, true, "", root}, // right and bottom edges exclusive
        {450, 200, false, true, "", root},
        {239.6, 310, false, false, "", edge},
        {240, 310, false, false, "", root},
        {999.9, 599.9, false, false, "", root},
        {1000.5, 10, false, false, "", nullptr}, // inside the grid, outside every view
        {1200, 10, false, false, "", nullptr}, // outside the grid
        {10, 720, false, false, "", nullptr},
        {-0.5, 10, false, false, "", nullptr},
        {10, -0.01, false, false, "", nullptr},
        {kNaN, 10, false, false, "", nullptr},
        {10, kInf, false, false, "", nullptr},
        {-kInf, 10, false, false, "", nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.x << ", " << k.y << " hint " << k.hintMode << " skip "
                                        << k.skipClickThrough << " deco hint '" << k.decoHint << "'");
        // Set anew for each case, because the same decorative view has to be tried with and
        // without a hint; only in hint mode with a text of its own may it answer.
        deco->hintText = k.decoHint;
        EXPECT_EQ(map.findViewAt(k.hintMode, k.skipClickThrough, k.x, k.y), k.expected);
    }
}

TEST_F(SectorMapFixture, DestroyFreesEverythingAndLeavesNoSectors)
{
    FakeView* v = add(CViewRect{10, 10, 500, 300}, 1);
    refile();
    // Fills the lists and surfaces a sector can own, and the queue, so that the destroy below has
    // something to free in each of them.
    for (int32_t i = 0; i < map.sectorCount(); ++i)
    {
        CSector* s = map.sector(i);
        cache(s, {root});
        s->paintViews.add(root);
        s->paintRects.add(ulm::CIntRect{0, 0, 10, 10});
        ASSERT_EQ(s->workSurfaces[0].setSize(16, 16, true), nullptr);
        map.renderQueue().add(s);
    }
    // The pool takes over this surface: the test never deletes it, and destroying the map has to.
    map.surfacePool().add(new ulm::CLinearBitmapDC());
    ASSERT_EQ(map.windowSurface().setSize(8, 8, true), nullptr);

    map.destroy();
    EXPECT_EQ(map.sectorCount(), 0);
    EXPECT_EQ(map.columns(), 0);
    EXPECT_EQ(map.rows(), 0);
    EXPECT_TRUE(map.dirtySet().isEmpty());
    EXPECT_TRUE(map.renderQueue().isEmpty());
    EXPECT_TRUE(map.surfacePool().isEmpty());
    EXPECT_EQ(map.windowSurface().pixels(), nullptr);
    EXPECT_EQ(map.findViewAt(false, false, 10, 10), nullptr);
    // With no sectors left these calls must simply find nothing to mark. There is no result to
    // compare; the point is that they return without touching a freed sector.
    map.markDirty(CViewRect{0, 0, 10, 10}, root);
    map.addDirtyRect(root, CViewRect{0, 0, 10, 10});

    // A destroyed map can be sized again; the destructor frees the rest.
    ASSERT_TRUE(map.resize(root, 1000, 600, 1.0));
    EXPECT_EQ(map.findViewAt(false, false, 10, 10), v);
    EXPECT_EQ(map.findViewAt(false, false, 5, 5), root);
}

// The window renderer's paint: four threads pop sectors from the render queue and link them into the done list
// under the render lock, then each paints its own sector's surface; the main thread waits for them.
TEST(SectorMapConcurrent, FourThreadsDrainTheRenderQueueIntoTheDoneList)
{
    CSectorMap map;
    // 1440 / 240 gives 6 columns and 840 / 144 rounds up to 6 rows, so each thread has 9 sectors
    // to take on average.
    ASSERT_TRUE(map.resize(nullptr, 1440, 840, 1.0));
    const int32_t n = map.sectorCount();
    ASSERT_EQ(n, 36);
    for (int round = 0; round < 8; ++round)
    {
        // The list ends belong to the previous round and are reset before the queue is filled. The
        // sectors still carry their old next links, so taking a sector has to renew its link too.
        map.doneFirst() = map.doneLast() = nullptr;
        for (int32_t i = 0; i < n; ++i)
            map.renderQueue().add(map.sector(i));
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 4; ++t)
            threads.emplace_back([&map, t, round] {
                // Taking a sector also links it into the done list, before it is painted. A sector
                // in that list is therefore not yet finished, and the list may be read only once
                // the threads have been joined.
                while (CSector* s = map.takeQueuedSector())
                {
                    s->target = s->surface;
                    // The word names the round in its upper bits and the thread in its low byte,
                    // and is never 0. Round 3 and thread 2 give 0x302 + 1 = 0x303, and shifting
                    // right by 8 gives back 3.
                    const uint32_t word = (uint32_t(round) << 8 | t) + 1;
                    for (int32_t y : {0, s->surface->height() - 1})
                        for (int32_t x = 0; x < s->surface->width(); ++x)
                            s->surface->row(y)[x] = word;
                    s->paintRect = ulm::CIntRect{0, 0, s->width, s->height};
                }
            });
        for (std::thread& t : threads)
            t.join();

        EXPECT_TRUE(map.renderQueue().isEmpty());
        std::vector<int> seen(size_t(n), 0);
        int32_t linked = 0;
        // The bound on linked stops the walk if a wrong link makes the list a loop; the count
        // would then be n + 1 and fail the check below.
        for (CSector* s = map.doneFirst(); s && linked <= n; s = s->next, ++linked)
        {
            ++seen[size_t(s->row * map.columns() + s->column)];
            const uint32_t word = s->surface->row(0)[0];
            EXPECT_EQ(word >> 8, uint32_t(round));
            // The first row was written first and the last row after it. Equal words at both ends
            // mean that one thread painted the sector in this round, with no second thread writing
            // over part of it.
            EXPECT_EQ(s->surface->row(s->surface->height() - 1)[s->surface->width() - 1], word);
            EXPECT_EQ(s->target, s->surface);
        }
        EXPECT_EQ(linked, n);
        EXPECT_EQ(map.doneLast()->next, nullptr);
        // The total alone would not notice one sector linked twice and another one lost; a count
        // of 1 for each position does.
        EXPECT_EQ(seen, std::vector<int>(size_t(n), 1));
    }
    EXPECT_EQ(map.takeQueuedSector(), nullptr);
}
