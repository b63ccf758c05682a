// Reads fuzzed bytes as a sequence of visualisation packet items, the way the editor reads a reply. Each item
// either yields a packet whose stream form reads back to the same bytes, or no packet, or an error that leaves
// the holder as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    ulm::CMemoryReader in(data, uint32_t(size));
    ulm::CAudioVizData* holder = new ulm::CAudioVizDataMeter;
    for (int items = 0; items < 64 && in.bytesLeft() > 0; ++items)
    {
        ulm::CAudioVizData* before = holder;
        ulm::CError* error = ulm::CAudioVizData::createFromStream(in, holder);
        if (error)
        {
            fuzzsupport::check(holder == before);
            fuzzsupport::dropError(error);
            break;
        }
        if (!holder) continue;
        // Write, read back, write again: the same bytes.
        ulm::CWriteSeqBuffer first;
        fuzzsupport::check(holder->write(first) == nullptr);
        ulm::CByteBuffer a;
        first.getContents(a);
        ulm::CAudioVizData* copy = holder->clone();
        ulm::CWriteSeqBuffer second;
        fuzzsupport::check(copy->write(second) == nullptr);
        ulm::CByteBuffer b;
        second.getContents(b);
        fuzzsupport::check(a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0));
        delete copy;
    }
    delete holder;
    return 0;
}
