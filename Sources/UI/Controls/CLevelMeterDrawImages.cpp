// The level meter's images, rendered once per layout or palette change: the grey lamp masks (one lamp, shaded
// or flat), the colour of every lamp blended between the three zone colours, and the bar images, whole columns
// of lamps each tinted with its colour. A frame then only shows parts of a bar image.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "UI/Controls/CLevelMeter.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeter";
constexpr uint32_t kEdgeGrey = 0xFFA0A0A0u;
constexpr uint32_t kSeparatorGrey = 0xFF646464u;
constexpr uint32_t kThinGrey = 0xFFF0F0F0u;
constexpr int32_t kSlotZone1 = 3;

// Only the top bits of q matter: the largest ramp value, just under 2^31, shifts down to 63, so
// the greys run from 255 to 192. The clamp catches a q that has dropped below zero.
uint32_t grey(int64_t q)
{
    const uint32_t g = uint32_t(std::clamp<int64_t>(255 - (q >> 25), 0, 255));
    return 0xFF000000u | g << 16 | g << 8 | g;
}

// Greys of the ramp across one lamp, lines 0 .. count - 1.
std::vector<uint32_t> rampGreys(int32_t pitch, int32_t count)
{
    int64_t s = 2, d = 0x3FFFFFFF;
    if (pitch != 2)
    {
        s = std::max<int64_t>(int64_t(std::ceil((pitch - 2) * 0.99)), 1);
        d = 0x7FFFFFFF / s;
    }
    std::vector<uint32_t> out;
    int64_t q = 0;
    for (int32_t j = 0; j < count; ++j)
    {
        out.push_back(grey(q));
        q += j < s ? d : -d;
    }
    return out;
}

// Red, green and blue of a colour slot, 0..255; white without a colour.
void slotRgb(CViewColors* colors, int32_t slot, double rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 255.0;
    const CColor* colour = colors ? CView::getStateColor(colors, slot) : nullptr;
    if (const uint8_t* ramp = colour ? colour->ramp() : nullptr)
        for (int32_t n = 0; n < 3; ++n)
            rgb[n] = ramp[4 * 255 + n];
}

} // namespace

