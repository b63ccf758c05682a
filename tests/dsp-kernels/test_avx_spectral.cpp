// The AVX build's spectral kernels against their per-element formulas, bit for bit, at every alignment and
// aliasing route; run only where the processor has AVX with the operating system's support.
#include <bit>
#include <iterator>
#include <random>

#include <xmmintrin.h>

#include "avx/Avx.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"

using dsptest::GuardedBuffer;
using dsptest::randomVector;
using dsptest::sameBits;
namespace dsp = ulm::dsp;

namespace {

// Doubles at a chosen byte offset from a 64-byte boundary, with the rest of the block as guard.
struct Placed
{
    // The count is in doubles and the offset in bytes, so count * 8 turns the first into the bytes
    // GuardedBuffer takes. An offset of 8 keeps a double on its natural boundary but puts the data
    // off every 16-, 32- and 64-byte one.
    Placed(size_t count, size_t offset) : buffer(count * 8, offset) {}
    double* p() { return buffer.doubles(); }
    GuardedBuffer buffer;
};

// Writes exactly count * 8 bytes, so the guard around a Placed block stays untouched and a later
// guard check speaks for the kernel alone.
void fill(double* p, size_t count, uint64_t seed)
{
    const std::vector<double> v = randomVector(count, seed);
    std::memcpy(p, v.data(), count * 8);
}

// The product and the accumulate as the build forms them.
void expectedMulAdd(const double* a, const double* b, double* d, int32_t n)
{
    // n counts complex values, so indices run to 2n - 1. With a = 1+2i, b = 3+4i and d = 10+20i,
    // tr is 3 - 8 = -5 and ti is 6 + 4 = 10, which leaves d = 5+30i.
    for (int32_t k = 0; k < n; ++k)
    {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        // The product is rounded as a whole before d is added. Floating-point addition is not
        // associative, so folding d in between the two products could change the last bit and
        // break the bitwise comparison.
        const double tr = ar * br - ai * bi;
        const double ti = ai * br + ar * bi;
        d[2 * k] = tr + d[2 * k];
        d[2 * k + 1] = ti + d[2 * k + 1];
    }
}

// Fills all n elements of d in the packed layout: one leading real for odd n, two for even n, then
// complex pairs. The caller may pass the same array as a and b, which gives the expected square.
void expectedPacked(const double* a, const double* b, double* d, int32_t n)
{
    d[0] = a[0] * b[0];
    int32_t first = 1;
    if (n % 2 == 0)
        d[1] = a[1] * b[1], first = 2;
    // Starts behind the reals and needs k + 1 < n. For n = 5 the pairs are (1,2) and (3,4); for n
    // = 6 they are (2,3) and (4,5); for n = 1 and n = 2 there are none.
    for (int32_t k = first; k + 1 < n; k += 2)
    {
        const double ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        d[k] = ar * br - ai * bi;
        d[k + 1] = ai * br + ar * bi;
    }
}

} // namespace

// Destination offsets 0, 16, 32 and 48 are the four places a 16-byte complex value can start in a
// 64-byte line. At offset 8 no number of whole complex values leads to a 16-byte boundary, so a
// kernel cannot reach aligned stores by handling a few values first.
TEST(AvxSpectral, ComplexMulAddFollowsItsFormulaAtEveryAlignment)
{
    ULM_REQUIRE_BUILD("avx");
    for (int32_t n : {1, 2, 3, 7, 8, 9, 682, 683, 2000})
        for (size_t dstOffset : {0, 16, 32, 48, 8})
            for (size_t abOffset : {0, 8})
            {
                const size_t count = 2 * size_t(n);
                Placed a(count, abOffset), b(count, abOffset), d(count, dstOffset);
                fill(a.p(), count, 1), fill(b.p(), count, 2), fill(d.p(), count, 3);
                // The expected result starts from the destination's old contents, because the
                // kernel accumulates. The copy has to be taken after the fills and before the
                // kernel overwrites d.
                std::vector<double> want(d.p(), d.p() + count);
                expectedMulAdd(a.p(), b.p(), want.data(), n);
                ASSERT_EQ(dsp::avx::complexMulAdd(a.p(), b.p(), d.p(), n), dsp::StatusOk);
                // Bits are compared, not values: a tolerance would hide a different order of
                // operations.
                EXPECT_TRUE(sameBits(d.p(), want.data(), count))
                    << "n " << n << " dst offset " << dstOffset << " a, b offset " << abOffset;
                EXPECT_TRUE(d.buffer.guardsIntact()) << "n " << n;
            }
}

