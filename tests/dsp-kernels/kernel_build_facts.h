// What the conformance suites know of each kernel build: its size table, where its transform paths switch,
// its two-level order and the orders it has so far. A build's facts widen as its pieces land; the suites
// never accept StatusBadOrder inside the supported range.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KernelBuilds.h"

namespace dsptest {

struct SizeRow
{
    int32_t spec, init, work;
};

struct SBuildFacts
{
    const char* name;
    SizeRow sizes[29];  // by order
    int32_t realCodeletLast;  // real codelets run orders 0 to this
    int32_t complexCodeletFirst, complexCodeletLast;
    int32_t midFirst, midLast;  // the mid-order complex FFT
    int32_t largeFirst;         // the large-order driver from here to 28
    int32_t twoLevelOrder;      // recombination tables in two-level form from here
    int32_t supportedFirst, supportedLast;  // transforms built so far (none when first > last)
    bool spectralBuilt;

    bool supports(int32_t order) const { return order >= supportedFirst && order <= supportedLast; }
};

// Orders 0 to 5 of every build but avx, whose real codelets stop at 4.
#define ULM_SMALL_SIZES {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}

inline const SBuildFacts kBuildFacts[] = {
    {"baseline",
     {ULM_SMALL_SIZES, {200, 0, 0}, {768, 0, 0}, {2496, 0, 1088}, {4608, 0, 2112}, {8832, 0, 4160},
      {17280, 0, 8256}, {34176, 4224, 16448}, {67968, 8320, 32832}, {135552, 16512, 65600},
      {270720, 32896, 131136}, {541056, 65664, 262208}, {852352, 131200, 32832}, {1704320, 262272, 65600},
      {1331584, 524416, 131136}, {2646400, 1048704, 262208}, {4363136, 2097280, 131136},
      {8705408, 4194432, 262208}, {16996736, 8388736, 262208}, {33972608, 16777344, 262208},
      {67694976, 33554560, 262208}, {135369088, 67108992, 262208}, {270717312, 134217856, 262208},
      {541413760, 268435584, 262208}, {1082413440, 536871040, 262208}},
     5, 6, 6, 7, 15, 16, 18, 0, 28, true},
    {"ssse3",
     {ULM_SMALL_SIZES, {200, 0, 0}, {768, 0, 0}, {2496, 0, 1088}, {4608, 0, 2112}, {8832, 0, 4160},
      {17280, 0, 8256}, {34176, 4224, 16448}, {67968, 8320, 32832}, {135552, 16512, 65600},
      {270720, 32896, 131136}, {541056, 65664, 262208}, {1081728, 131200, 524352}, {1132928, 262272, 1048640},
      {1233280, 524416, 32832}, {2189696, 1048704, 65600}, {4361600, 2097280, 131136},
      {8574336, 4194432, 131136}, {16999808, 8388736, 131136}, {33981824, 16777344, 262208},
      {67945856, 33554560, 524352}, {135873920, 67108992, 1048640}, {270714240, 134217856, 131136},
      {541410688, 268435584, 131136}, {1082803584, 536871040, 131136}},
     5, 6, 6, 7, 17, 18, 17, 0, 28, true},
    {"sse41",
     {ULM_SMALL_SIZES, {200, 0, 0}, {768, 0, 0}, {2496, 0, 1088}, {4608, 0, 2112}, {8832, 0, 4160},
      {17280, 0, 8256}, {34176, 4224, 16448}, {67968, 8320, 32832}, {135552, 16512, 65600},
      {270720, 32896, 131136}, {541056, 65664, 262208}, {1081728, 131200, 524352}, {2163072, 262272, 1048640},
      {3309952, 524416, 32832}, {2189696, 1048704, 65600}, {4263296, 2097280, 131136},
      {8508800, 4194432, 131136}, {16999808, 8388736, 131136}, {33981824, 16777344, 262208},
      {67945856, 33554560, 524352}, {135873920, 67108992, 1048640}, {270714240, 134217856, 131136},
      {541410688, 268435584, 131136}, {1082705280, 536871040, 131136}},
     5, 6, 6, 7, 17, 18, 19, 0, 28, true},
    {"avx",
     {ULM_SMALL_SIZES, {512, 0, 0}, {768, 0, 0}, {1280, 0, 0}, {4608, 0, 2112}, {8832, 0, 4160},
      {17280, 0, 8256}, {34176, 4224, 16448}, {67968, 8320, 32832}, {135552, 16512, 65600},
      {270720, 32896, 131136}, {541056, 65664, 262208}, {1081728, 131200, 524352}, {1132928, 262272, 1048640},
      {2249088, 524416, 2097216}, {2386304, 1048704, 262208}, {4754816, 2097280, 524352},
      {9491840, 4194432, 1048640}, {18965888, 8388736, 2097216}, {33981824, 16777344, 262208},
      {67945856, 33554560, 524352}, {135873920, 67108992, 1048640}, {271730048, 134217856, 2097216},
      {541607296, 268435584, 262208}, {1083196800, 536871040, 524352}},
     4, 5, 7, 8, 18, 19, 17, 0, 28, true},
};
#undef ULM_SMALL_SIZES

inline const SBuildFacts& factsFor(const ulm::dsp::SKernelBuild& build)
{
    for (const SBuildFacts& f : kBuildFacts)
        if (std::strcmp(f.name, build.name) == 0)
            return f;
    std::fprintf(stderr, "no facts for kernel build %s\n", build.name);
    std::abort();
}

// The real processor's features, read before any test forces a selection.
inline uint64_t realProcessorFeatures()
{
    static const uint64_t features = [] {
        ulm::dsp::setCpuSource(nullptr);  // clears any forced mask
        uint64_t f = 0;
        ulm::dsp::getCpuFeatureMask(&f);
        ulm::dsp::init();
        return f;
    }();
    return features;
}

// The builds this processor runs, in table order; each one it cannot run is named once.
inline std::vector<const ulm::dsp::SKernelBuild*> runnableBuilds()
{
    static const std::vector<const ulm::dsp::SKernelBuild*> builds = [] {
        const uint64_t features = realProcessorFeatures();
        std::vector<const ulm::dsp::SKernelBuild*> list;
        for (int32_t i = 0; i < ulm::dsp::kKernelBuildCount; ++i)
        {
            const ulm::dsp::SKernelBuild& b = ulm::dsp::kKernelBuilds[i];
            if ((features & b.requiredFeatures) == b.requiredFeatures)
                list.push_back(&b);
            else
                std::printf("skipping build %s: the processor lacks its features\n", b.name);
        }
        return list;
    }();
    return builds;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

inline bool buildRunnable(const char* name)
{
    for (const ulm::dsp::SKernelBuild* build : runnableBuilds())
        if (std::strcmp(build->name, name) == 0)
            return true;
    return false;
}

// Skips a test of one build's internal routines where the processor cannot run that build.
#define ULM_REQUIRE_BUILD(name)                                                                                  \
    if (!dsptest::buildRunnable(name))                                                                           \
    GTEST_SKIP() << "the processor cannot run the " name " build"

// The largest order the transform suites run: 24 (18 in sanitized builds), or ULM_TEST_MAX_FFT_ORDER
// (emulated runs), or 28 with ULM_TEST_HUGE_FFT (several GB).
inline int32_t maxTestOrder()
{
    if (const char* cap = std::getenv("ULM_TEST_MAX_FFT_ORDER"))
        return std::atoi(cap);
    if (std::getenv("ULM_TEST_HUGE_FFT"))
        return 28;
    return kSanitizedBuild ? 18 : 24;
}

// The long-double reference costs seconds from order 21 on: the reference cases stop at 22 unless the huge
// orders are asked for.
inline int32_t maxReferenceOrder()
{
    return std::getenv("ULM_TEST_HUGE_FFT") ? 24 : std::min(maxTestOrder(), 22);
}

// A spec with its memory, made by one build's own entries.
struct BuildPlan
{
    std::vector<uint8_t> specMem, initMem, workMem;
    ulm::dsp::RealFftSpec* spec = nullptr;
    int32_t status = 0;
    int32_t workBytes = 0;

    BuildPlan(const ulm::dsp::SKernelBuild& build, int32_t order, int32_t flag)
    {
        int32_t specBytes = 0, initBytes = 0;
        status = build.realFftGetSizes(order, flag, 1, &specBytes, &initBytes, &workBytes);
        if (status != 0)
            return;
        specMem.resize(specBytes);
        initMem.resize(initBytes);
        workMem.resize(workBytes);
        status = build.realFftInit(&spec, order, flag, 1, specMem.data(), initBytes ? initMem.data() : nullptr);
        initMem = {};
    }
    uint8_t* work() { return workMem.empty() ? nullptr : workMem.data(); }
};

} // namespace dsptest
