// Reads arbitrary bytes as a colour record through a reader that lends its bytes, one that copies and one that
// cannot tell what is left (the first byte picks), into a record that already holds steps and a hover ramp. A
// record that reads must write back exactly the bytes it took (the hover flag as 0 or 1, a colour's opacity as
// reading may have mended it) and compute again afterwards without fault; a failed read must leave a record that
// can still be written and computed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColorData.h"
#include "fuzz_support.h"

namespace
{

ulm::CByteBuffer written(const ulm::CDynamicColorData& data)
{
    ulm::CWriteSeqBuffer buffer;
    if (ulm::CError* error = data.write(buffer)) __builtin_trap();
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 300000)
        return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    ulm::CDynamicColorData record(3, true);
    record.setColors(0x336699, 0x996633, 0xFFFFFFFF, 0.0, 0.5, 1.0, 6.0);
    ulm::CMemoryReaderStatic lending(data, uint32_t(size));
    ulm::CMemoryReader copying(data, uint32_t(size));
    fuzzsupport::OpaqueReader opaque(copying);
    ulm::CInputStream& in = mode == 0 ? static_cast<ulm::CInputStream&>(lending)
                            : mode == 1 ? static_cast<ulm::CInputStream&>(copying)
                                        : static_cast<ulm::CInputStream&>(opaque);
    ulm::CError* error = record.read(in);
    if (record.getStepCount() > int32_t(ulm::CDynamicColorData::kMaxSteps)) __builtin_trap();
    if (error)
        ulm::CError::release(error);
    else
    {
        const ulm::CByteBuffer after = written(record);
        if (after.size() > size) __builtin_trap();
        const size_t flag = ulm::CDynamicColorData::kHeaderBytes +
                            size_t(record.getStepCount()) * ulm::CColor::kRecordBytes;
        // A colour's opacity may be mended on reading; everything else comes back as it was.
        auto isOpacity = [flag](size_t i) {
            const size_t kHeader = ulm::CDynamicColorData::kHeaderBytes;
            if (i >= kHeader && i < flag)
                return (i - kHeader) % ulm::CColor::kRecordBytes < 8;
            return i > flag && i < flag + 9;
        };
        for (size_t i = 0; i < after.size(); ++i)
        {
            const uint8_t want = i == flag ? (data[i] != 0) : data[i];
            if (after.data()[i] != want && !isOpacity(i)) __builtin_trap();
        }
    }
    written(record);
    record.setColors(0x123456, 0x654321, 0x00FF00, 1.0, 0.25, 0.5, 2.0);
    return 0;
}
