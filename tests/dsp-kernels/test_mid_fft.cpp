// The mid-order complex engine (both pairs of entries), its pass plans, and the recombination layouts.
#include "baseline/Baseline.h"
#include "dsp_test_support.h"

using dsptest::GuardedBuffer;
using dsptest::randomVector;
using dsptest::referenceComplex;
using dsptest::referencePacked;
using dsptest::relativeL2;
using dsptest::reverseBits;
using dsptest::sameBits;
namespace bl = ulm::dsp::baseline;

namespace {

// Tables of the engine for 2^m points, read from a sine table of sufficient order.
struct EngineTables
{
    // The vectors carry spare elements, and the tables start at the first 64-byte boundary inside
    // them. The accessors recompute that boundary on each call, so resizing or copying the vectors
    // after construction could leave the contents at a different offset from the pointers.
    std::vector<double> sine, twiddles;
    std::vector<int32_t> bitReverse;
    std::vector<double> work;

    explicit EngineTables(int32_t m)
    {
        // The sine table has at least order 10, the order of the ready-made quarterSineTable. So m
        // = 9 gives T = 10 and uses that table, while m = 10 gives T = 11 and builds its own.
        const int32_t T = m + 1 > 10 ? m + 1 : 10;
        sine.resize((size_t(1) << T) / 4 + 1 + 8);
        double* s = reinterpret_cast<double*>(bl::align64(sine.data()));
        if (T > 10)
            bl::buildSineTable(T, s);
        const size_t n = size_t(1) << m;
        twiddles.resize(2 * n + 8);
        bitReverse.resize(n / 4 + 1 + 16);
        bl::buildBitReverseTable(m, aligned(bitReverse));
        // T goes along with the table because its order may exceed what 2^m points need: for m = 3
        // the engine still reads an order 10 table.
        bl::buildStageTwiddles(m, T > 10 ? s : ulm::dsp::quarterSineTable, T, aligned(twiddles));
        work.resize(2 * n + 8);
    }
    template <typename T>
    static T* aligned(std::vector<T>& v)
    {
        return reinterpret_cast<T*>(bl::align64(v.data()));
    }
    const double* tw() { return aligned(twiddles); }
    const int32_t* rev() { return aligned(bitReverse); }
    double* scratch() { return aligned(work); }
};

} // namespace

TEST(MidFft, PassPlansFollowTheTable)
{
    // Each row lists the bits handled per pass for one m, starting at m = 3, so the row for m is
    // plans[m - 3]. The bits add up to m, with the wider passes first: m = 10 gives 3 + 3 + 2 + 2.
    const std::vector<std::vector<int32_t>> plans = {
        {3},          {2, 2},       {3, 2},       {2, 2, 2},    {3, 2, 2},       {3, 3, 2},
        {3, 3, 3},    {3, 3, 2, 2}, {3, 3, 3, 2}, {3, 3, 3, 3}, {3, 3, 3, 2, 2}, {3, 3, 3, 3, 2},
    };
    for (int32_t m = 3; m <= 14; ++m)
    {
        int32_t bits[8];
        const int32_t count = bl::midPassPlan(m, bits);
        EXPECT_EQ(std::vector<int32_t>(bits, bits + count), plans[m - 3]) << "n = " << (1 << m);
    }
}

