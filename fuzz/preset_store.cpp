// Reads arbitrary bytes as a user-bank store, the first byte picking a reader that knows what is left or one
// that cannot tell (bit 0), and whether the bytes are first packed as the store's application-data container and
// read back within the store's limits, as a store file is (bit 1). Whatever the bytes, the banks kept are whole
// ones that write and read back, each took at least the least a bank takes in the bytes, and no more banks are
// made than a store may hold: memory grows with what the bytes can bear, never with a count they announce.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "fuzz_support.h"

namespace
{

// The content as a store file holds it, read back as application data reads the store; false when refused.
bool throughContainer(const uint8_t* data, size_t size, ulm::CByteBuffer& content)
{
    ulm::CWriteSeqBuffer packed;
    fuzzsupport::check(packed.writeCompressedData(ulm::CByteBuffer(data, uint32_t(size)), ulm::kPresetStoreContainerId) ==
                       nullptr);
    ulm::CByteBuffer file;
    packed.getContents(file);
    ulm::CMemoryReader in(file);
    ulm::CError* error = in.readCompressedData(content, ulm::kPresetStoreContainerId, ulm::CPresetStore::kLimits);
    if (!error) return true;
    fuzzsupport::dropError(error);
    // Refused only for what the store may not hold: more banks than the cap in its first bytes.
    const uint32_t n = size < 4 ? 0 : uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                          uint32_t(data[3]) << 24;
    fuzzsupport::check(n > ulm::CPresetStore::kMaxBanks && content.isEmpty());
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    ulm::CPresetBankList banks;
    banks.addNew()->setName("held");
    if (data[0] & 2)
    {
        ulm::CByteBuffer content;
        if (!throughContainer(data + 1, size - 1, content)) return 0;
        fuzzsupport::check(content.size() == size - 1);
        ulm::CMemoryReader reader(content);
        fuzzsupport::dropError(ulm::CPresetStore::read(reader, banks));
    }
    else
    {
        fuzzsupport::PickedInput input(data, size);
        fuzzsupport::dropError(ulm::CPresetStore::read(input.stream(), banks));
    }
    fuzzsupport::check(uint64_t(banks.count()) * ulm::CPresetStore::kMinBankBytes <= size - 1);
    fuzzsupport::check(uint32_t(banks.count()) <= ulm::CPresetStore::kMaxBanks);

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
