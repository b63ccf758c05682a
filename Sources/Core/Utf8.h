// Encoding one code point as UTF-8: the single encoder behind the string's conversions and the streams'
// text writers.
#pragma once

#include <cstdint>

namespace ulm
{

// Bytes the UTF-8 form of a code point takes: 1 to 4, or 0 for a surrogate or a value above 0x10FFFF, which
// are dropped.
constexpr uint32_t utf8Length(uint32_t c) noexcept
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return c < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of one code point at dst and returns its byte count, as utf8Length gives it.
inline uint32_t encodeUtf8(uint32_t c, uint8_t* dst) noexcept
{
    if (c < 0x80)
    {
        dst[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800)
    {
        dst[0] = uint8_t(0xC0 | (c >> 6));
        dst[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    if (c < 0x10000)
    {
        dst[0] = uint8_t(0xE0 | (c >> 12));
        dst[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        dst[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    dst[0] = uint8_t(0xF0 | (c >> 18));
    dst[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    dst[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    dst[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

} // namespace ulm
