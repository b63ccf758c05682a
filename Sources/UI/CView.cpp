/*
 * Turns the layout rectangles of a view into pixel regions for drawing and keeps its colour set,
 * scroll ratios, hover and gradient animation in step with them. init must come first: it finds
 * the root, the parent, the shared window data and the colour set that the other methods use. Each
 * layout change then enters through handleViewAreaUpdate, which refreshes the regions, tells the
 * root's sector map and sends events, while prepareForPaint picks the colour state before drawing.
 * The sector map belongs to the root, and a colour set may be shared between views by reference
 * count.
 */
#include "UI/CView.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CView";

// 20 / pi: the gradient swings between 0 and 1 with a period of pi^2 / 10 seconds.
constexpr double kGradientRate = 6.366197723675814;
// Shifts the sine so that the swing starts at its lowest point, position 0.
constexpr double kHalfPi = 1.5707963267948966;

// Rounds to 1/128 of a pixel first, so that a value a hair below a half, left there by layout
// arithmetic, snaps as the half does: 2.4999 becomes 320 / 128 = 2.5 and then 3, where a single
// rounding would give 2. Results beyond the int32_t range saturate.
int32_t snapToPixel(double v)
{
    return saturateToInt<int32_t>(roundHalfAway(roundHalfAway(128.0 * v) / 128.0));
}

CViewRect toViewRect(const double* r)
{
    return CViewRect{r[0], r[1], r[2], r[3]};
}

} // namespace

// Snaps the edges, not the size, so that two rectangles sharing an edge in layout units also meet
// in pixels. With x 10.4 and width 10.4 the edges are 10 and 21 and the width becomes 11; a
// neighbour starting at 20.8 starts at pixel 21, without gap or overlap.
CIntRect pixelRect(const double* rect)
{
    const int32_t left = snapToPixel(rect[0]);
    const int32_t top = snapToPixel(rect[1]);
    const int32_t right = snapToPixel(rect[0] + rect[2]);
    const int32_t bottom = snapToPixel(rect[1] + rect[3]);
    return CIntRect{left, top, right - left, bottom - top};
}

// The order of the arguments matters when nothing is shared: the result then has no size but keeps
// the position of a. Rectangles that merely touch count as disjoint.
CIntRect intersectPixelRects(const CIntRect& a, const CIntRect& b)
{
    const int32_t nx = std::max(a.x, b.x);
    const int32_t ny = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.w, b.x + b.w);
    const int32_t bottom = std::min(a.y + a.h, b.y + b.h);
    if (right <= nx || bottom <= ny)
        return CIntRect{a.x, a.y, 0, 0};
    return CIntRect{nx, ny, right - nx, bottom - ny};
}

CObject* CView::create()
{
    return new CView;
}

// The event names must stay equal to those used when listening: init listens for
// "dynamic-palette-updated" and attrIsGradientAnimated for "gradient-timer".
void CView::setupClass(CClassRecord& record)
{
    CViewBaseCtlEvents::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CView, "color", attrColor);
    ULM_BIND_ATTR(record, kUnit, CView, "debug-area", attrDebugArea);
    ULM_BIND_ATTR(record, kUnit, CView, "image-set", attrImageSet);
    ULM_BIND_ATTR(record, kUnit, CView, "image-set-range", attrImageSetRange);
    ULM_BIND_ATTR(record, kUnit, CView, "is-gradient-animated", attrIsGradientAnimated);
    ULM_BIND_EVENT(record, kUnit, CView, "close-window", onCloseWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "drop-files", onDropFiles);
    ULM_BIND_EVENT(record, kUnit, CView, "dynamic-palette-updated", onDynamicPaletteUpdated);
    ULM_BIND_EVENT(record, kUnit, CView, "gradient-timer", onGradientTimer);
    ULM_BIND_EVENT(record, kUnit, CView, "minimize-window", onMinimizeWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "pre-close-window", onPreCloseWindow);
    ULM_BIND_EVENT(record, kUnit, CView, "popup-closed", onPopupClosed);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-created", onPopupCreated);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-result", onPopupResult);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-toggle", onPopupToggle);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "show-message", onShowMessage);
    ULM_BIND_EVENT(record, kUnit, CView, "request-view-area-updates", onRequestViewAreaUpdates);
}

// The colour set is not released here; detachFromParent gives that reference back.
CView::~CView()
{
    m_drawRegions.clear();
    delete m_sectorMap;
    m_sectorMap = nullptr;
}

