// The real FFT entries of every build the processor can run: sizes, set-up, statuses, accuracy, scaling and
// work buffers.
#include "KernelBuilds.h"
#include "baseline/Baseline.h"
#include "dsp_test_support.h"
#include "support/rt_counter.h"

using namespace dsptest;
namespace dsp = ulm::dsp;

namespace {

// A set-up record with its memory, made by one build.
struct Plan
{
    // The header and tables that setup points to live inside setupMem, so a Plan must stay alive
    // for as long as its setup is used, and a copied Plan would still point into the memory of the
    // first.
    std::vector<uint8_t> setupMem, initMem, workMem;
    dsp::SRealFftSetup* setup = nullptr;
    int32_t status = 0;

    // The sizes are asked for first and the buffers get exactly those byte counts, so no spare
    // byte hides a size reported too small. When either call fails, status holds its code, so a
    // test must look at status before it uses setup.
    Plan(const dsp::SKernelBuild& build, int32_t order, int32_t flag)
    {
        int32_t setupBytes = 0, initBytes = 0, workBytes = 0;
        status = build.realFftGetSizes(order, flag, 1, &setupBytes, &initBytes, &workBytes);
        if (status != 0)
            return;
        setupMem.resize(setupBytes);
        initMem.resize(initBytes);
        workMem.resize(workBytes);
        status = build.realFftInit(&setup, order, flag, 1, setupMem.data(), initBytes ? initMem.data() : nullptr);
    }
    uint8_t* work() { return workMem.empty() ? nullptr : workMem.data(); }
};

// The builds this processor runs; a test over them skips none silently: an unavailable build is reported.
std::vector<const dsp::SKernelBuild*> runnableBuilds()
{
    uint64_t features = 0;
    dsp::getCpuFeatureMask(&features);
    std::vector<const dsp::SKernelBuild*> builds;
    for (int32_t i = 0; i < dsp::kKernelBuildCount; ++i)
    {
        const dsp::SKernelBuild& b = dsp::kKernelBuilds[i];
        // All the required bits must be present, not just one of them: with features 0b010 and
        // required 0b110 the masked value is 0b010, so the build is left out. A build that
        // requires 0 passes on any processor.
        if ((features & b.requiredFeatures) == b.requiredFeatures)
            builds.push_back(&b);
        else
            std::printf("skipping build %s: the processor lacks its features\n", b.name);
    }
    return builds;
}

struct SizeRow
{
    int32_t order, setup, init, work;
};

// For orders 7 to 15 the work size is 8 bytes for each of the 2^order values plus 64 for
// alignment: order 7 gives 128 * 8 + 64 = 1088. From order 16 it drops to 32832 and no longer
// follows that rule. The init size starts at order 11, with 520 doubles plus 64 bytes: 4160 + 64 =
// 4224.
const SizeRow kSizes[] = {
    {0, 200, 0, 0},           {1, 200, 0, 0},           {2, 200, 0, 0},
    {3, 200, 0, 0},           {4, 200, 0, 0},           {5, 200, 0, 0},
    {6, 768, 0, 0},           {7, 2496, 0, 1088},       {8, 4608, 0, 2112},
    {9, 8832, 0, 4160},       {10, 17280, 0, 8256},     {11, 34176, 4224, 16448},
    {12, 67968, 8320, 32832}, {13, 135552, 16512, 65600}, {14, 270720, 32896, 131136},
    {15, 541056, 65664, 262208}, {16, 852352, 131200, 32832}, {17, 1704320, 262272, 65600},
    {18, 1331584, 524416, 131136}, {19, 2646400, 1048704, 262208}, {20, 4363136, 2097280, 131136},
    {21, 8705408, 4194432, 262208}, {22, 16996736, 8388736, 262208}, {23, 33972608, 16777344, 262208},
    {24, 67694976, 33554560, 262208}, {25, 135369088, 67108992, 262208}, {26, 270717312, 134217856, 262208},
    {27, 541413760, 268435584, 262208}, {28, 1082413440, 536871040, 262208},
};

void* failingAllocate(size_t)
{
    return nullptr;
}

} // namespace

