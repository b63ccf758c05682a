// Reads fuzzed bytes as a zlib container with the id "aprs" (content that reads must write and read back the
// same), and as a TARN container with the id its first bytes give, in place and copied (both must agree).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"

namespace
{

constexpr uint32_t kId = ulm::makeDataId("aprs");

void roundTrip(const ulm::CByteBuffer& content)
{
    ulm::CWriteSeqBuffer writer;
    ulm::CError* error = writer.writeCompressedData(content, kId);
    if (error) __builtin_trap();
    ulm::CByteBuffer bytes;
    writer.getContents(bytes);
    ulm::CMemoryReader reader(bytes);
    ulm::CByteBuffer again;
    error = reader.readCompressedData(again, kId);
    if (error || !(again == content)) __builtin_trap();
}

void readTarn(const uint8_t* data, uint32_t size)
{
    const uint32_t id = size >= 4 ? uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) : 0;
    ulm::CMemoryReaderStatic inPlace(data, size);
    ulm::CByteBuffer first;
    ulm::CError* firstError = inPlace.readCompressedDataTARN(first, id);
    ulm::CMemoryReader copied(data, size);
    ulm::CByteBuffer second;
    ulm::CError* secondError = copied.readCompressedDataTARN(second, id);
    if (!firstError != !secondError || !(first == second)) __builtin_trap();
    ulm::CError::release(firstError);
    ulm::CError::release(secondError);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    ulm::CMemoryReader reader(data, uint32_t(size));
    ulm::CByteBuffer content;
    ulm::CError* error = reader.readCompressedData(content, kId);
    if (!error)
        roundTrip(content);
    else if (content.size() != 0)
        __builtin_trap();  // a failed read hands on nothing
    ulm::CError::release(error);
    readTarn(data, uint32_t(size));
    return 0;
}
