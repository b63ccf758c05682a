// The window's sector map: the window area cut into a grid of sectors of about 240 x 144 pixels. Each sector
// owns a pixel surface, files the views that overlap it by z-index and collects the area to repaint; the map
// keeps the dirty sectors in row-major order for the window renderer, which paints them in parallel, and finds
// the view under a point by looking only at one sector's views. All coordinates are window pixels.
//
// Every operation runs on the main thread. While a paint runs, the renderer's threads touch the map only
// through takeQueuedSector (under the render lock) and then work on their own sector alone.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Platform/SpinLock.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CRasterTypes.h"
#include "UI/CViewProperties.h"

namespace ulm {

// The views of one z-index in one sector, in filing order.
using CSectorLevel = CArray<CViewProperties*, 8>;

struct CSector
{
    CSector() = default;
    CSector(const CSector&) = delete;
    CSector& operator=(const CSector&) = delete;
    ~CSector();

    // Copies of the map's sector size.
    int32_t nominalWidth = 0;
    int32_t nominalHeight = 0;
    int32_t column = 0;
    int32_t row = 0;
    // The sector's own coordinate origin, always (0, 0).
    int32_t originX = 0;
    int32_t originY = 0;
    // The nominal size, except in the last column and row, which end at the window's edge.
    int32_t width = 0;
    int32_t height = 0;
    // Window position.
    int32_t x = 0;
    int32_t y = 0;
    // Sector-local; the renderer sets it before each paint.
    CIntRect paintRect;
    // Owned; nominal size, with the window scale, grain and area (x, y, nominal size). Null only when the map
    // shares one surface.
    CLinearBitmapDC* surface = nullptr;
    // What the current paint draws into.
    CLinearBitmap* target = nullptr;

    // The window renderer's working state, filled per paint by the renderer. The last work surface is the
    // saved background: the sector as it was after its static views were painted.
    static constexpr int32_t kSavedBackground = 3;
    CLinearBitmap workSurfaces[4];
    // The paint entries: the view, its clip rectangle and its opaque rectangle (empty when it has none), all
    // sector-local.
    CArray<CViewProperties*, 8> paintViews;
    CArray<CIntRect, 8> paintRects;
    CArray<CIntRect, 8> paintOpaque;
    // Scratch lists of the visible parts of a view; kept between paints.
    CArray<CIntRect, 8> visibleParts[2];

    // z-index -> views overlapping the sector. Ascending z, then filing order, is the order of painting.
    CMap<int32_t, CSectorLevel> levels;
    // The static views whose drawing the saved background holds; only the first cachedCount entries count, and
    // a count of 0 means the list is invalid (the sector is repainted whole and the list rebuilt).
    CArray<CViewProperties*, 8> cachedViews;
    int32_t cachedCount = 0;
    // The part to repaint.
    CViewRect dirtyRect;
    // Link of the map's done list.
    CSector* next = nullptr;

    bool cachedListHolds(const CViewProperties* view) const noexcept;
    void dropCachedList() noexcept { cachedCount = 0; }
    // Files view in its z-index's level unless it is there already.
    void addView(CViewProperties* view);
    // Takes view out of its level (later views move up), or out of any level when its z-index changed since;
    // false when it was not filed here.
    bool removeView(const CViewProperties* view);
    CViewRect windowRect() const noexcept;
};

// Ascending unsigned keys: row << 16 | column walks the grid row by row for every row up to 65535.
struct CSectorKeyOrder
{
    static int compare(uint32_t a, uint32_t b) noexcept { return a < b ? -1 : (b < a ? 1 : 0); }
};

// Sector range of a rectangle; empty (0, -1, 0, -1) when nothing is covered.
struct CSectorRange
{
    int32_t c0 = 0;
    int32_t c1 = -1;
    int32_t r0 = 0;
    int32_t r1 = -1;

    bool isEmpty() const noexcept { return c1 < c0 || r1 < r0; }
    bool contains(int32_t column, int32_t row) const noexcept
    {
        return column >= c0 && column <= c1 && row >= r0 && row <= r1;
    }
};

class CSectorMap : public CPoolObject
{
public:
    using CDirtySet = CMap<uint32_t, uint8_t, CSectorKeyOrder>;

    // Grids reach at most this many columns and rows (keys hold the column in 16 bits).
    static constexpr int32_t kMaxGridSide = 65535;

    // Scale 1, sectors 256 x 128, no sectors.
    CSectorMap() = default;
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;
    ~CSectorMap() { destroy(); }

