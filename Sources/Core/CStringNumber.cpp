// Number texts of the framework string: integer and double parsing, integer and fixed-point formatting.
#include "Core/CString.h"

#include <charconv>
#include <string>

namespace ulm {

namespace {

// Longest integer text: 129 characters including a minus sign.
constexpr uint32_t kMaxIntChars = 129;

int digitValue(uint32_t c, uint32_t radix)
{
    uint32_t d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'z')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        d = c - 'A' + 10;
    else
        return -1;
    return d < radix ? int(d) : -1;
}

// Optional "-", then hexadecimal after "0x", "0X", "#" or "$", else decimal; the whole text must be digits.
// Accumulates modulo 2^32 in unsigned arithmetic.
template <typename C> bool parseInt(const C* s, int32_t n, int32_t& out)
{
    int32_t i = 0;
    const bool negative = i < n && s[i] == '-';
    if (negative)
        ++i;
    uint32_t radix = 10;
    if (i < n && (s[i] == '#' || s[i] == '$'))
    {
        radix = 16;
        ++i;
    }
    else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    {
        radix = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    uint32_t value = 0;
    for (; i < n; ++i)
    {
        const int d = digitValue(uint32_t(s[i]), radix);
        if (d < 0)
            return false;
        value = value * radix + uint32_t(d);
    }
    out = int32_t(negative ? 0u - value : value);
    return true;
}

// [+-] digits [("." | ",") digits] [("e" | "E") [+-] digits], at least one mantissa digit, nothing else.
template <typename C> bool parseDoubleT(const C* s, size_t n, double& out)
{
    std::string norm;
    norm.reserve(n + 2);
    size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (negative)
        norm.push_back('-');
    size_t intDigits = 0, fracDigits = 0;
    // Decimal exponent of the first significant digit, to tell underflow from overflow.
    int64_t leadExp = 0;
    bool seenSignificant = false;
    while (i < n && s[i] >= '0' && s[i] <= '9')
    {
        if (s[i] != '0' && !seenSignificant)
            seenSignificant = true;
        if (seenSignificant)
            ++leadExp;
        norm.push_back(char(s[i++]));
        ++intDigits;
    }
    if (intDigits == 0)
        norm.push_back('0');
    if (i < n && (s[i] == '.' || s[i] == ','))
    {
        ++i;
        norm.push_back('.');
        int64_t zeros = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9')
        {
            if (!seenSignificant)
            {
                if (s[i] == '0')
                    ++zeros;
                else
                {
                    seenSignificant = true;
                    leadExp = -zeros;
                }
            }
            norm.push_back(char(s[i++]));
            ++fracDigits;
        }
        if (fracDigits == 0)
            norm.pop_back();
    }
    if (intDigits + fracDigits == 0)
        return false;
    int64_t exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        norm.push_back('e');
        bool expNegative = false;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            expNegative = s[i++] == '-';
        if (expNegative)
            norm.push_back('-');
        size_t expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9')
        {
            if (exponent < 1000000000)
                exponent = exponent * 10 + (s[i] - '0');
            norm.push_back(char(s[i++]));
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
        if (expNegative)
            exponent = -exponent;
    }
    if (i != n)
        return false;
    double value = 0.0;
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), value);
    if (r.ec == std::errc::result_out_of_range)
    {
        // Too small for a double is zero; too large is no number (non-finite values are rejected).
        if (seenSignificant && leadExp + exponent > 0)
            return false;
        value = negative ? -0.0 : 0.0;
    }
    else if (r.ec != std::errc() || r.ptr != norm.data() + norm.size())
    {
        return false;
    }
    out = value;
    return true;
}

bool parseStringDouble(const CString& text, double& out)
{
    return text.isWide() ? parseDoubleT(text.wideData(), size_t(text.length()), out)
                         : parseDoubleT(text.narrowData(), size_t(text.length()), out);
}

} // namespace

int32_t CString::toInt(int32_t def, bool* ok) const
{
    int32_t value = 0;
    const bool good = isWide() ? parseInt(wideData(), length(), value) : parseInt(narrowData(), length(), value);
    if (ok)
        *ok = good;
    return good ? value : def;
}

double CString::toDouble(double def, bool* ok) const
{
    double value = 0.0;
    const bool good = parseStringDouble(*this, value);
    if (ok)
        *ok = good;
    return good ? value : def;
}

bool CString::toBool(bool def, bool* ok) const
{
    if (ok)
        *ok = true;
    if (*this == "0" || *this == "false")
        return false;
    if (*this == "1" || *this == "true")
        return true;
    double value = 0.0;
    if (!parseStringDouble(*this, value))
    {
        if (ok)
            *ok = false;
        return def;
    }
    return value <= -0.5 || value >= 0.5;
}

void CString::setInt(int32_t value, uint32_t minDigits, int32_t radix) { setInt64(value, minDigits, radix); }

void CString::setInt64(int64_t value, uint32_t minDigits, int32_t radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    char work[kMaxIntChars];
    uint32_t pos = kMaxIntChars;
    const bool negative = value < 0;
    // The magnitude in unsigned arithmetic, so that the most negative value needs no special case.
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    do
    {
        const uint32_t d = uint32_t(magnitude % uint32_t(radix));
        work[--pos] = char(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= uint32_t(radix);
    } while (magnitude != 0);
    uint32_t width = minDigits < kMaxIntChars ? minDigits : kMaxIntChars;
    if (negative && width > 0)
        --width;
    while (kMaxIntChars - pos < width)
        work[--pos] = '0';
    if (negative)
        work[--pos] = '-';
    *this = CString(work + pos, int32_t(kMaxIntChars - pos));
}

double parseDoubleNarrow(const char* text, bool& ok)
{
    double value = 0.0;
    const CString::Span s = CString::span(text);
    ok = parseDoubleT(static_cast<const uint8_t*>(s.data), size_t(s.length), value);
    return ok ? value : 0.0;
}

double parseDoubleWide(const uint32_t* text, bool& ok)
{
    double value = 0.0;
    size_t n = 0;
    if (text)
        while (text[n] != 0)
            ++n;
    ok = parseDoubleT(text, n, value);
    return ok ? value : 0.0;
}

CString formatFixedPoint(int64_t value, int32_t decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > int32_t(kMaxIntChars))
        decimals = int32_t(kMaxIntChars);
    // Digits from the end, padded with zeros so that one stands before the point; then point and sign.
    char work[kMaxIntChars + 24];
    uint32_t pos = sizeof work;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    uint32_t produced = 0;
    while (magnitude != 0 || produced <= uint32_t(decimals))
    {
        if (decimals > 0 && produced == uint32_t(decimals))
            work[--pos] = '.';
        work[--pos] = char('0' + magnitude % 10);
        magnitude /= 10;
        ++produced;
    }
    if (negative)
        work[--pos] = '-';
    return CString(work + pos, int32_t(sizeof work - pos));
}

} // namespace ulm
