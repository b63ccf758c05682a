// The AVX build's large-order FFT (orders 19 to 28): its plan and tables, the tile moves, the byte copy, the
// transforms' places, alignments and scaling, and the dispatch choosing the build. Orders 25 to 28 run only
// with ULM_TEST_HUGE_FFT (gigabytes of plan and data).
#include <cmath>
#include <cstdlib>
#include <memory>

#include "avx/Avx.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"

using dsptest::BuildPlan;
using dsptest::GuardedBuffer;
using dsptest::log2n;
using dsptest::maxTestOrder;
using dsptest::numberedPoints;
using dsptest::randomVector;
using dsptest::relativeL2;
using dsptest::reverseBits;
using dsptest::round64;
using dsptest::sameBits;
namespace dsp = ulm::dsp;
namespace avx = ulm::dsp::avx;

namespace {

const dsp::SKernelBuild& avxBuild()
{
    for (int32_t i = 0; i < dsp::kKernelBuildCount; ++i)
        if (std::strcmp(dsp::kKernelBuilds[i].name, "avx") == 0)
            return dsp::kKernelBuilds[i];
    std::abort();
}

bool hugeOrders()
{
    return std::getenv("ULM_TEST_HUGE_FFT") != nullptr;
}

// n doubles starting offset bytes past a 64-byte boundary, left uninitialised (the large orders' buffers
// are filled by each case).
struct Doubles
{
    Doubles(size_t n, size_t offset) : storage(new double[n + 16])
    {
        p = reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(round64(storage.get())) + offset);
    }
    std::unique_ptr<double[]> storage;
    double* p;
};

} // namespace

TEST(AvxLargePlan, PairSwapAndBlockTablesHaveTheirExactLayout)
{
    ULM_REQUIRE_BUILD("avx");
    const int32_t fixed[15] = {1020, 924, 876, 780, 756, 660, 612, 516, 504, 408, 360, 264, 240, 144, 96};
    std::vector<int32_t> mem(1024, -1);
    int32_t* t = round64(mem.data());
    EXPECT_EQ(avx::buildPairSwapTable(10, t), t + 272);  // 257 entries, rounded up to 64 bytes
    const int32_t front[8] = {4, 512, 8, 256, 12, 768, 16, 128};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(t[i], front[i]) << i;
    for (int32_t i = 0; i < 240; i += 2)
    {
        EXPECT_EQ(reverseBits(t[i] / 4, 8), t[i + 1] / 4) << i;
        EXPECT_LT(t[i], t[i + 1]) << i;
    }
    EXPECT_EQ(t[240], 0);
    for (int32_t i = 0; i < 15; ++i)
        EXPECT_EQ(t[241 + i], fixed[i]) << i;
    EXPECT_EQ(t[256], 0);
    EXPECT_EQ(avx::buildPairSwapTable(1, t), t);

    // m = 18: 256 entries 32 * rev8(j), the pair-swap table right behind, the end on the next boundary.
    std::vector<int32_t> blocks(2048, -1);
    int32_t* bt = round64(blocks.data());
    EXPECT_EQ(avx::buildBlockBitReverseTable(18, 5, bt), round64(bt + 256 + 257));
    for (int32_t j = 0; j < 256; ++j)
        ASSERT_EQ(bt[j], 32 * reverseBits(j, 8)) << j;
    EXPECT_TRUE(std::equal(t, t + 257, bt + 256));
}

