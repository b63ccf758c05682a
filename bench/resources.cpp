// The product's fonts and image sets: loading all 37 from the embedded resources (one decompression and one pass
// over each payload) beside decoding the same containers alone; and scaling every glyph of the base font
// to window scale 1.0 (resampled and coded once per layer), on a fresh font each time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CResourceDirectory.h"
#include "Core/CTarnCodec.h"
#include "Other/CFont.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace {

struct Resource
{
    std::string name;
    const uint8_t* data;
    uint32_t size;
    bool font;
};

// The 37 fonts and sets of the directory, with the map installed for the loaders.
const std::vector<Resource>& resources()
{
    static ulm::CEmbeddedResourceMap map;
    static const std::vector<Resource> list = [] {
        map.addDirectory(ulm_productResources);
        ulm::CResourceMap::install(&map);
        std::vector<Resource> out;
        for (const ulm::CResourceDirEntry* e = ulm_productResources; e->blob; ++e)
        {
            const std::string name = e->name;
            const bool font = name.size() > 4 && name.compare(name.size() - 4, 4, ".fnt") == 0;
            const bool set = name.size() > 3 && name.compare(name.size() - 3, 3, ".is") == 0;
            if (!font && !set)
                continue;
            ulm::SResourceData data;
            map.find(ulm::CString(e->name), data);
            out.push_back({name, data.data, data.size, font});
        }
        return out;
    }();
    return list;
}

void LoadAll(benchmark::State& state)
{
    uint64_t bytes = 0;
    for (auto _ : state)
        for (const Resource& r : resources())
        {
            ulm::CError* e = nullptr;
            if (r.font)
            {
                ulm::CFont font;
                e = font.load(ulm::CString(r.name.c_str()));
            }
            else
            {
                ulm::CImageSet set;
                e = set.load(ulm::CString(r.name.c_str()));
            }
            if (e)
            {
                state.SkipWithError("a resource did not load");
                ulm::CError::release(e);
                return;
            }
            bytes += r.size;
        }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["files"] = double(resources().size());
}
BENCHMARK(LoadAll)->Unit(benchmark::kMillisecond);

// Yardstick: decoding the same containers alone, nothing parsed.
void DecodeOnly(benchmark::State& state)
{
    uint64_t bytes = 0;
    std::vector<uint8_t> out;
    for (auto _ : state)
        for (const Resource& r : resources())
        {
            // A set file is its version, then the container; a font puts its own version in front.
            const size_t skip = r.font ? 8 : 4;
            const auto result = ulm::tarn::decodeContainer(r.data + skip, r.size - skip, 0, out);
            if (result.status != ulm::tarn::EReadStatus::ok)
            {
                state.SkipWithError("a container did not decode");
                return;
            }
            benchmark::DoNotOptimize(out.data());
            bytes += r.size;
        }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond);

void ScaleBaseGlyphs(benchmark::State& state)
{
    resources();
    int64_t glyphs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ulm::CFont font;
        if (ulm::CError* e = font.load(ulm::CString("../../../Gfx/Fonts/base.fnt")))
        {
            ulm::CError::release(e);
            state.SkipWithError("base.fnt did not load");
            return;
        }
        state.ResumeTiming();
        for (int32_t c = 0; c < font.getImageCount(); ++c)
            if (const ulm::CImage* image = font.getImage(c))
            {
                benchmark::DoNotOptimize(image->layers[0]->getScaled(1.0));
                ++glyphs;
            }
        // The font and its copies are freed inside the timing.
    }
    state.SetItemsProcessed(glyphs);
}
BENCHMARK(ScaleBaseGlyphs)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
