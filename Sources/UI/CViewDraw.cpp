// The view's drawing functions: one view painted into one sector with its opacity and look cross-fade, fills,
// lines and highlights clipped to its draw regions, image-set frames drawn through pooled layer records, and
// the graph painters' selection. Painting runs on the renderer's worker threads and only reads the view and
// its colour set (resolved and given its colour states by the preparation before).
#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CGraphPainter.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CView";

// Below this a view is painted over a copy of what lies beneath and mixed back.
constexpr double kOpaqueOpacity = 0.99;
// A look whose weight in a morph is at most this is not painted.
constexpr double kMorphSkip = 0.01;

// Layers drawn without a colour keep their own pixels (coverage and tone layers come out white).
const CColor& untinted()
{
    // A function-local static is initialised once even when several workers arrive together, and
    // it is only read afterwards.
    static const CColor colour;
    return colour;
}

// The largest pos + k * tile not greater than edge (tile > 0).
int64_t gridStart(int64_t pos, int64_t tile, int64_t edge)
{
    // Division truncates towards zero, so a negative distance is rounded down by hand. With pos
    // 10, tile 8 and edge 0, k is -2 and the start is -6; truncation would give -1 and start at 2,
    // leaving pixels 0 and 1 bare.
    const int64_t d = edge - pos;
    const int64_t k = d >= 0 ? d / tile : -((-d + tile - 1) / tile);
    return pos + k * tile;
}

