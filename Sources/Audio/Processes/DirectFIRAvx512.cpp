#include "Audio/Processes/DirectFIRAvx2.h"

#include "Audio/Processes/DirectFIRAvx2.inl"

namespace ulm {

// Eight vectors of eight outputs side by side (measured best of 2, 4, 6 and 8), then four and one vector (the sums'
// tails of 32 outputs and more), then the four-wide group and single outputs.
namespace {
constexpr int kVectors512 = 8;
}

void directFirPhaseSumsAvx512(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                              double* out, int32_t m, int32_t order) noexcept
{
    // Paired, four vectors side by side: their four sliding phases fill the registers.
    if (order == kFirPaired)
        phaseSums<SGroup<SLanes8, 4>, SGroup<SLanes8, 1>, SGroup<SLanes4, 1>>(h, stride, t, a, b, out, m, order);
    else
        phaseSums<SGroup<SLanes8, kVectors512>, SGroup<SLanes8, 1>, SGroup<SLanes4, 1>>(h, stride, t, a, b, out, m,
                                                                                     order);
}

void directFirSumsAvx512(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                         bool add, int32_t order) noexcept
{
    sums<SGroup<SLanes8, kVectors512>, SGroup<SLanes8, 4>, SGroup<SLanes8, 1>, SGroup<SLanes4, 1>>(h, stride, t, w,
                                                                                                   out, m, add, order);
}

} // namespace ulm