// Covers dst == a, then the refusals. Where a call breaks two rules at once, the status it returns
// shows which check comes first.
TEST(AvxSpectral, ComplexMulAddAliasesAndRefusals)
{
    ULM_REQUIRE_BUILD("avx");
    const int32_t n = 37;
    std::vector<double> a = randomVector(2 * n, 4), b = randomVector(2 * n, 5);
    // With dst == a the value added to is a itself, so the expectation starts as a copy of a. The
    // formula still reads the untouched a, and the kernel may destroy it only afterwards.
    std::vector<double> want(a);
    expectedMulAdd(a.data(), b.data(), want.data(), n);
    ASSERT_EQ(dsp::avx::complexMulAdd(a.data(), b.data(), a.data(), n), dsp::StatusOk);
    EXPECT_TRUE(sameBits(a.data(), want.data(), 2 * n)) << "dst == a gives a + a*b";

    std::vector<double> d(4, 9.0);
    // Zero and negative lengths are both errors here; an empty call is not treated as success.
    EXPECT_EQ(dsp::avx::complexMulAdd(a.data(), b.data(), d.data(), 0), dsp::StatusBadLength);
    EXPECT_EQ(dsp::avx::complexMulAdd(a.data(), b.data(), d.data(), -3), dsp::StatusBadLength);
    // Both the null pointer and the zero length are wrong, and the null status wins, so pointers
    // are checked before the length.
    EXPECT_EQ(dsp::avx::complexMulAdd(a.data(), nullptr, d.data(), 0), dsp::StatusNullPointer);
    EXPECT_EQ(dsp::avx::complexMulAdd(nullptr, b.data(), d.data(), 1), dsp::StatusNullPointer);
    EXPECT_EQ(dsp::avx::complexMulAdd(a.data(), b.data(), nullptr, 1), dsp::StatusNullPointer);
    // A refused call must leave the destination alone; the vector still holds its initial 9.0
    // everywhere.
    for (double v : d)
        EXPECT_EQ(v, 9.0);
}

TEST(AvxSpectral, PackedSpectrumMulTouchesExactlyItsElements)
{
    ULM_REQUIRE_BUILD("avx");
    // n = 1: element 0; 2: two reals; 3: a real and one pair; 4: two reals and one pair.
    for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 64, 1001})
        for (size_t offset : {0, 8})
        {
            // Both inputs are plain vectors of exactly n doubles; the destination alone sits
            // between guards, as this test is about what gets written.
            const std::vector<double> a = randomVector(size_t(n), 6), b = randomVector(size_t(n), 7);
            Placed d(size_t(n), offset);
            std::vector<double> want(static_cast<size_t>(n));
            expectedPacked(a.data(), b.data(), want.data(), n);
            ASSERT_EQ(dsp::avx::packedSpectrumMul(a.data(), b.data(), d.p(), n), dsp::StatusOk);
            EXPECT_TRUE(sameBits(d.p(), want.data(), size_t(n))) << "n " << n << " offset " << offset;
            EXPECT_TRUE(d.buffer.guardsIntact()) << "n " << n << " wrote past its elements";
        }
}

// The out-of-place result is the reference for three aliased calls: dst == b, dst == a and the
// in-place entry. Its own agreement with the formula is the subject of the test before.
TEST(AvxSpectral, PackedSpectrumMulGivesTheSameBitsOnEveryAliasingRoute)
{
    ULM_REQUIRE_BUILD("avx");
    for (int32_t n : {1, 2, 3, 4, 9, 10, 512})
    {
        const std::vector<double> a = randomVector(size_t(n), 8), b = randomVector(size_t(n), 9);
        std::vector<double> outOfPlace(static_cast<size_t>(n));
        ASSERT_EQ(dsp::avx::packedSpectrumMul(a.data(), b.data(), outOfPlace.data(), n), dsp::StatusOk);
        // Each route gets its own copy, since the call destroys the factor it writes over. The
        // in-place entry takes its second argument as both factor and destination, so that copy
        // starts as b.
        std::vector<double> intoB(b), intoA(a), viaInPlace(b);
        ASSERT_EQ(dsp::avx::packedSpectrumMul(a.data(), intoB.data(), intoB.data(), n), dsp::StatusOk);
        ASSERT_EQ(dsp::avx::packedSpectrumMul(intoA.data(), b.data(), intoA.data(), n), dsp::StatusOk);
        ASSERT_EQ(dsp::avx::packedSpectrumMulInPlace(a.data(), viaInPlace.data(), n), dsp::StatusOk);
        EXPECT_TRUE(sameBits(intoB.data(), outOfPlace.data(), size_t(n))) << "dst == b, n " << n;
        EXPECT_TRUE(sameBits(intoA.data(), outOfPlace.data(), size_t(n))) << "dst == a, n " << n;
        EXPECT_TRUE(sameBits(viaInPlace.data(), outOfPlace.data(), size_t(n))) << "in place, n " << n;

        // a == b == dst squares: reals squared, pairs as complex squares.
        std::vector<double> square(a), want(static_cast<size_t>(n));
        // Computed from a, which stays intact while square is overwritten. A pair 3+4i gives 9 -
        // 16 = -7 and 12 + 12 = 24.
        expectedPacked(a.data(), a.data(), want.data(), n);
        ASSERT_EQ(dsp::avx::packedSpectrumMul(square.data(), square.data(), square.data(), n), dsp::StatusOk);
        EXPECT_TRUE(sameBits(square.data(), want.data(), size_t(n))) << "square, n " << n;
    }
}

