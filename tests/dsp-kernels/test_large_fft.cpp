// The large-order real FFT (orders 16 to 28): tables, bit reversal, tile moves, the block copy and the
// transforms against the long-double reference.
#include <cstdlib>

#include "baseline/Baseline.h"
#include "dsp_test_support.h"

using dsptest::FakeCpu;
using dsptest::GuardedBuffer;
using dsptest::LComplex;
using dsptest::randomVector;
using dsptest::referenceDft;
using dsptest::referencePackedHalf;
using dsptest::relativeL2;
using dsptest::reverseBits;
using dsptest::sameBits;
namespace dsp = ulm::dsp;
namespace bl = ulm::dsp::baseline;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces the sanitizers through macros and Clang through __has_feature. The nested #if is
// needed because a preprocessor without __has_feature could not parse the call, even behind a
// defined() test on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 64-byte aligned memory owned by the test (vectors of a few hundred MB are not value-initialised twice).
struct AlignedBlock
{
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
    // rounded up: 100 becomes 163 & ~63 = 128. The memory starts out uninitialised, so a test must
    // write it before reading it.
    explicit AlignedBlock(size_t bytes) : p(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) & ~size_t(63))))
    {
    }
    ~AlignedBlock() { std::free(p); }
    // The destructor frees p, so a copied block would free the same memory twice.
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    double* doubles() { return reinterpret_cast<double*>(p); }
    uint8_t* p;
};

// A transform plan with the memory behind it. The spec and work buffers live as long as the Plan,
// while the init buffer is dropped as soon as the spec is built, so nothing in the spec may refer
// to it.
struct Plan
{
    std::vector<uint8_t> specMem, initMem, workMem;
    dsp::RealFftSpec* spec = nullptr;
    int32_t status = 0;

    // Sizes are queried first because realFftInit needs buffers of those sizes. If the query
    // fails, the constructor returns with spec still null and empty buffers, so callers test
    // status before they transform anything.
    Plan(int32_t order, int32_t flag)
    {
        int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        status = bl::realFftGetSizes(order, flag, 1, &specBytes, &initBytes, &workBytes);
        if (status != 0)
            return;
        specMem.resize(specBytes);
        initMem.resize(initBytes);
        workMem.resize(workBytes);
        status = bl::realFftInit(&spec, order, flag, 1, specMem.data(), initMem.data());
        initMem = {};
    }
    uint8_t* work() { return workMem.data(); }
};

// Forward against the reference, out of place equal to in place with src unchanged, and the unscaled round
// trip giving N times the signal.
void checkOrder(int32_t order)
{
    const size_t N = size_t(1) << order;
    // Flag 8 leaves both directions unscaled, which is why the round trip below is compared with N
    // times x.
    Plan plan(order, 8);
    ASSERT_EQ(plan.status, 0) << order;
    const std::vector<double> x = randomVector(N, 4000 + order);
    std::vector<double> X(N), inPlace(x);
    ASSERT_EQ(bl::realFftForward(x.data(), X.data(), plan.spec, plan.work()), 0);
    // The allowed relative error grows with the number of stages: 2e-15 * order is 3.2e-14 at
    // order 16. This check must come before the inverse, which overwrites X.
    EXPECT_LE(relativeL2(X, referencePackedHalf(x)), 2e-15 * order) << "forward order " << order;
    ASSERT_EQ(bl::realFftForward(inPlace.data(), inPlace.data(), plan.spec, plan.work()), 0);
    EXPECT_TRUE(sameBits(inPlace.data(), X.data(), N)) << "in place differs at order " << order;
    // The same seed reproduces the same signal, so the source can be compared bit for bit with
    // what it held before the transforms.
    EXPECT_TRUE(sameBits(x.data(), randomVector(N, 4000 + order).data(), N)) << "source changed";
    ASSERT_EQ(bl::realFftInverse(X.data(), X.data(), plan.spec, plan.work()), 0);
    std::vector<double> want(x);
    for (double& v : want)
        v *= double(N);
    EXPECT_LE(relativeL2(X, want), 4e-15 * order) << "round trip order " << order;
}

} // namespace