TEST(AvxLargePlan, LayoutWorkSizesAndLevelTablesByOrder)
{
    ULM_REQUIRE_BUILD("avx");
    const int32_t workSizes[10] = {262144, 524288, 1048576, 2097152, 262144,
                                   524288, 1048576, 2097152, 262144, 524288};
    const int32_t last = hugeOrders() ? 28 : std::min(maxTestOrder(), 24);
    for (int32_t order = 19; order <= 28; ++order)
    {
        SCOPED_TRACE(order);
        int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        ASSERT_EQ(avx::realFftGetSizes(order, dsp::ScaleNone, 0, &specBytes, &initBytes, &workBytes), dsp::StatusOk);
        EXPECT_EQ(workBytes, workSizes[order - 19] + 64);
        if (order > last)
            continue;
        // The worst start the sizes allow for (one byte past a 64-byte boundary), guard bytes behind.
        GuardedBuffer mem(size_t(specBytes), 1);
        std::vector<uint8_t> init(static_cast<size_t>(initBytes));
        dsp::RealFftSpec* spec = nullptr;
        ASSERT_EQ(avx::realFftInit(&spec, order, dsp::ScaleNone, 0, mem.data(), init.data()), dsp::StatusOk);
        init = {};
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(spec);
        EXPECT_EQ(rec, mem.data() + 63);
        EXPECT_EQ(spec->workSize, workSizes[order - 19]);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(spec->bitReverse), rec + 136);
        EXPECT_EQ(spec->planTables[0], nullptr);
        EXPECT_EQ(spec->planTables[1], nullptr);
        EXPECT_EQ(spec->levelTwiddles[2], nullptr);
        const int32_t m = order - 1;
        const auto* mid = reinterpret_cast<const uint8_t*>(spec->midTwiddles);
        const auto* level0 = reinterpret_cast<const uint8_t*>(spec->levelTwiddles[0]);
        const auto* recomb = reinterpret_cast<const uint8_t*>(spec->recombTable);
        if (order == 19)
        {
            EXPECT_EQ(mid, rec + 2240);
        }
        const int32_t innermost = m - avx::kSplitShift[m] > avx::kLargeRowOrderLast
                                      ? m - avx::kSplitShift[m] - avx::kSplitShift[m - avx::kSplitShift[m]]
                                      : m - avx::kSplitShift[m];
        if (order <= 26)
        {
            EXPECT_EQ(spec->levelTwiddles[1], nullptr);
            EXPECT_EQ(level0, mid + 16 * (int64_t(1) << innermost));
        }
        else
        {
            // The inner level's table first, with its reservation, then level 0's.
            const auto* level1 = reinterpret_cast<const uint8_t*>(spec->levelTwiddles[1]);
            EXPECT_EQ(level1, mid + 16 * (int64_t(1) << innermost));
            EXPECT_EQ(level0, level1 + 8 * (int64_t(1) << (m - 8)));
        }
        EXPECT_EQ(recomb, level0 + 8 * (int64_t(1) << m));
        const int64_t N = int64_t(1) << order;
        EXPECT_LE(reinterpret_cast<const uint8_t*>(spec->twiddleTable) + N / 128 + 8192, mem.data() + specBytes);
        EXPECT_TRUE(mem.guardsIntact());

        // The first record of every level table: cos 0 = 1 and -sin 0 = +0 for column 0, then columns 1 to 3
        // of the first pass, whose length is radix * L.
        for (int32_t level = 0; level < 2 && spec->levelTwiddles[level]; ++level)
        {
            const int32_t lm = level == 0 ? m : m - avx::kSplitShift[m];
            const int32_t k = avx::kSplitShift[lm];
            const double Z = double(int64_t(k == 4 ? 4 : 8) << (lm - k));
            const double* r = spec->levelTwiddles[level];
            EXPECT_EQ(r[0], 1.0) << "level " << level;
            EXPECT_EQ(r[4], 0.0) << "level " << level;
            EXPECT_FALSE(std::signbit(r[4])) << "level " << level;
            for (int32_t c = 1; c < 4; ++c)
            {
                EXPECT_NEAR(r[c], std::cos(2 * M_PI * c / Z), 2e-16) << "level " << level << " column " << c;
                EXPECT_NEAR(r[4 + c], -std::sin(2 * M_PI * c / Z), 2e-16) << "level " << level << " column " << c;
            }
        }
    }
}

