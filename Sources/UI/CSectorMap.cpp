/*
 * Cuts a window into a grid of sectors, tracks which sectors need repainting and which views lie
 * in them, and answers which view is under a point. resize plans a grid first, then either adjusts
 * the present one or rebuilds it and files the view tree again. Later view changes go through
 * sectorRange, the one rule that turns a rectangle into sectors, and can mark the map's dirty
 * rectangle, the dirty set of sector keys and the sector itself. Render threads take queued
 * sectors with takeQueuedSector, which moves them to the done list. Rebuilding and teardown empty
 * both lists without taking the render lock, so neither may overlap a paint.
 */
#include "UI/CSectorMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

const char* const kUnit = "UI/CSectorMap";

// Landscape sectors; a window taller than wide turns them.
constexpr int32_t kBaseLong = 240;
constexpr int32_t kBaseShort = 144;
// More sectors than the largest window the display system can make (32767 pixels a side) needs at scale 1;
// refusing more keeps counts and memory bounded whatever size is asked for.
constexpr int64_t kMaxSectorCount = int64_t(1) << 15;

int64_t raiseToMultiple(int64_t v, int64_t step)
{
    // Rounds up by integer division, for v >= 0 and step >= 1: 144 with step 125 gives 268 / 125 =
    // 2, so 250; a v that is already a multiple stays.
    return (v + step - 1) / step * step;
}

// The sector index of a pixel coordinate (truncating division), limited to 0 .. count - 1.
int32_t sectorIndex(int64_t pixel, int32_t size, int32_t count)
{
    // With sectors 240 wide and 5 columns, pixel -300 gives -1 and becomes 0, and pixel 1500 gives
    // 6 and becomes 4. count must be at least 1, or the clamp has no valid range.
    return int32_t(std::clamp<int64_t>(pixel / size, 0, count - 1));
}

CString numberText(double v)
{
    char text[32];
    // %g writes six significant digits, so the longest result, such as -1.79769e+308, fits easily;
    // nan and inf come out as words, which matters because refused sizes are printed here.
    std::snprintf(text, sizeof text, "%g", v);
    return CString(text);
}

} // namespace

// ---- CSector ----

CSector::~CSector()
{
    // The views listed in the sector are plain pointers and are not freed with it.
    delete surface;
}

bool CSector::cachedListHolds(const CViewProperties* view) const noexcept
{
    // The valid count and the array are separate, since dropCachedList resets the count and leaves
    // the entries; the smaller of the two bounds the search.
    const int32_t n = std::min(cachedCount, cachedViews.count());
    for (int32_t i = 0; i < n; ++i)
        if (cachedViews[i] == view)
            return true;
    return false;
}

void CSector::addView(CViewProperties* view)
{
    CSectorLevel& level = levels[view->zIndex()];
    // removeView takes out one entry per call, so a view filed twice would leave a pointer behind
    // after it is gone.
    if (!level.contains(view))
        level.add(view);
}

bool CSector::removeView(const CViewProperties* view)
{
    if (CSectorLevel* level = levels.findValue(view->zIndex()))
    {
        // The cast is needed because the level stores non-const pointers; the view is merely
        // compared, not changed.
        const int32_t i = level->indexOf(const_cast<CViewProperties*>(view));
        if (i >= 0)
            return level->removeAt(i);
    }
    // Filed under an earlier z-index.
    for (auto& node : levels)
    {
        // Also reached when the level of the current z-index exists but does not list the view. A
        // level emptied this way stays in the map, and findViewAt simply finds nothing in it.
        const int32_t i = node.value.indexOf(const_cast<CViewProperties*>(view));
        if (i >= 0)
            return node.value.removeAt(i);
    }
    return false;
}

CViewRect CSector::windowRect() const noexcept
{
    // Uses the sector's real extent, not the nominal one, so a sector in the last column or row
    // ends at the window's edge.
    return CViewRect{double(x), double(y), double(width), double(height)};
}

// ---- rectangles and ranges ----

bool CSectorMap::isEmptyRect(const CViewRect& r) noexcept
{
    // Written so that NaN fields count as empty too.
    return !(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) && r.w >= 1e-5 &&
             r.h >= 1e-5);
}

