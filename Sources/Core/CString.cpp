/*
 * Holds text at one or four bytes per character, either in a small buffer inside the object or in
 * an allocated block. m_data points to the storage in use, m_length counts characters, m_capacity
 * is the block's size in bytes and m_wide gives the width. Storage is sized by the current width,
 * so m_wide has to be right before setLength is called; toWide switches a narrow text when a wide
 * one or a code point above 0xFF joins it. Text arguments travel as a Span of pointer, length and
 * width, and withWidths picks the matching loop. Several operations build their result aside and
 * move it in, because an argument may be the string itself.
 */
#include "Core/CString.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string.h> // memmem
#include <new>
#include <utility>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"

static_assert(sizeof(wchar_t) == sizeof(uint32_t), "32-bit texts use the wide-character routines");

namespace ulm {

namespace {

// Blocks are sized by a u32, like the capacity; a failed allocation is fatal to the operation, as for new.
uint8_t* takeBlock(uint64_t bytes)
{
    if (bytes > UINT32_MAX)
        throw std::bad_alloc();
    void* p = CUlmMemAllocator::allocate(size_t(bytes));
    if (!p)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

// Bytes for n characters and their terminator: 5 characters take 6 bytes narrow and 24 wide. The
// 64-bit result lets callers test for overflow before they convert it.
uint64_t storageFor(int64_t n, bool wide) { return wide ? 4 * uint64_t(n) + 4 : uint64_t(n) + 1; }

int32_t checkedLength(int64_t n)
{
    if (n > INT32_MAX)
        throw std::bad_alloc();
    return int32_t(n);
}

// Copies n characters of src into dst (of width dstWide); a narrow dst keeps the low 8 bits.
void copyChars(uint8_t* dst, bool dstWide, const CString::Span& src, int32_t n)
{
    if (n <= 0)
        return;
    if (dstWide == src.wide)
    {
        std::memcpy(dst, src.data, dstWide ? 4 * size_t(n) : size_t(n));
        return;
    }
    if (dstWide)
    {
        uint32_t* d = reinterpret_cast<uint32_t*>(dst);
        const uint8_t* s = static_cast<const uint8_t*>(src.data);
        for (int32_t i = 0; i < n; ++i)
            d[i] = s[i];
    }
    else
    {
        // For example U+0141 becomes 0x41.
        const uint32_t* s = static_cast<const uint32_t*>(src.data);
        for (int32_t i = 0; i < n; ++i)
            dst[i] = uint8_t(s[i]);
    }
}

// The loops below run once per width combination, with no width test per character.
template <typename F> auto withWidths(const CString::Span& a, const CString::Span& b, F&& f)
{
    if (a.wide)
        return b.wide ? f(static_cast<const uint32_t*>(a.data), static_cast<const uint32_t*>(b.data))
                      : f(static_cast<const uint32_t*>(a.data), static_cast<const uint8_t*>(b.data));
    return b.wide ? f(static_cast<const uint8_t*>(a.data), static_cast<const uint32_t*>(b.data))
                  : f(static_cast<const uint8_t*>(a.data), static_cast<const uint8_t*>(b.data));
}

// Reads needle.length characters from pos without a bounds check, so the caller must have made
// sure that they lie inside text. Both sides are converted to uint32_t, so a narrow and a wide
// copy of one character are equal.
bool equalAt(const CString::Span& text, int32_t pos, const CString::Span& needle) noexcept
{
    return withWidths(text, needle, [&](const auto* t, const auto* n) {
        t += pos;
        for (int32_t j = 0; j < needle.length; ++j)
            if (uint32_t(t[j]) != uint32_t(n[j]))
                return false;
        return true;
    });
}

// Three-way comparison code point by code point; a proper prefix orders first.
int32_t compareSpans(const CString::Span& a, const CString::Span& b) noexcept
{
    const int32_t n = a.length < b.length ? a.length : b.length;
    const int32_t c = withWidths(a, b, [n](const auto* x, const auto* y) {
        for (int32_t i = 0; i < n; ++i)
            if (uint32_t(x[i]) != uint32_t(y[i]))
                return uint32_t(x[i]) < uint32_t(y[i]) ? -1 : 1;
        return 0;
    });
    if (c != 0)
        return c;
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

bool isBlank(uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

} // namespace

// ---- storage ---------------------------------------------------------------------------------------------

CString::CString(const char* text) : CString() { initCopy(span(text)); }

CString::CString(const char* bytes, int32_t count) : CString()
{
    // A null pointer or a count below 1 gives the empty string. The count decides the length, so
    // zero bytes inside are kept.
    initCopy(Span{bytes, bytes && count > 0 ? count : 0, false});
}

CString::CString(const CString& other) : CString() { initCopy(other.span()); }

CString::CString(CString&& other) noexcept : CString()
{
    if (other.isInline())
    {
        std::memcpy(m_inline, other.m_inline, kInlineBytes);
    }
    else
    {
        // Takes over the block and points other back to its own inline buffer, so that only one
        // string frees the block. Four zero bytes make a terminator in either width.
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        other.m_data = other.m_inline;
        std::memset(other.m_inline, 0, 4);
    }
    m_length = other.m_length;
    m_wide = other.m_wide;
    other.m_length = 0;
    other.m_wide = 0;
}

CString::~CString() { releaseBlock(); }

// m_data still points to the freed block afterwards, so a caller that lives on must set it at
// once, as the move assignment does.
void CString::releaseBlock() noexcept
{
    if (!isInline())
        CUlmMemAllocator::deallocate(m_data);
}

CString::Span CString::span(const char* text) noexcept
{
    const size_t n = text ? std::strlen(text) : 0;
    return {text, n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n), false};
}

// A fresh string decides its storage: inline when it fits, else a block of exactly the needed size.
void CString::initCopy(const Span& src)
{
    // Expects a string still in its inline state, as after the default constructor, because an
    // earlier block would be lost here.
    m_wide = src.wide ? 1 : 0;
    const uint64_t needed = storageFor(src.length, src.wide);
    if (needed > kInlineBytes)
    {
        m_data = takeBlock(needed);
        m_capacity = uint32_t(needed);
    }
    m_length = src.length;
    copyChars(m_data, src.wide, src, src.length);
    if (src.wide)
        wideData()[src.length] = 0;
    else
        m_data[src.length] = 0;
}

CString& CString::operator=(const CString& other)
{
    // setLength without keeping may free the storage, which in a self-assignment is also the
    // source.
    if (this == &other)
        return *this;
    if (m_wide != other.m_wide)
    {
        // Emptied and switched to the source's width; a block, if any, is kept.
        m_length = 0;
        m_wide = other.m_wide;
        std::memset(m_data, 0, m_wide ? 4 : 1);
    }
    // m_wide already has the source's value, so the storage is sized for the right width and
    // copyChars is a plain memory copy.
    setLength(other.m_length, false);
    copyChars(m_data, m_wide, other.span(), other.m_length);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    if (this == &other)
        return *this;
    // Only the bytes in use are copied, and other keeps its text. A block owned by this string
    // stays in use: it was taken for more than kInlineBytes, so the text fits there as well.
    if (other.isInline())
    {
        // Fits the inline buffer, so no allocation can occur.
        if (m_wide != other.m_wide)
        {
            m_length = 0;
            m_wide = other.m_wide;
        }
        const size_t bytes = size_t(storageFor(other.m_length, other.m_wide));
        std::memcpy(m_data, other.m_data, bytes);
        m_length = other.m_length;
        return *this;
    }
    releaseBlock();
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    m_length = other.m_length;
    m_wide = other.m_wide;
    other.m_data = other.m_inline;
    std::memset(other.m_inline, 0, 4);
    other.m_length = 0;
    other.m_wide = 0;
    return *this;
}

void CString::assignCStr(const char* text)
{
    // When holds(text) is true the text is copied out first; the setLength below does not keep the
    // content and could free the bytes that text points to.
    if (holds(text))
    {
        CString copy(text);
        *this = std::move(copy);
        return;
    }
    const Span s = span(text);
    m_length = 0;
    m_wide = 0;
    setLength(s.length, false);
    std::memcpy(m_data, s.data, size_t(s.length));
}

void CString::assignNarrow(const CString& source)
{
    if (!source.isWide())
    {
        *this = source;
        return;
    }
    // Built in a separate string, because source may be this string itself and setLength would
    // discard its characters before they are read.
    CString narrow;
    narrow.setLength(source.m_length, false);
    copyChars(narrow.m_data, false, source.span(), source.m_length);
    *this = std::move(narrow);
}

CString CString::replaceChar(const CString& source, uint8_t from, uint8_t to)
{
    CString r(source);
    // A wide text is compared by full code point, so from 0x41 does not hit U+0141. to is a byte
    // and fits either width, so the storage never has to change.
    for (int32_t i = 0; i < r.m_length; ++i)
    {
        if (r.m_wide)
        {
            if (r.wideData()[i] == from)
                r.wideData()[i] = to;
        }
        else if (r.m_data[i] == from)
        {
            r.m_data[i] = to;
        }
    }
    return r;
}

// Makes room for n characters and a terminator in the current width. With keep the present text
// survives a change of storage; without it the caller must write all n characters.
void* CString::resizeStorage(int32_t n, bool keep)
{
    if (n < 0)
        n = 0;
    const uint64_t needed = storageFor(n, m_wide);
    if (!isInline())
    {
        // A narrow block of 100 bytes asked for 101 grows to 101 + 25 + 8 = 134. A wide one of 100
        // asked for 104 grows to 104 + 24 + 32 = 160, the mask keeping the spare a multiple of 4.
        if (needed > m_capacity)
        {
            // Grow by a quarter of the capacity plus a little, so that appending stays amortised.
            uint64_t cap = m_wide ? needed + ((m_capacity / 4) & ~3u) + 32 : needed + m_capacity / 4 + 8;
            if (needed > UINT32_MAX)
                throw std::bad_alloc();
            // Near the limit the spare is given up, so that a request which itself fits is not
            // refused for it.
            if (cap > UINT32_MAX)
                cap = needed;
            if (keep)
            {
                void* p = CUlmMemAllocator::reallocate(m_data, size_t(cap));
                if (!p)
                    throw std::bad_alloc();
                m_data = static_cast<uint8_t*>(p);
            }
            else
            {
                // Nothing needs copying, so the block is freed before the new one is taken. In
                // between the string is put in the empty inline state, because takeBlock may throw
                // and the destructor must not free the old block again.
                CUlmMemAllocator::deallocate(m_data);
                m_data = m_inline;
                m_length = 0;
                std::memset(m_inline, 0, 4);
                m_data = takeBlock(cap);
            }
            m_capacity = uint32_t(cap);
        }
    }
    else if (needed > kInlineBytes)
    {
        uint8_t* block = takeBlock(needed);
        if (keep)
            std::memcpy(block, m_inline, size_t(storageFor(m_length, m_wide)));
        m_data = block;
        m_capacity = uint32_t(needed);
    }
    return terminateAt(n);
}

// Turns a narrow text into a wide one and keeps m_length. Only the first n characters are widened,
// so a caller passing less than m_length must fill in the rest; the callers here pass m_length.
void CString::toWide(int32_t n)
{
    if (m_wide)
        return;
    if (n < 0)
        n = 0;
    if (n > m_length)
        n = m_length;
    const uint64_t needed = storageFor(m_length, true);
    if (!isInline())
    {
        if (needed > m_capacity)
        {
            if (needed > UINT32_MAX)
                throw std::bad_alloc();
            void* p = CUlmMemAllocator::reallocate(m_data, size_t(needed));
            if (!p)
                throw std::bad_alloc();
            m_data = static_cast<uint8_t*>(p);
            m_capacity = uint32_t(needed);
        }
    }
    else if (needed > kInlineBytes)
    {
        uint8_t* block = takeBlock(needed);
        std::memcpy(block, m_inline, size_t(m_length) + 1);
        m_data = block;
        m_capacity = uint32_t(needed);
    }
    // From the last character to the first, so that the widening runs in place.
    uint32_t* w = wideData();
    // w[i] covers bytes 4i to 4i+3, so going down it spares the narrow bytes below i that are
    // still to be read. For three characters, w[2] fills bytes 8 to 11 first.
    for (int32_t i = n - 1; i >= 0; --i)
        w[i] = m_data[i];
    w[n] = 0;
    w[m_length] = 0;
    m_wide = 1;
}

// ---- combining -------------------------------------------------------------------------------------------

void CString::appendSpan(const Span& src)
{
    // src must not point into this string's storage, because setLength and toWide may move it;
    // both append functions copy first where that could happen.
    if (!src.wide && !m_wide)
    {
        const int32_t old = m_length;
        setLength(checkedLength(int64_t(old) + src.length), true);
        std::memcpy(m_data + old, src.data, size_t(src.length));
        return;
    }
    // Widening comes before setLength, so that the new length is sized at 4 bytes a character.
    // From here on the string is wide, and a narrow src is widened as it is copied.
    if (src.wide && !m_wide)
        toWide(m_length);
    const int32_t old = m_length;
    setLength(checkedLength(int64_t(old) + src.length), true);
    copyChars(m_data + (m_wide ? 4 * size_t(old) : size_t(old)), m_wide, src, src.length);
}

void CString::append(const CString& other)
{
    if (&other == this)
    {
        const CString copy(other);
        appendSpan(copy.span());
        return;
    }
    appendSpan(other.span());
}

void CString::append(const char* text)
{
    if (holds(text))
    {
        const CString copy(text);
        appendSpan(copy.span());
        return;
    }
    appendSpan(span(text));
}

void CString::appendChar(uint8_t c)
{
    // setLength has already counted the new character, so its slot is m_length - 1.
    setLength(checkedLength(int64_t(m_length) + 1), true);
    if (m_wide)
        wideData()[m_length - 1] = c;
    else
        m_data[m_length - 1] = c;
}

void CString::appendCodePoint(uint32_t c)
{
    // The string turns wide at the first code point above 0xFF; a smaller one is stored in
    // whatever width the string has.
    if (c > 0xFF && !m_wide)
        toWide(m_length);
    setLength(checkedLength(int64_t(m_length) + 1), true);
    if (m_wide)
        wideData()[m_length - 1] = c;
    else
        m_data[m_length - 1] = uint8_t(c);
}

CString CString::operator+(const char* text) const
{
    const Span tail = span(text);
    CString r;
    r.m_wide = m_wide;
    r.setLength(checkedLength(int64_t(m_length) + tail.length), false);
    copyChars(r.m_data, m_wide, span(), m_length);
    copyChars(r.m_data + (m_wide ? 4 * size_t(m_length) : size_t(m_length)), m_wide, tail, tail.length);
    return r;
}

CString CString::concat(const CString& a, const CString& b)
{
    CString r(a);
    r.append(b);
    return r;
}

// ---- searching and editing -------------------------------------------------------------------------------

CString CString::mid(int32_t start, int32_t count) const
{
    // Arguments out of range are clamped: of a 5-character text, mid(3, 10) gives the last 2
    // characters and mid(9, 1) nothing. A count of -1 means the rest; other negative counts give
    // an empty string.
    if (start < 0)
        start = 0;
    if (start > m_length)
        start = m_length;
    if (count == -1 || int64_t(start) + count > m_length)
        count = m_length - start;
    CString r;
    if (count > 0)
        r.initCopy(span(start, count));
    return r;
}

int32_t CString::findSpan(const Span& needle, int32_t start) const
{
    if (start < 0)
        start = 0;
    // An empty needle is never found, which also makes replaceAll leave the text alone for an
    // empty search text.
    if (needle.length == 0 || start >= m_length || needle.length > m_length - start)
        return -1;
    if (!m_wide && !needle.wide)
    {
        const void* hit = memmem(m_data + start, size_t(m_length - start), needle.data, size_t(needle.length));
        return hit ? int32_t(static_cast<const uint8_t*>(hit) - m_data) : -1;
    }
    const Span text = span();
    const int32_t last = m_length - needle.length;
    if (m_wide && needle.wide)
    {
        const wchar_t* w = reinterpret_cast<const wchar_t*>(m_data);
        const wchar_t* n = static_cast<const wchar_t*>(needle.data);
        // wmemchr jumps to the next place where the first character fits, looking only at
        // positions up to last, where the whole needle still has room. After a mismatch the loop
        // goes on one past that place.
        for (int32_t i = start; i <= last; ++i)
        {
            const wchar_t* hit = std::wmemchr(w + i, n[0], size_t(last - i + 1));
            if (!hit)
                return -1;
            i = int32_t(hit - w);
            if (std::wmemcmp(hit, n, size_t(needle.length)) == 0)
                return i;
        }
        return -1;
    }
    for (int32_t i = start; i <= last; ++i)
        if (equalAt(text, i, needle))
            return i;
    return -1;
}

int32_t CString::find(const CString& needle, int32_t start) const { return findSpan(needle.span(), start); }

int32_t CString::findLast(const CString& needle, int32_t start) const
{
    if (needle.m_length == 0)
        return -1;
    // -1 or a start too far right means the last place where needle fits. A needle longer than the
    // text makes start negative, so the loop does not run and -1 comes back.
    if (start == -1 || int64_t(start) + needle.m_length > m_length)
        start = m_length - needle.m_length;
    const Span text = span(), pat = needle.span();
    for (int32_t i = start; i >= 0; --i)
        if (equalAt(text, i, pat))
            return i;
    return -1;
}

int32_t CString::findChar(uint32_t c, int32_t start) const
{
    if (start < 0)
        start = 0;
    if (start >= m_length)
        return -1;
    if (!m_wide)
    {
        // memchr compares the low byte only, so without this test U+0141 would be found at an 'A'.
        if (c > 0xFF)
            return -1;
        const void* hit = std::memchr(m_data + start, int(c), size_t(m_length - start));
        return hit ? int32_t(static_cast<const uint8_t*>(hit) - m_data) : -1;
    }
    const uint32_t* w = wideData();
    for (int32_t i = start; i < m_length; ++i)
        if (w[i] == c)
            return i;
    return -1;
}

void CString::replaceSpan(int32_t pos, int32_t count, const Span& replacement)
{
    if (pos < 0)
        pos = 0;
    if (count < 0)
        count = 0;
    const int64_t tailStart = int64_t(pos) + count;
    // The tail is copied before the text is cut, because appending overwrites it. For abcdef with
    // pos 2, count 3 and X, the tail is f, the text is cut to ab, and the result is abXf.
    const CString tail = mid(tailStart > m_length ? m_length : int32_t(tailStart), -1);
    if (m_length > pos)
        setLength(pos, true);
    appendSpan(replacement);
    appendSpan(tail.span());
}

void CString::replace(int32_t pos, int32_t count, const CString& replacement)
{
    if (&replacement == this)
    {
        const CString copy(replacement);
        replaceSpan(pos, count, copy.span());
        return;
    }
    replaceSpan(pos, count, replacement.span());
}

void CString::replace(int32_t pos, int32_t count, const char* replacement)
{
    replaceSpan(pos, count, span(replacement));
}

// One pass over the text; equivalent to replacing at each match and searching on after the inserted text.
// what and replacement may point into this string: it is only replaced at the end.
void CString::replaceAllSpan(const Span& what, const Span& replacement)
{
    // Without a match nothing is built and the storage stays as it is. Matches do not overlap: aaa
    // with aa replaced by b gives ba.
    int32_t p = findSpan(what, 0);
    if (p < 0)
        return;
    CString out;
    out.m_wide = m_wide;
    int32_t last = 0;
    while (p >= 0)
    {
        out.appendSpan(span(last, p - last));
        out.appendSpan(replacement);
        last = p + what.length;
        p = findSpan(what, last);
    }
    out.appendSpan(span(last, m_length - last));
    *this = std::move(out);
}

void CString::replaceAll(const CString& what, const CString& replacement)
{
    replaceAllSpan(what.span(), replacement.span());
}

void CString::replaceAll(const char* what, const char* replacement)
{
    replaceAllSpan(span(what), span(replacement));
}

bool CString::startsWith(const CString& prefix) const
{
    // The length test comes first, because equalAt does not check bounds. An empty prefix matches.
    return prefix.m_length <= m_length && equalAt(span(), 0, prefix.span());
}

bool CString::startsWith(const char* prefix) const
{
    const Span p = span(prefix);
    return p.length <= m_length && equalAt(span(), 0, p);
}

// ---- comparison ------------------------------------------------------------------------------------------

int32_t CString::compare(const CString& a, const CString& b) noexcept
{
    // By length, not up to a terminator: a counted text may hold a zero character. Code points compare
    // unsigned, which the wide-character routines do not.
    if (!a.m_wide && !b.m_wide)
    {
        const int32_t n = a.m_length < b.m_length ? a.m_length : b.m_length;
        // Only the sign of the result counts: memcmp may give any non-zero value, the other paths
        // -1 or 1.
        if (const int c = std::memcmp(a.m_data, b.m_data, size_t(n)))
            return c;
        return a.m_length < b.m_length ? -1 : (a.m_length > b.m_length ? 1 : 0);
    }
    return compareSpans(a.span(), b.span());
}

int32_t CString::compare(const CString& a, const char* b) noexcept { return compareSpans(a.span(), span(b)); }

bool CString::operator==(const CString& other) const
{
    if (m_length != other.m_length)
        return false;
    if (m_wide == other.m_wide)
        return std::memcmp(m_data, other.m_data, m_wide ? 4 * size_t(m_length) : size_t(m_length)) == 0;
    return equalAt(span(), 0, other.span());
}

bool CString::operator==(const char* text) const
{
    const Span t = span(text);
    return t.length == m_length && equalAt(span(), 0, t);
}

namespace {

// "*" matches any run (also none), "?" any one character. Backtracks to the last "*" only, so the work is
// bounded by text length times pattern length whatever the pattern.
template <typename T, typename P> bool matchWildcardT(const T* t, int32_t tn, const P* p, int32_t pn)
{
    // starP is the pattern position just after the last star, starT the text position where that
    // star's run ends. For aab against *ab the first try fails at the second a; the star then
    // takes one character and ab matches from position 1.
    int32_t ti = 0, pi = 0, starP = -1, starT = 0;
    while (ti < tn)
    {
        if (pi < pn && p[pi] == '*')
        {
            while (pi < pn && p[pi] == '*')
                ++pi;
            if (pi == pn)
                return true;
            starP = pi;
            starT = ti;
        }
        else if (pi < pn && (p[pi] == '?' || uint32_t(p[pi]) == uint32_t(t[ti])))
        {
            ++pi;
            ++ti;
        }
        else if (starP >= 0)
        {
            pi = starP;
            ti = ++starT;
        }
        else
        {
            return false;
        }
    }
    while (pi < pn && p[pi] == '*')
        ++pi;
    return pi == pn;
}

} // namespace

bool CString::matchWildcard(const CString& text, const CString& pattern)
{
    const int32_t tn = text.m_length, pn = pattern.m_length;
    if (text.m_wide)
        return pattern.m_wide ? matchWildcardT(text.wideData(), tn, pattern.wideData(), pn)
                              : matchWildcardT(text.wideData(), tn, pattern.narrowData(), pn);
    return pattern.m_wide ? matchWildcardT(text.narrowData(), tn, pattern.wideData(), pn)
                          : matchWildcardT(text.narrowData(), tn, pattern.narrowData(), pn);
}

// ---- splitting, trimming, case ---------------------------------------------------------------------------

void CString::split(uint32_t separator, CPtrArray<CString>& list, bool skipEmpty, bool clearFirst) const
{
    if (clearFirst)
        list.clear();
    int32_t pos = 0;
    for (;;)
    {
        // With skipEmpty off, "a,,b," gives a, an empty item, b and a last empty item; with it on,
        // just a and b. An empty text adds nothing in either case.
        const int32_t i = findChar(separator, pos);
        if (i < 0)
        {
            if (pos < m_length)
                list.add(mid(pos, -1));
            else if (pos >= 1 && !skipEmpty)
                list.addNew(); // the text ended with a separator
            return;
        }
        if (i > pos)
            list.add(mid(pos, i - pos));
        else if (!skipEmpty)
            list.addNew();
        pos = i + 1;
    }
}

void CString::join(CString& target, const CPtrArray<CString>& list, const CString& separator)
{
    // Built aside: target may be the separator or one of the items.
    CString joined;
    for (int32_t i = 0; i < list.count(); ++i)
    {
        if (i > 0)
            joined.append(separator);
        // A null item adds no text but keeps its separators: a, null and b joined with "-" give
        // a--b.
        if (const CString* item = list[i])
            joined.append(*item);
    }
    target = std::move(joined);
}

void CString::splitAt(CString& first, CString& second) const
{
    const int32_t i = findChar(':', 0);
    // Cut at the first colon: a:b:c gives a and b:c. Without a colon the whole text goes to second
    // and first becomes empty. Both are built aside, because first or second may be this string.
    CString before, after;
    if (i < 0)
        after = *this;
    else
    {
        before = mid(0, i);
        after = mid(i + 1, -1);
    }
    first = std::move(before);
    second = std::move(after);
}

CString CString::trim() const
{
    // A text of blanks only ends with b equal to e and gives an empty string.
    int32_t b = 0, e = m_length;
    while (b < e && isBlank(at(b)))
        ++b;
    while (e > b && isBlank(at(e - 1)))
        --e;
    return mid(b, e - b);
}

CString CString::toLower() const
{
    // Only 'A'..'Z' change, as in the default locale; code points above 255 never reach a table.
    CString r(*this);
    for (int32_t i = 0; i < r.m_length; ++i)
    {
        const uint32_t c = r.at(i);
        if (c >= 'A' && c <= 'Z')
        {
            if (r.m_wide)
                r.wideData()[i] = c + 32;
            else
                r.m_data[i] = uint8_t(c + 32);
        }
    }
    return r;
}

const CString& emptyString() noexcept
{
    // Created at the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const CString empty;
    return empty;
}

} // namespace ulm
