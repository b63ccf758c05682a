// Reads fuzzed bytes as a data-item list, through a reader that knows what is left or one that cannot tell
// (the first byte picks). A list that loads must save and load back to the same bytes and key counter.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "fuzz_support.h"

namespace
{

ulm::CByteBuffer saved(const ulm::CAudioParamData& list)
{
    return fuzz::bytesOf([&](ulm::COutputStream& out) { return list.save(out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzz::PickedInput in(data, size);
    ulm::CAudioParamData list;
    if (ulm::CError* error = list.load(in.stream()))
    {
        fuzz::drop(error);
        return 0;
    }
    const ulm::CByteBuffer bytes = saved(list);
    ulm::CMemoryReader again(bytes);
    ulm::CAudioParamData reloaded;
    fuzz::check(reloaded.load(again) == nullptr);
    fuzz::check(saved(reloaded) == bytes);
    fuzz::check(reloaded.keyCounter() == list.keyCounter());
    return 0;
}
