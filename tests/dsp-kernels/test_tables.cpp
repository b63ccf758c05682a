// Set-up tables and the memory utilities: sine, bit-reversal, stage twiddles, recombination blocks, zero fill
// and scaling.
#include "baseline/Baseline.h"
#include "dsp_test_support.h"

using dsptest::FakeCpu;
using dsptest::GuardedBuffer;
using dsptest::sameBits;
namespace bl = ulm::dsp::baseline;

TEST(Tables, StaticSineTableIsWithinOneUnitOfTheExactSine)
{
    for (int k = 0; k <= 256; ++k)
    {
        const long double exact = sinl(2.0L * 3.141592653589793238462643383279502884L * k / 1024.0L);
        const double v = ulm::dsp::quarterSineTable[k];
        // The allowance is the gap from v up to the next double, so it follows the size of the
        // entry: about 2.2e-16 at k = 256, where v is 1, and next to nothing at k = 0.
        EXPECT_LE(std::fabs((long double)v - exact), (long double)std::nextafter(v, 2.0) - v) << k;
    }
    EXPECT_EQ(ulm::dsp::quarterSineTable[0], 0.0);
    EXPECT_EQ(ulm::dsp::quarterSineTable[256], 1.0);
}

TEST(Tables, BuiltSineTablesTakeSineAndCosineBranches)
{
    // Order 11 needs 2^11 / 4 + 1 = 513 doubles; the rest of the 600 leaves room to move the start
    // and the end up to an aligned address.
    std::vector<double> mem(600);
    double* s = reinterpret_cast<double*>(bl::align64(mem.data()));
    const uint8_t* end = bl::buildSineTable(11, s);
    EXPECT_EQ(end, bl::align64(s + 513));
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[256], std::sin(256 * (6.283185307179586 / 2048)));
    EXPECT_EQ(s[512], 1.0);
    // Past the midpoint an entry is expected as the cosine of the complement, so entry 300 is
    // compared with cos(212 * step). The comparison is exact, and the sine of the same angle might
    // round differently.
    EXPECT_EQ(s[300], std::cos((512 - 300) * (6.283185307179586 / 2048)));
    // Small orders take every 2^(10 - order)-th static entry.
    bl::buildSineTable(8, s);
    // For order 8 the stride is 2^(10 - 8) = 4, so entry 1 is static entry 4 and entry 64 is
    // static entry 256, which is 1.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(s[k], ulm::dsp::quarterSineTable[4 * k]);
    EXPECT_EQ(s[64], 1.0);
}

TEST(Tables, BitReverseTableOfSixteenPoints)
{
    int32_t table[32];
    const uint8_t* end = bl::buildBitReverseTable(4, table);
    // The first four values are 0 to 3 with three bits reversed: 1 (001) becomes 4 (100) and 3
    // (011) becomes 6 (110). A fifth value of 0 follows them and counts towards the end pointer.
    EXPECT_EQ(std::vector<int32_t>(table, table + 5), (std::vector<int32_t>{0, 4, 2, 6, 0}));
    EXPECT_EQ(end, bl::align64(table + 5));
    EXPECT_EQ(bl::buildBitReverseTable(1, table), reinterpret_cast<uint8_t*>(table));
}

TEST(Tables, StageTwiddlesHoldOneRecordPerPositionPairAndPass)
{
    // 64 points: plan 4, 4 (L 4), 4 (L 16): a radix-4 segment of 2 records then one of 8 records.
    std::vector<double> mem(1024 + 8, -7.0);
    double* out = reinterpret_cast<double*>(bl::align64(mem.data()));
    const uint8_t* end = bl::buildStageTwiddles(6, ulm::dsp::quarterSineTable, 10, out);
    // The end lies 16 bytes per point past the start, 1024 bytes here, although the ten records of
    // 12 doubles fill only 960 of them.
    EXPECT_EQ(end, bl::align64(reinterpret_cast<uint8_t*>(out) + 16 * 64));
    const double pi = 3.141592653589793;
    // Each group of four doubles serves positions k and k + 1 together: both cosines first, then
    // both negated sines.
    auto check = [&](const double* entry, int p, int k, int Lp) {
        EXPECT_NEAR(entry[0], std::cos(2 * pi * p * k / Lp), 4e-16);
        EXPECT_NEAR(entry[1], std::cos(2 * pi * p * (k + 1) / Lp), 4e-16);
        EXPECT_NEAR(entry[2], -std::sin(2 * pi * p * k / Lp), 4e-16);
        EXPECT_NEAR(entry[3], -std::sin(2 * pi * p * (k + 1) / Lp), 4e-16);
    };
    const double* e = out;
    for (int k = 0; k < 4; k += 2)
        for (int p = 1; p < 4; ++p, e += 4)
            check(e, p, k, 16);
    for (int k = 0; k < 16; k += 2)
        for (int p = 1; p < 4; ++p, e += 4)
            check(e, p, k, 64);
    // Every stored value is a table entry or its negation.
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[2], -0.0);
    EXPECT_EQ(bl::buildStageTwiddles(3, ulm::dsp::quarterSineTable, 10, out), reinterpret_cast<uint8_t*>(out));
}

