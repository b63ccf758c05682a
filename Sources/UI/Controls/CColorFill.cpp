/*
 * Paints two backgrounds straight into the window bitmap: a flat colour rectangle and a vertical
 * gradient over three stops. The gradient's init copies its stops into members, which paint only
 * reads. For each visible row paint derives a position t, and stopWeights picks the two stops
 * around it. RGB mode then overwrites the row with rowColour's result; otherwise rowFactor turns t
 * into a fixed-point factor and multiplyRow scales the pixels already there.
 */
#include "UI/Controls/CColorFill.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulm {

namespace {

constexpr const char* kGradientUnit = "UI/Controls/CGradientBase";

// Beyond this factor every non-zero channel saturates; keeps value * k within 32 bits.
constexpr double kMaxRowFactor = 16777216.0;

// The weights of the two stops around t: top and centre below the middle, centre and bottom from it on.
struct SStopWeights
{
    int32_t first = 0;
    double s = 0.0;
};

// t = 0.25 gives stop 0 with s = 0.5, halfway from top to centre. At t = 0.5 the second branch
// gives stop 1 with s = 0, the pure centre colour. first is at most 1, so callers may index first
// + 1.
SStopWeights stopWeights(double t) noexcept
{
    return t < 0.5 ? SStopWeights{0, 2.0 * t} : SStopWeights{1, 2.0 * t - 1.0};
}

} // namespace

// ---- Colour fill

CObject* CColorFill::create() { return new CColorFill; }

CColorFill::~CColorFill() = default;

void CColorFill::paint(CPaintContext& context)
{
    fillRect(context, 1, &color, 255);
}

// ---- Gradient

CObject* CGradientBase::create() { return new CGradientBase; }

CGradientBase::~CGradientBase() = default;

CError* CGradientBase::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kGradientUnit, getFullName());
    const char* colourNames[3] = {"color-top", "color-center", "color-bottom"};
    const char* multiplierNames[3] = {"mult-top", "mult-center", "mult-bottom"};
    for (int32_t stop = 0; stop < 3; ++stop)
    {
        const uint32_t packed = uint32_t(getAttrInt(colourNames[stop]));
        m_colours[stop][0] = uint8_t(packed >> 16);
        m_colours[stop][1] = uint8_t(packed >> 8);
        m_colours[stop][2] = uint8_t(packed);
        m_multipliers[stop] = getAttrDouble(multiplierNames[stop]);
    }
    m_rgbMode = getAttrBool("is-rgb-mode");
    return nullptr;
}

uint32_t CGradientBase::rowFactor(double t, double opacity) const noexcept
{
    const SStopWeights w = stopWeights(t);
    const double m = m_multipliers[w.first] * (1.0 - w.s) + m_multipliers[w.first + 1] * w.s;
    // Opacity scales only the distance from 1, and 65536 stands for 1. A multiplier of 1.5 at
    // opacity 0.5 gives 0.25 * 65536 + 65536 = 81920, a factor of 1.25.
    const double k = (m - 1.0) * opacity * 65536.0 + 65536.0;
    // A negative multiplier darkens to black at most; NaN draws black too.
    if (!(k > 0.0))
        return 0;
    return uint32_t(std::min(k, kMaxRowFactor));
}

void CGradientBase::rowColour(double t, uint8_t out[3]) const noexcept
{
    const SStopWeights w = stopWeights(t);
    for (int32_t c = 0; c < 3; ++c)
        out[c] = uint8_t(
            std::lround(double(m_colours[w.first][c]) * (1.0 - w.s) + double(m_colours[w.first + 1][c]) * w.s));
}

void CGradientBase::multiplyRow(uint32_t* row, int32_t n, uint32_t k) noexcept
{
    int32_t i = 0;
#if defined(__SSE2__)
    // value * k >> 16 = value * kHigh + (value * kLow >> 16) with k = kHigh * 65536 + kLow: both parts fit 16-bit
    // lanes exactly. Alpha lanes multiply by 1.
    const __m128i kLow = _mm_setr_epi16(int16_t(k & 0xFFFF), int16_t(k & 0xFFFF), int16_t(k & 0xFFFF), 0,
                                        int16_t(k & 0xFFFF), int16_t(k & 0xFFFF), int16_t(k & 0xFFFF), 0);
    // At most 256 for factors from rowFactor, which caps k at 2^24; 255 * 256 = 65280 still fits
    // an unsigned 16-bit lane.
    const int16_t high = int16_t(k >> 16);
    const __m128i kHigh = _mm_setr_epi16(high, high, high, 1, high, high, high, 1);
    const __m128i limit = _mm_set1_epi16(255);
    const __m128i zero = _mm_setzero_si128();
    const auto multiply = [&](__m128i v) {
        // For k = 81920 the parts are 1 and 16384, so a channel of 200 becomes 200 + 50 = 250, the
        // same as in the scalar loop.
        const __m128i product = _mm_add_epi16(_mm_mullo_epi16(v, kHigh), _mm_mulhi_epu16(v, kLow));
        // min(product, 255) in unsigned lanes.
        return _mm_sub_epi16(product, _mm_subs_epu16(product, limit));
    };
    for (; i + 4 <= n; i += 4)
    {
        __m128i* p = reinterpret_cast<__m128i*>(row + i);
        const __m128i pixels = _mm_loadu_si128(p);
        const __m128i lo = multiply(_mm_unpacklo_epi8(pixels, zero));
        const __m128i hi = multiply(_mm_unpackhi_epi8(pixels, zero));
        _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    }
#endif
    // Takes the up to three pixels left after the SSE2 loop, or the whole row without SSE2.
    for (; i < n; ++i)
    {
        uint32_t pixel = row[i];
        uint32_t out = pixel & 0xFF000000u;
        for (int32_t shift = 0; shift < 24; shift += 8)
            out |= std::min<uint32_t>(((pixel >> shift & 0xFF) * k) >> 16, 255) << shift;
        row[i] = out;
    }
}

void CGradientBase::paint(CPaintContext& context)
{
    const double opacity = effectiveDrawOpacity;
    // Opacity 0 stops both modes; above 0 it matters only to the multiplier mode.
    if (opacity == 0.0 || !context.target)
        return;
    const double* total = lastTotalRect();
    const double top = total[1], height = total[3];
    if (!(height > 0.0))
        return;
    const CIntRect clip = CRaster::clipToSurface(*context.target, context.clip);
    if (clip.w < 1 || clip.h < 1)
        return;
    for (int32_t y = clip.y; y < clip.y + clip.h; ++y)
    {
        // Measured from the view's full rectangle and not from the clip, so sectors painted
        // separately join without a step. At height 100 with top on a pixel, the rows run from t =
        // 0 to 0.99.
        const double t = (double(y) + context.originY - top) / height;
        uint32_t* row = context.target->row(y) + clip.x;
        if (m_rgbMode)
        {
            uint8_t rgb[3];
            rowColour(t, rgb);
            CRaster::fillRow(row, clip.w, CRaster::rgbPixel(rgb[0], rgb[1], rgb[2]));
        }
        else
        {
            const uint32_t k = rowFactor(t, opacity);
            if (k != 65536)
                multiplyRow(row, clip.w, k);
        }
    }
}

} // namespace ulm
