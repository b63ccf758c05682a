// What only the SSE builds have: their codelet edge cases and agreement with each other, the layout of their
// specs and tables, the zero-fill and its cache lookup, the recombinations alone, the vector scaling and the
// spectral kernels against the baseline.
#include <cmath>

#include "baseline/Baseline.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace dsp = ulm::dsp;
using dsptest::FakeCpu;
using dsptest::GuardedBuffer;
using dsptest::hasNegativeZero;
using dsptest::kSanitizedBuild;
using dsptest::randomVector;
using dsptest::referenceComplex;
using dsptest::referencePacked;
using dsptest::relativeL2;
using dsptest::sameBits;

namespace {

// The routines of one SSE build the tests reach directly.
struct SseBuild
{
    const char* name;
    // The first order whose tables take the coarse and fine form. It differs between the builds:
    // at order 17 ssse3 already uses that form, while sse41 still uses the small one at 17 and 18.
    int32_t twoLevelOrder;
    // The second index is the order, 0 to 5, and an inverse kind is its forward kind plus 1, which
    // the tests rely on when they write kind + 1.
    const dsp::ssse3::Codelet* tables[4];  // real fwd, real inv, complex fwd, complex inv
    const dsp::ssse3::ScaledCodelet* scaledTables[4];
    // Each pointer type is taken from the ssse3 function, so the sse41 function of the same name
    // must have the same signature or the rows below do not compile.
    decltype(&dsp::ssse3::realFftInit) init;
    decltype(&dsp::ssse3::realFftGetSizes) sizes;
    decltype(&dsp::ssse3::realFftForward) forward;
    decltype(&dsp::ssse3::buildSineTable) sineTable;
    decltype(&dsp::ssse3::buildBitReverseTable) bitReverseTable;
    decltype(&dsp::ssse3::buildPairSwapTable) pairSwapTable;
    decltype(&dsp::ssse3::buildRecombTable) recombTable;
    decltype(&dsp::ssse3::buildTwiddleTable) twiddleTable;
    decltype(&dsp::ssse3::zeroFill) zeroFill;
    decltype(&dsp::ssse3::zeroDoubles) zeroDoubles;
    decltype(&dsp::ssse3::recombineForward) recombineForward;
    decltype(&dsp::ssse3::recombineInverse) recombineInverse;
    decltype(&dsp::ssse3::scaleVector) scaleVector;
    decltype(&dsp::ssse3::packedSpectrumMul) packedSpectrumMul;
    decltype(&dsp::ssse3::complexMulAdd) complexMulAdd;
};

// The initialisers are matched to the members by position. The codelet tables share one type, so
// two of them swapped would still compile. A new member needs its entry in the same place here.
#define ULM_SSE_BUILD_ROW(ns)                                                                                      \
    {#ns,                                                                                                          \
     dsp::ns::kTwoLevelOrder,                                                                                      \
     {dsp::ns::realFwdCodelets, dsp::ns::realInvCodelets, dsp::ns::cplxFwdCodelets, dsp::ns::cplxInvCodelets},    \
     {dsp::ns::realFwdScaledCodelets, dsp::ns::realInvScaledCodelets, dsp::ns::cplxFwdScaledCodelets,              \
      dsp::ns::cplxInvScaledCodelets},                                                                             \
     dsp::ns::realFftInit,                                                                                         \
     dsp::ns::realFftGetSizes,                                                                                     \
     dsp::ns::realFftForward,                                                                                      \
     dsp::ns::buildSineTable,                                                                                      \
     dsp::ns::buildBitReverseTable,                                                                                \
     dsp::ns::buildPairSwapTable,                                                                                  \
     dsp::ns::buildRecombTable,                                                                                    \
     dsp::ns::buildTwiddleTable,                                                                                   \
     dsp::ns::zeroFill,                                                                                            \
     dsp::ns::zeroDoubles,                                                                                         \
     dsp::ns::recombineForward,                                                                                    \
     dsp::ns::recombineInverse,                                                                                    \
     dsp::ns::scaleVector,                                                                                         \
     dsp::ns::packedSpectrumMul,                                                                                   \
     dsp::ns::complexMulAdd}

// The positions matter: index 0 is ssse3 and index 1 is sse41, and tests that compare the two
// builds use these indices directly.
const SseBuild kSseBuilds[] = {ULM_SSE_BUILD_ROW(ssse3), ULM_SSE_BUILD_ROW(sse41)};
#undef ULM_SSE_BUILD_ROW

const long double kPi = 3.141592653589793238462643383279502884L;

// A sine source for an order: the shared quarter-wave table up to order 10, else one built in vec.
const double* sineSource(const SseBuild& b, int32_t order, std::vector<double>& vec, int32_t& sineOrder)
{
    if (order <= 10)
    {
        // The table builders get the order of the sine table as well as their own, since the two
        // can differ: a table of order 6 is built from sines of order 10.
        sineOrder = 10;
        return dsp::quarterSineTable;
    }
    // A quarter wave has N/4 + 1 entries, which the builder rounds up to a multiple of 8, and
    // aligning to 64 bytes can skip up to 7 more doubles. For order 11 that is 520 + 7 = 527,
    // within the 528 allocated.
    vec.assign((size_t(1) << order) / 4 + 16, 0.0);
    double* aligned = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(vec.data()) + 63) & ~uintptr_t(63));
    b.sineTable(order, aligned);
    sineOrder = order;
    // The returned pointer lies inside vec, so the caller must keep vec alive and unresized while
    // it reads the sines.
    return aligned;
}

