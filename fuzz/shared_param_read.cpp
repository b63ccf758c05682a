// Arbitrary item contents read into shared parameters of each data type: a float parameter, a string parameter
// and a raw parameter bind to items whose embedded defaults hold the input. Binding must never crash; a float
// takes a finite value within its limits, and one whose text does not read keeps the value it had.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "fuzz_support.h"

using fuzzsupport::check;
using ulm::CString;

namespace {

// The embedded defaults of the scope's items.
class Items : public ulm::CResourceMap
{
public:
    bool find(const CString& name, ulm::SResourceData& out) const override
    {
        for (const auto& [key, bytes] : entries)
        {
            if (name == key.c_str())
            {
                out.data = reinterpret_cast<const uint8_t*>(bytes.data());
                out.size = uint32_t(bytes.size());
                return true;
            }
        }
        return false;
    }
    std::map<std::string, std::string> entries;
};

ulm::CAudioParamConverter* g_time = nullptr;
ulm::CAudioParamConverter* g_text = nullptr;

void setUp()
{
    check(ulm::addAudioCreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    // No item file may be found or made: a preferences folder that cannot exist.
    ulm::CSystem::setPreferencesRoots(CString("/proc/ulm-fuzz-none/"), CString("/proc/ulm-fuzz-none/"));
    auto* root = new ulm::CObject;
    root->initRoot(nullptr);
    ulm::CAttributeMap time;
    time.getOrAdd("scale") = "0.001";
    check(root->createChild(g_time, CString("audio:cvt-time"), CString("time"), false, nullptr, &time) == nullptr);
    check(root->createChild(g_text, CString("audio:cvt-text"), CString("text"), false, nullptr, nullptr) == nullptr);
}

// A one-element record of the data type with its converter, limits and default.
void fill(ulm::CAudioParamInfo& info, int32_t dataType, const char* defValues)
{
    info.elementSize = 1;
    info.dataType = dataType;
    info.converters.add(dataType == 0 ? g_time : g_text);
    info.minValues.add(dataType == 0 ? 0.001 : 0.0);
    info.maxValues.add(dataType == 0 ? 1.0 : ulm::CAudioParamInfo::kDataItemMaximum);
    check(info.defaults.parseDefValues(CString(defValues), info) == nullptr);
}

std::string container(const uint8_t* data, size_t size, uint32_t id)
{
    ulm::CWriteSeqBuffer buffer;
    ulm::CByteBuffer contents(data, uint32_t(size));
    check(buffer.writeCompressedData(contents, id) == nullptr);
    ulm::CByteBuffer out;
    buffer.getContents(out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size > 4096) return 0;

    Items items;
    items.entries["AppDataLocal_value"] = container(data, size, ulm::makeDataId("dstr"));
    items.entries["AppDataLocal_text"] = items.entries["AppDataLocal_value"];
    items.entries["AppDataLocal_block"] = container(data, size, ulm::makeDataId("adat"));
    const ulm::CResourceMap* previous = ulm::CResourceMap::install(&items);
    {
        ulm::CAppDataLocal scope(CString("Maker"), CString("Group"), CString("Product"));
        scope.setBundleFolder(CString());
        ulm::CAudioParamInfo floatInfo, stringInfo, rawInfo;
        fill(floatInfo, 0, "300");
        fill(stringInfo, 1, "Dark");
        fill(rawInfo, 2, "");
        ulm::CAudioParamCollector collector;
        ulm::CAudioParam* value = collector.findParam(CString("value"));
        value->setInfo(floatInfo);
        collector.findParam(CString("text"))->setInfo(stringInfo);
        collector.findParam(CString("block"))->setInfo(rawInfo);
        collector.addSharedParam(CString("value"), &scope, CString("value"));
        collector.addSharedParam(CString("text"), &scope, CString("text"));
        collector.addSharedParam(CString("block"), &scope, CString("block"));

        const double v = value->values().getElementValue(0, 0, -1.0);
        check(std::isfinite(v) && v >= 0.001 && v <= 1.0);
        const CString text = ulm::CAudioParamCollector::readSharedString(&scope, CString("value"), CString("300"));
        bool ok = false;
        (void)g_time->textToValue(floatInfo, 0, text, &ok);
        if (!ok) check(v == floatInfo.defaults.groupValues(0)[0]);
        check(value->values().elementCount(0) == 1);
    }
    ulm::CResourceMap::install(previous);
    return 0;
}
