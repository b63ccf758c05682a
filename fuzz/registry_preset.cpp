// Feeds arbitrary bytes to a master registry over float, string and raw parameters, the first byte picking the
// way in: a preset (the host state's form), a bank, the default preset followed by master reset, or the store
// item of an enumerated registry. A refused input must change no value; whatever is accepted must leave finite
// values within their limits, and the audio side equal to the current values once the changes are delivered.
// No input may make a parameter: keys that name nothing would otherwise grow the collector without bound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Core/CZipStream.h"
#include "object_fuzz_support.h"

namespace
{

using fuzzsupport::check;
using fuzzsupport::folder;
using fuzzsupport::make;

// Names below "plugin.modMain", matching the declarations setUp makes below "audio.modMain". state
// and checkSettled walk this list, so a parameter declared there but not named here would go
// unchecked.
const char* const kParams[] = {"f", "s", "r", "preset-name", "enum.e"};

// Made once and shared by all inputs. The objects belong to the tree below the plugin, which is
// not destroyed between runs.
struct SFixture
{
    ulm::CObject* plugin = nullptr;
    ulm::CAudioParamCollector* collector = nullptr;
    ulm::CAudioParamRegistry* master = nullptr;
    uint32_t paramCount = 0;
};

SFixture setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();

    // Application data in a folder of its own.
    char pattern[] = "/tmp/ulm_fuzz_registry_XXXXXX";
    // mkdtemp writes the final name into its argument, so the pattern is a writable array and the
    // base path is copied only afterwards.
    check(mkdtemp(pattern) != nullptr);
    const std::string base(pattern);
    ulm::CSystem::setPreferencesRoots(ulm::CString((base + "/prefs/").c_str()),
                                      ulm::CString((base + "/shared/").c_str()));
    ulm::CAppData::createScopes("Ulmerin", "Audio Plug-Ins", "Fuzz");

    // The shared tree: converters and the declarations below "audio.modMain".
    ulm::CObject* shared = new ulm::CObject;
    shared->initRoot(nullptr);
    ulm::CObject* audio = folder(shared, "audio");
    ulm::CObject* converters = folder(audio, "paramcvt");
    make(converters, "audio:cvt-real", "real", {{"decimals", "2"}});
    make(converters, "audio:cvt-text", "text", {});
    ulm::CObject* modMain = folder(audio, "modMain");
    ulm::CObject* enumTree = folder(modMain, "enum");
    // Has to come before the declarations, whose converter paths start at "shared::".
    ulm::CObject::setSharedRoot(shared);
    // Each element has two values with limits of their own: the first from -5 to 5, the second
    // from 0 to 1. checkSettled relies on that difference.
    make(modMain, "audio:param", "f",
         {{"element-size", "2"}, {"converter", "shared::audio.paramcvt.real"},
          {"converter2", "shared::audio.paramcvt.real"}, {"min-values", "-5 0"}, {"max-values", "5 1"},
          {"def-values", "1 0.5;2 0"}, {"is-storable", "true"}});
    for (const char* name : {"s", "preset-name"})
        make(modMain, "audio:param", name,
             {{"element-size", "1"}, {"data-type", "string"}, {"converter", "shared::audio.paramcvt.text"},
              {"min-values", "0"}, {"max-values", "1"}, {"def-values", "x,y"}, {"is-storable", "true"}});
    make(modMain, "audio:param", "r",
         {{"element-size", "1"}, {"data-type", "raw"}, {"converter", "shared::audio.paramcvt.text"},
          {"min-values", "0"}, {"max-values", "1"}, {"def-values", ""}, {"is-persistent", "true"}});
    make(enumTree, "audio:param", "e",
         {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"}, {"min-values", "0"},
          {"max-values", "3"}, {"def-values", "1"}, {"is-storable", "true"}});

