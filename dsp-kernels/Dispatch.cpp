// The builds of the library, the dispatch tables built from them and the public entries.
#include <iterator>

#include "KernelBuilds.h"
#include "avx/Avx.h"
#include "baseline/Baseline.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace ulm::dsp {

// A build joins the dispatch when its row becomes selectable; until then its slots run the row before it.
#define ULM_KERNEL_BUILD_ROW(ns, features, selectable)                                                          \
    {#ns, features, selectable, ns::complexMulAdd, ns::realFftForward, ns::realFftGetSizes, ns::realFftInit,       \
     ns::realFftInverse, ns::packedSpectrumMul, ns::packedSpectrumMulAddMany}
// Rows run from the least to the most demanding build, and slotBuild relies on that order because
// its last match wins. The initialisers are positional: the forward and inverse entries share one
// type, as do complexMulAdd and packedSpectrumMul, so swapping either pair would still compile.
// The extern declaration in KernelBuilds.h gives this constexpr array external linkage.
constexpr SKernelBuild kKernelBuilds[] = {
    ULM_KERNEL_BUILD_ROW(baseline, kSlotFeatures[0], true),
    ULM_KERNEL_BUILD_ROW(ssse3, kSlotFeatures[2], true),
    ULM_KERNEL_BUILD_ROW(sse41, kSlotFeatures[3], true),
    ULM_KERNEL_BUILD_ROW(avx, kSlotFeatures[4], true),
};
#undef ULM_KERNEL_BUILD_ROW
constexpr int32_t kKernelBuildCount = int32_t(std::size(kKernelBuilds));

namespace {

// Indexes kSlotFeatures unchecked, so slot must be 0 to 4. Slot 3 lacks the AVX bits, so the avx
// row fails the mask test and sse41 is the last match; slot 1 has SSE3 but not SSSE3 and stays on
// baseline.
constexpr const SKernelBuild& slotBuild(int32_t slot)
{
    // Starting from the first row means a slot that matches no row still gets a build, not a null
    // pointer.
    const SKernelBuild* chosen = &kKernelBuilds[0];
    for (const SKernelBuild& build : kKernelBuilds)
        if (build.selectable && (build.requiredFeatures & kSlotFeatures[slot]) == build.requiredFeatures)
            chosen = &build;
    return *chosen;
}

// Picks one entry point out of the chosen build for each slot at compile time, so a public call
// costs an index and an indirect call, with no scan.
template <typename Fn, Fn SKernelBuild::*Entry>
struct SSlotTable
{
    // The initialisers are written out by hand: if kSlotCount grew without a new one here, the
    // extra slots would hold null function pointers.
    static constexpr Fn table[kSlotCount] = {slotBuild(0).*Entry, slotBuild(1).*Entry, slotBuild(2).*Entry,
                                             slotBuild(3).*Entry, slotBuild(4).*Entry};
};

using CComplexMulAdd = SSlotTable<ComplexMulAddFn, &SKernelBuild::complexMulAdd>;
using CForward = SSlotTable<RealFftTransformFn, &SKernelBuild::realFftForward>;
using CGetSizes = SSlotTable<RealFftGetSizesFn, &SKernelBuild::realFftGetSizes>;
using CInit = SSlotTable<RealFftInitFn, &SKernelBuild::realFftInit>;
using CInverse = SSlotTable<RealFftTransformFn, &SKernelBuild::realFftInverse>;
using CPackedMul = SSlotTable<PackedSpectrumMulFn, &SKernelBuild::packedSpectrumMul>;
using CPackedMulAddMany = SSlotTable<PackedSpectrumMulAddManyFn, &SKernelBuild::packedSpectrumMulAddMany>;

inline int32_t slot()
{
    // Relaxed order is enough because the value only indexes constant tables, and no other data is
    // published through it.
    return kernelVariant.load(std::memory_order_relaxed);
}

} // namespace

// Scans the rows at run time through the same function that fills the tables, so both agree on the
// build.
const SKernelBuild& buildForSlot(int32_t s)
{
    return slotBuild(s);
}

int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n)
{
    return CComplexMulAdd::table[slot()](a, b, dst, n);
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    return CForward::table[slot()](src, dst, spec, workBuf);
}

// The sizes are those of the build in the current slot, so the slot should stay the same from here
// through realFftInit and the transforms that use the record.
int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                        int32_t* workBytes)
{
    return CGetSizes::table[slot()](order, flag, hint, specBytes, initBytes, workBytes);
}

int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initBuf)
{
    return CInit::table[slot()](specOut, order, flag, hint, specMem, initBuf);
}

int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    return CInverse::table[slot()](src, dst, spec, workBuf);
}

int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n)
{
    return CPackedMul::table[slot()](a, b, dst, n);
}

int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n)
{
    return CPackedMulAddMany::table[slot()](x, h, acc, count, added, n);
}

} // namespace ulm::dsp
