// The value set's operations on a parameter's record: its format, its limits and its default values.
#include <algorithm>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamStorage";

} // namespace

void CAudioParamStorage::reset(const CAudioParamInfo& info)
{
    reset(info.format());
}

// Works in place on the stored groups only; the fallback values are not limited.
void CAudioParamStorage::clampToLimits(const CAudioParamInfo& info)
{
    // Item values are keys, not quantities: limiting one could make its element point at another
    // item or at none.
    if (hasItems()) return;
    const int32_t size = m_format.elementSize;
    // Only positions with both a lower and an upper limit are limited. With elementSize 3, two
    // minValues and three maxValues, limited is 2 and the third value of each element stays as it
    // is.
    const int32_t limited = std::min({size, info.minValues.count(), info.maxValues.count()});
    for (SGroup* group : m_groups)
    {
        double* values = group->values.data();
        for (int64_t e = 0; e < group->elementCount; ++e)
        {
            for (int32_t p = 0; p < limited; ++p)
            {
                double& v = values[e * size + p];
                v = CAudioParamConverter::clampToRange(v, info.minValues[p], info.maxValues[p]);
            }
        }
    }
}

// One pass cuts the text at its separators and stores each token at group g, element e, position
// p. For float elements of size 2, "1 2,3 4;5 6" gives group 0 the values 1 2 3 4, group 1 the
// values 5 6 and a fallback of 1 2 3 4.
CError* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info)
{
    reset(info);
    const int32_t size = m_format.elementSize;
    int32_t g = 0, e = 0, p = 0, start = 0;
    const int32_t length = text.length();
    // The end of the text ends the last group.
    for (int32_t i = 0; i <= length; ++i)
    {
        const uint32_t c = i < length ? text.at(i) : ';';
        // With elementSize 1, as in string sets, a space does not separate anything and stays part
        // of the token.
        if (c != ';' && c != ',' && !(c == ' ' && size >= 2)) continue;

        // The token at (g, e, p), taken as written.
        const CString token = text.mid(start, i - start);
        double value = 0.0;
        // An element with too many values fails here: for size 2, the third token of "1 2 3"
        // arrives with p at 2.
        bool stored = p < size;
        if (stored && m_format.dataType == kParamDataString)
            value = m_items.addString(token);
        else if (stored && m_format.dataType == kParamDataRaw)
            value = m_items.addEmptyRaw();
        else if (stored)
        {
            // A position without a converter fails the parse, just as a token its converter
            // rejects through stored.
            const CAudioParamConverter* converter = p < info.converters.count() ? info.converters[p] : nullptr;
            stored = converter != nullptr;
            if (stored) value = converter->textToValue(info, p, token, &stored);
        }
        if (!stored)
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
        }
        // g and e advance by one at a time, so a group or element not there yet is the next one to
        // append.
        if (g == m_groups.count()) m_groups.addNew();
        SGroup& group = *m_groups[g];
        if (e == group.elementCount) setElementCount(group, e + 1);
        group.values[int32_t(int64_t(e) * size + p)] = value;

        // An element may end only after its last value. For size 2, "1 2,3" fails at pos 5, the
        // end of the text, where p is still 0.
        if (c != ' ' && p != size - 1)
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at "
                             "pos %1.",
                             CString::fromInt(i));
        }
        if (c == ',')
        {
            ++e;
            p = 0;
        }
        else if (c == ' ')
            ++p;
        else
        {
            ++g;
            e = 0;
            p = 0;
        }
        start = i + 1;
    }
    // The fallback takes copies of group 0's items, so that no fallback key outlives its item.
    setFallbackValues(groupValues(0), int32_t(int64_t(elementCount(0)) * size), &m_items);
    return nullptr;
}

void CAudioParamStorage::initFromDefaults(const CAudioParamInfo& info, int32_t group, int32_t lastElement)
{
    const CAudioParamStorage& defaults = info.defaults;
    reset(info);
    // Defaults of another shape (a record whose defaults were never built) give nothing to copy.
    if (!defaults.isFormatSet() || defaults.format() != m_format) return;
    setFallbackValues(defaults.groupValues(0), int32_t(int64_t(defaults.elementCount(0)) * m_format.elementSize),
                      &defaults.items());
    for (int32_t g = defaults.groupCount() - 1; g >= 0; --g)
    {
        // A group number the defaults do not have matches nothing, which leaves just the format
        // and the fallback.
        if (group != -1 && g != group) continue;
        SAudioParamChange change;
        change.group = g;
        change.elementCount = defaults.elementCount(g);
        // lastElement is an inclusive index: 2 cuts five elements to three, while 7 leaves all
        // five.
        if (lastElement >= 0 && lastElement < change.elementCount) change.elementCount = lastElement + 1;
        change.setLength = 1;
        change.setFormat(m_format);
        change.values = defaults.groupValues(g);
        change.items = &defaults.items();
        applyChange(change);
    }
}

} // namespace ulm