    SFixture f;
    ulm::CObject* root = nullptr;
    check(ulm::CApplication::initRootObject(root, ulm::CString()) == nullptr);
    f.plugin = make(root, "core:object", "plugin", {});
    make(f.plugin, "audio:audio-env", "env", {});
    // The environment exists before the collector that names it, and the collector before the
    // registries that refer to it.
    f.collector = make<ulm::CAudioParamCollector>(f.plugin, "audio:param-collector", "param-collector",
                                                  {{"env", "^env"}});
    f.master = make<ulm::CAudioParamRegistry>(
        f.plugin, "audio:param-registry", "param-registry",
        {{"hierarchy", "plugin.modMain"}, {"id", "FUZZ"}, {"is-master", "true"},
         {"param-collector", "^param-collector"}, {"def-name-remap", "plugin=audio"},
         {"preset-name-param", "plugin.modMain.preset-name"}, {"preset-naming", "Master preset"}});
    // The same mapping as the registry's def-name-remap: "plugin.modMain.f" takes its declaration
    // from "audio.modMain.f".
    const ulm::SAudioParamRemapPair pair{"plugin", "audio"};
    for (const char* name : kParams)
        f.collector->findParam(ulm::CString("plugin.modMain.") + name)->findInfoByRemap(&pair, 1);
    f.collector->activateSharedParams();
    f.collector->deliverPendingChanges();
    // Counted after every name in kParams has been looked up, so any later growth comes from an
    // input.
    f.paramCount = f.collector->paramCount();
    return f;
}

ulm::CByteBuffer saved(const ulm::CAudioParamStorage& values)
{
    return fuzzsupport::bytesOf([&](ulm::COutputStream& out) { return values.save(out, -1); });
}

// Every parameter's current values, as saved.
std::string state(const SFixture& f)
{
    std::string out;
    for (const char* name : kParams)
    {
        ulm::CAudioParam* param = f.collector->findParam(ulm::CString("plugin.modMain.") + name);
        // Held while the values are saved and released at the end of each round, so only one
        // parameter is locked at a time.
        ulm::CRegistryLock lock(param);
        const ulm::CByteBuffer bytes = saved(param->values());
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        out += '|';
    }
    return out;
}

// The same elements in every group (a missing group holds none); items compared by content.
bool sameValues(const ulm::CAudioParamStorage& a, const ulm::CAudioParamStorage& b)
{
    // The loop below uses the element size and data type of a for both sides, which is valid only
    // once the formats agree.
    if (!(a.format() == b.format())) return false;
    // Going up to the larger count makes an extra empty group equal to a missing one, while an
    // extra group with elements is a difference.
    const int32_t groups = a.groupCount() > b.groupCount() ? a.groupCount() : b.groupCount();
    for (int32_t g = 0; g < groups; ++g)
    {
        if (a.elementCount(g) != b.elementCount(g)) return false;
        const int64_t n = int64_t(a.elementCount(g)) * a.elementSize();
        const double* va = a.groupValues(g);
        const double* vb = b.groupValues(g);
        for (int64_t i = 0; i < n; ++i)
        {
            // In string and raw storages the number is a key into that storage's own items. Equal
            // content may sit under different keys, so the items are compared and not the keys.
            const int32_t ka = ulm::CAudioParamData::keyOf(va[i]);
            const int32_t kb = ulm::CAudioParamData::keyOf(vb[i]);
            if (a.dataType() == ulm::kParamDataString ? !(a.items().getString(ka) == b.items().getString(kb))
                : a.dataType() == ulm::kParamDataRaw  ? !(a.items().getRaw(ka) == b.items().getRaw(kb))
                                                      : !(va[i] == vb[i]))
                return false;
        }
    }
    return true;
}

