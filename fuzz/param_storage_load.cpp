// Loads fuzzed bytes as a storage data set into a value set with values, items and fallback values. The first
// byte picks the reader (one that knows what is left, or one that cannot tell) and the set's format. A failed
// load must leave the set as it was; one that succeeds must leave every key naming an item of its own and must
// save a form that loads back and settles.
#include <cstddef>
#include <cstdint>
#include <set>

#include "Audio/CAudioParamStorage.h"
#include "fuzz_support.h"

namespace
{

ulm::CByteBuffer saved(const ulm::CAudioParamStorage& set)
{
    return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return set.save(out, -1); });
}

// Every element and fallback key names an item, no two share one, and no other item is left.
void checkItemsOwned(const ulm::CAudioParamStorage& set)
{
    if (!set.format().hasItems()) return;
    std::set<int32_t> keys;
    auto own = [&](double value) {
        const int32_t key = ulm::CAudioParamData::keyOf(value);
        fuzzsupport::check(set.items().contains(key) && keys.insert(key).second);
    };
    for (int32_t i = 0; i < set.fallbackCount(); ++i)
        own(set.fallbackValues()[i]);
    for (int32_t g = 0; g < set.groupCount(); ++g)
        for (int32_t e = 0; e < set.elementCount(g); ++e)
            own(set.groupValues(g)[e]);
    fuzzsupport::check(keys.size() == set.items().count());
}

// A set of the format with two groups and a fallback.
void fill(ulm::CAudioParamStorage& set, const ulm::SAudioParamFormat& format)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    const uint8_t pick = data[0];
    ulm::SAudioParamFormat format;
    format.dataType = uint32_t((pick >> 1) & 3) % 3;
    format.elementSize = format.dataType == ulm::kParamDataFloat ? 1 + ((pick >> 3) & 3) % 3 : 1;
    fuzzsupport::PickedInput in(data, size);

    ulm::CAudioParamStorage set;
    fill(set, format);
    const ulm::CByteBuffer before = saved(set);
    const ulm::CByteBuffer fallbackBefore(set.fallbackValues(), uint32_t(set.fallbackCount()) * 8);
    if (ulm::CError* error = set.load(in.stream()))
    {
        fuzzsupport::dropError(error);
        fuzzsupport::check(saved(set) == before);
        fuzzsupport::check(ulm::CByteBuffer(set.fallbackValues(), uint32_t(set.fallbackCount()) * 8) == fallbackBefore);
        checkItemsOwned(set);
        return 0;
    }
    checkItemsOwned(set);
    fuzzsupport::checkRoundTripSettles(saved(set), [&](const ulm::CByteBuffer& bytes) {
        ulm::CAudioParamStorage reloaded;
        reloaded.reset(format);
        ulm::CMemoryReader again(bytes);
        fuzzsupport::check(reloaded.load(again) == nullptr);
        checkItemsOwned(reloaded);
        return saved(reloaded);
    });
    return 0;
}
