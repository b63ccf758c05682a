// Drives the stream reading operations over arbitrary bytes: the first byte picks the reader (one that knows
// what is left, or one that cannot tell), each following byte one operation on the rest of the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "fuzz_support.h"

namespace
{

// Running out of data is an expected result here, so errors are released and the next operation
// goes on.
void drop(ulm::CError* error)
{
    if (error) ulm::CError::release(error);
}

} // namespace

// Layout: reader choice, operation count, operations, data. A second byte of 0x23 has 3 in its low
// bits, giving four operations, and the data starts at offset 6.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool opaque = data[0] & 1;
    const uint8_t opCount = uint8_t(1 + (data[1] & 15));
    // Keeps the subtraction for bodySize from wrapping; an empty body is allowed.
    if (size < 2u + opCount) return 0;
    const uint8_t* ops = data + 2;
    const uint8_t* body = ops + opCount;
    const uint32_t bodySize = uint32_t(size - 2 - opCount);

    ulm::CMemoryReaderStatic memory(body, bodySize);
    fuzzsupport::OpaqueReader wrapped(memory);
    ulm::CInputStream& in = opaque ? static_cast<ulm::CInputStream&>(wrapped) : memory;

    ulm::CString text;
    ulm::CByteBuffer block;
    // Large enough for the greatest count case 5 can ask for, 255.
    uint8_t scratch[256];
    for (uint8_t i = 0; i < opCount; ++i)
    {
        const uint8_t op = ops[i];
        switch (op % 9)
        {
        case 0:
            drop(in.readString(text));
            break;
        case 1:
            drop(in.readBlock(block));
            break;
        case 2:
            // The operation byte is also the length, so 11 reads 11 bytes.
            drop(in.readFixedString(op, text));
            break;
        case 3:
        {
            uint32_t v = 0;
            drop(in.readU32(v));
            break;
        }
        case 4:
        {
            double d = 0;
            drop(in.readDouble(d));
            break;
        }
        case 5:
        {
            uint32_t count = op;
            drop(in.readSome(scratch, count));
            break;
        }
        case 6:
            drop(in.skip(uint32_t(op) * 97));
            break;
        case 7:
            // Called on the memory reader even when the opaque one is in use. Operation 7 asks for
            // position -9, and 250 for 234, which may lie past the end.
            drop(memory.setPosition(int64_t(op) - 16));
            break;
        case 8:
            if (const uint8_t* p = memory.getDataPtr())
                std::memcpy(scratch, p, memory.bytesLeft() < 1 ? 0 : 1);
            break;
        }
    }
    return 0;
}
