// The AVX build's spec: initialisation and the table builders it runs (sine source, bit-reverse table and
// the two recombination tables).
#include <cmath>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

constexpr int32_t kMaxOrder = 28;
constexpr int32_t kTwoLevelOrder = 17;
constexpr int32_t kLargeFromOrder = 19;

uint8_t* round64(const void* p)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// sin and cos of theta(k) = 2*pi*k/N read from the sine source by index.
struct SSine
{
    const double* table;
    int32_t shift;  // sineOrder - order
    int64_t Q;      // N/4
    double sin(int64_t k) const { return table[k << shift]; }
    double cos(int64_t k) const { return table[(Q - k) << shift]; }
};

SSine sineSource(int32_t order, const double* sine, int32_t sineOrder)
{
    return {sine, sineOrder - order, (int64_t(1) << order) / 4};
}

// The two-level form: 256 fine groups for k = 1..512, then N/2048 coarse pairs (cos, -sin) of theta(512j).
uint8_t* writeTwoLevel(const SSine& s, int32_t order, double* dst)
{
    double* out = dst;
    for (int64_t k = 1; k < 512; k += 2)
    {
        out[0] = s.cos(k), out[1] = s.cos(k + 1);
        out[2] = 0.0 - s.sin(k), out[3] = 0.0 - s.sin(k + 1);
        out += 4;
    }
    const int64_t coarse = (int64_t(1) << order) / 2048;
    for (int64_t j = 0; j < coarse; ++j)
    {
        out[0] = s.cos(512 * j), out[1] = 0.0 - s.sin(512 * j);
        out += 2;
    }
    return round64(out);
}

// The small form: one group of four per odd k = 1..Q-1, (cos, cos, -sin, -sin) of k and k + 1; the forward
// recombination's coefficients halve the cosines and offset the sines, 0.5 - 0.5*sin.
uint8_t* writeSmall(const SSine& s, bool coefficients, double* dst)
{
    double* out = dst;
    for (int64_t k = 1; k < s.Q; k += 2)
    {
        if (coefficients)
        {
            out[0] = 0.5 * s.cos(k), out[1] = 0.5 * s.cos(k + 1);
            out[2] = 0.5 - 0.5 * s.sin(k), out[3] = 0.5 - 0.5 * s.sin(k + 1);
        }
        else
        {
            out[0] = s.cos(k), out[1] = s.cos(k + 1);
            out[2] = 0.0 - s.sin(k), out[3] = 0.0 - s.sin(k + 1);
        }
        out += 4;
    }
    return round64(out);
}

} // namespace

uint8_t* buildSineTable(int32_t order, double* dst)
{
    const int64_t N = int64_t(1) << order;
    const int64_t Q = N / 4;
    const double step = 6.283185307179586 / double(N);
    for (int64_t k = 0; k <= N / 8; ++k)
        dst[k] = std::sin(double(k) * step);
    for (int64_t k = N / 8 + 1; k <= Q; ++k)
        dst[k] = std::cos(double(Q - k) * step);
    return round64(dst + Q + 1);
}

uint8_t* buildBitReverseTable(int32_t m, int32_t* dst)
{
    if (m < 2)
        return reinterpret_cast<uint8_t*>(dst);
    const int32_t L = int32_t(1) << (m - 2);
    dst[0] = 0;
    int32_t j = 0;
    for (int32_t k = 1; k < L; ++k)
    {
        int32_t h = L / 2;
        while (h >= 1 && h <= j)
            j -= h, h /= 2;
        j += h;
        dst[k] = 2 * j;
    }
    dst[L] = 0;
    return round64(dst + L + 1);
}

uint8_t* buildRecombTable(int32_t order, const double* sine, int32_t sineOrder, double* dst)
{
    const SSine s = sineSource(order, sine, sineOrder);
    return order >= kTwoLevelOrder ? writeTwoLevel(s, order, dst) : writeSmall(s, true, dst);
}

uint8_t* buildTwiddleTable(int32_t order, const double* sine, int32_t sineOrder, double* dst)
{
    const SSine s = sineSource(order, sine, sineOrder);
    return order >= kTwoLevelOrder ? writeTwoLevel(s, order, dst) : writeSmall(s, false, dst);
}

int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initBuf)
{
    if (!specOut)
        return StatusNullPointer;
    if (order < 0 || order > kMaxOrder)
        return StatusBadOrder;
    if (!specMem)
        return StatusNullPointer;
    auto* rec = reinterpret_cast<RealFftSpec*>(round64(specMem));
    zeroBytes(rec, int32_t(sizeof(RealFftSpec)));
    rec->hint = uint32_t(hint);
    rec->order = order;
    rec->reserved = 0;
    const double N = double(int32_t(1) << order);
    switch (flag)
    {
    case ScaleNone: rec->id = kSpecId; break;
    case ScaleSymmetric:
        rec->id = kSpecId, rec->forwardScaled = 1, rec->inverseScaled = 1;
        rec->scaleFactor = 1.0 / std::sqrt(N);
        break;
    case ScaleForward: rec->id = kSpecId, rec->forwardScaled = 1, rec->scaleFactor = 1.0 / N; break;
    case ScaleInverse: rec->id = kSpecId, rec->inverseScaled = 1, rec->scaleFactor = 1.0 / N; break;
    default: rec->id = 0; return StatusBadFlag;
    }
    if (order <= 4)
    {
        rec->workSize = 0;
        *specOut = rec;
        return StatusOk;
    }
    const double* sine = quarterSineTable;
    int32_t sineOrder = 10;
    if (order >= 11)
    {
        if (!initBuf)
            return StatusNullPointer;
        auto* table = reinterpret_cast<double*>(round64(initBuf));
        buildSineTable(order, table);
        sine = table, sineOrder = order;
    }
    uint8_t* next = reinterpret_cast<uint8_t*>(rec) + sizeof(RealFftSpec);
    const int32_t m = order - 1;
    if (order <= 7)
    {
        rec->workSize = 0;
        next = round64(next);
    }
    else if (order >= kLargeFromOrder)
    {
        // The large-order plan right behind the record; it sets the mid-order twiddles of its innermost rows.
        rec->bitReverse = reinterpret_cast<const int32_t*>(next);
        next = buildLargePlan(rec, m, sine, sineOrder, next);
    }
    else
    {
        // The bit-reverse table right behind the record, the mid-order twiddles on the next boundary (up to
        // order 10 those of the split transform, which reads no bit-reverse table but keeps the record's layout).
        rec->bitReverse = reinterpret_cast<const int32_t*>(next);
        next = buildBitReverseTable(m, reinterpret_cast<int32_t*>(next));
        rec->midTwiddles = reinterpret_cast<const double*>(next);
        next = order <= kSplitLastOrder ? buildSplitTwiddles(m, sine, sineOrder, reinterpret_cast<double*>(next))
                                        : buildMidTwiddles(m, sine, sineOrder, reinterpret_cast<double*>(next));
        rec->workSize = int32_t(16 * (int64_t(1) << m));
    }
    rec->recombTable = reinterpret_cast<const double*>(next);
    next = buildRecombTable(order, sine, sineOrder, reinterpret_cast<double*>(next));
    rec->twiddleTable = reinterpret_cast<const double*>(next);
    buildTwiddleTable(order, sine, sineOrder, reinterpret_cast<double*>(next));
    *specOut = rec;
    return StatusOk;
}

} // namespace ulm::dsp::avx
