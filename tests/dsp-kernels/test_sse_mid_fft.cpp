// The SSE builds' mid-order complex FFT: its pass plan and twiddle table, transforms against the long-double
// reference, where the work area is used, and the bit-reversed-input variants.
#include <cmath>

#include "dsp_test_support.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace dsp = ulm::dsp;
using dsptest::GuardedBuffer;
using dsptest::randomVector;
using dsptest::referenceComplex;
using dsptest::relativeL2;
using dsptest::reverseBits;
using dsptest::sameBits;

namespace {

// The mid-order functions of one build, typed after ssse3 so that both builds must share every
// signature. Tests reach them only through this struct, which lets them compare the builds'
// results by index.
struct MidBuild
{
    const char* name;
    decltype(&dsp::ssse3::midPassPlan) plan;
    decltype(&dsp::ssse3::buildMidTwiddles) twiddles;
    decltype(&dsp::ssse3::buildBitReverseTable) bitReverse;
    decltype(&dsp::ssse3::buildSineTable) sineTable;
    decltype(&dsp::ssse3::cfftMidForward) forward;
    decltype(&dsp::ssse3::cfftMidInverse) inverse;
    decltype(&dsp::ssse3::cfftMidForwardBitrev) forwardBitrev;
    decltype(&dsp::ssse3::cfftMidInverseBitrev) inverseBitrev;
};

// Positional initialisers again: forward and inverse have the same type, so exchanging them would
// compile and only show up in the results.
#define ULM_MID_BUILD(ns)                                                                                          \
    {#ns, dsp::ns::midPassPlan, dsp::ns::buildMidTwiddles, dsp::ns::buildBitReverseTable, dsp::ns::buildSineTable, \
     dsp::ns::cfftMidForward, dsp::ns::cfftMidInverse, dsp::ns::cfftMidForwardBitrev, dsp::ns::cfftMidInverseBitrev}
const MidBuild kMidBuilds[] = {ULM_MID_BUILD(ssse3), ULM_MID_BUILD(sse41)};
#undef ULM_MID_BUILD

// Returns the first 64-byte boundary at or after the vector's start. The caller must allocate the
// slack, up to 7 doubles or 15 ints, and must not resize the vector while the pointer is in use.
template <typename T>
T* align64(std::vector<T>& v)
{
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t(63));
}

// The tables a spec of order m + 1 holds for its mid-order transform.
struct SseMidTables
{
    // These vectors own the memory that the pointers below refer to. A copy of the struct would
    // still point into the original's vectors, so build one in place and keep it alive for as long
    // as its tables are used.
    std::vector<double> sineMem, twiddleMem;
    std::vector<int32_t> reverseMem;
    double* twiddles;
    double* twiddleEnd;
    int32_t* reverse;

    SseMidTables(const MidBuild& b, int32_t m)
    {
        const int64_t n = int64_t(1) << m;
        // Up to m = 9 the library's own order-10 sine table is fine enough. From m = 10 on a table
        // of order m + 1 is built, and the order handed to the twiddle builder must change along
        // with the pointer.
        const double* sine = dsp::quarterSineTable;
        uint32_t sineOrder = 10;
        if (m + 1 > 10)
        {
            sineMem.resize(size_t(n) / 2 + 16);
            b.sineTable(m + 1, align64(sineMem));
            sine = align64(sineMem), sineOrder = uint32_t(m + 1);
        }
        // No sine or cosine can be -7, so any entry still holding it was never written. The 16
        // extra doubles cover the alignment and keep the entry just past the region readable.
        twiddleMem.assign(size_t(2 * n) + 16, -7.0);
        twiddles = align64(twiddleMem);
        // The builder returns the end of the region it reserves, which lies beyond the last
        // twiddle it writes.
        twiddleEnd = b.twiddles(m, sine, sineOrder, twiddles);
        reverseMem.assign(size_t(n) / 4 + 32, 0);
        reverse = align64(reverseMem);
        b.bitReverse(m, reverse);
    }
};

} // namespace