struct Table
{
    // Both data and end point into storage. Moving a Table keeps them right, because a moved
    // vector hands over its buffer, but a copy would point into the storage of the first.
    std::vector<double> storage;
    double* data;
    double* end;
};

Table buildTable(const SseBuild& b, int32_t order, bool recomb)
{
    std::vector<double> sineVec;
    int32_t sineOrder = 0;
    const double* sine = sineSource(b, order, sineVec, sineOrder);
    Table t;
    // Room for either form: the small one takes N/2 doubles, the two-level one 1024 + N/1024, and
    // the last 64 cover the shift to a 64-byte boundary.
    t.storage.assign((size_t(1) << order) / 2 + 1024 + 64, 0.0);
    t.data = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(t.storage.data()) + 63) & ~uintptr_t(63));
    t.end = recomb ? b.recombTable(order, sine, sineOrder, t.data) : b.twiddleTable(order, sine, sineOrder, t.data);
    return t;
}

} // namespace

// ---- Codelets

TEST(SseCodelets, EdgeCasesOfTheSmallestAndTheLargestMembers)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        const double x[4] = {1.0, 2.0, 4.0, 8.0};
        double out[4];
        // The input 1, 2, 4, 8 gives X1 = (1 - 4) + i(8 - 2), and the packed order is DC, Nyquist,
        // Re X1, Im X1, so out[3] must be 6. The opposite sign would give -6.
        b.tables[0][2](x, out);  // forward sign: Im X1 = x3 - x1
        EXPECT_EQ(out[3], 6.0);
        // Only the real part of bin 1 is set. The bin and its mirror both contribute, so the
        // unscaled output is 2 * cos(2 * pi * n / 4), which is 2, 0, -2, 0.
        const double spectrum[4] = {0.0, 0.0, 1.0, 0.0};
        b.tables[1][2](spectrum, out);
        EXPECT_EQ(out[0], 2.0);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[2], -2.0);
        EXPECT_EQ(out[3], 0.0);

        // 32-point complex impulse at 1: w32^k in natural order.
        std::vector<double> impulse(64, 0.0), X(64);
        impulse[2] = 1.0;
        b.tables[2][5](impulse.data(), X.data());
        for (int k = 0; k < 32; ++k)
        {
            EXPECT_NEAR(X[2 * k], double(cosl(2 * kPi * k / 32)), 2e-16) << k;
            EXPECT_NEAR(X[2 * k + 1], double(-sinl(2 * kPi * k / 32)), 2e-16) << k;
        }

        // Scaled by 1/sqrt(N) both ways returns the input.
        for (int order = 0; order <= 5; ++order)
        {
            const size_t n = size_t(1) << order;
            // The unscaled pair multiplies by N, and 1/sqrt(N) applied twice takes that out: at
            // order 4 the factor is 1/4, and 16 * 1/4 * 1/4 = 1.
            const double f = 1.0 / std::sqrt(double(n));
            for (int kind : {0, 2})
            {
                const size_t count = kind == 2 ? 2 * n : n;
                const std::vector<double> in = randomVector(count, 90 + order);
                std::vector<double> y(count);
                b.scaledTables[kind][order](in.data(), y.data(), f);
                b.scaledTables[kind + 1][order](y.data(), y.data(), f);
                for (size_t i = 0; i < count; ++i)
                    EXPECT_NEAR(y[i], in[i], 4e-16 * (order + 1)) << "kind " << kind << " order " << order;
            }
        }
    }
}

// The members hold the listed literals: the radix-4 step's rotations of an impulse are those constants
// exactly, and so is the sqrt(2) of the 8-point real inverse.
TEST(SseCodelets, MembersHoldTheListedConstants)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<double> impulse(64, 0.0), X(64);
        impulse[2] = 1.0;
        b.tables[2][5](impulse.data(), X.data());
        // Bins 1 to 4 of the impulse are the cosine and negated sine of k * 11.25 degrees.
        // Comparing bits, not values within a tolerance, shows that each is the listed literal and
        // was not rounded again on the way.
        const double want[8] = {0.9807852804032304, -0.19509032201612825, 0.9238795325112867, -0.3826834323650898,
                                0.8314696123025452, -0.5555702330196022,  0.7071067811865476, -0.7071067811865476};
        EXPECT_TRUE(sameBits(X.data() + 2, want, 8));
        b.tables[3][5](impulse.data(), X.data());
        EXPECT_EQ(X[3], 0.19509032201612825);

        // Bin 1 alone gives 2 * cos(2 * pi * n / 8), so y[1] is 2 * cos(45 degrees), which is
        // sqrt(2).
        const double bin1[8] = {0, 0, 1, 0, 0, 0, 0, 0};
        double y[8];
        b.tables[1][3](bin1, y);
        EXPECT_EQ(y[1], 1.4142135623730951);

        // One routine serves both directions at one and two points; twice the 2-point transform doubles.
        for (int kind : {0, 2})
            for (int slot : {0, 1})
            {
                // The twiddles of one and two points are only 1 and -1, so the sign of the
                // exponent makes no difference and the tables can hold the same pointer for both
                // directions.
                EXPECT_EQ(b.tables[kind][slot], b.tables[kind + 1][slot]);
                EXPECT_EQ(b.scaledTables[kind][slot], b.scaledTables[kind + 1][slot]);
            }
        double two[2] = {3.0, -5.5};
        // The first pass turns 3 and -5.5 into their sum and difference, -2.5 and 8.5, and the
        // second turns those into 6 and -11. All are exact in binary.
        b.tables[0][1](two, two);
        b.tables[0][1](two, two);
        EXPECT_EQ(two[0], 6.0);
        EXPECT_EQ(two[1], -11.0);
    }
}

