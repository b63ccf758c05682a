// UTF-8 at the edges of the system: encoding a string into bytes and decoding bytes into a string.
#include "Core/CString.h"

#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "Core/CByteBuffer.h"
#include "Core/Utf8.h"

namespace ulm {

// The text ends at the first zero character, as everywhere a terminator is looked for.
size_t CString::utf8Size() const
{
    size_t n = 0;
    if (isWide())
    {
        for (const uint32_t* w = wideData(); *w; ++w)
            n += utf8Length(*w);
        return n;
    }
    const uint8_t* b = narrowData();
    const size_t end = std::strlen(reinterpret_cast<const char*>(b));
    for (size_t i = 0; i < end; ++i)
        n += b[i] >> 7; // 0x80..0xFF take a second byte
    return end + n;
}

void CString::writeUtf8(uint8_t* dst) const
{
    if (isWide())
    {
        for (const uint32_t* w = wideData(); *w; ++w)
            dst += encodeUtf8(*w, dst);
        return;
    }
    const uint8_t* b = narrowData();
    for (;;)
    {
        // Runs of ASCII are copied as they are.
        size_t run = 0;
        while (b[run] - 1u < 0x7Fu)
            ++run;
        std::memcpy(dst, b, run);
        dst += run;
        b += run;
        if (*b == 0)
            return;
        dst += encodeUtf8(*b++, dst);
    }
}

// Measured first, so that the buffer is sized once: the UTF-8 bytes and one zero byte.
void CString::toUtf8(CByteBuffer& out) const
{
    const size_t n = utf8Size();
    if (n >= UINT32_MAX)
        throw std::bad_alloc();
    out.setSize(uint32_t(n + 1));
    uint8_t* d = out.data();
    writeUtf8(d);
    d[n] = 0;
}

void CString::setUtf8(const void* bytes, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(bytes);
    if (!s)
        count = 0;
    if (count && holds(s))
    {
        // Decoded from a copy: the storage is rewritten below.
        CByteBuffer copy;
        copy.setSize(count);
        std::memcpy(copy.data(), s, count);
        setUtf8(copy.data(), count);
        return;
    }
    // Every code point takes at least one byte, so count characters hold the text; longer input grows below.
    m_length = 0;
    m_wide = 0;
    std::memset(m_data, 0, 1);
    setLength(count > uint32_t(INT32_MAX - 32) ? INT32_MAX - 32 : int32_t(count), false);
    int32_t n = 0;
    uint32_t i = 0;
    while (i < count)
    {
        if (!m_wide && s[i] - 1u < 0x7Fu)
        {
            // A run of ASCII, stored as it is.
            uint32_t end = i + 1;
            while (end < count && s[end] - 1u < 0x7Fu)
                ++end;
            const int32_t k = int32_t(end - i);
            if (n + int64_t(k) > m_length)
            {
                if (m_length > INT32_MAX - 32 - k)
                    throw std::bad_alloc();
                setLength(m_length + 32 + k, true);
            }
            std::memcpy(m_data + n, s + i, size_t(k));
            n += k;
            i = end;
            continue;
        }
        const uint32_t b0 = s[i];
        uint32_t c = b0;
        uint32_t need;
        if (b0 < 0x80)
        {
            need = 1;
        }
        else if ((b0 & 0xE0) == 0xC0)
        {
            need = 2;
        }
        else if ((b0 & 0xF0) == 0xE0)
        {
            need = 3;
        }
        else if ((b0 & 0xF8) == 0xF0)
        {
            need = 4;
        }
        else
        {
            ++i; // a stray continuation byte or an invalid lead byte
            continue;
        }
        // A sequence whose continuation bytes stop early is one U+FFFD; the byte that stopped it is decoded on
        // its own. Cut by the count, it ends the text; a zero byte in it ends the text as well.
        uint32_t k = 1;
        while (k < need && i + k < count && (s[i + k] & 0xC0u) == 0x80u)
            ++k;
        if (k < need)
        {
            if (i + k == count || s[i + k] == 0)
                break;
            c = 0xFFFD;
            need = k;
        }
        else
        {
            switch (need)
            {
            case 2:
                c = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3Fu);
                break;
            case 3:
                c = ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                break;
            case 4:
                c = ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
                break;
            default:
                break;
            }
        }
        i += need;
        if (c == 0)
            break;
        if (c > 0xFF && !m_wide)
            toWide(n);
        if (n >= m_length)
        {
            if (m_length > INT32_MAX - 32)
                throw std::bad_alloc();
            setLength(m_length + 32, true);
        }
        if (m_wide)
            wideData()[n] = c;
        else
            m_data[n] = uint8_t(c);
        ++n;
    }
    setLength(n, true);
}

// A zero byte ends the text, also in place of a continuation byte: the incomplete sequence is dropped.
void CString::setUtf8(const char* text)
{
    const size_t n = text ? std::strlen(text) : 0;
    setUtf8(text, n > UINT32_MAX ? UINT32_MAX : uint32_t(n));
}

CString CString::fromUtf8(const char* text)
{
    CString s;
    s.setUtf8(text);
    return s;
}

CString CString::fromUtf8Name(const void* bytes, uint32_t count)
{
    const uint8_t* s = static_cast<const uint8_t*>(bytes);
    CString out;
    if (!s)
        return out;
    uint32_t i = 0;
    while (i < count)
    {
        const uint32_t b0 = s[i];
        uint32_t need = 0;
        uint32_t c = b0;
        // The range of the first continuation byte rules out overlong forms, surrogates and values past U+10FFFF.
        uint32_t low = 0x80, high = 0xBF;
        if (b0 < 0x80)
            need = 0;
        else if (b0 >= 0xC2 && b0 <= 0xDF)
            need = 1, c = b0 & 0x1F;
        else if (b0 >= 0xE0 && b0 <= 0xEF)
        {
            need = 2, c = b0 & 0x0F;
            if (b0 == 0xE0)
                low = 0xA0;
            else if (b0 == 0xED)
                high = 0x9F;
        }
        else if (b0 >= 0xF0 && b0 <= 0xF4)
        {
            need = 3, c = b0 & 0x07;
            if (b0 == 0xF0)
                low = 0x90;
            else if (b0 == 0xF4)
                high = 0x8F;
        }
        else
        {
            out.appendCodePoint(0xFFFD);
            ++i;
            continue;
        }
        uint32_t k = 0;
        while (k < need && i + 1 + k < count)
        {
            const uint32_t b = s[i + 1 + k];
            if (b < (k == 0 ? low : 0x80u) || b > (k == 0 ? high : 0xBFu))
                break;
            c = c << 6 | (b & 0x3Fu);
            ++k;
        }
        i += 1 + k;
        if (k < need)
            out.appendCodePoint(0xFFFD);
        else if (!isControl(c))
            out.appendCodePoint(c);
    }
    return out;
}

CString CString::withoutControls() const
{
    int32_t i = 0;
    while (i < m_length && !isControl(at(i)))
        ++i;
    if (i == m_length)
        return *this;
    CString out = mid(0, i);
    for (; i < m_length; ++i)
        if (!isControl(at(i)))
            out.appendCodePoint(at(i));
    return out;
}

std::ostream& operator<<(std::ostream& os, const CString& s)
{
    std::string bytes(s.utf8Size(), '\0');
    s.writeUtf8(reinterpret_cast<uint8_t*>(bytes.data()));
    return os << bytes;
}

} // namespace ulm
