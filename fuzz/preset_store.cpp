// Reads arbitrary bytes as a user-bank store, the first byte picking a reader that knows what is left or one
// that cannot tell. Whatever the bytes, the banks kept are whole ones that write and read back, and each took
// at least the least a bank takes in the bytes.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "UI/CPresetStore.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzzsupport::PickedInput input(data, size);
    ulm::CPresetBankList banks;
    banks.addNew()->setName("held");
    fuzzsupport::dropError(ulm::CPresetStore::read(input.stream(), banks));
    fuzzsupport::check(uint64_t(banks.count()) * ulm::CPresetStore::kMinBankBytes <= size - 1);

    const ulm::CByteBuffer written =
        fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return ulm::CPresetStore::write(out, banks); });
    fuzzsupport::checkRoundTripSettles(written, [&](const ulm::CByteBuffer& bytes) {
        ulm::CMemoryReader reader(bytes);
        ulm::CPresetBankList again;
        fuzzsupport::check(ulm::CPresetStore::read(reader, again) == nullptr);
        fuzzsupport::check(again.count() == banks.count());
        return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return ulm::CPresetStore::write(out, again); });
    });
    return 0;
}
