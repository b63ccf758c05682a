// A drawing colour: a ramp of 256 shades of one hue plus an opacity. Drawing code picks a shade by tone (entry
// 255 is the full colour) and never converts colours itself; the ramp is computed once per change.
#pragma once

#include <cstdint>

namespace ulm {

class CError;
class CInputStream;
class COutputStream;
class CString;

class CColor
{
public:
    static constexpr int32_t kEntries = 256;
    static constexpr uint32_t kRampBytes = 4 * kEntries;
    // Stored record: f64 opacity, then the R, G and B planes of the ramp.
    static constexpr uint32_t kRecordBytes = 8 + 3 * kEntries;

    CColor() noexcept = default;
    CColor(const CColor& other) noexcept;
    CColor& operator=(const CColor& other) noexcept;
    CColor(CColor&& other) noexcept;
    CColor& operator=(CColor&& other) noexcept;
    ~CColor();

    // The ramp through L*a*b*: entry 255 is the base colour lifted by brightness (in L*), lower entries scale
    // L* by (tone / 255) ^ ((2 - 2 contrast)^2); entries 0..8 are equal.
    void setColor(int32_t r, int32_t g, int32_t b, double contrast, double opacity, double brightness) noexcept;
    // The straight line from black to (r, g, b); opacity 1.
    void setLinear(int32_t r, int32_t g, int32_t b) noexcept;

    // Full-saturation colour of a hue 0..1 (clamped), channels 0..1.
    static void hueToRgb(double rgb[3], double hue) noexcept;
    // Hue, saturation and value (all 0..1) of channels 0..1; grey has hue and saturation 0.
    static void rgbToHsv(const double rgb[3], double hsv[3]) noexcept;
    // sRGB channels 0..255 to L*a*b* (D65).
    static void rgbToLab(const double rgb[3], double lab[3]) noexcept;
    // L*a*b* to sRGB channels on the 0..255 scale, not clamped.
    static void labToRgb(const double lab[3], double rgb[3]) noexcept;

    // Packed 0x00RRGGBB from six hexadecimal digits of either case; any other text (the empty one included)
    // gives kNoColor.
    static uint32_t parseHexString(const CString& text);
    // Six lower-case hexadecimal digits of the low 24 bits; the empty text for kNoColor.
    static CString toHexString(uint32_t packed);
    static constexpr uint32_t kNoColor = 0xFFFFFFFFu;

    // One stored record; the change counter is not touched. A failed read leaves the ramp as it was.
    CError* read(CInputStream& in);
    CError* write(COutputStream& out) const;

    double opacity() const noexcept { return m_opacity; }
    void setOpacity(double opacity) noexcept { m_opacity = opacity; }
    // Entries as R, G, B, 255 bytes; null until the first set or read.
    const uint8_t* ramp() const noexcept { return m_ramp; }
    uint32_t changeCount() const noexcept { return m_changeCount; }
    // For a ramp computed elsewhere: counts a change and returns the ramp to fill, taking it on first use (null
    // when the pool refuses it).
    uint8_t* editRamp() noexcept
    {
        ++m_changeCount;
        return takeRamp();
    }

private:
    // The ramp block, taken on first use; null when the pool refuses it (the colour then draws white).
    uint8_t* takeRamp() noexcept;

    double m_opacity = 1.0;
    uint8_t* m_ramp = nullptr;
    uint32_t m_changeCount = 0;
};

} // namespace ulm