void CSectorMap::mergeRect(CViewRect& d, const CViewRect& r) noexcept
{
    if (isEmptyRect(r))
        return;
    // An empty d must not take part in the box: merging (500, 300, 10, 10) into an all-zero d
    // would otherwise stretch the area back to the window's origin.
    if (isEmptyRect(d))
    {
        d = r;
        return;
    }
    const double left = std::min(d.x, r.x), top = std::min(d.y, r.y);
    const double right = std::max(d.x + d.w, r.x + r.w), bottom = std::max(d.y + d.h, r.y + r.h);
    // The box can cover much more than its two parts: (0, 0, 10, 10) and (90, 90, 10, 10) give (0,
    // 0, 100, 100).
    d = CViewRect{left, top, right - left, bottom - top};
}

CSectorRange CSectorMap::sectorRange(const CViewRect& r) const noexcept
{
    CSectorRange range;
    // The default range is empty, so loops over it do not run. The test for missing columns and
    // rows also keeps callers from reaching for sectors before the first resize and after destroy.
    if (isEmptyRect(r) || m_columns <= 0 || m_rows <= 0)
        return range;
    const int64_t left = saturateToInt<int32_t>(std::floor(r.x));
    const int64_t top = saturateToInt<int32_t>(std::floor(r.y));
    // The last covered pixel is one before the rounded-up edge: x 0 and width 240 end at pixel 239
    // and stay in column 0, while x 230.5 and width 20 end at pixel 250 and reach column 1.
    // Subtracting in 64 bits keeps a saturated minimum from overflowing.
    const int64_t right = int64_t(saturateToInt<int32_t>(std::ceil(r.x + r.w))) - 1;
    const int64_t bottom = int64_t(saturateToInt<int32_t>(std::ceil(r.y + r.h))) - 1;
    // The limit in sectorIndex means that a rectangle wholly outside the grid still maps to the
    // nearest edge sectors rather than to none.
    range.c0 = sectorIndex(left, m_sectorWidth, m_columns);
    range.c1 = sectorIndex(right, m_sectorWidth, m_columns);
    range.r0 = sectorIndex(top, m_sectorHeight, m_rows);
    range.r1 = sectorIndex(bottom, m_sectorHeight, m_rows);
    return range;
}

void CSectorMap::getSectorRange(const CViewRect& rect, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const
{
    // An empty rectangle yields 0, -1, 0, -1, so a caller's inclusive loops run zero times.
    const CSectorRange range = sectorRange(rect);
    c0 = range.c0;
    c1 = range.c1;
    r0 = range.r0;
    r1 = range.r1;
}

void CSectorMap::markSectorDirty(const CSector& sector)
{
    bool inserted = false;
    // Keyed by position, so marking a sector again adds nothing. Column 3, row 2 has the key 2 *
    // 65536 + 3 = 131075.
    auto* node = m_dirtySet.findOrInsert(sectorKey(sector.column, sector.row), &inserted);
    if (inserted)
        node->value = 1;
}

// ---- resize ----

// The grid a window size and scale ask for.
struct CSectorMap::GridPlan
{
    double scale;
    // Sector sizes are multiples of this, so sector borders fall on whole view units.
    int64_t grain;
    int64_t sectorWidth, sectorHeight;
    int64_t columns, rows;
    int64_t width, height; // the window in whole pixels
    // Extent of the last column and row, from 1 up to the full sector size.
    int32_t lastWidth, lastHeight;
};

bool CSectorMap::resize(CViewProperties* root, double width, double height, double scale)
{
    GridPlan plan{};
    // The whole plan is worked out before any member changes, which is what leaves the map
    // untouched on refusal.
    if (!planGrid(width, height, scale, plan))
    {
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CSectorMap_resize_Refused A window of %1 x %2 pixels at scale %3 has no "
                                  "usable sector grid; the old grid stays.",
                                  numberText(width), numberText(height), numberText(scale));
        CError::log(error);
        CError::release(error);
        return false;
    }

    m_scale = scale;
    m_windowSurface.setPixelScale(scale);
    m_windowSurface.setGrain(int32_t(plan.grain));
    // The window surface is rounded up to whole grains: 1001 pixels at grain 15 become 1005. The
    // cap keeps that rounding within 32 bits for windows near the upper limit.
    m_windowSurface.setArea(
        CIntRect{0, 0, int32_t(std::min<int64_t>(raiseToMultiple(plan.width, plan.grain), INT32_MAX)),
                 int32_t(std::min<int64_t>(raiseToMultiple(plan.height, plan.grain), INT32_MAX))});
    // The scale is not compared, because a new scale can give the same grid: 240 and 144 are
    // multiples of both grain 1 and grain 2, so going from scale 1 to 2 ends up in keepGrid.
    if (plan.sectorWidth == m_sectorWidth && plan.sectorHeight == m_sectorHeight && plan.columns == m_columns &&
        plan.rows == m_rows)
        keepGrid(plan);
    else
        rebuildGrid(plan, root, width, height);
    return true;
}