TEST(SseCodelets, BothBuildsGiveIdenticalBits)
{
    for (int kind = 0; kind < 4; ++kind)
        for (int order = 0; order <= 5; ++order)
        {
            const size_t count = (size_t(1) << order) * (kind >= 2 ? 2 : 1);
            const std::vector<double> x = randomVector(count, 500 + 10 * kind + order);
            std::vector<double> a(count), b(count), as(count), bs(count);
            kSseBuilds[0].tables[kind][order](x.data(), a.data());
            kSseBuilds[1].tables[kind][order](x.data(), b.data());
            // The factor 0.3 has no exact binary form, so the scaling rounds, and a build that
            // applied it at another step could differ in the last bit.
            kSseBuilds[0].scaledTables[kind][order](x.data(), as.data(), 0.3);
            kSseBuilds[1].scaledTables[kind][order](x.data(), bs.data(), 0.3);
            EXPECT_TRUE(sameBits(a.data(), b.data(), count)) << "kind " << kind << " order " << order;
            EXPECT_TRUE(sameBits(as.data(), bs.data(), count)) << "kind " << kind << " order " << order;
        }
}

// ---- Initialisation and tables

TEST(SseInit, OrderSixFillsExactlyItsReportedSize)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        // Starting 1 byte past a 64-byte boundary is the worst case for alignment: the record
        // begins 63 bytes in. The recombination table at 192 and the twiddle table at 448 take 256
        // bytes each, so the tables end at 63 + 704 = 767 of the 768 bytes reported.
        GuardedBuffer mem(768, 1, 0x5a);
        dsp::RealFftSpec* spec = nullptr;
        ASSERT_EQ(b.init(&spec, 6, dsp::ScaleNone, 3, mem.data(), nullptr), dsp::StatusOk);
        const uint8_t* A = mem.data() + 63;
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec), A);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->recombTable), A + 192);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->twiddleTable), A + 448);
        EXPECT_EQ(spec->workSize, 0);
        EXPECT_EQ(spec->hint, 3u);
        EXPECT_EQ(spec->scaleFactor, 0.0);
        EXPECT_EQ(spec->forwardScaled | spec->inverseScaled, 0u);
        EXPECT_TRUE(mem.guardsIntact());
    }
}

TEST(SseInit, SmallOrdersWriteOnlyTheRecordAndABadFlagLeavesTheSpecPointer)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t order = 0; order <= 5; ++order)
        {
            SCOPED_TRACE(b.name);
            // The memory is filled with 0x77 and runs 64 bytes past the 200 that these orders
            // report, so a stray write before or after the record shows, whatever the alignment
            // shift was.
            std::vector<uint8_t> mem(200 + 64, 0x77);
            uint8_t* base = mem.data();
            dsp::RealFftSpec* spec = nullptr;
            ASSERT_EQ(b.init(&spec, order, dsp::ScaleSymmetric, 0, base, nullptr), dsp::StatusOk);
            const size_t A = size_t(reinterpret_cast<uint8_t*>(spec) - base);
            for (size_t i = 0; i < mem.size(); ++i)
            {
                if (i < A || i >= A + sizeof(dsp::RealFftSpec))
                {
                    ASSERT_EQ(mem[i], 0x77) << "order " << order << " byte " << i;
                }
            }
            EXPECT_EQ(spec->scaleFactor, 1.0 / std::sqrt(double(1 << order)));

            // The value 0x1 is never dereferenced. It is neither null nor the address of a record,
            // so finding it unchanged proves that the refused call did not write the caller's
            // pointer, not even to clear it.
            dsp::RealFftSpec* untouched = reinterpret_cast<dsp::RealFftSpec*>(0x1);
            EXPECT_EQ(b.init(&untouched, order, 3, 0, base, nullptr), dsp::StatusBadFlag);
            EXPECT_EQ(untouched, reinterpret_cast<dsp::RealFftSpec*>(0x1));
            // The refused call got the same memory, so it wrote over the record made above, and
            // spec now sees an id of 0.
            EXPECT_EQ(spec->id, 0u);
        }
}

