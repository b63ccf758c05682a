// The six entries of an SSE build and its size query. Compiled once per SSE build: ULM_SSE_BUILD names the
// build's namespace and ULM_SSE_HEADER its header with the build's parameters.
#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

constexpr int32_t kMaxOrder = 28;

// The orders whose transforms this build has so far; its init refuses the others with StatusBadOrder and the
// dispatch does not select the build until every order is built.
constexpr bool orderBuilt(int32_t)
{
    return false;
}

// The spectral kernels are not built yet either.
constexpr bool kSpectralBuilt = false;

bool validFlag(int32_t flag)
{
    return flag == ScaleForward || flag == ScaleInverse || flag == ScaleSymmetric || flag == ScaleNone;
}

int64_t larger(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

int64_t ru64(int64_t bytes)
{
    return (bytes + 63) & ~int64_t(63);
}

// Steps 1 and 2 of the plan sizes for one level of complex order x.
void levelSizes(int32_t x, int64_t* planBytes, int64_t* workBytes)
{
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

int32_t checkTransform(const double* src, double* dst, const RealFftSpec* spec)
{
    if (!spec)
        return StatusNullPointer;
    if (spec->id != kSpecId)
        return StatusSpecMismatch;
    if (!src || !dst)
        return StatusNullPointer;
    if (!orderBuilt(spec->order))
        return StatusBadOrder;
    return StatusOk;
}

} // namespace

void largePlanLevelSizes(int32_t x, int64_t* planBytes, int64_t* workBytes)
{
    levelSizes(x, planBytes, workBytes);
}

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
    const int64_t R = order < kTwoLevelOrder ? 4 * N : N / 128 + 8192;
    *specSize = int32_t(T + 2 * R + 256);
    *initBufSize = order <= 10 ? 0 : int32_t(ru64(2 * N + 8) + 64);
    *workBufSize = W > 0 ? int32_t(W + 64) : 0;
    return StatusOk;
}

int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t, int32_t, uint8_t* specMem, uint8_t*)
{
    if (!specOut)
        return StatusNullPointer;
    if (order < 0 || order > kMaxOrder)
        return StatusBadOrder;
    if (!specMem)
        return StatusNullPointer;
    // The tables come with the transforms of each order.
    return orderBuilt(order) ? StatusOk : StatusBadOrder;
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t*)
{
    return checkTransform(src, dst, spec);
}

int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t*)
{
    return checkTransform(src, dst, spec);
}

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    return kSpectralBuilt ? StatusOk : StatusBadOrder;
}

int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n)
{
    if (!a || !b || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    return kSpectralBuilt ? StatusOk : StatusBadOrder;
}

} // namespace ulm::dsp::ULM_SSE_BUILD
