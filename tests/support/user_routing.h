// A user's routing on an instance's parameters, as the routing window or a routing preset leaves it: group names
// of the user's own (which keep the routing from following the host's layout), then the routing values. Used by
// the channel-group suite and the channel-group benchmark.
#pragma once

#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"

namespace ulm::test {

// The elements of group `group` of a float parameter under "plugin.modMain."; false when there is no such one.
inline bool setMainElements(CAudioParamCollector& collector, const std::string& name, int32_t group,
                            std::vector<double> values)
{
    CAudioParam* p = collector.findParam(CString(("plugin.modMain." + name).c_str()));
    if (!p)
        return false;
    SAudioParamChange change;
    change.setFormat(p->values().format());
    change.group = group;
    change.elementCount = int32_t(values.size());
    change.values = values.data();
    p->setValues(change);
    return true;
}

// Names the eight groups "Bus 1" ... "Bus 8"; false without the parameter.
inline bool nameGroupsAsUser(CAudioParamCollector& collector)
{
    CAudioParam* names = collector.findParam(CString("plugin.modMain.io-params.group-names"));
    if (!names)
        return false;
    std::vector<CString> texts;
    for (int32_t g = 0; g < 8; ++g)
        texts.emplace_back(("Bus " + std::to_string(g + 1)).c_str());
    const CString* pointers[8];
    for (int32_t g = 0; g < 8; ++g)
        pointers[g] = &texts[size_t(g)];
    CRegistryLock lock(names);
    wrapper::setStringElements(names, 0, pointers, 8, nullptr, &lock, {});
    return true;
}

// The user's names, then in-routing, out-routing, grouping and mid/side pairs (8 elements each; empty leaves
// the parameter as it is).
inline bool setUserRouting(CAudioParamCollector& collector, const std::vector<double>& in,
                           const std::vector<double>& out, const std::vector<double>& grouping,
                           const std::vector<double>& msPairs = {})
{
    bool ok = nameGroupsAsUser(collector);
    const struct
    {
        const char* name;
        const std::vector<double>& values;
    } entries[] = {{"io-params.in-routing", in},
                   {"io-params.out-routing", out},
                   {"io-params.grouping", grouping},
                   {"io-params.ms-pairs", msPairs}};
    for (const auto& e : entries)
        if (!e.values.empty())
            ok = setMainElements(collector, e.name, 0, e.values) && ok;
    return ok;
}

} // namespace ulm::test
