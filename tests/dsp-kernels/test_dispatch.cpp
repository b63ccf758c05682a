// Processor queries, the choice of build from injected registers, the cache size, the dispatch tables and the
// library's aligned memory.
#include <thread>

#include "Core/CStartHooks.h"
#include "KernelBuilds.h"
#include "baseline/Baseline.h"
#include "dsp_test_support.h"
#include "kernel_build_facts.h"

using dsptest::BuildPlan;
using dsptest::FakeCpu;
using dsptest::randomVector;
using dsptest::realProcessorFeatures;
using dsptest::runnableBuilds;
using dsptest::sameBits;
namespace dsp = ulm::dsp;

namespace {

// Leaf-1 feature bits.
constexpr uint32_t kEdxBase = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
// OSXSAVE is unlike its neighbours: it reports that the system enabled XSAVE and made XCR0
// readable, so a processor with AVX but without this bit gives no way to ask whether the upper
// registers are saved.
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxMovbe = 1u << 22, kEcxSse41 = 1u << 19,
                   kEcxSse42 = 1u << 20, kEcxAvx = 1u << 28, kEcxOsxsave = 1u << 27, kEcxFma = 1u << 12,
                   kEcxAes = 1u << 25;

// One row of the selection table: the injected registers and what the dispatch must make of them.
struct SelectionCase
{
    const char* name;
    const char* vendor;
    uint32_t ecx;
    // XCR0 bit 1 stands for the SSE state and bit 2 for the AVX state, so 6 means both are saved
    // on a context switch and 2 means the upper halves are not.
    uint64_t xcr0;
    int32_t slot;
    uint64_t enabledMaskOf;  // the mask applied to the features
    // Independent of the slot: a row may expect a nonzero status and still a usable slot, as the
    // last one does with 20 and slot 3.
    int32_t status;
};

} // namespace

// Each row feeds made-up CPUID and XCR0 values to the dispatch and checks three results together:
// the returned status, the chosen slot and the features left enabled.
TEST(Dispatch, InjectedRegistersDriveEverySelectionRule)
{
    // The three AVX rows differ mainly in XCR0: 0 and 2 both lack bit 2 and fall back to slot 3,
    // while 6 reaches slot 4. The two rows without SSE3 land on slot 0 and differ only in vendor,
    // which alone turns status 36 into 20.
    const SelectionCase cases[] = {
        {"SSSE3 and MOVBE without SSE4.1", "GenuineIntel", kEcxSse3 | kEcxSsse3 | kEcxMovbe, 0, 2, 0x1f, 0},
        {"AVX without OS support", "GenuineIntel",
         kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42 | kEcxAvx | kEcxOsxsave | kEcxAes, 0, 3, 0xcdf, 0},
        {"AVX with OS support", "GenuineIntel",
         kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42 | kEcxAvx | kEcxOsxsave | kEcxAes, 6, 4, 0x6fdf, 0},
        {"AVX, XCR0 bit 2 clear", "GenuineIntel", kEcxSse3 | kEcxSse41 | kEcxAvx | kEcxOsxsave, 2, 3, 0xcdf, 0},
        {"SSE3 only", "GenuineIntel", kEcxSse3, 0, 1, 0xf, 0},
        {"no SSE3", "GenuineIntel", 0, 0, 0, 0x7, 36},
        {"no SSE3, other vendor", "AuthenticAMD", 0, 0, 0, 0x7, 20},
        {"SSE4.1, other vendor", "AuthenticAMD", kEcxSse3 | kEcxSsse3 | kEcxSse41, 0, 3, 0xcdf, 20},
    };
    for (const SelectionCase& c : cases)
    {
        // A fresh fake for each row keeps registers and cached answers of the previous row out of
        // this one.
        FakeCpu cpu;
        cpu.setVendor(c.vendor, 7);
        cpu.setLeaf1(c.ecx, kEdxBase);
        cpu.xcr0 = c.xcr0;
        uint64_t features = 0;
        // Taken before the selection, so the last check compares against what detection found and
        // not against an already reduced mask.
        dsp::getCpuFeatureMask(&features);
        EXPECT_EQ(dsp::initCpuDispatch(), c.status) << c.name;
        EXPECT_EQ(dsp::kernelVariant.load(), c.slot) << c.name;
        // The enabled set is the detected set cut down to the slot's mask: a feature the processor
        // lacks must not appear just because the slot's mask has its bit.
        EXPECT_EQ(dsp::getEnabledFeatures(), features & c.enabledMaskOf) << c.name;
    }
}