TEST(Tables, OrderSixForwardRecombinationEndsAtBinSixteen)
{
    std::vector<double> mem(200);
    double* out = reinterpret_cast<double*>(bl::align64(mem.data()));
    const uint8_t* end = bl::buildForwardRecombination(6, ulm::dsp::quarterSineTable, 10, out);
    // 256 bytes are eight blocks of four doubles, block b covering bins 2b + 1 and 2b + 2.
    EXPECT_EQ(end, reinterpret_cast<uint8_t*>(out) + 256);
    // Block 7 covers bins 15 and 16; bin 16 is a quarter turn.
    EXPECT_EQ(out[28 + 1], 0.0);
    EXPECT_EQ(out[28 + 3], 0.0);
    // Bin 1 of 64 points lies 1024 / 64 = 16 steps into the static table, so its cosine is entry
    // 256 - 16 and its sine entry 16.
    EXPECT_EQ(out[0], 0.5 * ulm::dsp::quarterSineTable[256 - 16]);
    EXPECT_EQ(out[2], 0.5 - 0.5 * ulm::dsp::quarterSineTable[16]);
}

TEST(MemoryOps, ZeroFillClearsExactlyTheBytesAtEveryAlignment)
{
    for (int32_t bytes : {1, 3, 7, 8, 15, 16, 17, 63, 64, 65, 200, 524289})
        for (size_t offset = 0; offset < 16; ++offset)
        {
            GuardedBuffer buf(size_t(bytes), offset);
            ASSERT_EQ(bl::zeroBytes(buf.data(), bytes), 0);
            for (int32_t i = 0; i < bytes; ++i)
                ASSERT_EQ(buf.data()[i], 0) << bytes << " bytes at offset " << offset << ", byte " << i;
            ASSERT_TRUE(buf.guardsIntact()) << bytes << " bytes at offset " << offset;
        }
    // A null pointer gives -8 and a length of zero or less gives -6, in both cases without
    // writing.
    EXPECT_EQ(bl::zeroBytes(nullptr, 5), -8);
    uint8_t one = 9;
    EXPECT_EQ(bl::zeroBytes(&one, 0), -6);
    EXPECT_EQ(bl::zeroBytes(&one, -3), -6);
    EXPECT_EQ(one, 9);
    EXPECT_EQ(bl::zeroDoubles(nullptr, 1), -8);
}

TEST(MemoryOps, LargeFillsStreamWhenTheCacheIsSmaller)
{
    FakeCpu cpu;
    // A processor whose leaf 2 reports a 512 KiB cache (descriptor 0x43).
    cpu.set(2, 0, 0x00004301, 0, 0, 0);
    EXPECT_EQ(bl::streamingCacheSize(), 524288);
    for (size_t offset : {0, 1, 8, 13})
    {
        GuardedBuffer buf(524289 + 40, offset);
        // The call count must rise during the fill, which shows that the cache size is not
        // remembered from an earlier call.
        const int before = cpu.calls.load();
        ASSERT_EQ(bl::zeroBytes(buf.data(), 524289 + 40), 0);
        EXPECT_GT(cpu.calls.load(), before) << "the size is asked afresh";
        for (int32_t i = 0; i < 524289 + 40; ++i)
            ASSERT_EQ(buf.data()[i], 0) << i;
        EXPECT_TRUE(buf.guardsIntact());
    }
    // Another vendor: no streaming decision from descriptors.
    cpu.setVendor("AuthenticAMD", 7);
    EXPECT_EQ(bl::streamingCacheSize(), -1);
}

TEST(MemoryOps, ScaleKeepsBitsForOneAndClearsForZero)
{
    const uint64_t payload = 0x7ff8000000abcdefull;
    double nan;
    std::memcpy(&nan, &payload, 8);
    std::vector<double> v = {nan, 1.5, -2.0, INFINITY, 3.0, -0.0, 7.0};
    const std::vector<double> orig(v);
    EXPECT_EQ(bl::scaleDoubles(v.data(), int32_t(v.size()), 1.0), 0);
    // Bits are compared because a NaN is unequal to itself and -0.0 equals 0.0, so == could not
    // show that the payload and the sign survived.
    EXPECT_TRUE(sameBits(v.data(), orig.data(), v.size()));
    for (double zero : {0.0, -0.0})
    {
        v = orig;
        EXPECT_EQ(bl::scaleDoubles(v.data(), int32_t(v.size()), zero), 0);
        // Plain multiplication would leave NaN for the NaN and infinity entries and -0.0 for some
        // others, so a zero factor of either sign has to store +0.0 outright.
        for (double x : v)
            EXPECT_TRUE(x == 0.0 && !std::signbit(x));
    }
    EXPECT_EQ(bl::scaleDoubles(nullptr, 3, 2.0), -8);
    EXPECT_EQ(bl::scaleDoubles(v.data(), 0, 2.0), -6);
    // Every length and alignment multiplies each element exactly once.
    for (int32_t n = 1; n < 20; ++n)
        for (size_t offset : {0, 8})
        {
            GuardedBuffer buf(size_t(n) * 8, offset);
            for (int32_t i = 0; i < n; ++i)
                buf.doubles()[i] = 1.0 + i;
            bl::multiplyDoubles(buf.doubles(), n, 0.5);
            // Halving these small integers is exact, so equality holds; an element scaled twice
            // would show a quarter of its value.
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(buf.doubles()[i], 0.5 * (1.0 + i)) << n << " " << offset;
            ASSERT_TRUE(buf.guardsIntact());
        }
}
