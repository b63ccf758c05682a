// The real FFT entries: sizes, set-up record, forward and inverse transforms of orders 0 to 28.
#include <cmath>

#include "baseline/Baseline.h"
#include "baseline/Codelets.h"

namespace ulm::dsp::baseline {

namespace {

// The byte counts are int32_t. At order 28 the outermost twiddle level alone takes 16 * 2^26 =
// 2^30 bytes; order 29 would need 2^31, which no longer fits.
constexpr int32_t kMaxOrder = 28;

bool validFlag(int32_t flag)
{
    return flag == ScaleForward || flag == ScaleInverse || flag == ScaleSymmetric || flag == ScaleNone;
}

// The sizes must cover what realFftInit lays out behind the record, so a change to any table there
// needs the same change here.
void computeSizes(int32_t order, int32_t* specBytes, int32_t* initBytes, int32_t* workBytes)
{
    if (order <= 5)
    {
        *specBytes = 200, *initBytes = 0, *workBytes = 0;
        return;
    }
    // N real samples are handled as M = N/2 complex points. Order 6 enters neither branch below:
    // it needs the two recombination tables but no plan and no work buffer.
    const int64_t N = int64_t(1) << order;
    const int64_t M = N / 2;
    int64_t P = 0;
    int64_t work = 0;
    if (order >= 7 && order <= 15)
    {
        // Twiddles take up to 16 bytes per complex point, and the bit-reversal table M/4 + 1
        // entries of 4 bytes, which is M + 4. For order 10, M = 512 and P = 8256 + 576 = 8832.
        P = align64Bytes(16 * M + 16) + align64Bytes(M + 4);
        // The extra 64 bytes leave room for acquireWork to move the caller's pointer up to a
        // 64-byte boundary.
        work = align64Bytes(16 * M) + 64;
    }
    else if (order >= 16)
    {
        int32_t planSetup = 0, planInit = 0, planWork = 0;
        getLargePlanSizes(order - 1, &planSetup, &planInit, &planWork);
        P = planSetup;
        work = int64_t(planWork) + 64;
    }
    // R is the size of one recombination table, counted twice below for forward and inverse. Up to
    // order 17 it holds two doubles for each of N/4 bins, 4 * N bytes. From order 18 it is a fine
    // table of 8192 bytes plus N/2048 coarse pairs of 16 bytes: 10240 bytes at order 18 instead of
    // 1 MiB.
    const int64_t R = order <= 17 ? align64Bytes(4 * N) : 8192 + N / 128;
    *specBytes = int32_t(P + 2 * R + 256);
    *initBytes = order <= 10 ? 0 : align64Bytes(2 * N + 8) + 64;
    *workBytes = int32_t(work);
}

// The work buffer of a transform: the caller's (aligned), a fallback one, or none needed.
struct SWork
{
    double* buffer = nullptr;
    // Set only for a buffer from alignedAlloc, so that the destructor leaves the caller's memory
    // alone on every return path.
    bool owned = false;
    ~SWork()
    {
        if (owned)
            alignedFree(buffer);
    }
};

// Returns false only when the fallback allocation fails. A plan without a work size succeeds with
// a null buffer.
bool acquireWork(const RealFftSpec* spec, uint8_t* workBuf, SWork& work)
{
    if (spec->workSize <= 0)
        return true;
    if (workBuf)
    {
        work.buffer = reinterpret_cast<double*>(align64(workBuf));
        return true;
    }
    work.buffer = static_cast<double*>(alignedAlloc(spec->workSize));
    work.owned = work.buffer != nullptr;
    return work.owned;
}

// The order of the tests matters: spec is checked for null before its id is read, and the id
// before the order is believed. The order range also guards the codelet tables, which are indexed
// by it.
int32_t checkTransform(const double* src, double* dst, const RealFftSpec* spec)
{
    if (!spec)
        return StatusNullPointer;
    if (spec->id != kSpecId)
        return StatusSpecMismatch;
    if (!src || !dst)
        return StatusNullPointer;
    if (spec->order < 0 || spec->order > kMaxOrder)
        return StatusBadOrder;
    return StatusOk;
}

} // namespace

int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t, int32_t* specBytes, int32_t* initBytes,
                        int32_t* workBytes)
{
    // The unsigned cast turns a negative order into a huge value, so one comparison rejects both
    // ends. Orders 29 and 30 get past it and are refused only after the pointer and flag tests,
    // which decides the status when several arguments are bad.
    if (uint32_t(order) > 30)
        return StatusBadOrder;
    if (!specBytes || !initBytes || !workBytes)
        return StatusNullPointer;
    if (!validFlag(flag))
        return StatusBadFlag;
    if (order > 28)
        return StatusBadOrder;
    computeSizes(order, specBytes, initBytes, workBytes);
    return StatusOk;
}

