// The AVX build's codelets: every member of the eight tables against the long-double DFT, round trips, the
// edge cases of the small members, and identical bits in place, at every alignment and with factor 1.
#include <cmath>

#include "avx/Codelets.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"

using dsptest::GuardedBuffer;
using dsptest::LComplex;
using dsptest::randomVector;
using dsptest::referenceDft;
using dsptest::referenceInversePacked;
using dsptest::referencePacked;
using dsptest::relativeL2;
using dsptest::sameBits;
namespace avx = ulm::dsp::avx;

namespace {

// Limit on the relative L2 error of one member. It grows with the slot, the base-2 logarithm of
// the length, and slot 0 borrows the limit of slot 1 so that it is not zero: slots 0 and 1 allow
// 2e-15, slot 6 allows 1.2e-14.
double bound(int slot)
{
    return 2e-15 * (slot < 1 ? 1 : slot);
}

// One member called plain or scaled by the same factor.
struct Member
{
    // Both pointers must come from the same slot and direction. The factor is ignored when
    // useScaled is false, so the tests pass 0 there.
    avx::Codelet plain;
    avx::ScaledCodelet scaled;
    void operator()(const double* src, double* dst, double factor, bool useScaled) const
    {
        if (useScaled)
            scaled(src, dst, factor);
        else
            plain(src, dst);
    }
};

// The slot is not range-checked: the tests skip slot 6 before asking for a real member.
Member real(bool inverse, int slot)
{
    return inverse ? Member{avx::realInvCodelets[slot], avx::realInvScaledCodelets[slot]}
                   : Member{avx::realFwdCodelets[slot], avx::realFwdScaledCodelets[slot]};
}

Member cplx(bool inverse, int slot)
{
    return inverse ? Member{avx::cplxInvCodelets[slot], avx::cplxInvScaledCodelets[slot]}
                   : Member{avx::cplxFwdCodelets[slot], avx::cplxFwdScaledCodelets[slot]};
}

// Reads interleaved (re, im) doubles. Widening to long double is exact, so the reference starts
// from the very input the codelet saw.
std::vector<LComplex> asComplex(const std::vector<double>& v)
{
    std::vector<LComplex> c(v.size() / 2);
    for (size_t k = 0; k < c.size(); ++k)
        c[k] = LComplex(v[2 * k], v[2 * k + 1]);
    return c;
}

// Applies the factor in long double, so the expected values are not rounded to double before the
// comparison.
std::vector<long double> asDoubles(const std::vector<LComplex>& c, long double factor)
{
    std::vector<long double> v(2 * c.size());
    for (size_t k = 0; k < c.size(); ++k)
        v[2 * k] = c[k].real() * factor, v[2 * k + 1] = c[k].imag() * factor;
    return v;
}

} // namespace

TEST(AvxCodelets, EveryMemberMatchesTheReferencePlainAndScaled)
{
    ULM_REQUIRE_BUILD("avx");
    for (int slot = 0; slot <= 6; ++slot)
    {
        const size_t n = size_t(1) << slot;
        for (bool inverse : {false, true})
            for (double factor : {0.0, 1.0 / double(n), 1.0 / std::sqrt(double(n))})
            {
                // Factor 0.0 marks the plain member. Slot 4, for example, runs plain, then with
                // 1/16, then with 1/4; at slot 0 both real factors are 1.
                const bool scaled = factor != 0.0;
                const long double f = scaled ? factor : 1.0L;
                // Complex members, slots 0 to 6.
                const std::vector<double> z = randomVector(2 * n, 100 + slot);
                std::vector<double> Z(2 * n);
                cplx(inverse, slot)(z.data(), Z.data(), factor, scaled);
                // The inverse takes the positive exponent. Neither direction is normalised, so f
                // is the only scale in the expected result.
                const std::vector<long double> want = asDoubles(referenceDft(asComplex(z), inverse ? 1 : -1), f);
                EXPECT_LE(relativeL2(Z, want), bound(slot))
                    << "complex slot " << slot << (inverse ? " inverse" : " forward") << " factor " << factor;
                // Real members, slots 0 to 5.
                if (slot > 5)
                    continue;
                const std::vector<double> x = randomVector(n, 200 + slot);
                std::vector<double> X(n);
                real(inverse, slot)(x.data(), X.data(), factor, scaled);
                // The inverse can take plain random numbers as its spectrum: the packed form holds
                // n independent reals in n doubles, so any values are a valid input.
                std::vector<long double> r = inverse ? referenceInversePacked(x) : referencePacked(x);
                for (long double& v : r)
                    v *= f;
                EXPECT_LE(relativeL2(X, r), bound(slot))
                    << "real slot " << slot << (inverse ? " inverse" : " forward") << " factor " << factor;
            }
    }
}

