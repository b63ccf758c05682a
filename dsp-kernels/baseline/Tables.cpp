// Set-up tables: the quarter-wave sine table and everything read from it, and the set-up sizes.
#include <cmath>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// cos(2*pi*a/L) and -sin(2*pi*a/L) read from a quarter-wave table of order T (L divides 2^T), by quadrant.
void readTwiddle(const double* s, int32_t tableOrder, int64_t L, int64_t a, double& c, double& ms)
{
    const int64_t full = int64_t(1) << tableOrder;
    const int64_t tq = full / 4;
    // The position is reduced to one turn and scaled to table steps; full / L is exact only when L
    // divides the table's circle. Example: tableOrder 10, L = 256, a = 100 gives A = 400 and tq =
    // 256, the second quadrant, so c = -s[144] and ms = -s[112]. The table must include entry tq
    // itself, which is read for A = 0.
    const int64_t A = (a % L) * (full / L);
    if (A <= tq)
        c = s[tq - A], ms = -s[A];
    else if (A <= 2 * tq)
        c = -s[A - tq], ms = -s[2 * tq - A];
    else if (A <= 3 * tq)
        c = -s[3 * tq - A], ms = s[A - 2 * tq];
    else
        c = s[A - 3 * tq], ms = s[full - A];
}

// Blocks [cos k, cos k+1, -sin k, -sin k+1] on a circle of L points for k = first, first + 2, ...
double* writePairBlocks(double* out, const double* s, int32_t T, int64_t L, int64_t first, int64_t blocks)
{
    for (int64_t b = 0; b < blocks; ++b)
    {
        // Equal parts of two neighbouring bins sit side by side, so that one two-lane load fetches
        // both cosines and the next both negated sines.
        const int64_t k = first + 2 * b;
        readTwiddle(s, T, L, k, out[0], out[2]);
        readTwiddle(s, T, L, k + 1, out[1], out[3]);
        out += 4;
    }
    return out;
}

// The fine table of bins 1..512 and the coarse table of multiples of 512 (orders 18 and up).
double* writeFineCoarse(double* out, const double* s, int32_t T, int64_t N)
{
    // 256 blocks of 4 doubles fill 1024 doubles, which is the offset at which the recombination
    // looks for the coarse values.
    out = writePairBlocks(out, s, T, N, 1, 256);
    // Bins run up to N/4, so N/2048 multiples are enough: 128 at order 18. Bin 1000 is split into
    // G = 1 and fine bin 488, and the product of the two twiddles gives the angle of 512 + 488.
    const int64_t coarse = N / 4 / 512;
    for (int64_t G = 0; G < coarse; ++G)
    {
        readTwiddle(s, T, N, 512 * G, out[0], out[1]);
        out += 2;
    }
    return out;
}

} // namespace

// Rounds up, so the result can lie up to 63 bytes past p and buffers need that much spare room. An
// aligned address is returned unchanged.
uint8_t* align64(const void* p)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

uint8_t* buildSineTable(int32_t order, double* out)
{
    const int64_t N = int64_t(1) << order;
    const int64_t Q = N / 4;
    // Above order 10 the values are computed, the first half by sine and the second by cosine of
    // the complement, so no angle exceeds pi/4. At order 11, Q = 512: entries 0 to 256 use sine,
    // 257 to 512 cosine, and the last is cos(0) = 1.
    if (order > 10)
    {
        const double step = 6.283185307179586 / double(N);
        for (int64_t k = 0; k <= N / 8; ++k)
            out[k] = std::sin(double(k) * step);
        for (int64_t k = N / 8 + 1; k <= Q; ++k)
            out[k] = std::cos(double(Q - k) * step);
    }
    else
    {
        // Smaller circles are subsets of the fixed one: order 8 takes every 4th entry. The end
        // point 1.0 is written separately.
        const int32_t stride = 1 << (10 - order);
        for (int64_t k = 0; k < Q; ++k)
            out[k] = quarterSineTable[k * stride];
        out[Q] = 1.0;
    }
    return align64(out + Q + 1);
}

