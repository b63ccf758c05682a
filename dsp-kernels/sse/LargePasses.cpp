// The column passes of an SSE build's large-order FFT: radix-4 and radix-8 decimation-in-time passes on a
// gathered pair-split group, each butterfly group reading its pass's twiddle records from the start.
#include <emmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// Here every factor of sqrt(1/2) is the correctly rounded one.
const double kRadix8Half = 0.7071067811865476;
const double kLastRadix4Half = 0.7071067811865476;

#include "MidFftEngine.inc"

template <bool Fwd>
void radix4(double* data, int32_t d, int32_t count, const double* tw)
{
    if (count == 1)
        lastRadix4<Fwd>(data, d, 1, tw);
    else
        twiddledPass<Fwd, 4, Output::PairSplitInPlace>(data, data, int64_t(count) * 4 * d, d, tw);
}

} // namespace

void radix4PassForward(double* data, int32_t d, int32_t count, const double* tw)
{
    radix4<true>(data, d, count, tw);
}

void radix4PassInverse(double* data, int32_t d, int32_t count, const double* tw)
{
    radix4<false>(data, d, count, tw);
}

void radix8PassForward(double* data, int32_t d, int32_t count, const double* tw)
{
    twiddledPass<true, 8, Output::PairSplitInPlace>(data, data, int64_t(count) * 8 * d, d, tw);
}

void radix8PassInverse(double* data, int32_t d, int32_t count, const double* tw)
{
    twiddledPass<false, 8, Output::PairSplitInPlace>(data, data, int64_t(count) * 8 * d, d, tw);
}

} // namespace ulm::dsp::ULM_SSE_BUILD
