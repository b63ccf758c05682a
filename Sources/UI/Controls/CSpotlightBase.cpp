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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    m_palette = colours ? colours->palette() : nullptr;
    m_colour = m_palette ? m_palette->findColor(getAttrString("color"), 0.0) : nullptr;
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
    // A palette colour's record can be replaced when the palette changes: look it up again (a name the palette
    // lacked at init keeps the fallback, logged once).
    if (m_palette && m_colour != &m_palette->getFallbackColor())
        m_colour = m_palette->findColor(getAttrString("color"), 0.0);
    // The draw opacity scales the light like every other drawing; at 1 this is the colour's own strength.
    const double v = (m_colour ? m_colour->opacity() : 0.0) * 32768.0 * m_brightness * effectiveDrawOpacity;
    if (std::fabs(m_strength - v) <= (std::fabs(v) + std::fabs(m_strength)) * 2.2204461e-16)
        return true;
    m_strength = v;
    buildTable(v, m_table);
    for (int32_t i = 0; i < kTableSize - 1; ++i)
        m_slopes[i] = m_table[i + 1] - m_table[i];
    m_slopes[kTableSize - 1] = 0.0;
    return true;
}

namespace {

// Kept between no light and the full colour: a brightness above 1 or below 0 would wrap the bytes.
inline int32_t blendFactor(double weight) noexcept { return int32_t(std::clamp(weight, 0.0, 32768.0)); }

// c + (((l - c) a) >> 15) for R, G and B of one pixel; alpha kept.
inline uint32_t blendPixel(uint32_t pixel, uint32_t light, int32_t a) noexcept
{
    uint32_t out = pixel & 0xFF000000u;
    for (int32_t shift = 0; shift < 24; shift += 8)
    {
        const int32_t c = int32_t(pixel >> shift & 0xFF), l = int32_t(light >> shift & 0xFF);
        out |= (uint32_t(c + (((l - c) * a) >> 15)) & 0xFF) << shift;
    }
    return out;
}

#if defined(__SSE2__)
// The light's R, G, B as 16-bit lanes of two pixels, alpha lanes 0.
inline __m128i lightLanes(uint32_t light) noexcept
{
    return _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(light & 0x00FFFFFFu)), _mm_setzero_si128());
}

// blendPixel on two pixels as 16-bit lanes, with factors below 32768 in every 32-bit lane of f0 (first pixel)
// and f1: the madd of (d, d) by (a, 0) is d a in 32 bits, signed. Alpha lanes differ by 0 and stay.
inline __m128i towardLight(__m128i c16, __m128i light16, __m128i f0, __m128i f1) noexcept
{
    const __m128i colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i diff = _mm_and_si128(_mm_sub_epi16(light16, c16), colourLanes);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(diff, diff), f0), 15);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(diff, diff), f1), 15);
    return _mm_add_epi16(c16, _mm_packs_epi32(lo, hi));
}
#endif

// n pixels blended at one factor: the floor of the light beyond the table's reach.
void blendSpan(uint32_t* p, int32_t n, uint32_t light, int32_t a) noexcept
{
    if (a == 0 || n < 1)
        return;
    int32_t i = 0;
#if defined(__SSE2__)
    if (a < 32768)
    {
        const __m128i light16 = lightLanes(light);
        const __m128i f = _mm_set1_epi32(a);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i lo = towardLight(_mm_unpacklo_epi8(pixels, zero), light16, f, f);
            const __m128i hi = towardLight(_mm_unpackhi_epi8(pixels, zero), light16, f, f);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; i < n; ++i)
        p[i] = blendPixel(p[i], light, a);
}

} // namespace