// Counts in bit-reversed order by adding 1 at the top bit and carrying downwards, so K must be a
// power of two. K = 8 gives j = 0, 4, 2, 6, 1, 5, 3, 7, each stored times factor.
void fillBitReversed(int32_t* out, int32_t K, int32_t factor)
{
    out[0] = 0;
    int32_t j = 0;
    for (int32_t i = 1; i < K; ++i)
    {
        int32_t h = K / 2;
        while (h >= 1 && h <= j)
        {
            j -= h;
            h /= 2;
        }
        j += h;
        out[i] = factor * j;
    }
}

uint8_t* buildBitReverseTable(int32_t m, int32_t* out)
{
    if (m < 2)
        return reinterpret_cast<uint8_t*>(out);
    // The table covers a quarter of the points and has one extra zero entry at the end: m = 6
    // gives 16 + 1 entries. computeSizes counts these as M + 4 bytes.
    const int32_t K = (1 << m) / 4;
    fillBitReversed(out, K, 2);
    out[K] = 0;
    return align64(out + K + 1);
}

// Splits m into passes of 3 bits, or 2 where 3 would leave a single bit over: 7 becomes 3, 2, 2
// and 10 becomes 3, 3, 2, 2. For m = 4 and 6 all passes take 2 bits. The twiddle table follows
// this order, so a change here changes its layout.
int32_t midPassPlan(int32_t m, int32_t bits[8])
{
    int32_t count = 0;
    int32_t taken = (m == 4 || m == 6) ? 2 : 3;
    bits[count++] = taken;
    while (taken < m)
    {
        const int32_t left = m - taken;
        const int32_t b = (left == 2 || left == 4) ? 2 : 3;
        bits[count++] = b;
        taken += b;
    }
    return count;
}

uint8_t* buildStageTwiddles(int32_t m, const double* sine, int32_t tableOrder, double* out)
{
    const int64_t M = int64_t(1) << m;
    if (M < 9)
        return reinterpret_cast<uint8_t*>(out);
    // The end is fixed by the reserved size and not by the last entry written; the table itself is
    // shorter, 2 * (M - first radix) doubles.
    uint8_t* const end = align64(reinterpret_cast<uint8_t*>(out) + 16 * M);
    int32_t bits[8];
    const int32_t passes = midPassPlan(m, bits);
    int64_t L = int64_t(1) << bits[0];
    // Starts at the second pass: the first has no twiddles. For p = 0 the factor is 1 and is not
    // stored. m = 7 has radices 8, 4, 4: 4 position pairs times 3 entries, then 16 times 3, which
    // makes 60 blocks or 240 doubles.
    for (int32_t pass = 1; pass < passes; ++pass)
    {
        const int64_t R = int64_t(1) << bits[pass];
        const int64_t Lp = R * L;
        for (int64_t k = 0; k < L; k += 2)
            for (int64_t p = 1; p < R; ++p)
            {
                readTwiddle(sine, tableOrder, Lp, p * k, out[0], out[2]);
                readTwiddle(sine, tableOrder, Lp, p * (k + 1), out[1], out[3]);
                out += 4;
            }
        L = Lp;
    }
    return end;
}

uint8_t* buildForwardRecombination(int32_t order, const double* sine, int32_t tableOrder, double* out)
{
    const int64_t N = int64_t(1) << order;
    // This limit must match the recombination, which switches to fine and coarse tables at M =
    // 131072, that is N = 2^18.
    if (order >= 18)
        return align64(writeFineCoarse(out, sine, tableOrder, N));
    const int64_t Q = N / 4;
    for (int64_t b = 0; b < Q / 2; ++b)
    {
        const int64_t k = 2 * b + 1;
        double c0, m0, c1, m1;
        readTwiddle(sine, tableOrder, N, k, c0, m0);
        readTwiddle(sine, tableOrder, N, k + 1, c1, m1);
        // -m is sin; 0.5 - 0.5*sin as stored.
        out[0] = 0.5 * c0;
        out[1] = 0.5 * c1;
        // The factor one half is already in these coefficients, so the per-bin forward loop does
        // no halving. At bin N/4 the sine is 1 and the cosine 0, so both coefficients become 0.
        out[2] = 0.5 - 0.5 * -m0;
        out[3] = 0.5 - 0.5 * -m1;
        out += 4;
    }
    return align64(out);
}

