// The entries of an SSE build, its size query and its initialisation. Compiled once per SSE build: ULM_SSE_BUILD names the
// build's namespace and ULM_SSE_HEADER its header with the build's parameters.
#include <cmath>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// At order 29 the complex order is 28, and its first level alone adds 16 * 2^27 = 2^31 plan bytes,
// more than the int32_t sizes can report.
constexpr int32_t kMaxOrder = 28;

bool validFlag(int32_t flag)
{
    return flag == ScaleForward || flag == ScaleInverse || flag == ScaleSymmetric || flag == ScaleNone;
}

int64_t larger(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

// Rounds up to a multiple of 64 and keeps exact multiples: 64 stays 64, 65 becomes 128.
int64_t ru64(int64_t bytes)
{
    return (bytes + 63) & ~int64_t(63);
}

// Steps 1 and 2 of the plan sizes for one level of complex order x.
void levelSizes(int32_t x, int64_t* planBytes, int64_t* workBytes)
{
    // Each level splits x into a smaller order r until r is at most 16. Plan bytes add up over the
    // levels, while work bytes keep only the largest demand of any one level.
    const int32_t r = x - kSplitShift[x];
    if (r <= 16)
    {
        *planBytes = ru64(16 * (int64_t(1) << r) + 16);
        *workBytes = ru64(16 * (int64_t(1) << r));
    }
    else
        levelSizes(r, planBytes, workBytes);
    *planBytes += 16 * (int64_t(1) << (x - 1));
    *workBytes = larger(*workBytes, 16 * (int64_t(1) << kOuterWorkOrder[x]));
}

// The spec is tested before its id is read, and a wrong id is reported ahead of a null src or dst.
int32_t checkTransform(const double* src, double* dst, const RealFftSpec* spec)
{
    if (!spec)
        return StatusNullPointer;
    if (spec->id != kSpecId)
        return StatusSpecMismatch;
    if (!src || !dst)
        return StatusNullPointer;
    return StatusOk;
}

// The result can lie up to 63 bytes past p, so a buffer passed through here needs that much slack;
// the size query adds 64 bytes to the work and init sizes for it.
template <typename T>
T* roundUp64(T* p)
{
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// The work area of one transform call: the caller's buffer from its first multiple of 64, or a buffer of its
// own that it releases.
class WorkArea
{
public:
    WorkArea(const RealFftSpec& spec, uint8_t* workBuf)
    {
        // With no work size area_ stays null, which failed() does not count as an error.
        if (spec.workSize <= 0)
            return;
        if (workBuf)
            area_ = roundUp64(workBuf);
        else
            area_ = owned_ = allocWorkBuffer(spec.workSize);
    }
    // owned_ is set only when the constructor allocated, so a caller's buffer is never released
    // here.
    ~WorkArea() { freeWorkBuffer(owned_); }
    // A copy would hold the same owned_ pointer and release it a second time.
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    bool failed(const RealFftSpec& spec) const { return spec.workSize > 0 && !area_; }
    uint8_t* get() const { return area_; }

private:
    uint8_t* area_ = nullptr;
    uint8_t* owned_ = nullptr;
};

} // namespace

void largePlanLevelSizes(int32_t x, int64_t* planBytes, int64_t* workBytes)
{
    levelSizes(x, planBytes, workBytes);
}

// m is the complex order, one less than the real order. For m = 17 the last branch adds
// ru64(131076) = 131136 bytes.
void largePlanSizes(int32_t m, int64_t* planBytes, int64_t* workBytes)
{
    levelSizes(m, planBytes, workBytes);
    if (m >= 18)
    {
        *planBytes += 4 * (int64_t(1) << (m - 10)) + 1088;
        *workBytes = larger(*workBytes, 32768);
    }
    else
        *planBytes += ru64((int64_t(1) << 17) + 4);
}

int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t, int32_t* specSize, int32_t* initBufSize,
                        int32_t* workBufSize)
{
    if (order < 0 || order > 30)
        return StatusBadOrder;
    if (!specSize || !initBufSize || !workBufSize)
        return StatusNullPointer;
    if (!validFlag(flag))
        return StatusBadFlag;
    // Orders 29 and 30 get past the first range check, so for them a null pointer or a bad flag is
    // reported before the bad order.
    if (order > kMaxOrder)
        return StatusBadOrder;
    if (order <= 5)
    {
        *specSize = 200, *initBufSize = 0, *workBufSize = 0;
        return StatusOk;
    }
    const int64_t N = int64_t(1) << order;
    const int64_t n = N / 2;
    int64_t T = 0;
    int64_t W = 0;
    if (order >= 7 && order <= 17)
        T = ru64(16 * n + 16) + ru64(n + 4), W = 16 * n;
    else if (order >= 18)
        largePlanSizes(order - 1, &T, &W);
    // R is the size of one of the two tables that end the plan. For order 7 with 4 * N in use, T =
    // 1088 + 128 = 1216 and R = 512, giving a spec of 2496 bytes and a work buffer of 1024 + 64 =
    // 1088.
    const int64_t R = order < kTwoLevelOrder ? 4 * N : N / 128 + 8192;
    *specSize = int32_t(T + 2 * R + 256);
    *initBufSize = order <= 10 ? 0 : int32_t(ru64(2 * N + 8) + 64);
    *workBufSize = W > 0 ? int32_t(W + 64) : 0;
    return StatusOk;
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
    // The record starts at the first multiple of 64 in specMem, so the pointer handed back may
    // differ from specMem, and the caller's memory must outlive it.
    uint8_t* A = roundUp64(specMem);
    zeroBytes(A, int32_t(sizeof(RealFftSpec)));
    RealFftSpec* spec = reinterpret_cast<RealFftSpec*>(A);
    spec->hint = uint32_t(hint);
    spec->order = order;
    spec->reserved = 0;
    const double N = double(int64_t(1) << order);
    switch (flag)
    {
    case ScaleForward: spec->forwardScaled = 1, spec->scaleFactor = 1.0 / N; break;
    case ScaleInverse: spec->inverseScaled = 1, spec->scaleFactor = 1.0 / N; break;
    // The factor is split over both directions: for N = 256 each applies 1/16, and a round trip
    // applies 1/256, as the one-sided modes do.
    case ScaleSymmetric:
        spec->forwardScaled = spec->inverseScaled = 1, spec->scaleFactor = 1.0 / std::sqrt(N);
        break;
    case ScaleNone: break;
    // Clearing the id makes checkTransform reject this record.
    default: spec->id = 0; return StatusBadFlag;
    }
    spec->id = kSpecId;
    spec->workSize = 0;
    if (order <= 5)
    {
        *specOut = spec;
        return StatusOk;
    }
    // The sine source: the shared quarter-wave table up to order 10, one built in the init buffer above.
    const double* sine = quarterSineTable;
    // The order goes to the builders with the table, since the shared and the freshly built table
    // differ in resolution.
    int32_t sineOrder = 10;
    if (order >= 11)
    {
        // A record left without its tables must not pass for a valid one: a transform would follow null tables.
        if (!initBuf)
        {
            spec->id = 0;
            return StatusNullPointer;
        }
        double* table = reinterpret_cast<double*>(roundUp64(initBuf));
        buildSineTable(order, table);
        sine = table, sineOrder = order;
    }
    const int32_t m = order - 1;
    // Used as is only for order 6, which needs neither bit reversal nor mid twiddles; larger
    // orders move p behind their own tables.
    double* p = reinterpret_cast<double*>(A + 192);
    if (order >= 18)
    {
        spec->bitReverse = reinterpret_cast<int32_t*>(A + sizeof(RealFftSpec));
        p = reinterpret_cast<double*>(buildLargePlan(spec, m, sine, sineOrder, A + sizeof(RealFftSpec)));
    }
    else if (order >= 7)
    {
        int32_t* bitReverse = reinterpret_cast<int32_t*>(A + sizeof(RealFftSpec));
        spec->bitReverse = bitReverse;
        double* mid = reinterpret_cast<double*>(buildBitReverseTable(m, bitReverse));
        spec->midTwiddles = mid;
        p = buildMidTwiddles(m, sine, uint32_t(sineOrder), mid);
        // One complex value of 16 bytes per point, 1024 bytes for order 7. The alignment slack is
        // only in the size query's answer.
        spec->workSize = int32_t(16 * (int64_t(1) << m));
    }
    // The tables lie back to back, each builder returning where the next one starts, so this order
    // of calls fixes the layout. The forward transform reads recombTable, the inverse
    // twiddleTable.
    spec->recombTable = p;
    p = buildRecombTable(order, sine, sineOrder, p);
    spec->twiddleTable = p;
    buildTwiddleTable(order, sine, sineOrder, p);
    *specOut = spec;
    return StatusOk;
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    // Relies on StatusOk being zero.
    if (const int32_t status = checkTransform(src, dst, spec))
        return status;
    const int32_t order = spec->order;
    if (order <= 5)
    {
        if (spec->forwardScaled)
            realFwdScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realFwdCodelets[order](src, dst);
        return StatusOk;
    }
    WorkArea work(*spec, workBuf);
    if (work.failed(*spec))
        return StatusNoMemory;
    // From order 6 on, the N real samples are taken as n = N/2 complex values, transformed at that
    // length and then recombined into the real spectrum.
    const int64_t n = int64_t(1) << (order - 1);
    if (order == 6)
    {
        if (spec->forwardScaled)
            cplxFwdScaledCodelets[5](src, dst, spec->scaleFactor);
        else
            cplxFwdCodelets[5](src, dst);
    }
    else if (order <= 17)
    {
        cfftMidForward(src, dst, n, spec->midTwiddles, spec->bitReverse, reinterpret_cast<double*>(work.get()));
        if (spec->forwardScaled)
            scaleVector(dst, int32_t(2 * n), spec->scaleFactor);
    }
    else
        rfftLargeForward(spec, src, dst, order - 1, reinterpret_cast<double*>(work.get()));
    // Bin 0 of the half-length transform yields the two purely real bins, 0 and N/2, packed into
    // the first two slots. For 64 ones it holds 32 + 32i, which gives 64 and 0. Both values are
    // read first because dst[0] is overwritten.
    const double d0 = dst[0], d1 = dst[1];
    dst[0] = d0 + d1;
    dst[1] = d0 - d1;
    recombineForward(dst, int32_t(n), spec->recombTable);
    return StatusOk;
}