TEST(RealFft, SizesReproduceTheWholeTable)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
        for (const SizeRow& row : kSizes)
            for (int32_t flag : {1, 2, 4, 8})
            {
                // The outputs start at -1 because many rows expect 0, and a size that was never
                // written would then pass unnoticed.
                int32_t setup = -1, init = -1, work = -1;
                ASSERT_EQ(build->realFftGetSizes(row.order, flag, 1, &setup, &init, &work), 0);
                EXPECT_EQ(setup, row.setup) << build->name << " order " << row.order;
                EXPECT_EQ(init, row.init) << build->name << " order " << row.order;
                EXPECT_EQ(work, row.work) << build->name << " order " << row.order;
            }
}

TEST(RealFft, StatusesComeInTheirOrder)
{
    int32_t s = 0, i = 0, w = 0;
    // Calls that break two rules at once show which check runs first. Orders 31 and -1 are refused
    // before the pointers are looked at, while 29 gets past that check: it gives -8 with null
    // pointers, -16 with the bad flag 3, and -15 only when all else is right.
    EXPECT_EQ(dsp::realFftGetSizes(31, 1, 1, nullptr, nullptr, nullptr), -15);
    EXPECT_EQ(dsp::realFftGetSizes(-1, 1, 1, nullptr, nullptr, nullptr), -15);
    EXPECT_EQ(dsp::realFftGetSizes(29, 1, 1, nullptr, nullptr, nullptr), -8);
    EXPECT_EQ(dsp::realFftGetSizes(29, 1, 1, &s, &i, &w), -15);
    EXPECT_EQ(dsp::realFftGetSizes(5, 3, 1, &s, &i, &w), -16);
    EXPECT_EQ(dsp::realFftGetSizes(29, 3, 1, &s, &i, &w), -16);

    std::vector<uint8_t> mem(100000);
    dsp::SRealFftSetup* setup = nullptr;
    EXPECT_EQ(dsp::realFftInit(nullptr, 5, 8, 1, mem.data(), nullptr), -8);
    EXPECT_EQ(dsp::realFftInit(&setup, 29, 8, 1, mem.data(), nullptr), -15);
    EXPECT_EQ(dsp::realFftInit(&setup, 5, 8, 1, nullptr, nullptr), -8);
    EXPECT_EQ(setup, nullptr);
    // Order 11 is the first that needs the init buffer.
    EXPECT_EQ(dsp::realFftInit(&setup, 10, 8, 1, mem.data(), nullptr), 0);
    // Order 10 has just succeeded in the same memory, so a valid header lies there when this call
    // starts. After the failure the transform below must answer -17 for that memory and not accept
    // it.
    EXPECT_EQ(dsp::realFftInit(&setup, 11, 8, 1, mem.data(), nullptr), -8);
    {
        // The header written before the missing init buffer was found is not left looking valid.
        auto* partial = reinterpret_cast<dsp::SRealFftSetup*>(ulm::dsp::baseline::align64(mem.data()));
        std::vector<double> x(2048), y(2048);
        EXPECT_EQ(dsp::realFftForward(x.data(), y.data(), partial, nullptr), -17);
    }

    // A refused flag leaves a header the transforms refuse.
    setup = nullptr;
    EXPECT_EQ(dsp::realFftInit(&setup, 4, 3, 1, mem.data(), nullptr), -16);
    EXPECT_EQ(setup, nullptr);
    auto* failed = reinterpret_cast<dsp::SRealFftSetup*>(ulm::dsp::baseline::align64(mem.data()));
    // The order is already stored when the flag is refused, so the header is partly written. An
    // ident of 0 goes with that state, and both transforms return -17 for it, while a null setup
    // is told apart by -8.
    EXPECT_EQ(failed->ident, 0u);
    EXPECT_EQ(failed->order, 4);
    double x[16] = {}, y[16] = {};
    EXPECT_EQ(dsp::realFftForward(x, y, failed, nullptr), -17);
    EXPECT_EQ(dsp::realFftInverse(x, y, failed, nullptr), -17);
    EXPECT_EQ(dsp::realFftForward(x, y, nullptr, nullptr), -8);

    ASSERT_EQ(dsp::realFftInit(&setup, 4, 8, 1, mem.data(), nullptr), 0);
    EXPECT_EQ(dsp::realFftForward(nullptr, y, setup, nullptr), -8);
    EXPECT_EQ(dsp::realFftForward(x, nullptr, setup, nullptr), -8);
    EXPECT_EQ(dsp::realFftInverse(nullptr, y, setup, nullptr), -8);
}

