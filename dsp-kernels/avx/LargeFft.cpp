// The AVX build's large-order FFT (complex orders 18 to 27): its plan, one blocked bit reversal of the whole
// array, the rows through the bit-reversed-input mid-order FFT (or one more level of this scheme), then the
// remaining stages column-wise on groups of 32 columns gathered into the work buffer.
#include <immintrin.h>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

#include "LargeFftDriver.inc"

} // namespace

// ---- The plan

int32_t* buildPairSwapTable(int32_t bits, int32_t* dst)
{
    // What LargeFftDriver.inc defines has internal linkage here, so other units reach it through
    // wrappers like this one.
    return writePairSwapTable(bits, dst);
}

int32_t* buildBlockBitReverseTable(int32_t m, int32_t h, int32_t* dst)
{
    return writeBlockBitReverseTable(m, h, dst);
}

uint8_t* buildLargePlanLevel(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, int32_t level,
                             uint8_t* dst)
{
    return writeLargePlanLevel<4>(spec, m, sine, sineOrder, level, dst);
}

uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst)
{
    // The block table, with h fixed at 5, goes first and the level data starts at the address its
    // writer returns, so the order of these two calls fixes the plan's layout.
    uint8_t* p = reinterpret_cast<uint8_t*>(buildBlockBitReverseTable(m, 5, reinterpret_cast<int32_t*>(dst)));
    p = buildLargePlanLevel(spec, m, sine, sineOrder, 0, p);
    // The size in bytes is only raised, so a larger value already in the spec stays. CWork
    // allocates this much when the caller brings no buffer.
    if (spec->workSize < 32768)
        spec->workSize = 32768;
    return p;
}

// ---- Block moves

void gatherBlock(const double* src, double* dst, int32_t stride, int32_t rows, int32_t cols)
{
    for (int32_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * int64_t(stride) * r;
        double* d = dst + 2 * int64_t(cols) * r;
        // Each step moves 16 doubles, or 8 complex points, so cols must be a multiple of 8 or the
        // last step runs past the row; 32 columns take 4 steps.
        for (int32_t c = 0; c < 2 * cols; c += 16)
        {
            const __m256d a = _mm256_loadu_pd(s + c), b = _mm256_loadu_pd(s + c + 4);
            const __m256d e = _mm256_loadu_pd(s + c + 8), f = _mm256_loadu_pd(s + c + 12);
            _mm256_storeu_pd(d + c, a);
            _mm256_storeu_pd(d + c + 4, b);
            _mm256_storeu_pd(d + c + 8, e);
            _mm256_storeu_pd(d + c + 12, f);
        }
    }
}

void scatterBlock(double* dst, const double* src, int32_t stride, int32_t rows, int32_t cols, int32_t interleave)
{
    for (int32_t r = 0; r < rows; ++r)
    {
        double* d = dst + 2 * int64_t(stride) * r;
        const double* s = src + 2 * int64_t(cols) * r;
        // A step here is 4 points, one quad-split group, so cols must be a multiple of 4.
        for (int32_t c = 0; c < 2 * cols; c += 8)
        {
            const __m256d re = _mm256_loadu_pd(s + c), im = _mm256_loadu_pd(s + c + 4);
            if (interleave == 0)
            {
                _mm256_storeu_pd(d + c, re);
                _mm256_storeu_pd(d + c + 4, im);
                continue;
            }
            // (re0..re3, im0..im3) to (re0, im0, re1, im1), (re2, im2, re3, im3).
            const __m256d lo = _mm256_unpacklo_pd(re, im), hi = _mm256_unpackhi_pd(re, im);
            // Unpacking stays within 128-bit lanes: lo is (re0, im0, re2, im2) and hi is (re1,
            // im1, re3, im3). 0x20 then joins the low lanes and 0x31 the high ones.
            _mm256_storeu_pd(d + c, _mm256_permute2f128_pd(lo, hi, 0x20));
            _mm256_storeu_pd(d + c + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
        }
    }
}

void bitReverseBlock(double* tile, int64_t n, const int32_t* pairTable)
{
    permuteTile(tile, n, pairTable);
}

// ---- The drivers

void rfftLargeForwardLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work)
{
    // The flag is true for forward, opposite to the Inverse flag in LargePasses.cpp. Nothing is
    // reordered first, so data must arrive bit-reversed.
    runLevel<true>(spec, data, m, level, work);
}

void rfftLargeInverseLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work)
{
    runLevel<false>(spec, data, m, level, work);
}

void rfftLargeForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    reverseTiles(src, dst, m, spec->bitReverse, work);
    runLevel<true>(spec, dst, m, 0, work);
}

void rfftLargeInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    // realFftInverse passes one array as both src and dst, so the reversal has to work in place.
    // It also skips scaleVector for these orders, leaving any scaling to this driver.
    reverseTiles(src, dst, m, spec->bitReverse, work);
    runLevel<false>(spec, dst, m, 0, work);
}

} // namespace ulm::dsp::avx