TEST(MidFft, FirstEntriesMatchTheReferenceInAndOutOfPlace)
{
    for (int32_t m = 3; m <= 14; ++m)
    {
        const size_t n = size_t(1) << m;
        EngineTables t(m);
        const std::vector<double> x = randomVector(2 * n, 50 + m);
        for (int sign : {-1, +1})
        {
            // Sign -1 selects the forward transform and +1 the inverse. Both entries take the same
            // arguments, so one body tests them.
            auto run = sign < 0 ? bl::midFftForward : bl::midFftInverse;
            std::vector<double> out(2 * n);
            // The result of this call is the yardstick for the rest of the loop: it is checked
            // against the reference within a tolerance, and the in-place and unaligned runs must
            // then repeat its bits.
            run(x.data(), out.data(), int64_t(n), t.tw(), t.rev(), t.scratch());
            EXPECT_LE(relativeL2(out, referenceComplex(x, sign)), 2e-15 * m) << "n " << n << " sign " << sign;
            std::vector<double> inPlace(x);
            run(inPlace.data(), inPlace.data(), int64_t(n), t.tw(), t.rev(), t.scratch());
            EXPECT_TRUE(sameBits(inPlace.data(), out.data(), 2 * n)) << "n " << n;
            // A point takes 16 bytes, so 16 * n is the whole vector, and the offset of 8 puts
            // source and destination off the 16-byte grid.
            GuardedBuffer src(16 * n, 8), dst(16 * n, 8);
            std::memcpy(src.data(), x.data(), 16 * n);
            run(src.doubles(), dst.doubles(), int64_t(n), t.tw(), t.rev(), t.scratch());
            EXPECT_TRUE(sameBits(dst.doubles(), out.data(), 2 * n)) << "unaligned n " << n;
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
}

TEST(MidFft, SecondEntriesTakeBitReversedInputAndChooseTheirOutputLayout)
{
    for (int32_t m : {4, 5, 7, 9, 11, 14})
    {
        const size_t n = size_t(1) << m;
        EngineTables t(m);
        const std::vector<double> x = randomVector(2 * n, 90 + m);
        std::vector<double> reversed(2 * n);
        // These entries receive no bit-reversal table, so the caller has to reorder the points
        // first. For m = 4, slot 1 takes point 8. The reference is still computed from x in
        // natural order.
        for (size_t i = 0; i < n; ++i)
        {
            const size_t from = reverseBits(i, m);
            reversed[2 * i] = x[2 * from];
            reversed[2 * i + 1] = x[2 * from + 1];
        }
        for (int sign : {-1, +1})
        {
            auto run = sign < 0 ? bl::midFftForwardBitRev : bl::midFftInverseBitRev;
            std::vector<double> interleaved(reversed);
            run(interleaved.data(), int64_t(n), t.tw(), t.scratch(), 1);
            EXPECT_LE(relativeL2(interleaved, referenceComplex(x, sign)), 2e-15 * m) << "n " << n;
            std::vector<double> split(reversed);
            // A last argument of 0 leaves the output pair-split, and 1 interleaves it.
            run(split.data(), int64_t(n), t.tw(), t.scratch(), 0);
            for (size_t k = 0; k < n; k += 2)
            {
                // Two neighbouring points are expected as [re0, re1, im0, im1], which are the
                // interleaved values at 2k, 2k + 2, 2k + 1 and 2k + 3. Only the order may differ,
                // so the comparison is on bits.
                const double want[4] = {interleaved[2 * k], interleaved[2 * k + 2], interleaved[2 * k + 1],
                                        interleaved[2 * k + 3]};
                ASSERT_TRUE(sameBits(&split[2 * k], want, 4)) << "pair " << k << " n " << n;
            }
            // Data not 16-byte aligned goes through the work buffer with the same result.
            GuardedBuffer data(16 * n, 8);
            std::memcpy(data.data(), reversed.data(), 16 * n);
            run(data.doubles(), int64_t(n), t.tw(), t.scratch(), 1);
            EXPECT_TRUE(sameBits(data.doubles(), interleaved.data(), 2 * n)) << "unaligned n " << n;
        }
    }
}

TEST(MidFft, ImpulseAndSingleExponentialGiveExactBins)
{
    const int32_t m = 10;
    const size_t n = size_t(1) << m;
    EngineTables t(m);
    std::vector<double> x(2 * n, 0.0), y(2 * n);
    x[0] = 1.0;
    bl::midFftForward(x.data(), y.data(), int64_t(n), t.tw(), t.rev(), t.scratch());
    // Exact equality is demanded here, because the transform of a 1 at point 0 has the value 1 in
    // all bins.
    for (size_t k = 0; k < n; ++k)
        ASSERT_TRUE(y[2 * k] == 1.0 && y[2 * k + 1] == 0.0) << k;
    // The inverse of a 1 at bin 1 is exp(+2 pi i j / n).
    std::fill(x.begin(), x.end(), 0.0);
    // Values are stored as (re, im) pairs, so index 2 is the real part of bin 1.
    x[2] = 1.0;
    bl::midFftInverse(x.data(), y.data(), int64_t(n), t.tw(), t.rev(), t.scratch());
    for (size_t j = 0; j < n; ++j)
    {
        const long double a = 2.0L * 3.141592653589793238462643383279502884L * j / n;
        ASSERT_NEAR(y[2 * j], double(cosl(a)), 1e-15);
        ASSERT_NEAR(y[2 * j + 1], double(sinl(a)), 1e-15);
    }
}

TEST(Recombination, BothTableLayoutsTurnAHalfSizeSpectrumIntoTheRealSpectrum)
{
    // Orders 6, 12 and 17 use tables of 4N bytes, while order 18 is the first with the compact
    // layout. Order 6 also reads a sine table of higher order than its own.
    for (int32_t order : {6, 12, 17, 18})
    {
        const size_t N = size_t(1) << order;
        const size_t M = N / 2;
        const std::vector<double> x = randomVector(N, order);
        // Z: the reference transform of the M complex points (x[2j], x[2j+1]).
        const std::vector<long double> Zl = referenceComplex(x, -1);
        const int32_t T = order > 10 ? order : 10;
        std::vector<double> sineMem((size_t(1) << T) / 4 + 16);
        double* sine = reinterpret_cast<double*>(bl::align64(sineMem.data()));
        if (order > 10)
            bl::buildSineTable(order, sine);
        else
            sine = const_cast<double*>(ulm::dsp::quarterSineTable);
        std::vector<double> coefMem(N + 64);
        double* fwd = reinterpret_cast<double*>(bl::align64(coefMem.data()));
        // The builder returns the end of the table it wrote, and the inverse table starts right
        // there, so one allocation holds both.
        double* inv = reinterpret_cast<double*>(bl::buildForwardRecombination(order, sine, T, fwd));
        const uint8_t* end = bl::buildInverseRecombination(order, sine, T, inv);
        // At order 17 each table takes 4 * 131072 = 524288 bytes, and at order 18 only 8192 +
        // 262144 / 128 = 10240.
        const size_t bytes = order <= 17 ? 4 * N : 8192 + N / 128;
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(inv) - reinterpret_cast<uint8_t*>(fwd), ptrdiff_t(bytes));
        EXPECT_EQ(end - reinterpret_cast<uint8_t*>(inv), ptrdiff_t(bytes));

        std::vector<double> data(N);
        for (size_t i = 0; i < N; ++i)
            data[i] = double(Zl[i]);
        // Bin 0 of Z holds the sum of the even samples as its real part and the sum of the odd
        // ones as its imaginary part. Their sum is DC and their difference Nyquist. The caller
        // does this step, since recombineForward must leave slots 0 and 1 alone, as checked below.
        const double z0 = data[0], z1 = data[1];
        data[0] = z0 + z1;
        data[1] = z0 - z1;
        const std::vector<double> fed(data);
        bl::recombineForward(data.data(), int32_t(M), fwd);
        const std::vector<long double> want = referencePacked(x);
        EXPECT_LE(relativeL2(data, want), 1e-15) << "order " << order;
        EXPECT_EQ(data[0], fed[0]);
        EXPECT_EQ(data[1], fed[1]);

        // The inverse gives twice the half-size spectrum, in place or not.
        std::vector<double> twice(N), inPlace(data);
        bl::recombineInverse(data.data(), twice.data(), int32_t(M), inv);
        bl::recombineInverse(inPlace.data(), inPlace.data(), int32_t(M), inv);
        // Slots 0 and 1 are left out of both inverse checks: the bit comparison starts at slot 2,
        // and the pair is zeroed before the error is measured, matching the zeros in want2.
        EXPECT_TRUE(sameBits(inPlace.data() + 2, twice.data() + 2, N - 2));
        std::vector<long double> want2(N);
        for (size_t i = 2; i < N; ++i)
            want2[i] = 2 * Zl[i];
        twice[0] = twice[1] = 0;
        EXPECT_LE(relativeL2(twice, want2), 1e-15) << "order " << order;
    }
}