TEST(Dispatch, FeatureMaskFollowsTheRegisterTable)
{
    FakeCpu cpu;
    // The number after the vendor is the largest basic leaf the fake reports, here one short of
    // the leaf 7 filled in below.
    cpu.setVendor("GenuineIntel", 6);
    cpu.setLeaf1(kEcxSse3 | kEcxSsse3 | kEcxMovbe | kEcxSse41 | kEcxSse42 | kEcxAvx | kEcxOsxsave | kEcxAes |
                     (1u << 1) | kEcxFma | (1u << 29) | (1u << 30),
                 kEdxBase);
    cpu.xcr0 = 6;
    // Leaf 7 EBX bit 5 is AVX2. The registers hold it throughout, so only the largest leaf decides
    // whether it is seen.
    cpu.set(7, 0, 0, (1u << 3) | (1u << 5) | (1u << 8), 0, 0);
    uint64_t mask = 0;
    EXPECT_EQ(dsp::getCpuFeatureMask(&mask), 1);
    // Leaf 7 lies beyond the largest leaf: not read, so no AVX2.
    EXPECT_EQ(mask, 0x6fffu);
    // The mask alone cannot show caching, since a second read would give the same value, so the
    // count of register queries is compared instead.
    const int calls = cpu.calls.load();
    EXPECT_EQ(dsp::getCpuFeatureMask(&mask), 1);
    EXPECT_EQ(cpu.calls.load(), calls) << "the mask is cached";

    // Raising the largest leaf to 7 cannot change the mask already cached for this source. The
    // registers are therefore copied into a new fake, and the result gains just one bit: 0x6fff |
    // 0x8000 = 0xefff.
    cpu.setVendor("GenuineIntel", 7);
    dsp::setCpuSource(nullptr);
    FakeCpu again;
    again.regs = cpu.regs;
    again.xcr0 = 6;
    dsp::getCpuFeatureMask(&mask);
    EXPECT_EQ(mask, 0xefffu);

    // The coprocessor bit comes from leaf 0x20000001 on family 11 only.
    FakeCpu family;
    // Bits 8 to 11 of EAX hold the family, so 0xb00 is family 11. The EDX value 2 set for the
    // extra leaf then adds 0x1000 to the 0x7 that the base EDX bits give.
    family.setLeaf1(0, kEdxBase, 0xb00);
    family.set(0x20000001, 0, 0, 0, 0, 2);
    dsp::getCpuFeatureMask(&mask);
    EXPECT_EQ(mask, 0x1007u);
}

// Forcing a slot by processor code: a rejected code must leave the earlier selection alone, and an
// accepted one replaces both the slot and the feature mask that later queries see.
TEST(Dispatch, CpuTypeCodesSelectOrReport)
{
    FakeCpu cpu;
    cpu.setLeaf1(kEcxSse3 | kEcxSsse3 | kEcxSse41, kEdxBase);
    dsp::initCpuDispatch();
    // The rejected codes below are judged by the slot staying at 3, so the test stops here if it
    // did not start there.
    ASSERT_EQ(dsp::kernelVariant.load(), 3);
    EXPECT_EQ(dsp::initForCpuType(5), 36);
    EXPECT_EQ(dsp::kernelVariant.load(), 3);
    EXPECT_EQ(dsp::initForCpuType(200), 21);
    EXPECT_EQ(dsp::kernelVariant.load(), 3);
    // Slot 4 is granted although the fake has no AVX bit: forcing does not consult the registers,
    // so a caller must not run the kernels on the strength of the slot alone.
    EXPECT_EQ(dsp::initForCpu(70), 0);
    EXPECT_EQ(dsp::kernelVariant.load(), 4);
    EXPECT_EQ(dsp::getEnabledFeatures(), 0xfdfu);
    uint64_t mask = 0;
    dsp::getCpuFeatureMask(&mask);
    EXPECT_EQ(mask, 0xfdfu) << "queries report what was forced";
    EXPECT_EQ(dsp::initForCpuType(33), 0);
    EXPECT_EQ(dsp::kernelVariant.load(), 2);
    // -1 selects by features, which after a forced selection are the forced ones (0x1f: SSSE3).
    EXPECT_EQ(dsp::initForCpuType(-1), 0);
    EXPECT_EQ(dsp::kernelVariant.load(), 2);
}

