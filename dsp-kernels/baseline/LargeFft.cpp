// Complex FFT of 2^15 to 2^27 points: bit reversal, in-cache transforms of contiguous blocks, then the outer
// stages on narrow column groups gathered into the work buffer.
#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// In bytes. At m = 19 the vector is exactly one chunk; at m = 27 it is 256 chunks, 2^31 bytes in
// total, which no int32_t count can hold.
constexpr int32_t kCopyChunk = 8388608;

} // namespace

// The table's form depends on m: up to 18 it holds set partners for the two permute functions,
// from 19 it holds tile positions followed by a swap list. It must be built for the same m that is
// passed here.
void largeBitReverse(const int32_t* table, const double* src, double* dst, int32_t m, double* work)
{
    const int64_t M = int64_t(1) << m;
    if (m <= 16)
    {
        if (src != dst)
            bitReversePermuteCopy(src, dst, M, table);
        else
            bitReversePermute(dst, M, table);
        return;
    }
    if (src != dst)
    {
        // 16 * M bytes may exceed the copy's 32-bit count: chunks of 524288 points, which divide M.
        const int64_t chunks = m <= 18 ? 1 : 16 * M / kCopyChunk;
        const int32_t chunkBytes = m <= 18 ? int32_t(16 * M) : kCopyChunk;
        for (int64_t i = 0; i < chunks; ++i)
            copyBytes(reinterpret_cast<const uint8_t*>(src) + i * chunkBytes,
                      reinterpret_cast<uint8_t*>(dst) + i * chunkBytes, chunkBytes);
    }
    // dst holds the data by now, whether or not the copy ran, so the in-place permutation serves
    // both cases.
    if (m <= 18)
    {
        bitReversePermute(dst, M, table);
        return;
    }
    // Tiles of 64 x 64 points, rows 2^(m - 6) points apart; tile t trades places with tile rev(t).
    const int32_t K = 1 << (m - 12);
    const int32_t* swapList = table + K;
    // A point index splits into 6 row bits, m - 12 tile bits and 6 column bits. Reversing all m
    // bits means reversing the tile number and, separately, the 12 row and column bits, which
    // tileBitReverse does inside the gathered tile.
    const int64_t stride = int64_t(1) << (m - 6);
    double* first = work;
    // One tile is 4096 points or 8192 doubles, so the pair needs 16384 doubles of work.
    double* second = work + 8192;
    for (int32_t t = 0; t < K; ++t)
    {
        const int64_t own = 64 * int64_t(t);
        const int64_t partner = table[t];
        // This pair was exchanged when its lower tile came up; a second exchange would undo it.
        if (partner < own)
            continue;
        gatherTile(dst + 2 * own, first, stride, 64, 64);
        tileBitReverse(first, 4096, swapList);
        if (partner == own)
        {
            scatterTile(dst + 2 * own, first, stride, 64, 64, 0);
            continue;
        }
        gatherTile(dst + 2 * partner, second, stride, 64, 64);
        tileBitReverse(second, 4096, swapList);
        // The destinations are crossed, which works only because both tiles were gathered before
        // either is written back.
        scatterTile(dst + 2 * partner, first, stride, 64, 64, 0);
        scatterTile(dst + 2 * own, second, stride, 64, 64, 0);
    }
}

namespace {

using PassFn = void (*)(const double*, double*, int64_t, int64_t, const double*);

// The contiguous blocks must be finished before the outer passes combine them. Blocks above 2^14
// points go through the level functions again with depth + 1. All depths share one work buffer,
// since its contents are not needed once a block or tile is done.
template <bool Fwd>
void runLevel(const RealFftSpec* spec, double* data, int32_t md, int32_t depth, double* work)
{
    int32_t a, B;
    largeSplit(md, a, B);
    const int32_t r = md - a;
    const int64_t blockPoints = int64_t(1) << r;
    const int32_t rows = 1 << a;
    const int32_t cols = 1 << (B - a);
    const bool scaled = Fwd ? spec->forwardScaled : spec->inverseScaled;

    // Contiguous blocks, each still in the caches when it is scaled.
    for (int32_t b = 0; b < rows; ++b)
    {
        double* block = data + 2 * b * blockPoints;
        if (r <= 14)
        {
            if (Fwd)
                midFftForwardBitRev(block, blockPoints, spec->midTwiddles, work, 0);
            else
                midFftInverseBitRev(block, blockPoints, spec->midTwiddles, work, 0);
            // Only these leaf blocks are scaled; a nested level scales its own leaves, so no point
            // is multiplied twice.
            if (scaled)
                scaleDoubles(block, int32_t(2 * blockPoints), spec->scaleFactor);
        }
        else if (Fwd)
            largeFftForwardLevel(spec, block, r, depth + 1, work);
        else
            largeFftInverseLevel(spec, block, r, depth + 1, work);
    }

    // The outer a stages, column group by column group; the entries only move forward.
    int32_t bits[4];
    const int32_t passes = largePassPlan(a, bits);
    // Each call starts at the head of its depth's entries, so sibling blocks read the same ones.
    // Within a call the pointer is not reset per column group, as the factors change with col0.
    const double* entries = spec->levelTwiddles[depth];
    const int64_t tilePoints = int64_t(rows) * cols;
    for (int64_t col0 = 0; col0 < blockPoints; col0 += cols)
    {
        gatherTile(data + 2 * col0, work, blockPoints, rows, cols);
        int64_t span = cols;
        for (int32_t pass = 0; pass < passes; ++pass)
        {
            const int64_t R = int64_t(1) << bits[pass];
            // With a = 5 and passes of 3 and 2 bits, the first pass has R = 8, span = cols and 4
            // groups, the second R = 4, span = 8 * cols and 1 group.
            const int64_t groups = tilePoints / (R * span);
            PassFn fn;
            int64_t advance;
            // The last pass runs as radix 4 without a look at R, so the plan has to end in 2 bits.
            // The advances count doubles: seven complex factors per span point for radix 8, three
            // for radix 4.
            if (pass == passes - 1)
                fn = Fwd ? radix4LastPass : radix4LastPassInverse, advance = 2 * span;
            else if (R == 8)
                fn = Fwd ? radix8Pass : radix8PassInverse, advance = 14 * span;
            else
                fn = Fwd ? radix4Pass : radix4PassInverse, advance = 6 * span;
            fn(work, work, span, groups, entries);
            entries += advance;
            span *= R;
        }
        // Only the outermost level converts to interleaved order; inner levels stay pair-split
        // because the enclosing passes read that form.
        scatterTile(data + 2 * col0, work, blockPoints, rows, cols, depth == 0 ? 1 : 0);
    }
}

} // namespace

void largeFftForwardLevel(const RealFftSpec* spec, double* data, int32_t md, int32_t depth, double* work)
{
    runLevel<true>(spec, data, md, depth, work);
}

void largeFftInverseLevel(const RealFftSpec* spec, double* data, int32_t md, int32_t depth, double* work)
{
    runLevel<false>(spec, data, md, depth, work);
}

void largeFftForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    largeBitReverse(spec->bitReverse, src, dst, m, work);
    runLevel<true>(spec, dst, m, 0, work);
}

void largeFftInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    largeBitReverse(spec->bitReverse, src, dst, m, work);
    runLevel<false>(spec, dst, m, 0, work);
}

} // namespace ulm::dsp::baseline
