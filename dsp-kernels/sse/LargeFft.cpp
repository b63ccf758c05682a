// The large-order FFT of an SSE build (complex orders 17 to 27): one blocked bit reversal of the whole array,
// the rows through the bit-reversed-input mid-order FFT (or one more level of this scheme), then the
// remaining stages column-wise on groups gathered into the work buffer.
#include <emmintrin.h>

#include <cstring>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

constexpr int64_t kTilePoints = 1024;

inline int64_t rev2(int64_t v)
{
    return ((v & 1) << 1) | ((v >> 1) & 1);
}

// The first point of tile j: its 32 rows of 32 points lie n/32 points apart from there.
template <typename T>
T* tileAt(T* data, int64_t j)
{
    return data + 2 * 32 * j;
}

// A point index is five top bits (row), m - 10 middle bits (tile) and five low bits (column).
// bitReverseBlock reverses row and column together as one ten-bit index, and moving a tile from j
// to p reverses the middle bits. At m = 18 there are 256 tiles, with rows 8192 points apart. The
// work buffer must be 16-byte aligned and hold two tiles, 32 KiB.
void reverseTiles(const double* src, double* dst, int32_t m, const int32_t* blockTable, double* work)
{
    const int64_t n = int64_t(1) << m;
    const int64_t tiles = n / kTilePoints;
    const int32_t stride = int32_t(n / 32);
    // The table starts with one entry per tile, its partner's index times 32; the pair list for
    // use inside a tile follows.
    const int32_t* pairs = blockTable + tiles;
    double* first = work;
    double* second = work + 2 * kTilePoints;  // 16 KiB further
    if (src != dst)
    {
        const int64_t copyFirst = int64_t(1) << kCopyFirstOrder;
        if (n < copyFirst)
        {
            for (int64_t j = 0; j < tiles; ++j)
            {
                const int64_t p = blockTable[j] / 32;
                gatherBlock(tileAt(src, p), first, stride, 32, 32);
                bitReverseBlock(first, kTilePoints, pairs);
                scatterBlock(tileAt(dst, j), first, stride, 32, 32, 0);
            }
            return;
        }
        const int64_t total = 16 * n;
        for (int64_t at = 0; at < total; at += kCopyChunkBytes)
        {
            // copyBytes takes a 32-bit length, and at order 27 the total is 2^31 bytes, one more
            // than that can hold.
            const int64_t bytes = total - at < kCopyChunkBytes ? total - at : kCopyChunkBytes;
            copyBytes(reinterpret_cast<const uint8_t*>(src) + at, reinterpret_cast<uint8_t*>(dst) + at,
                      int32_t(bytes));
        }
    }
    for (int64_t j = 0; j < tiles; ++j)
    {
        const int64_t p = blockTable[j] / 32;
        if (p < j)
            continue;
        gatherBlock(tileAt(dst, j), first, stride, 32, 32);
        bitReverseBlock(first, kTilePoints, pairs);
        if (p == j)
        {
            scatterBlock(tileAt(dst, j), first, stride, 32, 32, 0);
            continue;
        }
        // Both tiles must be in the work buffer before either is written back, as each goes to the
        // other's place.
        gatherBlock(tileAt(dst, p), second, stride, 32, 32);
        bitReverseBlock(second, kTilePoints, pairs);
        scatterBlock(tileAt(dst, p), first, stride, 32, 32, 0);
        scatterBlock(tileAt(dst, j), second, stride, 32, 32, 0);
    }
}

void reverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    const int64_t n = int64_t(1) << m;
    // Order 17 reads a table of another layout, one entry per 16 points, so table and routine must
    // change together.
    if (m == 17)
    {
        if (src == dst)
            bitReverseInPlace(dst, n, spec->bitReverse);
        else
            bitReverseCopy(src, dst, n, spec->bitReverse);
        return;
    }
    reverseTiles(src, dst, m, spec->bitReverse, work);
}

