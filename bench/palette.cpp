// Opening the palette of a 180-colour interface (40 hoverable colours of 16 steps, 140 of one step): cold, every
// ramp computed from the colours' attributes, beside starting from the cache the cold start leaves, where every
// record is read and no ramp is computed (checked before anything is timed). Each iteration builds the palette
// and its colours, applies its parameter value and destroys the tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Core/CApplication.h"
#include "Core/CAttribute.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Platform/MainLoop.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreators.h"

namespace {

void orDie(ulm::CError* error, const char* what)
{
    if (!error)
        return;
    ulm::CError::print(error);
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

void setUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static const auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    ulm::platform::setCurrentMainLoop(loop);
    orDie(ulm::addUICreators(), "registering the interface classes");
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    orDie(ulm::CApplication::initSharedObject(ulm::CString()), "the shared tree");
}

template <class T>
T* make(ulm::CObject* parent, const char* tag, const std::string& name, const ulm::CAttributeMap& attributes)
{
    T* made = nullptr;
    orDie(parent->createChild(made, ulm::CString(tag), ulm::CString(name.c_str()), false, nullptr, &attributes),
          "creating a child");
    return made;
}

struct SOpened
{
    ulm::CObject* root = nullptr;
    ulm::CDynamicPalette* palette = nullptr;
};

// The palette with its cache read (when given), then its colours, then the empty value applied.
SOpened open(const ulm::CByteBuffer* cache)
{
    SOpened o;
    orDie(ulm::CApplication::initRootObject(o.root, ulm::CString()), "the root");
    ulm::CAttributeMap none;
    make<ulm::CObject>(o.root, "ui:value-list-manual", "list", none);
    ulm::CAttributeMap paletteAttrs;
    paletteAttrs.getOrAdd("color-list") = "list";
    o.palette = make<ulm::CDynamicPalette>(o.root, "ui:dynamic-palette", "palette", paletteAttrs);
    if (cache)
        o.palette->readCache(*cache);
    for (int i = 0; i < 180; ++i)
    {
        const bool large = i < 40;
        char tone[8];
        std::snprintf(tone, sizeof tone, "%02x%02x%02x", (i * 37) & 255, (i * 91) & 255, (i * 53) & 255);
        ulm::CAttributeMap attrs;
        attrs.getOrAdd("palette") = "palette";
        attrs.getOrAdd("tone") = tone;
        attrs.getOrAdd("brightness") = "3";
        attrs.getOrAdd("contrast") = "0.5";
        attrs.getOrAdd("opacity") = "1";
        attrs.getOrAdd("gradient-size") = large ? "16" : "1";
        attrs.getOrAdd("is-hoverable") = large ? "true" : "false";
        attrs.getOrAdd("editable-features") = "bct";
        make<ulm::CDynamicColor>(o.palette, "ui:dynamic-color", "Colour" + std::to_string(i), attrs);
    }
    // Without a UI parameter the palette applies the empty value: every colour from its own values.
    o.palette->setState(ulm::CObject::kStateRead);
    orDie(o.palette->applyParamValue(), "applying the value");
    return o;
}

// Ramps computed while opening: the change counters of every step and hover ramp.
uint64_t computedRamps(const ulm::CDynamicPalette& palette)
{
    uint64_t n = 0;
    for (const auto& node : palette.getDataMap())
    {
        for (int32_t i = 0; i < node.value->getStepCount(); ++i)
            n += node.value->getStep(i)->changeCount();
        if (const ulm::CColor* hover = node.value->getHoverColor())
            n += hover->changeCount();
    }
    return n;
}

const ulm::CByteBuffer& cache()
{
    static const ulm::CByteBuffer bytes = [] {
        setUpOnce();
        SOpened cold = open(nullptr);
        ulm::CByteBuffer written;
        orDie(cold.palette->writeCache(written), "writing the cache");
        cold.root->destroy();
        SOpened warm = open(&written);
        if (computedRamps(*warm.palette) != 0 || warm.palette->isCacheDirty())
        {
            std::fprintf(stderr, "starting from the cache computed ramps\n");
            std::exit(1);
        }
        warm.root->destroy();
        return written;
    }();
    return bytes;
}

void BM_OpenCold(benchmark::State& state)
{
    cache();
    for (auto _ : state)
    {
        SOpened o = open(nullptr);
        state.PauseTiming();
        o.root->destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenCold)->Unit(benchmark::kMillisecond);

void BM_OpenFromCache(benchmark::State& state)
{
    const ulm::CByteBuffer& bytes = cache();
    for (auto _ : state)
    {
        SOpened o = open(&bytes);
        state.PauseTiming();
        o.root->destroy();
        state.ResumeTiming();
    }
    state.counters["cache bytes"] = double(bytes.size());
}
BENCHMARK(BM_OpenFromCache)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
