// Loads fuzzed bytes as a storage data set into a value set with values, items and fallback values. The first
// byte picks the reader (one that knows what is left, or one that cannot tell) and the set's format. A failed
// load must leave the set as it was; one that succeeds must leave every key naming an item of its own and must
// save a form that loads back and settles.
#include <cstddef>
#include <cstdint>

#include "param_fuzz_support.h"

using fuzzsupport::checkItemsOwned;
using fuzzsupport::saved;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    const uint8_t pick = data[0];
    ulm::SAudioParamFormat format;
    format.dataType = uint32_t((pick >> 1) & 3) % 3;
    format.elementSize = format.dataType == ulm::kParamDataFloat ? 1 + ((pick >> 3) & 3) % 3 : 1;
    fuzzsupport::PickedInput in(data, size);

    ulm::CAudioParamStorage set;
    fuzzsupport::fillTwoGroups(set, format);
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