TEST(AvxCodelets, RoundTripsReturnTheInput)
{
    ULM_REQUIRE_BUILD("avx");
    for (int slot = 0; slot <= 6; ++slot)
    {
        const size_t n = size_t(1) << slot;
        // Used once in each direction, the factor cancels the gain n of the unscaled pair: for
        // slot 4, 16 * 0.25 * 0.25 = 1.
        const double root = 1.0 / std::sqrt(double(n));
        for (bool complex : {false, true})
        {
            if (!complex && slot > 5)
                continue;
            const size_t count = complex ? 2 * n : n;
            const Member fwd = complex ? cplx(false, slot) : real(false, slot);
            const Member inv = complex ? cplx(true, slot) : real(true, slot);
            const std::vector<double> x = randomVector(count, 300 + slot);
            std::vector<double> y(count), back(count), want(x);
            fwd(x.data(), y.data(), 0, false);
            inv(y.data(), back.data(), 0, false);
            // The unscaled pair returns n times its input. Since n is a power of two, scaling the
            // expectation adds no rounding.
            for (double& v : want)
                v *= double(n);
            // Two transforms ran, so their errors may add up to twice the limit of one.
            EXPECT_LE(relativeL2(back, want), 2 * bound(slot)) << (complex ? "complex" : "real") << " slot " << slot;
            fwd(x.data(), y.data(), root, true);
            inv(y.data(), back.data(), root, true);
            EXPECT_LE(relativeL2(back, x), 2 * bound(slot)) << (complex ? "complex" : "real") << " scaled slot " << slot;
        }
    }
}

TEST(AvxCodelets, SmallMembersAndImpulses)
{
    ULM_REQUIRE_BUILD("avx");
    // One point: a copy that keeps a NaN's payload, or a product.
    const double nan = std::bit_cast<double>(uint64_t(0x7ff80000000beef1));
    // Ordinary comparison cannot check these values: a NaN differs from itself and -0.0 equals
    // 0.0. The copies are therefore compared as bits.
    double one[2] = {nan, -0.0}, out[2] = {};
    avx::real0(one, out);
    EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), std::bit_cast<uint64_t>(nan));
    avx::cplx0(one, out);
    EXPECT_TRUE(sameBits(out, one, 2));
    const double three[2] = {3.0, -5.0};
    avx::realScaled0(three, out, 0.5);
    EXPECT_EQ(out[0], 1.5);
    avx::cplxScaled0(three, out, 0.5);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[1], -2.5);
    // real1 twice doubles.
    double pair[2] = {1.25, -3.5};
    // Runs in place, so both inputs must be read before either output is stored. The pair goes
    // from (1.25, -3.5) to the sum and difference (-2.25, 4.75), then to (2.5, -7.0). Every value
    // is exact in binary, which permits EXPECT_EQ.
    avx::real1(pair, pair);
    avx::real1(pair, pair);
    EXPECT_EQ(pair[0], 2.5);
    EXPECT_EQ(pair[1], -7.0);
    // The forward sign of the 4-point real member and the inverse of one cosine.
    const double ramp[4] = {0.0, 1.0, 0.0, 4.0};
    // The packed order is X0, X2 (Nyquist), Re X1, Im X1. Here Im X1 = 4 - 1 = 3, while a
    // transform with the opposite sign would give -3.
    double X[4];
    avx::realFwd2(ramp, X);
    EXPECT_EQ(X[3], 3.0) << "Im X1 is x3 - x1";
    // Only Re X1 is set. The bin implied by conjugate symmetry, X3, contributes equally, so the
    // output is 2 cos(2 pi j / 4): 2, 0, -2, 0.
    const double cosine[4] = {0.0, 0.0, 1.0, 0.0};
    avx::realInv2(cosine, X);
    EXPECT_EQ(X[0], 2.0);
    EXPECT_EQ(X[1], 0.0);
    EXPECT_EQ(X[2], -2.0);
    EXPECT_EQ(X[3], 0.0);

    for (int slot = 0; slot <= 6; ++slot)
    {
        const size_t n = size_t(1) << slot;
        // An impulse at x0: ones everywhere (real: Nyquist 1, imaginary parts 0).
        if (slot <= 5)
        {
            std::vector<double> x(n, 0.0), spectrum(n);
            x[0] = 1.0;
            avx::realFwdCodelets[slot](x.data(), spectrum.data());
            // Elements 0 and 1 are the DC and Nyquist bins, both real; from there on even elements
            // are real parts and odd ones imaginary. For n = 8 the expected row is 1 1 1 0 1 0 1
            // 0.
            for (size_t k = 0; k < n; ++k)
                EXPECT_EQ(spectrum[k], k < 2 || k % 2 == 0 ? 1.0 : 0.0) << "real slot " << slot << " element " << k;
        }
        std::vector<double> z(2 * n, 0.0), Z(2 * n);
        z[0] = 1.0;
        avx::cplxFwdCodelets[slot](z.data(), Z.data());
        for (size_t k = 0; k < n; ++k)
        {
            EXPECT_EQ(Z[2 * k], 1.0);
            EXPECT_EQ(Z[2 * k + 1], 0.0);
        }
        // An impulse at x1: W_N^k forward, its conjugate inverse.
        if (n < 2)
            continue;
        // The impulse at x0 has to be cleared first. z[2] is the real part of point 1, which
        // exists only from n = 2 on, hence the skip above.
        std::fill(z.begin(), z.end(), 0.0);
        z[2] = 1.0;
        for (bool inverse : {false, true})
        {
            (inverse ? avx::cplxInvCodelets : avx::cplxFwdCodelets)[slot](z.data(), Z.data());
            for (size_t k = 0; k < n; ++k)
            {
                // Within the few roundings of the twiddle products between the passes.
                const long double angle = 2 * 3.141592653589793238462643383279502884L * k / n;
                // The tolerance is absolute because some expected values are practically zero,
                // where a relative one would fail. At slot 2, bin 1 is (0, -1) forward and (0, 1)
                // inverse.
                EXPECT_NEAR(Z[2 * k], double(cosl(angle)), 1e-15) << "slot " << slot << " bin " << k;
                EXPECT_NEAR(Z[2 * k + 1], double((inverse ? 1 : -1) * sinl(angle)), 1e-15)
                    << "slot " << slot << " bin " << k;
            }
        }
    }
}

