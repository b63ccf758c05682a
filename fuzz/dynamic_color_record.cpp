// Reads arbitrary bytes as a colour record, through a reader that knows what is left or one that cannot tell
// (the first byte picks), into a record that already holds steps and a hover ramp. A record that reads must
// write back exactly the bytes it took (the hover flag as 0 or 1, a colour's opacity as reading may have mended
// it) and compute again afterwards without fault; a failed read must leave a record that can still be written
// and computed.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "UI/CDynamicColorData.h"
#include "fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 300000)
        return 0;
    ulm::CDynamicColorData record(3, true);
    record.setColors(0x336699, 0x996633, 0xFFFFFFFF, 0.0, 0.5, 1.0, 6.0);
    fuzzsupport::PickedInput input(data, size);
    auto write = [&record](ulm::COutputStream& out) { return record.write(out); };
    ulm::CError* error = record.read(input.stream());
    check(record.getStepCount() <= int32_t(ulm::CDynamicColorData::kMaxSteps));
    if (error)
        fuzzsupport::dropError(error);
    else
    {
        const ulm::CByteBuffer after = fuzzsupport::bytesOf(write);
        const uint8_t* in = data + 1;
        check(after.size() <= size - 1);
        constexpr size_t kHeader = ulm::CDynamicColorData::kHeaderBytes;
        const size_t flag = kHeader + size_t(record.getStepCount()) * ulm::CColor::kRecordBytes;
        // A colour's opacity may be mended on reading; everything else comes back as it was.
        auto isOpacity = [flag](size_t i) {
            return i >= kHeader && i < flag ? (i - kHeader) % ulm::CColor::kRecordBytes < 8 : i > flag && i < flag + 9;
        };
        for (size_t i = 0; i < after.size(); ++i)
            check(after.data()[i] == (i == flag ? uint8_t(in[i] != 0) : in[i]) || isOpacity(i));
    }
    fuzzsupport::bytesOf(write);
    record.setColors(0x123456, 0x654321, 0x00FF00, 1.0, 0.25, 0.5, 2.0);
    return 0;
}
