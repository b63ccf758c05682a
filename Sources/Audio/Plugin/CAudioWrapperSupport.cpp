/*
 * Turns project attribute text into checked numbers and writes runs of elements in group 0 of a
 * parameter. The parsers stand alone, while the two setters share one path: turn away a missing or
 * unready parameter, build a change in its declared format, check the type, then hand it to
 * setValues with the caller's lock and context. A refused write returns silently, so the caller
 * gets no sign of it.
 */
#include "Audio/Plugin/CAudioWrapperSupport.h"

#include <cmath>

#include "Core/CArray.h"
#include "Core/Rounding.h"

namespace ulm::wrapper {

double parseTail(const CString& text)
{
    if (text.length() == 0) return 0.0;
    bool ok = false;
    const double seconds = text.toDouble(0.4, &ok);
    // A tail is a length: what is not a finite, non-negative number falls back as unreadable text does.
    return ok && std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.4;
}

bool parseVersionText(const CString& text, int32_t parts[3])
{
    CPtrArray<CString> pieces;
    text.split('.', pieces, true, true);
    if (pieces.count() != 2 && pieces.count() != 3) return false;
    // Two-part text keeps this 0, so "3.1" gives 3, 1, 0. A false return can leave the array
    // partly written: "3.x" has already stored 3 in the first part.
    parts[2] = 0;
    for (int32_t i = 0; i < pieces.count(); ++i)
    {
        bool ok = false;
        const CString& piece = *pieces[i];
        // Decimal digits only, and few enough for an i32: toInt would take signs and hexadecimal and wrap.
        if (piece.length() > 9) return false;
        for (int32_t k = 0; k < piece.length(); ++k)
            if (piece.at(k) < uint32_t('0') || piece.at(k) > uint32_t('9')) return false;
        // Nine digits reach at most 999999999, which is below the i32 limit of 2147483647.
        parts[i] = piece.toInt(-1, &ok);
        if (!ok || parts[i] < 0) return false;
    }
    return true;
}

int32_t elementInt(const CAudioParam* param, int32_t e) noexcept
{
    return roundToInt<int32_t>(elementValue(param, e));
}

namespace {

SAudioParamChange groupZeroChange(const CAudioParam* param, int32_t first, int32_t count, const void* source)
{
    SAudioParamChange c;
    c.group = 0;
    c.firstElement = first;
    c.elementCount = count;
    c.source = source;
    c.setFormat(param->getInfo() ? param->getInfo()->format() : param->values().format());
    return c;
}

} // namespace

void setFloatElements(CAudioParam* param, int32_t first, const double* values, int32_t count, const void* source,
                      const CRegistryLock* lock, const SAudioParamChangeContext& context)
{
    if (!param || count <= 0 || !isParamReady(param)) return;
    SAudioParamChange c = groupZeroChange(param, first, count, source);
    if (c.dataType != kParamDataFloat || c.elementSize != 1) return;
    c.values = values;
    param->setValues(c, lock, context);
}

void setStringElements(CAudioParam* param, int32_t first, const CString* const* texts, int32_t count,
                       const void* source, const CRegistryLock* lock, const SAudioParamChangeContext& context)
{
    if (!param || count <= 0 || !isParamReady(param)) return;
    SAudioParamChange c = groupZeroChange(param, first, count, source);
    if (c.dataType != kParamDataString || c.elementSize != 1) return;
    CAudioParamData items;
    CArray<double, 16> keys;
    for (int32_t i = 0; i < count; ++i)
        keys.add(double(items.addString(*texts[i])));
    // The change only points at keys and items, both locals of this call, so it must not be used
    // after the function returns.
    c.values = keys.data();
    c.items = &items;
    param->setValues(c, lock, context);
}

} // namespace ulm::wrapper
