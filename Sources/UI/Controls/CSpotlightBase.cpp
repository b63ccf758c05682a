#include "UI/Controls/CSpotlightBase.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CSpotlightBase";

// The table's end value over v: the approximation at x = 7.
constexpr double kEndFactor = 0.0017196962734455372;
// Table entries per unit of (1.5 d / radius)^2: 100 / 7.
constexpr double kEntriesPerUnit = 14.285714285714285;

} // namespace

CObject* CSpotlightBase::create() { return new CSpotlightBase; }

CSpotlightBase::~CSpotlightBase() = default;

CError* CSpotlightBase::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_brightness = getAttrDouble("brightness");
    m_windowSizeCentre = getAttrBool("use-window-size-center");
    m_centreX = 0.5;
    m_centreY = 0.5;
    m_radius = 0.0;
    m_geometryDirty = true;
    m_strength = -1.0;
    // The window's palette is the root view's; without one there is no light to draw.
    const CView* root = getRootCView();
    CViewColors* colours = root ? root->getColors() : nullptr;
    CDynamicPalette* palette = colours ? colours->palette() : nullptr;
    m_colour = palette ? palette->findColor(getAttrString("color"), 0.0) : nullptr;
    return nullptr;
}

CError* CSpotlightBase::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_geometryDirty = true;
    return nullptr;
}

double CSpotlightBase::geometryValue(const CString& text, double reference) const
{
    if (CString::matchWildcard(text, CString("*%")))
        return text.mid(0, text.length() - 1).toDouble(0.0) * 0.01 * reference;
    return text.toDouble(0.0) * getVisualScale();
}

void CSpotlightBase::computeGeometry()
{
    const double* own = lastTotalRect();
    const CView* root = getRootCView();
    const double* sized = m_windowSizeCentre && root ? root->lastTotalRect() : own;
    m_centreX = geometryValue(getAttrString("center-x"), sized[2]) + geometryValue(getAttrString("offset-x"), own[0]);
    m_centreY = geometryValue(getAttrString("center-y"), sized[3]) + geometryValue(getAttrString("offset-y"), own[1]);
    m_radius = geometryValue(getAttrString("radius"), std::max(own[2], own[3]));
}

void CSpotlightBase::buildTable(double v, double* table) noexcept
{
    for (int32_t i = 0; i < kTableSize - 1; ++i)
    {
        const double x = 0.07 * i;
        table[i] = v * (11.768513091756 - x) /
                   (0.7445819484211781 * i + 11.768513091756 + (x * x + 5.82967906616499) * x * x);
    }
    table[kTableSize - 1] = v * kEndFactor;
}

bool CSpotlightBase::preparePaint()
{
    if (m_geometryDirty)
    {
        m_geometryDirty = false;
        computeGeometry();
    }
    // The draw opacity scales the light like every other drawing; at 1 this is the colour's own strength.
    const double v = (m_colour ? m_colour->opacity() : 0.0) * 32768.0 * m_brightness * effectiveDrawOpacity;
    if (std::fabs(m_strength - v) <= (std::fabs(v) + std::fabs(m_strength)) * 2.2204461e-16)
        return true;
    m_strength = v;
    buildTable(v, m_table);
    for (int32_t i = 0; i < kTableSize - 1; ++i)
        m_slopes[i] = m_table[i + 1] - m_table[i];
    return true;
}

void CSpotlightBase::paint(CPaintContext& context)
{
    // A radius of 0 or not a number gives no usable falloff: nothing is drawn, as without a colour.
    if (!m_colour || !context.target || !(std::fabs(m_radius) > 0.0) || !std::isfinite(m_radius))
        return;
    const CIntRect clip = CRaster::clipToSurface(*context.target, context.clip);
    if (clip.w < 1 || clip.h < 1)
        return;
    const uint32_t light = CRaster::resolveColor(*m_colour, 255);
    const int32_t lr = int32_t(light & 0xFF), lg = int32_t(light >> 8 & 0xFF), lb = int32_t(light >> 16 & 0xFF);
    const double q = (1.5 / m_radius) * (1.5 / m_radius) * kEntriesPerUnit;
    const double* total = lastTotalRect();
    const double cx = total[0] + m_centreX;
    const double cy = total[1] + m_centreY;
    const double endValue = m_table[kTableSize - 1];
    for (int32_t y = clip.y; y < clip.y + clip.h; ++y)
    {
        const double dy = double(y + context.originY) - cy;
        const double rowPart = dy * dy * q;
        uint32_t* row = context.target->row(y);
        for (int32_t x = clip.x; x < clip.x + clip.w; ++x)
        {
            const double dx = double(x + context.originX) - cx;
            const double p = dx * dx * q + rowPart;
            double weight = endValue;
            if (p < 100.0)
            {
                const int32_t idx = int32_t(p);
                weight = m_table[idx] + m_slopes[idx] * (p - idx);
            }
            // Between no light and the full colour: a brightness above 1 or below 0 would wrap the bytes.
            const int32_t a = int32_t(std::clamp(weight, 0.0, 32768.0));
            const uint32_t pixel = row[x];
            const int32_t r = int32_t(pixel & 0xFF), g = int32_t(pixel >> 8 & 0xFF), b = int32_t(pixel >> 16 & 0xFF);
            const uint32_t nr = uint32_t(r + (((lr - r) * a) >> 15)) & 0xFF;
            const uint32_t ng = uint32_t(g + (((lg - g) * a) >> 15)) & 0xFF;
            const uint32_t nb = uint32_t(b + (((lb - b) * a) >> 15)) & 0xFF;
            row[x] = (pixel & 0xFF000000u) | nr | ng << 8 | nb << 16;
        }
    }
}

} // namespace ulm