TEST(SseTables, SmallFormEndsExactlyAndHasNoNegativeZero)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t order = 6; order < b.twoLevelOrder; order += 5)
        {
            SCOPED_TRACE(b.name);
            const size_t q = (size_t(1) << order) / 4;
            const Table r = buildTable(b, order, true), t = buildTable(b, order, false);
            // Two entries share a group of four doubles: both first values, then both second
            // values. The q entries thus take q / 2 groups, or 2q doubles: 32 for order 6.
            EXPECT_EQ(r.end, r.data + 4 * (q / 2));
            EXPECT_EQ(t.end, t.data + 4 * (q / 2));
            // Last group holds j = q - 1 and j = q; entry q is the second of each pair.
            const double* lr = r.data + 4 * (q / 2 - 1);
            const double* lt = t.data + 4 * (q / 2 - 1);
            // At j = q the angle is 90 degrees. The twiddle there is cos = 0 and -sin = -1, while
            // the recombination entry is cos / 2 and (1 - sin) / 2, both 0.
            EXPECT_EQ(lr[1], 0.0);
            EXPECT_EQ(lr[3], 0.0);
            EXPECT_EQ(lt[1], 0.0);
            EXPECT_EQ(lt[3], -1.0);
            // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero needs a check of its
            // own.
            EXPECT_FALSE(hasNegativeZero(r.data, 4 * (q / 2)));
            EXPECT_FALSE(hasNegativeZero(t.data, 4 * (q / 2)));
            for (size_t j = 1; j <= q; ++j)
            {
                // Entries count from j = 1, so j = 3 is in group 1 at position 0: its cosine is at
                // double 4 and its negated sine at double 6.
                const double* g = t.data + 4 * ((j - 1) / 2) + (j - 1) % 2;
                const long double th = 2 * kPi * j / (4 * q);
                EXPECT_NEAR(g[0], double(cosl(th)), 3e-16);
                EXPECT_NEAR(g[2], double(-sinl(th)), 3e-16);
            }
        }
}

TEST(SseTables, TwoLevelFormFromTheBuildsOrder)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t order : {b.twoLevelOrder, 20})
        {
            SCOPED_TRACE(b.name);
            const int64_t N = int64_t(1) << order;
            const Table r = buildTable(b, order, true), t = buildTable(b, order, false);
            // The first 512 angles fill 1024 doubles, and N / 2048 coarse steps of two doubles
            // follow. Order 20 has 512 coarse steps, 2048 doubles in all, where the small form
            // would take 524288.
            const size_t doubles = 1024 + size_t(N / 2048) * 2;
            EXPECT_EQ(r.end, r.data + doubles);
            // In this form the recombination and twiddle tables are equal, since neither stores
            // the halved values of the small form; the forward recombination halves its input
            // instead.
            EXPECT_TRUE(sameBits(r.data, t.data, doubles));
            EXPECT_FALSE(hasNegativeZero(r.data, doubles));
            for (int64_t j = 1; j <= 512; ++j)
            {
                const double* g = r.data + 4 * ((j - 1) / 2) + (j - 1) % 2;
                EXPECT_NEAR(g[0], double(cosl(2 * kPi * j / N)), 3e-16);
                EXPECT_NEAR(g[2], double(-sinl(2 * kPi * j / N)), 3e-16);
            }
            for (int64_t c = 0; c < N / 2048; ++c)
            {
                // Coarse entry c is the angle of step 512 * c, stored as a cosine followed by its
                // negated sine and not in groups of four.
                EXPECT_NEAR(r.data[1024 + 2 * c], double(cosl(2 * kPi * 512 * c / N)), 3e-16);
                EXPECT_NEAR(r.data[1024 + 2 * c + 1], double(-sinl(2 * kPi * 512 * c / N)), 3e-16);
            }
        }
    // Below the order the form is the small one: sse41 at 17 and 18 (4N bytes).
    const Table small = buildTable(kSseBuilds[1], 17, true);
    EXPECT_EQ(small.end, small.data + (size_t(1) << 17) / 2);
}

TEST(SseTables, SineAndBitReverseTables)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<double> mem(513 + 16, 0.0);
        double* dst = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63));
        double* end = b.sineTable(11, dst);
        EXPECT_EQ(end, dst + 520);  // 513 entries rounded up to 64 bytes
        EXPECT_EQ(dst[0], 0.0);
        EXPECT_EQ(dst[512], 1.0);
        const double step = 6.283185307179586 / 2048.0;
        // Up to the middle the entry is the sine itself, above it the cosine of the complement:
        // entry 257 is the cosine of 512 - 257 = 255 steps. Plain equality is asked for, so the
        // builder must keep this split and this step.
        EXPECT_EQ(dst[256], std::sin(256.0 * step));
        EXPECT_EQ(dst[257], std::cos(255.0 * step));
        EXPECT_FALSE(hasNegativeZero(dst, 513));

        // m = 7: 32 entries 2*rev5(i) and a terminating 0.
        std::vector<int32_t> rev(64, -1);
        int32_t* tableEnd = b.bitReverseTable(7, rev.data());
        for (int32_t i = 0; i < 32; ++i)
        {
            int32_t r = 0;
            // Reverses five bits: i = 3 is 00011, which becomes 11000 = 24, so the table holds 48.
            for (int bit = 0; bit < 5; ++bit)
                r |= ((i >> bit) & 1) << (4 - bit);
            EXPECT_EQ(rev[i], 2 * r) << i;
        }
        EXPECT_EQ(rev[32], 0);
        // The returned end is rounded up to 64 bytes, but the element right after the terminator
        // still has its fill value, so the rounding does not show up as a write there.
        EXPECT_EQ(rev[33], -1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tableEnd) % 64, 0u);
        EXPECT_EQ(b.bitReverseTable(1, rev.data()), rev.data());
    }
}

