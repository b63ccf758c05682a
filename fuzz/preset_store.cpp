// Reads arbitrary bytes as a user-bank store, the first byte picking whether they are read as they are (from
// memory, or through a stream that tells what is left: bit 0) or first packed as the store's application-data
// container and read back within the store's limits, as a store file is (bit 1). Whatever the bytes, the banks
// kept are whole ones that write and read back, within every cap of a store: memory grows with what the caps
// allow, never with a count the bytes announce. A store read whole keeps every bank it announces, one over a cap
// keeps none, and only damage keeps a part.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "fuzz_support.h"

namespace
{

uint32_t announced(const uint8_t* data, size_t size)
{
    return size < 4 ? 0 : uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                              uint32_t(data[3]) << 24;
}

// The content as a store file holds it, read back as application data reads the store; false when refused.
bool throughContainer(const uint8_t* data, size_t size, ulm::CByteBuffer& content)
{
    ulm::CWriteSeqBuffer packed;
    fuzzsupport::check(packed.writeCompressedData(ulm::CByteBuffer(data, uint32_t(size)), ulm::kPresetStoreContainerId) ==
                       nullptr);
    ulm::CByteBuffer file;
    packed.getContents(file);
    ulm::CMemoryReader in(file);
    bool exceeded = false;
    ulm::SContentLimits limits = ulm::CPresetStore::kLimits;
    limits.exceeded = &exceeded;
    ulm::CError* error = in.readCompressedData(content, ulm::kPresetStoreContainerId, limits);
    if (!error) return true;
    fuzzsupport::dropError(error);
    // Refused only for what the store may not hold, and said so: more banks than the cap in its first bytes
    // (as many as the rest could hold).
    const uint32_t n = announced(data, size);
    fuzzsupport::check(exceeded && n > ulm::CPresetStore::kMaxBanks &&
                       uint64_t(n) * ulm::CPresetStore::kMinBankBytes <= size - 4 && content.isEmpty());
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > UINT32_MAX) return 0;
    ulm::CPresetBankList banks;
    banks.addNew()->setName("held");
    ulm::CPresetStore::EReadState state = ulm::CPresetStore::kStoreWhole;
    if (data[0] & 2)
    {
        ulm::CByteBuffer content;
        if (!throughContainer(data + 1, size - 1, content)) return 0;
        fuzzsupport::check(content.size() == size - 1);
        fuzzsupport::dropError(ulm::CPresetStore::read(content, banks, &state));
    }
    else if (data[0] & 1)
    {
        ulm::CMemoryReader reader(data + 1, uint32_t(size - 1));
        fuzzsupport::dropError(ulm::CPresetStore::read(reader, banks, &state));
    }
    else
        fuzzsupport::dropError(ulm::CPresetStore::read(data + 1, uint32_t(size - 1), banks, &state));

    // What was built: whole banks, as many as the bytes bear and the caps allow.
    uint64_t presets = 0, entries = 0;
    for (const ulm::CAudioPresetBank* bank : banks)
    {
        presets += uint64_t(bank->getPresetCount());
        for (const ulm::CAudioPreset* preset : bank->presets()) entries += uint64_t(preset->getEntryCount());
    }
    fuzzsupport::check(uint64_t(banks.count()) * ulm::CPresetStore::kMinBankBytes <= size - 1);
    fuzzsupport::check(uint32_t(banks.count()) <= ulm::CPresetStore::kMaxBanks);
    fuzzsupport::check(presets <= ulm::CPresetStore::kMaxPresets && entries <= ulm::CPresetStore::kMaxEntries);
    if (state == ulm::CPresetStore::kStoreWhole)
        fuzzsupport::check(uint32_t(banks.count()) == announced(data + 1, size - 1));
    if (state == ulm::CPresetStore::kStoreOverCap) fuzzsupport::check(banks.isEmpty());

    const ulm::CByteBuffer written =
        fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return ulm::CPresetStore::write(out, banks); });
    fuzzsupport::checkRoundTripSettles(written, [&](const ulm::CByteBuffer& bytes) {
        ulm::CPresetBankList again;
        ulm::CPresetStore::EReadState againState = ulm::CPresetStore::kStoreDamaged;
        fuzzsupport::check(ulm::CPresetStore::read(bytes, again, &againState) == nullptr);
        fuzzsupport::check(againState == ulm::CPresetStore::kStoreWhole && again.count() == banks.count());
        return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return ulm::CPresetStore::write(out, again); });
    });
    return 0;
}