TEST(LargeFftTables, SwapListHoldsPairsThenPalindromes)
{
    // The -1 fill makes a slot that was never written stand out, since list entries are
    // non-negative. The 16 spare integers leave room for rounding the end pointer up to a 64-byte
    // boundary, which takes at most 15 of them.
    std::vector<int32_t> list(1025 + 16, -1);
    uint8_t* end = bl::buildSwapList(12, list.data());
    EXPECT_EQ(end, bl::align64(list.data() + 1025));
    // Of the 1024 ten-bit indices, 32 read the same reversed, and the other 992 form 496 swap
    // pairs, one index per slot. Entries are the indices times 4: the first pair is 1 and its
    // reversal 512, stored as 4 and 2048.
    for (int32_t s = 0; s < 992; s += 2)
    {
        const int32_t i = list[s] / 4, j = list[s + 1] / 4;
        ASSERT_EQ(list[s] % 4, 0);
        ASSERT_EQ(j, reverseBits(i, 10)) << "slot " << s;
        ASSERT_LT(i, j);
        if (s > 0)
        {
            ASSERT_GT(i, list[s - 2] / 4) << "pairs in increasing order";
        }
    }
    // A zero separates the pairs from the palindromes and another closes the list, giving 992 + 1
    // + 31 + 1 = 1025 entries.
    EXPECT_EQ(list[992], 0);
    std::vector<int32_t> palindromes;
    // Five bits fix a ten-bit palindrome, so there are 2^5 = 32 of them. The loop stops at 1 and
    // leaves out index 0, hence 31, largest first: slot 993 holds 4 * 1023 = 4092.
    for (int32_t i = 1023; i >= 1; --i)
        if (reverseBits(i, 10) == i)
            palindromes.push_back(4 * i);
    ASSERT_EQ(palindromes.size(), 31u);
    for (int32_t s = 993; s <= 1023; ++s)
        EXPECT_EQ(list[s], palindromes[s - 993]) << "slot " << s;
    EXPECT_EQ(list[1024], 0);

    // Tile table for m = 19: 128 entries 64 * rev7(t), the swap list right behind it.
    std::vector<int32_t> tables(128 + 1025 + 16, -1);
    // Seven bits are left in the middle of the 19 once six are taken at each end, hence 128 tile
    // entries. Entry 1, for example, is 64 * 64 = 4096.
    end = bl::buildTileBitReverseTables(19, 6, tables.data());
    for (int32_t t = 0; t < 128; ++t)
        ASSERT_EQ(tables[t], 64 * reverseBits(t, 7)) << t;
    // The swap list covers only the 2 * 6 = 12 bits inside a tile, so it must equal the list built
    // on its own above.
    EXPECT_TRUE(std::equal(list.begin(), list.begin() + 1025, tables.begin() + 128));
    EXPECT_EQ(end, bl::align64(tables.data() + 128 + 1025));
}

TEST(LargeFftTables, PlanLevelsAndWorkFollowTheSplitTable)
{
    struct Row
    {
        int32_t m, a, B;
    };
    // The rows sit on both sides of each change in the split: B moves between 15 and 16, a and B
    // between 18 and 19, and again between 20 and 21. The row for 30 shows that the last choice
    // still holds far above that.
    for (const Row& row : {Row{15, 4, 8}, Row{16, 4, 10}, Row{18, 4, 10}, Row{19, 6, 13}, Row{20, 6, 13},
                           Row{21, 8, 14}, Row{30, 8, 14}})
    {
        int32_t a = 0, B = 0;
        bl::largeSplit(row.m, a, B);
        EXPECT_EQ(a, row.a) << row.m;
        EXPECT_EQ(B, row.B) << row.m;
    }
    int32_t bits[4];
    EXPECT_EQ(bl::largePassPlan(4, bits), 2);
    // The pass widths are packed into one decimal number so that a single comparison checks their
    // values and order. They add up to the level's bit count: 2 + 2 = 4, 2 + 2 + 2 = 6 and 3 + 3 +
    // 2 = 8.
    EXPECT_EQ(bits[0] * 10 + bits[1], 22);
    EXPECT_EQ(bl::largePassPlan(6, bits), 3);
    EXPECT_EQ(bits[0] * 100 + bits[1] * 10 + bits[2], 222);
    EXPECT_EQ(bl::largePassPlan(8, bits), 3);
    EXPECT_EQ(bits[0] * 100 + bits[1] * 10 + bits[2], 332);

    // Order 16 (m = 15): one level whose table follows the stage twiddles of 2048 points.
    Plan plan(16, 8);
    ASSERT_EQ(plan.status, 0);
    const auto* base = reinterpret_cast<const uint8_t*>(plan.spec);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(plan.spec->bitReverse), base + 136);
    EXPECT_EQ(plan.spec->levelTwiddles[1], nullptr);
    // The distance is in bytes: 2048 complex twiddles of two doubles each, where 2048 = 2^(15 - 4)
    // is what remains of m = 15 after the level takes a = 4 bits.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(plan.spec->levelTwiddles[0]) -
                  reinterpret_cast<const uint8_t*>(plan.spec->midTwiddles),
              16 * 2048);
    EXPECT_EQ(plan.spec->workSize, 32768);
    Plan nineteen(20, 8);
    ASSERT_EQ(nineteen.status, 0);
    EXPECT_EQ(nineteen.spec->workSize, 131072);
}