// Pending changes are delivered first; until then the audio side may rightly lag behind the
// current values.
void checkSettled(const SFixture& f)
{
    f.collector->deliverPendingChanges();
    for (const char* name : kParams)
    {
        ulm::CAudioParam* param = f.collector->findParam(ulm::CString("plugin.modMain.") + name);
        ulm::CRegistryLock lock(param);
        const ulm::CAudioParamStorage& values = param->values();
        const ulm::CAudioParamInfo* info = param->getInfo();
        check(info != nullptr);
        check(sameValues(values, param->audioValues()));
        // For the other types the numbers are item keys, to which the declared limits do not
        // apply.
        if (values.dataType() != ulm::kParamDataFloat) continue;
        for (int32_t g = 0; g < values.groupCount(); ++g)
        {
            const double* v = values.groupValues(g);
            for (int64_t i = 0; i < int64_t(values.elementCount(g)) * values.elementSize(); ++i)
            {
                // Limits belong to the place within an element: with two values per element, index
                // 5 is place 1 and must lie in 0 to 1.
                const int32_t position = int32_t(i % values.elementSize());
                const double low = std::fmin(info->getMin(position), info->getMax(position));
                const double high = std::fmax(info->getMin(position), info->getMax(position));
                check(std::isfinite(v[i]) && v[i] >= low && v[i] <= high);
            }
        }
    }
}

} // namespace

// Bits 1 and 2 of the first byte pick the way in, bit 3 is the persistent flag and bit 4 matters
// only to a preset. So 0x18 is a persistent preset with 1 as the last argument, and 0x0A a
// persistent bank.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built by the first input. Values accepted by one input are the starting point of the next,
    // which is why the state is captured anew each time.
    static const SFixture f = setUp();
    if (size < 1 || size > UINT32_MAX) return 0;
    fuzzsupport::PickedInput input(data, size);
    const bool persistent = (data[0] & 8) != 0;
    const std::string before = state(f);
    ulm::CError* error = nullptr;
    switch ((data[0] >> 1) & 3)
    {
    case 0:
        error = f.master->activatePreset(input.stream(), persistent, (data[0] & 16) ? 1 : -1);
        break;
    case 1:
        error = f.master->activateBank(input.stream(), persistent);
        break;
    case 2:
        f.master->setDefaultPreset(input.stream());
        // Storing the default must not touch a value; only the reset after it may.
        check(state(f) == before);
        f.master->masterReset();
        break;
    default:
    {
        // The bytes as the store item of an enumerated registry, whose selector then picks by the next byte.
        const ulm::CByteBuffer item(data + 1, uint32_t(size - 1));
        // Written before the registry is made, under the name its store-name attribute gives, so
        // the registry finds the bytes as its own stored item.
        check(ulm::CAppData::getLocal()->writeItem("store", item, nullptr, ulm::makeDataId("alst")) == nullptr);
        auto* registry = make<ulm::CAudioParamRegistry>(
            f.plugin, "audio:param-registry", "enum-registry",
            {{"hierarchy", "plugin.modMain.enum"}, {"id", "ENUM"}, {"is-enumerated", "true"},
             {"param-collector", "^param-collector"}, {"def-name-remap", "plugin=audio"}, {"store-name", "store"}});
        ulm::SAudioParamChange change;
        // Gives -2 to 5, on both sides of the 0 to 3 that "e" allows. The byte is also the first
        // of the stored item; with no such byte the item is empty and the value 0.
        const double value = size > 1 ? double(data[1] % 8) - 2.0 : 0.0;
        change.group = 0;
        change.elementCount = 1;
        change.setFormat(ulm::SAudioParamFormat{1, ulm::kParamDataFloat, 0, 0});
        change.values = &value;
        registry->onSelectorChanged(change, {});
        // Destroyed in the same run, so that registries do not pile up below the shared plugin.
        registry->destroy();
        break;
    }
    }
    if (error)
    {
        fuzzsupport::dropError(error);
        // A refusal must be total: the saved bytes of every listed parameter are the same as
        // before, with no partly applied preset or bank.
        check(state(f) == before);
    }
    // Runs for refused input too, as the values must be settled and within limits whichever way
    // the input went.
    checkSettled(f);
    check(f.collector->paramCount() == f.paramCount);
    return 0;
}