TEST(SseTables, PairSwapTableWritesNothingBelowTwoBits)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<int32_t> t(64, -1);
        // One bit or fewer has no pair to swap, so the start pointer comes back as the end, and
        // the count below shows that not even a terminator was written.
        for (int32_t bits : {-1, 0, 1})
            EXPECT_EQ(b.pairSwapTable(bits, t.data()), t.data()) << bits;
        EXPECT_EQ(std::count(t.begin(), t.end(), -1), 64);
        // Two bits: one fixed point only, so the table is its two terminating zeros.
        b.pairSwapTable(2, t.data());
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1], 0);
    }
}

// ---- Zero-fill

TEST(SseZeroFill, ShortLengthsAtEveryAlignmentZeroExactlyTheirBytes)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t n : {1, 3, 4, 7, 8, 15, 16, 17, 63, 64, 65, 200})
            for (size_t offset = 0; offset < 16; ++offset)
            {
                GuardedBuffer buf(size_t(n), offset, 0xee);
                // The bytes must be nonzero beforehand, or one that the fill missed could pass as
                // cleared.
                std::memset(buf.data(), 0xcc, size_t(n));
                EXPECT_EQ(b.zeroFill(buf.data(), n), buf.data());
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(buf.data()[i], 0) << b.name << " n " << n << " offset " << offset;
                EXPECT_TRUE(buf.guardsIntact()) << b.name << " n " << n << " offset " << offset;
            }
}

TEST(SseZeroFill, OnlyLargeFillsAskForTheCacheAndOnlyThePrimaryVendorStreams)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        FakeCpu cpu;
        cpu.set(2, 0, 0x00000001, 0, 0, 0x00000043);  // one 512 KiB descriptor
        const auto fill = [&](int32_t n, size_t offset) {
            GuardedBuffer buf(size_t(n), offset, 0x3c);
            std::memset(buf.data(), 0xcc, size_t(n));
            // The count is reset after the buffer is ready, so it holds only the processor queries
            // made during the fill.
            cpu.calls = 0;
            b.zeroFill(buf.data(), n);
            bool zero = true;
            for (int32_t i = 0; i < n; ++i)
                zero = zero && buf.data()[i] == 0;
            EXPECT_TRUE(zero) << n;
            EXPECT_TRUE(buf.guardsIntact()) << n;
            return cpu.calls.load();
        };
        // Offset 13 needs 3 bytes to reach a 16-byte boundary, which leaves exactly 524288 and
        // asks nothing. One byte more in the next case passes the limit, and the cache size is
        // looked up.
        EXPECT_EQ(fill(524288 + 3, 13), 0);  // 524288 after the 3-byte head
        EXPECT_EQ(fill(524289, 0), 2);       // vendor, then leaf 2
        EXPECT_EQ(fill(1 << 20, 8), 2);      // streams: the descriptor's 512 KiB is reached
        cpu.setVendor("OtherVendorX", 7);
        EXPECT_EQ(fill(1 << 20, 0), 1);  // the vendor only
    }
}

TEST(SseZeroFill, ZeroDoublesChecksItsArguments)
{
    for (const SseBuild& b : kSseBuilds)
    {
        double v[3] = {1, 2, 3};
        EXPECT_EQ(b.zeroDoubles(nullptr, 1), dsp::StatusNullPointer);
        EXPECT_EQ(b.zeroDoubles(v, 0), dsp::StatusBadLength);
        // 8 * 2^28 is 2^31, one more than an int32_t holds. The refusal must come before any
        // write, as v has only three elements.
        EXPECT_EQ(b.zeroDoubles(v, (1 << 28)), dsp::StatusBadLength);  // 8 * count past the i32 range
        EXPECT_EQ(v[0], 1.0);
        EXPECT_EQ(b.zeroDoubles(v, 2), dsp::StatusOk);
        EXPECT_EQ(v[1], 0.0);
        EXPECT_EQ(v[2], 3.0);
    }
}

// ---- Recombinations fed the reference half spectrum

