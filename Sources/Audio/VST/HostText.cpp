/*
 * Converts text between CString code points and the fixed buffers of a VST3 host, in UTF-16 or
 * UTF-8. The two writers keep one place for the terminator and stop at the first character that
 * does not fit, so the output is a prefix of the text. The reader joins surrogate pairs, and
 * withoutUnit prepares typed values for parsing.
 */
#include "HostText.h"

#include "Core/Utf8.h"

namespace ulm::vst3 {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHigh(uint32_t u) noexcept
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLow(uint32_t u) noexcept
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

int32_t toHostText(const CString& text, Steinberg::Vst::TChar* out, int32_t capacity)
{
    if (!out || capacity < 1)
        return 0;
    const int32_t room = capacity - 1;
    int32_t n = 0;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        uint32_t c = text.at(i);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = kReplacement;
        if (c < 0x10000)
        {
            if (n + 1 > room)
                break;
            out[n++] = Steinberg::Vst::TChar(c);
        }
        else
        {
            if (n + 2 > room)
                break;
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            c -= 0x10000;
            out[n++] = Steinberg::Vst::TChar(0xD800 + (c >> 10));
            out[n++] = Steinberg::Vst::TChar(0xDC00 + (c & 0x3FF));
        }
    }
    out[n] = 0;
    return n;
}

CString fromHostText(const Steinberg::Vst::TChar* text, int32_t maxUnits)
{
    CString out;
    if (!text)
        return out;
    for (int32_t i = 0; i < maxUnits && text[i]; ++i)
    {
        const uint32_t u = uint16_t(text[i]);
        // The bound is tested before the next unit is read, so a high surrogate in the last place
        // counts as unpaired.
        if (isHigh(u) && i + 1 < maxUnits && isLow(uint16_t(text[i + 1])))
        {
            out.appendCodePoint(0x10000 + ((u - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00));
            ++i;
        }
        else
            out.appendCodePoint(isHigh(u) || isLow(u) ? kReplacement : u);
    }
    return out;
}

CString withoutUnit(const CString& text, const CString& unit)
{
    const CString trimmed = text.trim();
    const CString label = unit.trim();
    const int32_t n = trimmed.length(), k = label.length();
    // For "6 dB" with the unit "dB", n is 4 and k is 2. The tail matches, and the remaining "6 "
    // is trimmed to "6".
    if (k == 0 || n <= k || trimmed.mid(n - k).toLower() != label.toLower())
        return trimmed;
    return trimmed.mid(0, n - k).trim();
}

void toHostBytes(const CString& text, char* out, int32_t size)
{
    if (!out || size < 1)
        return;
    int32_t n = 0;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        uint8_t bytes[4];
        const uint32_t length = encodeUtf8(text.at(i), bytes);
        // With size 8 and 6 bytes written, a two-byte character would need the terminator's place,
        // so the text ends there.
        if (n + int32_t(length) > size - 1)
            break;
        for (uint32_t k = 0; k < length; ++k)
            out[n++] = char(bytes[k]);
    }
    out[n] = 0;
}

} // namespace ulm::vst3