// Variant 0 is the entry point: it draws the mask for normal columns, stores its size, then calls
// itself for variant 1, one pixel wider, and finally has the bar images redrawn. w is the size
// across the column and p the lamp pitch along the axis; orientation decides which becomes the
// width.
CError* CLevelMeter::buildLampMasks(int32_t w, int32_t p, int32_t variant)
{
    const int32_t width = m_isVertical ? w : p;
    const int32_t height = m_isVertical ? p : w;
    if (width < 1 || height < 1)
        return nullptr;
    // Just variant 0 is compared, because the stored size is that of the normal mask; the wide one
    // follows from it.
    if (variant == 0 && width == m_lampMaskWidth && height == m_lampMaskHeight)
        return nullptr;

    // Pixels that no later step overwrites keep this grey, which forms the lamp's border.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), width == 1 || height == 1 ? kThinGrey : kEdgeGrey);
    const auto at = [&](int32_t x, int32_t y) -> uint32_t& { return pixels[size_t(y) * size_t(width) + size_t(x)]; };
    const bool inverted = isInverted();
    if (m_isFlat)
    {
        pixels.front() = kEdgeGrey;
        pixels.back() = kEdgeGrey;
    }
    else if (m_isVertical)
    {
        // The separator line takes one end of the lamp and the ramp the lines beside it. With p =
        // 10 and no inversion, row 0 is the separator, rows 1 to 8 hold the ramp and row 9 stays
        // edge grey. At p = 2 the ramp is row 0 and the separator row 1; at p = 1 the separator is
        // the whole lamp.
        const int32_t separator = p >= 3 && !inverted ? 0 : p - 1;
        for (int32_t x = 0; x < width; ++x)
            at(x, separator) = kSeparatorGrey;
        if (p >= 2)
        {
            const int32_t first = p == 2 || (inverted && !isZeroBase()) ? 0 : 1;
            const std::vector<uint32_t> ramp = rampGreys(p, std::max(p - 2, 1));
            for (int32_t j = 0; j < int32_t(ramp.size()) && first + j < height; ++j)
                for (int32_t x = 1; x <= width - 2; ++x)
                    at(x, first + j) = ramp[size_t(j)];
        }
    }
    else
    {
        // Sideways the separator is mirrored against the vertical case: last column normally,
        // first when inverted. The ramp has p - 1 lines here instead of p - 2, so with p = 10 it
        // fills columns 0 to 8 up to the separator in column 9.
        const int32_t separator = p >= 3 && inverted ? 0 : p - 1;
        for (int32_t y = 0; y < height; ++y)
            at(separator, y) = kSeparatorGrey;
        if (p >= 2)
        {
            const int32_t first = p >= 3 && inverted && !isZeroBase() ? 1 : 0;
            const std::vector<uint32_t> ramp = rampGreys(p, p - 1);
            for (int32_t j = 0; j < int32_t(ramp.size()) && first + j < width; ++j)
                for (int32_t y = 1; y <= height - 2; ++y)
                    at(first + j, y) = ramp[size_t(j)];
        }
    }

    CImageLayer* mask = m_lampMasks[variant & 1];
    if (!mask)
        return nullptr;
    const auto* raw = reinterpret_cast<const uint8_t*>(pixels.data());
    mask->init(0, width, height, 0, 0, 0, 0, 0, 2, -1, raw, 32, getVisualScale(), 0.0);
    mask->setPixels(raw, 32);
    // Stops the recursion; everything below belongs to variant 0.
    if (variant != 0)
        return nullptr;
    m_lampMaskWidth = width;
    m_lampMaskHeight = height;
    if (CError* error = buildLampMasks(w + 1, p, 1))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Within updateLamps() this runs before the new lamp count is stored, so these bars still use
    // the previous count and colours. buildLampColors(), called later by updateLayout(), draws
    // them again.
    if (CError* error = buildBarImages(0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    return nullptr;
}

// Each lamp gets a blend value v: 0 is the first zone colour, 0.5 the second and 1 the third. The
// red and yellow thresholds become fractions of the range, and their order decides which branch
// shapes v. Needs m_lampCount and the range to be up to date, and ends by redrawing the bar
// images.
CError* CLevelMeter::buildLampColors()
{
    m_lampColors.setSize(0);
    double zone[3][3];
    for (int32_t z = 0; z < 3; ++z)
        slotRgb(getColors(), kSlotZone1 + z, zone[z]);
    const int32_t n = m_lampCount;
    if (n <= 1)
        m_lampColors.add(SLampColor{zone[0][0] / 255.0, zone[0][1] / 255.0, zone[0][2] / 255.0});
    else
    {
        // When the range is invalid both fractions stay equal and just below lamp 0, so a meter
        // without a zero base shows the third zone colour on every lamp.
        double r = -0.0001, y = -0.0001;
        if (m_isRangeValid)
        {
            // With a minimum of -60, a span of 60, red at -6 and yellow at -18, r is 0.9 and y is
            // 0.7. Inversion turns them into 0.1 and 0.3, which selects the branches for r below
            // y.
            r = (m_zoneRed - m_rangeMin) / m_rangeSpan;
            y = (m_zoneYellow - m_rangeMin) / m_rangeSpan;
            if (isInverted())
                r = 1.0 - r, y = 1.0 - y;
        }
        m_redFraction = r;
        m_yellowFraction = y;
        const bool same = nearlyEqual(r, y);
        for (int32_t i = 0; i < n; ++i)
        {
            const double q = double(i) / double(n - 1);
            double v = 0.0;
            if (r > y)
            {
                // Zones toward the top.
                if (q < y || (same && q >= y))
                {
                    // Squaring t keeps the colour near the zone's start for longer. With y = 0.7,
                    // q = 0.35 gives t = 0.5 and v = 0.125, a quarter of the way from the first
                    // colour to the second.
                    const double t = y == 0.0 ? 0.0 : q / y;
                    v = t * t / 2.0;
                }
                else if (q >= r)
                    v = 1.0;
                else
                {
                    const double t = (q - y) / (r - y);
                    v = t * t / 2.0 + 0.5;
                }
            }
            else if (!isZeroBase())
            {
                // Zones toward the bottom.
                if (q < r || (same && q >= r))
                    v = 1.0;
                else if (q < y)
                {
                    // Equals (y - q) / (y - r), falling from 1 at r to 0 at y, so v goes from 1
                    // down to 0.5, the reverse of the upper branch.
                    const double t = (r - q) / (y - r) + 1.0;
                    v = t * t / 2.0 + 0.5;
                }
                else
                {
                    // Falls from 1 at y to 0 at the last lamp; the test for y == 1.0 avoids a
                    // division by zero.
                    const double t = y == 1.0 ? 1.0 : (y - q) / (1.0 - y) + 1.0;
                    v = t * t / 2.0;
                }
            }
            else if (q < r || same)
            {
                const double t = r == 0.0 ? 1.0 : 1.0 - q / r;
                v = t * t / 2.0 + 0.5;
            }
            else if (q < y)
            {
                // g is the root of the remaining distance to y, and averaging it with its own root
                // holds the second colour longer than a plain square would. With r = 0.1 and y =
                // 0.3, q = 0.2 gives v of about 0.30 instead of 0.125. Lamps from y on keep v = 0.
                const double g = std::sqrt((r - q) / (y - r) + 1.0);
                const double t = (std::sqrt(g) + g) / 2.0;
                v = t * t / 2.0;
            }
            // Each half of v is stretched to a full 0 to 1 blend: v = 0.625 gives x = 0.25 between
            // the second and third colours.
            const double* from = v < 0.5 ? zone[0] : zone[1];
            const double* to = v < 0.5 ? zone[1] : zone[2];
            const double x = v < 0.5 ? 2.0 * v : 2.0 * v - 1.0;
            double c[3];
            for (int32_t k = 0; k < 3; ++k)
                c[k] = from[k] / 255.0 + x * (to[k] / 255.0 - from[k] / 255.0);
            m_lampColors.add(SLampColor{c[0], c[1], c[2]});
        }
    }
    // Also for a single lamp: the column must show its one colour.
    if (CError* error = buildBarImages(0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Mirrored zones give lamps equally far from the zero lamp the same colour: with zeroLamp 10,
// lamps 13 and 7 both yield 12. The clamp catches results such as -1 for zeroLamp 0 and lamp 0. An
// empty colour list also yields 0, so callers must check for that before indexing.
int32_t CLevelMeter::getZoneColorIndex(int32_t zeroLamp, int32_t lamp) const
{
    int32_t index = lamp;
    if (m_isMirroredZones)
        index = (lamp > zeroLamp ? lamp : 2 * zeroLamp - lamp) - 1;
    return std::clamp(index, 0, std::max(m_lampColors.count() - 1, 0));
}

// Draws one full column with every lamp in its colour, first at the normal width, then, by calling
// itself, one pixel wider for the columns marked in m_wideColumns. It relies on the masks, lamp
// colours, lamp count and column width already being set.
CError* CLevelMeter::buildBarImages(int32_t variant)
{
    CImageLayer* image = m_barImages[variant & 1];
    CImageLayer* mask = m_lampMasks[variant & 1];
    if (!image || !mask)
        return nullptr;
    if (m_lampColors.isEmpty())
    {
        image->reset();
        return nullptr;
    }
    const int32_t across = m_columnWidth + variant;
    const int32_t along = roundToInt<int32_t>(axisLength());
    CLinearBitmap bitmap;
    if (across >= 1 && along >= 1)
    {
        if (CError* error = bitmap.setSize(m_isVertical ? across : along, m_isVertical ? along : across, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        const CIntRect all{0, 0, bitmap.width(), bitmap.height()};
        // Rounding to 1/128 first absorbs small floating-point errors: 10.4999 becomes 10.5 before
        // the final rounding picks a lamp.
        const int32_t zeroLamp =
            roundToInt<int32_t>(roundHalfAway(m_zeroFraction * double(m_lampCount - 1) * 128.0) / 128.0);
        CColor colour;
        for (int32_t i = 0; i < m_lampCount; ++i)
        {
            const SLampColor& c = m_lampColors[getZoneColorIndex(zeroLamp, i)];
            colour.setLinear(roundToInt<int32_t>(c.red * 255.0), roundToInt<int32_t>(c.green * 255.0),
                             roundToInt<int32_t>(c.blue * 255.0));
            SLayerDrawRecord record;
            CRaster::prepareImage(record, *mask, colour, false, 1.0);
            int32_t x = 0, y = 0;
            // Column 0 without the view's origin gives positions inside the bitmap itself.
            getLampPosition(0, i, false, x, y);
            CRaster::drawLayer(bitmap, record, x, y, all);
        }
    }
    const int32_t width = bitmap.width(), height = bitmap.height();
    // Layers are coded from B, G, R, A words; the bitmap holds R, G, B.
    uint8_t* bytes = bitmap.pixels();
    // The pixel count is 64-bit, so width times height cannot overflow an int. The swap comes
    // after all drawing, since the raster expects the bitmap's own channel order.
    for (int64_t i = 0, count = int64_t(width) * height; i < count; ++i)
        std::swap(bytes[4 * i], bytes[4 * i + 2]);
    image->init(0, width, height, 0, 0, 0, 0, 0, 4, -1, bitmap.pixels(), 32, getVisualScale(), 0.0);
    image->setPixels(bitmap.pixels(), 32);
    if (variant == 0)
        if (CError* error = buildBarImages(1))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    return nullptr;
}

} // namespace ulm
