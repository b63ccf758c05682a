#include "dsp-primitives/ExpLog.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace ulm {

namespace {

// The tables from long double arithmetic (64-bit significands): heads and tails then hold each value to well
// below an ulp of the double results.
SExpLogTables buildTables() noexcept
{
    SExpLogTables t{};
    for (uint64_t i = 0; i < 256; ++i)
    {
        SExpLogTables::SLog& e = t.log[i];
        e.c = std::bit_cast<double>(explog::kLogOffset + (i << 44) + (uint64_t(1) << 43));
        e.invC = 1.0 / e.c;
        const long double l = std::log((long double)e.c);
        e.logC = double(l);
        e.logCTail = double(l - (long double)e.logC);
    }
    for (int j = 0; j < 128; ++j)
    {
        const long double v = std::exp2((long double)j / 128.0L);
        const double head = double(v);
        t.exp[j].bits = std::bit_cast<uint64_t>(head);
        t.exp[j].tail = double((v - (long double)head) / (long double)head);
    }
    const long double ln2 = std::numbers::ln2_v<long double>;
    t.ln2Tail = double(ln2 - (long double)explog::kLn2Head);
    t.ln2By128Tail = double(ln2 / 128.0L - (long double)explog::kLn2By128Head);
    return t;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// Built before the other start-up objects, so that none can see it empty.
__attribute__((init_priority(101))) const SExpLogTables g_expLogTables = buildTables();

namespace explog {

double logSpecial(double x) noexcept
{
    if (std::isnan(x))
        return x + x;
    if (x == 0.0)
        return -kInf;
    if (x < 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    if (x == kInf)
        return kInf;
    // Subnormal: scaled into the normal range. With denormals read as zero the scaled value is 0 as well.
    const double scaled = x * 0x1p52;
    if (scaled == 0.0)
        return -kInf;
    return logCore(std::bit_cast<uint64_t>(scaled), -52);
}

double expSpecial(double y) noexcept
{
    if (std::isnan(y))
        return y + y;
    if (y > 709.782712893384)
        return kInf;
    if (y < -745.1332191019412)
        return 0.0;
    // Near the top the scale itself would overflow, near the bottom it would be subnormal: shift it by a power
    // of two and undo the shift with one rounding.
    if (y > 709.0)
        return expCore(y, -1) * 2.0;
    if (y < -708.0)
        return expCore(y, 64) * 0x1p-64;
    return expCore(y, 0);
}

} // namespace explog

} // namespace ulm
