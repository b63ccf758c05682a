// Bit reversal of large complex vectors and the tile moves of the large-order engine. Points are complex
// doubles (16 bytes); every access moves runs of at least four points (64 bytes).
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

inline __m128d loadPoint(const double* p)
{
    return _mm_loadu_pd(p);
}

inline void storePoint(double* p, __m128d v)
{
    _mm_storeu_pd(p, v);
}

constexpr int32_t rev2(int32_t x)
{
    return ((x & 1) << 1) | ((x >> 1) & 1);
}

// The 16 points of set G (four consecutive points of each quarter), indexed [quarter][offset].
inline __attribute__((always_inline)) void loadSet(const double* data, int64_t quarter, int64_t start,
                                                   __m128d v[4][4])
{
#pragma GCC unroll 4
    for (int32_t q = 0; q < 4; ++q)
#pragma GCC unroll 4
        for (int32_t j = 0; j < 4; ++j)
            v[q][j] = loadPoint(data + 2 * (q * quarter + start + j));
}

// Writes a set's points rearranged: point (q, j) goes to quarter rev2(j), offset rev2(q); each quarter's four
// points are written as one run.
inline __attribute__((always_inline)) void storeReversed(double* data, int64_t quarter, int64_t start,
                                                         const __m128d v[4][4])
{
#pragma GCC unroll 4
    for (int32_t Q = 0; Q < 4; ++Q)
#pragma GCC unroll 4
        for (int32_t o = 0; o < 4; ++o)
            storePoint(data + 2 * (Q * quarter + start + o), v[rev2(o)][rev2(Q)]);
}

// Four points at a time, any alignment on either side.
inline void copyRow(const double* src, double* dst, int32_t cols)
{
    for (int32_t k = 0; k < cols; k += 4, src += 8, dst += 8)
    {
        const __m128d a = _mm_loadu_pd(src), b = _mm_loadu_pd(src + 2);
        const __m128d c = _mm_loadu_pd(src + 4), d = _mm_loadu_pd(src + 6);
        _mm_storeu_pd(dst, a);
        _mm_storeu_pd(dst + 2, b);
        _mm_storeu_pd(dst + 4, c);
        _mm_storeu_pd(dst + 6, d);
    }
}

#include "TileReversal.inc"

} // namespace

// ---- Tables

uint8_t* buildSwapList(int32_t bits, int32_t* out)
{
    return reinterpret_cast<uint8_t*>(writePairSwapTable(bits, out));
}

uint8_t* buildTileBitReverseTables(int32_t m, int32_t tileBits, int32_t* out)
{
    const int32_t K = 1 << (m - 2 * tileBits);
    fillBitReversed(out, K, 1 << tileBits);
    return buildSwapList(2 * tileBits, out + K);
}

// ---- Permutations

void bitReversePermute(double* data, int64_t M, const int32_t* table)
{
    const int64_t quarter = M / 4;
    __m128d a[4][4], b[4][4];
    for (int64_t G = M / 16 - 1; G >= 0; --G)
    {
        const int64_t start = 4 * G;
        const int64_t partner = table[G] / 2;
        if (partner < start)
            continue;
        loadSet(data, quarter, start, a);
        if (partner == start)
        {
            storeReversed(data, quarter, start, a);
            continue;
        }
        loadSet(data, quarter, partner, b);
        storeReversed(data, quarter, partner, a);
        storeReversed(data, quarter, start, b);
    }
}

void bitReversePermuteCopy(const double* src, double* dst, int64_t M, const int32_t* table)
{
    const int64_t quarter = M / 4;
    __m128d a[4][4];
    // Walked by destination set, so that the stores run forward and only the loads jump (the partner relation
    // is symmetric: set G of dst receives set rev(G) of src).
    for (int64_t G = 0; G < M / 16; ++G)
    {
        loadSet(src, quarter, table[G] / 2, a);
        storeReversed(dst, quarter, 4 * G, a);
    }
}

void tileBitReverse(double* tile, int32_t points, const int32_t* swapList)
{
    permuteTile(tile, points, swapList);
}

void gatherTile(const double* src, double* dst, int64_t stride, int32_t rows, int32_t cols)
{
    for (int32_t rho = 0; rho < rows; ++rho)
        copyRow(src + 2 * rho * stride, dst + 2 * int64_t(rho) * cols, cols);
}

void scatterTile(double* dst, const double* src, int64_t stride, int32_t rows, int32_t cols, int32_t toInterleaved)
{
    if (toInterleaved != 1)
    {
        for (int32_t rho = 0; rho < rows; ++rho)
            copyRow(src + 2 * int64_t(rho) * cols, dst + 2 * rho * stride, cols);
        return;
    }
    for (int32_t rho = 0; rho < rows; ++rho)
    {
        const double* s = src + 2 * int64_t(rho) * cols;
        double* d = dst + 2 * rho * stride;
        for (int32_t k = 0; k < cols; k += 2, s += 4, d += 4)
        {
            const __m128d re = _mm_load_pd(s), im = _mm_load_pd(s + 2);
            _mm_storeu_pd(d, _mm_unpacklo_pd(re, im));
            _mm_storeu_pd(d + 2, _mm_unpackhi_pd(re, im));
        }
    }
}

} // namespace ulm::dsp::baseline