TEST(SseMidFft, PassPlanAndTwiddleCounts)
{
    // Radices in order, then twiddles in complex values, for m = 4 to 17.
    const struct
    {
        int32_t m;
        const char* radices;
        // The first pass needs no twiddles, and each later one takes (radix - 1) * L, with L the
        // product of the radices before it. For "448" that is 3 * 4 + 7 * 16 = 124. The sum always
        // comes to n minus the first radix: 128 - 4.
        int64_t twiddles;
    } rows[] = {{4, "44", 12},      {5, "48", 28},      {6, "88", 56},       {7, "448", 124},     {8, "488", 252},
                {9, "888", 504},    {10, "4848", 1020}, {11, "8848", 2040},  {12, "8888", 4088},  {13, "88448", 8184},
                {14, "88848", 16376}, {15, "88888", 32760}, {16, "888448", 65528}, {17, "888848", 131064}};
    for (const MidBuild& b : kMidBuilds)
        for (const auto& row : rows)
        {
            // The longest plans listed have six passes, so eight slots are enough.
            int32_t bits[8];
            const int32_t passes = b.plan(row.m, bits);
            std::string radices;
            for (int32_t p = 0; p < passes; ++p)
                radices += char('0' + (1 << bits[p]));
            // Radices are compared as text, since 4 and 8 are each one digit; bits of 2 and 3 give
            // '4' and '8'.
            EXPECT_EQ(radices, row.radices) << b.name << " m " << row.m;
            const SseMidTables t(b, row.m);
            const int64_t n = int64_t(1) << row.m;
            EXPECT_EQ(t.twiddleEnd, t.twiddles + 2 * n) << row.m;  // 16n bytes, already a multiple of 64
            // Written: exactly the plan's count; the rest of the reserved region untouched.
            EXPECT_NE(t.twiddles[2 * row.twiddles - 1], -7.0) << row.m;
            // Together with the check before it, this pins the count from both sides: the last
            // expected double is written and the next one is not. The count is below n, so this
            // index still lies inside the reserved region.
            EXPECT_EQ(t.twiddles[2 * row.twiddles], -7.0) << row.m;
        }
}

TEST(SseMidFft, TwiddleSectionsStartWithTheUnitAndBothBuildsAgree)
{
    for (int32_t m = 4; m <= 17; ++m)
    {
        const SseMidTables a(kMidBuilds[0], m), b(kMidBuilds[1], m);
        const int64_t n = int64_t(1) << m;
        // Compares the whole region of 16n bytes, including the unwritten tail, which both
        // constructors filled with the same -7.0.
        EXPECT_EQ(std::memcmp(a.twiddles, b.twiddles, size_t(16 * n)), 0) << m;
        int32_t bits[8];
        const int32_t passes = kMidBuilds[0].plan(m, bits);
        const double* section = a.twiddles;
        // Starts at the first radix because the first pass has no section in the table.
        int64_t L = int64_t(1) << bits[0];
        for (int32_t p = 1; p < passes; ++p)
        {
            const int64_t r = int64_t(1) << bits[p];
            for (int64_t q = 1; q < r; ++q)
            {
                // A record is four doubles: the real parts for columns 0 and 1, then their
                // imaginary parts. The r - 1 multipliers of one column pair lie next to each
                // other, so the records for columns 0 and 1 open the section.
                const double* g = section + 4 * (q - 1);
                // Column 1 turns by q steps of a circle cut into r * L parts. For m = 4 the only
                // section has r = 4 and L = 4, so q = 1 gives a sixteenth of a turn.
                const long double a1 = 2 * 3.141592653589793238L * q / (long double)(r * L);
                EXPECT_EQ(g[0], 1.0);
                EXPECT_NEAR(g[1], double(cosl(a1)), 2e-16);
                EXPECT_EQ(g[2], 0.0);
                EXPECT_FALSE(std::signbit(g[2]));
                // The table stores the forward direction, with a negative sine. The inverse gets
                // the same table, as the transform tests show.
                EXPECT_NEAR(g[3], double(-sinl(a1)), 2e-16);
            }
            // L / 2 column pairs, each with r - 1 records of four doubles. For m = 4 that is 4 * 3
            // * 2 = 24 doubles, the 12 complex values in the plan's row.
            section += 4 * (r - 1) * (L / 2);
            L *= r;
        }
    }
    std::vector<double> mem(64, -7.0);
    SseMidTables t(kMidBuilds[0], 6);
    EXPECT_EQ(t.twiddleEnd, t.twiddles + 128);  // m = 6: dst + 1024 bytes
    // For m = 3 there is nothing to build: the pointer comes back unchanged and the buffer stays
    // untouched.
    EXPECT_EQ(kMidBuilds[0].twiddles(3, dsp::quarterSineTable, 10, mem.data()), mem.data());
    EXPECT_EQ(mem[0], -7.0);
}

