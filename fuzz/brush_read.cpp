// Reads arbitrary bytes as a brush record through a reader that lends its bytes, one that copies and one that
// cannot tell what is left (the first byte picks). A failed read must leave the brush as it was; a record that
// reads must write back exactly the bytes it took, and its masks must lie inside the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CBrush.h"
#include "fuzz_support.h"

namespace
{

ulm::CByteBuffer written(const ulm::CBrush& brush)
{
    ulm::CWriteSeqBuffer buffer;
    if (ulm::CError* error = brush.write(buffer)) __builtin_trap();
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    ulm::CBrush brush;
    brush.build(1, 2.0);
    const ulm::CByteBuffer before = written(brush);
    ulm::CMemoryReaderStatic lending(data, uint32_t(size));
    ulm::CMemoryReader copying(data, uint32_t(size));
    fuzzsupport::OpaqueReader opaque(copying);
    ulm::CInputStream& in = mode == 0 ? static_cast<ulm::CInputStream&>(lending)
                            : mode == 1 ? static_cast<ulm::CInputStream&>(copying)
                                        : static_cast<ulm::CInputStream&>(opaque);
    if (ulm::CError* error = brush.read(in))
    {
        ulm::CError::release(error);
        if (!(written(brush) == before)) __builtin_trap();
        return 0;
    }
    const ulm::CByteBuffer after = written(brush);
    if (after.size() > size || std::memcmp(after.data(), data, after.size()) != 0) __builtin_trap();
    if (brush.masksInPlace() && brush.maskBlock() + brush.maskBytes() > data + size) __builtin_trap();
    return 0;
}
