// The direct form's sums four outputs a vector (AVX2 and FMA) or eight (AVX-512F), each in its own unit, chosen
// at run time.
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

// The outputs of one phase only, from the signal split into its phases: out[u] = sum over k < t of h[stride k]
// times a[u - k / 2] for even k and b[u - (k + 1) / 2] for odd k, for u < m, summed in tap order as above (the
// same values as every second output of the sums above over the interleaved signal).
void directFirPhaseSumsAvx2(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                            double* out, int32_t m) noexcept;

// The same sums eight outputs a vector, bit for bit the values above; only where the processor and the system
// support AVX-512F.
void directFirSumsAvx512(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                         bool add) noexcept;
void directFirPhaseSumsAvx512(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                              double* out, int32_t m) noexcept;

} // namespace ulm
