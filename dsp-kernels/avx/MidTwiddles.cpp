// The mid-order complex FFT's pass schedule and twiddle table. The transforms and the builder walk the same
// schedule, so the table's sections line up with the passes that read them.
#include "avx/Avx.h"

namespace ulm::dsp::avx {

// Fills radices with factors whose product is 2^m and returns their count; m must be at least 3,
// as the first radix alone exceeds a smaller n. Order 15 gives 4, 8, 8, 4, 8, 4: the radix 4 at L
// = 256 brings L to exactly 1024, the block limit in midInBlockPasses.
int32_t midPassSchedule(int32_t m, int32_t radices[kMaxMidPasses])
{
    const int64_t n = int64_t(1) << m;
    int32_t count = 0;
    const int32_t first = (m == 4 || m >= 11) ? 4 : 8;
    radices[count++] = first;
    int64_t L = first;
    while (L < n)
    {
        const int64_t left = n / L;
        int32_t R;
        if (left == 4 || left == 16)
            R = 4;
        else if (m <= 10)
            R = 8;
        else if (m % 2 == 0 || (m == 11 && L >= 32) || (m >= 15 && L == 256))
            R = 4;
        else
            R = 8;
        radices[count++] = R;
        L *= R;
    }
    return count;
}

uint8_t* buildMidTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* dst)
{
    const int64_t n = int64_t(1) << m;
    if (n < 9)
        return reinterpret_cast<uint8_t*>(dst);
    const int64_t P = int64_t(1) << sineOrder;
    int32_t radices[kMaxMidPasses];
    const int32_t passes = midPassSchedule(m, radices);
    double* out = dst;
    int64_t L = radices[0];
    for (int32_t pass = 1; pass < passes; ++pass)
    {
        const int64_t R = radices[pass], S = R * L;
        for (int64_t i = 0; i < L / 4; ++i)
            for (int64_t b = 1; b < R; ++b)
            {
                // P / S converts the exponent b * k of an S-point transform to sine table steps,
                // so P must not be below S.
                for (int64_t t = 0; t < 4; ++t)
                    quadrant(sine, sineOrder, b * (4 * i + t) * (P / S), out[t], out[4 + t]);
                out += 8;
            }
        L = S;
    }
    // The sections take 16 * (n - radices[0]) bytes, 1920 of the 2048 reserved for n = 128, so the
    // returned address lies past them.
    const uintptr_t end = reinterpret_cast<uintptr_t>(dst) + uintptr_t(16 * n);
    return reinterpret_cast<uint8_t*>((end + 63) & ~uintptr_t(63));
}

} // namespace ulm::dsp::avx
