// The mid-order complex FFT (2^7 to 2^17 points, natural order in and out): a first pass without twiddles
// that reads the input through the bit-reverse table, then twiddled radix-4 and radix-8 passes over the
// working array in the quad-split layout (per 4 points: 4 real parts, then 4 imaginary parts), one 256-bit
// register per 4 consecutive k; the last pass writes the interleaved result.
#include <immintrin.h>

#include "avx/Avx.h"
#include "avx/PairDft.h"

namespace ulm::dsp::avx {

namespace {

constexpr int64_t kMidBlockPoints = 1024;

struct SCx
{
    double re, im;
};

inline SCx cadd(SCx a, SCx b)
{
    return {a.re + b.re, a.im + b.im};
}

inline SCx csub(SCx a, SCx b)
{
    return {a.re - b.re, a.im - b.im};
}

// sigma*i*z: -i*z forward, +i*z inverse.
template <bool Inverse>
inline SCx quarter(SCx z)
{
    return Inverse ? SCx{-z.im, z.re} : SCx{z.im, -z.re};
}

template <bool Inverse>
inline void dft4(const SCx x[4], SCx y[4])
{
    const SCx a = cadd(x[0], x[2]), a1 = csub(x[0], x[2]);
    const SCx c = cadd(x[1], x[3]), c1 = quarter<Inverse>(csub(x[1], x[3]));
    y[0] = cadd(a, c), y[2] = csub(a, c), y[1] = cadd(a1, c1), y[3] = csub(a1, c1);
}

// Point x (any) of the quad-split array W.
inline void putPoint(double* W, int64_t x, SCx v)
{
    double* block = W + 8 * (x / 4);
    block[x % 4] = v.re, block[4 + x % 4] = v.im;
}

inline SCx point(const double* src, int64_t x)
{
    return {src[2 * x], src[2 * x + 1]};
}

// The natural-order first pass works on pairs of interleaved points (avx/PairDft.h); its outputs are regrouped
// into quad-split blocks.

// Four pairs p0..p3 (point pairs of four results) as two quad-split blocks: the block of the first points
// holds p0..p3's first points, the other their second points.
inline void storeBlocks(double* first, double* second, __m256d p0, __m256d p1, __m256d p2, __m256d p3)
{
    const __m256d re01 = _mm256_unpacklo_pd(p0, p1), im01 = _mm256_unpackhi_pd(p0, p1);
    const __m256d re23 = _mm256_unpacklo_pd(p2, p3), im23 = _mm256_unpackhi_pd(p2, p3);
    _mm256_store_pd(first, _mm256_permute2f128_pd(re01, re23, 0x20));
    _mm256_store_pd(first + 4, _mm256_permute2f128_pd(im01, im23, 0x20));
    _mm256_store_pd(second, _mm256_permute2f128_pd(re01, re23, 0x31));
    _mm256_store_pd(second + 4, _mm256_permute2f128_pd(im01, im23, 0x31));
}

// The first pass: group g receives the R0-point transform of x[r + q*n/R0], r its bit-reversed index, found
// by walking every fourth entry of the bit-reverse table. Radix 4 takes four consecutive points from each
// quarter (two registers each) and writes four blocks; radix 8 two consecutive points from each eighth (one
// register each) and writes two groups of 8 points.
template <bool Inverse>
void firstPass(const double* src, double* W, int64_t n, int32_t R0, const int32_t* T)
{
    if (R0 == 4)
    {
        const int64_t quarter = n / 4;
        for (int64_t i = 0; i < n / 16; ++i)
        {
            const double* x = src + 4 * int64_t(T[4 * i]);
            __m256d lo[4], hi[4], ylo[4], yhi[4];
            for (int64_t q = 0; q < 4; ++q)
            {
                lo[q] = _mm256_loadu_pd(x + 2 * q * quarter);
                hi[q] = _mm256_loadu_pd(x + 2 * q * quarter + 4);
            }
            pairDft4<Inverse>(lo, ylo);
            pairDft4<Inverse>(hi, yhi);
            // Source points t = 0..3 go to the blocks at 4i + rev4(t)*n/4: t = 0, 1 from lo, 2, 3 from hi.
            double* out = W + 8 * i;
            storeBlocks(out, out + n, ylo[0], ylo[1], ylo[2], ylo[3]);
            storeBlocks(out + n / 2, out + 3 * n / 2, yhi[0], yhi[1], yhi[2], yhi[3]);
        }
        return;
    }
    const int64_t eighth = n / 8;
    for (int64_t i = 0; i < n / 16; ++i)
    {
        const double* px = src + 2 * int64_t(T[4 * i]);
        __m256d x[8], y[8];
        for (int64_t q = 0; q < 8; ++q)
            x[q] = _mm256_loadu_pd(px + 2 * q * eighth);
        pairDft8<Inverse>(x, y);
        // Points 8i..8i+7 take the first source point's transform, 8i + n/2 on the second's.
        double* out = W + 16 * i;
        storeBlocks(out, out + n, y[0], y[1], y[2], y[3]);
        storeBlocks(out + 8, out + n + 8, y[4], y[5], y[6], y[7]);
    }
}

#include "avx/QuadPasses.inc"

} // namespace

int32_t midInBlockPasses(const int32_t* radices, int32_t passes)
{
    int32_t inBlock = 1;
    int64_t L = radices[0];
    while (inBlock < passes && radices[inBlock] * L <= kMidBlockPoints)
        L *= radices[inBlock++];
    return inBlock;
}

namespace {

// The first pass of the Bitrev operations on one block: the radix-4 butterfly without twiddles on every 4
// consecutive points (positions 0 to 3 holding residues 0, 2, 1, 3), written quad-split to the same points.
template <bool Inverse>
void bitrevFirstPass(const double* data, double* W, int64_t begin, int64_t end)
{
    for (int64_t g = begin; g < end; g += 4)
    {
        _mm_prefetch(reinterpret_cast<const char*>(data + 2 * g) + 512, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(data + 2 * g) + 576, _MM_HINT_T0);
        const SCx y[4] = {point(data, g), point(data, g + 2), point(data, g + 1), point(data, g + 3)};
        SCx o[4];
        dft4<Inverse>(y, o);
        for (int64_t q = 0; q < 4; ++q)
            putPoint(W, g + q, o[q]);
    }
}

// The twiddled passes of the schedule after the first: those of up to 1024 points block by block (each block
// first given to firstInBlock), the table restarting per block, then the rest over the whole array. The last
// pass writes out, interleaved or quad-split.
template <bool Inverse, typename FirstInBlock>
void runPasses(double* W, double* out, bool interleaveLast, int64_t n, const double* tw, FirstInBlock firstInBlock)
{
    int32_t m = 0;
    while ((int64_t(1) << m) < n)
        ++m;
    int32_t radices[kMaxMidPasses];
    const int32_t passes = midPassSchedule(m, radices);
    const int32_t inBlock = midInBlockPasses(radices, passes);
    int64_t L = 1;
    for (int32_t pass = 0; pass < inBlock; ++pass)
        L *= radices[pass];
    const int64_t block = n < kMidBlockPoints ? n : kMidBlockPoints;
    const double* after = tw;
    for (int64_t B = 0; B < n; B += block)
    {
        firstInBlock(B, B + block);
        const double* t = tw;
        int64_t span = radices[0];
        for (int32_t pass = 1; pass < inBlock; ++pass)
        {
            const bool last = pass == passes - 1;
            t = twiddledPass<Inverse>(W, last ? out : W, last && interleaveLast, B, B + block, radices[pass], span, t,
                                        kMidSqrtHalf);
            span *= radices[pass];
        }
        after = t;
    }
    for (int32_t pass = inBlock; pass < passes; ++pass)
    {
        const bool last = pass == passes - 1;
        after = twiddledPass<Inverse>(W, last ? out : W, last && interleaveLast, 0, n, radices[pass], L, after,
                                            kMidSqrtHalf);
        L *= radices[pass];
    }
}

inline int32_t firstRadix(int64_t n)
{
    int32_t m = 0;
    while ((int64_t(1) << m) < n)
        ++m;
    int32_t radices[kMaxMidPasses];
    midPassSchedule(m, radices);
    return radices[0];
}

template <bool Inverse>
void midFft(const double* src, double* dst, int64_t n, const double* tw, const int32_t* T, double* work)
{
    const bool dstServes = dst != src && (reinterpret_cast<uintptr_t>(dst) & 31) == 0;
    double* W = dstServes ? dst : work;
    // The natural-order first pass reads scattered points: it runs over the whole array before the blocks.
    firstPass<Inverse>(src, W, n, firstRadix(n), T);
    runPasses<Inverse>(W, dst, true, n, tw, [](int64_t, int64_t) {});
}

template <bool Inverse>
void midFftBitrev(double* data, int64_t n, const double* tw, double* work, int32_t interleavedOutput)
{
    double* W = (reinterpret_cast<uintptr_t>(data) & 31) == 0 ? data : work;
    runPasses<Inverse>(W, data, interleavedOutput == 1, n, tw,
                       [&](int64_t begin, int64_t end) { bitrevFirstPass<Inverse>(data, W, begin, end); });
}

} // namespace

void cfftMidForward(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work)
{
    midFft<false>(src, dst, n, midTwiddles, bitReverse, work);
}

void cfftMidInverse(const double* src, double* dst, int64_t n, const double* midTwiddles, const int32_t* bitReverse,
                    double* work)
{
    midFft<true>(src, dst, n, midTwiddles, bitReverse, work);
}

void cfftMidForwardBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput)
{
    midFftBitrev<false>(data, n, midTwiddles, work, interleavedOutput);
}

void cfftMidInverseBitrev(double* data, int64_t n, const double* midTwiddles, double* work, int32_t interleavedOutput)
{
    midFftBitrev<true>(data, n, midTwiddles, work, interleavedOutput);
}

} // namespace ulm::dsp::avx
