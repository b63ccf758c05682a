// The knob's drawing: its layout turned into pixel geometry, the kind of image set it was given (a pointer knob
// with "KnobTeeth", a layered one with "BG", else a frame strip), the frames of that set stacked for the shown
// value, hover level and state, the pointer colour generated from a palette colour, and the mark at the
// parameter's zero. Every layer is a frame of the image set tinted by one of the view's colour slots; the knob
// draws no shapes itself. The preparation runs on the main thread; paint only draws the layers it listed.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CUIParam.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewState.h"
#include "UI/Controls/CKnob.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CKnob";
constexpr double kEpsilon = 2.2204461e-16;
// Glow opacity comes from this slot's colour.
constexpr int32_t kSlotHoverGlow = 4;
constexpr int32_t kSlotPointer = 2;

const char* const kRangeNames[CKnob::kRangeCount] = {
    "Base",     "Indicator", "LED",       "Color",      "ColorHover", "Hairlines",
    "HairlineZero", "KnobPointer", "KnobLight", "KnobTeeth", "KnobStatic", "KnobStaticColor"};

double clamp01(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

// Frame f (0 ... 1) of range (first, last); -1 for an absent range.
int32_t frameAt(const int32_t (&range)[2], double f)
{
    if (range[1] < range[0])
        return -1;
    return int32_t(std::round(range[0] + double(range[1] - range[0]) * f));
}

bool hasRange(const CImageSet* set, const char* name)
{
    return set && set->getRanges().find(CString(name)) != nullptr;
}

} // namespace

void buildKnobPointerRamp(CColor& colour, const double rgb[3])
{
    colour.setOpacity(1.0);
    uint8_t* ramp = colour.editRamp();
    if (!ramp)
        return;
    for (int32_t i = 0; i < CColor::kEntries; ++i)
    {
        const double k = i / 255.0;
        const double c[3] = {rgb[0] * k, rgb[1] * k, rgb[2] * k};
        double hsv[3];
        CColor::rgbToHsv(c, hsv);
        // Dark entries more saturated, the boost fading out over entries 193 ... 242 while brightness rises.
        const double t = clamp01((i - 193) * 0.0204081632653);
        const double h = hsv[0];
        const double s = hsv[1] * (1.0 + 0.65 * (1.0 - t));
        const double v = hsv[2] * (1.0 + 0.35 * t);
        const double x = 6.0 * h;
        const double fl = std::floor(x);
        const double f = x - fl;
        const double p = v * (1.0 - s), q = v * (1.0 - s * f), u = v * (1.0 - s * (1.0 - f));
        double out[3];
        switch (((int32_t(fl) % 6) + 6) % 6)
        {
        case 0: out[0] = v, out[1] = u, out[2] = p; break;
        case 1: out[0] = q, out[1] = v, out[2] = p; break;
        case 2: out[0] = p, out[1] = v, out[2] = u; break;
        case 3: out[0] = p, out[1] = q, out[2] = v; break;
        case 4: out[0] = u, out[1] = p, out[2] = v; break;
        default: out[0] = v, out[1] = p, out[2] = q; break;
        }
        uint8_t* entry = ramp + 4 * i;
        for (int32_t n = 0; n < 3; ++n)
            entry[n] = uint8_t(std::floor(255.0 * clamp01(out[n]) + 0.5));
        entry[3] = 255;
    }
}

CError* CKnob::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (const SDrawRegion* own = drawRegion(1))
        m_imageX = own->ownRect.x, m_imageY = own->ownRect.y;
    getAlignedImageCoords(0, true, 0, 0, 1, m_imageX, m_imageY);

    // Both radii follow the width.
    m_pixelCenterX = m_centerX * total[2];
    m_pixelCenterY = m_centerY * total[3];
    m_pixelInnerRadius = m_innerRadius * total[2];
    m_pixelOuterRadius = m_outerRadius * total[2];

    updateZeroMark();

    CImageSet* set = getImageSet();
    m_imageKind = hasRange(set, "KnobTeeth") ? kKindPointer : hasRange(set, "BG") ? kKindLayered : kKindFrameStrip;
    if (m_imageKind == kKindFrameStrip)
        getImageRange(CString(), m_ranges[0][0], m_ranges[0][1]);
    else
    {
        const int32_t from = m_imageKind == kKindLayered ? kRangeBase : kRangeKnobPointer;
        const int32_t to = m_imageKind == kKindLayered ? kRangeHairlineZero : kRangeKnobStaticColor;
        for (int32_t r = from; r <= to; ++r)
            getImageRange(CString(kRangeNames[r]), m_ranges[r][0], m_ranges[r][1]);
    }
    return nullptr;
}