TEST(SseMidFft, TransformsMatchTheReferenceAndBothBuildsAgree)
{
    for (int32_t m = 3; m <= 17; ++m)
    {
        const size_t n = size_t(1) << m;
        // The seed depends on m alone, so both builds transform the same input and their outputs
        // can be compared bit by bit.
        const std::vector<double> x = randomVector(2 * n, 300 + m);
        // The sign is that of the exponent: -1 for forward, +1 for inverse.
        const std::vector<long double> wantF = referenceComplex(x, -1), wantI = referenceComplex(x, +1);
        std::vector<double> results[2][2];
        for (size_t bi = 0; bi < 2; ++bi)
        {
            const MidBuild& b = kMidBuilds[bi];
            const SseMidTables t(b, m);
            std::vector<double> workMem(2 * n + 8), f(2 * n), i(2 * n);
            b.forward(x.data(), f.data(), int64_t(n), t.twiddles, t.reverse, align64(workMem));
            b.inverse(x.data(), i.data(), int64_t(n), t.twiddles, t.reverse, align64(workMem));
            // The bound grows with m, as rounding errors build up over the levels: 6e-15 for m = 3
            // and 3.4e-14 for m = 17.
            EXPECT_LT(relativeL2(f, wantF), 2e-15 * m) << b.name << " forward m " << m;
            EXPECT_LT(relativeL2(i, wantI), 2e-15 * m) << b.name << " inverse m " << m;
            // The inverse of the forward is n times the input.
            std::vector<double> back(2 * n);
            // Neither direction scales its result, so the round trip returns n * x and the
            // comparison multiplies the input instead of dividing the output.
            b.inverse(f.data(), back.data(), int64_t(n), t.twiddles, t.reverse, align64(workMem));
            double worst = 0;
            for (size_t k = 0; k < 2 * n; ++k)
                worst = std::max(worst, std::fabs(back[k] - double(n) * x[k]));
            EXPECT_LT(worst, 1e-14 * m * double(n)) << b.name << " m " << m;
            results[bi][0] = f, results[bi][1] = i;
        }
        // Being close to the reference is not enough here: both builds have to round alike, so
        // changing the order of operations in one of them breaks this check even if the result
        // stays accurate.
        EXPECT_TRUE(sameBits(results[0][0].data(), results[1][0].data(), 2 * n)) << m;
        EXPECT_TRUE(sameBits(results[0][1].data(), results[1][1].data(), 2 * n)) << m;
    }
}

TEST(SseMidFft, ImpulsesGiveOnesAndTheExponentials)
{
    for (const MidBuild& b : kMidBuilds)
        for (int32_t m : {3, 4, 5, 10})
        {
            const size_t n = size_t(1) << m;
            const SseMidTables t(b, m);
            std::vector<double> workMem(2 * n + 8), at0(2 * n, 0.0), at1(2 * n, 0.0), y(2 * n);
            // Doubles 0 and 2 are the real parts of points 0 and 1. An impulse at point 0 gives 1
            // everywhere; one at point 1 gives one full turn of the exponential.
            at0[0] = 1.0, at1[2] = 1.0;
            b.forward(at0.data(), y.data(), int64_t(n), t.twiddles, t.reverse, align64(workMem));
            // Exact equality is justified, because each output is a single 1 plus zeros and
            // nothing gets rounded. A zero of either sign passes.
            for (size_t k = 0; k < n; ++k)
                EXPECT_TRUE(y[2 * k] == 1.0 && y[2 * k + 1] == 0.0) << b.name << " m " << m << " k " << k;
            for (int sign : {-1, +1})
            {
                (sign < 0 ? b.forward : b.inverse)(at1.data(), y.data(), int64_t(n), t.twiddles, t.reverse,
                                                   align64(workMem));
                for (size_t k = 0; k < n; ++k)
                {
                    const long double a = 2 * 3.141592653589793238L * k / n;
                    EXPECT_NEAR(y[2 * k], double(cosl(a)), 1e-15) << m << " " << k;
                    // The sign reaches only the sine. For m = 3 and k = 1, an eighth of a turn,
                    // forward gives about (0.707, -0.707) and inverse (0.707, 0.707).
                    EXPECT_NEAR(y[2 * k + 1], double(sign * sinl(a)), 1e-15) << m << " " << k;
                }
            }
        }
}

