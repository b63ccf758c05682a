// The window renderer's frames: each render tick runs the layout, moves what the views marked into the sector map
// and asks the platform window for a paint of it; each paint prepares the dirty sectors on the main thread,
// resamples the image layers they need, paints the sectors (on worker threads too when there is enough work) and
// presents them on the platform window. While nothing of the platform window can be seen the ticks ask for no
// paint; shown again, it is painted once, whole.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/CStartup.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/Rounding.h"
#include "Other/CParamInterfaceClient.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/Clock.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CSectorMap.h"
#include "UI/CValueNetwork.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewState.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

// Views fainter or smaller than this are not painted.
constexpr double kMinOpacity = 0.005;
constexpr double kMinExtent = 0.1;
// A view at least this opaque hides what lies beneath its opaque rectangle.
constexpr double kOpaque = 0.99;
// Work units: a pixel is one, a view entry 400; a worker joins for each 600000.
constexpr int64_t kWorkPerEntry = 400;
constexpr double kWorkPerTask = 600000.0;

std::atomic<int32_t> g_processorOverride{0};

bool isEmpty(const CIntRect& r) noexcept { return r.w <= 0 || r.h <= 0; }

CIntRect intersect(const CIntRect& a, const CIntRect& b) noexcept
{
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    if (x1 <= x0 || y1 <= y0)
        return CIntRect{int32_t(x0), int32_t(y0), 0, 0};
    return CIntRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

bool isDisabledInTree(const CViewBasePlacement* view) noexcept
{
    for (; view; view = view->parentView)
        if (view->isDisabled)
            return true;
    return false;
}

double seconds(uint64_t nanos) { return double(nanos) * 1e-9; }

// The sectors under rect paint all their views again on their next paint.
void dropSavedBackgrounds(CSectorMap& map, const CViewRect& rect)
{
    const CSectorRange range = map.sectorRange(rect);
    for (int32_t row = range.r0; row <= range.r1; ++row)
        for (int32_t column = range.c0; column <= range.c1; ++column)
            if (CSector* sector = map.sectorAt(column, row))
                sector->dropCachedList();
}

} // namespace

// One paint worker: paints queued sectors of its renderer until none is left.
class CWindowRendererThread final : public CWorkerThread
{
public:
    explicit CWindowRendererThread(CWindowRenderer& renderer) noexcept : m_renderer(renderer) {}

    CError* run() override
    {
        while (m_renderer.renderNextSector())
        {
        }
        return nullptr;
    }

private:
    CWindowRenderer& m_renderer;
};

// ---- Sizing the paint

int32_t CWindowRenderer::maxPaintTasks(int32_t processors) noexcept
{
    const int32_t n = std::max(processors, 1);
    return std::min(int32_t(std::ceil(0.37 * n)), 9) - 1;
}

int32_t CWindowRenderer::paintTasks(int64_t work, int32_t maxTasks) noexcept
{
    return std::max(0, std::min(maxTasks, roundToInt<int32_t>(double(work) / kWorkPerTask)));
}

int32_t CWindowRenderer::paintProcessorCount() noexcept
{
    const int32_t forced = g_processorOverride.load(std::memory_order_relaxed);
    return forced > 0 ? forced : CWorkerThreadPool::processorCount();
}

void CWindowRenderer::setPaintProcessorCount(int32_t count) noexcept
{
    g_processorOverride.store(count, std::memory_order_relaxed);
}

// ---- Render tick