// Pointers again come before the length, for the in-place entry as well. The refused calls that
// name d must leave its 5.0 values in place.
TEST(AvxSpectral, PackedSpectrumMulRefusals)
{
    ULM_REQUIRE_BUILD("avx");
    std::vector<double> a(4, 1.0), d(4, 5.0);
    EXPECT_EQ(dsp::avx::packedSpectrumMul(a.data(), nullptr, nullptr, 4), dsp::StatusNullPointer);
    EXPECT_EQ(dsp::avx::packedSpectrumMul(nullptr, a.data(), d.data(), 4), dsp::StatusNullPointer);
    EXPECT_EQ(dsp::avx::packedSpectrumMul(a.data(), a.data(), d.data(), 0), dsp::StatusBadLength);
    EXPECT_EQ(dsp::avx::packedSpectrumMulInPlace(a.data(), d.data(), 0), dsp::StatusBadLength);
    EXPECT_EQ(dsp::avx::packedSpectrumMulInPlace(nullptr, d.data(), 2), dsp::StatusNullPointer);
    for (double v : d)
        EXPECT_EQ(v, 5.0);
}

namespace {

// Random values with one in eight special: NaNs of either sign and several payloads (one signalling, left out
// when nans is false), infinities, zeros of both signs, subnormals and values whose products overflow.
void fillSpecial(double* p, size_t count, uint64_t seed, bool nans = true)
{
    // The generator is seeded per call, so the same seed, count and nans setting reproduce the
    // same data in every rounding mode of the test.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double special[] = {HUGE_VAL, -HUGE_VAL, 0.0, -0.0, 4.9e-324, -2.5e-310, 1e-300, 1.5e300, -1.5e300,
                              std::bit_cast<double>(0x7ff8000000000000ull), std::bit_cast<double>(0xfff8000000000123ull),
                              std::bit_cast<double>(0x7ff4000000000001ull), std::bit_cast<double>(0x7ffc0000000abcdeull)};
    // The first nine entries of special are the ones that are not NaN, so their order matters: a
    // new ordinary value belongs before the NaNs, and this count must grow with it. Leaving NaNs
    // out of the input does not keep them out of the products, since infinity times zero still
    // makes one.
    const size_t kinds = nans ? std::size(special) : 9;
    for (size_t k = 0; k < count; ++k)
        p[k] = rng() % 8 == 0 ? special[rng() % kinds] : dist(rng);
}

// Restores the 512-bit step and the rounding mode however a test ends.
struct Avx512Switch
{
    // The switch is global to the build. The destructor turns the step on whatever the state was
    // before, so these scopes are not meant to be nested.
    explicit Avx512Switch(bool allowed) { dsp::avx::allowAvx512Spectral(allowed); }
    ~Avx512Switch() { dsp::avx::allowAvx512Spectral(true); }
};

// MXCSR's rounding and flush bits for a scope.
struct FloatMode
{
    // Clears only the mode bits and sets the wanted ones, leaving the exception masks as they
    // were. From 0x1f80, bits 0x4000 give 0x5f80, which rounds upward, and bits 0x8040 give
    // 0x9fc0, which rounds to nearest and flushes subnormals.
    explicit FloatMode(unsigned bits) : saved(_mm_getcsr()) { _mm_setcsr((saved & ~kModeBits) | bits); }
    ~FloatMode() { _mm_setcsr(saved); }
    static constexpr unsigned kModeBits = 0xe040;  // rounding control, flush to zero, denormals are zero
    unsigned saved;
};

} // namespace

