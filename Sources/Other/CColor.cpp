/*
 * Turns one colour into a table of 256 shades and stores or loads that table, with the colour
 * space conversions it needs. setColor goes to L*a*b*, scales the lightness for each entry and
 * converts back to bytes, while setLinear interpolates the channels directly. The table is a pool
 * block owned by one colour: copying duplicates it and moving hands it over. Running out of memory
 * in a setter or a copy is not reported, but leaves the colour without a table.
 */
#include "Other/CColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CColor";

// 0..1; NaN counts as 0 so that no byte conversion sees it.
double unitClamp(double v) noexcept
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// Limits before rounding, so 300 gives 255 and -3 gives 0 instead of wrapping.
uint8_t byteClamp(double v) noexcept
{
    return uint8_t(std::round(unitClamp(v / 255.0) * 255.0));
}

// Takes 0..255 and returns 0..1. The short straight part near black uses c / (255 x 12.92), the
// same as v / 12.92: c = 10 gives v = 0.039 and a result of about 0.00304, while c = 11 already
// takes the power curve.
double srgbToLinear(double c) noexcept
{
    const double v = c / 255.0;
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : c / (255.0 * 12.92);
}

// Negative input, which out-of-gamut colours produce, takes the straight branch, so pow never sees
// a negative base.
double linearToSrgb(double v) noexcept
{
    return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
}

// The straight part replaces the cube root near 0. At t = 0 it gives 16 / 116, which rgbToLab
// turns into a lightness of 0.
double labF(double t) noexcept
{
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

// Undoes labF by testing the cube: 0.5 gives 0.125, while 16 / 116 has a cube below the limit and
// gives 0 by the straight part.
double labG(double f) noexcept
{
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
}

} // namespace

CColor::CColor(const CColor& other) noexcept
    : m_opacity(other.m_opacity), m_changeCount(other.m_changeCount)
{
    // m_ramp starts as null from its member initialiser, so takeRamp allocates here. If the pool
    // refuses, the copy has the opacity and count but no ramp.
    if (other.m_ramp && takeRamp())
        std::memcpy(m_ramp, other.m_ramp, kRampBytes);
}

CColor& CColor::operator=(const CColor& other) noexcept
{
    if (this != &other)
    {
        m_opacity = other.m_opacity;
        m_changeCount = other.m_changeCount;
        // A ramp already held is reused when the other colour has one, and given back when it has
        // none.
        if (!other.m_ramp)
        {
            CUlmMemAllocator::deallocate(m_ramp);
            m_ramp = nullptr;
        }
        else if (takeRamp())
            std::memcpy(m_ramp, other.m_ramp, kRampBytes);
    }
    return *this;
}

// The source is left without a ramp, so the block is freed once.
CColor::CColor(CColor&& other) noexcept
    : m_opacity(other.m_opacity), m_ramp(std::exchange(other.m_ramp, nullptr)), m_changeCount(other.m_changeCount)
{
}

CColor& CColor::operator=(CColor&& other) noexcept
{
    if (this != &other)
    {
        if (m_ramp)
            CUlmMemAllocator::deallocate(m_ramp);
        m_opacity = other.m_opacity;
        m_ramp = std::exchange(other.m_ramp, nullptr);
        m_changeCount = other.m_changeCount;
    }
    return *this;
}

CColor::~CColor()
{
    if (m_ramp)
        CUlmMemAllocator::deallocate(m_ramp);
}

// A new block's contents are undefined until the caller fills it. An existing block is kept, so
// later changes overwrite it in place.
uint8_t* CColor::takeRamp() noexcept
{
    if (!m_ramp)
        m_ramp = static_cast<uint8_t*>(CUlmMemAllocator::allocate(kRampBytes));
    return m_ramp;
}

