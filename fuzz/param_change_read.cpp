// Reads fuzzed bytes as a change record (the first byte picks a reader that knows what is left or one that
// cannot tell). A record that reads must write a form that reads back and settles; applied to a value set twice
// it must give what its queued copy merged with itself gives applied once.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamStorage.h"
#include "fuzz_support.h"

namespace
{

// Ranges small enough to apply without sizing memory for far groups or elements.
bool isSmall(const ulm::SAudioParamChange& c)
{
    return (c.group < 16 || c.group == ulm::SAudioParamChange::kWholeSet) &&
           int64_t(c.firstElement + c.elementCount) * c.elementSize <= 4096;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzzsupport::PickedInput in(data, size);

    ulm::SAudioParamChangeHolder holder;
    ulm::SAudioParamChange record;
    if (ulm::CError* error = ulm::SAudioParamChange::read(holder, in.stream(), record, nullptr))
    {
        fuzzsupport::dropError(error);
        fuzzsupport::check(record.values == nullptr && record.items == nullptr);
        return 0;
    }
    fuzzsupport::check(record.isWellFormed());
    fuzzsupport::checkRoundTripSettles(
        fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return record.write(out); }),
        [](const ulm::CByteBuffer& bytes) {
            ulm::SAudioParamChangeHolder holder;
            ulm::SAudioParamChange again;
            ulm::CMemoryReader reader(bytes);
            fuzzsupport::check(ulm::SAudioParamChange::read(holder, reader, again, nullptr) == nullptr);
            return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return again.write(out); });
        });

    if (!isSmall(record)) return 0;
    ulm::CAudioParamStorage twice, once;
    twice.reset(record.format());
    once.reset(record.format());
    twice.applyChange(record);
    twice.applyChange(record);
    ulm::SAudioParamQueuedChange node(nullptr, record);
    if (node.merge(record))
        once.applyChange(node.change);
    else
    {
        once.applyChange(record);
        once.applyChange(record);
    }
    auto save = [](const ulm::CAudioParamStorage& set) {
        return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return set.save(out, -1); });
    };
    fuzzsupport::check(save(once) == save(twice));
    return 0;
}