// Runs s stages over 2^s rows of W points: radix-8 passes until 2, 4 or 6 stages are left, then
// radix-4. So s = 5 gives one pass of each, and s = 7 one radix-8 and two radix-4. The product d *
// count stays W * 2^s, and s must be at least 2. As tw is a reference, the next column group reads
// on where this one stopped.
template <bool Fwd>
void columnPasses(double* group, int32_t s, int32_t W, const double*& tw)
{
    int32_t d = W, count = 1 << s;
    for (int32_t t = 0; t < s;)
    {
        const int32_t left = s - t;
        if (left == 2 || left == 4 || left == 6)
        {
            count /= 4;
            (Fwd ? radix4PassForward : radix4PassInverse)(group, d, count, tw);
            tw += 2 * int64_t(count == 1 ? d : 3 * d);
            d *= 4, t += 2;
        }
        else
        {
            count /= 8;
            (Fwd ? radix8PassForward : radix8PassInverse)(group, d, count, tw);
            tw += 2 * int64_t(7 * d);
            d *= 8, t += 3;
        }
    }
}

// Takes the bit-reversed array as R consecutive rows of L points, transforms each row by itself,
// then combines the rows column by column in the last s stages. All levels can share one work
// buffer because the rows are finished before the column groups use it.
template <bool Fwd>
void runLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work)
{
    const int32_t s = kSplitShift[m];
    const int32_t R = 1 << s;
    const int32_t x = m - s;
    const int64_t L = int64_t(1) << x;
    const bool scaled = Fwd ? spec->forwardScaled != 0 : spec->inverseScaled != 0;
    for (int32_t r = 0; r < R; ++r)
    {
        double* row = data + 2 * L * r;
        if (x > 16)
            runLevel<Fwd>(spec, row, x, level + 1, work);
        else
        {
            (Fwd ? cfftMidForwardBitrev : cfftMidInverseBitrev)(row, L, spec->midTwiddles, work, 0);
            // Scaling happens at the innermost rows alone, so each point gets the factor once,
            // however deep the recursion goes.
            if (scaled)
                scaleVector(row, int32_t(2 * L), spec->scaleFactor);
        }
    }
    const int32_t W = 1 << (kOuterWorkOrder[m] - s);
    const double* tw = spec->levelTwiddles[level];
    for (int64_t g = 0; g < L / W; ++g)
    {
        double* column = data + 2 * W * g;
        gatherBlock(column, work, int32_t(L), R, W);
        columnPasses<Fwd>(work, s, W, tw);
        // Inner levels leave their rows pair-split for the level above; level 0 writes ordinary
        // interleaved points.
        scatterBlock(column, work, int32_t(L), R, W, level == 0 ? 1 : 0);
    }
}

} // namespace

void gatherBlock(const double* src, double* dst, int32_t stride, int32_t rows, int32_t cols)
{
    // One test serves all rows, because they start whole 16-byte points apart. dst gets no such
    // test and must be 16-byte aligned.
    const bool aligned = (reinterpret_cast<uintptr_t>(src) & 15) == 0;
    for (int32_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * int64_t(stride) * r;
        double* d = dst + 2 * int64_t(cols) * r;
        for (int32_t c = 0; c < 2 * cols; c += 2)
            _mm_store_pd(d + c, aligned ? _mm_load_pd(s + c) : _mm_loadu_pd(s + c));
    }
}

void scatterBlock(double* dst, const double* src, int32_t stride, int32_t rows, int32_t cols, int32_t interleave)
{
    for (int32_t r = 0; r < rows; ++r)
    {
        double* d = dst + 2 * int64_t(stride) * r;
        const double* s = src + 2 * int64_t(cols) * r;
        // Turns re0 re1 im0 im1 into re0 im0 re1 im1, two points at a time, so cols must be even.
        if (interleave == 1)
            for (int32_t c = 0; c < 2 * cols; c += 4)
                d[c] = s[c], d[c + 1] = s[c + 2], d[c + 2] = s[c + 1], d[c + 3] = s[c + 3];
        else
            std::memcpy(d, s, size_t(cols) * 16);
    }
}