void CKnob::updateZeroMark()
{
    // The mark for the display value 0 on the rim, unless 0 lies at or near an end or near the middle.
    m_zeroMarkX = m_zeroMarkY = 0;
    if (!m_uiParam)
        return;
    const double d0 = m_uiParam->normToDisplay(0, 0.0);
    const double d1 = m_uiParam->normToDisplay(0, 1.0);
    const double z = -d0 / (d1 - d0);
    if (z >= 0.05 && z <= 0.95 && !(z > 0.45 && z < 0.55))
    {
        const double theta = (225.0 - 270.0 * z) * std::numbers::pi / 180.0;
        m_zeroMarkX = m_imageX + int32_t(std::round(m_pixelOuterRadius * std::cos(theta)));
        m_zeroMarkY = m_imageY - int32_t(std::round(m_pixelOuterRadius * std::sin(theta)));
    }
}

void CKnob::getImageRange(const CString& name, int32_t& first, int32_t& last) const
{
    first = 0;
    last = -1;
    const CImageSet* set = getImageSet();
    if (!set)
        return;
    CString key = name;
    if (key.isEmpty())
        key = stateData && !stateData->fromLook.imageSetRange.isEmpty() ? stateData->fromLook.imageSetRange
                                                                        : getAttrString("image-set-range");
    if (const SImageRange* range = set->getRanges().findValue(key))
    {
        first = int32_t(range->first);
        last = int32_t(range->last);
    }
}

void CKnob::setRawColorSlot(CViewColors* colors, int32_t i, CColor* colour)
{
    if (!colors)
        return;
    colors->setStateSlotName(i, CString("RAW"));
    colors->setRawColor(i, colour);
    colors->markDirty();
}

void CKnob::updatePointerColor()
{
    CViewColors* colors = getColors();
    if (!m_pointerColorMode || !colors || areColorsBorrowed())
        return;
    CDynamicPalette* palette = colors->palette();
    if (!palette && colors->rootSet())
        palette = colors->rootSet()->palette();
    if (!palette)
        return;
    // Without a swatch name the palette's fallback, as a lookup of nothing would give, without its log line.
    CColorSwatch* swatch = m_colorSwatch.resolve();
    const CString* name = swatch ? swatch->findColorName(m_colorIndex) : nullptr;
    const CColor* source = name ? palette->findColor(*name, 0.0) : &palette->getFallbackColor();
    if (!source || int64_t(source->changeCount()) == m_generatedColorSource)
        return;
    double rgb[3] = {1.0, 1.0, 1.0};
    if (const uint8_t* ramp = source->ramp())
        for (int32_t n = 0; n < 3; ++n)
            rgb[n] = ramp[4 * 255 + n] / 255.0;
    buildKnobPointerRamp(m_generatedColor, rgb);
    m_generatedColorSource = int64_t(source->changeCount());
    setRawColorSlot(colors, kSlotPointer, &m_generatedColor);
}

void CKnob::addLayer(int32_t frame, int32_t x, int32_t y, double opacity, int32_t layerIndex)
{
    CImageSet* set = getImageSet();
    if (!set || frame < 0 || frame >= set->getImageCount())
        return;
    CImage* image = set->getImage(frame);
    if (!image || image->layers.count() <= layerIndex)
        return;
    CImageLayer& layer = *image->layers[layerIndex];
    const CColor* colour = CView::getStateColor(getColors(), layer.colorSlot);
    if (SLayerDrawRecord* record = prepareImageRecord(layer, colour, false, false, opacity))
        m_layers.add(SLayer{x, y, record});
}