bool CSectorMap::planGrid(double width, double height, double scale, GridPlan& plan) noexcept
{
    // Grain: the pixels that span a whole number of view units (1 at scale 1, 15 at 1.5, 125 at 1.25).
    const int64_t s = std::isfinite(scale) ? roundToInt<int64_t>(100.0 * scale) : 0;
    // The strict upper bound keeps the rounded window size, and the values derived from it below,
    // within 32 bits.
    const bool sizeOk = std::isfinite(width) && std::isfinite(height) && width >= 1.0 && height >= 1.0 &&
                        width < double(INT32_MAX) && height < double(INT32_MAX);
    if (!sizeOk || s < 1 || s > INT32_MAX)
        return false;
    plan.scale = scale;
    // Works on the scale in hundredths: 200 gives 2, 150 gives 15, 125 gives 125. A scale that
    // rounds to 0 hundredths was refused above, so the grain is at least 1 and can be divided by.
    plan.grain = s % 100 == 0 ? s / 100 : (s % 10 == 0 ? s / 10 : s);
    const bool portrait = height > width;
    // At scale 1.5 a landscape sector is 240 x 150, at 1.25 it is 250 x 250. Turning the window
    // from landscape to portrait usually changes the sector size and so forces a full rebuild.
    plan.sectorWidth = raiseToMultiple(portrait ? kBaseShort : kBaseLong, plan.grain);
    plan.sectorHeight = raiseToMultiple(portrait ? kBaseLong : kBaseShort, plan.grain);
    plan.width = roundToInt<int64_t>(width);
    plan.height = roundToInt<int64_t>(height);
    // Rounds up so that a partial sector covers the rest: 1000 x 600 at scale 1 needs 5 columns
    // and 5 rows.
    plan.columns = (plan.width + plan.sectorWidth - 1) / plan.sectorWidth;
    plan.rows = (plan.height + plan.sectorHeight - 1) / plan.sectorHeight;
    if (plan.columns < 1 || plan.rows < 1 || plan.columns > kMaxGridSide || plan.rows > kMaxGridSide ||
        plan.columns * plan.rows > kMaxSectorCount)
        return false;
    // For 1000 x 600 at scale 1 the last column is 1000 - 960 = 40 wide and the last row 600 - 576
    // = 24 high.
    plan.lastWidth = int32_t(plan.width - plan.sectorWidth * (plan.columns - 1));
    plan.lastHeight = int32_t(plan.height - plan.sectorHeight * (plan.rows - 1));
    return true;
}

void CSectorMap::keepGrid(const GridPlan& plan)
{
    // Same grid: only the window's edge moved, or only the scale changed.
    if (m_sectors.isEmpty())
        return;
    // The views need no new filing: sectorRange works with the nominal sector size and the counts,
    // and neither has changed.
    resizeEdge(true, plan.lastWidth);
    resizeEdge(false, plan.lastHeight);
    // The first sector stands for the whole grid, because placeSector and the loop below give the
    // surfaces the same scale and grain.
    const CLinearBitmapDC* first = m_sectors[0]->surface;
    if (first && first->pixelScale() == plan.scale && first->grain() == plan.grain)
        return;
    for (CSector* sector : m_sectors)
        if (sector->surface)
        {
            sector->surface->setPixelScale(plan.scale);
            sector->surface->setGrain(int32_t(plan.grain));
        }
}