// Entries are offsets in doubles, so half an entry is a point index. A pair (e, f) stands for four
// exchanges: setting the lowest bit of e sets the highest bit of its reversal f, and the other way
// round.
void bitReverseBlock(double* tile, int64_t count, const int32_t* pairTable)
{
    const int64_t h = count / 2;
    __m128d* p = reinterpret_cast<__m128d*>(tile);
    const auto swap = [p](int64_t a, int64_t b) {
        const __m128d t = _mm_loadu_pd(reinterpret_cast<double*>(p + a));
        _mm_storeu_pd(reinterpret_cast<double*>(p + a), _mm_loadu_pd(reinterpret_cast<double*>(p + b)));
        _mm_storeu_pd(reinterpret_cast<double*>(p + b), t);
    };
    const int32_t* entry = pairTable;
    for (; entry[0] > 0; entry += 2)
    {
        const int64_t e = entry[0] / 2, f = entry[1] / 2;
        swap(e, f), swap(e + 1, f + h), swap(e + h, f + 1), swap(e + h + 1, f + h + 1);
    }
    // The value that ended the pairs (0), then the fixed points up to the next 0.
    do
    {
        const int64_t e = entry[0] / 2;
        // For a self-reversed e, points e and e + h + 1 stay put and the other two trade places.
        // In a 1024-point tile, entry 0 swaps points 1 and 512.
        swap(e + 1, e + h);
        ++entry;
    } while (entry[0] > 0);
}

// An index is two top bits q, a middle part j and two low bits l. The table reverses j, while q
// and l trade places with their own bits swapped. For n = 2^17, q = 1 and l = 0 with j and rj both
// 0 moves point 32768 to point 2. src and dst must not overlap.
void bitReverseCopy(const double* src, double* dst, int64_t n, const int32_t* table)
{
    const int64_t quarter = n / 4;
    for (int64_t j = n / 16 - 1; j >= 0; --j)
    {
        const int64_t rj = table[j] / 8;
        for (int64_t q = 0; q < 4; ++q)
            for (int64_t l = 0; l < 4; ++l)
            {
                const int64_t from = q * quarter + 4 * j + l, to = rev2(l) * quarter + 4 * rj + rev2(q);
                dst[2 * to] = src[2 * from], dst[2 * to + 1] = src[2 * from + 1];
            }
    }
}

void bitReverseInPlace(double* data, int64_t n, const int32_t* table)
{
    const int64_t quarter = n / 4;
    for (int64_t j = n / 16 - 1; j >= 0; --j)
    {
        const int64_t rj = table[j] / 8;
        // Each pair of groups is exchanged once, when the loop stands at the smaller index.
        if (j > rj)
            continue;
        // Both groups are read before either is written; a group that is its own partner is permuted.
        __m128d a[16], b[16];
        for (int64_t q = 0; q < 4; ++q)
            for (int64_t l = 0; l < 4; ++l)
            {
                a[4 * q + l] = _mm_loadu_pd(data + 2 * (q * quarter + 4 * j + l));
                b[4 * q + l] = _mm_loadu_pd(data + 2 * (q * quarter + 4 * rj + l));
            }
        for (int64_t q = 0; q < 4; ++q)
            for (int64_t l = 0; l < 4; ++l)
            {
                _mm_storeu_pd(data + 2 * (rev2(l) * quarter + 4 * rj + rev2(q)), a[4 * q + l]);
                if (j != rj)
                    _mm_storeu_pd(data + 2 * (rev2(l) * quarter + 4 * j + rev2(q)), b[4 * q + l]);
            }
    }
}

// Does no reordering: data must already be bit-reversed. For a level above 0 the result stays
// pair-split.
void rfftLargeForwardLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work)
{
    runLevel<true>(spec, data, m, level, work);
}

void rfftLargeInverseLevel(const RealFftSpec* spec, double* data, int32_t m, int32_t level, double* work)
{
    runLevel<false>(spec, data, m, level, work);
}

void rfftLargeForward(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    reverse(spec, src, dst, m, work);
    runLevel<true>(spec, dst, m, 0, work);
}

void rfftLargeInverse(const RealFftSpec* spec, const double* src, double* dst, int32_t m, double* work)
{
    reverse(spec, src, dst, m, work);
    runLevel<false>(spec, dst, m, 0, work);
}

} // namespace ulm::dsp::ULM_SSE_BUILD
