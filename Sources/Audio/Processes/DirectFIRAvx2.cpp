/*
 * Runs the shared sum templates on four-output vectors, one entry point for a signal already split
 * into phases and one for the whole signal.
 */
#include "Audio/Processes/DirectFIRAvx2.h"

#include "Audio/Processes/DirectFIRAvx2.inl"

namespace ulm {

void directFirPhaseSumsAvx2(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                            double* out, int32_t m, int32_t order) noexcept
{
    // Eight vectors side by side cover 32 outputs; the single-vector group serves shorter
    // remainders, four at a time.
    phaseSums<SGroup<SLanes4, 8>, SGroup<SLanes4, 1>>(h, stride, t, a, b, out, m, order);
}

void directFirSumsAvx2(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                       bool add, int32_t order) noexcept
{
    // Grouping affects speed only: order fixes how each output is summed, so the values match the
    // wider unit's.
    sums<SGroup<SLanes4, 8>, SGroup<SLanes4, 1>>(h, stride, t, w, out, m, add, order);
}

} // namespace ulm