void CSectorMap::rebuildGrid(const GridPlan& plan, CViewProperties* root, double width, double height)
{
    // Sectors of the old size can be reused where the old grid had them.
    const bool sizeChanged = plan.sectorWidth != m_sectorWidth || plan.sectorHeight != m_sectorHeight;
    // The old array and the old counts are both kept, since a reused sector is looked up with the
    // old row length after the members hold the new one.
    CArray<CSector*, 8> old = std::move(m_sectors);
    m_sectors = CArray<CSector*, 8>();
    const int32_t oldColumns = m_columns, oldRows = m_rows;
    if (sizeChanged)
    {
        // Surfaces of another size cannot serve the new grid, so the old sectors and the spare
        // surfaces are freed; the empty list then makes the loop below create each sector anew.
        for (CSector* sector : old)
            poolDelete(sector);
        old.clear();
        for (CLinearBitmapDC* surface : m_surfacePool)
            delete surface;
        m_surfacePool = CArray<CLinearBitmapDC*, 8>();
    }
    // Must be set before the loop: newSector, placeSector and sectorRange read these members.
    m_sectorWidth = int32_t(plan.sectorWidth);
    m_sectorHeight = int32_t(plan.sectorHeight);
    m_columns = int32_t(plan.columns);
    m_rows = int32_t(plan.rows);
    m_dirtyRect = CViewRect{0.0, 0.0, width, height};
    // Old keys may name columns or rows that the new grid lacks; the loop below marks the new
    // sectors.
    m_dirtySet.clear();
    // Nothing queued may point at a sector that is about to go.
    m_renderQueue.clear();
    // The done list runs through the sectors' own next pointers, so it has to go before any of
    // them is freed.
    m_doneFirst = m_doneLast = nullptr;

    m_sectors.reserve(uint32_t(plan.columns * plan.rows));
    for (int32_t row = 0; row < m_rows; ++row)
        for (int32_t column = 0; column < m_columns; ++column)
        {
            CSector* sector = nullptr;
            // The swap leaves null in the old slot, which marks the sector as taken over and keeps
            // the cleanup loop from freeing it.
            if (!old.isEmpty() && column < oldColumns && row < oldRows)
                std::swap(sector, old[row * oldColumns + column]);
            else
                sector = newSector();
            placeSector(*sector, plan, column, row);
            m_sectors.add(sector);
            markSectorDirty(*sector);
        }
    // What is left here lies outside the new, smaller grid; slots that were taken over hold null.
    for (CSector* sector : old)
        poolDelete(sector);
    // Comes last because filing needs the complete sector array and the emptied levels.
    fileViewTree(root);
}

void CSectorMap::placeSector(CSector& sector, const GridPlan& plan, int32_t column, int32_t row)
{
    sector.nominalWidth = m_sectorWidth;
    sector.nominalHeight = m_sectorHeight;
    sector.column = column;
    sector.row = row;
    sector.originX = sector.originY = 0;
    // Just the visible extent shrinks at the edge; the surface area below keeps the nominal size,
    // so a later move of the window's edge needs no new surface.
    sector.width = column == m_columns - 1 ? plan.lastWidth : m_sectorWidth;
    sector.height = row == m_rows - 1 ? plan.lastHeight : m_sectorHeight;
    sector.x = m_sectorWidth * column;
    sector.y = m_sectorHeight * row;
    if (sector.surface)
    {
        sector.surface->setPixelScale(plan.scale);
        sector.surface->setGrain(int32_t(plan.grain));
        sector.surface->setArea(CIntRect{sector.x, sector.y, m_sectorWidth, m_sectorHeight});
    }
    sector.dropCachedList();
    // A reused sector still lists views from the old grid, and fileViewTree adds without looking
    // for duplicates.
    sector.levels.clear();
}

void CSectorMap::resizeEdge(bool lastColumn, int32_t extent)
{
    const int32_t n = lastColumn ? m_rows : m_columns;
    for (int32_t i = 0; i < n; ++i)
    {
        // The corner sector is visited by both calls from keepGrid, once for its width and once
        // for its height.
        CSector* sector = lastColumn ? sectorAt(m_columns - 1, i) : sectorAt(i, m_rows - 1);
        int32_t& size = lastColumn ? sector->width : sector->height;
        if (size == extent)
            continue;
        size = extent;
        // The saved background was painted for the old extent, so the sector has to be repainted
        // whole.
        sector->dropCachedList();
        if (sector->width >= 1 && sector->height >= 1)
            mergeRect(m_dirtyRect, sector->windowRect());
        markSectorDirty(*sector);
    }
}