// The mask argument works both ways: it returns the features, but if it holds an eight-byte tag on
// entry, the register array is read as a request for a particular leaf.
TEST(Dispatch, CpuFeaturesAnswerLeafOneOrTheTaggedRequest)
{
    FakeCpu cpu;
    cpu.setLeaf1(kEcxSse3, kEdxBase, 0x1234);
    cpu.set(4, 1, 11, 22, 33, 44);
    uint32_t regs[4] = {};
    // The mask pointer is required even when only the registers are wanted; null gives -8.
    EXPECT_EQ(dsp::getCpuFeatures(nullptr, regs), -8);
    uint64_t mask = 0;
    EXPECT_EQ(dsp::getCpuFeatures(&mask, regs), 0);
    EXPECT_EQ(mask, 0xfu);
    EXPECT_EQ(regs[0], 0x1234u);
    EXPECT_EQ(regs[2], kEcxSse3);
    // The tag is copied as raw bytes, so its value as an integer depends on byte order while its
    // bytes in memory do not.
    std::memcpy(&mask, "getinfoa", 8);
    // On entry element 0 is the leaf and element 2 the subleaf, as EAX and ECX are for CPUID. Leaf
    // 4, subleaf 1 therefore returns the 11, 22, 33, 44 set above, overwriting the request.
    uint32_t request[4] = {4, 0, 1, 0};
    EXPECT_EQ(dsp::getCpuFeatures(&mask, request), 0);
    EXPECT_EQ(std::vector<uint32_t>(request, request + 4), (std::vector<uint32_t>{11, 22, 33, 44}));
    // The tag must be gone after the call: the same variable now holds the ordinary feature mask.
    EXPECT_EQ(mask, 0xfu);
}

// Each block builds its own fake because the size is computed once per source. The largest leaf
// and the vendor decide whether leaf 4, leaf 2 or an error answers.
TEST(Dispatch, CacheSizeFromLeafFourOrLeafTwoComputedOnce)
{
    {
        FakeCpu cpu;
        // L1 data 32 KiB, L1 instruction 64 KiB (skipped), L2 1 MiB, then the end marker.
        cpu.set(4, 0, 1, (7u << 22) | (0u << 12) | 63u, 63, 0);
        cpu.set(4, 1, 2, (15u << 22) | 63u, 63, 0);
        cpu.set(4, 2, 3, (15u << 22) | 63u, 1023, 0);
        // The third-level cache is the expected answer: 16 ways * 64 bytes * 4096 sets = 4 MiB,
        // the largest entry before the end marker.
        cpu.set(4, 3, 3, (15u << 22) | 63u, 4095, 0);
        cpu.set(4, 4, 0, 0, 0, 0);
        // This entry would come to 64 MiB, so reading past the marker would show up as a wrong
        // size.
        cpu.set(4, 5, 3, (15u << 22) | 63u, 65535, 0);  // after the end: never read
        int32_t size = 0;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 0);
        EXPECT_EQ(size, 16 * 64 * 4096);
        const int calls = cpu.calls.load();
        // Cleared so that the second call has to write the size itself; the unchanged query count
        // then shows it came from the cache.
        size = 0;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 0);
        EXPECT_EQ(size, 16 * 64 * 4096);
        EXPECT_EQ(cpu.calls.load(), calls);
        EXPECT_EQ(dsp::getMaxCacheSize(nullptr), -8);
    }
    {
        FakeCpu cpu;
        // With a largest leaf of 2, leaf 4 cannot be asked and the descriptor bytes of leaf 2 are
        // used.
        cpu.setVendor("GenuineIntel", 2);
        // EAX low byte 1; EBX carries no descriptors (bit 31); ECX has 0x43 (512 KiB) and 0x49 (4 MiB).
        cpu.set(2, 0, 0x00000001, 0x800000ec, 0x00430049, 0);
        int32_t size = 0;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 0);
        // The larger of the two descriptors wins, 4 * 1024 * 1024, and they are not added up.
        EXPECT_EQ(size, 4194304);
    }
    {
        FakeCpu cpu;
        cpu.setVendor("GenuineIntel", 3);
        cpu.set(2, 0, 0x00000001, 0x2c, 0, 0);  // no listed descriptor
        // Starting from -1 shows that a failing call also writes the output, setting it to 0.
        int32_t size = -1;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 37);
        EXPECT_EQ(size, 0);
    }
    {
        FakeCpu cpu;
        cpu.setVendor("AuthenticAMD", 16);
        int32_t size = -1;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 36);
        EXPECT_EQ(size, 0);
    }
    {
        FakeCpu cpu;
        cpu.setVendor("GenuineIntel", 1);
        int32_t size = -1;
        EXPECT_EQ(dsp::getMaxCacheSize(&size), 36);
    }
}

