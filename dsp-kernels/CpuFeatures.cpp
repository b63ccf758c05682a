// Processor queries and the choice of kernel build.
#include <cpuid.h>

#include <iterator>

#include "DspKernels.h"

namespace ulm::dsp {

// Index of the kernel build in use, 0 to 4, set through selectSlot. Until a selection is made it
// is 0, which matches the initial value of g_enabledFeatures.
std::atomic<int32_t> kernelVariant{0};

namespace {

void hardwareCpuid(uint32_t regs[4], uint32_t leaf, uint32_t subleaf)
{
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

// The instruction returns the register in two halves, EDX high and EAX low. It raises an
// invalid-opcode fault unless the system has enabled XSAVE (leaf 1, ECX bit 27), so callers test
// that bit first.
uint64_t hardwareXgetbv(uint32_t index)
{
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (uint64_t(hi) << 32) | lo;
}

constexpr SCpuSource kHardware = {hardwareCpuid, hardwareXgetbv};
std::atomic<const SCpuSource*> g_source{&kHardware};

// Caches filled on first use. Concurrent first calls compute the same values; atomics keep that defined.
std::atomic<uint64_t> g_featureMask{0};
// A flag of its own, so that every mask value, 0 included, can be cached.
std::atomic<int32_t> g_featureMaskValid{0};
std::atomic<uint64_t> g_enabledFeatures{kFeatureMmx | kFeatureSse | kFeatureSse2};
// Cache-size status (high half; 1 = not yet determined) and size in bytes (low half), as one value so a
// reader never sees one without the other.
constexpr uint64_t kCacheUndetermined = uint64_t(1) << 32;
// Status 1 with size 0 is the undetermined mark; a result packed to that same value would be
// computed again on each call.
std::atomic<uint64_t> g_cacheState{kCacheUndetermined};

constexpr uint64_t kRequestTag = 0x616f666e69746567ull;  // "getinfoa" in memory order

// Builds the mask from leaves 0, 1 and, where present, 7, all read through the current source, so
// a replaced source decides every bit.
uint64_t computeFeatureMask()
{
    uint32_t r0[4];
    uint32_t r1[4];
    cpuid(r0, 0, 0);
    cpuid(r1, 1, 0);
    const uint32_t ecx = r1[2];
    const uint32_t edx = r1[3];
    auto bit = [](uint32_t reg, int n) { return (reg >> n) & 1u; };
    uint64_t mask = 0;
    if (bit(edx, 23))
        mask |= kFeatureMmx;
    if (bit(edx, 25))
        mask |= kFeatureSse;
    if (bit(edx, 26))
        mask |= kFeatureSse2;
    if (bit(ecx, 0))
        mask |= kFeatureSse3;
    if (bit(ecx, 9))
        mask |= kFeatureSsse3;
    if (bit(ecx, 22))
        mask |= kFeatureMovbe;
    if (bit(ecx, 19))
        mask |= kFeatureSse41;
    if (bit(ecx, 20))
        mask |= kFeatureSse42;
    if (bit(ecx, 28))
        mask |= kFeatureAvx;
    // The order matters: bit 27 must be known before readXcr runs. XCR0 bits 1 and 2 say that the
    // system saves SSE and AVX registers; a value of 7 passes, 3 does not because the AVX bit is
    // missing.
    if (bit(ecx, 27) && bit(ecx, 28) && (readXcr(0) & 6) == 6)
        mask |= kFeatureOsAvx;
    if (bit(ecx, 25))
        mask |= kFeatureAes;
    if (bit(ecx, 1))
        mask |= kFeaturePclmul;
    // Leaf 0x20000001 is read only when the family field of leaf 1 is 11.
    if (((r1[0] >> 8) & 0xf) == 11)
    {
        uint32_t rx[4];
        cpuid(rx, 0x20000001, 0);
        if (bit(rx[3], 1))
            mask |= kFeatureCoprocessor;
    }
    if (bit(ecx, 30))
        mask |= kFeatureRdrand;
    if (bit(ecx, 29))
        mask |= kFeatureF16c;
    // Leaf 7 exists only when leaf 0 reports it; reading past the largest leaf returns another leaf's data.
    if (bit(ecx, 12) && r0[0] >= 7)
    {
        uint32_t r7[4];
        cpuid(r7, 7, 0);
        // One flag stands for AVX2, BMI1 and BMI2 together, and the test above adds FMA. If one of
        // the four is absent, the flag stays clear.
        if (bit(r7[1], 5) && bit(r7[1], 3) && bit(r7[1], 8))
            mask |= kFeatureAvx2;
    }
    return mask;
}

// The sizes of the leaf-2 descriptors, largest first.
constexpr SCacheDescriptor kCacheDescriptors[] = {
    {0xec, 25165824}, {0xeb, 18874368}, {0x4d, 16777216}, {0xea, 12582912}, {0x4c, 12582912},
    {0xe4, 8388608},  {0xde, 8388608},  {0x4b, 8388608},  {0x47, 8388608},  {0x4e, 6291456},
    {0x4a, 6291456},  {0xe3, 4194304},  {0xdd, 4194304},  {0xd8, 4194304},  {0x49, 4194304},
    {0x29, 4194304},  {0x46, 4194304},  {0x48, 3145728},  {0xe2, 2097152},  {0xdc, 2097152},
    {0xd7, 2097152},  {0xd2, 2097152},  {0x25, 2097152},  {0x7d, 2097152},  {0x85, 2097152},
    {0x45, 2097152},  {0xd6, 1048576},  {0xd1, 1048576},  {0x23, 1048576},  {0x87, 1048576},
    {0x7c, 1048576},  {0x78, 1048576},  {0x84, 1048576},  {0x44, 1048576},  {0xd0, 524288},
    {0x22, 524288},   {0x7b, 524288},   {0x80, 524288},   {0x86, 524288},   {0x3e, 524288},
    {0x7f, 524288},   {0x83, 524288},   {0x43, 524288},   {0x3d, 393216},   {0x21, 262144},
    {0x7a, 262144},   {0x82, 262144},   {0x3c, 262144},   {0x3f, 262144},   {0x42, 262144},
    {0x3a, 196608},   {0x79, 131072},   {0x39, 131072},   {0x3b, 131072},   {0x41, 131072},
};
static_assert(sizeof(kCacheDescriptors) / sizeof(kCacheDescriptors[0]) == 55);

// Both casts go through uint32_t so that a negative value is not sign-extended; a negative size
// would otherwise overwrite the status half.
uint64_t packCacheState(int32_t status, int32_t size)
{
    return (uint64_t(uint32_t(status)) << 32) | uint32_t(size);
}

// Finds the largest data or unified cache in bytes. Leaf 4 is used when it exists, and the
// descriptors of leaf 2 otherwise. Size stays 0 on every failure.
int32_t computeMaxCacheSize(int32_t* size)
{
    *size = 0;
    const uint32_t maxLeaf = getMaxCpuidLeaf();
    if (maxLeaf < 2 || !isPrimaryVendor())
        return kStatusCpuInfoUnusable;
    if (maxLeaf >= 4)
    {
        uint32_t largest = 0;
        // Each subleaf describes one cache and type 0 ends the list. The bound of 32 stops the
        // loop for a source that does not report an end.
        for (uint32_t sub = 0; sub < 32; ++sub)
        {
            uint32_t r[4];
            cpuid(r, 4, sub);
            const uint32_t type = r[0] & 0x1f;
            if (type == 0)
                break;
            // Type 2 is an instruction cache.
            if (type == 2)
                continue;
            const uint32_t ways = (r[1] >> 22) & 0x3ff;
            const uint32_t partitions = (r[1] >> 12) & 0x3ff;
            const uint32_t line = r[1] & 0xfff;
            const uint32_t bytes = (ways + 1) * (partitions + 1) * (line + 1) * (r[2] + 1);
            if (bytes > largest)
                largest = bytes;
        }
        // A size of 2 GiB or more turns negative in the cast and is reported as no size.
        if (largest == 0 || int32_t(largest) <= 0)
            return kStatusNoCacheSize;
        *size = int32_t(largest);
        return StatusOk;
    }
    const int32_t found = lookupCacheDescriptor(kCacheDescriptors, int32_t(std::size(kCacheDescriptors)));
    if (found < 0)
        return kStatusNoCacheSize;
    *size = found;
    return StatusOk;
}

// The two stores are relaxed and separate, so another thread may briefly see the new slot with the
// old features. Code that needs them to agree should run after the selection.
void selectSlot(int32_t slot, uint64_t enabled)
{
    g_enabledFeatures.store(enabled, std::memory_order_relaxed);
    kernelVariant.store(slot, std::memory_order_relaxed);
}

} // namespace

// ---- Processor queries

void setCpuSource(const SCpuSource* source)
{
    // Only the pointer is kept, so the source must outlive its use; null restores the hardware.
    // The cached mask and cache size belong to the old source and are dropped, but the chosen slot
    // and enabled features stay until the next selection.
    g_source.store(source ? source : &kHardware, std::memory_order_relaxed);
    g_featureMaskValid.store(0, std::memory_order_relaxed);
    g_featureMask.store(0, std::memory_order_relaxed);
    g_cacheState.store(kCacheUndetermined, std::memory_order_relaxed);
}

void cpuid(uint32_t regs[4], uint32_t leaf, uint32_t subleaf)
{
    g_source.load(std::memory_order_relaxed)->cpuid(regs, leaf, subleaf);
}

uint64_t readXcr(uint32_t index)
{
    return g_source.load(std::memory_order_relaxed)->xgetbv(index);
}

int32_t isCpuidAvailable()
{
    return 1;
}

uint32_t getMaxCpuidLeaf()
{
    uint32_t r[4];
    cpuid(r, 0, 0);
    return r[0];
}

int32_t isPrimaryVendor()
{
    uint32_t r[4];
    cpuid(r, 0, 0);
    // "Genu", "ineI", "ntel" as little-endian words in EBX, EDX, ECX.
    return r[1] == 0x756e6547u && r[3] == 0x49656e69u && r[2] == 0x6c65746eu ? 1 : 0;
}

int32_t osSupportsAvx()
{
    uint32_t r[4];
    cpuid(r, 1, 0);
    // Leaving here also keeps readXcr from running where the instruction is not enabled.
    if (((r[2] >> 27) & 1) == 0 || ((r[2] >> 28) & 1) == 0)
        return 0;
    return (readXcr(0) & 6) == 6 ? 1 : 0;
}

int32_t osSupportsAvx512()
{
    // osSupportsAvx has checked the XSAVE bit once it returns 1, so readXcr below may be called.
    if (getMaxCpuidLeaf() < 7 || osSupportsAvx() == 0)
        return 0;
    uint32_t r[4];
    cpuid(r, 7, 0);
    if (((r[1] >> 16) & 1) == 0)
        return 0;
    // XCR0 bits 1, 2, 5, 6 and 7: the SSE and AVX state, the opmask, the upper halves of zmm0-15 and zmm16-31.
    return (readXcr(0) & 0xe6) == 0xe6 ? 1 : 0;
}

int32_t getCpuFeatureMask(uint64_t* mask)
{
    uint64_t value = 0;
    // The acquire load pairs with the release store of the flag: a thread that sees 1 also sees
    // the mask stored before it. A null mask just fills the cache.
    if (g_featureMaskValid.load(std::memory_order_acquire))
        value = g_featureMask.load(std::memory_order_relaxed);
    else
    {
        value = computeFeatureMask();
        g_featureMask.store(value, std::memory_order_relaxed);
        g_featureMaskValid.store(1, std::memory_order_release);
    }
    if (mask)
        *mask = value;
    return 1;
}

int32_t getCpuFeatures(uint64_t* mask, uint32_t regs[4])
{
    uint64_t features = 0;
    if (getCpuFeatureMask(&features) != 1)
        return kStatusCpuInfoUnusable;
    if (!mask)
        return StatusNullPointer;
    // The caller's old value is a request, so it is read before being overwritten. If it equals
    // kRequestTag, regs[0] and regs[2] name the leaf and subleaf to query; otherwise regs receives
    // leaf 1.
    const uint64_t old = *mask;
    *mask = features;
    if (regs)
    {
        if (old == kRequestTag)
            cpuid(regs, regs[0], regs[2]);
        else
            cpuid(regs, 1, 0);
    }
    return StatusOk;
}

int32_t lookupCacheDescriptor(const SCacheDescriptor* table, int32_t count)
{
    uint32_t r[4];
    cpuid(r, 2, 0);
    // The low byte of EAX must be 1, the count of leaf-2 queries needed for the full list; other
    // counts are not handled and give -1.
    if ((r[0] & 0xff) != 1)
        return -1;
    uint8_t bytes[16];
    int32_t n = 0;
    for (int reg = 0; reg < 4; ++reg)
    {
        // A set top bit marks a register without valid descriptors. EAX gives three bytes, as its
        // lowest is the count, and the others four, so at most 15 of the 16 places fill.
        if (r[reg] & 0x80000000u)
            continue;
        for (int b = reg == 0 ? 1 : 0; b < 4; ++b)
            bytes[n++] = uint8_t(r[reg] >> (8 * b));
    }
    // The table is the outer loop, so its order decides: with descriptors 0x43 and 0x7d present,
    // 0x7d comes first in kCacheDescriptors and 2097152 is returned.
    for (int32_t e = 0; e < count; ++e)
        for (int32_t i = 0; i < n; ++i)
            if (bytes[i] == table[e].descriptor)
                return table[e].bytes;
    return -1;
}

int32_t getMaxCacheSize(int32_t* size)
{
    if (!size)
        return StatusNullPointer;
    uint64_t state = g_cacheState.load(std::memory_order_acquire);
    if (state == kCacheUndetermined)
    {
        int32_t bytes = 0;
        const int32_t status = computeMaxCacheSize(&bytes);
        state = packCacheState(status, bytes);
        g_cacheState.store(state, std::memory_order_release);
    }
    *size = int32_t(uint32_t(state));
    return int32_t(uint32_t(state >> 32));
}

// ---- Enabled features

int32_t setEnabledFeatures(uint64_t mask)
{
    // Changes only what isFeatureEnabled and getEnabledFeatures report; the selected kernel build
    // and the cached processor mask stay.
    g_enabledFeatures.store(mask, std::memory_order_relaxed);
    return StatusOk;
}

int32_t isFeatureEnabled(uint64_t bits)
{
    // All requested bits must be set, so a request for 0 bits gives 1.
    return (g_enabledFeatures.load(std::memory_order_relaxed) & bits) == bits ? 1 : 0;
}

uint64_t getEnabledFeatures()
{
    return g_enabledFeatures.load(std::memory_order_relaxed);
}

int32_t osSupportsFeature(int32_t)
{
    return 1;
}

void syncFeatureMask()
{
    // From here getCpuFeatureMask returns the enabled set in place of the detected one, until
    // setCpuSource clears the cache.
    g_featureMask.store(g_enabledFeatures.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g_featureMaskValid.store(1, std::memory_order_release);
}

// ---- Selection

int32_t init()
{
    return initCpuDispatch();
}

// Picks the highest slot the features allow and enables the detected features within that slot's
// mask. Slot 4 needs both AVX flags: a processor with AVX under a system that does not save its
// registers falls through to the SSE tests.
int32_t initCpuDispatch()
{
    uint64_t features = 0;
    uint32_t regs[4] = {};
    int32_t status = getCpuFeatures(&features, regs);
    if (status != StatusOk)
        selectSlot(0, kFeatureMmx | kFeatureSse | kFeatureSse2);
    else if ((features & (kFeatureAvx | kFeatureOsAvx)) == (kFeatureAvx | kFeatureOsAvx) && osSupportsFeature(70))
        selectSlot(4, features & 0x6fdf);
    else if (features & kFeatureSse41)
        selectSlot(3, features & 0xcdf);
    else if (features & kFeatureSsse3)
        selectSlot(2, features & 0x1f);
    else if (features & kFeatureSse3)
        selectSlot(1, features & 0xf);
    else
    {
        selectSlot(0, features & 7);
        status = kStatusCpuInfoUnusable;
    }
    // This replaces the status only; the slot chosen from the features stays in force, so the
    // result does not mean that selection failed.
    if (!isPrimaryVendor())
        status = kStatusOtherVendor;
    return status;
}

int32_t initForCpu(int32_t code)
{
    return initForCpuType(code);
}

// Selects by processor type without querying the processor, so the caller must name a type whose
// instructions it can run. Types sharing a slot can differ in features: 35 and 37 both take slot
// 3, with 0x5f and 0xdf.
int32_t initForCpuType(int32_t code)
{
    int32_t slot = -1;
    uint64_t enabled = 0;
    switch (code)
    {
    case 0: case 32: case 66:
        slot = 1, enabled = 0xf;
        break;
    case 33: case 34: case 36: case 67:
        slot = 2, enabled = 0x1f;
        break;
    case 35: case 68:
        slot = 3, enabled = 0x5f;
        break;
    case 37: case 69:
        slot = 3, enabled = 0xdf;
        break;
    case 38: case 71:
        slot = 3, enabled = 0xcdf;
        break;
    case 70: case 73: case 74:
        slot = 4, enabled = 0xfdf;
        break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 64: case 65: case 96:
        // Known processor types without a build of their own: nothing changes.
        syncFeatureMask();
        return kStatusCpuInfoUnusable;
    case -1:
        return initCpuDispatch();
    default:
        return kStatusUnknownCpuType;
    }
    // Reached only from cases that set both values; the others have returned, so slot is never -1
    // here.
    selectSlot(slot, enabled);
    syncFeatureMask();
    return StatusOk;
}

} // namespace ulm::dsp