TEST(AvxCodelets, InPlaceAlignmentAndUnitFactorGiveIdenticalBits)
{
    ULM_REQUIRE_BUILD("avx");
    for (int slot = 0; slot <= 6; ++slot)
        for (bool complex : {false, true})
            for (bool inverse : {false, true})
            {
                if (!complex && slot > 5)
                    continue;
                // Counts doubles, not points: slot 3 has 16 for a complex member and 8 for a real
                // one.
                const size_t count = complex ? size_t(2) << slot : size_t(1) << slot;
                const Member m = complex ? cplx(inverse, slot) : real(inverse, slot);
                const std::vector<double> x = randomVector(count, 400 + slot);
                std::vector<double> ref(count), inPlace(x), unit(count);
                m(x.data(), ref.data(), 0, false);
                m(inPlace.data(), inPlace.data(), 0, false);
                // Multiplying by 1.0 changes no bits, so a difference means that the scaled member
                // orders its arithmetic differently from the plain one.
                m(x.data(), unit.data(), 1.0, true);
                const std::string what = std::string(complex ? "complex" : "real") + (inverse ? " inverse" : " forward") +
                                         " slot " + std::to_string(slot);
                EXPECT_TRUE(sameBits(inPlace.data(), ref.data(), count)) << what << " in place";
                EXPECT_TRUE(sameBits(unit.data(), ref.data(), count)) << what << " factor 1";
                // Source and destination 32-, 16- and 8-byte aligned in every combination.
                for (size_t srcOffset : {0, 16, 8})
                    for (size_t dstOffset : {0, 16, 8})
                    {
                        // Fresh buffers for every pair of offsets, so a result left by an earlier
                        // pair cannot satisfy the comparison.
                        GuardedBuffer src(count * 8, srcOffset), dst(count * 8, dstOffset);
                        std::memcpy(src.data(), x.data(), count * 8);
                        m(src.doubles(), dst.doubles(), 0, false);
                        EXPECT_TRUE(sameBits(dst.doubles(), ref.data(), count))
                            << what << " offsets " << srcOffset << "/" << dstOffset;
                        // Catches a store wider than the result, such as a whole 32-byte vector
                        // written for a member that yields a single double.
                        EXPECT_TRUE(dst.guardsIntact()) << what;
                    }
            }
}