    // Sets the grid for a window of width x height pixels at a window scale, filing root and its descendants.
    // A grid that keeps its sector size and counts is only adjusted: the last column or row takes its new size,
    // or the surfaces their new scale. A size not finite, below 1 or beyond the i32 range, a scale whose grain
    // is below 1, or a grid of more than kMaxGridSide columns or rows or more than 32768 sectors is refused
    // with a log line, and the map stays as it was; the result says whether the size was taken.
    bool resize(CViewProperties* root, double width, double height, double scale);
    // A view's visible rectangle changed: both areas become dirty, and the view moves from the sectors under the
    // old rectangle to those under the new one.
    void updateView(CViewProperties* view, const CViewRect& oldRect, const CViewRect& newRect);
    // view asks for rect to be repainted (view may be null).
    void markDirty(const CViewRect& rect, const CViewProperties* view);
    // A view was hidden: sectors under rect whose cached list holds it are repainted whole (view may be null).
    void invalidateView(const CViewRect& rect, const CViewProperties* view);
    // A view goes away: its area becomes dirty and it leaves the map.
    void addDirtyRect(const CViewProperties* view, const CViewRect& rect);
    void getSectorRange(const CViewRect& rect, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const;
    CSectorRange sectorRange(const CViewRect& rect) const noexcept;
    // The view under the point, or null. hintMode answers with the first view up from the hit that has a hint
    // (decorative views count only then); skipClickThrough passes over click-through views.
    CViewProperties* findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const;
    // Frees the sectors, spare surfaces, dirty set, render queue and window surface; the map is left without
    // sectors.
    void destroy() noexcept;

    // One renderer thread's next sector: popped from the render queue and linked into the done list under the
    // render lock; null when the queue is empty. more, when given, says whether sectors were left behind it.
    CSector* takeQueuedSector(bool* more = nullptr) noexcept;
    // The sector is dirty again (a paint that failed did not reach it).
    void markDirtyAgain(const CSector& sector) { markSectorDirty(sector); }
    // The dirty rectangle grown to whole points at pointScale pixels a point, rounded, clipped to the map's
    // bounds; all zero when nothing is left.
    CIntRect getDirtyBounds(double pointScale) const noexcept;

    static uint32_t sectorKey(int32_t column, int32_t row) noexcept
    {
        return uint32_t(row) << 16 | uint32_t(column);
    }
    // Merges r into d (the bounding box of both; r alone when d is empty); an empty r changes nothing.
    static void mergeRect(CViewRect& d, const CViewRect& r) noexcept;
    static bool isEmptyRect(const CViewRect& r) noexcept;

    double scale() const noexcept { return m_scale; }
    int32_t sectorWidth() const noexcept { return m_sectorWidth; }
    int32_t sectorHeight() const noexcept { return m_sectorHeight; }
    int32_t columns() const noexcept { return m_columns; }
    int32_t rows() const noexcept { return m_rows; }
    uint8_t sharedSurface() const noexcept { return m_sharedSurface; }
    CLinearBitmapDC& windowSurface() noexcept { return m_windowSurface; }
    const CLinearBitmapDC& windowSurface() const noexcept { return m_windowSurface; }
    int32_t sectorCount() const noexcept { return m_sectors.count(); }
    CSector* sector(int32_t index) const noexcept { return m_sectors[index]; }
    CSector* sectorAt(int32_t column, int32_t row) const noexcept
    {
        return column >= 0 && column < m_columns && row >= 0 && row < m_rows ? m_sectors[row * m_columns + column]
                                                                              : nullptr;
    }

    // The renderer's per-paint state.
    platform::SpinLock& renderLock() noexcept { return m_renderLock; }
    CSector*& doneFirst() noexcept { return m_doneFirst; }
    CSector*& doneLast() noexcept { return m_doneLast; }
    CViewRect& dirtyRect() noexcept { return m_dirtyRect; }
    const CViewRect& dirtyRect() const noexcept { return m_dirtyRect; }
    CDirtySet& dirtySet() noexcept { return m_dirtySet; }
    const CDirtySet& dirtySet() const noexcept { return m_dirtySet; }
    CArray<CSector*, 8>& renderQueue() noexcept { return m_renderQueue; }
    CArray<CLinearBitmapDC*, 8>& surfacePool() noexcept { return m_surfacePool; }
    int64_t& workEstimate() noexcept { return m_workEstimate; }
    int32_t& queuedViewCount() noexcept { return m_queuedViewCount; }

private:
    void markSectorDirty(const CSector& sector);
    // Gives the last column's (or row's) sectors their new extent; true when they changed.
    void resizeEdge(bool lastColumn, int32_t extent);
    struct GridPlan;
    // The grid for a window size and scale; false when there is no usable one.
    static bool planGrid(double width, double height, double scale, GridPlan& plan) noexcept;
    // The same grid at a new window edge or scale: the last column and row resized, the surfaces rescaled.
    void keepGrid(const GridPlan& plan);
    // A new grid: sectors of the old size reused where they fit, all marked dirty, the view tree filed again.
    void rebuildGrid(const GridPlan& plan, CViewProperties* root, double width, double height);
    void placeSector(CSector& sector, const GridPlan& plan, int32_t column, int32_t row);
    CSector* newSector();
    void destroySectors() noexcept;
    void fileViewTree(CViewProperties* root);

    double m_scale = 1.0;
    int32_t m_sectorWidth = 256;
    int32_t m_sectorHeight = 128;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    // Stays 0: every sector owns its surface.
    uint8_t m_sharedSurface = 0;
    CLinearBitmapDC m_windowSurface;
    // Owned, row-major.
    CArray<CSector*, 8> m_sectors;
    platform::SpinLock m_renderLock;
    CSector* m_doneFirst = nullptr;
    CSector* m_doneLast = nullptr;
    CViewRect m_dirtyRect;
    CDirtySet m_dirtySet;
    CArray<CSector*, 8> m_renderQueue;
    // Owned spare surfaces (shared-surface painting only).
    CArray<CLinearBitmapDC*, 8> m_surfacePool;
    int64_t m_workEstimate = 0;
    int32_t m_queuedViewCount = 0;
};

// Appends to list the parts of a outside b: the strip left of b and the strip right of b (a's full height), then
// between them the strips above and below b; empty pieces are left out. a unchanged when they do not overlap.
void subtractRect(const CIntRect& a, const CIntRect& b, CArray<CIntRect, 8>& list);

} // namespace ulm
