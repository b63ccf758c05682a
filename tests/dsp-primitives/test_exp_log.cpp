/*
 * Measures fastLog and fastExp against the long double library functions and requires every
 * recorded error to stay within one unit in the last place. Special inputs are compared with the
 * double library functions by bit pattern instead. The sweeps draw inputs from Lcg, whose fixed
 * start makes each run repeat the same points, and Worst keeps the largest error with its input
 * for the failure message.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "dsp-primitives/ExpLog.h"

using ulm::fastExp;
using ulm::fastLog;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distance from the long double reference in units of the last place of the double nearest to it.
double ulps(double got, long double want)
{
    const double near = double(want);
    // Also covers equal infinities, whose difference below would be NaN.
    if (got == near)
        return 0.0;
    const double a = std::fabs(near);
    // The spacing is taken away from zero, so at a power of two it is the wider one. For
    // subnormals it is 2^-1074.
    const double ulp = std::nextafter(a, kInf) - a;
    // Measured from the unrounded reference: if want lies 0.4 ulp above near, the double above
    // near scores 0.6 and the one below 1.4.
    return double(std::fabs((long double)got - want) / (long double)ulp);
}

struct Lcg
{
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return s;
    }
    // The top 53 bits scaled by 2^-53 give an exact double in [0, 1).
    double unit() { return double(next() >> 11) * 0x1p-53; }
};

// The largest distance seen and where.
struct Worst
{
    double ulps = 0.0;
    double at = 0.0;
    void add(double x, double got, long double want)
    {
        const double e = ::ulps(got, want);
        if (e > ulps)
        {
            ulps = e;
            at = x;
        }
    }
};

// Any two NaNs match, whatever their payload, but 0.0 and -0.0 differ.
bool sameDoubleBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

} // namespace

TEST(ExpLog, EdgesGiveTheLibraryValues)
{
    const double logCases[] = {0.0, -0.0, -1.0, -0x1p-1074, kInf, -kInf, kNaN, 1.0, 2.0, 0.5};
    for (double x : logCases)
        EXPECT_TRUE(sameDoubleBits(fastLog(x), std::log(x))) << "log " << x;
    const double expCases[] = {0.0,   -0.0, kInf, -kInf, kNaN, 709.782712893384, 709.79, 710.0, 1e6,
                               -745.2, -746.0, -1e6, 1.0,  -1.0, 0x1p-60,          -0x1p-60};
    for (double y : expCases)
        EXPECT_TRUE(sameDoubleBits(fastExp(y), std::exp(y))) << "exp " << y;
}

TEST(ExpLog, LogWithinOneUlpOverEveryBinade)
{
    // Random significands in every binade, subnormals included, plus the neighbours of 1 and of each interval
    // edge of the table (where the reduction changes centre).
    Lcg rng;
    Worst worst;
    // The cast picks the long double overload; without it the reference would already be rounded
    // to double.
    auto check = [&](double x) { worst.add(x, fastLog(x), std::log((long double)x)); };
    for (int b = -1074; b < 1024; ++b)
        for (int k = 0; k < 64; ++k)
            check(std::ldexp(1.0 + rng.unit(), b));
    for (double x = 1.0, down = 1.0, n = 0; n < 2000; ++n)
    {
        x = std::nextafter(x, kInf);
        down = std::nextafter(down, 0.0);
        check(x);
        check(down);
    }
    for (uint64_t i = 0; i < 256; ++i)
        for (int64_t d : {-2, -1, 0, 1})
        {
            const uint64_t edge = ulm::explog::kLogOffset + (i << 44);
            // A negative d wraps when made unsigned, so the sum steps back: -2 gives the second
            // double below the edge.
            check(std::bit_cast<double>(edge + uint64_t(d)));
        }
    for (int k = 0; k < 200000; ++k)
        check(0.25 + 4.0 * rng.unit()); // the compressor's levels
    for (double x : {0x1p-1074, 0x1p-1022 - 0x1p-1074, 0x1p-1022, std::numeric_limits<double>::max(), 1e-300})
        check(x);
    EXPECT_LE(worst.ulps, 1.0) << "at " << worst.at;
}

TEST(ExpLog, ExpWithinOneUlpFromOverflowToTheSubnormals)
{
    Lcg rng;
    Worst worst;
    auto check = [&](double y) { worst.add(y, fastExp(y), std::exp((long double)y)); };
    for (int k = 0; k < 400000; ++k)
        check(-745.13 + (709.78 + 745.13) * rng.unit());
    for (int k = 0; k < 200000; ++k)
        check(-10.0 + 10.0 * rng.unit()); // the compressor's targets
    for (int b = -1074; b < 9; ++b)
        for (double s : {1.0, -1.0})
            check(s * std::ldexp(1.0 + rng.unit(), b));
    // Close to overflow, around -708.396 where results turn subnormal, and near -745.133 where
    // they round to zero.
    for (double y : {709.7827128933839, 709.0, 708.99999999, 512.0, -512.0, -708.0, -708.3964185322641,
                     -708.4, -744.0, -745.1332191019411})
        check(y);
    EXPECT_LE(worst.ulps, 1.0) << "at " << worst.at;
}