TEST(AvxLargePieces, TilePermutationAndTheBlockMoves)
{
    ULM_REQUIRE_BUILD("avx");
    std::vector<int32_t> pairs(512);
    avx::buildPairSwapTable(10, pairs.data());
    std::vector<double> tile = numberedPoints(1024);
    avx::bitReverseBlock(tile.data(), 1024, pairs.data());
    for (int64_t i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(tile[size_t(2 * i)], double(reverseBits(i, 10))) << i;
        ASSERT_EQ(tile[size_t(2 * i + 1)], -double(reverseBits(i, 10))) << i;
    }

    // 16 bytes off a 32-byte boundary on both sides: gather 8 points a step, scatter back plain and
    // interleaving quad-split blocks.
    const int32_t stride = 96, rows = 4, cols = 16;
    const std::vector<double> values = numberedPoints(int64_t(stride) * rows);
    GuardedBuffer big(values.size() * 8, 16), group(size_t(rows) * cols * 16, 16);
    std::memcpy(big.data(), values.data(), values.size() * 8);
    avx::gatherBlock(big.doubles() + 2 * 24, group.doubles(), stride, rows, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            ASSERT_EQ(group.doubles()[2 * (r * cols + c)], double(r * stride + 24 + c));
    GuardedBuffer out(values.size() * 8, 16);
    std::memset(out.data(), 0, values.size() * 8);
    avx::scatterBlock(out.doubles() + 2 * 8, group.doubles(), stride, rows, cols, 0);
    avx::scatterBlock(out.doubles() + 2 * 48, group.doubles(), stride, rows, cols, 1);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
        {
            const double* g = group.doubles() + 2 * (r * cols + c);
            const double* plain = out.doubles() + 2 * (r * stride + 8 + c);
            EXPECT_EQ(plain[0], g[0]);
            EXPECT_EQ(plain[1], g[1]);
            // Block b of 4 points (re 0..3, im 0..3) read as interleaved point c.
            const double* block = group.doubles() + 2 * (r * cols + c / 4 * 4);
            const double* inter = out.doubles() + 2 * (r * stride + 48 + c);
            EXPECT_EQ(inter[0], block[c % 4]);
            EXPECT_EQ(inter[1], block[4 + c % 4]);
        }
    EXPECT_TRUE(big.guardsIntact());
    EXPECT_TRUE(group.guardsIntact());
    EXPECT_TRUE(out.guardsIntact());
}

TEST(AvxLargePieces, CopyBytesEqualsMemcpyAtEveryOffsetPair)
{
    ULM_REQUIRE_BUILD("avx");
    uint8_t a[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9};
    EXPECT_EQ(avx::copyBytes(nullptr, d, 4), dsp::StatusNullPointer);
    EXPECT_EQ(avx::copyBytes(a, nullptr, 4), dsp::StatusNullPointer);
    EXPECT_EQ(avx::copyBytes(nullptr, nullptr, 0), dsp::StatusNullPointer);
    EXPECT_EQ(avx::copyBytes(a, d, 0), dsp::StatusBadLength);
    EXPECT_EQ(avx::copyBytes(a, d, -5), dsp::StatusBadLength);
    EXPECT_EQ(d[0], 9);

    const int32_t kLarge = (1 << 20) + 3;
    GuardedBuffer source(size_t(kLarge) + 8);
    for (int32_t i = 0; i < kLarge + 8; ++i)
        source.data()[i] = uint8_t(i * 13 + (i >> 9) + 5);
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 300; ++n)
        sizes.push_back(n);
    for (int32_t n : {16383, 16384, 16385, 32767, 32768, 32769, kLarge})
        sizes.push_back(n);
    for (int32_t n : sizes)
        for (size_t so = 0; so < 8; ++so)
            for (size_t dso = 0; dso < 8; ++dso)
            {
                GuardedBuffer dst(size_t(n), dso);
                ASSERT_EQ(avx::copyBytes(source.data() + so, dst.data(), n), dsp::StatusOk);
                ASSERT_EQ(std::memcmp(dst.data(), source.data() + so, size_t(n)), 0)
                    << n << " bytes, offsets " << so << " and " << dso;
                ASSERT_TRUE(dst.guardsIntact()) << n << " bytes, offsets " << so << " and " << dso;
            }
}

