/*
 * Gives each record a pool buffer with the absolute values of its input, or zeros when that input
 * has no buffer.
 */
#include "Audio/Processes/CModAbs.h"

#include <cstring>

#include "dsp-primitives/VectorKernels.h"

namespace ulm
{

void CModAbsModule::process()
{
    for (uint32_t i = 0; i < recordCount; ++i)
    {
        double* out = allocAudioBuffer(pool, int32_t(blockLength * sizeof(double)));
        // Stored before the null check, so a failed allocation leaves null instead of an earlier
        // block's pointer.
        records[i].buffer = out;
        if (!out) continue;
        const double* in = inputBuffer(i);
        if (!in)
        {
            std::memset(out, 0, blockLength * sizeof(double));
            continue;
        }
        SVectorOpContext op;
        op.count = int32_t(blockLength);
        op.d = out;
        op.a = in;
        vecAbs(&op);
    }
}

} // namespace ulm
