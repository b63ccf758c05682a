// Natural logarithm and exponential for per-sample feedback paths (the compressor's gain computer runs one of
// each per sample): inline, without a call or a slow path for log of 0. Both stay within 1 ulp of the exact
// result (checked over every binade, subnormals included) and give the C library's values at the edges: log of 0
// is -inf, of a negative number or NaN a NaN, of +inf +inf; exp overflows to +inf, underflows through the
// subnormals to 0, and passes NaN. Plain double arithmetic without fused multiply-add, so that a build gives the
// same bits everywhere.
//
// log: x = 2^k z with z in [0.686, 1.373), split into 256 intervals of centre c (1 exactly for the interval around
// 1); log x = k ln 2 + log c + log1p(r) with r = (z - c) / c, |r| <= 2^-9, the sums carried as a head and a tail.
// exp: y = (k + j / 128) ln 2 + r with |r| <= ln 2 / 256; exp y = 2^k 2^(j/128) (1 + expm1 r).
#pragma once

#include <bit>
#include <cstdint>

namespace ulm {

struct SExpLogTables
{
    struct SLog
    {
        double c, invC, logC, logCTail; // centre, 1 / c, log c as a head and a tail
    };
    struct SExp
    {
        uint64_t bits; // 2^(j/128)
        double tail;   // 2^(j/128) - bits, relative to the head
    };
    SLog log[256];
    SExp exp[128];
    double ln2Tail;      // ln 2 - kLn2Head
    double ln2By128Tail; // ln 2 / 128 - kLn2By128Head
};

extern const SExpLogTables g_expLogTables;

namespace explog {

constexpr uint64_t kLogOffset = 0x3fe5f80000000000ull; // z's lowest bits: 1.0 is the middle of interval 160
constexpr double kLn2Head = 0x1.62e42fefa3800p-1;       // 42 bits: k * head is exact for every exponent
constexpr double kLn2By128Head = 0x1.62e42fefp-8;        // 33 bits: k * head is exact for |k| < 2^20
constexpr double k128ByLn2 = 0x1.71547652b82fep+7;
constexpr double kRoundShift = 0x1.8p52; // adding and subtracting it rounds to an integer

double logSpecial(double x) noexcept;
double expSpecial(double y) noexcept;

} // namespace explog

// A unit built for another instruction set defines ULM_EXPLOG_ISA before including this header: its copies of the
// inline functions then carry their own names, and the linker never hands its code to the others. Defining
// ULM_EXPLOG_FMA as well fuses the products into the sums that follow them (one rounding less each, shorter
// chains); without it a * b + c is rounded twice, as written.
#ifndef ULM_EXPLOG_ISA
#define ULM_EXPLOG_ISA isaBase
#endif
inline namespace ULM_EXPLOG_ISA {

#ifdef ULM_EXPLOG_FMA
inline double mulAdd(double a, double b, double c) noexcept
{
    return __builtin_fma(a, b, c);
}
#else
inline double mulAdd(double a, double b, double c) noexcept
{
    return a * b + c;
}
#endif

// log x for x = 2^(k + extraExponent) z given its bits.
inline double logCore(uint64_t ix, int64_t extraExponent) noexcept
{
    const uint64_t tmp = ix - explog::kLogOffset;
    const int64_t k = int64_t(tmp) >> 52;
    const SExpLogTables::SLog& e = g_expLogTables.log[(tmp >> 44) & 255];
    const double z = std::bit_cast<double>(ix - (tmp & (0xfffull << 52)));
    const double r = (z - e.c) * e.invC; // z - c is exact: both lie in one interval
    const double kd = double(k + extraExponent);

    const double kHead = kd * explog::kLn2Head;
    const double w = mulAdd(kd, explog::kLn2Head, e.logC); // kHead + log c: the product is exact
    const double wTail = (kHead - w) + e.logC; // exact: |k ln 2| > |log c| unless k is 0
    const double hi = w + r;
    const double hiTail = (w - hi) + r; // exact: |w| >= |r| unless w is 0

    // log1p(r) - r, Taylor to r^6: the remainder is below 2^-60 relative to r.
    const double r2 = r * r;
    const double p =
        mulAdd(r2 * r2, -1.0 / 6.0, mulAdd(r2, mulAdd(r, 0.2, -0.25), mulAdd(r, 1.0 / 3.0, -0.5)));
    const double lo = (mulAdd(kd, g_expLogTables.ln2Tail, wTail) + e.logCTail) + hiTail;
    return hi + mulAdd(r2, p, lo);
}

// exp y for |y| < 710 given shifted = y 128 / ln 2 + kRoundShift (rounded to an integer by the sum; a caller that
// has y as a * x + b can form both at once), scaled by 2^scaleExponent while the scale stays a normal number.
inline double expShifted(double y, double shifted, int64_t scaleExponent) noexcept
{
    const uint64_t ki = std::bit_cast<uint64_t>(shifted);
    const double kd = shifted - explog::kRoundShift;
    const double r = mulAdd(-kd, g_expLogTables.ln2By128Tail, mulAdd(-kd, explog::kLn2By128Head, y));
    const SExpLogTables::SExp& e = g_expLogTables.exp[ki & 127];
    const double scale = std::bit_cast<double>(e.bits + ((ki >> 7) << 52) + (uint64_t(scaleExponent) << 52));

    // expm1(r), Taylor to r^5: the remainder is below 2^-60.
    const double r2 = r * r;
    const double p = mulAdd(r2 * r2, mulAdd(r, 1.0 / 120.0, 1.0 / 24.0),
                            mulAdd(r2, mulAdd(r, 1.0 / 6.0, 0.5), e.tail + r));
    return mulAdd(scale, p, scale);
}

// exp y for |y| < 710, scaled by 2^scaleExponent, while the scale stays a normal number.
inline double expCore(double y, int64_t scaleExponent) noexcept
{
    return expShifted(y, mulAdd(y, explog::k128ByLn2, explog::kRoundShift), scaleExponent);
}

inline double fastLog(double x) noexcept
{
    const uint64_t ix = std::bit_cast<uint64_t>(x);
    // Zero, subnormals, negative numbers, infinities and NaN leave the straight path.
    if (ix - 0x0010000000000000ull >= 0x7fe0000000000000ull) [[unlikely]]
        return explog::logSpecial(x);
    return logCore(ix, 0);
}

inline double fastExp(double y) noexcept
{
    // |y| >= 512 (and infinities, NaN) leave the straight path.
    if (((std::bit_cast<uint64_t>(y) >> 52) & 0x7ff) >= 0x408) [[unlikely]]
        return explog::expSpecial(y);
    return expCore(y, 0);
}

} // inline namespace ULM_EXPLOG_ISA

} // namespace ulm
