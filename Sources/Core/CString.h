// The framework's text value: code points held in 8-bit storage while they all fit in a byte, in 32-bit
// storage once a larger one is stored or a 32-bit string is mixed in. UTF-8 only at the edges.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace ulm {

class CByteBuffer;
template <class T> class CPtrArray;

class CString
{
public:
    // Storage the inline buffer can hold: 26 8-bit or 5 32-bit characters plus the terminator.
    static constexpr uint32_t kInlineBytes = 27;

    CString() noexcept : m_data(m_inline), m_capacity(0), m_length(0), m_inline{}, m_wide(0) {}
    CString(const char* text);                    // bytes become code points 0..255, no decoding
    CString(const char* bytes, int32_t count);    // the same for a counted byte run
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text) { assignCStr(text); return *this; }
    void assignCStr(const char* text);
    // This string becomes an 8-bit copy of source keeping the low 8 bits of every code point.
    void assignNarrow(const CString& source);
    // A copy of source in which every character equal to from becomes to.
    static CString replaceChar(const CString& source, uint8_t from, uint8_t to);

    // Length and storage.
    int32_t length() const noexcept { return m_length; }
    bool isEmpty() const noexcept { return m_length == 0; }
    bool isWide() const noexcept { return m_wide != 0; }
    bool isInline() const noexcept { return m_data == m_inline; }
    uint32_t capacity() const noexcept { return m_capacity; }
    // Code point at index i (0 <= i <= length; index length reads the terminator).
    uint32_t at(int32_t i) const noexcept { return m_wide ? wideData()[i] : narrowData()[i]; }
    const uint8_t* narrowData() const noexcept { return m_data; }
    const uint32_t* wideData() const noexcept { return reinterpret_cast<const uint32_t*>(m_data); }
    uint8_t* narrowData() noexcept { return m_data; }
    uint32_t* wideData() noexcept { return reinterpret_cast<uint32_t*>(m_data); }

    // Makes the string n characters long; with keep false the old characters may be lost. Characters past
    // the old length are left for the caller to fill. Returns the storage.
    void* setLength(int32_t n, bool keep)
    {
        // The common case, storage large enough, without a call.
        const uint64_t needed = m_wide ? 4 * uint64_t(uint32_t(n)) + 4 : uint64_t(uint32_t(n)) + 1;
        if (n < 0 || needed > (isInline() ? kInlineBytes : m_capacity))
            return resizeStorage(n, keep);
        return terminateAt(n);
    }
    // Switches to 32-bit storage, converting the first n characters.
    void toWide(int32_t n);
    void clear() { setLength(0, false); }

    // Combining.
    void append(const CString& other);
    void append(const char* text);
    void appendChar(uint8_t c);
    void appendCodePoint(uint32_t c);    // widens for c above 255
    CString& operator+=(const CString& other) { append(other); return *this; }
    CString& operator+=(const char* text) { append(text); return *this; }
    CString operator+(const char* text) const;
    static CString concat(const CString& a, const CString& b);

    // Searching and editing; indexes count characters, -1 means not found or "to the end".
    CString mid(int32_t start, int32_t count = -1) const;
    int32_t find(const CString& needle, int32_t start = 0) const;
    int32_t findLast(const CString& needle, int32_t start = -1) const;
    int32_t findChar(uint32_t c, int32_t start = 0) const;
    void replace(int32_t pos, int32_t count, const CString& replacement);
    void replace(int32_t pos, int32_t count, const char* replacement);
    void replaceAll(const CString& what, const CString& replacement);
    void replaceAll(const char* what, const char* replacement);
    bool startsWith(const CString& prefix) const;
    bool startsWith(const char* prefix) const;

    // Ordinal, case-sensitive, independent of storage width: "a" < "ab" < "b".
    static int32_t compare(const CString& a, const CString& b) noexcept;
    int32_t compare(const CString& other) const noexcept { return compare(*this, other); }
    static int32_t compare(const CString& a, const char* b) noexcept;
    bool operator==(const CString& other) const;
    bool operator==(const char* text) const;
    std::strong_ordering operator<=>(const CString& other) const { return compare(*this, other) <=> 0; }

    // True when the whole text matches the pattern ("*" any run, "?" any one character).
    static bool matchWildcard(const CString& text, const CString& pattern);

    // UTF-8 at the edges. toUtf8 fills out with the encoded text and one zero byte (counted in its size);
    // surrogates and values above 0x10FFFF are dropped. setUtf8 decodes, skipping stray bytes; a sequence
    // broken off by a byte that continues nothing gives U+FFFD, and that byte is decoded on its own.
    void toUtf8(CByteBuffer& out) const;
    void setUtf8(const void* bytes, uint32_t count);
    void setUtf8(const char* text);
    static CString fromUtf8(const char* text);

    // Names from outside (banks, presets, proposed file names) carry no control characters and show where
    // their bytes were not text. fromUtf8Name decodes strictly: each ill-formed part (a stray byte, a sequence
    // broken off, an overlong form, a surrogate, a value past U+10FFFF) becomes one U+FFFD; control characters
    // (C0, DEL, C1) are dropped. withoutControls is the text without its control characters.
    static CString fromUtf8Name(const void* bytes, uint32_t count);
    CString withoutControls() const;
    static bool isControl(uint32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

    // Appends the pieces between occurrences of separator to list. Empty pieces (doubled separators, one at
    // either end) are added as empty strings unless skipEmpty; an empty text adds nothing.
    void split(uint32_t separator, CPtrArray<CString>& list, bool skipEmpty, bool clearFirst) const;
    // target = the items of list joined by separator; an empty list gives the empty text.
    static void join(CString& target, const CPtrArray<CString>& list, const CString& separator);
    // This string becomes the items of list joined by separator (8-bit text, widened with wide items).
    void join(const CPtrArray<CString>& list, const char* separator) { join(*this, list, CString(separator)); }
    // first = text before the first ':', second = text after it; without ':' first is empty.
    void splitAt(CString& first, CString& second) const;
    // A copy without leading and trailing tab, line feed, carriage return and blank.
    CString trim() const;
    // A copy of the same width with 'A'..'Z' mapped to 'a'..'z'.
    CString toLower() const;

    // Numbers. toInt: optional "-", then hexadecimal after "0x", "0X", "#" or "$", else decimal; wraps
    // modulo 2^32. toBool: "0"/"false", "1"/"true", else a number of magnitude at least 0.5 is true.
    // A text that is no such number gives def and *ok = false.
    int32_t toInt(int32_t def, bool* ok = nullptr) const;
    bool toBool(bool def, bool* ok = nullptr) const;
    double toDouble(double def, bool* ok = nullptr) const;
    void setInt(int32_t value, uint32_t minDigits = 0, int32_t radix = 10);
    void setInt64(int64_t value, uint32_t minDigits = 0, int32_t radix = 10);
    static CString fromInt(int64_t value) { CString s; s.setInt64(value); return s; }

    // UTF-8 size of the text without terminator, and the encoding itself into utf8Size() bytes at dst.
    size_t utf8Size() const;
    void writeUtf8(uint8_t* dst) const;

    // A run of characters of either width: a string, part of one, or a byte text.
    struct Span
    {
        const void* data;
        int32_t length;
        bool wide;
        uint32_t at(int32_t i) const noexcept
        {
            return wide ? static_cast<const uint32_t*>(data)[i] : static_cast<const uint8_t*>(data)[i];
        }
    };
    Span span() const noexcept { return {m_data, m_length, m_wide != 0}; }
    Span span(int32_t start, int32_t count) const noexcept
    {
        return {m_data + (m_wide ? 4 * start : start), count, m_wide != 0};
    }
    static Span span(const char* text) noexcept;

private:
    // p points into this string's storage (whose block an assignment or append may free or move).
    bool holds(const void* p) const noexcept
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(m_data);
        return a >= b && a - b < (isInline() ? kInlineBytes : m_capacity);
    }
    void* resizeStorage(int32_t n, bool keep);
    void* terminateAt(int32_t n) noexcept
    {
        m_length = n;
        if (m_wide)
            wideData()[n] = 0;
        else
            m_data[n] = 0;
        return m_data;
    }
    void initCopy(const Span& src);
    int32_t findSpan(const Span& needle, int32_t start) const;
    void appendSpan(const Span& src);
    void replaceSpan(int32_t pos, int32_t count, const Span& replacement);
    void replaceAllSpan(const Span& what, const Span& replacement);
    void releaseBlock() noexcept;

    uint8_t* m_data;
    uint32_t m_capacity;    // bytes of the block; not kept while the inline buffer is in use
    int32_t m_length;
    alignas(4) uint8_t m_inline[kInlineBytes];
    uint8_t m_wide;
};