int32_t clampToInt(int64_t v)
{
    // Positions far outside the sector are pinned to the ends of the range, where a plain cast
    // would wrap them to some other place.
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// The clip starts at 0, 0 because it counts in pixels of the sector's surface; positions of the
// view become such pixels by subtracting the origin. The layers point into the sector, so the
// context must not outlive it.
CPaintContext::CPaintContext(CSector& sector) noexcept
    : originX(sector.x), originY(sector.y), width(sector.width), height(sector.height),
      clip{0, 0, sector.width, sector.height}, target(sector.surface),
      opacityLayer(&sector.workSurfaces[kOpacityLayer]), fromLookLayer(&sector.workSurfaces[kFromLookLayer]),
      toLookLayer(&sector.workSurfaces[kToLookLayer])
{
}

// ---- One view into one sector

void CView::paintLook(CPaintContext& context, const CString* range, const CString* colorState)
{
    context.lookRange = range;
    // A borrowed set keeps its owner's state, which the colour reads take straight from the set.
    // For an own set the index travels in the context, because selecting a state here would write
    // to a set that other workers are reading.
    if (m_colors && !m_colorsBorrowed)
    {
        // The preparation selected every look's state; one it missed paints in the state selected last.
        const int32_t found = m_colors->findState(colorState ? *colorState : emptyString());
        context.colorState = found >= 0 ? found : m_colors->currentState();
    }
    paint(context);
}

void CView::drawWithOpacity(CPaintContext& context)
{
    CLinearBitmap* const target = context.target;
    if (!target)
        return;
    // Target and clip are saved because the layers below replace the target and paint() receives
    // the context by reference.
    const CIntRect clip = context.clip;
    const double opacity = CViewBasePlacement::effectiveOpacity;
    const bool translucent = opacity < kOpaqueOpacity && context.opacityLayer;
    if (translucent)
    {
        // The copy lets the view's soft edges mix with the real background, and pixels the view
        // leaves alone come back unchanged when the layer is mixed in.
        CRaster::copyBitmapRect(*context.opacityLayer, *target, clip);
        context.target = context.opacityLayer;
    }

    SViewStateData* state = stateData;
    if (!state || !state->morphing || !context.fromLookLayer || !context.toLookLayer)
        paintLook(context, state ? &state->fromLook.imageSetRange : nullptr,
                  state ? &state->fromLook.colorState : nullptr);
    else
    {
        // Each look is painted over a copy of what it covers and mixed in by its weight; a look that would
        // hardly show is left out.
        const double progress = state->morphProgress;
        // This is the opacity layer for a translucent view and the sector's surface otherwise, so
        // the cross-fade is finished before the view's own opacity is applied.
        CLinearBitmap* const layer = context.target;
        context.lookRange = &state->fromLook.imageSetRange;
        // At progress 0.25 the old look goes in with weight 0.75 and the new one with 0.25. At
        // 0.995 the old look's weight of 0.005 is below the limit and its painting is saved.
        if (1.0 - progress > kMorphSkip)
        {
            CRaster::copyBitmapRect(*context.fromLookLayer, *layer, clip);
            context.target = context.fromLookLayer;
            paintLook(context, &state->fromLook.imageSetRange, &state->fromLook.colorState);
            CRaster::blendBitmap(*layer, *context.fromLookLayer, clip, 1.0 - progress);
        }
        context.lookRange = &state->toLook.imageSetRange;
        if (progress > kMorphSkip)
        {
            // This copy is taken after the old look was mixed in, so the new look is painted over
            // that result.
            CRaster::copyBitmapRect(*context.toLookLayer, *layer, clip);
            context.target = context.toLookLayer;
            paintLook(context, &state->toLook.imageSetRange, &state->toLook.colorState);
            CRaster::blendBitmap(*layer, *context.toLookLayer, clip, progress);
        }
    }

    context.target = target;
    context.clip = clip;
    if (m_debugArea)
        drawHighlight(context, 1);
    // The saved clip is the rectangle that was copied at the start; outside it the layer holds
    // nothing that belongs to this view.
    if (translucent)
        CRaster::blendBitmap(*target, *context.opacityLayer, clip, opacity);
}

bool CView::getRegionClip(const CPaintContext& context, int32_t region, CIntRect& out) const
{
    // Region 1 is answered with the current clip and no lookup. Other regions are cut to that
    // clip, and a region that does not exist gives false. out is meant to be read only after true.
    if (region == 1)
    {
        out = context.clip;
        return context.clip.w > 0 && context.clip.h > 0;
    }
    const SDrawRegion* r = drawRegion(region);
    return r && intersectClip(*r, context.originX, context.originY, context.clip, out);
}

void CView::drawHighlight(CPaintContext& context, int32_t region) const
{
    const SDrawRegion* r = drawRegion(region);
    CIntRect rect;
    // The region is intersected directly, region 1 included, since getRegionClip() would hand back
    // the whole clip for it instead of the region's own rectangle.
    if (context.target && r && intersectClip(*r, context.originX, context.originY, context.clip, rect))
        CRaster::invertRect(*context.target, rect, 255, 255, 255, 64);
}

// ---- Fills, lines and colours

const CColor* CView::getStateColor(const CPaintContext& context, int32_t slot) const
{
    if (!m_colors)
        return nullptr;
    // An own set is read in the context's state because a morph paints two looks, each in its own
    // state, from the same tables.
    return m_colors->stateColorAt(m_colorsBorrowed ? m_colors->currentState() : context.colorState, slot);
}

const CColor* CView::getImageSlotColor(const CPaintContext& context, int32_t slot) const
{
    if (!m_colors)
        return nullptr;
    return m_colors->imageSlotColorAt(m_colorsBorrowed ? m_colors->currentState() : context.colorState, slot);
}

void CView::fillRect(CPaintContext& context, int32_t region, const CColor* colour, int32_t entry) const
{
    // The disabled colour replaces whatever the caller passed, and without a colour set nothing is
    // filled. It is read as last resolved, because painting must not trigger a lookup.
    if (isEffectivelyDisabled)
        colour = m_colors ? m_colors->resolvedDisabledColor() : nullptr;
    CIntRect rect;
    if (!colour || !context.target || !getRegionClip(context, region, rect))
        return;
    CRaster::fillRect(*context.target, rect, *colour, entry, effectiveDrawOpacity);
}

void CView::drawLine(CPaintContext& context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const CColor* colour,
                     int32_t entry, double factor) const
{
    if (!colour || !context.target)
        return;
    // Opacity in 15-bit fixed point, where 32768 is fully opaque: factor 0.5 with a colour opacity
    // of 0.5 gives 8192. Lines too faint for the raster are dropped here.
    const int32_t a15 = roundToInt<int32_t>(factor * 32768.0 * colour->opacity());
    if (a15 < CRaster::kMinA15)
        return;
    const uint32_t pixel = CRaster::resolveColor(*colour, entry);
    const int32_t r = int32_t(pixel & 0xFF), g = int32_t(pixel >> 8 & 0xFF), b = int32_t(pixel >> 16 & 0xFF);
    const CIntRect& clip = context.clip;
    // Lines run along one axis only. When the x values differ, y1 is not read and the line lies at
    // y0; two equal points take the vertical path and give a single pixel.
    const bool horizontal = x0 != x1;
    // Along the line (a) and across it (c), in target pixels.
    const int64_t c = horizontal ? int64_t(y0) - context.originY : int64_t(x0) - context.originX;
    const int64_t cLow = horizontal ? clip.y : clip.x;
    const int64_t cHigh = cLow + (horizontal ? clip.h : clip.w);
    if (c < cLow || c >= cHigh)
        return;
    const int64_t origin = horizontal ? context.originX : context.originY;
    const int64_t aLow = horizontal ? clip.x : clip.y;
    // Unlike cHigh this is the last pixel inside the clip, not the one after it. With a clip from
    // 0 of width 100, a line from 90 to 130 becomes 90 to 99.
    const int64_t aHigh = aLow + (horizontal ? clip.w : clip.h) - 1;
    // The ends may come in either order. The subtraction is done in 64 bits, so extreme
    // coordinates cannot overflow before they are cut to the clip.
    const int64_t from = std::max<int64_t>(std::min(horizontal ? x0 : y0, horizontal ? x1 : y1) - origin, aLow);
    const int64_t to = std::min<int64_t>(std::max(horizontal ? x0 : y0, horizontal ? x1 : y1) - origin, aHigh);
    if (to < from)
        return;
    if (horizontal)
        CRaster::drawHLine(*context.target, int32_t(from), int32_t(to), int32_t(c), r, g, b, a15);
    else
        CRaster::drawVLine(*context.target, int32_t(c), int32_t(from), int32_t(to), r, g, b, a15);
}

// ---- Image-set frames

CImage* CView::selectFrame(int32_t frame, bool relative) const
{
    if (!m_imageSet)
        return nullptr;
    int64_t index = frame;
    if (relative)
    {
        // A range set by the current look goes before the view's own attribute. If findRange()
        // returns 12, relative frame 3 means image 15.
        const bool fromLook = stateData && !stateData->fromLook.imageSetRange.isEmpty();
        index += m_imageSet->findRange(fromLook ? stateData->fromLook.imageSetRange
                                                : getAttrString(CString("image-set-range")));
    }
    if (index < 0 || index >= m_imageSet->getImageCount())
        return nullptr;
    CImage* image = m_imageSet->getImage(int32_t(index));
    // An image without layers counts as no frame, so callers may read layers[0] of whatever they
    // get.
    return image && image->layers.count() > 0 ? image : nullptr;
}

void CView::prepareImageSetState(SImageRecords& records, int32_t frame, bool relative, bool keepOpacity,
                                 const CColor* colourOverride, double opacity)
{
    // Clearing comes first, so a missing frame leaves an empty list, which drawImageRecords()
    // takes as nothing to draw.
    records.records.clear();
    CImage* image = selectFrame(frame, relative);
    if (!image)
        return;
    for (int32_t i = 0; i < image->layers.count(); ++i)
    {
        CImageLayer& layer = *image->layers[i];
        // A disabled view tints every layer with its disabled colour instead.
        const CColor* colour = nullptr;
        // The override reaches the first layer only; the others keep the colour of their slot. For
        // a disabled view prepareImageRecord() replaces both.
        if (i == 0 && colourOverride)
            colour = colourOverride;
        else if (!isEffectivelyDisabled)
            colour = CView::getImageSlotColor(m_colors, layer.colorSlot);
        // A layer that gets no record is left out and the rest of the frame is still prepared.
        if (SLayerDrawRecord* record = prepareImageRecord(layer, colour, false, keepOpacity, opacity))
            records.records.add(record);
    }
}

SLayerDrawRecord* CView::prepareImageRecord(CImageLayer& layer, const CColor* colour, bool text, bool keepOpacity,
                                            double opacity)
{
    if (!m_sharedData)
        return nullptr;
    SLayerDrawRecord* record = m_sharedData->drawRecords().take();
    if (!record)
        return nullptr;
    // These two readers may look names up again and so change the set, which ties this function to
    // the preparation; painting uses the resolved variants.
    if (isEffectivelyDisabled)
        colour = !m_colors ? nullptr : text ? m_colors->disabledTextColor() : m_colors->disabledColor();
    m_sharedData->drawRecords().queueLayerRender(*record, layer, colour ? *colour : untinted(), keepOpacity,
                                      opacity * effectiveDrawOpacity, getVisualScale());
    return record;
}

void CView::drawImageRecords(CPaintContext& context, const SImageRecords& records, int32_t x, int32_t y,
                             int32_t region, bool tileX, bool tileY) const
{
    if (records.records.count() == 0 || !context.target)
        return;
    CIntRect clip;
    if (!getRegionClip(context, region, clip))
        return;
    // The first layer's size is the tile size for the whole frame.
    const int64_t tileWidth = records.records[0]->width;
    const int64_t tileHeight = records.records[0]->height;
    // A tile of size zero would divide by zero in gridStart() and give the loops a step that never
    // ends.
    if ((tileX && tileWidth == 0) || (tileY && tileHeight == 0))
        return;
    // Tiles lie on the grid position + k x tile size and cover the sector; an axis without tiling has one.
    const int64_t x0 = tileX ? gridStart(x, tileWidth, context.originX) : x;
    // With x 10, tiles 100 wide and a sector from 256 to 512, the columns start at 210, 310, 410
    // and 510. Without tiling the end is x0 + 1, so the loop runs once.
    const int64_t x1 = tileX ? int64_t(context.originX) + context.width : x0 + 1;
    const int64_t stepX = tileX ? tileWidth : 1;
    const int64_t y0 = tileY ? gridStart(y, tileHeight, context.originY) : y;
    const int64_t y1 = tileY ? int64_t(context.originY) + context.height : y0 + 1;
    const int64_t stepY = tileY ? tileHeight : 1;
    // All layers of one tile are drawn before the next tile, in list order, so later layers cover
    // earlier ones.
    for (int64_t ty = y0; ty < y1; ty += stepY)
        for (int64_t tx = x0; tx < x1; tx += stepX)
            for (const SLayerDrawRecord* record : records.records)
                CRaster::drawLayer(*context.target, *record, clampToInt(tx - context.originX),
                                   clampToInt(ty - context.originY), clip);
}

void CView::getAlignedImageCoords(int32_t frame, bool relative, int32_t alignH, int32_t alignV, int32_t region,
                                  int32_t& x, int32_t& y)
{
    if (region == 0)
        CObject::logWithContext(CString("getAlignedImageCoords CLIP 0"), getFullName());
    const CImage* image = selectFrame(frame, relative);
    const SDrawRegion* r = drawRegion(region);
    // Without a frame or region x and y keep their values, so the caller has to set them
    // beforehand.
    if (!image || !r)
        return;
    const CImageLayer& layer = *image->layers[0];
    const double k = layer.inverseScale * getVisualScale();
    const auto align = [](int32_t mode, int32_t start, int32_t extent, double size) {
        // The size is truncated before aligning, as in getFrameSize(). For a region from 20 with
        // extent 100 and a drawn size of 30, mode 1 gives 90, mode 0 gives 55 and other modes give
        // 20.
        const int64_t drawn = int64_t(std::trunc(size));
        if (mode == 1)
            return clampToInt(int64_t(start) + extent - drawn);
        if (mode == 0)
            return clampToInt(int64_t(start) + roundToInt<int64_t>((double(extent) - double(drawn)) * 0.5));
        return start;
    };
    x = align(alignH, r->ownRect.x, r->ownRect.w, k * (double(layer.width) + layer.extraWidth));
    y = align(alignV, r->ownRect.y, r->ownRect.h, k * (double(layer.height) + layer.extraHeight));
}

void CView::getFrameSize(int32_t frame, bool relative, int32_t& width, int32_t& height, bool scaled)
{
    width = height = 0;
    const CImage* image = selectFrame(frame, relative);
    if (!image)
        return;
    const CImageLayer& layer = *image->layers[0];
    // The first layer stands for the frame. A width of 40 plus 2 extra, inverse scale 0.5 and
    // visual scale 1.5 give 31 when scaled (31.5 truncated) and 21 when not.
    const double k = layer.inverseScale * (scaled ? getVisualScale() : 1.0);
    width = saturateToInt<int32_t>(std::trunc(k * (double(layer.width) + layer.extraWidth)));
    height = saturateToInt<int32_t>(std::trunc(k * (double(layer.height) + layer.extraHeight)));
}

void CView::getFrameColor(int32_t frame, bool relative, const CColor*& colour, int32_t& tone)
{
    colour = nullptr;
    tone = 0;
    const CImage* image = selectFrame(frame, relative);
    if (!image)
        return;
    const CImageLayer& layer = *image->layers[0];
    colour = CView::getStateColor(m_colors, layer.colorSlot);
    tone = layer.meanTone;
}

// ---- Draw regions placed by controls

void CView::alignRectToPixels(int32_t region, const double* rect)
{
    // Regions below 2 are refused, because region 1 is the base that the others are placed
    // against.
    SDrawRegion* r = region >= 2 ? drawRegion(region) : nullptr;
    if (!r)
        return;
    CIntRect own = pixelRect(rect);
    if (const SDrawRegion* total = drawRegion(1))
    {
        // rect is relative to region 1: a left edge at 5 with region 1 starting at 300 ends up at
        // 305.
        own.x = clampToInt(int64_t(own.x) + total->ownRect.x);
        own.y = clampToInt(int64_t(own.y) + total->ownRect.y);
    }
    r->ownRect = own;
    // The parent's clipped rectangle is read as it is now, so a clip parent has to be placed
    // before the regions inside it.
    r->clippedRect = r->clipParent ? intersectPixelRects(own, r->clipParent->clippedRect) : own;
}

void CView::clearDrawRegion(int32_t region)
{
    // Only the rectangles are emptied; the region keeps its clip parent and can be placed again
    // with alignRectToPixels().
    if (SDrawRegion* r = region >= 2 ? drawRegion(region) : nullptr)
        r->ownRect = r->clippedRect = CIntRect{};
}

// ---- Graph painters

void CView::prepareGraphPainter(CGraphDrawRecord& record, bool filled, bool secondForm, bool gradient, uint32_t n,
                                double p1, double p2, double p3) const
{
    record.painter = selectGraphPainter(record.count, filled, secondForm, gradient, record.brush);
    if (record.count < 2)
        return;
    // The opacity is multiplied in place, so a record must be prepared once per filling; a second
    // call would apply the view's opacity twice.
    record.opacity *= effectiveDrawOpacity;
    // Only this combination gets the gradient and the entry index; for the others the record keeps
    // what the caller put there.
    if (filled && secondForm && gradient)
    {
        record.gradient = CGraphGradient{m_lastTotal[3], m_lastTotal[1], p1, p2, p3};
        record.entryIndex = n;
    }
}

void CView::callDrawHandler(CPaintContext& context, const CGraphDrawRecord& record) const
{
    // The negated origin moves the graph into the sector's pixels: in a sector starting at 256, an
    // x of 300 lands at 44.
    if (record.painter && context.target)
        record.painter(*context.target, record, -context.originX, -context.originY, context.clip);
}

// ---- Attributes

CError* CView::attrImageSet(CAttribute&)
{
    CImageSetObject* object = nullptr;
    if (CError* error = findObjectByAttr(object, CString("image-set"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // When no object is found and no error is raised, the image set is cleared, and selectFrame()
    // then yields no frame.
    m_imageSet = object ? object->getImageSet() : nullptr;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttribute&)
{
    // Another range can select a frame of another size, so the content size is brought up to date
    // before the repaint is asked for.
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    return nullptr;
}

CError* CView::attrDebugArea(CAttribute& value)
{
    // Only bool and int values can switch the highlight on; a value of another type, such as a
    // string, switches it off.
    const bool on = value.type() == CAttribute::kTypeBool || value.type() == CAttribute::kTypeInt
                        ? value.getBool(false)
                        : false;
    if (on == m_debugArea)
        return nullptr;
    m_debugArea = on;
    invalidate();
    return nullptr;
}

} // namespace ulm
