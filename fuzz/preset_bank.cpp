// Reads arbitrary bytes as a preset form and as a bank form, the first byte picking the reader (one that knows
// what is left, or one that cannot tell); then loads the bytes, served as an embedded resource, as a preset file
// (an "aprs" container, the form of the host state too) and as a bank file (an "abnk" container). What reads
// must write and read back the same; a read or load that fails must leave the preset or bank as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "fuzz_support.h"

namespace
{

template <class T>
ulm::CByteBuffer written(const T& item)
{
    ulm::CWriteSeqBuffer buffer;
    if (ulm::CError* error = item.write(buffer)) __builtin_trap();
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    return bytes;
}

// Reads with read (data given) or loadFile from the resource "fuzz" (no data).
template <class T>
void check(T& item, const uint8_t* data, uint32_t size, bool opaque)
{
    const ulm::CByteBuffer before = written(item);
    ulm::CMemoryReader memory(data, size);
    fuzzsupport::OpaqueReader wrapped(memory);
    ulm::CError* error = !data ? item.loadFile("fuzz") : opaque ? item.read(wrapped) : item.read(memory);
    if (error)
    {
        ulm::CError::release(error);
        if (!(written(item) == before)) __builtin_trap();
        return;
    }
    // What was read writes a form that reads back. Text from outside may hold code points that writing drops,
    // which can reorder or merge keys once; from then on writing and reading are a fixed point.
    T copy;
    ulm::CByteBuffer again = written(item);
    for (int generation = 0; generation < 2; ++generation)
    {
        ulm::CMemoryReader reader(again);
        error = copy.read(reader);
        if (error) __builtin_trap();
        const ulm::CByteBuffer next = written(copy);
        if (generation == 1 && !(next == again)) __builtin_trap();
        again = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    const bool opaque = data[0] & 1;
    ulm::CAudioPreset preset;
    preset.setName("held");
    preset.findOrAddEntry("k").assign("v", 1);
    ulm::CAudioPresetBank bank;
    bank.setName("held");
    bank.addPresetCopy(preset);
    const ulm::CAudioPreset heldPreset = preset;
    const ulm::CAudioPresetBank heldBank = bank;
    check(preset, data + 1, uint32_t(size - 1), opaque);
    check(bank, data + 1, uint32_t(size - 1), opaque);

    fuzzsupport::OneResource resource("fuzz", data, size);
    const ulm::CResourceMap* previous = ulm::CResourceMap::install(&resource);
    preset = heldPreset;
    bank = heldBank;
    check(preset, nullptr, 0, false);
    check(bank, nullptr, 0, false);
    ulm::CResourceMap::install(previous);
    return 0;
}
