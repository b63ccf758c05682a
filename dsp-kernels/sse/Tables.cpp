// The tables an SSE build's initialisation writes into spec memory: the sine source of the larger orders, the
// bit-reverse table and the two recombination tables. Apart from the sine table they take every value from a
// quarter-wave sine source by index.
#include <cmath>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// Adding 63 and clearing the low six bits leaves an aligned address alone: 128 stays 128, while
// 130 becomes 192.
template <typename T>
T* roundUp64(T* p)
{
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// sin and cos of 2*pi*j/N read from a quarter-wave source of order sineOrder, for j = 0 to N/4.
struct SineSource
{
    const double* table;
    int64_t stride;
    int64_t quarter;

    // sineOrder must be at least order, or the shift goes negative. With order 4 and sineOrder 6
    // the stride is 4 and the quarter is 4, so sin(1) reads entry 4 and cos(1), taken as the sine
    // of the complement, reads entry 12.
    SineSource(int32_t order, const double* sine, int32_t sineOrder)
        : table(sine), stride(int64_t(1) << (sineOrder - order)), quarter((int64_t(1) << order) / 4)
    {
    }
    double sin(int64_t j) const { return table[j * stride]; }
    double cos(int64_t j) const { return table[(quarter - j) * stride]; }
};

// Two-level form: fine groups for j = 1 to 512, then the coarse pairs e^(-i*2*pi*512t/N).
double* buildTwoLevel(int32_t order, const SineSource& src, double* dst)
{
    // The fine part is 256 groups of four doubles, two cosines and then two negated sines, whereas
    // the coarse part is interleaved pairs. An index from 1 to N/4 splits into 512t + j; for order
    // 19 there are 256 coarse pairs, and the last one reaches 512 * 255 + 512 = 131072 = N/4.
    for (int64_t j = 1; j < 512; j += 2, dst += 4)
        dst[0] = src.cos(j), dst[1] = src.cos(j + 1), dst[2] = 0.0 - src.sin(j), dst[3] = 0.0 - src.sin(j + 1);
    const int64_t coarse = (int64_t(1) << order) / 2048;
    for (int64_t t = 0; t < coarse; ++t, dst += 2)
        dst[0] = src.cos(512 * t), dst[1] = 0.0 - src.sin(512 * t);
    return roundUp64(dst);
}

// The reversed-carry counter over K entries: entry i = factor * rev(i), entry 0 = 0.
void fillReversed(int32_t* dst, int32_t K, int32_t factor)
{
    int32_t j = 0;
    dst[0] = 0;
    for (int32_t i = 1; i < K; ++i)
    {
        // Adding one in reversed bit order: leading ones are cleared from the top down and the
        // first zero is set. K = 8 with factor 2 gives 0, 8, 4, 12, 2, 10, 6, 14.
        int32_t h = K / 2;
        while (h >= 1 && h <= j)
            j -= h, h /= 2;
        j += h;
        dst[i] = factor * j;
    }
}

bool twoLevel(int32_t order)
{
    return order >= kTwoLevelOrder;
}

// cos and -sin of angle index a on a circle of 2^sineOrder points, by quadrant; negations as 0.0 - s, so a
// zero stays +0.
void quadrant(const double* s, int32_t sineOrder, int64_t a, double& c, double& ms)
{
    // a must lie in 0 to 4Q, which keeps each table index within 0 to Q. With Q = 4 and a = 5 the
    // cosine is -s[1] and the negated sine is -s[3].
    const int64_t Q = (int64_t(1) << sineOrder) / 4;
    if (a <= Q)
        c = s[Q - a], ms = 0.0 - s[a];
    else if (a <= 2 * Q)
        c = 0.0 - s[a - Q], ms = 0.0 - s[2 * Q - a];
    else if (a <= 3 * Q)
        c = 0.0 - s[3 * Q - a], ms = s[a - 2 * Q];
    else
        c = s[a - 3 * Q], ms = s[4 * Q - a];
}

} // namespace

double* buildSineTable(int32_t order, double* dst)
{
    const int64_t N = int64_t(1) << order;
    const int64_t q = N / 4;
    const double step = 6.283185307179586 / double(N);
    // Up to an eighth of the circle the sine is computed directly, beyond it as the cosine of the
    // complement, so the library functions get angles of at most pi/4.
    for (int64_t k = 0; k <= N / 8; ++k)
        dst[k] = std::sin(double(k) * step);
    for (int64_t k = N / 8 + 1; k <= q; ++k)
        dst[k] = std::cos(double(q - k) * step);
    // The table holds q + 1 values because the end point sin(pi/2) is needed too: SineSource reads
    // it for cos(0).
    return roundUp64(dst + q + 1);
}

