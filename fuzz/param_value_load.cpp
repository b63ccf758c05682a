// Applies fuzzed bytes as a parameter's saved block, for every data type and for a whole load (group -1), one
// group (0 to 3) and the whole set (9999), with an element (-1 to 3) and the set-length flag. The first byte
// picks the data type, the group and the element; the second the flags. Whatever the block holds, every key of
// the parameter's values names an item of its own, a failed whole load leaves the values as they were, and
// the changes sent reach the audio side.
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "param_fuzz_support.h"

namespace
{

using fuzzsupport::checkItemsOwned;
using fuzzsupport::saved;

// A declaration whose defaults hold two groups.
void declare(ulm::CAudioParamInfo& info, uint32_t dataType, int32_t elementSize)
{
    info.name = "fuzz.p";
    info.elementSize = elementSize;
    info.dataType = int32_t(dataType);
    info.storable = info.global = true;
    for (int32_t i = 0; i < elementSize; ++i)
    {
        info.minValues.add(-10.0);
        info.maxValues.add(10.0);
    }
    fuzzsupport::fillTwoGroups(info.defaults, info.format());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > UINT32_MAX) return 0;
    const uint8_t pick = data[0];
    const uint8_t flags = data[1];
    const uint32_t dataType = uint32_t(pick & 3) % 3;
    const int32_t elementSize = dataType == ulm::kParamDataFloat ? 1 + ((pick >> 2) & 1) : 1;
    const int32_t groups[] = {-1, 0, 1, 3, ulm::SAudioParamChange::kWholeSet, -1};
    const int32_t group = groups[((pick >> 3) & 7) % 6];
    const int32_t element = int32_t((pick >> 6) & 3) - 1 + ((flags >> 2) & 1);
    const bool setLength = flags & 1;
    const bool toDefaults = (flags & 0x1A) == 0x1A;

    ulm::CAudioParamInfo info;
    declare(info, dataType, elementSize);
    ulm::CAudioEnv env;
    ulm::CAudioParamCollector collector;
    collector.setEnv(&env);
    env.setProcessing(flags & 0x20);
    ulm::CAudioParam* param = collector.findParam(ulm::CString("fuzz.p"));
    param->setInfo(info);
    collector.deliverPendingChanges();

    const ulm::CByteBuffer before = saved(param->values());
    const ulm::CByteBuffer block(data + 2, uint32_t(size - 2));
    if (ulm::CError* error = param->loadValues(block, nullptr, toDefaults, {}, group, element, setLength))
    {
        fuzzsupport::dropError(error);
        fuzzsupport::check(saved(param->values()) == before);
    }
    checkItemsOwned(param->values());
    checkItemsOwned(param->defaults());
    collector.deliverPendingChanges();
    checkItemsOwned(param->audioValues());
    // A whole load keeps removed groups on the audio side as empty ones; every other load ends equal there.
    if (!toDefaults && group != -1) fuzzsupport::check(saved(param->audioValues()) == saved(param->values()));
    return 0;
}
