// The real FFT entries: sizes, set-up record, forward and inverse transforms of orders 0 to 28.
#include <cmath>

#include "baseline/Baseline.h"
#include "baseline/Codelets.h"

namespace ulm::dsp::baseline {

namespace {

constexpr int32_t kMaxOrder = 28;

bool validFlag(int32_t flag)
{
    return flag == kScaleForward || flag == kScaleInverse || flag == kScaleSqrt || flag == kScaleNone;
}

void computeSizes(int32_t order, int32_t* setupBytes, int32_t* initBytes, int32_t* workBytes)
{
    if (order <= 5)
    {
        *setupBytes = 200, *initBytes = 0, *workBytes = 0;
        return;
    }
    const int64_t N = int64_t(1) << order;
    const int64_t M = N / 2;
    int64_t P = 0;
    int64_t work = 0;
    if (order >= 7 && order <= 15)
    {
        P = align64Bytes(16 * M + 16) + align64Bytes(M + 4);
        work = align64Bytes(16 * M) + 64;
    }
    else if (order >= 16)
    {
        int32_t planSetup = 0, planInit = 0, planWork = 0;
        getLargePlanSizes(order - 1, &planSetup, &planInit, &planWork);
        P = planSetup;
        work = int64_t(planWork) + 64;
    }
    const int64_t R = order <= 17 ? align64Bytes(4 * N) : 8192 + N / 128;
    *setupBytes = int32_t(P + 2 * R + 256);
    *initBytes = order <= 10 ? 0 : align64Bytes(2 * N + 8) + 64;
    *workBytes = int32_t(work);
}

// The work buffer of a transform: the caller's (aligned), a fallback one, or none needed.
struct SWork
{
    double* buffer = nullptr;
    bool owned = false;
    ~SWork()
    {
        if (owned)
            alignedFree(buffer);
    }
};

bool acquireWork(const SRealFftSetup* setup, uint8_t* workBuf, SWork& work)
{
    if (setup->workBytes <= 0)
        return true;
    if (workBuf)
    {
        work.buffer = reinterpret_cast<double*>(align64(workBuf));
        return true;
    }
    work.buffer = static_cast<double*>(alignedAlloc(setup->workBytes));
    work.owned = work.buffer != nullptr;
    return work.owned;
}

int32_t checkTransform(const double* src, double* dst, const SRealFftSetup* setup)
{
    if (!setup)
        return kStatusNullPointer;
    if (setup->ident != kSetupIdent)
        return kStatusBadSetup;
    if (!src || !dst)
        return kStatusNullPointer;
    if (setup->order < 0 || setup->order > kMaxOrder)
        return kStatusBadOrder;
    return kStatusOk;
}

} // namespace

int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t, int32_t* setupBytes, int32_t* initBytes,
                        int32_t* workBytes)
{
    if (uint32_t(order) > 30)
        return kStatusBadOrder;
    if (!setupBytes || !initBytes || !workBytes)
        return kStatusNullPointer;
    if (!validFlag(flag))
        return kStatusBadFlag;
    if (order > 28)
        return kStatusBadOrder;
    computeSizes(order, setupBytes, initBytes, workBytes);
    return kStatusOk;
}