bool CKnob::preparePaint()
{
    updatePointerColor();
    m_layers.clear();
    const double v = m_shownValue;
    const int32_t x = m_imageX, y = m_imageY;
    const auto at = [this](int32_t range, double f) { return frameAt(m_ranges[range], f); };
    if (m_imageKind == kKindPointer)
    {
        const int32_t(&teeth)[2] = m_ranges[kRangeKnobTeeth];
        const int32_t(&pointer)[2] = m_ranges[kRangeKnobPointer];
        if (at(kRangeKnobStatic, 0.0) >= 0)
            addLayer(m_ranges[kRangeKnobStatic][0], x, y, 1.0);
        // The teeth step once per pointer frame and wrap around.
        const int64_t n = int64_t(teeth[1]) - teeth[0] + 1;
        if (n >= 1)
        {
            const int64_t i = int64_t(std::round(double(pointer[1] - pointer[0]) * v)) % n;
            addLayer(int32_t(teeth[0] + i), x, y, 1.0);
        }
        addLayer(at(kRangeKnobPointer, clamp01(v)), x, y, 1.0);
        if (at(kRangeKnobStaticColor, 0.0) >= 0)
            addLayer(m_ranges[kRangeKnobStaticColor][0], x, y, 1.0);
        addLayer(at(kRangeKnobLight, clamp01(v)), x, y, 1.0);
        return true;
    }

    int32_t first = 0, last = -1;
    getImageRange(CString(), first, last);
    const int32_t s = last >= first ? first : 0;
    // Frames of the layered kind count from the current range's first frame.
    const auto addFrom = [&](int32_t frame, int32_t px, int32_t py, double opacity) {
        if (frame >= 0)
            addLayer(s + frame, px, py, opacity);
    };
    if (m_imageKind == kKindLayered)
    {
        const int32_t deg = int32_t(std::round(270.0 * v));
        addFrom(at(kRangeHairlines, 0.0), x, y, 1.0);
        if (m_zeroMarkX != 0 || m_zeroMarkY != 0)
            addFrom(at(kRangeHairlineZero, 0.0), m_zeroMarkX, m_zeroMarkY, 1.0);
        addLayer(s, x, y, 1.0);
        if (std::fabs(m_hoverLevel) > kEpsilon * std::fabs(m_hoverLevel))
        {
            const CColor* glow = CView::getStateColor(getColors(), kSlotHoverGlow);
            addFrom(at(kRangeColorHover, 0.0), x, y, m_hoverLevel * (glow ? glow->opacity() : 1.0));
        }
        // The grip repeats every 10 degrees of travel.
        addFrom(at(kRangeBase, clamp01(((deg + 45) % 10) / 9.0)), x, y, 1.0);
        addFrom(at(kRangeLED, clamp01(deg / 270.0)), x, y, 1.0);
        addFrom(at(kRangeColor, 0.0), x, y, 1.0);
        addFrom(at(kRangeIndicator, clamp01(deg / 270.0)), x, y, 1.0);
        return true;
    }

    // A frame strip: an optional background at frame 200, the value's frame (two layers), the range's first
    // frame's third layer on top. The range's start is counted once.
    if (CImageSet* set = getImageSet(); set && set->getImageCount() >= 201)
        addLayer(200, x, y, 1.0);
    const int32_t frame = at(0, clamp01(v));
    if (frame >= 0)
    {
        addLayer(frame, x, y, 1.0, 0);
        addLayer(frame, x, y, 1.0, 1);
    }
    addLayer(s, x, y, 1.0, 2);
    return true;
}

void CKnob::paint(CPaintContext& context)
{
    CIntRect clip;
    if (!context.target || !getRegionClip(context, 1, clip))
        return;
    for (const SLayer& layer : m_layers)
        CRaster::drawLayer(*context.target, *layer.record, layer.x - context.originX, layer.y - context.originY, clip);
}

} // namespace ulm