TEST(RealFft, HeaderCarriesFlagsFactorAndWork)
{
    struct Case
    {
        int32_t flag;
        uint32_t fwd, inv;
        double factor;
    };
    // With N = 1024, flag 1 scales the forward transform by 1/N, flag 2 the inverse by 1/N, and
    // flag 4 both by 1/sqrt(N) = 1/32. Flag 8 scales neither and stores 0 as its factor. All these
    // are exact in binary, so the factor is compared with plain equality.
    const Case cases[] = {{8, 0, 0, 0.0}, {1, 1, 0, 1.0 / 1024}, {2, 0, 1, 1.0 / 1024}, {4, 1, 1, 1.0 / 32}};
    for (const Case& c : cases)
    {
        Plan plan(dsp::buildForSlot(0), 10, c.flag);
        ASSERT_EQ(plan.status, 0);
        EXPECT_EQ(plan.setup->ident, 9u);
        EXPECT_EQ(plan.setup->order, 10);
        EXPECT_EQ(plan.setup->forwardScaled, c.fwd);
        EXPECT_EQ(plan.setup->inverseScaled, c.inv);
        EXPECT_EQ(plan.setup->factor, c.factor);
        EXPECT_EQ(plan.setup->hint, 1u);
        // The header keeps the bytes the transform itself uses, 1024 * 8 = 8192, without the 64
        // bytes for alignment that the size call adds to reach 8256.
        EXPECT_EQ(plan.setup->workBytes, 8192);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plan.setup) % 64, 0u);
    }
    Plan six(dsp::buildForSlot(0), 6, 8);
    EXPECT_EQ(six.setup->workBytes, 0);
}

TEST(RealFft, OrdersZeroToFifteenMatchTheReference)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
        for (int32_t order = 0; order <= 15; ++order)
        {
            const size_t n = size_t(1) << order;
            Plan plan(*build, order, 8);
            ASSERT_EQ(plan.status, 0) << order;
            const std::vector<double> x = randomVector(n, 1000 + order);
            std::vector<double> X(n), back(n);
            ASSERT_EQ(build->realFftForward(x.data(), X.data(), plan.setup, plan.work()), 0);
            // The bound grows with the order, as rounding errors add up from pass to pass: order
            // 15 may reach 3e-14. At order 0 it is 0, so the one-point transform must return its
            // input exactly.
            const double bound = 2e-15 * order;
            EXPECT_LE(relativeL2(X, referencePacked(x)), bound) << build->name << " forward order " << order;
            ASSERT_EQ(build->realFftInverse(X.data(), back.data(), plan.setup, plan.work()), 0);
            // The inverse is judged against the reference inverse of the computed X, not against
            // x, so the error of the forward transform does not count a second time.
            EXPECT_LE(relativeL2(back, referenceInversePacked(X)), bound) << build->name << " inverse order " << order;
        }
}

