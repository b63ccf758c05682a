// The state kind: whole-number states with names, or a boolean.
#include "Audio/Converters/CAudioParamConverterKinds.h"

#include "Audio/CAudioParamInfo.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

// Turns typed numbers and state names into plain values, and values back into names. The attribute
// handlers fill a list of full names and a parallel list of short ones; for both kinds of name,
// this converter's own list comes before the one in the CAudioParamInfo record. A state is known
// by its position: outside the raw reading, the value is the position plus the parameter's rounded
// minimum. The handlers must have run before a conversion can see the converter's own names.
constexpr const char* kUnit = "Audio/Converters/CAudioParamConverterEnum";
constexpr int32_t kShortNameLength = 7;

// The index of the first name equal to key once lower-cased, or -1.
int32_t findLowerCased(const CPtrArray<CString>& names, const CString& key)
{
    // Only the list side is lower-cased here, so key must already be lower case. Null entries are
    // passed over, and of duplicate names the first wins.
    for (int32_t i = 0; i < names.count(); ++i)
        if (names[i] && names[i]->toLower() == key)
            return i;
    return -1;
}

const CString& nameAt(const CPtrArray<CString>& names, int64_t i)
{
    // The caller checks the range of i first; a null entry reads as the empty string.
    return names[int32_t(i)] ? *names[int32_t(i)] : emptyString();
}

} // namespace

CObject* CAudioParamConverterEnum::create()
{
    return new CAudioParamConverterEnum;
}

void CAudioParamConverterEnum::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CAudioParamConverterEnum, "is-boolean", attrIsBoolean);
    ULM_BIND_ATTR(record, kUnit, CAudioParamConverterEnum, "state-names", attrStateNames);
}

CError* CAudioParamConverterEnum::attrIsBoolean(CAttribute& attr)
{
    m_boolean = attr.getBool(false);
    return nullptr;
}

CError* CAudioParamConverterEnum::attrStateNames(CAttribute& attr)
{
    attr.getString().split(';', m_stateNames, true, true);
    // Short names are appended below, so a second "state-names" would otherwise add to the old
    // ones and break the match of positions between the two lists.
    m_shortStateNames.clear();
    CPtrArray<CString> parts;
    for (CString* piece : m_stateNames)
    {
        // "Off|O;Automatic" gives the names "Off" and "Automatic" with the short names "O" and
        // "Automat". Parts after the second are ignored.
        piece->split('|', parts, true, true);
        if (parts.count() >= 2)
        {
            *piece = *parts[0];
            m_shortStateNames.add(parts[1]->mid(0, kShortNameLength));
        }
        else
            m_shortStateNames.add(piece->mid(0, kShortNameLength));
    }
    return nullptr;
}

bool CAudioParamConverterEnum::findState(const CAudioParamInfo& info, const CString& text, int32_t base,
                                         int64_t& state) const
{
    const CString key = text.trim().toLower();
    if (m_boolean)
    {
        // These answers are the values 0 and 1 themselves; base is not added.
        if (key == "false" || key == "0")
        {
            state = 0;
            return true;
        }
        if (key == "true" || key == "1")
        {
            state = 1;
            return true;
        }
    }
    // Stored short names are cut to the same length, so "Automatically" still finds "Automat".
    const CString shortKey = key.mid(0, kShortNameLength);
    const struct
    {
        const CPtrArray<CString>& names;
        const CString& key;
    } lists[] = {
        {m_stateNames, key},
        {info.stateNames, key},
        {m_shortStateNames, shortKey},
        {info.shortStateNames, shortKey},
    };
    for (const auto& list : lists)
    {
        const int32_t i = findLowerCased(list.names, list.key);
        if (i >= 0)
        {
            state = int64_t(base) + i;
            return true;
        }
    }
    return false;
}

double CAudioParamConverterEnum::readText(const CAudioParamInfo& info, int32_t, const CString& text, int32_t def,
                                          bool* ok) const
{
    // A number is a state's position as toInt reads it (wrapped to 32 bits); textToValue clamps it into the list.
    bool good = false;
    // Numbers are tried before names: with the states "1;2;4", typing "2" gives the value 2, not
    // the position of the name "2".
    int64_t state = text.toInt(def, &good);
    if (!good)
    {
        good = findState(info, text, def, state);
        if (!good)
            state = def;
    }
    setFlag(ok, good);
    return double(state);
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t element, const CString& text,
                                             bool* ok) const
{
    // With a minimum of 1, the second name gives 2. The clamp leaves ok alone, so a number beyond
    // the range still counts as read.
    const int32_t first = roundToInt<int32_t>(info.getMin(element));
    return clampToRange(info, element, readText(info, element, text, first, ok));
}

double CAudioParamConverterEnum::textToValueRaw(const CAudioParamInfo& info, int32_t element, const CString& text,
                                                bool* ok) const
{
    // Base 0 makes a name give its bare position, whatever the minimum, and nothing is clamped.
    return readText(info, element, text, 0, ok);
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t element, const CAudioParamData*,
                                              int32_t style, double value) const
{
    const int32_t own = m_stateNames.count();
    const int32_t record = info.stateNames.count();
    if (own == 0 && record == 0)
        return integerText(value);
    // 32-bit operands keep the difference exact; far-off values land among the reserved states.
    const int64_t i = int64_t(roundToInt<int32_t>(value)) - roundToInt<int32_t>(info.getMin(element));
    if (i < 0 || (i >= own && i >= record))
        return CString(style == kParamTextCompact ? "Rsv" : "Reserve");
    // With 2 own names and 4 in the record, positions 0 and 1 use the own list, 2 and 3 the
    // record's, and 4 is reserved.
    const bool ownList = i < own;
    const CPtrArray<CString>& names = ownList ? m_stateNames : info.stateNames;
    const CPtrArray<CString>& shortNames = ownList ? m_shortStateNames : info.shortStateNames;
    if (style == kParamTextShort || style == kParamTextCompact)
    {
        // The record's short list may be shorter than its full one, so it has its own bounds
        // check.
        const CString& shortName = i < shortNames.count() ? nameAt(shortNames, i) : emptyString();
        return style == kParamTextShort ? shortName : shortName.mid(0, 3);
    }
    return nameAt(names, i);
}

} // namespace ulm