void CColor::setColor(int32_t r, int32_t g, int32_t b, double contrast, double opacity, double brightness) noexcept
{
    // Counted even when no ramp can be had, because the opacity below changes all the same.
    ++m_changeCount;
    uint8_t* ramp = takeRamp();
    m_opacity = opacity;
    if (!ramp)
        return;
    // Contrast 0.5 gives exponent 1, an even scale; 0 gives 4, which darkens the middle tones
    // strongly; 1 gives 0, which makes all entries alike.
    const double e = (2.0 - 2.0 * contrast) * (2.0 - 2.0 * contrast);
    const double rgb[3] = {double(r), double(g), double(b)};
    double lab[3];
    rgbToLab(rgb, lab);
    // Added before the scaling, so darker entries receive a proportionally smaller lift.
    lab[0] += brightness;
    for (int32_t i = 0; i < kEntries; ++i)
    {
        const int32_t k = i < 8 ? 8 : i;
        const double p = std::pow(k / 255.0, e);
        // Only the lightness is scaled. With exponent 1, entry 128 keeps 128 / 255, about half of
        // it, and the unchanged a* and b* can push channels out of range, which byteClamp then
        // limits.
        const double shade[3] = {p * lab[0], lab[1], lab[2]};
        double out[3];
        labToRgb(shade, out);
        uint8_t* entry = ramp + 4 * i;
        for (int c = 0; c < 3; ++c)
            entry[c] = byteClamp(out[c]);
        entry[3] = 255;
    }
}

void CColor::setLinear(int32_t r, int32_t g, int32_t b) noexcept
{
    ++m_changeCount;
    uint8_t* ramp = takeRamp();
    m_opacity = 1.0;
    if (!ramp)
        return;
    const int32_t base[3] = {r, g, b};
    for (int32_t i = 0; i < kEntries; ++i)
    {
        // For a channel of 200, entry 128 gets 100.39, stored as 100; entry 255 has t = 1 and
        // gives the channel itself.
        const double t = i / 255.0;
        uint8_t* entry = ramp + 4 * i;
        // Channels outside 0..255 saturate rather than wrap.
        for (int c = 0; c < 3; ++c)
            entry[c] = byteClamp(std::round(t * base[c]));
        entry[3] = 255;
    }
}

void CColor::hueToRgb(double rgb[3], double hue) noexcept
{
    // The circle is cut into six sectors, with f the position inside one. Hue 0.5 gives x = 3 and
    // f = 0, hence (0, 1, 1); hue 1 gives sector 6, which the remainder folds back to red.
    const double x = 6.0 * unitClamp(hue);
    const double fl = std::floor(x);
    const double f = x - fl;
    switch (int(fl) % 6)
    {
    case 0: rgb[0] = 1.0; rgb[1] = f; rgb[2] = 0.0; break;
    case 1: rgb[0] = 1.0 - f; rgb[1] = 1.0; rgb[2] = 0.0; break;
    case 2: rgb[0] = 0.0; rgb[1] = 1.0; rgb[2] = f; break;
    case 3: rgb[0] = 0.0; rgb[1] = 1.0 - f; rgb[2] = 1.0; break;
    case 4: rgb[0] = f; rgb[1] = 0.0; rgb[2] = 1.0; break;
    default: rgb[0] = 1.0; rgb[1] = 0.0; rgb[2] = 1.0 - f; break;
    }
}

void CColor::rgbToHsv(const double rgb[3], double hsv[3]) noexcept
{
    // A fixed epsilon slightly above the machine's, for the zero and equality tests.
    constexpr double kEpsilon = 2.2204461e-16;
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double v = std::max({r, g, b});
    const double d = v - std::min({r, g, b});
    hsv[2] = v;
    // True just for d = 0, as d is not negative. It keeps the divisions by v and d below away from
    // zero.
    if (d * kEpsilon >= std::fabs(d))
    {
        hsv[0] = hsv[1] = 0.0;
        return;
    }
    hsv[1] = d / v;
    // Gives 1/2 for the largest channel and 2/3 for the smallest. For (1, 0.5, 0) the green part
    // is 0.583 and the blue part 0.667, so the hue is 0.083, or 30 degrees.
    const auto part = [v, d](double c) { return ((v - c) / 6.0 + d / 2.0) / d; };
    const auto equal = [v](double c) { return std::fabs(c - v) <= (std::fabs(c) + std::fabs(v)) * kEpsilon; };
    const double dr = part(r), dg = part(g), db = part(b);
    double h = 0.0;
    if (equal(r))
        h = db - dg;
    else if (equal(g))
        h = 1.0 / 3.0 + dr - db;
    else if (equal(b))
        h = 2.0 / 3.0 + dg - dr;
    // Red with more blue than green comes out negative: (1, 0, 0.5) gives -0.083, which wraps to
    // 0.917.
    if (h < 0.0)
        h += 1.0;
    else if (h > 1.0)
        h -= 1.0;
    hsv[0] = h;
}