CSector* CSectorMap::newSector()
{
    CSector* sector = poolNew<CSector>();
    if (!m_sharedSurface)
    {
        sector->surface = new CLinearBitmapDC();
        // Takes the size from the map's members, so these must already hold the new grid's values.
        if (CError* error = sector->surface->setSize(m_sectorWidth, m_sectorHeight, true))
        {
            // The grid is built all the same; the sector just has no pixels to paint into.
            error = ULM_ERROR_PASS(error, kUnit, emptyString());
            CError::log(error);
            CError::release(error);
        }
    }
    return sector;
}

// Files every view of the tree that the layout shows in the sectors under its rectangle, depth first in child
// order, so that each level lists its views in tree order.
void CSectorMap::fileViewTree(CViewProperties* root)
{
    if (!root)
        return;
    auto file = [this](CViewProperties* view) {
        // This skips just the view itself; the walk below still visits its children, and each is
        // judged on its own.
        if (!view->isVisibleInLayout())
            return;
        const CSectorRange range = sectorRange(view->visibleRect());
        for (int32_t row = range.r0; row <= range.r1; ++row)
            for (int32_t column = range.c0; column <= range.c1; ++column)
                sectorAt(column, row)->levels[view->zIndex()].add(view);
    };
    struct Frame
    {
        CViewProperties* view;
        int32_t nextChild;
    };
    // An explicit stack replaces recursion, so a deep view tree does not use up the call stack.
    CArray<Frame, 16> stack;
    file(root);
    stack.add(Frame{root, 0});
    while (!stack.isEmpty())
    {
        Frame& top = stack.last();
        if (top.nextChild >= top.view->childCount())
        {
            stack.removeLast();
            continue;
        }
        // The child index advances before the push below, which may move the stack's storage and
        // leave top dangling; top is not used after it.
        CViewProperties* child = top.view->childView(top.nextChild++);
        // A child without a parent is skipped together with everything below it.
        if (!child || !child->parentView())
            continue;
        file(child);
        stack.add(Frame{child, 0});
    }
}

// ---- repaint bookkeeping ----

void CSectorMap::updateView(CViewProperties* view, const CViewRect& oldRect, const CViewRect& newRect)
{
    // Done before the null test, so a call without a view still enlarges the map's dirty
    // rectangle.
    mergeRect(m_dirtyRect, oldRect);
    mergeRect(m_dirtyRect, newRect);
    if (!view)
        return;
    const CSectorRange from = sectorRange(oldRect);
    const CSectorRange to = sectorRange(newRect);
    // The first loop handles sectors the view enters, the second those it was in. Moving from
    // columns 0-1 to 1-2 files it in 2, keeps it in 1 and removes it from 0.
    for (int32_t row = to.r0; row <= to.r1; ++row)
        for (int32_t column = to.c0; column <= to.c1; ++column)
        {
            if (from.contains(column, row))
                continue;
            CSector* sector = sectorAt(column, row);
            mergeRect(sector->dirtyRect, newRect);
            sector->addView(view);
            markSectorDirty(*sector);
        }
    for (int32_t row = from.r0; row <= from.r1; ++row)
        for (int32_t column = from.c0; column <= from.c1; ++column)
        {
            CSector* sector = sectorAt(column, row);
            mergeRect(sector->dirtyRect, oldRect);
            markSectorDirty(*sector);
            if (to.contains(column, row))
            {
                // The view stays here but moved within the sector: its new place is repainted too.
                mergeRect(sector->dirtyRect, newRect);
                continue;
            }
            // The saved background still shows a static view that has left, so it cannot be reused
            // here.
            if (!view->isDynamic() && sector->cachedListHolds(view))
                sector->dropCachedList();
            sector->removeView(view);
        }
}

void CSectorMap::markDirty(const CViewRect& rect, const CViewProperties* view)
{
    if (isEmptyRect(rect))
        return;
    mergeRect(m_dirtyRect, rect);
    const bool dynamic = view && view->isDynamic();
    const CSectorRange range = sectorRange(rect);
    for (int32_t row = range.r0; row <= range.r1; ++row)
        for (int32_t column = range.c0; column <= range.c1; ++column)
        {
            CSector* sector = sectorAt(column, row);
            // A static view in the list is part of the saved background, so repainting its
            // rectangle over that background would keep the old drawing. Without a view, or for a
            // dynamic one, the rectangle alone is enough.
            if (!dynamic && view && sector->cachedListHolds(view))
                sector->dropCachedList();
            mergeRect(sector->dirtyRect, rect);
            markSectorDirty(*sector);
        }
}

