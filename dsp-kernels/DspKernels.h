// The FFT kernel library: real FFT and spectral kernels, run by the processor build chosen at start.
//
// ulm::dsp::init selects a build once (the application start calls it before any audio work); every public
// entry below then forwards its call unchanged to that build. Before init the baseline build serves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ulm::dsp {

// ---- Status values (0 success, negative error, positive warning)

enum : int32_t
{
    kStatusOk = 0,
    kStatusBadCount = -6,
    kStatusNullPointer = -8,
    kStatusNoMemory = -9,
    kStatusBadOrder = -15,
    kStatusBadFlag = -16,
    kStatusBadSetup = -17,
    kStatusOtherVendor = 20,
    kStatusUnknownCpuType = 21,
    kStatusCpuInfoUnusable = 36,
    kStatusNoCacheSize = 37,
};

// ---- Feature mask bits

enum : uint64_t
{
    kFeatureMmx = 0x1,
    kFeatureSse = 0x2,
    kFeatureSse2 = 0x4,
    kFeatureSse3 = 0x8,
    kFeatureSsse3 = 0x10,
    kFeatureMovbe = 0x20,
    kFeatureSse41 = 0x40,
    kFeatureSse42 = 0x80,
    kFeatureAvx = 0x100,
    kFeatureOsAvx = 0x200,
    kFeatureAes = 0x400,
    kFeaturePclmul = 0x800,
    kFeatureCoprocessor = 0x1000,
    kFeatureRdrand = 0x2000,
    kFeatureF16c = 0x4000,
    kFeatureAvx2 = 0x8000,
};

// ---- Real FFT setup record

// Scaling flags of realFftInit.
enum : int32_t
{
    kScaleForward = 1,
    kScaleInverse = 2,
    kScaleSqrt = 4,
    kScaleNone = 8,
};

constexpr uint32_t kSetupIdent = 9;

// The 136-byte header at the start of a setup record; the tables follow it in the same block.
struct SRealFftSetup
{
    uint32_t ident;           // kSetupIdent when valid, 0 after an init refused for its flag
    int32_t order;
    uint32_t forwardScaled;
    uint32_t inverseScaled;
    double factor;
    uint32_t hint;
    int32_t workBytes;
    uint32_t zero32;
    uint32_t pad36;
    const int32_t* bitReverse;     // mid-order bit-reversal table, or the large-order plan's tables
    const double* stageTwiddles;   // mid-order stage twiddles
    const void* unused56[2];
    const double* forwardRecombination;
    const double* inverseRecombination;
    const void* unused88[3];
    const double* levelTwiddles[2];  // large-order level tables
    const void* unused128;
};
static_assert(sizeof(SRealFftSetup) == 136);
static_assert(offsetof(SRealFftSetup, factor) == 16 && offsetof(SRealFftSetup, workBytes) == 28);
static_assert(offsetof(SRealFftSetup, bitReverse) == 40 && offsetof(SRealFftSetup, forwardRecombination) == 72);
static_assert(offsetof(SRealFftSetup, levelTwiddles) == 112);

// ---- Public entries (dispatched)

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n);
int32_t realFftForward(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf);
int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t hint, int32_t* setupBytes, int32_t* initBytes,
                        int32_t* workBytes);
int32_t realFftInit(SRealFftSetup** setupOut, int32_t order, int32_t flag, int32_t hint, uint8_t* setupMem,
                    uint8_t* initBuf);
int32_t realFftInverse(const double* src, double* dst, const SRealFftSetup* setup, uint8_t* workBuf);
int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n);

using ComplexMulAddFn = int32_t (*)(const double*, const double*, double*, int32_t);
using RealFftTransformFn = int32_t (*)(const double*, double*, const SRealFftSetup*, uint8_t*);
using RealFftGetSizesFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
using RealFftInitFn = int32_t (*)(SRealFftSetup**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);
using PackedSpectrumMulFn = int32_t (*)(const double*, const double*, double*, int32_t);

// ---- Selection

// The dispatch slot (0..4) every public entry uses.
extern std::atomic<int32_t> kernelVariant;

int32_t init();
int32_t initCpuDispatch();
int32_t initForCpu(int32_t code);
int32_t initForCpuType(int32_t code);

// ---- Processor queries

void cpuid(uint32_t regs[4], uint32_t leaf, uint32_t subleaf);
int32_t isCpuidAvailable();
uint32_t getMaxCpuidLeaf();
// 1 when the vendor string is the primary vendor's ("GenuineIntel"), else 0.
int32_t isPrimaryVendor();
int32_t osSupportsAvx();
int32_t getCpuFeatureMask(uint64_t* mask);
int32_t getCpuFeatures(uint64_t* mask, uint32_t regs[4]);
int32_t getMaxCacheSize(int32_t* size);

int32_t setEnabledFeatures(uint64_t mask);
int32_t isFeatureEnabled(uint64_t bits);
uint64_t getEnabledFeatures();
int32_t osSupportsFeature(int32_t code);
void syncFeatureMask();

// One entry of a leaf-2 cache descriptor table.
struct SCacheDescriptor
{
    uint8_t descriptor;
    int32_t bytes;
};
// The size of the first table entry (tables run by decreasing size) that cpuid leaf 2 reports, or -1.
int32_t lookupCacheDescriptor(const SCacheDescriptor* table, int32_t count);

// Where the processor queries come from: the instructions themselves, or a test's registers. Replacing the
// source (null restores the processor) clears the feature-mask and cache-size caches.
struct SCpuSource
{
    void (*cpuid)(uint32_t regs[4], uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(uint32_t index);
};
void setCpuSource(const SCpuSource* source);
uint64_t readXcr(uint32_t index);

// ---- Aligned memory

// 64-byte aligned block of bytes usable bytes; null for bytes <= 0 or when the allocate hook fails.
void* alignedAlloc(int32_t bytes);
void alignedFree(void* p);

using AllocateHook = void* (*)(size_t);
using FreeHook = void (*)(void*);
// Replaces the allocation hooks (null restores malloc/free).
void setAllocationHooks(AllocateHook allocate, FreeHook release);

} // namespace ulm::dsp
