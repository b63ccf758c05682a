// Reads fuzzed bytes as a zlib container with the id "aprs"; content that reads must write and read back the
// same.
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
    return 0;
}