void CSectorMap::invalidateView(const CViewRect& rect, const CViewProperties* view)
{
    if (isEmptyRect(rect) || m_sectors.isEmpty())
        return;
    const CSectorRange range = sectorRange(rect);
    for (int32_t row = range.r0; row <= range.r1; ++row)
        for (int32_t column = range.c0; column <= range.c1; ++column)
        {
            CSector* sector = sectorAt(column, row);
            // No rectangle is merged: dropping the list is what gets the sector repainted whole,
            // without the hidden view.
            if (view && sector->cachedListHolds(view))
                sector->dropCachedList();
            markSectorDirty(*sector);
        }
}

void CSectorMap::addDirtyRect(const CViewProperties* view, const CViewRect& rect)
{
    mergeRect(m_dirtyRect, rect);
    if (m_sectors.isEmpty() || !view)
        return;
    const CSectorRange range = sectorRange(rect);
    const int32_t z = view->zIndex();
    const bool dynamic = view->isDynamic();
    for (int32_t row = range.r0; row <= range.r1; ++row)
        for (int32_t column = range.c0; column <= range.c1; ++column)
        {
            CSector* sector = sectorAt(column, row);
            // A quick way past sectors with no level for this z-index. A view filed under an
            // earlier z-index can be missed here and is caught by the sweep at the end.
            if (!sector->levels.find(z))
                continue;
            if (!dynamic && sector->cachedListHolds(view))
                sector->dropCachedList();
            else
                mergeRect(sector->dirtyRect, rect);
            markSectorDirty(*sector);
            sector->removeView(view);
        }
    // A view that goes away must leave no entry behind, also where its last reported rectangle no longer
    // reaches: such a sector is repainted whole.
    for (CSector* sector : m_sectors)
        if (sector->removeView(view))
        {
            sector->dropCachedList();
            markSectorDirty(*sector);
        }
}

// ---- hit test ----

CViewProperties* CSectorMap::findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const
{
    // NaN would pass the range tests below, as its comparisons are false, and then be converted to
    // an integer.
    if (!std::isfinite(x) || !std::isfinite(y))
        return nullptr;
    // The sector of the pixel holding the point: the same rule that files views, so a view containing the
    // point is always filed in that sector.
    const double px = std::floor(x), py = std::floor(y);
    // With no sectors both limits are 0, so this returns before a sector is looked up.
    if (px < 0.0 || py < 0.0 || px >= double(int64_t(m_columns) * m_sectorWidth) ||
        py >= double(int64_t(m_rows) * m_sectorHeight))
        return nullptr;
    const CSector* sector = sectorAt(int32_t(px) / m_sectorWidth, int32_t(py) / m_sectorHeight);
    if (!sector)
        return nullptr;
    // Goes from the highest z-index down and from the last view filed to the first, the reverse of
    // painting, so the topmost match is found first.
    for (auto* node = sector->levels.last(); node; node = CMap<int32_t, CSectorLevel>::prev(node))
    {
        const CSectorLevel& level = node->value;
        for (int32_t i = level.count() - 1; i >= 0; --i)
        {
            CViewProperties* view = level[i];
            // The rectangle first: it turns most views away.
            const CViewRect r = view->visibleRect();
            if (!(r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h))
                continue;
            if (!view->isVisibleInLayout() || view->effectiveOpacity() == 0.0)
                continue;
            if (skipClickThrough && view->isClickThrough())
                continue;
            // A decorative view counts only through its own hint, not through one of its
            // ancestors.
            if (view->isDecorative() && !(hintMode && !view->hint().isEmpty()))
                continue;
            if (!hintMode)
                return view;
            // When neither the view nor an ancestor has a hint, the search goes on with the views
            // beneath it.
            for (CViewProperties* v = view; v; v = v->parentView())
                if (!v->hint().isEmpty())
                    return v;
        }
    }
    return nullptr;
}

// ---- renderer and teardown ----