int32_t* buildBitReverseTable(int32_t m, int32_t* dst)
{
    if (m < 2)
        return dst;
    // The table is 2^(m-2) entries of twice the reversed index and then a closing 0, so m = 5
    // takes nine entries.
    const int32_t M = 1 << (m - 2);
    fillReversed(dst, M, 2);
    dst[M] = 0;
    return roundUp64(dst + M + 1);
}

int32_t midPassPlan(int32_t m, int32_t bits[8])
{
    int32_t count = 0;
    int32_t taken = (m == 4 || m == 5 || m == 7 || m == 8 || m == 10) ? 2 : 3;
    bits[count++] = taken;
    while (taken < m)
    {
        const int32_t left = m - taken;
        // For m >= 3 these choices never leave a single bit over, so the sum meets m exactly: m =
        // 8 gives 2, 3, 3 and m = 10 gives 2, 3, 2, 3.
        const int32_t b = (left == 2 || left == 4 || left == 5 || left == 7) ? 2 : 3;
        bits[count++] = b;
        taken += b;
    }
    return count;
}

double* buildMidTwiddles(int32_t m, const double* sine, uint32_t sineOrder, double* dst)
{
    const int64_t n = int64_t(1) << m;
    if (n < 9)
        return dst;
    // The end is fixed before dst moves. The first pass has no twiddles, so only 2 * (n -
    // 2^bits[0]) doubles are written: 24 of the 32 reserved for n = 16.
    double* const end = roundUp64(dst + 2 * n);
    int32_t bits[8];
    const int32_t passes = midPassPlan(m, bits);
    int32_t combined = bits[0];
    for (int32_t pass = 1; pass < passes; ++pass)
    {
        const int64_t r = int64_t(1) << bits[pass];
        const int64_t L = int64_t(1) << combined;
        combined += bits[pass];
        // The step scales an angle on this pass's circle of r * L points to the sine source, so
        // sineOrder must not be below m.
        const int64_t step = int64_t(1) << (int32_t(sineOrder) - combined);
        for (int64_t j = 0; j < L; j += 2)
            for (int64_t q = 1; q < r; ++q, dst += 4)
            {
                quadrant(sine, int32_t(sineOrder), q * j * step, dst[0], dst[2]);
                quadrant(sine, int32_t(sineOrder), q * (j + 1) * step, dst[1], dst[3]);
            }
    }
    return end;
}

double* buildRecombTable(int32_t order, const double* sine, int32_t sineOrder, double* dst)
{
    const SineSource src(order, sine, sineOrder);
    // From kTwoLevelOrder on, the table has the same contents as the twiddle table, without the
    // factor 0.5 used below.
    if (twoLevel(order))
        return buildTwoLevel(order, src, dst);
    for (int64_t j = 1; j < src.quarter; j += 2, dst += 4)
    {
        dst[0] = 0.5 * src.cos(j), dst[1] = 0.5 * src.cos(j + 1);
        dst[2] = 0.5 - 0.5 * src.sin(j), dst[3] = 0.5 - 0.5 * src.sin(j + 1);
    }
    return roundUp64(dst);
}

double* buildTwiddleTable(int32_t order, const double* sine, int32_t sineOrder, double* dst)
{
    const SineSource src(order, sine, sineOrder);
    if (twoLevel(order))
        return buildTwoLevel(order, src, dst);
    for (int64_t j = 1; j < src.quarter; j += 2, dst += 4)
        dst[0] = src.cos(j), dst[1] = src.cos(j + 1), dst[2] = 0.0 - src.sin(j), dst[3] = 0.0 - src.sin(j + 1);
    return roundUp64(dst);
}

// ---- The large-order plan

