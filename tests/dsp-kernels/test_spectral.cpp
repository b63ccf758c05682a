// The spectral kernels: complex multiply-accumulate (the baseline's operation order) and the packed real
// spectrum product.
#include "baseline/Baseline.h"
#include "dsp_test_support.h"

using dsptest::GuardedBuffer;
using dsptest::randomVector;
using dsptest::sameBits;
namespace dsp = ulm::dsp;

TEST(Spectral, ComplexMulAddIsBitExactAtEveryCountAndAlignment)
{
    for (int32_t n = 1; n <= 9; ++n)
        for (int sel = 0; sel < 8; ++sel)
        {
            const size_t doubles = 2 * size_t(n);
            // The three bits of sel shift a, b and d by 8 bytes, half of a 16-byte vector, so the
            // eight rounds cover each mix of aligned and unaligned operands. With sel = 5, a and d
            // are shifted and b is not.
            GuardedBuffer a(doubles * 8, (sel & 4) ? 8 : 0), b(doubles * 8, (sel & 2) ? 8 : 0),
                d(doubles * 8, (sel & 1) ? 8 : 0);
            const std::vector<double> va = randomVector(doubles, n), vb = randomVector(doubles, n + 100),
                                      vd = randomVector(doubles, n + 200);
            std::memcpy(a.data(), va.data(), doubles * 8);
            std::memcpy(b.data(), vb.data(), doubles * 8);
            std::memcpy(d.data(), vd.data(), doubles * 8);
            ASSERT_EQ(dsp::baseline::complexMulAdd(a.doubles(), b.doubles(), d.doubles(), n), 0);
            for (int32_t k = 0; k < n; ++k)
            {
                const double ar = va[2 * k], ai = va[2 * k + 1], br = vb[2 * k], bi = vb[2 * k + 1];
                // The old destination value is added between the two products, not after them.
                // Floating-point addition is not associative, so another grouping could change the
                // last bit, and the comparison below is by bits.
                const double want[2] = {(ar * br + vd[2 * k]) - ai * bi, (ai * br + vd[2 * k + 1]) + ar * bi};
                ASSERT_TRUE(sameBits(d.doubles() + 2 * k, want, 2)) << "n " << n << " k " << k << " sel " << sel;
            }
            ASSERT_TRUE(d.guardsIntact());
        }
}

TEST(Spectral, ComplexMulAddRejectsNullBeforeCountAndWritesNothing)
{
    const double a[2] = {1, 2};
    double d[2] = {5, 6};
    EXPECT_EQ(dsp::complexMulAdd(nullptr, a, d, 1), -8);
    // This call and the next have a bad count as well as a null pointer, and -8 must win: the
    // pointers are checked before the count.
    EXPECT_EQ(dsp::complexMulAdd(a, nullptr, d, 0), -8);
    EXPECT_EQ(dsp::complexMulAdd(a, a, nullptr, -1), -8);
    EXPECT_EQ(dsp::complexMulAdd(a, a, d, 0), -6);
    EXPECT_EQ(dsp::complexMulAdd(a, a, d, -3), -6);
    EXPECT_EQ(d[0], 5.0);
    EXPECT_EQ(d[1], 6.0);
}

TEST(Spectral, PackedProductOfShortCountsAndEveryAliasingRoute)
{
    for (int32_t n : {1, 2, 3, 4, 5, 8, 11, 64})
    {
        const std::vector<double> a = randomVector(size_t(n), 3 * n), b = randomVector(size_t(n), 3 * n + 1);
        std::vector<double> separate(size_t(n), 99.0);
        ASSERT_EQ(dsp::packedSpectrumMul(a.data(), b.data(), separate.data(), n), 0);
        // The expected values: DC and (for even n) Nyquist alone, the rest complex.
        std::vector<double> want(static_cast<size_t>(n));
        want[0] = a[0] * b[0];
        int32_t start = 1;
        // An even length has a Nyquist value in slot 1, so the complex pairs start at 2; an odd
        // length has none and they start at 1. For n = 4 the one pair is (2, 3), for n = 5 the
        // pairs are (1, 2) and (3, 4).
        if (n % 2 == 0)
            want[1] = a[1] * b[1], start = 2;
        for (int32_t k = start; k + 1 < n; k += 2)
        {
            want[k] = a[k] * b[k] - a[k + 1] * b[k + 1];
            want[k + 1] = a[k + 1] * b[k] + a[k] * b[k + 1];
        }
        EXPECT_TRUE(sameBits(separate.data(), want.data(), size_t(n))) << n;
        // The destination may be either operand. Both elements of a pair are needed for both
        // results, so the kernel must read a pair in full before it writes it.
        std::vector<double> intoB(b), intoA(a);
        ASSERT_EQ(dsp::packedSpectrumMul(a.data(), intoB.data(), intoB.data(), n), 0);
        ASSERT_EQ(dsp::packedSpectrumMul(intoA.data(), b.data(), intoA.data(), n), 0);
        EXPECT_TRUE(sameBits(intoB.data(), separate.data(), size_t(n))) << n;
        EXPECT_TRUE(sameBits(intoA.data(), separate.data(), size_t(n))) << n;
        // All three the same array: the spectrum squared.
        std::vector<double> sq(a), sqWant(static_cast<size_t>(n));
        // The expected square comes from a call whose operands are the same array but whose
        // destination is separate, so only the in-place write differs in the next call.
        ASSERT_EQ(dsp::packedSpectrumMul(a.data(), a.data(), sqWant.data(), n), 0);
        ASSERT_EQ(dsp::packedSpectrumMul(sq.data(), sq.data(), sq.data(), n), 0);
        EXPECT_TRUE(sameBits(sq.data(), sqWant.data(), size_t(n))) << n;
    }
    // Unaligned operands give the same values.
    const std::vector<double> a = randomVector(65, 1), b = randomVector(65, 2);
    std::vector<double> ref(65);
    dsp::packedSpectrumMul(a.data(), b.data(), ref.data(), 65);
    GuardedBuffer ua(65 * 8, 8), ub(65 * 8, 8), ud(65 * 8, 0);
    std::memcpy(ua.data(), a.data(), 65 * 8);
    std::memcpy(ub.data(), b.data(), 65 * 8);
    ASSERT_EQ(dsp::packedSpectrumMul(ua.doubles(), ub.doubles(), ud.doubles(), 65), 0);
    EXPECT_TRUE(sameBits(ud.doubles(), ref.data(), 65));
}

TEST(Spectral, PackedProductChecksNullBeforeCountAndWritesNothing)
{
    double a[4] = {1, 2, 3, 4};
    double d[4] = {7, 7, 7, 7};
    EXPECT_EQ(dsp::packedSpectrumMul(nullptr, d, d, 4), -8);  // dst equal to b, a null
    EXPECT_EQ(dsp::packedSpectrumMul(d, nullptr, d, 4), -8);  // dst equal to a, b null
    EXPECT_EQ(dsp::packedSpectrumMul(a, nullptr, d, 0), -8);
    EXPECT_EQ(dsp::packedSpectrumMul(a, a, nullptr, -1), -8);
    EXPECT_EQ(dsp::packedSpectrumMul(a, a, d, 0), -6);
    EXPECT_EQ(dsp::packedSpectrumMul(a, d, d, -2), -6);
    // The in-place form keeps the same order of checks: a null operand gives -8 even with a count
    // of 0.
    EXPECT_EQ(dsp::baseline::packedSpectrumMulInPlace(nullptr, d, 0), -8);
    for (double v : d)
        EXPECT_EQ(v, 7.0);
}
