// Feeds arbitrary bytes to the TARN container reader and block decoders, and checks that the encoder's blocks of
// the same bytes decode back exactly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CTarnCodec.h"

using namespace ulm::tarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As a whole container, checksum included.
    std::vector<uint8_t> out;
    const uint32_t id = size >= 4 ? uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) : 0;
    const SReadResult r = decodeContainer(data, size, id, out);
    if (r.status == EReadStatus::ok && out.size() != r.header.uncompressedSize)
        std::abort();

    // The block after a header, with the stated output size and without the checksum, so that mutations reach
    // the decoders. The output size is bounded as the container reader bounds it, and kept small.
    if (size >= kHeaderSize) {
        const uint8_t* block = data + kHeaderSize;
        const size_t blockLen = size - kHeaderSize;
        const uint64_t limit = std::min<uint64_t>(maxDecodedSize(blockLen), 1 << 20);
        const size_t u = uint32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24) % (limit + 1);
        std::vector<uint8_t> dst(u);
        const int rc = decodeBlock(block, blockLen, dst.data(), u);
        if (rc != int(u) && (rc < kErrFormat || rc > kErrSizes))
            std::abort();
        // Both formats on the same bytes, whatever the nibble says.
        decodeBlockFormat1(block, blockLen, dst.data(), u);
        decodeBlockFormat2(block, blockLen, dst.data(), u);
    }

    // Round trip.
    std::vector<uint8_t> packed;
    if (!encodeContainer(data, size, 1, packed))
        std::abort();
    std::vector<uint8_t> back;
    if (decodeContainer(packed.data(), packed.size(), 1, back).status != EReadStatus::ok || back.size() != size ||
        (size > 0 && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
