// TARN containers through the framework's streams: the header checked here, the block coded by CTarnCodec.
// Blocks of readers that hold their bytes in place (embedded resources) are decoded where they lie.
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CTarnCodec.h"
#include "Core/CZipStream.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CTarnStream";

constexpr const char* kInvalidData2 =
    "@ulmstr_CInputStream_readCompressedDataTARN_InvalidData2 Invalid uncompressed data (expected %1 bytes, read %2).";

CError* invalidData(uint32_t expected, int result)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(), kInvalidData2, CString::fromInt(expected),
                     CString::fromInt(result));
}

} // namespace

CError* COutputStream::writeCompressedDataTARN(const CByteBuffer& data, uint32_t id)
{
    const uint32_t n = data.size();
    if (n > kMaxContainerContent)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputStream_writeCompressedDataTARN_TooLarge Unable to store %1 bytes in "
                         "compressed data (at most %2).",
                         CString::fromInt(n), CString::fromInt(kMaxContainerContent));
    const size_t bound = n > 0 ? tarn::compressBound(n) : 0;
    CByteBuffer container;
    container.setSize(uint32_t(tarn::kHeaderSize + bound));
    size_t blockSize = 0;
    if (n > 0)
    {
        blockSize = tarn::compressBlock(data.data(), n, container.data() + tarn::kHeaderSize, bound);
        // An empty block for non-empty data could not be read back.
        if (blockSize == 0)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_COutputStream_writeCompressedDataTARN_Compress Unable to compress %1 bytes.",
                             CString::fromInt(n));
    }
    tarn::writeHeader(container.data(), tarn::kHeaderSize, id, n, uint32_t(blockSize));
    if (CError* error = write(container.data(), uint32_t(tarn::kHeaderSize + blockSize)))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CInputStream::readCompressedDataTARN(CByteBuffer& out, uint32_t id)
{
    uint8_t head[tarn::kHeaderSize] = {};
    if (CError* error = read(head, 4)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    tarn::SContainerHeader header;
    tarn::parseHeader(head, sizeof head, header);
    if (header.id != id)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedDataTARN_InvalidData Invalid ID encountered when "
                         "reading compressed data (expected %1, read %2).",
                         CString::fromInt(int32_t(id)), CString::fromInt(int32_t(header.id)));
    if (CError* error = read(head + 4, sizeof head - 4)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    tarn::parseHeader(head, sizeof head, header);
    if (!header.checksumValid())
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedDataTARN_HeadCRC Invalid CRC encountered when reading "
                         "compressed data (expected %1, read %2).",
                         CString::fromInt(int32_t(header.storedChecksum)),
                         CString::fromInt(int32_t(header.computedChecksum)));
    const uint32_t u = header.uncompressedSize;
    const uint32_t z = header.compressedSize;
    if (u > kMaxContainerContent)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedDataTARN_TooLarge Compressed data of %1 bytes exceeds "
                         "the limit of %2 bytes.",
                         CString::fromInt(u), CString::fromInt(kMaxContainerContent));
    // No encoder makes a block larger than its bound, and no block expands beyond its limit; refusing such
    // sizes first keeps a lying U or Z from sizing anything.
    if ((u == 0) != (z == 0) || z > tarn::compressBound(u) || u > tarn::maxDecodedSize(z))
        return invalidData(u, tarn::kErrSizes);

    // A block longer than what is left is never sized or decoded; skipping it gives the stream's own error.
    const int64_t left = bytesLeft();
    if (left >= 0 && left < int64_t(z))
    {
        if (CError* error = skip(z)) return ULM_ERROR_PASS(error, kUnit, emptyString());
        return invalidData(u, tarn::kErrBlockTooShort);
    }

    int result = 0;
    CError* error = nullptr;
    const uint8_t* inPlace = left >= 0 ? getDataPtr() : nullptr;
    if (inPlace)
    {
        out.setSize(u);
        result = tarn::decodeBlock(inPlace, z, out.data(), u);
        error = skip(z);
    }
    else
    {
        // The output is sized only once the whole block has arrived: its size is bounded by the block's.
        CByteBuffer block;
        error = readSized(block, z);
        if (!error)
        {
            out.setSize(u);
            result = tarn::decodeBlock(block.data(), z, out.data(), u);
        }
    }
    if (error || result != int(u))
    {
        // Partly decoded content is never handed on.
        out.setSize(0);
        return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : invalidData(u, result);
    }
    return nullptr;
}

} // namespace ulm
