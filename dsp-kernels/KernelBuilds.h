// The kernel builds of the library and the dispatch slots they serve.
#pragma once

#include "DspKernels.h"

namespace ulm::dsp {

struct SKernelBuild
{
    const char* name;
    uint64_t requiredFeatures;  // what the processor must have to run this build
    bool selectable;            // whether the dispatch may choose it: set once every order is built
    ComplexMulAddFn complexMulAdd;
    RealFftTransformFn realFftForward;
    RealFftGetSizesFn realFftGetSizes;
    RealFftInitFn realFftInit;
    RealFftTransformFn realFftInverse;
    PackedSpectrumMulFn packedSpectrumMul;
    PackedSpectrumMulAddManyFn packedSpectrumMulAddMany;
};

// Every build linked into the library: baseline, ssse3, sse41, avx.
extern const SKernelBuild kKernelBuilds[];
extern const int32_t kKernelBuildCount;

constexpr int32_t kSlotCount = 5;
// The features a processor selected into each slot has at least.
constexpr uint64_t kSlotFeatures[kSlotCount] = {
    kFeatureSse2,
    kFeatureSse2 | kFeatureSse3,
    kFeatureSse2 | kFeatureSse3 | kFeatureSsse3,
    kFeatureSse2 | kFeatureSse3 | kFeatureSsse3 | kFeatureSse41,
    kFeatureSse2 | kFeatureSse3 | kFeatureSsse3 | kFeatureSse41 | kFeatureAvx | kFeatureOsAvx,
};

// The build a slot runs: the last selectable build whose required features the slot's features cover.
const SKernelBuild& buildForSlot(int32_t slot);

} // namespace ulm::dsp
