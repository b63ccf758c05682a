// The forty codelets of the baseline and of each SSE build against a long-double DFT, and their in-place,
// alignment and scaling properties.
#include "baseline/Codelets.h"
#include "dsp_test_support.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace bl = ulm::dsp::baseline;
using dsptest::GuardedBuffer;
using dsptest::randomVector;
using dsptest::referenceComplex;
using dsptest::referenceInversePacked;
using dsptest::referencePacked;
using dsptest::relativeL2;
using dsptest::sameBits;

namespace {

// One row per family of transforms. Both tables are indexed by order, and the tests use orders 0
// to 5, that is 1 to 32 points.
struct CodeletKind
{
    const char* name;
    const bl::Codelet* plain;
    const bl::ScaledCodelet* scaled;
    // A complex point takes two doubles, so a transform of an order reads and writes 2^order
    // doubles, or twice that when this is set.
    bool complex;
    bool inverse;
};

// Expands to four rows for one SSE build; #ns puts the namespace into the name printed on failure.
// The SSE tables spell their complex members cplx where the baseline spells complex, so the
// baseline rows are written out by hand.
#define ULM_SSE_KINDS(ns)                                                                                          \
    {#ns " real forward", ulm::dsp::ns::realFwdCodelets, ulm::dsp::ns::realFwdScaledCodelets, false, false},         \
        {#ns " real inverse", ulm::dsp::ns::realInvCodelets, ulm::dsp::ns::realInvScaledCodelets, false, true},      \
        {#ns " complex forward", ulm::dsp::ns::cplxFwdCodelets, ulm::dsp::ns::cplxFwdScaledCodelets, true, false},   \
        {#ns " complex inverse", ulm::dsp::ns::cplxInvCodelets, ulm::dsp::ns::cplxInvScaledCodelets, true, true}

const CodeletKind kKinds[] = {
    {"real forward", bl::realFwdCodelets, bl::realFwdScaledCodelets, false, false},
    {"real inverse", bl::realInvCodelets, bl::realInvScaledCodelets, false, true},
    {"complex forward", bl::complexFwdCodelets, bl::complexFwdScaledCodelets, true, false},
    {"complex inverse", bl::complexInvCodelets, bl::complexInvScaledCodelets, true, true},
    ULM_SSE_KINDS(ssse3),
    ULM_SSE_KINDS(sse41),
};
#undef ULM_SSE_KINDS

// What the member of the kind and order must produce from x, in long double.
std::vector<long double> expected(const CodeletKind& kind, const std::vector<double>& x, int order)
{
    // The size fixes which transform the reference computes, so a wrong count would be compared
    // with a transform of another length. This expectation reports that case directly.
    EXPECT_EQ(x.size(), (size_t(1) << order) * (kind.complex ? 2 : 1));
    if (!kind.complex)
        return kind.inverse ? referenceInversePacked(x) : referencePacked(x);
    // The sign is that of the exponent: -1 forward, +1 inverse. The plain codelets are compared
    // with this directly, so the inverse carries no 1/N.
    return referenceComplex(x, kind.inverse ? +1 : -1);
}

} // namespace

TEST(Codelets, EveryMemberMatchesTheReferenceTransform)
{
    for (const CodeletKind& kind : kKinds)
        for (int order = 0; order <= 5; ++order)
        {
            // Doubles per transform: order 3 takes 8 for the real kinds and 16 for the complex
            // ones.
            const size_t count = (size_t(1) << order) * (kind.complex ? 2 : 1);
            for (uint64_t trial = 0; trial < 4; ++trial)
            {
                // The seed depends on order and trial alone, so all twelve kinds meet the same
                // random stream; order 3, trial 2 uses seed 302.
                const std::vector<double> x = randomVector(count, 100 * order + trial);
                std::vector<double> y(count), ys(count);
                kind.plain[order](x.data(), y.data());
                kind.scaled[order](x.data(), ys.data(), 0.25);
                const std::vector<long double> want = expected(kind, x, order);
                // The bound grows with the number of butterfly stages, from 4e-16 at order 0 to
                // 2.4e-15 at order 5. It is relative, so the same figure serves the scaled output
                // below.
                EXPECT_LT(relativeL2(y, want), 4e-16 * (order + 1)) << kind.name << " order " << order;
                // A quarter is a power of two, so scaling the reference is exact and adds no error
                // of its own.
                std::vector<long double> wantScaled(want);
                for (long double& v : wantScaled)
                    v *= 0.25L;
                EXPECT_LT(relativeL2(ys, wantScaled), 4e-16 * (order + 1)) << kind.name << " scaled order " << order;
            }
        }
}

// One out-of-place run from the buffers' default placement is the reference. Every pairing of
// aligned and 8-byte-shifted pointers, and the in-place calls, must then give the same bits.
TEST(Codelets, InPlaceAndUnalignedPointersGiveIdenticalBits)
{
    for (const CodeletKind& kind : kKinds)
        for (int order = 0; order <= 5; ++order)
        {
            const size_t count = (size_t(1) << order) * (kind.complex ? 2 : 1);
            const std::vector<double> x = randomVector(count, 7 + order);
            GuardedBuffer src(count * 8), dst(count * 8);
            std::memcpy(src.data(), x.data(), count * 8);
            kind.plain[order](src.doubles(), dst.doubles());
            // Copied out because the reference has to outlive the buffers used at each pair of
            // offsets.
            const std::vector<double> ref(dst.doubles(), dst.doubles() + count);
            for (size_t srcOffset : {0, 8})
                for (size_t dstOffset : {0, 8})
                {
                    // New buffers for each pair of offsets, so that guards and contents start
                    // fresh.
                    GuardedBuffer s(count * 8, srcOffset), d(count * 8, dstOffset);
                    std::memcpy(s.data(), x.data(), count * 8);
                    kind.plain[order](s.doubles(), d.doubles());
                    EXPECT_TRUE(sameBits(d.doubles(), ref.data(), count))
                        << kind.name << " order " << order << " offsets " << srcOffset << "/" << dstOffset;
                    EXPECT_TRUE(d.guardsIntact());
                    // In place, at the same offset.
                    kind.plain[order](s.doubles(), s.doubles());
                    EXPECT_TRUE(sameBits(s.doubles(), ref.data(), count)) << kind.name << " in place " << order;
                    EXPECT_TRUE(s.guardsIntact());
                    // The in-place call turned s into a spectrum, so x has to be put back before
                    // the scaled codelet can use it as input.
                    std::memcpy(s.data(), x.data(), count * 8);
                    kind.scaled[order](s.doubles(), s.doubles(), 0.5);
                    // The scaled in-place result is compared with a scaled out-of-place run, not
                    // with half of ref, so this check is about aliasing alone.
                    std::vector<double> half(count);
                    kind.scaled[order](x.data(), half.data(), 0.5);
                    EXPECT_TRUE(sameBits(s.doubles(), half.data(), count)) << kind.name << " scaled in place";
                }
        }
}

// Multiplying by 1 or by a power of two does not round in the normal range. The scaled codelet
// must therefore match the plain one bit for bit wherever inside it the factor is applied.
TEST(Codelets, ScaleOneIsPlainAndPowersOfTwoScaleExactly)
{
    for (const CodeletKind& kind : kKinds)
        for (int order = 0; order <= 5; ++order)
        {
            const size_t count = (size_t(1) << order) * (kind.complex ? 2 : 1);
            const std::vector<double> x = randomVector(count, 31 + order);
            std::vector<double> plain(count), one(count), eighth(count);
            kind.plain[order](x.data(), plain.data());
            kind.scaled[order](x.data(), one.data(), 1.0);
            kind.scaled[order](x.data(), eighth.data(), 0.125);
            EXPECT_TRUE(sameBits(one.data(), plain.data(), count)) << kind.name << " order " << order;
            // Overwrites plain with the expected eighth, which is why the comparison with the
            // unit-scaled output has to come first.
            for (double& v : plain)
                v *= 0.125;
            EXPECT_TRUE(sameBits(eighth.data(), plain.data(), count)) << kind.name << " order " << order;
        }
}

// The smallest members are checked against exact results, on the baseline tables only.
TEST(Codelets, OnePointMembersCopyBitsAndTwoPointMembersAreSumAndDifference)
{
    const uint64_t payload = 0x7ff8000000001234ull;
    double nan;
    // The NaN is built from its bits, and the outputs are compared as bits, since a NaN never
    // equals itself.
    std::memcpy(&nan, &payload, 8);
    double in[2] = {nan, nan}, out[2] = {0, 0};
    bl::realFwdCodelets[0](in, out);
    // A one-point real transform writes one double and a one-point complex transform writes two,
    // hence the different counts in the two checks.
    EXPECT_TRUE(sameBits(out, in, 1));
    bl::complexInvCodelets[0](in, out);
    EXPECT_TRUE(sameBits(out, in, 2));
    // Forward and inverse share one function where no rotation depends on the sign: one point is
    // copied, and two points are a sum and a difference either way.
    EXPECT_EQ(bl::realFwdCodelets[0], bl::realInvCodelets[0]);
    EXPECT_EQ(bl::complexFwdCodelets[1], bl::complexInvCodelets[1]);

    double ab[2] = {3.0, 5.0};
    // In place, 3 and 5 become 8 and -2. The inverse turns these into 6 and 10, twice the input,
    // because neither direction scales. Such small integers are exact, so plain equality is
    // enough.
    bl::realFwdCodelets[1](ab, ab);
    EXPECT_EQ(ab[0], 8.0);
    EXPECT_EQ(ab[1], -2.0);
    bl::realInvCodelets[1](ab, ab);
    EXPECT_EQ(ab[0], 6.0);
    EXPECT_EQ(ab[1], 10.0);
}

TEST(Codelets, ImpulseAndAlternatingSignalsGiveTheirExactSpectra)
{
    for (int order = 1; order <= 5; ++order)
    {
        const size_t n = size_t(1) << order;
        std::vector<double> impulse(n, 0.0), alternating(n), out(n);
        impulse[0] = 1.0;
        for (size_t i = 0; i < n; ++i)
            alternating[i] = (i % 2) ? -1.0 : 1.0;
        bl::realFwdCodelets[order](impulse.data(), out.data());
        // An impulse has 1+0i in every bin. Elements 0 and 1 are the two real bins, then real and
        // imaginary parts alternate, so 8 points give 1, 1, 1, 0, 1, 0, 1, 0.
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ(out[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << "order " << order << " at " << k;
        bl::realFwdCodelets[order](alternating.data(), out.data());
        // All of the signal falls into the highest bin, stored at element 1 with value n, so 32
        // points give 32 there. The other elements cancel through rounded rotations and get a
        // small absolute tolerance instead of equality.
        for (size_t k = 0; k < n; ++k)
            EXPECT_NEAR(out[k], k == 1 ? double(n) : 0.0, 1e-14) << "order " << order << " at " << k;
    }
}