CError* CWindowRenderer::pollInterface()
{
    if (isMainWindow)
        if (auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client"))))
            if (CParamInterfaceClientConnector* connector = client->getConnector())
                return connector->pollBase();
    return nullptr;
}

CError* CWindowRenderer::onRenderTimer()
{
    CWindowSharedData* shared = sharedData.get();
    if (shared)
        shared->updateFrameTime();
    // What the answers run may take the window down: that waits for the end of the frame.
    CDestroyGuard guard(this);
    checkHeldPress();
    // Keys typed ahead of a field that has opened since reach it.
    if (m_content && !isGoing())
        m_content->flushHeldKeys();
    if (isGoing())
        return nullptr;
    if (CError* error = pollInterface())
        return fail(error);
    // Nothing is asked of the platform window before it was painted once.
    if (paintCount == 0)
        return nullptr;
    if (CError* error = sendEvent(CString("render")))
        return fail(error);
    if (CError* error = collectDirtyAreas())
        return fail(error);
    if (isFrameSyncPending)
    {
        // The dirty sectors wait for a later tick.
        syncNativeFrame();
        return nullptr;
    }
    // Hidden, the sectors stay dirty (the views' marks are merged into them, so nothing grows) and are painted
    // once when the window shows again.
    if (isWindowHidden || !sectorMap || sectorMap->dirtySet().isEmpty())
        return nullptr;
    requestDisplay(sectorMap->getDirtyBounds(getBackingScale()), 1, 1);
    return nullptr;
}

CError* CWindowRenderer::onWindowHidden(CAttributeMap& arguments)
{
    isWindowHidden = true;
    if (windowinput::argBool(arguments, "is-unmapped"))
    {
        if (CError* error = hideOwnWindows())
            return fail(error);
        return nullptr;
    }
    // Shown again under a covering: the own windows come back all the same.
    showOwnWindows();
    return nullptr;
}

CError* CWindowRenderer::onWindowShown()
{
    showOwnWindows();
    if (!isWindowHidden)
        return nullptr;
    isWindowHidden = false;
    // Before its first paint the window paints whole anyway.
    if (paintCount == 0 || !contentView)
        return nullptr;
    // What changed while hidden is in the dirty sectors; the window system may have lost the rest of its pixels.
    if (CError* error = collectDirtyAreas())
        return fail(error);
    const double b = getBackingScale();
    const platform::PointRect frame = contentView->frame();
    contentView->invalidate(platform::PixelRect{0, 0, platform::pointsToPixels(frame.w, b),
                                                platform::pointsToPixels(frame.h, b)});
    return nullptr;
}

CError* CWindowRenderer::collectDirtyAreas()
{
    if (!windowView || !windowView->area || !sectorMap)
        return nullptr;
    if (CError* error = windowView->requestViewAreaUpdate())
        return fail(error);
    CValueNetwork* network = windowView->area->network();
    CAreaQueue* queue = network ? network->detachQueue(kRepaintQueue) : nullptr;
    if (!queue)
        return nullptr;
    for (CViewArea* area : *queue)
    {
        auto* view = area ? dynamic_cast<CView*>(area->handler()) : nullptr;
        if (!view)
            continue;
        if (view->isWholeDirty || view->dirtyRects.isEmpty())
        {
            const double* clip = area->clipRect();
            const CViewRect rect{clip[0], clip[1], clip[2], clip[3]};
            // The root marked whole asks for the whole window (a palette or style change every view draws with):
            // no saved background may stand in for views drawn before it, whether or not the root draws itself.
            if (view == windowView && view->isWholeDirty)
                dropSavedBackgrounds(*sectorMap, rect);
            sectorMap->markDirty(rect, view);
        }
        else
            for (const SViewRect& r : view->dirtyRects)
                sectorMap->markDirty(CViewRect{r.x, r.y, r.width, r.height}, view);
        view->isWholeDirty = false;
        view->dirtyRects.clear();
    }
    CValueNetwork::releaseQueue(queue);
    return nullptr;
}

void CWindowRenderer::requestDisplay(const platform::PixelRect& rect, int32_t sx, int32_t sy)
{
    const double b = getBackingScale();
    const double s = 1.0 / b;
    const int64_t x = roundToInt<int64_t>(rect.x * double(sx) * s);
    const int64_t y = roundToInt<int64_t>(rect.y * double(sy) * s);
    const int64_t w = roundToInt<int64_t>(rect.w * double(sx) * s);
    const int64_t h = roundToInt<int64_t>(rect.h * double(sy) * s);
    if (w <= 0 || h <= 0 || !contentView)
        return;
    // The platform window counts in pixels: the whole points, back at the backing scale.
    const int32_t left = saturateToInt<int32_t>(std::floor(double(x) * b));
    const int32_t top = saturateToInt<int32_t>(std::floor(double(y) * b));
    const int32_t right = saturateToInt<int32_t>(std::ceil(double(x + w) * b));
    const int32_t bottom = saturateToInt<int32_t>(std::ceil(double(y + h) * b));
    contentView->invalidate(platform::PixelRect{left, top, right - left, bottom - top});
}

// ---- Paint

CError* CWindowRenderer::onPaint(CAttributeMap& arguments)
{
    const uint64_t start = platform::monotonicRawNanos();
    CWindowSharedData* shared = sharedData.get();
    if (shared)
    {
        shared->updateFrameTime();
        shared->hidInfo.lastX = shared->hidInfo.x;
        shared->hidInfo.lastY = shared->hidInfo.y;
    }
    const bool first = paintCount == 0;
    ++paintCount;
    if (first)
    {
        if (CError* error = updateVisualScale(false))
            return fail(error);
        if (CError* error = sendEvent(CString("render")))
            return fail(error);
    }
    if (CError* error = collectDirtyAreas())
        return fail(error);
    if (first)
        syncNativeFrame();
    if (!sectorMap)
        return nullptr;

    CArray<CSector*, 8>& queue = sectorMap->renderQueue();
    queue.clear();
    sectorMap->doneFirst() = sectorMap->doneLast() = nullptr;
    sectorMap->workEstimate() = 0;
    sectorMap->queuedViewCount() = 0;
    // Prepared last row first, each row right to left; painted in the reverse order.
    CSectorMap::CDirtySet& dirty = sectorMap->dirtySet();
    for (auto* node = dirty.last(); node; node = CSectorMap::CDirtySet::prev(node))
    {
        const uint32_t key = node->key;
        CSector* sector = sectorMap->sectorAt(int32_t(key & 0xFFFF), int32_t(key >> 16));
        if (!sector)
            continue;
        prepareSector(*sector);
        if (sector->paintViews.isEmpty())
            continue;
        queue.add(sector);
        sectorMap->queuedViewCount() += sector->paintViews.count();
    }
    dirty.clear();
    std::reverse(queue.begin(), queue.end());

    if (!queue.isEmpty())
    {
        const int32_t maxTasks = maxPaintTasks(paintProcessorCount());
        if (shared)
            shared->prepare(uint32_t(maxTasks));
        const int64_t work = sectorMap->workEstimate() + kWorkPerEntry * sectorMap->queuedViewCount();
        if (CError* error = paintQueuedSectors(paintTasks(work, maxTasks)))
            return fail(error);
    }

    const double b = getBackingScale();
    const double px = arguments.getOrAdd("x").getDouble() * b;
    const double py = arguments.getOrAdd("y").getDouble() * b;
    const double pw = arguments.getOrAdd("width").getDouble() * b;
    const double ph = arguments.getOrAdd("height").getDouble() * b;
    CIntRect paint{roundToInt<int32_t>(px), roundToInt<int32_t>(py), roundToInt<int32_t>(pw), roundToInt<int32_t>(ph)};
    const CIntRect dirtyBounds = sectorMap->getDirtyBounds(b);
    if (!isEmpty(dirtyBounds))
        paint = isEmpty(paint) ? dirtyBounds : platform::unitePixelRects(paint, dirtyBounds);
    sectorMap->dirtyRect() = CViewRect{};

    if (contentView)
    {
        // What this paint rendered may lie outside the area asked for (a paint of an area the window system
        // exposed takes every dirty view with it): it goes to the window now, or nothing would show it.
        const CSectorRange range =
            sectorMap->sectorRange(CViewRect{double(paint.x), double(paint.y), double(paint.w), double(paint.h)});
        for (int32_t row = range.r0; row <= range.r1; ++row)
            for (int32_t column = range.c0; column <= range.c1; ++column)
                if (CSector* sector = sectorMap->sectorAt(column, row); sector && sector->surface)
                    sector->surface->drawToContext(contentView, paint);
    }

    if (first)
    {
        char line[96];
        std::snprintf(line, sizeof line, "First render time: %.4f s @ %.4f s",
                      seconds(platform::monotonicRawNanos() - start), getSecondsSinceStart());
        logWithContext(CString(line), getFullName());
    }
    // The platform window draws what it is given: there is no drawing mode to set up.
    isLayerSetupPending = false;
    return nullptr;
}

CError* CWindowRenderer::addPaintJob(CWorkerThreadPool& pool)
{
    return pool.addJob(new CWindowRendererThread(*this));
}

CError* CWindowRenderer::paintQueuedSectors(int32_t tasks)
{
    if (tasks > 0)
    {
        CWorkerThreadPool pool;
        CError* error = nullptr;
        for (int32_t i = 0; i < tasks && !error; ++i)
            error = addPaintJob(pool);
        if (!error)
        {
            pool.startJobs();
            while (renderNextSector())
            {
            }
            error = pool.waitJobs(true);
        }
        pool.release();
        if (error)
        {
            // What the failed paint did not reach is painted by a later one.
            CSector* sector = nullptr;
            while ((sector = sectorMap->takeQueuedSector()))
                sectorMap->markDirtyAgain(*sector);
            return error;
        }
        return nullptr;
    }
    while (renderNextSector())
    {
    }
    return nullptr;
}

void CWindowRenderer::prepareSector(CSector& sector)
{
    CIntRect clip{0, 0, sector.width, sector.height};
    if (sector.cachedCount > 0)
    {
        // Over a saved background only the dirty part is painted again.
        const CViewRect& d = sector.dirtyRect;
        if (CSectorMap::isEmptyRect(d))
            clip = CIntRect{};
        else
        {
            const int64_t left = saturateToInt<int32_t>(std::floor(d.x)) - int64_t(sector.x);
            const int64_t top = saturateToInt<int32_t>(std::floor(d.y)) - int64_t(sector.y);
            const int64_t right = saturateToInt<int32_t>(std::ceil(d.x + d.w)) - int64_t(sector.x);
            const int64_t bottom = saturateToInt<int32_t>(std::ceil(d.y + d.h)) - int64_t(sector.y);
            clip = intersect(CIntRect{int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(right - left, 0, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(bottom - top, 0, INT32_MAX))},
                             CIntRect{0, 0, sector.width, sector.height});
        }
    }
    sector.paintRect = clip;
    sector.paintViews.clear();
    sector.paintRects.clear();
    sector.paintOpaque.clear();
    for (CArray<CIntRect, 8>& list : sector.visibleParts)
        list.reserve(1);
    if (isEmpty(clip))
        return;

    for (auto& level : sector.levels)
        for (CViewProperties* entry : level.value)
        {
            auto* view = dynamic_cast<CView*>(entry);
            CViewArea* area = view ? view->area : nullptr;
            if (!area || !area->isVisible() || view->CViewBasePlacement::effectiveOpacity < kMinOpacity ||
                !(area->clipRect()[2] > kMinExtent) || !(area->clipRect()[3] > kMinExtent))
                continue;
            const SDrawRegion* region = view->drawRegion(0);
            CIntRect viewClip;
            if (!region || !CView::intersectClip(*region, sector.x, sector.y, clip, viewClip))
                continue;
            // Once per paint. The count starts again when the window is realised again, so any other mark
            // than this paint's is stale (a negative one: the view is being prepared).
            if (view->paintStamp != paintCount && view->paintStamp >= 0)
            {
                view->paintStamp = -1;
                view->isEffectivelyDisabled = isDisabledInTree(view);
                const SViewStateData* state = view->stateData;
                if (state && state->morphing)
                    view->prepareForPaint(state->fromLook.colorState, &state->toLook.colorState);
                else
                    view->prepareForPaint(state ? state->fromLook.colorState : emptyString());
                view->isPrepared = view->preparePaint();
                view->paintStamp = paintCount;
            }
            if (!view->isPrepared)
                continue;
            CIntRect opaque{};
            const SDrawRegion* total = view->drawRegion(1);
            if (view->CViewBasePlacement::effectiveOpacity >= kOpaque && view->effectiveDrawOpacity >= kOpaque && total &&
                view->getCoverOpacity() >= kOpaque)
                if (!CView::getOpaqueRect(*total, sector.x, sector.y, opaque))
                    opaque = CIntRect{};
            sectorMap->workEstimate() += int64_t(viewClip.w) * viewClip.h;
            sector.paintViews.add(view);
            sector.paintRects.add(viewClip);
            sector.paintOpaque.add(opaque);
            for (CArray<CIntRect, 8>& list : sector.visibleParts)
                list.reserve(uint32_t(sector.paintViews.count()) + 1);
        }
}

void CWindowRenderer::renderSector(CSector& sector)
{
    CLinearBitmap* bitmap = sector.surface;
    if (!bitmap || !bitmap->pixels())
        return;
    CLinearBitmap& background = sector.workSurfaces[CSector::kSavedBackground];
    const bool restored = sector.cachedCount > 0 && background.pixels();
    if (restored)
        CRaster::copyBitmapRect(*bitmap, background, sector.paintRect);
    else
    {
        // The saved-view list is built again by this paint.
        sector.cachedCount = 0;
        sector.cachedViews.clear();
    }
    bool saved = restored;
    bool prefix = restored;
    bool copiedAtDynamic = false;

    CPaintContext context(sector);
    const int32_t n = sector.paintViews.count();
    CArray<CIntRect, 8>& parts = sector.visibleParts[0];
    CArray<CIntRect, 8>& next = sector.visibleParts[1];
    for (int32_t i = 0; i < n; ++i)
    {
        auto* view = static_cast<CView*>(sector.paintViews[i]);
        const CIntRect& viewClip = sector.paintRects[i];
        if (view->CViewBasePlacement::isDynamic)
        {
            if (!saved)
            {
                // Everything below the first dynamic view is the background the next paints start from.
                CRaster::copyBitmap(background, *bitmap);
                saved = true;
                copiedAtDynamic = true;
            }
            context.clip = viewClip;
            view->drawWithOpacity(context);
            prefix = false;
            continue;
        }
        if (prefix && sector.cachedListHolds(view))
            continue;
        if (!saved)
        {
            sector.cachedViews.add(view);
            sector.cachedCount = sector.cachedViews.count();
        }
        // What opaque static views above it cover, up to the next dynamic view, is not painted.
        parts.clear();
        parts.add(viewClip);
        for (int32_t j = i + 1; j < n && !parts.isEmpty(); ++j)
        {
            if (static_cast<CView*>(sector.paintViews[j])->CViewBasePlacement::isDynamic)
                break;
            const CIntRect& opaque = sector.paintOpaque[j];
            if (isEmpty(opaque))
                continue;
            next.clear();
            for (const CIntRect& part : parts)
                subtractRect(part, opaque, next);
            std::swap(parts, next);
        }
        for (const CIntRect& part : parts)
        {
            context.clip = part;
            view->drawWithOpacity(context);
        }
    }
    // A background built by this paint without a dynamic view is the whole sector.
    if (!restored && !copiedAtDynamic && sector.cachedCount > 0)
        CRaster::copyBitmap(background, *bitmap);
    sector.dirtyRect = CViewRect{};
}

bool CWindowRenderer::renderNextSector()
{
    bool more = false;
    CSector* sector = sectorMap ? sectorMap->takeQueuedSector(&more) : nullptr;
    if (!sector)
        return false;
    if (sector->surface && !sector->surface->pixels())
        if (CError* error = sector->surface->setSize(sector->nominalWidth, sector->nominalHeight, true))
        {
            CError::log(error);
            CError::release(error);
        }
    renderSector(*sector);
    return more;
}

} // namespace ulm