TEST(SseRecombine, BothFormsMatchTheReferenceAtOrdersSixToTwenty)
{
    std::vector<double> atSeventeen[2];
    for (size_t bi = 0; bi < 2; ++bi)
    {
        const SseBuild& b = kSseBuilds[bi];
        // Order 20 only checks rounding once more; under the sanitizers its reference costs minutes.
        for (int32_t order = 6; order <= (kSanitizedBuild ? 19 : 20); ++order)
        {
            SCOPED_TRACE(b.name);
            const size_t N = size_t(1) << order, n = N / 2;
            const std::vector<double> x = randomVector(N, 1000 + order);
            // The N real values are read as n complex ones, and their transform is the half
            // spectrum that the recombination turns into the spectrum of the N values.
            const std::vector<long double> Z = referenceComplex(x, -1);
            std::vector<double> data(Z.begin(), Z.end());
            const std::vector<double> half(data);
            const double d0 = data[0], d1 = data[1];
            // The recombination leaves the first two values alone, so DC and Nyquist are made
            // here: the real part of Z0 plus and minus its imaginary part. Both are saved first
            // because the first assignment overwrites data[0].
            data[0] = d0 + d1, data[1] = d0 - d1;
            const Table r = buildTable(b, order, true);
            b.recombineForward(data.data(), int32_t(n), r.data);
            const std::vector<long double> want = referencePacked(x);
            const double bound = 2e-15 * order;
            EXPECT_LT(relativeL2(data, want), bound) << "forward order " << order;
            if (order == 17)
            {
                atSeventeen[bi] = data;
            }

            // The inverse recombination of the reference spectrum gives twice the half spectrum, in place too.
            std::vector<double> packed(N), back(N);
            for (size_t i = 0; i < N; ++i)
                packed[i] = double(want[i]);
            const Table t = buildTable(b, order, false);
            b.recombineInverse(packed.data(), back.data(), int32_t(n), t.data);
            std::vector<double> inPlace(packed);
            b.recombineInverse(inPlace.data(), inPlace.data(), int32_t(n), t.data);
            // The first pair is DC and Nyquist, which these inverse checks do not cover: it is
            // left out here and is 0 in both vectors when the error is measured.
            EXPECT_TRUE(sameBits(back.data() + 2, inPlace.data() + 2, N - 2)) << order;
            std::vector<long double> twice(N);
            // The inverse recombination adds its terms without halving them, hence the factor 2.
            for (size_t i = 2; i < N; ++i)
                twice[i] = 2.0L * half[i];
            back[0] = back[1] = 0;
            EXPECT_LT(relativeL2(back, twice), bound) << "inverse order " << order;
        }
    }
    // ssse3's two-level and sse41's small form at 17.
    EXPECT_LT(relativeL2(atSeventeen[0], atSeventeen[1]), 4e-15 * 17);
}

// In both forms each k takes exactly these operations, whichever k shares its step or its coarse block.
TEST(SseRecombine, EachFormKeepsTheOperationOrderOfEachValueOnAnEightByteGrid)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t order : {6, 7, 10, b.twoLevelOrder})
        {
            SCOPED_TRACE(b.name);
            const size_t N = size_t(1) << order, n = N / 2;
            const bool twoLevel = order >= b.twoLevelOrder;
            const Table r = buildTable(b, order, true), t = buildTable(b, order, false);
            const auto entry = [](const double* table, size_t k, double& first, double& second) {
                const double* g = table + 4 * ((k - 1) / 2) + (k - 1) % 2;
                first = g[0], second = g[2];
            };
            // e^(-i*theta_k) from coarse entry (k - 1) div 512 and fine entry k - 512t.
            const auto twiddle = [&](const double* table, size_t k, double& wr, double& wi) {
                // Subtracting 1 first keeps the fine entry in 1 to 512: k = 512 is block 0 with
                // fine entry 512, and k = 513 is block 1 with fine entry 1.
                const size_t block = (k - 1) / 512;
                double fc = 0, fs = 0;
                entry(table, k - 512 * block, fc, fs);
                const double cc = table[1024 + 2 * block], cs = table[1024 + 2 * block + 1];
                wr = cc * fc - cs * fs, wi = fs * cc + fc * cs;
            };
            // One double in: the spectrum is 8-byte but not 16-byte aligned.
            std::vector<double> storage = randomVector(N + 2, 77 + order);
            // The address is rounded up to 16 bytes and then moved on by one double. These two
            // steps use at most two doubles, which is why storage has N + 2.
            const uintptr_t at = (reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15);
            double* data = reinterpret_cast<double*>(at) + 1;
            const std::vector<double> in(data, data + N);
            std::vector<double> fwd(in), inv(in);
            for (size_t k = 1; k <= n / 2; ++k)
            {
                double* x = fwd.data() + 2 * k;
                // y is the mirror of x. At k = n / 2 both are the same value, so the writes to y,
                // which come last, decide the result there.
                double* y = fwd.data() + 2 * (n - k);
                if (twoLevel)
                {
                    // The two-level table holds full cosines and sines, so the inputs are halved
                    // first.
                    const double ha = 0.5 * x[0], hb = 0.5 * x[1], hp = 0.5 * y[0], hq = 0.5 * y[1];
                    double wr = 0, wi = 0;
                    twiddle(r.data, k, wr, wi);
                    const double d = ha - hp, e = hb + hq, u = e * wi - d * wr, v = e * wr + d * wi;
                    x[0] = (ha + hp) + v, x[1] = u + (hb - hq), y[0] = (ha + hp) - v, y[1] = u - (hb - hq);
                }
                else
                {
                    // No halving here, because the small table already stores cos / 2 and (1 -
                    // sin) / 2. With those, p + s * d + c * e equals (a + p) / 2 - d * sin / 2 + e
                    // * cos / 2, the same value as in the two-level branch but rounded at other
                    // steps.
                    const double a = x[0], bb = x[1], p = y[0], q = y[1];
                    double c = 0, s = 0;
                    entry(r.data, k, c, s);
                    const double d = a - p, e = bb + q, t1 = c * e + s * d, t2 = s * e - c * d;
                    x[0] = p + t1, x[1] = t2 - q, y[0] = a - t1, y[1] = t2 - bb;
                }

                const double ia = in[2 * k], ib = in[2 * k + 1], ip = in[2 * (n - k)], iq = in[2 * (n - k) + 1];
                const double id = ia - ip, ie = ib + iq;
                double u = 0, v = 0;
                if (twoLevel)
                {
                    double wr = 0, wi = 0;
                    twiddle(t.data, k, wr, wi);
                    v = id * wr + ie * wi, u = id * wi - ie * wr;
                }
                else
                {
                    double ic = 0, iw = 0;
                    entry(t.data, k, ic, iw);
                    u = iw * id - ic * ie, v = id * ic + ie * iw;
                }
                inv[2 * k] = (ia + ip) + u, inv[2 * k + 1] = v + (ib - iq);
                inv[2 * (n - k)] = (ia + ip) - u, inv[2 * (n - k) + 1] = v - (ib - iq);
            }
            std::vector<double> out(N);
            // The inverse goes first because it writes to out, while the forward call after it
            // works in place and overwrites data.
            b.recombineInverse(data, out.data(), int32_t(n), t.data);
            EXPECT_TRUE(sameBits(out.data() + 2, inv.data() + 2, N - 2)) << order;
            b.recombineForward(data, int32_t(n), r.data);
            EXPECT_TRUE(sameBits(data + 2, fwd.data() + 2, N - 2)) << order;
            EXPECT_TRUE(sameBits(data, in.data(), 2)) << order;
        }
}