TEST(RealFft, RoundTripsHonourEveryScalingFlag)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
        for (int32_t order : {0, 1, 3, 5, 6, 7, 10, 11, 14})
            for (int32_t flag : {1, 2, 4, 8})
            {
                const size_t n = size_t(1) << order;
                Plan plan(*build, order, flag);
                ASSERT_EQ(plan.status, 0);
                const std::vector<double> x = randomVector(n, 77 + order);
                std::vector<double> y(x);
                ASSERT_EQ(build->realFftForward(y.data(), y.data(), plan.setup, plan.work()), 0);
                ASSERT_EQ(build->realFftInverse(y.data(), y.data(), plan.setup, plan.work()), 0);
                std::vector<double> want(x);
                // Flags 1, 2 and 4 each multiply the round trip by 1/N in total, flag 4 as
                // 1/sqrt(N) twice, so the input comes back. Flag 8 leaves the factor N in: order 3
                // returns 8 times the input.
                if (flag == 8)
                    for (double& v : want)
                        v *= double(n);
                EXPECT_LE(relativeL2(y, want), 4e-15 * (order + 1)) << build->name << " order " << order << " flag " << flag;
            }
}

TEST(RealFft, InPlaceCallerAndFallbackWorkBuffersGiveIdenticalBits)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
        for (int32_t order : {4, 6, 7, 9, 12, 15})
        {
            const size_t n = size_t(1) << order;
            Plan plan(*build, order, 4);
            const std::vector<double> x = randomVector(n, 5 + order);
            std::vector<double> ref(n);
            ASSERT_EQ(build->realFftForward(x.data(), ref.data(), plan.setup, plan.work()), 0);
            std::vector<double> fallback(n), inPlace(x);
            // With a null work buffer the transform gets the memory itself where the order needs
            // it, here from order 7 on. The result must match ref bit for bit, so where the work
            // memory lies must not change the arithmetic.
            ASSERT_EQ(build->realFftForward(x.data(), fallback.data(), plan.setup, nullptr), 0);
            ASSERT_EQ(build->realFftForward(inPlace.data(), inPlace.data(), plan.setup, plan.work()), 0);
            EXPECT_TRUE(sameBits(fallback.data(), ref.data(), n)) << order;
            EXPECT_TRUE(sameBits(inPlace.data(), ref.data(), n)) << order;
            // Unaligned source and destination.
            GuardedBuffer src(n * 8, 8), dst(n * 8, 8);
            std::memcpy(src.data(), x.data(), n * 8);
            ASSERT_EQ(build->realFftForward(src.doubles(), dst.doubles(), plan.setup, plan.work()), 0);
            EXPECT_TRUE(sameBits(dst.doubles(), ref.data(), n)) << order;
            EXPECT_TRUE(dst.guardsIntact());
            EXPECT_TRUE(sameBits(src.doubles(), x.data(), n)) << "source changed at order " << order;

            std::vector<double> inv(n), invFallback(n), invInPlace(ref);
            // The copy is taken because ref is about to be the source of an inverse. Comparing the
            // two afterwards proves that an out-of-place inverse does not use its source as
            // scratch space.
            const std::vector<double> spectrum(ref);
            ASSERT_EQ(build->realFftInverse(ref.data(), inv.data(), plan.setup, plan.work()), 0);
            EXPECT_TRUE(sameBits(ref.data(), spectrum.data(), n)) << "spectrum changed at order " << order;
            GuardedBuffer usrc(n * 8, 8), udst(n * 8, 8);
            std::memcpy(usrc.data(), spectrum.data(), n * 8);
            ASSERT_EQ(build->realFftInverse(usrc.doubles(), udst.doubles(), plan.setup, plan.work()), 0);
            EXPECT_TRUE(sameBits(udst.doubles(), inv.data(), n)) << order;
            EXPECT_TRUE(udst.guardsIntact());
            ASSERT_EQ(build->realFftInverse(ref.data(), invFallback.data(), plan.setup, nullptr), 0);
            ASSERT_EQ(build->realFftInverse(invInPlace.data(), invInPlace.data(), plan.setup, plan.work()), 0);
            EXPECT_TRUE(sameBits(invFallback.data(), inv.data(), n)) << order;
            EXPECT_TRUE(sameBits(invInPlace.data(), inv.data(), n)) << order;
        }
}