namespace {

// The radices of a level's column passes: radix 4 when the stages left are 2, 4 or 6, else radix 8.
int32_t columnPassBits(int32_t left)
{
    return (left == 2 || left == 4 || left == 6) ? 2 : 3;
}

// The twiddle table of one level of m bits, in the order its column passes read it.
double* writeLevelTwiddles(int32_t m, const double* sine, int32_t sineOrder, double* dst)
{
    const int32_t s = kSplitShift[m];
    // L is the row length and W the number of columns worked on as one group. For m = 17, with
    // shift 6 and outer order 10, L is 2048 and W is 16, which makes 128 groups.
    const int64_t L = int64_t(1) << (m - s);
    const int64_t W = int64_t(1) << (kOuterWorkOrder[m] - s);
    for (int64_t g = 0; g < L / W; ++g)
    {
        int64_t P = 1;
        for (int32_t t = 0; t < s;)
        {
            const int32_t bits = columnPassBits(s - t);
            const int64_t rho = int64_t(1) << bits;
            const bool last = t + bits == s;
            const int64_t Z = rho * P * L;
            const int64_t sigma = (int64_t(1) << sineOrder) / Z;
            for (int64_t r = 0; r < (last ? P / 2 : P); ++r)
                for (int64_t j = 0; j < W / 2; ++j)
                {
                    const int64_t c = g * W + 2 * j;
                    // The last pass is radix 4 for shifts 6, 7 and 8 and stores just b = 1 and 2
                    // for half the r values. That brings the level to 2^m - 2L doubles, within the
                    // 16 * 2^(m-1) bytes that buildLargePlanLevel sets aside.
                    for (int64_t b = 1; b <= (last ? 2 : rho - 1); ++b, dst += 4)
                    {
                        quadrant(sine, sineOrder, b * (r * L + c) * sigma, dst[0], dst[2]);
                        quadrant(sine, sineOrder, b * (r * L + c + 1) * sigma, dst[1], dst[3]);
                    }
                }
            P *= rho;
            t += bits;
        }
    }
    return dst;
}

} // namespace

int32_t* buildPairSwapTable(int32_t bits, int32_t* dst)
{
    // Fewer than two bits have no middle bits to exchange: nothing is written.
    if (bits < 2)
        return dst;
    const int32_t M = 1 << (bits - 2);
    int32_t front = 0, back = M - 1, j = 0;
    // Pairs grow from the front and fixed points from the back, leaving exactly one slot for the 0
    // between them. For bits = 5 the result is 4, 16, 12, 24, 0, 28, 20, 8 and the final 0.
    for (int32_t a = 1; a < M; ++a)
    {
        int32_t h = M / 2;
        while (h >= 1 && h <= j)
            j -= h, h /= 2;
        j += h;
        if (a < j)
            dst[front++] = 4 * a, dst[front++] = 4 * j;
        else if (a == j)
            dst[back--] = 4 * a;
    }
    dst[front] = 0;
    dst[M] = 0;
    return roundUp64(dst + M + 1);
}

int32_t* buildBlockBitReverseTable(int32_t m, int32_t h, int32_t* dst)
{
    const int32_t K = 1 << (m - 2 * h);
    fillReversed(dst, K, 1 << h);
    return buildPairSwapTable(2 * h, dst + K);
}

uint8_t* buildLargePlanLevel(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, int32_t level,
                             uint8_t* p)
{
    const int32_t x = m - kSplitShift[m];
    // The recursion ends once the rows fit the mid-order FFT; with a shift of 8 at both steps, m =
    // 27 goes to 19 and then to 11. Inner tables are laid out first, so level 0 comes last in
    // memory.
    if (x <= 16)
    {
        double* mid = reinterpret_cast<double*>(p);
        spec->midTwiddles = mid;
        p = reinterpret_cast<uint8_t*>(buildMidTwiddles(x, sine, uint32_t(sineOrder), mid));
        spec->workSize = int32_t(16 * (int64_t(1) << x));
    }
    else
        p = buildLargePlanLevel(spec, x, sine, sineOrder, level + 1, p);
    double* table = reinterpret_cast<double*>(p);
    spec->levelTwiddles[level] = table;
    writeLevelTwiddles(m, sine, sineOrder, table);
    const int64_t group = 16 * (int64_t(1) << kOuterWorkOrder[m]);
    // The innermost call assigned workSize outright, so this maximum has to come after the
    // recursion.
    if (group > spec->workSize)
        spec->workSize = int32_t(group);
    return p + 16 * (int64_t(1) << (m - 1));
}

uint8_t* buildLargePlan(RealFftSpec* spec, int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst)
{
    uint8_t* p = m == 17 ? reinterpret_cast<uint8_t*>(buildBitReverseTable(m, reinterpret_cast<int32_t*>(dst)))
                         : reinterpret_cast<uint8_t*>(buildBlockBitReverseTable(m, 5, reinterpret_cast<int32_t*>(dst)));
    p = buildLargePlanLevel(spec, m, sine, sineOrder, 0, p);
    if (m >= 18 && spec->workSize < 32768)
        spec->workSize = 32768;
    return p;
}

} // namespace ulm::dsp::ULM_SSE_BUILD