// ---- Scaling and transforms of the small orders

TEST(SseScale, StatusesAndSpecialFactors)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<double> v = randomVector(9, 4);
        const std::vector<double> orig(v);
        EXPECT_EQ(b.scaleVector(v.data(), 0, 2.0), dsp::StatusBadLength);
        EXPECT_EQ(b.scaleVector(nullptr, 4, 2.0), dsp::StatusNullPointer);
        EXPECT_EQ(b.scaleVector(v.data(), 9, 1.0), dsp::StatusOk);
        EXPECT_TRUE(sameBits(v.data(), orig.data(), 9));
        // Only the first 8 of the 9 values are scaled, and the last must keep its value. The
        // comparison with 0.0 accepts zeros of either sign.
        EXPECT_EQ(b.scaleVector(v.data(), 8, -0.0), dsp::StatusOk);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(v[i], 0.0);
        EXPECT_EQ(v[8], orig[8]);
    }
}

TEST(SseScale, EveryLengthAndAlignmentMultipliesEachElementOnce)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t count : {1, 4, 5, 6, 7, 8, 9, 13, 33})
            for (size_t offset : {0, 4, 8})
            {
                const std::vector<double> x = randomVector(size_t(count), 77 + count);
                std::vector<uint8_t> mem(size_t(count) * 8 + 80);
                uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63)) +
                             offset;
                std::memcpy(p, x.data(), size_t(count) * 8);
                ASSERT_EQ(b.scaleVector(reinterpret_cast<double*>(p), count, 0.37), dsp::StatusOk);
                for (int32_t i = 0; i < count; ++i)
                {
                    // At offset 4 the address is not aligned for a double, so the value is copied
                    // out and not read through a double pointer.
                    double got;
                    std::memcpy(&got, p + 8 * i, 8);
                    // An element scaled twice, say where a vector block and the tail overlap,
                    // would come out near x * 0.1369 and fail.
                    EXPECT_EQ(got, x[size_t(i)] * 0.37) << b.name << " count " << count << " offset " << offset;
                }
            }
}

// A work buffer one byte past a 64-byte boundary is used from the next boundary on.
TEST(SseTransform, WorkBufferIsUsedFromItsFirstBoundary)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        int32_t specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(b.sizes(7, dsp::ScaleNone, 0, &specSize, &initSize, &workSize), dsp::StatusOk);
        std::vector<uint8_t> specMem(static_cast<size_t>(specSize));
        dsp::RealFftSpec* spec = nullptr;
        ASSERT_EQ(b.init(&spec, 7, dsp::ScaleNone, 0, specMem.data(), nullptr), dsp::StatusOk);
        // The buffer starts 1 byte past a boundary, so the next one is 63 bytes in. That leaves
        // 1088 - 63 = 1025 bytes for the 1024 that order 7 uses.
        GuardedBuffer work(size_t(workSize), 1, 0x5c);
        std::vector<double> x = randomVector(128, 71);
        ASSERT_EQ(b.forward(x.data(), x.data(), spec, work.data()), dsp::StatusOk);
        EXPECT_TRUE(work.guardsIntact());
        bool headUntouched = true, bodyUsed = false;
        for (size_t i = 0; i < 63; ++i)
            headUntouched = headUntouched && work.data()[i] == 0x5c;
        // One changed byte is enough here. It shows that the buffer was used at all; without that,
        // the untouched head would prove nothing.
        for (size_t i = 63; i < size_t(workSize); ++i)
            bodyUsed = bodyUsed || work.data()[i] != 0x5c;
        EXPECT_TRUE(headUntouched);
        EXPECT_TRUE(bodyUsed);
    }
}

