// Helpers of the fuzz targets over value sets: the saved form, the item-ownership check and a filled set.
#pragma once

#include <cstdint>
#include <set>

#include "Audio/CAudioParamStorage.h"
#include "fuzz_support.h"

namespace fuzzsupport {

inline ulm::CByteBuffer saved(const ulm::CAudioParamStorage& set)
{
    return bytesOf([&](ulm::COutputStream& out) { return set.save(out, -1); });
}

// Every element and fallback key names an item, no two share one, and no other item is left.
inline void checkItemsOwned(const ulm::CAudioParamStorage& set)
{
    if (!set.format().hasItems()) return;
    std::set<int32_t> keys;
    auto own = [&](double value) {
        const int32_t key = ulm::CAudioParamData::keyOf(value);
        check(set.items().contains(key) && keys.insert(key).second);
    };
    for (int32_t i = 0; i < set.fallbackCount(); ++i)
        own(set.fallbackValues()[i]);
    for (int32_t g = 0; g < set.groupCount(); ++g)
        for (int32_t e = 0; e < set.elementCount(g); ++e)
            own(set.groupValues(g)[e]);
    check(keys.size() == set.items().count());
}

// A set of the format with two groups (two elements, then one) and a fallback of one element.
inline void fillTwoGroups(ulm::CAudioParamStorage& set, const ulm::SAudioParamFormat& format)
{
    set.reset(format);
    ulm::CAudioParamData items;
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = format.hasItems() ? items.addString(ulm::CString::fromInt(i)) : double(i);
    set.setFallbackValues(values, format.elementSize, &items);
    for (int32_t g = 0; g < 2; ++g)
    {
        ulm::SAudioParamChange c;
        c.group = g;
        c.elementCount = 2 - g;
        c.setFormat(format);
        c.values = values + format.elementSize;
        c.items = &items;
        set.applyChange(c);
    }
}

} // namespace fuzzsupport
