// The direct form's sums four outputs a vector (AVX2 and FMA) or eight (AVX-512F), each in its own unit, chosen
// at run time.
//
// Only plain data crosses this header: the unit is built with its own instruction-set flags, and none of the
// framework's inline functions may be compiled into it.
#pragma once

#include <cstdint>

namespace ulm {

// The order in which every output sums its products, fixed per tap set so that the result does not depend on how
// outputs are grouped.
enum : int32_t
{
    // Tap by tap from 0, one fused multiply-add a tap.
    kFirTapOrder = 0,
    // For taps with h[k] == h[t - 1 - k]: (w[j - k] + w[j - (t - 1 - k)]) h[k] for k < t / 2 from 0, one add and
    // one fused multiply-add a pair, then the middle tap when t is odd.
    kFirPaired = 1,
    // Taps 0, t - 1, 1, t - 2, ... (then the middle tap), one fused multiply-add each: where one tap of every pair
    // meets a zero, the paired sums' values without the zero products.
    kFirEndsFrontFirst = 2,
    // Taps t - 1, 0, t - 2, 1, ... (then the middle tap), likewise.
    kFirEndsBackFirst = 3,
};

// out[j] = sum over k < t of h[stride k] w[j - k] for j < m (added to out when add is set), each output summed
// in the given order (one of those above) whatever the grouping.
void directFirSumsAvx2(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                       bool add, int32_t order) noexcept;

// The outputs of one phase only, from the signal split into its phases: out[u] = sum over k < t of h[stride k]
// times a[u - k / 2] for even k and b[u - (k + 1) / 2] for odd k, for u < m, summed in tap order or paired as
// above (the same values as every second output of the sums above over the interleaved signal in that order).
void directFirPhaseSumsAvx2(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                            double* out, int32_t m, int32_t order) noexcept;

// The same sums eight outputs a vector, bit for bit the values above; only where the processor and the system
// support AVX-512F.
void directFirSumsAvx512(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                         bool add, int32_t order) noexcept;
void directFirPhaseSumsAvx512(const double* h, int32_t stride, int32_t t, const double* a, const double* b,
                              double* out, int32_t m, int32_t order) noexcept;

} // namespace ulm