int32_t realFftInit(SRealFftSetup** setupOut, int32_t order, int32_t flag, int32_t hint, uint8_t* setupMem,
                    uint8_t* initBuf)
{
    if (!setupOut)
        return kStatusNullPointer;
    if (uint32_t(order) > 30 || order > kMaxOrder)
        return kStatusBadOrder;
    if (!setupMem)
        return kStatusNullPointer;
    SRealFftSetup* setup = reinterpret_cast<SRealFftSetup*>(align64(setupMem));
    zeroBytes(setup, int32_t(sizeof(SRealFftSetup)));
    setup->hint = uint32_t(hint);
    setup->order = order;
    setup->zero32 = 0;
    const int64_t N = int64_t(1) << order;
    switch (flag)
    {
    case kScaleNone:
        setup->ident = kSetupIdent;
        break;
    case kScaleSqrt:
        setup->ident = kSetupIdent, setup->forwardScaled = 1, setup->inverseScaled = 1;
        setup->factor = 1.0 / std::sqrt(double(N));
        break;
    case kScaleForward:
        setup->ident = kSetupIdent, setup->forwardScaled = 1, setup->factor = 1.0 / double(N);
        break;
    case kScaleInverse:
        setup->ident = kSetupIdent, setup->inverseScaled = 1, setup->factor = 1.0 / double(N);
        break;
    default:
        setup->ident = 0;
        return kStatusBadFlag;
    }
    if (order <= 5)
    {
        setup->workBytes = 0;
        *setupOut = setup;
        return kStatusOk;
    }
    const double* sine = kStaticSineTable;
    int32_t tableOrder = 10;
    if (order >= 11)
    {
        if (!initBuf)
        {
            // The header is written already: mark it invalid so that the table-less record is refused.
            setup->ident = 0;
            return kStatusNullPointer;
        }
        double* built = reinterpret_cast<double*>(align64(initBuf));
        buildSineTable(order, built);
        sine = built;
        tableOrder = order;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(setup) + sizeof(SRealFftSetup);
    if (order == 6)
    {
        setup->workBytes = 0;
        at = align64(at);
    }
    else if (order >= 16)
        at = buildLargePlan(setup, order - 1, sine, tableOrder, at);
    else
    {
        const int32_t m = order - 1;
        setup->bitReverse = reinterpret_cast<const int32_t*>(at);
        at = buildBitReverseTable(m, reinterpret_cast<int32_t*>(at));
        setup->stageTwiddles = reinterpret_cast<const double*>(at);
        at = buildStageTwiddles(m, sine, tableOrder, reinterpret_cast<double*>(at));
        setup->workBytes = int32_t(align64Bytes(16 * (N / 2)));
    }
    setup->forwardRecombination = reinterpret_cast<const double*>(at);
    at = buildForwardRecombination(order, sine, tableOrder, reinterpret_cast<double*>(at));
    setup->inverseRecombination = reinterpret_cast<const double*>(at);
    buildInverseRecombination(order, sine, tableOrder, reinterpret_cast<double*>(at));
    *setupOut = setup;
    return kStatusOk;
}

int32_t realFftForward(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, setup))
        return status;
    const int32_t order = setup->order;
    if (order <= 5)
    {
        if (setup->forwardScaled)
            realFwdScaledCodelets[order](src, dst, setup->factor);
        else
            realFwdCodelets[order](src, dst);
        return kStatusOk;
    }
    SWork work;
    if (!acquireWork(setup, workBuf, work))
        return kStatusNoMemory;
    const int32_t M = int32_t(1) << (order - 1);
    if (order == 6)
    {
        if (setup->forwardScaled)
            complexFwdScaledCodelets[5](src, dst, setup->factor);
        else
            complexFwdCodelets[5](src, dst);
    }
    else if (order >= 16)
        largeFftForward(setup, src, dst, order - 1, work.buffer);
    else
    {
        midFftForward(src, dst, M, setup->stageTwiddles, setup->bitReverse, work.buffer);
        if (setup->forwardScaled)
            scaleDoubles(dst, 2 * M, setup->factor);
    }
    const double z0 = dst[0];
    const double z1 = dst[1];
    dst[0] = z0 + z1;
    dst[1] = z0 - z1;
    recombineForward(dst, M, setup->forwardRecombination);
    return kStatusOk;
}

int32_t realFftInverse(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, setup))
        return status;
    const int32_t order = setup->order;
    if (order <= 5)
    {
        if (setup->inverseScaled)
            realInvScaledCodelets[order](src, dst, setup->factor);
        else
            realInvCodelets[order](src, dst);
        return kStatusOk;
    }
    SWork work;
    if (!acquireWork(setup, workBuf, work))
        return kStatusNoMemory;
    const int32_t M = int32_t(1) << (order - 1);
    const double p0 = src[0];
    const double p1 = src[1];
    recombineInverse(src, dst, M, setup->inverseRecombination);
    dst[0] = p0 + p1;
    dst[1] = p0 - p1;
    if (order == 6)
    {
        if (setup->inverseScaled)
            complexInvScaledCodelets[5](dst, dst, setup->factor);
        else
            complexInvCodelets[5](dst, dst);
    }
    else if (order >= 16)
        largeFftInverse(setup, dst, dst, order - 1, work.buffer);
    else
    {
        midFftInverse(dst, dst, M, setup->stageTwiddles, setup->bitReverse, work.buffer);
        if (setup->inverseScaled)
            scaleDoubles(dst, 2 * M, setup->factor);
    }
    return kStatusOk;
}

} // namespace ulm::dsp::baseline