int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, spec))
        return status;
    const int32_t order = spec->order;
    if (order <= 5)
    {
        if (spec->inverseScaled)
            realInvScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realInvCodelets[order](src, dst);
        return StatusOk;
    }
    WorkArea work(*spec, workBuf);
    if (work.failed(*spec))
        return StatusNoMemory;
    // Undoes the forward packing without halving, so an unscaled round trip returns N times the
    // input. Both values are read before the stores, which matters when src is dst.
    const double s0 = src[0], s1 = src[1];
    dst[0] = s0 + s1;
    dst[1] = s0 - s1;
    const int64_t n = int64_t(1) << (order - 1);
    // Must run before the complex transform, which then works in place on dst.
    recombineInverse(src, dst, int32_t(n), spec->twiddleTable);
    if (order == 6)
    {
        // In place is allowed here because the 32-point member loads all its inputs before it
        // stores a result.
        if (spec->inverseScaled)
            cplxInvScaledCodelets[5](dst, dst, spec->scaleFactor);
        else
            cplxInvCodelets[5](dst, dst);
    }
    else if (order <= 17)
    {
        cfftMidInverse(dst, dst, n, spec->midTwiddles, spec->bitReverse, reinterpret_cast<double*>(work.get()));
        if (spec->inverseScaled)
            scaleVector(dst, int32_t(2 * n), spec->scaleFactor);
    }
    else
        rfftLargeInverse(spec, dst, dst, order - 1, reinterpret_cast<double*>(work.get()));
    return StatusOk;
}

} // namespace ulm::dsp::ULM_SSE_BUILD