namespace {

// ||got - want|| / ||want|| with want given element by element (no second vector of the huge orders' size).
template <typename Want>
double relativeError(const std::vector<double>& got, Want want)
{
    long double err = 0, norm = 0;
    for (size_t i = 0; i < got.size(); ++i)
    {
        const long double w = want(i), d = got[i] - w;
        err += d * d, norm += w * w;
    }
    return double(std::sqrt(err / norm));
}

// The spectra of a few signals with exact transforms (N = 2^order real samples, packed: X[0] DC, X[1]
// Nyquist, then re, im of bins 1 to N/2 - 1), forward and inverse, against their analytic values.
void expectAnalyticSpectra(const dsp::SKernelBuild& build, int32_t order)
{
    SCOPED_TRACE(order);
    const size_t n = size_t(1) << order;
    const double N = double(n);
    BuildPlan plan(build, order, dsp::ScaleNone);
    ASSERT_EQ(plan.status, dsp::StatusOk);
    const double bound = 2e-15 * log2n(order);
    std::vector<double> x(n, 0.0), X(n);
    // An impulse at 0: every bin 1.
    x[0] = 1.0;
    ASSERT_EQ(build.realFftForward(x.data(), X.data(), plan.spec, plan.work()), dsp::StatusOk);
    EXPECT_LE(relativeError(X, [](size_t k) { return k < 2 || k % 2 == 0 ? 1.0 : 0.0; }), bound) << "impulse";
    // Cosine of bin 5 plus sine of bin 1.
    for (size_t j = 0; j < n; ++j)
        x[j] = std::cos(2 * M_PI * double(5 * j % n) / N) + std::sin(2 * M_PI * double(j) / N);
    ASSERT_EQ(build.realFftForward(x.data(), X.data(), plan.spec, plan.work()), dsp::StatusOk);
    EXPECT_LE(relativeError(X, [&](size_t k) { return k == 10 ? N / 2 : k == 3 ? -N / 2 : 0.0; }), bound)
        << "cosine of bin 5 plus sine of bin 1";
    // Inverses: bin 3 of real part 1 gives 2 cos(2*pi*3j/N); DC and Nyquist together give 1 + (-1)^j.
    std::fill(X.begin(), X.end(), 0.0);
    X[6] = 1.0;
    ASSERT_EQ(build.realFftInverse(X.data(), x.data(), plan.spec, plan.work()), dsp::StatusOk);
    EXPECT_LE(relativeError(x, [&](size_t j) { return 2 * std::cos(2 * M_PI * double(3 * j % n) / N); }), bound)
        << "inverse of bin 3";
    std::fill(X.begin(), X.end(), 0.0);
    X[0] = 1.0, X[1] = 1.0;
    ASSERT_EQ(build.realFftInverse(X.data(), x.data(), plan.spec, plan.work()), dsp::StatusOk);
    EXPECT_LE(relativeError(x, [](size_t j) { return j % 2 ? 0.0 : 2.0; }), bound) << "inverse of DC and Nyquist";
}

} // namespace

TEST(AvxLargeFft, AnalyticSpectraAcrossTheShapes)
{
    ULM_REQUIRE_BUILD("avx");
    // 16 rows and two passes (19; the reference suite has 19 to 22), 256 rows and three passes (23, 24); the
    // recursion with the huge orders.
    std::vector<int32_t> orders = {19, 23, 24};
    if (hugeOrders())
        orders.insert(orders.end(), {27, 28});
    for (int32_t order : orders)
        if (order <= maxTestOrder())
            expectAnalyticSpectra(avxBuild(), order);
}

