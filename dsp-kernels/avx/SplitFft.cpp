// Complex FFTs of 128 to 512 points (real orders 8 to 10) as one radix-R step around R = n/64 calls of the
// 64-point codelet. The forward transform splits by decimation in frequency: block r of the work area (64
// points) gets the codelet's input (sum over q of x[j + 64q]*W_R^(qr)) * W_n^(rj), so its outputs are the
// points k = R*k' + r. The inverse takes the same layout, runs the codelets, and joins by decimation in time.
// The recombinations read and write this split layout, so no reordering pass is needed.
#include "avx/Avx.h"
#include "avx/Codelets.h"
#include "avx/PairDft.h"

namespace ulm::dsp::avx {

namespace {

constexpr int64_t kBlockPoints = 64;

// z times the twiddles of two neighbouring j from a record (cos, -sin of j, then of j + 1); the inverse takes
// the conjugates. Both duplicates come from loads (the second reads one double into the next record or the
// table's tail), so the only shuffle is the exchange within z.
template <bool Inverse>
inline __m256d twiddlePair(__m256d z, const double* record)
{
    const __m256d c = _mm256_movedup_pd(_mm256_load_pd(record));
    __m256d ms = _mm256_movedup_pd(_mm256_loadu_pd(record + 1));
    if (Inverse)
        ms = _mm256_xor_pd(ms, _mm256_set1_pd(-0.0));
    return _mm256_addsub_pd(_mm256_mul_pd(z, c), _mm256_mul_pd(_mm256_permute_pd(z, 0x5), ms));
}

template <int R, bool Inverse>
inline void pairDft(const __m256d x[R], __m256d y[R])
{
    if constexpr (R == 2)
        y[0] = _mm256_add_pd(x[0], x[1]), y[1] = _mm256_sub_pd(x[0], x[1]);
    else if constexpr (R == 4)
        pairDft4<Inverse>(x, y);
    else
        pairDft8<Inverse>(x, y);
}

// Two j per step; the records of a step (r = 1 .. R-1) follow each other.
template <int R>
void splitPass(const double* src, double* W, const double* twiddles)
{
    for (int64_t j = 0; j < kBlockPoints; j += 2, twiddles += 4 * (R - 1))
    {
        __m256d x[R], y[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            x[r] = _mm256_loadu_pd(src + 2 * (j + kBlockPoints * r));
        pairDft<R, false>(x, y);
        _mm256_store_pd(W + 2 * j, y[0]);
#pragma GCC unroll 8
        for (int r = 1; r < R; ++r)
            _mm256_store_pd(W + 2 * (j + kBlockPoints * r), twiddlePair<false>(y[r], twiddles + 4 * (r - 1)));
    }
}

template <int R>
void joinPass(const double* W, double* dst, const double* twiddles)
{
    for (int64_t j = 0; j < kBlockPoints; j += 2, twiddles += 4 * (R - 1))
    {
        __m256d u[R], y[R];
        u[0] = _mm256_load_pd(W + 2 * j);
#pragma GCC unroll 8
        for (int r = 1; r < R; ++r)
            u[r] = twiddlePair<true>(_mm256_load_pd(W + 2 * (j + kBlockPoints * r)), twiddles + 4 * (r - 1));
        pairDft<R, true>(u, y);
#pragma GCC unroll 8
        for (int q = 0; q < R; ++q)
            _mm256_storeu_pd(dst + 2 * (j + kBlockPoints * q), y[q]);
    }
}

} // namespace

uint8_t* buildSplitTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* dst)
{
    const int64_t n = int64_t(1) << m, R = n / kBlockPoints, step = (int64_t(1) << sineOrder) / n;
    double* out = dst;
    for (int64_t j = 0; j < kBlockPoints; j += 2)
        for (int64_t r = 1; r < R; ++r, out += 4)
        {
            quadrant(sine, sineOrder, r * j * step, out[0], out[1]);
            quadrant(sine, sineOrder, r * (j + 1) * step, out[2], out[3]);
        }
    const uintptr_t end = reinterpret_cast<uintptr_t>(dst) + uintptr_t(16 * n);
    return reinterpret_cast<uint8_t*>((end + 63) & ~uintptr_t(63));
}

void cfftSplitForward(const double* src, double* W, int32_t m, const double* twiddles, bool scaled, double factor)
{
    switch (m)
    {
    case 7: splitPass<2>(src, W, twiddles); break;
    case 8: splitPass<4>(src, W, twiddles); break;
    default: splitPass<8>(src, W, twiddles); break;
    }
    for (double* block = W; block < W + (int64_t(2) << m); block += 2 * kBlockPoints)
        if (scaled)
            cplxFwdScaled6(block, block, factor);
        else
            cplxFwd6(block, block);
}

void cfftSplitInverse(double* W, double* dst, int32_t m, const double* twiddles, bool scaled, double factor)
{
    for (double* block = W; block < W + (int64_t(2) << m); block += 2 * kBlockPoints)
        if (scaled)
            cplxInvScaled6(block, block, factor);
        else
            cplxInv6(block, block);
    switch (m)
    {
    case 7: joinPass<2>(W, dst, twiddles); break;
    case 8: joinPass<4>(W, dst, twiddles); break;
    default: joinPass<8>(W, dst, twiddles); break;
    }
}

} // namespace ulm::dsp::avx