void CSpotlightBase::paint(CPaintContext& context)
{
    // A radius of 0, not a number, or so small that the falloff's scale overflows gives no usable falloff:
    // nothing is drawn, as without a colour.
    if (!m_colour || !context.target || !(std::fabs(m_radius) > 0.0) || !std::isfinite(m_radius))
        return;
    const double q = (1.5 / m_radius) * (1.5 / m_radius) * kEntriesPerUnit;
    if (!std::isfinite(q))
        return;
    const CIntRect clip = CRaster::clipToSurface(*context.target, context.clip);
    if (clip.w < 1 || clip.h < 1)
        return;
    const uint32_t light = CRaster::resolveColor(*m_colour, 255) & 0x00FFFFFFu;
    const double* total = lastTotalRect();
    const double cx = total[0] + m_centreX;
    const double cy = total[1] + m_centreY;
    const int32_t floorFactor = blendFactor(m_table[kTableSize - 1]);
    const int32_t clipEnd = clip.x + clip.w;
    for (int32_t y = clip.y; y < clip.y + clip.h; ++y)
    {
        const double dy = double(y + context.originY) - cy;
        const double dy2 = dy * dy;
        // Pixels more than two beyond the table's reach (p = 100) all take its end value: blended at one factor.
        // The two pixels of margin keep rounding away from that edge.
        const double reach = std::sqrt(std::max(100.0 / q - dy2, 0.0)) + 2.0;
        const int32_t from = int32_t(std::clamp(std::floor(cx - reach) - context.originX, double(clip.x), double(clipEnd)));
        const int32_t to = int32_t(std::clamp(std::ceil(cx + reach) - context.originX, double(from), double(clipEnd)));
        uint32_t* row = context.target->row(y);
        blendSpan(row + clip.x, from - clip.x, light, floorFactor);
        paintRow(row, from, to - from, from + context.originX, cx, dy2, q, light);
        blendSpan(row + to, clipEnd - to, light, floorFactor);
    }
}

// The weight of p = (dx^2 + dy^2) q, with dx = window x - cx: the table interpolated below index 100, the end
// value from there on (p is clamped to 100, where the slope is 0).
void CSpotlightBase::paintRow(uint32_t* row, int32_t x0, int32_t n, int32_t windowX0, double cx, double dy2,
                              double q, uint32_t light) const noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128d vq = _mm_set1_pd(q);
    const __m128d vDy2 = _mm_set1_pd(dy2);
    const __m128d vCx = _mm_set1_pd(cx);
    const __m128d limit = _mm_set1_pd(100.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d full = _mm_set1_pd(32768.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128i light16 = lightLanes(light);
    // Window x of the two pixels, whole numbers and so exact.
    __m128d wx = _mm_setr_pd(double(windowX0), double(windowX0) + 1.0);
    for (; i + 2 <= n; i += 2, wx = _mm_add_pd(wx, two))
    {
        const __m128d dx = _mm_sub_pd(wx, vCx);
        // minpd gives its second operand for a NaN: such a p reads the table's end like any p past 100.
        const __m128d p = _mm_min_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(dx, dx), vDy2), vq), limit);
        const __m128i idx = _mm_cvttpd_epi32(p);
        const int32_t i0 = _mm_cvtsi128_si32(idx), i1 = _mm_cvtsi128_si32(_mm_srli_si128(idx, 4));
        const __m128d base = _mm_setr_pd(m_table[i0], m_table[i1]);
        const __m128d slope = _mm_setr_pd(m_slopes[i0], m_slopes[i1]);
        const __m128d weight = _mm_add_pd(base, _mm_mul_pd(slope, _mm_sub_pd(p, _mm_cvtepi32_pd(idx))));
        const __m128i a = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(weight, zero), full));
        const int32_t a0 = _mm_cvtsi128_si32(a), a1 = _mm_cvtsi128_si32(_mm_srli_si128(a, 4));
        uint32_t* px = row + x0 + i;
        // The full colour's 32768 does not fit a signed 16-bit factor; it is the light itself.
        if (a0 >= 32768 || a1 >= 32768)
        {
            px[0] = blendPixel(px[0], light, a0);
            px[1] = blendPixel(px[1], light, a1);
            continue;
        }
        const __m128i c16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), _mm_setzero_si128());
        const __m128i out = towardLight(c16, light16, _mm_set1_epi32(a0), _mm_set1_epi32(a1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(out, out));
    }
#endif
    for (; i < n; ++i)
    {
        const double dx = double(windowX0 + i) - cx;
        // Written so that a NaN also lands on the table's end: the index must never leave the table.
        const double raw = (dx * dx + dy2) * q;
        const double p = raw >= 0.0 && raw < 100.0 ? raw : 100.0;
        const int32_t idx = int32_t(p);
        row[x0 + i] = blendPixel(row[x0 + i], light, blendFactor(m_table[idx] + m_slopes[idx] * (p - idx)));
    }
}

} // namespace ulm