// The 512-bit many-spectra step, direct and through the entry, against the 256-bit one, bit for bit: spectra on
// a cache line, half-way into one and one double off (the 512-bit step picks its width by that), an input
// spectrum with and without NaNs (it negates products only without), rounding to nearest, upward, and to
// nearest with subnormals flushed.
TEST(AvxSpectral, ManySpectraIn512BitRegistersGiveThe256BitBits)
{
    // Being able to run the AVX build says nothing about AVX-512, so the wider step needs the
    // separate check below. Without it the direct call could execute instructions the processor
    // lacks.
    ULM_REQUIRE_BUILD("avx");
    if (!dsp::osSupportsAvx512())
        GTEST_SKIP() << "the processor has no AVX-512F";
    constexpr int32_t kMaxCount = 17;
    constexpr size_t kOffsets[] = {0, 32, 8};  // bytes from a 64-byte line
    for (unsigned mode : {0x0000u, 0x4000u, 0x8040u})
        for (bool xNans : {true, false})
            for (int32_t n : {2, 4, 6, 8, 14, 16, 18, 30, 32, 34, 128, 256, 2048, 2050})
            {
                const size_t bytes = size_t(n) * 8;
                GuardedBuffer x(bytes, xNans ? 8 : 0);
                fillSpecial(x.doubles(), size_t(n), uint64_t(n), xNans);
                std::vector<GuardedBuffer> hs, start, want, got, direct;
                for (int32_t i = 0; i < kMaxCount; ++i)
                {
                    // Every pairing of the kernel's and the accumulator's places.
                    const size_t hOffset = kOffsets[i % 3], accOffset = kOffsets[(i / 3) % 3];
                    hs.emplace_back(bytes, hOffset);
                    fillSpecial(hs.back().doubles(), size_t(n), uint64_t(100 * n + i));
                    start.emplace_back(bytes, accOffset);
                    fillSpecial(start.back().doubles(), size_t(n), uint64_t(200 * n + i));
                    want.emplace_back(bytes, accOffset);
                    got.emplace_back(bytes, accOffset);
                    direct.emplace_back(bytes, accOffset);
                }
                // Called once the vectors have stopped growing, because an emplace_back that
                // reallocates moves the buffer objects.
                const auto pointers = [&](std::vector<GuardedBuffer>& v) {
                    std::vector<double*> p;
                    for (GuardedBuffer& b : v)
                        p.push_back(b.doubles());
                    return p;
                };
                std::vector<double*> hp = pointers(hs), wantP = pointers(want), gotP = pointers(got),
                                     directP = pointers(direct);
                const std::vector<const double*> h(hp.begin(), hp.end());
                // Set after the inputs are drawn, so each mode sees the same data. It lasts until
                // the end of this pass over n and is undone even if an assertion leaves the test
                // early.
                const FloatMode floatMode(mode);
                // The first added spectra accumulate and the rest up to count are overwritten. All
                // 171 combinations from count 0 to 17 run, so each split of a batch into groups of
                // registers is met.
                for (int32_t count = 0; count <= kMaxCount; ++count)
                    for (int32_t added = 0; added <= count; ++added)
                    {
                        // All 17 accumulators are reset, not just the first count. The comparison
                        // below covers them all too, so a write by one route beyond count shows up
                        // as a difference.
                        for (int32_t i = 0; i < kMaxCount; ++i)
                            for (std::vector<GuardedBuffer>* v : {&want, &got, &direct})
                                std::memcpy((*v)[size_t(i)].doubles(), start[size_t(i)].doubles(), bytes);
                        {
                            // The inner block ends the switch's life here, so the 512-bit step is
                            // allowed again before the next call. Without the block both calls
                            // would take the 256-bit route.
                            Avx512Switch off(false);
                            ASSERT_EQ(dsp::avx::packedSpectrumMulAddMany(x.doubles(), h.data(), wantP.data(), count,
                                                                         added, n),
                                      dsp::StatusOk);
                        }
                        ASSERT_EQ(
                            dsp::avx::packedSpectrumMulAddMany(x.doubles(), h.data(), gotP.data(), count, added, n),
                            dsp::StatusOk);
                        // The direct call is made for even lengths of at least 8, which is every
                        // length in the list from 8 up. For shorter ones direct keeps its starting
                        // values and only its guards are checked.
                        if (n >= 8)
                            dsp::avx::mulAddManyEvenAvx512(x.doubles(), h.data(), directP.data(), count, added, n);
                        for (int32_t i = 0; i < kMaxCount; ++i)
                        {
                            const size_t s = size_t(i);
                            SCOPED_TRACE("mode " + std::to_string(mode) + " NaNs in x " + std::to_string(xNans) +
                                         " n " + std::to_string(n) + " count " + std::to_string(count) + " added " +
                                         std::to_string(added) + " i " + std::to_string(i));
                            // NaNs differ from themselves under == and the two zeros compare
                            // equal, so only a bit comparison can tell whether NaN payloads and
                            // signs survive alike.
                            ASSERT_TRUE(sameBits(got[s].doubles(), want[s].doubles(), size_t(n)));
                            if (n >= 8)
                            {
                                ASSERT_TRUE(sameBits(direct[s].doubles(), want[s].doubles(), size_t(n)));
                            }
                            ASSERT_TRUE(got[s].guardsIntact() && direct[s].guardsIntact());
                        }
                    }
            }
}
