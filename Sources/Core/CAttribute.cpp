/*
 * Keeps one stored value under a type tag and converts it to other kinds on demand. A setter
 * writes one field and calls storeKind, which drops the cached conversions and the literal mark
 * but keeps the handler bits. A typed read goes through convert: a set value bit means the field
 * is ready, otherwise the table function for the stored type fills it. Conversions start from the
 * field of the stored type, not from another cached form, so the order of reads does not change
 * their results.
 */
#include "Core/CAttribute.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/Rounding.h"

namespace ulm {

namespace {

// The threshold is half a unit, not zero: 0.3 gives false although it is not zero, while 0.5 and
// -0.5 give true.
bool isTrueMagnitude(double v)
{
    return v <= -0.5 || v >= 0.5; // NaN is false
}

// The canonical decimal form of a 32-bit integer: "0", or an optional "-" and digits without a leading zero.
bool parseCanonicalInt(const CString& text, int32_t& out)
{
    const int32_t n = text.length();
    int32_t i = 0;
    const bool negative = n > 0 && text.at(0) == '-';
    if (negative)
        ++i;
    // Refuses "" and a lone "-". Ten digits, the length of 2147483647, are the most that pass, so
    // the 64-bit sum below cannot overflow.
    if (i >= n || n - i > 10)
        return false;
    // "0" passes, but "007" and "-0" do not: as integers they would lose their spelling.
    if (text.at(i) == '0' && (n - i > 1 || negative))
        return false;
    int64_t value = 0;
    for (; i < n; ++i)
    {
        const uint32_t c = text.at(i);
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + int64_t(c - '0');
    }
    if (negative)
        value = -value;
    // The range is tested after the sign is applied, so "-2147483648" is accepted and "2147483648"
    // stays a string.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    out = int32_t(value);
    return true;
}

} // namespace

// The value-type table: one conversion per source type (row) and target kind (column bool, double, int,
// string). Each reads the current value and writes one target field; false when the value has no such form.
struct CValueTypeTable
{
    using Convert = bool (*)(CAttribute&);

    static bool fail(CAttribute&) { return false; }
    static bool own(CAttribute&) { return true; }

    static bool boolToInt(CAttribute& a) { a.m_int = a.m_bool ? 1 : 0; return true; }
    static bool boolToString(CAttribute& a) { a.m_string = a.m_bool ? "true" : "false"; return true; }

    static bool doubleToBool(CAttribute& a) { a.m_bool = isTrueMagnitude(a.m_double); return true; }
    static bool doubleToInt(CAttribute& a)
    {
        // NaN has no integer form, so it is refused before rounding.
        if (std::isnan(a.m_double))
            return false;
        a.m_int = roundToInt<int32_t>(a.m_double);
        return true;
    }
    // Four decimals, the form descriptions and stored values rely on.
    static bool doubleToString(CAttribute& a)
    {
        if (std::isnan(a.m_double))
            return false;
        // Scales to ten-thousandths and rounds once: 1.5 becomes 15000, and 0.00004 becomes 0.4
        // and then 0.
        a.m_string = formatFixedPoint(roundToInt<int64_t>(a.m_double * 10000.0), 4);
        return true;
    }

    static bool intToBool(CAttribute& a) { a.m_bool = a.m_int != 0; return true; }
    static bool intToDouble(CAttribute& a) { a.m_double = a.m_int; return true; }
    static bool intToString(CAttribute& a) { a.m_string.setInt(a.m_int); return true; }

    static bool stringToBool(CAttribute& a)
    {
        bool ok = false;
        const bool v = a.m_string.toBool(false, &ok);
        if (ok)
            a.m_bool = v;
        return ok;
    }
    static bool stringToDouble(CAttribute& a)
    {
        bool ok = false;
        const double v = a.m_string.toDouble(0.0, &ok);
        // Text that parses to an infinity is refused as well, so a double read from a string is
        // finite.
        if (!ok || !std::isfinite(v))
            return false;
        a.m_double = v;
        return true;
    }
    static bool stringToInt(CAttribute& a)
    {
        bool ok = false;
        const int32_t v = a.m_string.toInt(0, &ok);
        if (ok)
            a.m_int = v;
        return ok;
    }

    // Empty converts successfully to all four kinds, so a getter's default is not used: getInt(7)
    // on an empty attribute gives 0.
    static bool emptyToBool(CAttribute& a) { a.m_bool = 0; return true; }
    static bool emptyToDouble(CAttribute& a) { a.m_double = 0.0; return true; }
    static bool emptyToInt(CAttribute& a) { a.m_int = 0; return true; }
    static bool emptyToString(CAttribute& a) { a.m_string.clear(); return true; }

