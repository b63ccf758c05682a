// Reads fuzzed bytes as a data-item list, through a reader that knows what is left or one that cannot tell
// (the first byte picks). A list that loads must save and load back to the same key counter, and to the same
// bytes once saved twice.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "fuzz_support.h"

namespace
{

ulm::CByteBuffer saved(const ulm::CAudioParamData& list)
{
    return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return list.save(out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzzsupport::PickedInput in(data, size);
    ulm::CAudioParamData list;
    if (ulm::CError* error = list.load(in.stream()))
    {
        fuzzsupport::dropError(error);
        return 0;
    }
    fuzzsupport::checkRoundTripSettles(saved(list), [&](const ulm::CByteBuffer& bytes) {
        ulm::CMemoryReader again(bytes);
        ulm::CAudioParamData reloaded;
        fuzzsupport::check(reloaded.load(again) == nullptr);
        fuzzsupport::check(reloaded.keyCounter() == list.keyCounter());
        return saved(reloaded);
    });
    return 0;
}