TEST(RealFft, FailedWorkAllocationReportsAndLeavesTheDestination)
{
    for (const dsp::SKernelBuild* build : runnableBuilds())
    {
        // Order 9 needs 4160 work bytes, so a null work pointer has to ask the allocator. An order
        // up to 6 needs none and would not reach the failing hook.
        Plan plan(*build, 9, 8);
        std::vector<double> x = randomVector(512, 3), y(512, 42.0);
        dsp::setAllocationHooks(failingAllocate, nullptr);
        EXPECT_EQ(build->realFftForward(x.data(), y.data(), plan.setup, nullptr), -9);
        EXPECT_EQ(build->realFftInverse(x.data(), y.data(), plan.setup, nullptr), -9);
        // A caller's buffer needs no allocation.
        EXPECT_EQ(build->realFftForward(x.data(), x.data(), plan.setup, plan.work()), 0);
        // The hooks are cleared before the loop because ASSERT_EQ returns from the test when it
        // fails, which would otherwise leave the failing allocator in place for later tests.
        dsp::setAllocationHooks(nullptr, nullptr);
        for (double v : y)
            ASSERT_EQ(v, 42.0);
    }
}

TEST(RealFft, RecordsFollowTheSelectedVariant)
{
    // Records are made after forcing a variant, used, and the variant restored.
    const int32_t saved = dsp::kernelVariant.load();
    for (int32_t slot = 0; slot < dsp::kSlotCount; ++slot)
    {
        // The dsp entries called below name no build, so the stored slot picks the one that serves
        // them. A new record is made in each round, so that it is made and used under the same
        // slot.
        dsp::kernelVariant.store(slot);
        int32_t s = 0, i = 0, w = 0;
        ASSERT_EQ(dsp::realFftGetSizes(8, 8, 1, &s, &i, &w), 0);
        std::vector<uint8_t> mem(s), work(w);
        dsp::SRealFftSetup* setup = nullptr;
        ASSERT_EQ(dsp::realFftInit(&setup, 8, 8, 1, mem.data(), nullptr), 0);
        const std::vector<double> x = randomVector(256, 9);
        std::vector<double> X(256);
        ASSERT_EQ(dsp::realFftForward(x.data(), X.data(), setup, work.data()), 0);
        EXPECT_LE(relativeL2(X, referencePacked(x)), 2e-15 * 8) << "slot " << slot;
    }
    dsp::kernelVariant.store(saved);
}

TEST(RealFft, TransformsWithTheCallersWorkBufferMakeNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    for (int32_t order : {5, 6, 11, 15, 16, 20})
    {
        Plan plan(dsp::buildForSlot(0), order, 4);
        const size_t n = size_t(1) << order;
        std::vector<double> x = randomVector(n, 12), spectrum(n, 0.0);
        ulm::test::SRtCounts counts;
        {
            ulm::test::CRtCountScope scope;
            dsp::realFftForward(x.data(), x.data(), plan.setup, plan.work());
            dsp::packedSpectrumMul(x.data(), x.data(), spectrum.data(), int32_t(n));
            dsp::complexMulAdd(x.data(), x.data(), spectrum.data(), int32_t(n / 2));
            dsp::realFftInverse(spectrum.data(), spectrum.data(), plan.setup, plan.work());
            // The counts are copied out while the scope is still open and checked after it has
            // closed, so whatever the test macros allocate is not counted. For the same reason the
            // plan and the vectors are made before it opens.
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u) << "order " << order;
        EXPECT_EQ(counts.mutexLocks, 0u) << "order " << order;
    }
}