// Builds the record and its tables inside specMem. The record holds absolute pointers into that
// memory, so the block must stay in place, and must not be copied elsewhere, while it is used. The
// pointer returned through specOut is the aligned one and may differ from specMem; it is written
// only on success. initBuf is needed during this call only.
int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initBuf)
{
    if (!specOut)
        return StatusNullPointer;
    if (uint32_t(order) > 30 || order > kMaxOrder)
        return StatusBadOrder;
    if (!specMem)
        return StatusNullPointer;
    RealFftSpec* spec = reinterpret_cast<RealFftSpec*>(align64(specMem));
    // Clearing first means that the scaling flags and pointers which a branch below does not set
    // read as zero.
    zeroBytes(spec, int32_t(sizeof(RealFftSpec)));
    spec->hint = uint32_t(hint);
    spec->order = order;
    spec->reserved = 0;
    const int64_t N = int64_t(1) << order;
    switch (flag)
    {
    case ScaleNone:
        spec->id = kSpecId;
        break;
    case ScaleSymmetric:
        spec->id = kSpecId, spec->forwardScaled = 1, spec->inverseScaled = 1;
        // Both directions get 1/sqrt(N), so a round trip is scaled by 1/N in total: for N = 64,
        // 0.125 each way.
        spec->scaleFactor = 1.0 / std::sqrt(double(N));
        break;
    case ScaleForward:
        spec->id = kSpecId, spec->forwardScaled = 1, spec->scaleFactor = 1.0 / double(N);
        break;
    case ScaleInverse:
        spec->id = kSpecId, spec->inverseScaled = 1, spec->scaleFactor = 1.0 / double(N);
        break;
    default:
        spec->id = 0;
        return StatusBadFlag;
    }
    if (order <= 5)
    {
        spec->workSize = 0;
        *specOut = spec;
        return StatusOk;
    }
    // Orders up to 10 read the fixed table of a 1024-point circle with a stride. Larger orders
    // need angles between its entries, so a finer table is built in initBuf.
    const double* sine = quarterSineTable;
    int32_t tableOrder = 10;
    if (order >= 11)
    {
        if (!initBuf)
        {
            // The header is written already: mark it invalid so that the table-less record is refused.
            spec->id = 0;
            return StatusNullPointer;
        }
        double* built = reinterpret_cast<double*>(align64(initBuf));
        buildSineTable(order, built);
        sine = built;
        tableOrder = order;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(spec) + sizeof(RealFftSpec);
    if (order == 6)
    {
        spec->workSize = 0;
        // The record size need not be a multiple of 64, and the recombination loops use aligned
        // loads, so the table start is rounded up here. In the other branches the table builders
        // return aligned addresses.
        at = align64(at);
    }
    else if (order >= 16)
        at = buildLargePlan(spec, order - 1, sine, tableOrder, at);
    else
    {
        const int32_t m = order - 1;
        spec->bitReverse = reinterpret_cast<const int32_t*>(at);
        at = buildBitReverseTable(m, reinterpret_cast<int32_t*>(at));
        spec->midTwiddles = reinterpret_cast<const double*>(at);
        at = buildStageTwiddles(m, sine, tableOrder, reinterpret_cast<double*>(at));
        spec->workSize = int32_t(align64Bytes(16 * (N / 2)));
    }
    spec->recombTable = reinterpret_cast<const double*>(at);
    at = buildForwardRecombination(order, sine, tableOrder, reinterpret_cast<double*>(at));
    spec->twiddleTable = reinterpret_cast<const double*>(at);
    buildInverseRecombination(order, sine, tableOrder, reinterpret_cast<double*>(at));
    *specOut = spec;
    return StatusOk;
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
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
    SWork work;
    if (!acquireWork(spec, workBuf, work))
        return StatusNoMemory;
    // The even samples serve as real parts and the odd ones as imaginary parts of M complex
    // points.
    const int32_t M = int32_t(1) << (order - 1);
    if (order == 6)
    {
        if (spec->forwardScaled)
            complexFwdScaledCodelets[5](src, dst, spec->scaleFactor);
        else
            complexFwdCodelets[5](src, dst);
    }
    else if (order >= 16)
        largeFftForward(spec, src, dst, order - 1, work.buffer);
    else
    {
        midFftForward(src, dst, M, spec->midTwiddles, spec->bitReverse, work.buffer);
        // Scaling before the recombination is enough because the steps after it are linear.
        if (spec->forwardScaled)
            scaleDoubles(dst, 2 * M, spec->scaleFactor);
    }
    // z0 is the sum of the even samples and z1 that of the odd ones, so their sum is DC and their
    // difference the Nyquist bin. Both are real and share the first complex slot. With 64 samples
    // of 1, unscaled, z0 = z1 = 32 gives 64 and 0. recombineForward starts at bin 1 and leaves
    // this slot alone.
    const double z0 = dst[0];
    const double z1 = dst[1];
    dst[0] = z0 + z1;
    dst[1] = z0 - z1;
    recombineForward(dst, M, spec->recombTable);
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
    SWork work;
    if (!acquireWork(spec, workBuf, work))
        return StatusNoMemory;
    const int32_t M = int32_t(1) << (order - 1);
    // Both values are read before dst[0] is written; with src equal to dst, the difference would
    // otherwise use the sum. No halving is done: 64 and 0 give 64 and 64, twice the forward z0 and
    // z1, and recombineInverse doubles its bins in the same way.
    const double p0 = src[0];
    const double p1 = src[1];
    recombineInverse(src, dst, M, spec->twiddleTable);
    dst[0] = p0 + p1;
    dst[1] = p0 - p1;
    if (order == 6)
    {
        if (spec->inverseScaled)
            complexInvScaledCodelets[5](dst, dst, spec->scaleFactor);
        else
            complexInvCodelets[5](dst, dst);
    }
    else if (order >= 16)
        largeFftInverse(spec, dst, dst, order - 1, work.buffer);
    else
    {
        // From here on the transform runs in place in dst, so a separate src is left unchanged.
        midFftInverse(dst, dst, M, spec->midTwiddles, spec->bitReverse, work.buffer);
        if (spec->inverseScaled)
            scaleDoubles(dst, 2 * M, spec->scaleFactor);
    }
    return StatusOk;
}

} // namespace ulm::dsp::baseline