TEST(SseMidFft, WorkAreaOnlyWhenNeededAndTheSameBitsEveryWay)
{
    const double poison = -123.5;
    for (const MidBuild& b : kMidBuilds)
        for (int32_t m : {3, 4, 5, 6, 7, 9, 10, 12})
        {
            SCOPED_TRACE(b.name);
            const size_t n = size_t(1) << m, len = 2 * n;
            const SseMidTables t(b, m);
            const std::vector<double> x = randomVector(len, 900 + m);
            std::vector<double> workMem(len + 8);
            double* work = align64(workMem);
            // Refills the work area and returns it, so that it can stand as the call's argument.
            // Each transform thus starts with a fresh fill, and touched() afterwards speaks for
            // that call alone.
            const auto poisoned = [&] {
                std::fill(work, work + len, poison);
                return work;
            };
            const auto touched = [&] {
                return std::any_of(work, work + len, [&](double v) { return v != poison; });
            };
            // Aligned dst apart from src: dst is the work area.
            GuardedBuffer dst(len * 8);
            b.forward(x.data(), dst.doubles(), int64_t(n), t.twiddles, t.reverse, poisoned());
            EXPECT_FALSE(touched()) << m;
            const std::vector<double> ref(dst.doubles(), dst.doubles() + len);
            // In place: the work buffer, same bits.
            GuardedBuffer inPlace(len * 8);
            std::memcpy(inPlace.data(), x.data(), len * 8);
            b.forward(inPlace.doubles(), inPlace.doubles(), int64_t(n), t.twiddles, t.reverse, poisoned());
            // Order 3 manages in place without the work area; from 4 on it is needed, since
            // writing straight to dst would overwrite input not yet read.
            EXPECT_EQ(touched(), m > 3) << m;
            EXPECT_TRUE(sameBits(inPlace.doubles(), ref.data(), len)) << m;
            // dst only 8-byte aligned: the work buffer, same bits.
            GuardedBuffer odd(len * 8, 8);
            b.forward(x.data(), odd.doubles(), int64_t(n), t.twiddles, t.reverse, poisoned());
            EXPECT_EQ(touched(), m > 3) << m;
            EXPECT_TRUE(sameBits(odd.doubles(), ref.data(), len)) << m;
            EXPECT_TRUE(odd.guardsIntact());
            // src only 8-byte aligned: the gather takes one group per table entry, same bits.
            GuardedBuffer oddSrc(len * 8, 8), fromOdd(len * 8);
            std::memcpy(oddSrc.data(), x.data(), len * 8);
            b.forward(oddSrc.doubles(), fromOdd.doubles(), int64_t(n), t.twiddles, t.reverse, poisoned());
            EXPECT_TRUE(sameBits(fromOdd.doubles(), ref.data(), len)) << m;
            // The bit-reversed variants are only exercised from m = 4 on.
            if (m < 4)
                continue;
            // Bit-reversed input: interleaved output equals the natural-order transform.
            GuardedBuffer rev(len * 8), revOdd(len * 8, 8);
            for (size_t i = 0; i < n; ++i)
            {
                const size_t r = reverseBits(i, m);
                // For m = 4, slot 1 receives point 8. Both buffers get the same data and differ
                // only in alignment.
                rev.doubles()[2 * i] = revOdd.doubles()[2 * i] = x[2 * r];
                rev.doubles()[2 * i + 1] = revOdd.doubles()[2 * i + 1] = x[2 * r + 1];
            }
            // The bit-reversed transforms overwrite their input, so the original order is kept
            // here and copied back before each further run on rev.
            std::vector<double> revCopy(rev.doubles(), rev.doubles() + len);
            b.forwardBitrev(rev.doubles(), int64_t(n), t.twiddles, poisoned(), 1);
            EXPECT_FALSE(touched()) << m;
            EXPECT_TRUE(sameBits(rev.doubles(), ref.data(), len)) << m;
            b.forwardBitrev(revOdd.doubles(), int64_t(n), t.twiddles, poisoned(), 1);
            // Without 16-byte alignment the data has to pass through the work area, though the
            // input is already in place and in the right order.
            EXPECT_TRUE(touched()) << m;
            EXPECT_TRUE(sameBits(revOdd.doubles(), ref.data(), len)) << m;
            // Pair-split output: the same values, re/re/im/im per pair.
            std::memcpy(rev.data(), revCopy.data(), len * 8);
            // The last argument is now 0, so each pair keeps its two real parts ahead of its two
            // imaginary ones. That is why ref is read at 4p, 4p + 2, 4p + 1 and 4p + 3.
            b.forwardBitrev(rev.doubles(), int64_t(n), t.twiddles, poisoned(), 0);
            for (size_t p = 0; p < n / 2; ++p)
            {
                const double* q = rev.doubles() + 4 * p;
                EXPECT_TRUE(q[0] == ref[4 * p] && q[1] == ref[4 * p + 2] && q[2] == ref[4 * p + 1] &&
                            q[3] == ref[4 * p + 3])
                    << m << " pair " << p;
            }
            // The inverse twin on bit-reversed data.
            std::vector<double> inv(len);
            // Serves as the expected result for the inverse. The vector's alignment is not
            // controlled, so whether the work area was used is not checked here.
            b.inverse(x.data(), inv.data(), int64_t(n), t.twiddles, t.reverse, poisoned());
            std::memcpy(rev.data(), revCopy.data(), len * 8);
            b.inverseBitrev(rev.doubles(), int64_t(n), t.twiddles, poisoned(), 1);
            EXPECT_TRUE(sameBits(rev.doubles(), inv.data(), len)) << m;
        }
}