TEST(AvxLargeFft, PlacesAlignmentsAndScalingGiveTheSameResult)
{
    ULM_REQUIRE_BUILD("avx");
    const dsp::SKernelBuild& build = avxBuild();
    // Out of place, orders up to 23 gather their tiles from the source and from 24 on copy first; 19 has
    // 16 rows and two column passes, 24 has 256 rows and three.
    std::vector<int32_t> orders = {19, 24};
    if (hugeOrders())
        orders.push_back(26);
    for (int32_t order : orders)
    {
        if (order > maxTestOrder())
            continue;
        SCOPED_TRACE(order);
        const size_t n = size_t(1) << order;
        const std::vector<double> x = randomVector(n, 900 + order);
        BuildPlan plan(build, order, dsp::ScaleNone);
        ASSERT_EQ(plan.status, dsp::StatusOk);
        Doubles src(n, 0), dst(n, 0), inPlace(n, 16), dstOff(n, 48);
        for (bool forward : {true, false})
        {
            const auto run = [&](const BuildPlan& p, const double* from, double* to) {
                uint8_t* work = const_cast<BuildPlan&>(p).work();
                return forward ? build.realFftForward(from, to, p.spec, work)
                               : build.realFftInverse(from, to, p.spec, work);
            };
            const char* dir = forward ? "forward" : "inverse";
            std::memcpy(src.p, x.data(), n * 8);
            ASSERT_EQ(run(plan, src.p, dst.p), dsp::StatusOk);
            EXPECT_TRUE(sameBits(src.p, x.data(), n)) << dir << ": the source changed";
            // In place, and both sides 16 bytes off a 32-byte boundary.
            std::memcpy(inPlace.p, x.data(), n * 8);
            ASSERT_EQ(run(plan, inPlace.p, inPlace.p), dsp::StatusOk);
            EXPECT_TRUE(sameBits(inPlace.p, dst.p, n)) << dir << " in place";
            double* srcOff = inPlace.p;
            std::memcpy(srcOff, x.data(), n * 8);
            ASSERT_EQ(run(plan, srcOff, dstOff.p), dsp::StatusOk);
            EXPECT_TRUE(sameBits(dstOff.p, dst.p, n)) << dir << " off alignment";
            EXPECT_TRUE(sameBits(srcOff, x.data(), n)) << dir << ": the source changed";
            // The scaled direction: the unscaled result times 1/N, scaled once (on the innermost rows, whatever
            // the shape above them).
            if (order > 22)
                continue;
            BuildPlan scaled(build, order, forward ? dsp::ScaleForward : dsp::ScaleInverse);
            ASSERT_EQ(scaled.status, dsp::StatusOk);
            std::vector<double> got(n), want(dst.p, dst.p + n);
            for (double& v : want)
                v /= double(n);
            ASSERT_EQ(run(scaled, x.data(), got.data()), dsp::StatusOk);
            EXPECT_LE(relativeL2(got, want), 1e-14) << dir << " scaled";
        }
    }
}

TEST(AvxLargeFft, ThisProcessorSelectsTheAvxBuild)
{
    ULM_REQUIRE_BUILD("avx");
    dsp::setCpuSource(nullptr);
    dsp::init();
    EXPECT_EQ(dsp::kernelVariant.load(), 4);
    EXPECT_STREQ(dsp::buildForSlot(4).name, "avx");
    EXPECT_EQ(dsp::buildForSlot(4).realFftInit, &avx::realFftInit);
    // An order-20 transform through the public entries is the build's own.
    const size_t n = size_t(1) << 20;
    int32_t s = 0, i = 0, w = 0;
    ASSERT_EQ(dsp::realFftGetSizes(20, dsp::ScaleNone, 0, &s, &i, &w), dsp::StatusOk);
    std::vector<uint8_t> mem(static_cast<size_t>(s)), init(static_cast<size_t>(i)), work(static_cast<size_t>(w));
    dsp::RealFftSpec* spec = nullptr;
    ASSERT_EQ(dsp::realFftInit(&spec, 20, dsp::ScaleNone, 0, mem.data(), init.data()), dsp::StatusOk);
    const std::vector<double> x = randomVector(n, 4);
    std::vector<double> viaDispatch(n), viaBuild(n);
    ASSERT_EQ(dsp::realFftForward(x.data(), viaDispatch.data(), spec, work.data()), dsp::StatusOk);
    ASSERT_EQ(avx::realFftForward(x.data(), viaBuild.data(), spec, work.data()), dsp::StatusOk);
    EXPECT_TRUE(sameBits(viaDispatch.data(), viaBuild.data(), n));
}