// Several threads make the first query at once, so the one-time computation itself is contended;
// all must get the full result and none a half-finished one.
TEST(Dispatch, ConcurrentFirstQueriesAgree)
{
    FakeCpu cpu;
    cpu.setLeaf1(kEcxSse3 | kEcxSsse3, kEdxBase);
    cpu.set(4, 0, 3, (15u << 22) | 63u, 1023, 0);
    constexpr int kThreads = 4;
    int32_t sizes[kThreads] = {};
    int32_t statuses[kThreads] = {};
    uint64_t masks[kThreads] = {};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while threads start.
    // Each thread writes only its own array elements, so the arrays need no lock.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            statuses[t] = dsp::getMaxCacheSize(&sizes[t]);
            dsp::getCpuFeatureMask(&masks[t]);
        });
    // The joins must come before the checks: they make the threads' writes visible here and keep
    // the arrays alive until the last write.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(statuses[t], 0);
        EXPECT_EQ(sizes[t], 16 * 64 * 1024);
        EXPECT_EQ(masks[t], 0x1fu);
    }
}

namespace {

// Shared by the two hooks and the test. Requests are recorded with the raw pointer and size,
// including failed ones, whose pointer is null.
std::vector<std::pair<void*, size_t>> g_allocated;
std::vector<void*> g_freed;
// Makes the allocation hook refuse, so a huge request can be examined without asking the system
// for the memory.
bool g_failAllocation = false;

void* recordingAllocate(size_t bytes)
{
    if (g_failAllocation)
    {
        g_allocated.emplace_back(nullptr, bytes);
        return nullptr;
    }
    void* p = std::malloc(bytes);
    g_allocated.emplace_back(p, bytes);
    return p;
}

void recordingFree(void* p)
{
    g_freed.push_back(p);
    std::free(p);
}

} // namespace