CSector* CSectorMap::takeQueuedSector(bool* more) noexcept
{
    // Held to the end, so two threads cannot take the same sector or break the done list while
    // linking to it.
    platform::SpinLockGuard guard(m_renderLock);
    if (more)
        *more = false;
    if (m_renderQueue.isEmpty())
        return nullptr;
    CSector* sector = m_renderQueue[0];
    m_renderQueue.removeAt(0);
    if (more)
        *more = !m_renderQueue.isEmpty();
    // The link may be left over from an earlier paint. The sector joins the done list when it is
    // handed out, before it has been painted.
    sector->next = nullptr;
    if (m_doneLast)
        m_doneLast->next = sector;
    else
        m_doneFirst = sector;
    m_doneLast = sector;
    return sector;
}

CIntRect CSectorMap::getDirtyBounds(double pointScale) const noexcept
{
    const CViewRect& d = m_dirtyRect;
    // The negated comparison also rejects a NaN scale, and the division below needs a scale above
    // 0.
    if (isEmptyRect(d) || !(pointScale > 0.0) || !std::isfinite(pointScale))
        return CIntRect{};
    const double b = pointScale;
    // Edges move outward to whole points: at 1.5 pixels a point, x 10 and width 5 become 9 to 15,
    // as 10 / 1.5 rounds down to 6 points and 15 / 1.5 is exactly 10.
    const int64_t left = roundToInt<int64_t>(std::floor(d.x / b) * b);
    const int64_t top = roundToInt<int64_t>(std::floor(d.y / b) * b);
    const int64_t right = roundToInt<int64_t>(std::ceil((d.x + d.w) / b) * b);
    const int64_t bottom = roundToInt<int64_t>(std::ceil((d.y + d.h) / b) * b);
    const CIntRect& bounds = m_windowSurface.area();
    const int64_t x0 = std::max<int64_t>(left, bounds.x);
    const int64_t y0 = std::max<int64_t>(top, bounds.y);
    const int64_t x1 = std::min<int64_t>(right, int64_t(bounds.x) + bounds.w);
    const int64_t y1 = std::min<int64_t>(bottom, int64_t(bounds.y) + bounds.h);
    if (x1 <= x0 || y1 <= y0)
        return CIntRect{};
    return CIntRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

void subtractRect(const CIntRect& a, const CIntRect& b, CArray<CIntRect, 8>& list)
{
    // 64-bit sums, since x + w can exceed 32 bits.
    const int64_t ax1 = int64_t(a.x) + a.w, ay1 = int64_t(a.y) + a.h;
    const int64_t bx1 = int64_t(b.x) + b.w, by1 = int64_t(b.y) + b.h;
    if (!(a.x < bx1 && b.x < ax1 && a.y < by1 && b.y < ay1))
    {
        list.add(a);
        return;
    }
    const int64_t left = std::max<int64_t>(a.x, b.x), right = std::min(ax1, bx1);
    const int64_t top = std::max<int64_t>(a.y, b.y), bottom = std::min(ay1, by1);
    auto add = [&list](int64_t x, int64_t y, int64_t w, int64_t h) {
        if (w > 0 && h > 0)
            list.add(CIntRect{int32_t(x), int32_t(y), int32_t(w), int32_t(h)});
    };
    // The pieces do not overlap. Taking (4, 4, 2, 2) out of (0, 0, 10, 10) gives (0, 0, 4, 10),
    // (6, 0, 4, 10), (4, 0, 2, 4) and (4, 6, 2, 4), together 96 of the 100 pixels. When b covers
    // a, nothing is added.
    add(a.x, a.y, left - a.x, a.h);
    add(right, a.y, ax1 - right, a.h);
    add(left, a.y, right - left, top - a.y);
    add(left, bottom, right - left, ay1 - bottom);
}

void CSectorMap::destroySectors() noexcept
{
    for (CSector* sector : m_sectors)
        poolDelete(sector);
    m_sectors = CArray<CSector*, 8>();
    // With zero counts sectorRange and findViewAt find nothing, and the next resize sees a
    // different grid and rebuilds, even at the same window size.
    m_columns = m_rows = 0;
}

void CSectorMap::destroy() noexcept
{
    destroySectors();
    for (CLinearBitmapDC* surface : m_surfacePool)
        delete surface;
    m_surfacePool = CArray<CLinearBitmapDC*, 8>();
    m_dirtySet.clear();
    // The queue does not own its sectors, which are already freed at this point, so its pointers
    // are just dropped.
    m_renderQueue = CArray<CSector*, 8>();
    m_doneFirst = m_doneLast = nullptr;
    m_windowSurface.release();
}

} // namespace ulm