CError* CView::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CViewBase::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const bool isRoot = CViewBasePlacement::parentView == nullptr;
    // Just the root gets a sector map; the other views reach it through m_rootView.
    if (isRoot)
    {
        delete m_sectorMap;
        m_sectorMap = new CSectorMap;
    }
    if (CError* error = findObjectChecked(m_sharedData, CString("ui.window-shared-data")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_autoRatio[0] = getAttrBool("is-auto-ratio-x");
    m_autoRatio[1] = getAttrBool("is-auto-ratio-y");
    m_debugArea = false;

    if (m_colors)
    {
        if (!m_colorsBorrowed)
            CViewColors::release(m_colors);
        m_colors = nullptr;
    }
    const CString& shared = getAttrString("shared-color");
    // The view named by "shared-color" must already have its colour set, so its init has to run
    // before this one; otherwise init fails. The root ignores the attribute and makes its own set.
    if (!isRoot && !shared.isEmpty())
    {
        auto* owner = dynamic_cast<CView*>(findObject(shared));
        if (!owner || !owner->m_colors)
            return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CView_init_NoSharedColor Unable to find shared color.");
        m_colors = owner->m_colors;
        // This reference keeps the set alive when its owner detaches first; the release in
        // detachFromParent pairs with it.
        m_colors->retain();
        m_colorsBorrowed = true;
    }
    else
    {
        m_colors = new CViewColors(fullName);
        m_colorsBorrowed = false;
    }
    const CString& disabled = getAttrString("disabled-color");
    if (!disabled.isEmpty())
        m_colors->setDisabledNames(disabled);

    m_rootView = dynamic_cast<CView*>(rootView);
    if (!m_rootView)
        return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CView_init_NoRootView Unable to find root view.");
    // The root alone connects its colour set to the palette and listens for palette changes; a
    // missing palette makes its init fail.
    if (isRoot)
    {
        CDynamicPalette* palette = nullptr;
        if (CError* error = findObjectChecked(palette, CString("ui.palette")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        m_colors->setPalette(palette);
        listenObject(palette->getFullName(), CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
        m_windowDraggable = getAttrBool("is-window-draggable");
        m_parentView = nullptr;
    }
    else
    {
        m_parentView = dynamic_cast<CView*>(getParent());
        if (!m_parentView)
            return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CView_init_NoSectorMap Unable to find sector map.");
    }
    // handleViewAreaUpdate relies on this order: region 0 is the view's clip rectangle and region
    // 1 its total rectangle. Regions added later start at index 2.
    addDrawRegion();
    addDrawRegion();
    // The prefix, state and slot names below belong to the set's owner. A borrower going on would
    // overwrite them for every view sharing the set.
    if (m_colorsBorrowed)
        return nullptr;

    // The root's set must exist by now, so the root is initialised before its descendants. For the
    // root itself this passes its own set.
    m_colors->setRootSet(m_rootView->m_colors);
    m_colors->setPrefix(CString("Panel"));
    // The base look's colour state; the state record brings its own with the looks.
    m_colors->selectState(getAttrString("color-state"));
    CPtrArray<CString> pieces;
    // A piece's position is its slot number, so an unnamed slot is written as "." to hold its
    // place: "a|.|b" names slot 0 "a", leaves slot 1 empty and names slot 2 "b".
    getAttrString("color-slots").split('|', pieces, true, true);
    for (int32_t i = 0; i < pieces.count(); ++i)
        m_colors->setImageSlotName(i, *pieces[i] == "." ? CString() : *pieces[i]);
    return nullptr;
}

CError* CView::postInit()
{
    if (CError* error = CViewBase::postInit())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::initChilds()
{
    if (CError* error = CViewBase::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The root asks for the layout after the base class has dealt with the children, and the
    // renderer hears "content-ready" after that request. An error in either step keeps
    // "view-ready" from being sent.
    if (m_rootView == this)
    {
        if (CError* error = requestViewAreaUpdate())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CWindowRenderer* renderer = getWindowRenderer())
            if (CError* error = renderer->runEvent(CString("content-ready")))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    if (CError* error = sendEvent(CString("view-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The path is read from the root and resolved from there, so the views of one tree all get the
// same window. Null before init has found the root, or when the root names no window.
CObject* CView::findWindowObject() const
{
    if (!m_rootView)
        return nullptr;
    const CString& path = m_rootView->getAttrString("window");
    return path.isEmpty() ? nullptr : m_rootView->findObject(path);
}

// Reads the stored frame time, not a clock, so animations that sample it during one frame agree.
// It is 0 until init has found the shared data.
double CView::getCurrentTime()
{
    return m_sharedData ? m_sharedData->frameTime : 0.0;
}

CWindowRenderer* CView::getWindowRenderer() const
{
    return dynamic_cast<CWindowRenderer*>(findWindowObject());
}

// Region 0 has no clip parent, and each later region is clipped by it. Returns the index of the
// new region.
int32_t CView::addDrawRegion()
{
    SDrawRegion* region = m_drawRegions.addNew();
    if (m_drawRegions.count() > 1)
        region->clipParent = m_drawRegions[0];
    return m_drawRegions.count() - 1;
}

// Moves the region into coordinates that start at the given origin, then cuts it with clip. A
// region at x 100, 50 wide, with origin 90 spans 10 to 60; a clip from 0 to 30 leaves x 10 and
// width 20. The sums use 64 bits so that far-off positions cannot overflow. When nothing is left,
// out keeps its old content.
bool CView::intersectClip(const SDrawRegion& region, int32_t originX, int32_t originY, const CIntRect& clip,
                          CIntRect& out)
{
    const int64_t x0 = std::max<int64_t>(int64_t(region.clippedRect.x) - originX, clip.x);
    const int64_t y0 = std::max<int64_t>(int64_t(region.clippedRect.y) - originY, clip.y);
    const int64_t x1 = std::min<int64_t>(int64_t(region.clippedRect.x) - originX + region.clippedRect.w,
                                         int64_t(clip.x) + clip.w);
    const int64_t y1 = std::min<int64_t>(int64_t(region.clippedRect.y) - originY + region.clippedRect.h,
                                         int64_t(clip.y) + clip.h);
    if (x1 <= x0 || y1 <= y0)
        return false;
    out = CIntRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

// Moves the opaque rectangle to the given origin without clipping it. out is left alone when the
// region has no opaque part.
bool CView::getOpaqueRect(const SDrawRegion& region, int32_t originX, int32_t originY, CIntRect& out)
{
    if (!region.opaque)
        return false;
    out = CIntRect{region.opaqueRect.x - originX, region.opaqueRect.y - originY, region.opaqueRect.w,
                   region.opaqueRect.h};
    return true;
}

// Both arrays hold x, y, width and height. The steps depend on their order: the regions come
// first, then the sector map and the change test, which need the previous rectangles, then the
// stored copies, and last the events, whose listeners may destroy this view.
CError* CView::handleViewAreaUpdate(const double* total, const double* clip)
{
    const CString& fullName = getFullName();
    if (CError* error = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (m_drawRegions.count() >= 2)
    {
        SDrawRegion* clipRegion = m_drawRegions[0];
        SDrawRegion* totalRegion = m_drawRegions[1];
        clipRegion->ownRect = pixelRect(clip);
        clipRegion->clippedRect = clipRegion->ownRect;
        totalRegion->ownRect = pixelRect(total);
        totalRegion->clippedRect = intersectPixelRects(totalRegion->ownRect, clipRegion->clippedRect);

        // Cleared on each run, so that a border that is gone, or an inside that is empty or
        // clipped away, leaves no opaque rectangle from an earlier layout in use.
        totalRegion->opaque = false;
        if (area && area->hasOpaqueBorder())
        {
            double inner[4] = {total[0], total[1], total[2], total[3]};
            area->applyOpaqueBorder(inner);
            if (inner[2] >= 1e-5 && inner[3] >= 1e-5)
            {
                const double x0 = std::max(inner[0], clip[0]);
                const double y0 = std::max(inner[1], clip[1]);
                const double x1 = std::min(inner[0] + inner[2], clip[0] + clip[2]);
                const double y1 = std::min(inner[1] + inner[3], clip[1] + clip[3]);
                if (x1 - x0 > 0.0 && y1 - y0 > 0.0 && x1 - x0 >= 1e-5 && y1 - y0 >= 1e-5)
                {
                    totalRegion->opaque = true;
                    totalRegion->opaqueRect = CIntRect{
                        saturateToInt<int32_t>(std::floor(x0)), saturateToInt<int32_t>(std::floor(y0)),
                        saturateToInt<int32_t>(std::ceil(x1 - x0)), saturateToInt<int32_t>(std::ceil(y1 - y0))};
                }
            }
        }
        // Further regions keep their own rectangle and are just clipped anew, which is why region
        // 0 has to be current by now.
        for (int32_t i = 2; i < m_drawRegions.count(); ++i)
        {
            SDrawRegion* region = m_drawRegions[i];
            region->clippedRect = region->clipParent
                                      ? intersectPixelRects(region->ownRect, region->clipParent->clippedRect)
                                      : region->ownRect;
        }
    }
    // m_lastClip still holds the previous clip here, and the sector map needs both the old and the
    // new one. Storing the new rectangles first would lose the old place of the view.
    if (m_rootView && m_rootView->m_sectorMap)
        m_rootView->m_sectorMap->updateView(this, toViewRect(m_lastClip), toViewRect(clip));

    bool changed = false;
    for (int32_t i = 0; i < 4; ++i)
        changed = changed || !nearlyEqual(clip[i], m_lastClip[i]) || !nearlyEqual(total[i], m_lastTotal[i]);
    std::copy(clip, clip + 4, m_lastClip);
    std::copy(total, total + 4, m_lastTotal);

    // Runs on each layout report of the root, even when its rectangles are unchanged, unlike
    // "view-area-update" below.
    if (m_rootView == this)
        if (CWindowRenderer* renderer = getWindowRenderer())
            if (CError* error = renderer->runEvent(CString("update-window-bounds")))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    if (changed && m_sendAreaUpdates)
        if (CError* error = sendEvent(CString("view-area-update")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    // A listener destroyed this view (it goes when the layout run's report is over): it reports nothing more.
    if (isDestroyDeferred())
        return nullptr;
    if (!isScrollable)
        return nullptr;
    for (int32_t axis = 0; axis < 2; ++axis)
        if (m_autoRatio[axis])
            if (CError* error = applyAutoRatio(axis))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// Sets the visible share of the content along one axis and pulls the offset back into range. With
// 300 visible of 1200 the ratio is 0.25, so an offset of 0.9 is lowered to 0.75. Content smaller
// than 1 gets ratio 1, which also avoids dividing by zero.
CError* CView::applyAutoRatio(int32_t axis)
{
    if (!area)
        return nullptr;
    const double visible = area->clipRect()[2 + axis];
    const double compact = area->value(axis == 0 ? kVarCompactWidth : kVarCompactHeight);
    double ratio = compact >= 1.0 ? visible / compact : 1.0;
    // A ratio above 0.99 counts as everything visible, so 995 of 1000 becomes 1 and a positive
    // offset goes back to 0.
    ratio = std::clamp(ratio, 0.0, 1.0);
    if (ratio > 0.99)
        ratio = 1.0;
    const CString offsetName(axis == 0 ? "offset-x" : "offset-y");
    const double offset = getAttrDouble(offsetName);
    if (CError* error = setAttrDouble(CString(axis == 0 ? "ratio-x" : "ratio-y"), ratio, true))
        return error;
    if (offset > 1.0 - ratio)
        if (CError* error = setAttrDouble(offsetName, 1.0 - ratio, true))
            return error;
    return nullptr;
}

// Has an effect on the root alone, as other views have no sector map. The rectangle passed is
// therefore the root's own last total one.
CError* CView::invalidateHiddenView(const double*, CViewBasePlacement* view)
{
    // Hiding repaints the whole window: what lay beneath may reach well beyond the hidden view.
    if (m_sectorMap)
        m_sectorMap->invalidateView(toViewRect(m_lastTotal), dynamic_cast<CView*>(view));
    return nullptr;
}

CError* CView::onVisibilityChanged()
{
    // The layout run's listeners may destroy this view or an ancestor: it goes when this call is over, and a
    // view on its way out takes no hover (the pointer would rest on a name that is gone).
    CDestroyGuard guard(this);
    if (CError* error = requestViewAreaUpdate())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (isGoing())
        return nullptr;
    if (CError* error = refreshHover())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::refreshHover()
{
    // The pointer stays put while this view comes under it or leaves from under it: the hover follows as on
    // a move. A drag keeps the hover it has, and a change elsewhere (another window, views beside this one)
    // is not this view's to make.
    CWindowRenderer* renderer = getWindowRenderer();
    CWindowSharedData* shared = renderer ? renderer->sharedData.get() : nullptr;
    if (!shared || !renderer->isMouseInside || !shared->captureViewPath.isEmpty())
        return nullptr;
    CView* top = shared->findViewAt(renderer, false, false);
    // Decorative views take no hover: the nearest ancestor that is not decorative gets it, or none
    // when top ends up null.
    while (top && top->isDecorative())
        top = top->getParentCView();
    const CString& name = getFullName();
    bool wasHovered = false;
    for (const CString* hovered : shared->hoverChain)
        wasHovered = wasHovered || *hovered == name;
    // wasHovered covers a view that has gone from under the pointer, the second test one that has
    // come under it. If neither holds, the hover stays as it is.
    if (!wasHovered && !CWindowRenderer::isViewWithin(top, this))
        return nullptr;
    return shared->updateTopView(top);
}

// Takes effect with the next change of the rectangles; the current ones are not reported at once.
CError* CView::onRequestViewAreaUpdates()
{
    m_sendAreaUpdates = true;
    return nullptr;
}

void CView::detachFromParent()
{
    if (m_colors)
    {
        // Borrowers hold a reference of their own, so the set outlives this view while they use it.
        CViewColors::release(m_colors);
        // Other methods test for null, so a paint, attribute or palette event that still arrives
        // after detaching does not touch the released set.
        m_colors = nullptr;
    }
    // Marks the place the view leaves as dirty before the base class detaches it, since this needs
    // both its area and the root's map.
    if (area && m_rootView && m_rootView->m_sectorMap)
        m_rootView->m_sectorMap->addDirtyRect(this, toViewRect(area->clipRect()));
    CViewBase::detachFromParent();
}

// This method hides the base class field of the same name, so the field has to be qualified.
bool CView::isClickThrough() const
{
    return CViewBaseCtlEvents::isClickThrough;
}

bool CView::isVisibleInLayout() const
{
    return area && area->isVisible();
}

// Gives the clip rectangle in whole pixels from the last layout report, not the total one. It is
// empty while there are no regions.
CViewRect CView::visibleRect() const
{
    if (m_drawRegions.count() == 0)
        return CViewRect{};
    const CIntRect& r = m_drawRegions[0]->clippedRect;
    return CViewRect{double(r.x), double(r.y), double(r.w), double(r.h)};
}

// Null for an index out of range, a child that is not a CView, or one whose init has not yet set
// its parent.
CViewProperties* CView::childView(int32_t i) const
{
    auto* child = i >= 0 && i < getChildCount() ? dynamic_cast<CView*>(getChild(i)) : nullptr;
    return child && child->m_parentView ? child : nullptr;
}

// The morph target is selected first and the look state last, so that the look state is the
// selected one when the set updates. A borrower leaves this to the set's owner.
void CView::prepareForPaint(const CString& lookState, const CString* morphTargetState)
{
    if (!m_colors || m_colorsBorrowed)
        return;
    if (morphTargetState)
        m_colors->selectState(*morphTargetState);
    m_colors->selectState(lookState);
    m_colors->update();
}

const CColor* CView::getStateColor(CViewColors* set, int32_t slot)
{
    return set ? set->stateColor(slot) : nullptr;
}

// slot counts from 0 in the order of the names in "color-slots".
const CColor* CView::getImageSlotColor(CViewColors* set, int32_t slot)
{
    return set ? set->imageSlotColor(slot) : nullptr;
}

// Ignored for a borrowed set, whose prefix is the owner's to choose.
CError* CView::attrColor(CAttribute& value)
{
    if (m_colorsBorrowed || !m_colors)
        return nullptr;
    m_colors->setPrefix(value.getString());
    invalidate();
    return nullptr;
}

// Marking the set dirty computes no colours yet; prepareForPaint updates the set.
CError* CView::onDynamicPaletteUpdated()
{
    if (m_colors)
        m_colors->markDirty();
    invalidate();
    return nullptr;
}

// Switching on starts the swing at the current frame time. Switching off does not stop listening
// here: the next onGradientTimer call puts the position back to 0 and then stops. Each child that
// is a CView gets the same setting and passes it on; an unchanged value ends the walk.
CError* CView::attrIsGradientAnimated(CAttribute& value)
{
    const bool on = value.getBool();
    if (on == m_gradientAnimated)
        return nullptr;
    m_gradientAnimated = on;
    if (on)
    {
        m_gradientStart = getCurrentTime();
        listenWindowRender(CString("gradient-timer"));
    }
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* child = dynamic_cast<CView*>(getChild(i)))
            if (CError* error = child->setAttrInt(CString("is-gradient-animated"), on ? 1 : 0, true))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::onGradientTimer()
{
    if (!m_colors)
        return nullptr;
    if (m_gradientAnimated)
    {
        // At the start the sine is -1 and t is 0. After pi^2 / 40 seconds, about 0.25, t is 0.5,
        // and after about 0.49 it reaches 1 and turns back.
        const double t = 0.5 + 0.5 * std::sin((getCurrentTime() - m_gradientStart) * kGradientRate - kHalfPi);
        if (!nearlyEqual(t, m_colors->gradientPosition()))
            m_colors->setGradientPosition(t);
    }
    else
    {
        if (m_colors->gradientPosition() != 0.0)
            m_colors->setGradientPosition(0.0);
        unlistenWindowRender(CString("gradient-timer"));
    }
    invalidate();
    return nullptr;
}

// A plain view draws nothing of its own here.
void CView::paint(CPaintContext&) {}

} // namespace ulm
