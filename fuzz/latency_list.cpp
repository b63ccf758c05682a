// The "latencies" text of the latency uniformer from outside: parsing must never crash or hang, and every
// entry kept has a positive rate and a latency of at least 0.
#include <cstdint>
#include <cstdlib>

#include "Audio/Processes/CModLatencyUniformer.h"
#include "Core/CString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    ulm::CString text;
    text.setUtf8(data, uint32_t(size));
    ulm::CLatencyDef list;
    list.parseLatencies(text);
    for (const ulm::CLatencyDef::SEntry& e : list.getLatencies())
        if (e.rate <= 0 || e.latency < 0)
            std::abort();
    // A lookup at the ends of the range stays inside the list.
    for (int32_t rate : {0, 1, 44100, 2147483647})
        if (const ulm::CLatencyDef::SEntry* e = list.findEntry(rate); e && e->rate < rate)
            std::abort();
    return 0;
}