TEST(LargeFftMoves, PermutationsEqualBitReversalInAndOutOfPlace)
{
    for (int32_t m : {15, 17, 19})
    {
        const int64_t M = int64_t(1) << m;
        std::vector<int32_t> tables(size_t(M / 4 + 4096), 0);
        // largeBitReverse receives only a table pointer and m, so the builder has to match m: the
        // plain table below 19, the tile tables with the swap list at 19.
        if (m < 19)
            bl::buildBitReverseTable(m, tables.data());
        else
            bl::buildTileBitReverseTables(m, 6, tables.data());
        // This is the work size expected above for the order 20 plan, whose m is 19, the largest
        // used here.
        AlignedBlock work(131072);
        std::vector<double> src(size_t(2 * M));
        // Point i holds (i, -i), so a misplaced point and exchanged parts both show up. After the
        // reversal for m = 15, point 1 must hold (16384, -16384). The 7.0 fill of copy cannot pass
        // for such a pair, so an unwritten point fails too.
        for (int64_t i = 0; i < M; ++i)
            src[2 * i] = double(i), src[2 * i + 1] = -double(i);
        const std::vector<double> original(src);
        std::vector<double> copy(size_t(2 * M), 7.0), inPlace(src);
        bl::largeBitReverse(tables.data(), src.data(), copy.data(), m, work.doubles());
        bl::largeBitReverse(tables.data(), inPlace.data(), inPlace.data(), m, work.doubles());
        EXPECT_EQ(src, original) << m;
        for (int64_t i = 0; i < M; ++i)
        {
            const int32_t r = reverseBits(i, m);
            ASSERT_EQ(copy[2 * i], double(r)) << "m " << m << " point " << i;
            ASSERT_EQ(copy[2 * i + 1], -double(r));
        }
        EXPECT_EQ(copy, inPlace) << m;
    }
}

TEST(LargeFftMoves, GatherAndScatterMoveRowsAtAnyAlignment)
{
    // Pair-split [re0, re1, im0, im1] written interleaved.
    alignas(16) double tile[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double out[8] = {};
    // With a last argument of 1 the tile is interleaved on its way out: the first four values 1, 2
    // (real) and 3, 4 (imaginary) become 1, 3, 2, 4. The 0 used further down copies rows as they
    // are.
    bl::scatterTile(out, tile, 4, 1, 4, 1);
    const double want[8] = {1, 3, 2, 4, 5, 7, 6, 8};
    EXPECT_TRUE(std::equal(out, out + 8, want));

    const int32_t rows = 4, cols = 8;
    // The stride counts complex points, so neighbouring rows start 40 doubles apart although only
    // 16 of them belong to the tile. Row 1 of the gathered tile therefore starts at t[16] with the
    // value 40.
    const int64_t stride = 20;
    for (size_t offset : {0, 8})
    {
        GuardedBuffer strided(size_t(rows * stride * 16), offset);
        double* s = strided.doubles();
        for (int64_t i = 0; i < 2 * rows * stride; ++i)
            s[i] = double(i);
        alignas(64) double t[2 * rows * cols];
        bl::gatherTile(s, t, stride, rows, cols);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t k = 0; k < 2 * cols; ++k)
                ASSERT_EQ(t[2 * r * cols + k], double(2 * r * stride + k));
        // Negating the tile tells written values from old ones: in each row of 40 doubles the
        // first 16 must change sign and the 24 in the gap must keep theirs.
        for (double& v : t)
            v = -v;
        bl::scatterTile(s, t, stride, rows, cols, 0);
        for (int64_t i = 0; i < 2 * rows * stride; ++i)
            ASSERT_EQ(s[i], (i % (2 * stride)) < 2 * cols ? -double(i) : double(i)) << i;
        EXPECT_TRUE(strided.guardsIntact());
    }
}