uint8_t* buildInverseRecombination(int32_t order, const double* sine, int32_t tableOrder, double* out)
{
    const int64_t N = int64_t(1) << order;
    if (order >= 18)
        return align64(writeFineCoarse(out, sine, tableOrder, N));
    // Holds whole cosines and negated sines for bins 1 to N/4, unlike the halved forward table.
    return align64(writePairBlocks(out, sine, tableOrder, N, 1, N / 8));
}

// ---- Sizes

int64_t align64Bytes(int64_t bytes)
{
    return (bytes + 63) & ~int64_t(63);
}

// m = 9..32; only 15..30 are used.
const int32_t kLargeSplitBits[24] = {0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
const int32_t kLargeWorkExponent[24] = {0,  0,  0,  0,  0,  0,  8,  10, 10, 10, 13, 13,
                                        14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 0,  0};

// m must be within 9 to 32, since it indexes both arrays. a is the number of bits this level
// takes, and 16 << B bytes is its tile size: m = 15 gives a = 4 and B = 8, a tile of 4096 bytes.
void largeSplit(int32_t m, int32_t& a, int32_t& B)
{
    a = kLargeSplitBits[m - 9];
    B = kLargeWorkExponent[m - 9];
}

// 8 bits become 3, 3, 2 and 6 become 2, 2, 2. For the split values in use, the last pass is radix
// 4 and there are at least two passes; writeLevelTable depends on both.
int32_t largePassPlan(int32_t a, int32_t bits[4])
{
    int32_t count = 0;
    for (int32_t left = a; left > 0;)
    {
        const int32_t b = (left == 2 || left == 4 || left == 6) ? 2 : 3;
        bits[count++] = b;
        left -= b;
    }
    return count;
}

// Recurses while the remaining r bits are too many for the mid-size FFT (15 or more). Table bytes
// add up over the levels, whereas the work size is the largest single need. m = 15 leaves r = 11:
// 262144 table bytes, and 32768 work bytes because the 2^11-point block outweighs the 4096-byte
// tile.
void getLevelSizes(int32_t m, int32_t* levelBytes, int32_t* innerR, int32_t* workBytes)
{
    int32_t a, B;
    largeSplit(m, a, B);
    const int32_t r = m - a;
    int64_t bytes = 16 * (int64_t(1) << (m - 1));
    int64_t work = 16 * (int64_t(1) << B);
    if (r >= 15)
    {
        int32_t inner = 0, innerR2 = 0, innerWork = 0;
        getLevelSizes(r, &inner, &innerR2, &innerWork);
        bytes += inner;
        *innerR = innerR2;
        if (innerWork > work)
            work = innerWork;
    }
    else
    {
        *innerR = r;
        const int64_t blockWork = align64Bytes(16 * (int64_t(1) << r));
        if (blockWork > work)
            work = blockWork;
    }
    *levelBytes = int32_t(bytes);
    *workBytes = int32_t(work);
}

void getLargePlanSizes(int32_t m, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes)
{
    int32_t levels = 0, r = 0, work = 0;
    getLevelSizes(m, &levels, &r, &work);
    int64_t spec = int64_t(levels) + align64Bytes(16 * (int64_t(1) << r) + 16);
    // The full bit-reversal table is used below m = 19; from there on, smaller tile tables replace
    // it. Both this limit and the work minimum must agree with buildLargePlan: two tiles of 64 *
    // 64 complex values at 16 bytes make 131072.
    if (m < 19)
        spec += align64Bytes((int64_t(1) << m) + 4);
    else
    {
        spec += 4 * (int64_t(1) << (m - 12)) + 4160;
        if (work < 131072)
            work = 131072;
    }
    *specBytes = int32_t(spec);
    *initBytes = 0;
    *workBytes = work;
}

// ---- Large-order plan tables

namespace {

// One level's twiddles, column group by column group and pass by pass (entries for the positions of each pass's
// span, two positions to an entry); the table takes 16 * 2^(md - 1) bytes, of which it fills 7/8 or less.
uint8_t* writeLevelTable(const double* sine, int32_t T, int32_t md, double* out)
{
    int32_t a, B;
    largeSplit(md, a, B);
    const int32_t r = md - a;
    // c columns are treated together; their 2^a rows times c columns make one tile of 2^B points.
    const int64_t c = int64_t(1) << (B - a);
    int32_t bits[4];
    const int32_t passes = largePassPlan(a, bits);
    uint8_t* const end = reinterpret_cast<uint8_t*>(out) + 16 * (int64_t(1) << (md - 1));
    for (int64_t col0 = 0; col0 < (int64_t(1) << r); col0 += c)
    {
        int32_t done = 0;
        for (int32_t pass = 0; pass < passes; ++pass)
        {
            const bool last = pass == passes - 1;
            const int64_t R = int64_t(1) << bits[pass];
            const int64_t L = int64_t(1) << (r + done + bits[pass]);
            // The last pass stores half of its rows and two factors per position pair. For md =
            // 15, r = 11 and c = 16, a column group has 8 * 3 + 2 * 8 * 2 = 56 blocks of 32 bytes;
            // 128 groups make 229376 bytes, 7/8 of the space. The shift by done - 1 needs an
            // earlier pass.
            const int64_t rows = last ? int64_t(1) << (done - 1) : int64_t(1) << done;
            const int64_t entries = last ? 2 : R - 1;
            for (int64_t rho = 0; rho < rows; ++rho)
                for (int64_t kappa = 0; kappa < c; kappa += 2)
                {
                    const int64_t k = (rho << r) + col0 + kappa;
                    for (int64_t p = 1; p <= entries; ++p)
                    {
                        readTwiddle(sine, T, L, p * k, out[0], out[2]);
                        readTwiddle(sine, T, L, p * (k + 1), out[1], out[3]);
                        out += 4;
                    }
                }
            done += bits[pass];
        }
    }
    return end;
}

} // namespace

// The recursion goes inwards before this level's table is written, so memory holds the mid-size
// twiddles first, then the levels from the deepest out to depth 0.
uint8_t* buildLevelTwiddles(RealFftSpec* spec, int32_t md, const double* sine, int32_t tableOrder,
                            int32_t depth, uint8_t* out)
{
    int32_t a, B;
    largeSplit(md, a, B);
    const int32_t r = md - a;
    if (r <= 14)
    {
        spec->midTwiddles = reinterpret_cast<const double*>(out);
        out = buildStageTwiddles(r, sine, tableOrder, reinterpret_cast<double*>(out));
        // Assigned, not compared with an earlier value: the innermost level runs first, and the
        // outer levels then only raise it to their tile size.
        spec->workSize = int32_t(align64Bytes(16 * (int64_t(1) << r)));
    }
    else
        out = buildLevelTwiddles(spec, r, sine, tableOrder, depth + 1, out);
    spec->levelTwiddles[depth] = reinterpret_cast<const double*>(out);
    out = writeLevelTable(sine, tableOrder, md, reinterpret_cast<double*>(out));
    const int32_t tileBytes = 16 << B;
    if (spec->workSize < tileBytes)
        spec->workSize = tileBytes;
    return out;
}

uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t tableOrder, uint8_t* out)
{
    spec->bitReverse = reinterpret_cast<const int32_t*>(out);
    if (m < 19)
        out = buildBitReverseTable(m, reinterpret_cast<int32_t*>(out));
    else
        out = buildTileBitReverseTables(m, 6, reinterpret_cast<int32_t*>(out));
    // Has to come before the minimum below, because the innermost level overwrites workSize.
    out = buildLevelTwiddles(spec, m, sine, tableOrder, 0, out);
    // The tile reversal holds two 64 x 64 tiles.
    if (m >= 19 && spec->workSize < 131072)
        spec->workSize = 131072;
    return out;
}

} // namespace ulm::dsp::baseline
