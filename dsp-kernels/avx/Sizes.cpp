// The AVX build's size query: spec, init and work bytes for every order.
#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

// Order 29 would already overflow the int32_t sizes: its first level alone takes 8 * 2^28 = 2^31
// bytes.
constexpr int32_t kMaxOrder = 28;

bool validFlag(int32_t flag)
{
    return flag == ScaleForward || flag == ScaleInverse || flag == ScaleSymmetric || flag == ScaleNone;
}

int64_t larger(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

} // namespace

// Needs m >= 18; the loop then indexes both tables only with levels from 18 to m. Level tables add
// up, while work keeps the largest single need, at least 32768 bytes.
void largePlanSizes(int32_t m, int64_t* planBytes, int64_t* workBytes)
{
    int64_t levels = 0;
    int64_t work = 32768;
    int32_t level = m;
    for (;;)
    {
        levels += 8 * (int64_t(1) << level);
        work = larger(work, 16 * (int64_t(1) << kOuterWorkOrder[level]));
        const int32_t next = level - kSplitShift[level];
        if (next < 18)
            break;
        level = next;
    }
    // The remainder that ended the loop, below 18, sizes the last table and may still raise the
    // work size.
    const int32_t r = level - kSplitShift[level];
    *planBytes = (16 * (int64_t(1) << r) + 64) + levels + (int64_t(1) << (m - 8)) + 1088;
    *workBytes = larger(work, 16 * (int64_t(1) << r));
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
    // Orders 29 and 30 fail only here, so a null pointer or bad flag is reported first.
    if (order > kMaxOrder)
        return StatusBadOrder;
    if (order <= 4)
    {
        *specSize = 200, *initBufSize = 0, *workBufSize = 0;
        return StatusOk;
    }
    const int64_t N = int64_t(1) << order;
    const int32_t m = order - 1;
    // R drops at the switch: 262144 for order 16, 9216 for order 17.
    const int64_t R = order <= 16 ? 4 * N : N / 128 + 8192;
    // Orders 5 to 7 keep both zero; order 5 gives a spec of 2 * 128 + 256 = 512 bytes.
    int64_t plan = 0;
    int64_t work = 0;
    if (order >= 8 && order <= 18)
        plan = (16 * (int64_t(1) << m) + 64) + ((int64_t(1) << m) + 64), work = 16 * (int64_t(1) << m) + 64;
    else if (order >= 19)
    {
        largePlanSizes(m, &plan, &work);
        work += 64;
    }
    *specSize = int32_t(plan + 2 * R + 256);
    *initBufSize = order <= 10 ? 0 : int32_t(2 * N + 128);
    *workBufSize = int32_t(work);
    return StatusOk;
}

} // namespace ulm::dsp::avx