    // convert indexes this by m_type and target, so the order of EType must match it. A bool has
    // no double form: getDouble(2.0) on a stored true returns 2.0.
    static constexpr Convert kTable[CAttribute::kTypeCount][4] = {
        {own, fail, boolToInt, boolToString},                       // bool
        {doubleToBool, own, doubleToInt, doubleToString},           // double
        {intToBool, intToDouble, own, intToString},                 // int
        {stringToBool, stringToDouble, stringToInt, own},           // string
        {fail, fail, fail, fail},                                   // pointer
        {emptyToBool, emptyToDouble, emptyToInt, emptyToString},    // empty
    };
};

CAttribute& CAttribute::operator=(const char* text)
{
    setString(CString(text));
    return *this;
}

// The tests go from the narrowest form to the widest: "12" becomes an int, "true" a bool, while
// "1.0" and "012" stay strings.
void CAttribute::setString(const CString& text)
{
    int32_t value = 0;
    if (parseCanonicalInt(text, value))
        setInt(value);
    else if (text.isEmpty())
        setEmpty();
    else if (text == "true" || text == "false")
        setBool(text == "true");
    else
        setLiteralString(text);
}

void CAttribute::setLiteralString(const CString& text)
{
    // The text may be this attribute's own cached string, as returned by getString; then only the
    // type and flags change.
    if (&text != &m_string)
        m_string = text;
    storeKind(kTypeString, kHasString);
}

void CAttribute::setBool(bool value) noexcept
{
    m_bool = value ? 1 : 0;
    storeKind(kTypeBool, kHasBool);
}

void CAttribute::setInt(int32_t value) noexcept
{
    m_int = value;
    storeKind(kTypeInt, kHasInt);
}

void CAttribute::setDouble(double value) noexcept
{
    m_double = value;
    storeKind(kTypeDouble, kHasDouble);
}

void CAttribute::setPointer(void* value) noexcept
{
    m_pointer = value;
    storeKind(kTypePointer, kHasPointer);
}

void CAttribute::setEmpty() noexcept
{
    // No value bit is set, so the next read of any basic kind takes the table's empty row and
    // overwrites what an earlier value left in the field.
    storeKind(kTypeEmpty, 0);
}

void CAttribute::copyValue(const CAttribute& src)
{
    if (&src == this)
        return;
    m_type = src.m_type;
    // The queue and resolved bits stay with this attribute because they describe its own place in
    // the pending list; the value bits and the literal mark come from the source.
    m_flags = uint8_t((m_flags & kHandlerBits) | (src.m_flags & ~kHandlerBits));
    // Fields without a bit in the source are skipped. Their old contents here cannot be read,
    // since convert refills a field whose bit is clear.
    if (src.m_flags & kHasDouble)
        m_double = src.m_double;
    if (src.m_flags & kHasPointer)
        m_pointer = src.m_pointer;
    if (src.m_flags & kHasInt)
        m_int = src.m_int;
    if (src.m_flags & kHasString)
        m_string = src.m_string;
    if (src.m_flags & kHasBool)
        m_bool = src.m_bool;
}

bool CAttribute::convert(EType target, uint8_t bit)
{
    if (m_flags & bit)
        return true;
    if (!CValueTypeTable::kTable[m_type][target](*this))
        return false;
    // Set only after success, so a failed conversion is tried again at the next read.
    m_flags |= bit;
    return true;
}

bool CAttribute::readBool(bool& out)
{
    if (!convert(kTypeBool, kHasBool))
        return false;
    out = m_bool != 0;
    return true;
}

bool CAttribute::readDouble(double& out)
{
    if (!convert(kTypeDouble, kHasDouble))
        return false;
    out = m_double;
    return true;
}

bool CAttribute::readInt(int32_t& out)
{
    if (!convert(kTypeInt, kHasInt))
        return false;
    out = m_int;
    return true;
}

const CString* CAttribute::readString()
{
    // The result points at the cached field itself, so a later string store into this attribute
    // changes the text seen through it.
    return convert(kTypeString, kHasString) ? &m_string : nullptr;
}

const CString& CAttribute::getString()
{
    const CString* s = readString();
    return s ? *s : emptyString();
}

// Walks the tree by hand to compare keys with the raw text. It must use the ordering of the map,
// CString::compare, or existing names would be missed.
CAttribute* CAttributeMap::find(const char* name) const
{
    CRBNode* node = m_map.tree().root();
    while (node)
    {
        Node* entry = static_cast<Node*>(node);
        const int32_t c = CString::compare(entry->key, name);
        if (c == 0)
            return &entry->value;
        node = c > 0 ? node->left : node->right;
    }
    return nullptr;
}

} // namespace ulm