// The hooks expose the raw block behind each aligned pointer, which lets the test check the
// padding, the bounds and that the very same raw pointer is handed back.
TEST(AlignedMemory, BlocksAreAlignedAndFreedThroughTheHooks)
{
    g_allocated.clear();
    g_freed.clear();
    dsp::setAllocationHooks(recordingAllocate, recordingFree);
    // Zero and negative counts are turned away before the hook is called, hence the empty record.
    EXPECT_EQ(dsp::alignedAlloc(0), nullptr);
    EXPECT_EQ(dsp::alignedAlloc(-5), nullptr);
    EXPECT_TRUE(g_allocated.empty());
    for (int32_t bytes : {1, 8, 63, 64, 1000, 4096})
    {
        void* p = dsp::alignedAlloc(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        // The 72 extra bytes are 8 below the aligned address plus up to 64 for moving up to the
        // boundary. If raw lies 48 past a boundary, raw + 8 lies 56 past it and the block can
        // start at raw + 16.
        ASSERT_EQ(g_allocated.back().second, size_t(bytes) + 72);
        const uintptr_t raw = reinterpret_cast<uintptr_t>(g_allocated.back().first);
        EXPECT_GE(reinterpret_cast<uintptr_t>(p), raw + 8);
        EXPECT_LE(reinterpret_cast<uintptr_t>(p) + bytes, raw + bytes + 72);
        // Filling the whole block before freeing shows that a caller's writes do not disturb what
        // the free needs to find the raw pointer.
        std::memset(p, 0x5a, size_t(bytes));
        dsp::alignedFree(p);
        EXPECT_EQ(g_freed.back(), g_allocated.back().first);
    }
    const size_t freed = g_freed.size();
    dsp::alignedFree(nullptr);
    EXPECT_EQ(g_freed.size(), freed);
    // The header is added in 64 bits: the largest count does not wrap.
    g_failAllocation = true;
    // INT32_MAX + 72 is 2147483719, which a 32-bit signed sum could not hold; the hook must see
    // that full number.
    EXPECT_EQ(dsp::alignedAlloc(INT32_MAX), nullptr);
    EXPECT_EQ(g_allocated.back().second, size_t(INT32_MAX) + 72);
    g_failAllocation = false;
    dsp::setAllocationHooks(nullptr, nullptr);
}

// Checks the slot-to-build mapping against a separate computation from the table, then calls the
// public entries with each runnable slot selected.
TEST(Dispatch, EverySlotRunsABuildWithTheBaselineContract)
{
    // The table lists every build; a slot runs the last selectable one whose features it covers.
    ASSERT_EQ(dsp::kKernelBuildCount, 4);
    const char* names[] = {"baseline", "ssse3", "sse41", "avx"};
    for (int32_t row = 0; row < dsp::kKernelBuildCount; ++row)
        EXPECT_STREQ(dsp::kKernelBuilds[row].name, names[row]);
    EXPECT_TRUE(dsp::kKernelBuilds[0].selectable);
    for (int32_t slot = 0; slot < dsp::kSlotCount; ++slot)
    {
        const dsp::SKernelBuild* want = &dsp::kKernelBuilds[0];
        for (int32_t row = 0; row < dsp::kKernelBuildCount; ++row)
        {
            const dsp::SKernelBuild& b = dsp::kKernelBuilds[row];
            // A build fits when all its required bits are in the slot's features: one needing 0x18
            // fits 0x1f but not 0xf. Later rows overwrite earlier matches, so the table's order is
            // part of the rule.
            if (b.selectable && (b.requiredFeatures & dsp::kSlotFeatures[slot]) == b.requiredFeatures)
                want = &b;
        }
        const dsp::SKernelBuild& build = dsp::buildForSlot(slot);
        EXPECT_EQ(&build, want) << "slot " << slot;
        EXPECT_TRUE(build.selectable);
    }
    EXPECT_EQ(dsp::buildForSlot(0).realFftInit, &dsp::baseline::realFftInit);
    EXPECT_EQ(dsp::buildForSlot(1).complexMulAdd, &dsp::baseline::complexMulAdd);
    EXPECT_STREQ(dsp::kKernelBuilds[0].name, "baseline");
    // The public entries forward to the selected slot, arguments untouched (slots whose build this processor
    // cannot run are left out).
    const int32_t saved = dsp::kernelVariant.load();
    const std::vector<const dsp::SKernelBuild*> runnable = runnableBuilds();
    for (int32_t slot = 0; slot < dsp::kSlotCount; ++slot)
    {
        if (std::find(runnable.begin(), runnable.end(), &dsp::buildForSlot(slot)) == runnable.end())
            continue;
        dsp::kernelVariant.store(slot);
        const double a[2] = {1, 2}, b[2] = {3, 4};
        double d[2] = {10, 20};
        EXPECT_EQ(dsp::complexMulAdd(a, b, d, 1), 0);
        // Starts from the same values as the other destination, so both calls see identical input
        // and must agree bit for bit.
        double own[2] = {10, 20};
        dsp::buildForSlot(slot).complexMulAdd(a, b, own, 1);
        EXPECT_TRUE(sameBits(d, own, 2)) << "slot " << slot;
        EXPECT_EQ(dsp::packedSpectrumMul(a, b, d, 0), -6);
        int32_t s = 0, i = 0, w = 0;
        EXPECT_EQ(dsp::realFftGetSizes(7, 8, 1, &s, &i, &w), 0);
        int32_t os = 0, oi = 0, ow = 0;
        dsp::buildForSlot(slot).realFftGetSizes(7, 8, 1, &os, &oi, &ow);
        EXPECT_EQ(s, os);
        EXPECT_EQ(w, ow);
    }
    dsp::kernelVariant.store(saved);
    EXPECT_EQ(dsp::isCpuidAvailable(), 1);
    EXPECT_EQ(dsp::osSupportsFeature(70), 1);
    // With 0x1f enabled, 0x18 is wholly contained and answers 1, while 0x40 lies outside and
    // answers 0. The closing init selects afresh after this override.
    dsp::setEnabledFeatures(0x1f);
    EXPECT_EQ(dsp::isFeatureEnabled(0x18), 1);
    EXPECT_EQ(dsp::isFeatureEnabled(0x40), 0);
    dsp::init();
}

TEST(Dispatch, StartHookOfAnUpperLayerSelectsTheBuild)
{
    // The layer that links both registers the selection; the application start runs it first.
    FakeCpu cpu;
    cpu.setLeaf1(kEcxSse3 | kEcxSsse3 | kEcxSse41, kEdxBase);
    // Slot 0 is set beforehand so that a 3 afterwards can only come from the hook. The hook list
    // is shared by the process, so it is emptied before and after.
    dsp::kernelVariant.store(0);
    ulm::clearStartHooks();
    ASSERT_TRUE(ulm::addStartHook([] { dsp::init(); }));
    ulm::runStartHooks();
    EXPECT_EQ(dsp::kernelVariant.load(), 3);
    ulm::clearStartHooks();
}

// Forces each slot by code and compares transforms run through the public entries with those of
// the build itself, forward and then inverse.
TEST(ForcedSlot, CodesSelectSlotsWhoseTransformsAreTheBuildsOwn)
{
    const struct
    {
        int32_t code, slot;
    } cases[] = {{33, 2}, {35, 3}, {70, 4}};
    const std::vector<const dsp::SKernelBuild*> runnable = runnableBuilds();
    for (const auto& c : cases)
    {
        ASSERT_EQ(dsp::initForCpu(c.code), dsp::StatusOk);
        EXPECT_EQ(dsp::kernelVariant.load(), c.slot) << "code " << c.code;
        const dsp::SKernelBuild& build = dsp::buildForSlot(c.slot);
        // Forcing succeeds whatever the processor is, so this check is what keeps instructions it
        // lacks from being executed.
        if (std::find(runnable.begin(), runnable.end(), &build) == runnable.end())
        {
            std::printf("code %d: build %s not runnable here, transform skipped\n", c.code, build.name);
            continue;
        }
        // Specs are made after forcing, through the dispatch and through the build's own entries.
        for (int32_t order : {3, 9, 12})
        {
            const size_t n = size_t(1) << order;
            int32_t s = 0, i = 0, w = 0;
            // The three sizes must be asked for first: the spec, the initialisation scratch and
            // the work area are all buffers of the caller. The spec is set up in mem, which must
            // outlive it.
            ASSERT_EQ(dsp::realFftGetSizes(order, 8, 1, &s, &i, &w), dsp::StatusOk);
            std::vector<uint8_t> mem(s), init(i), work(w);
            dsp::RealFftSpec* spec = nullptr;
            ASSERT_EQ(dsp::realFftInit(&spec, order, 8, 1, mem.data(), init.data()), dsp::StatusOk);
            BuildPlan own(build, order, 8);
            ASSERT_EQ(own.status, dsp::StatusOk);
            const std::vector<double> x = randomVector(n, 40 + order);
            std::vector<double> viaDispatch(n), viaBuild(n);
            ASSERT_EQ(dsp::realFftForward(x.data(), viaDispatch.data(), spec, work.data()), dsp::StatusOk);
            ASSERT_EQ(build.realFftForward(x.data(), viaBuild.data(), own.spec, own.work()), dsp::StatusOk);
            EXPECT_TRUE(sameBits(viaDispatch.data(), viaBuild.data(), n)) << build.name << " order " << order;
            // The inverse runs in place and with a null work pointer, so this also covers those
            // two ways of calling. Its input is the spectrum just compared, equal on both sides.
            ASSERT_EQ(dsp::realFftInverse(viaDispatch.data(), viaDispatch.data(), spec, nullptr), dsp::StatusOk);
            ASSERT_EQ(build.realFftInverse(viaBuild.data(), viaBuild.data(), own.spec, nullptr), dsp::StatusOk);
            EXPECT_TRUE(sameBits(viaDispatch.data(), viaBuild.data(), n)) << build.name << " order " << order;
        }
    }
    // The forced mask replaced the processor's; dropping the source brings the processor back.
    dsp::setCpuSource(nullptr);
    dsp::init();
    uint64_t features = 0;
    dsp::getCpuFeatureMask(&features);
    EXPECT_EQ(features, realProcessorFeatures());
}

// Normally this only logs the choice. Setting ULM_TEST_EXPECT_SLOT, for example to 4, turns it
// into a check for a machine whose slot is known.
TEST(Dispatch, TheRealProcessorsSelectionIsLogged)
{
    dsp::setCpuSource(nullptr);
    dsp::init();
    const int32_t slot = dsp::kernelVariant.load();
    std::printf("dispatch picked slot %d, running build %s\n", slot, dsp::buildForSlot(slot).name);
    if (const char* expected = std::getenv("ULM_TEST_EXPECT_SLOT"))
    {
        EXPECT_EQ(slot, std::atoi(expected));
    }
}

// AVX-512 needs OSXSAVE, a readable leaf 7 with EBX bit 16, and the matching state bits in XCR0;
// each failing row takes away one part.
TEST(Dispatch, Avx512NeedsTheLeafSevenBitAndTheSystemsSavedState)
{
    constexpr uint32_t avx = kEcxAvx | kEcxOsxsave;
    constexpr uint32_t avx512f = 1u << 16;
    // 0xe7 has XCR0 bits 0 to 2 and 5 to 7 set. 0xc7 drops bit 5, the opmask registers; 0x27 drops
    // bits 6 and 7, the upper register state; 0x7 keeps only the state up to AVX.
    struct
    {
        const char* name;
        uint32_t maxLeaf;
        uint32_t ecx;
        uint32_t leaf7Ebx;
        uint64_t xcr0;
        int32_t expected;
    } const cases[] = {
        {"all saved", 7, avx, avx512f, 0xe7, 1},
        {"no opmask state", 7, avx, avx512f, 0xc7, 0},
        {"no upper registers", 7, avx, avx512f, 0x27, 0},
        {"AVX state only", 7, avx, avx512f, 0x7, 0},
        {"no AVX-512F bit", 7, avx, 0, 0xe7, 0},
        {"leaf 7 beyond the largest leaf", 6, avx, avx512f, 0xe7, 0},
        {"no OSXSAVE", 7, kEcxAvx, avx512f, 0xe7, 0},
    };
    for (const auto& c : cases)
    {
        FakeCpu cpu;
        // The other vendor is used in all rows, the passing one included, so the answer does not
        // depend on an Intel vendor string.
        cpu.setVendor("AuthenticAMD", c.maxLeaf);
        cpu.setLeaf1(c.ecx, kEdxBase);
        cpu.set(7, 0, 0, c.leaf7Ebx, 0, 0);
        cpu.xcr0 = c.xcr0;
        EXPECT_EQ(dsp::osSupportsAvx512(), c.expected) << c.name;
    }
}
