#include "Audio/Processes/CModAbs.h"

#include <cstring>

namespace ulm {

void CModAbsModule::process()
{
    for (uint32_t i = 0; i < recordCount; ++i)
    {
        double* out = allocAudioBuffer(pool, int32_t(blockLength * sizeof(double)));
        records[i].buffer = out;
        if (!out)
            continue;
        const double* in = inputBuffer(i);
        if (!in)
        {
            std::memset(out, 0, blockLength * sizeof(double));
            continue;
        }
        for (uint32_t k = 0; k < blockLength; ++k)
        {
            uint64_t bits;
            std::memcpy(&bits, &in[k], sizeof bits);
            bits &= ~(uint64_t(1) << 63);
            std::memcpy(&out[k], &bits, sizeof bits);
        }
    }
}

} // namespace ulm