// ---- Spectral kernels

TEST(SseSpectral, EdgeLengthsAliasingAndStatuses)
{
    for (const SseBuild& b : kSseBuilds)
    {
        SCOPED_TRACE(b.name);
        for (int32_t n = 1; n <= 9; ++n)
        {
            const std::vector<double> a = randomVector(size_t(n), 10 + n), c = randomVector(size_t(n), 20 + n);
            std::vector<double> want(size_t(n), 0.0), got(want.size());
            ASSERT_EQ(dsp::baseline::packedSpectrumMul(a.data(), c.data(), want.data(), n), dsp::StatusOk);
            ASSERT_EQ(b.packedSpectrumMul(a.data(), c.data(), got.data(), n), dsp::StatusOk);
            EXPECT_TRUE(sameBits(got.data(), want.data(), size_t(n))) << n;
            EXPECT_EQ(got[0], a[0] * c[0]);
            if (n % 2 == 0)
            {
                EXPECT_EQ(got[1], a[1] * c[1]);
            }
            std::vector<double> intoB(c), intoA(a), square(a), squareOut(a.size());
            b.packedSpectrumMul(a.data(), intoB.data(), intoB.data(), n);
            b.packedSpectrumMul(intoA.data(), c.data(), intoA.data(), n);
            EXPECT_TRUE(sameBits(intoB.data(), want.data(), size_t(n))) << n;
            EXPECT_TRUE(sameBits(intoA.data(), want.data(), size_t(n))) << n;
            b.packedSpectrumMul(a.data(), a.data(), squareOut.data(), n);
            b.packedSpectrumMul(square.data(), square.data(), square.data(), n);
            EXPECT_TRUE(sameBits(square.data(), squareOut.data(), size_t(n))) << n;
        }
        double v[4] = {1, 2, 3, 4}, d[4] = {5, 6, 7, 8};
        EXPECT_EQ(b.packedSpectrumMul(v, v, d, 0), dsp::StatusBadLength);
        EXPECT_EQ(b.packedSpectrumMul(v, nullptr, d, 4), dsp::StatusNullPointer);
        EXPECT_EQ(b.packedSpectrumMul(v, nullptr, nullptr, 4), dsp::StatusNullPointer);  // dst == b: in place
        EXPECT_EQ(b.complexMulAdd(v, v, d, 0), dsp::StatusBadLength);
        EXPECT_EQ(b.complexMulAdd(nullptr, v, d, 1), dsp::StatusNullPointer);
        EXPECT_EQ(d[0], 5.0);
        EXPECT_EQ(d[3], 8.0);
    }
}

TEST(SseSpectral, EveryAlignmentMatchesTheBaselineBitForBit)
{
    for (const SseBuild& b : kSseBuilds)
        for (int32_t n : {1, 2, 3, 8, 17})
        {
            const size_t len = 2 * size_t(n);
            const std::vector<double> a = randomVector(len, 40 + n), c = randomVector(len, 50 + n),
                                      acc = randomVector(len, 60 + n);
            std::vector<double> want(acc);
            ASSERT_EQ(dsp::baseline::complexMulAdd(a.data(), c.data(), want.data(), n), dsp::StatusOk);
            std::vector<double> wantMul(len);
            // The same 2n doubles now serve as one packed real spectrum, so the first pair is two
            // plain products and not a complex one.
            dsp::baseline::packedSpectrumMul(a.data(), c.data(), wantMul.data(), int32_t(len));
            for (int mask = 0; mask < 8; ++mask)
            {
                GuardedBuffer ga(len * 8, (mask & 1) ? 8 : 0), gb(len * 8, (mask & 2) ? 8 : 0),
                    gd(len * 8, (mask & 4) ? 8 : 0);
                std::memcpy(ga.data(), a.data(), len * 8);
                std::memcpy(gb.data(), c.data(), len * 8);
                std::memcpy(gd.data(), acc.data(), len * 8);
                ASSERT_EQ(b.complexMulAdd(ga.doubles(), gb.doubles(), gd.doubles(), n), dsp::StatusOk);
                EXPECT_TRUE(sameBits(gd.doubles(), want.data(), len)) << b.name << " n " << n << " mask " << mask;
                EXPECT_TRUE(gd.guardsIntact());
                // gd still holds the accumulated sums, but the product overwrites each of its
                // elements, so it needs no reset.
                ASSERT_EQ(b.packedSpectrumMul(ga.doubles(), gb.doubles(), gd.doubles(), int32_t(len)), dsp::StatusOk);
                EXPECT_TRUE(sameBits(gd.doubles(), wantMul.data(), len)) << b.name << " n " << n << " mask " << mask;
                EXPECT_TRUE(gd.guardsIntact());
            }
        }
}