TEST(LargeFftMoves, CopyBytesReproducesEverySizeAndAlignment)
{
    uint8_t one = 3, two = 9;
    // A null pointer on either side yields -8 and a size below 1 yields -6. The destination byte
    // must keep its value through the failed calls.
    EXPECT_EQ(bl::copyBytes(nullptr, &two, 4), -8);
    EXPECT_EQ(bl::copyBytes(&one, nullptr, 1), -8);
    EXPECT_EQ(bl::copyBytes(&one, &two, 0), -6);
    EXPECT_EQ(bl::copyBytes(&one, &two, -5), -6);
    EXPECT_EQ(two, 9);

    const auto copyAll = [](std::initializer_list<int32_t> sizes, std::initializer_list<size_t> offsets) {
        for (int32_t bytes : sizes)
        {
            // The 16 extra bytes let the copy below start at pattern + so for offsets up to 15.
            // Because 131 is odd, the pattern repeats only after 256 bytes, so data shifted by a
            // few bytes cannot compare equal.
            std::vector<uint8_t> pattern(size_t(bytes) + 16);
            for (size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = uint8_t(i * 131 + 7);
            for (size_t so : offsets)
                for (size_t dso : offsets)
                {
                    GuardedBuffer src(size_t(bytes), so), dst(size_t(bytes), dso, 0x5a);
                    std::memcpy(src.data(), pattern.data() + so, size_t(bytes));
                    ASSERT_EQ(bl::copyBytes(src.data(), dst.data(), bytes), 0);
                    ASSERT_EQ(std::memcmp(src.data(), dst.data(), size_t(bytes)), 0) << bytes << " " << so << " " << dso;
                    ASSERT_TRUE(dst.guardsIntact()) << bytes << " " << so << " " << dso;
                }
        }
    };
    std::initializer_list<size_t> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    copyAll({1, 7, 8, 9, 15, 16, 63, 64, 65, 1000}, every);
    // The large size gets only six offsets, 36 copies of 512 KiB, where the small sizes run
    // through all 256 offset pairs.
    copyAll({524288}, {0, 1, 7, 8, 9, 15});

    // A processor whose largest cache (512 KiB, leaf 2) shared by one core makes the same copies stream.
    FakeCpu cpu;
    cpu.set(2, 0, 0x00004301, 0, 0, 0);
    // The threshold is half of one core's share of the cache: 524288 / 1 / 2 = 262144. The three
    // sizes copied next are all above it, and two of them are not multiples of 16, so they leave a
    // tail. They must run before cpu.set changes the cache again.
    EXPECT_EQ(bl::streamingCopyThreshold(), 262144);
    copyAll({524288, 524288 + 16 * 3 + 5, 3 * 262144 + 100}, {0, 1, 8, 15});
    // Four cores share it: a quarter of the cache, halved.
    cpu.set(4, 0, 3u << 26, 0, 0, 0);
    // 524288 / 4 / 2 = 65536.
    EXPECT_EQ(bl::streamingCopyThreshold(), 65536);
    cpu.setVendor("AuthenticAMD", 7);
    EXPECT_EQ(bl::streamingCopyThreshold(), -1);
}

// The reference of the largest orders takes seconds: sanitized builds run two orders (the tile reversal has its
// own test above) and leave the rest to the default build.
TEST(LargeFft, OrdersSixteenToTwentyOneMatchTheReference)
{
    for (int32_t order : kSanitized ? std::vector<int32_t>{16, 18} : std::vector<int32_t>{16, 17, 18, 19, 20, 21})
        checkOrder(order);
}

TEST(LargeFft, OrdersTwentyTwoAndTwentyThreeMatchTheReference)
{
    if (kSanitized)
        GTEST_SKIP() << "run by the default build";
    // Order 22 means m = 21, the first size with the split 8 and 14 in the table test above.
    checkOrder(22);
    checkOrder(23);
}

TEST(LargeFft, UnalignedVectorsGiveTheSameBits)
{
    // Data off the 16-byte grid goes through the work buffer in the block transforms.
    for (int32_t order : {16, 20})
    {
        const size_t N = size_t(1) << order;
        Plan plan(order, 4);
        const std::vector<double> x = randomVector(N, 17);
        std::vector<double> aligned(N);
        ASSERT_EQ(bl::realFftForward(x.data(), aligned.data(), plan.spec, plan.work()), 0);
        // Offset 8 keeps the doubles aligned but takes both vectors off the 16-byte grid. The
        // results must match bit for bit, not just within a tolerance.
        GuardedBuffer src(N * 8, 8), dst(N * 8, 8);
        std::memcpy(src.data(), x.data(), N * 8);
        ASSERT_EQ(bl::realFftForward(src.doubles(), dst.doubles(), plan.spec, plan.work()), 0);
        EXPECT_TRUE(sameBits(dst.doubles(), aligned.data(), N)) << order;
        EXPECT_TRUE(dst.guardsIntact());
        std::vector<double> back(aligned);
        ASSERT_EQ(bl::realFftInverse(back.data(), back.data(), plan.spec, plan.work()), 0);
        ASSERT_EQ(bl::realFftInverse(dst.doubles(), dst.doubles(), plan.spec, plan.work()), 0);
        EXPECT_TRUE(sameBits(dst.doubles(), back.data(), N)) << order;
        // Under flag 4 the round trip returns x itself, so no factor N appears here as it does in
        // checkOrder.
        EXPECT_LE(relativeL2(back, x), 4e-15 * order);
    }
}

TEST(LargeFft, InnerLevelTransformsABitReversedBlockPairSplit)
{
    // The inner level of m = 23 (2^15 points split 4 + 11) on its own, twiddles read from an order-16 table.
    const int32_t md = 15;
    const int64_t M = int64_t(1) << md;
    // A quarter of a 2^16-point sine period plus its end point is 16385 values, which equals M / 2
    // + 1. The 16 spare doubles allow for the 64-byte alignment.
    std::vector<double> sineStore(size_t(M / 2 + 1) + 16);
    double* s = reinterpret_cast<double*>(bl::align64(sineStore.data()));
    bl::buildSineTable(16, s);
    AlignedBlock tables(16 * size_t(M) + 65536);
    dsp::RealFftSpec spec{};
    spec.id = dsp::kSpecId;
    // The spec is filled by hand for level 1 only, so slot 0 must stay null. This call has to
    // precede the allocation of the work block, which takes its size from spec.workSize.
    bl::buildLevelTwiddles(&spec, md, s, 16, 1, tables.p);
    EXPECT_EQ(spec.levelTwiddles[0], nullptr);
    ASSERT_NE(spec.levelTwiddles[1], nullptr);

    std::vector<LComplex> z(static_cast<size_t>(M));
    const std::vector<double> v = randomVector(size_t(2 * M), 99);
    for (int64_t i = 0; i < M; ++i)
        z[size_t(i)] = LComplex(v[2 * i], v[2 * i + 1]);
    const std::vector<LComplex> want = referenceDft(z, -1);
    std::vector<int32_t> bitRev(size_t(M / 4 + 1));
    bl::buildBitReverseTable(md, bitRev.data());
    AlignedBlock data(16 * size_t(M)), work(size_t(spec.workSize));
    // The level transform expects its input already in bit-reversed order.
    bl::largeBitReverse(bitRev.data(), v.data(), data.doubles(), md, work.doubles());
    bl::largeFftForwardLevel(&spec, data.doubles(), md, 1, work.doubles());
    std::vector<double> got(size_t(2 * M)), ref(size_t(2 * M));
    for (int64_t k = 0; k < M; k += 2)
    {
        const double* q = data.doubles() + 2 * k;
        // The level leaves each pair of points as [re0, re1, im0, im1], so the middle two values
        // are exchanged to compare with the interleaved reference.
        got[2 * k] = q[0], got[2 * k + 1] = q[2], got[2 * k + 2] = q[1], got[2 * k + 3] = q[3];
    }
    for (int64_t k = 0; k < M; ++k)
        ref[2 * k] = double(want[size_t(k)].real()), ref[2 * k + 1] = double(want[size_t(k)].imag());
    EXPECT_LE(relativeL2(got, ref), 3e-15 * md);
}

TEST(LargeFft, ScaleFlagsApplyTheFactorOnce)
{
    const int32_t order = 17;
    const size_t N = size_t(1) << order;
    const std::vector<double> x = randomVector(N, 5);
    Plan none(order, 8);
    std::vector<double> plain(N);
    ASSERT_EQ(bl::realFftForward(x.data(), plain.data(), none.spec, none.work()), 0);
    for (int32_t flag : {1, 2, 4})
    {
        Plan plan(order, flag);
        ASSERT_EQ(plan.status, 0);
        std::vector<double> y(N);
        ASSERT_EQ(bl::realFftForward(x.data(), y.data(), plan.spec, plan.work()), 0);
        // Flag 2 leaves the forward transform unscaled and puts the whole factor on the inverse,
        // while flags 1 and 4 apply scaleFactor going forward. In all three cases the round trip
        // must give back x.
        const double f = flag == 2 ? 1.0 : plan.spec->scaleFactor;
        std::vector<double> want(plain);
        for (double& w : want)
            w *= f;
        EXPECT_LE(relativeL2(y, want), 1e-15) << "flag " << flag;
        ASSERT_EQ(bl::realFftInverse(y.data(), y.data(), plan.spec, plan.work()), 0);
        EXPECT_LE(relativeL2(y, x), 4e-15 * order) << "flag " << flag;
    }
    // An impulse at sample 0 transforms to ones at DC, Nyquist and every real part.
    std::vector<double> impulse(N, 0.0);
    impulse[0] = 1.0;
    // The call passes no work buffer and must still succeed.
    ASSERT_EQ(bl::realFftForward(impulse.data(), impulse.data(), none.spec, nullptr), 0);
    // DC and Nyquist fill slots 0 and 1, and bin k then has its real part at 2k and its imaginary
    // part at 2k + 1. Slots 0, 1 and the even ones are therefore 1, the other odd ones 0.
    for (size_t k = 0; k < N; ++k)
        ASSERT_EQ(impulse[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << k;
}

// Orders 24 to 28 need up to about 3.5 GB: run only when ULM_TEST_HUGE_FFT is set.
TEST(LargeFft, HugeOrdersRoundTripWhenOptedIn)
{
    // Only the presence of the variable counts, so setting it to 0 also runs the test.
    if (!std::getenv("ULM_TEST_HUGE_FFT"))
        GTEST_SKIP() << "set ULM_TEST_HUGE_FFT=1 to transform orders 24 to 28";
    checkOrder(24);
    for (int32_t order = 25; order <= 28; ++order)
    {
        const size_t N = size_t(1) << order;
        // Flag 2 keeps the forward transform unscaled, so the peak is N / 2, and the inverse
        // returns the signal itself. The expected spectrum is known in closed form, so no
        // reference transform is needed at these sizes.
        Plan plan(order, 2);
        ASSERT_EQ(plan.status, 0) << order;
        // A cosine at bin k: N/2 at k, zero elsewhere; then back to the signal.
        const size_t k = 12345;
        std::vector<double> x(N);
        // Reducing k * n modulo N in integers keeps the angle within one turn without rounding.
        // The product reaches about 3.3e12 at order 28 and needs a 64-bit size_t.
        for (size_t n = 0; n < N; ++n)
            x[n] = std::cos(6.283185307179586 * double((k * n) % N) / double(N));
        std::vector<double> X(N);
        ASSERT_EQ(bl::realFftForward(x.data(), X.data(), plan.spec, plan.work()), 0);
        double worst = 0;
        for (size_t i = 0; i < N; ++i)
            worst = std::max(worst, std::fabs(X[i] - (i == 2 * k ? double(N / 2) : 0.0)));
        EXPECT_LE(worst, 1e-6 * double(N / 2)) << order;
        ASSERT_EQ(bl::realFftInverse(X.data(), X.data(), plan.spec, plan.work()), 0);
        EXPECT_LE(relativeL2(X, x), 1e-13) << order;
    }
}