void CColor::rgbToLab(const double rgb[3], double lab[3]) noexcept
{
    const double r = srgbToLinear(rgb[0]);
    const double g = srgbToLinear(rgb[1]);
    const double b = srgbToLinear(rgb[2]);
    // The weights are on a 0..100 scale and divided by the white point, so white gives about 1 on
    // each axis, hence L* near 100 and a*, b* near 0.
    const double x = (41.24 * r + 35.76 * g + 18.05 * b) / 95.047;
    const double y = (21.26 * r + 71.52 * g + 7.22 * b) / 100.0;
    const double z = (1.93 * r + 11.92 * g + 95.05 * b) / 108.883;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

void CColor::labToRgb(const double lab[3], double rgb[3]) noexcept
{
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    const double x = 0.95047 * labG(fx);
    const double y = labG(fy);
    const double z = 1.08883 * labG(fz);
    rgb[0] = 255.0 * linearToSrgb(3.2406 * x - 1.5372 * y - 0.4986 * z);
    rgb[1] = 255.0 * linearToSrgb(-0.9689 * x + 1.8758 * y + 0.0415 * z);
    rgb[2] = 255.0 * linearToSrgb(0.0557 * x - 0.2040 * y + 1.057 * z);
}

uint32_t CColor::parseHexString(const CString& text)
{
    // The default passes through int32_t as -1 and converts back to kNoColor.
    return uint32_t((CString("$") + text).toInt(int32_t(kNoColor)));
}

CString CColor::toHexString(uint32_t packed)
{
    CString out;
    if (packed == kNoColor)
        return out;
    static constexpr char kDigits[] = "0123456789abcdef";
    // Takes four bits at a time from the top: 0xFF8000 gives "ff8000". Bits above the low 24 are
    // never looked at.
    for (int32_t shift = 20; shift >= 0; shift -= 4)
        out.appendChar(uint8_t(kDigits[(packed >> shift) & 0xF]));
    return out;
}

CError* CColor::read(CInputStream& in)
{
    double opacity = 0.0;
    if (CError* error = in.readDouble(opacity))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (!std::isfinite(opacity))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CColor_read_BadOpacity Colour opacity is not a finite number.");
    m_opacity = opacity;
    // A local buffer takes the planes first, so input that ends early leaves the old ramp intact.
    uint8_t planes[3 * kEntries];
    if (CError* error = in.read(planes, sizeof planes))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    uint8_t* ramp = takeRamp();
    if (!ramp)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CColor_read_NoMemory Out of memory for a colour ramp.");
    // Interleaves the planes: the green of entry 10 moves from planes[266] to ramp[41].
    for (int32_t i = 0; i < kEntries; ++i)
    {
        ramp[4 * i] = planes[i];
        ramp[4 * i + 1] = planes[kEntries + i];
        ramp[4 * i + 2] = planes[2 * kEntries + i];
        ramp[4 * i + 3] = 255;
    }
    return nullptr;
}

CError* CColor::write(COutputStream& out) const
{
    if (CError* error = out.writeDouble(m_opacity))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    // Without a ramp the colour draws white, so that is what is stored.
    uint8_t planes[3 * kEntries];
    if (!m_ramp)
        std::memset(planes, 255, sizeof planes);
    else
        for (int32_t i = 0; i < kEntries; ++i)
        {
            planes[i] = m_ramp[4 * i];
            planes[kEntries + i] = m_ramp[4 * i + 1];
            planes[2 * kEntries + i] = m_ramp[4 * i + 2];
        }
    if (CError* error = out.write(planes, sizeof planes))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

} // namespace ulm
