// The direct form's sums four outputs a vector (AVX2 and FMA, its own unit, chosen at run time).
//
// Only plain data crosses this header: the unit is built with its own instruction-set flags, and none of the
// framework's inline functions may be compiled into it.
#pragma once

#include <cstdint>

namespace ulm {

// out[j] = sum over k < t of h[stride k] w[j - k] for j < m (added to out when add is set), each output summed
// in tap order from 0 with one fused multiply-add a tap, so the result does not depend on how outputs are
// grouped.
void directFirSumsAvx2(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                       bool add) noexcept;

} // namespace ulm
