// Reads fuzzed bytes as the contents of a "ccmap" item into a controller map. Whatever the bytes, the read
// ends with an error or none, and reading the same bytes again gives the same table.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioCCTable.h"
#include "Core/CString.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    ulm::CAudioCCTable* table = static_cast<ulm::CAudioCCTable*>(ulm::CAudioCCTable::create());
    fuzzsupport::dropError(table->loadBytes(data, uint32_t(size)));
    ulm::CString first[ulm::CAudioCCTable::kControllerCount];
    for (uint32_t c = 0; c < ulm::CAudioCCTable::kControllerCount; ++c)
        first[c] = table->getParamName(c);
    fuzzsupport::dropError(table->loadBytes(data, uint32_t(size)));
    for (uint32_t c = 0; c < ulm::CAudioCCTable::kControllerCount; ++c)
    {
        fuzzsupport::check(table->getParamName(c) == first[c]);
        // Outside any instance there is no collector to resolve through.
        fuzzsupport::check(table->getParam(c) == nullptr);
    }
    table->destroy();
    return 0;
}