// The order of string keys in the ordered maps and sets.
template <class K> struct CKeyOrder;
template <> struct CKeyOrder<CString>
{
    static int compare(const CString& a, const CString& b) noexcept { return CString::compare(a, b); }
};

inline bool operator==(const char* a, const CString& b) { return b == a; }
inline CString operator+(const CString& a, const CString& b) { return CString::concat(a, b); }

// The global empty string: an 8-bit empty text that is never modified, for optional text arguments.
const CString& emptyString() noexcept;

// Decimal text with an optional sign, "." or "," as separator and an optional exponent; ok tells whether
// the whole text was such a number. Digits are summed in double precision (v + f * 10^-k, then * 10^e), so
// "0.3" reads 3 * 0.1. A result that is not finite fails and reads 0. On failure the value is what was complete
// before the failing character ("12x" 12, "1.5x" 1, "1.5e2x" 150); callers use their own fallback instead.
double parseDoubleNarrow(const char* text, bool& ok);
double parseDoubleWide(const uint32_t* text, bool& ok);

// The double nearest to 10^k; 0 below 1e-323 and infinity above 1e308.
double powerOfTen(int64_t k) noexcept;

// value / 10^decimals as decimal text with exactly decimals digits after the point (12345, 4: "1.2345"); a
// plain integer for decimals below 1.
CString formatFixedPoint(int64_t value, int32_t decimals);

// UTF-8 output for diagnostics and test messages.
std::ostream& operator<<(std::ostream& os, const CString& s);

} // namespace ulm
