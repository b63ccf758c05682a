// Helpers of the filter and shared-parameter suites: a collector whose parameters get info records built in
// code over the converters of the test shared tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "core/test_appdata_support.h"
#include "test_param_info_support.h"

namespace filtertest {

using namespace infotest;
using ulm::CAudioParam;
using ulm::CAudioParamCollector;

inline ulm::CPtrArray<CString> names(const std::vector<std::string>& list)
{
    ulm::CPtrArray<CString> out;
    for (const std::string& n : list)
        out.add(CString(n.c_str()));
    return out;
}

// A collector and the records of its parameters (which outlive it).
struct Params
{
    // The parameter of that name with a one-element float record of the converter kind, limits and defaults.
    CAudioParam* make(const char* name, const char* kind = "real", const char* min = "-100", const char* max = "100",
                      const char* defValues = "0", int32_t dataType = 0, bool storable = false)
    {
        records.push_back(std::make_unique<CAudioParamInfo>());
        CAudioParamInfo& info = *records.back();
        EXPECT_EQ(fill(info, {kind}, min, max, defValues, dataType), "");
        info.name = CString(name);
        info.storable = storable;
        info.global = storable;
        CAudioParam* param = collector->findParam(CString(name));
        param->setInfo(info);
        return param;
    }

    // Replaces the groups of param by the given ones (groups beyond them emptied).
    static void setGroups(CAudioParam* param, const std::vector<std::vector<double>>& groups)
    {
        const int32_t before = param->values().groupCount();
        for (size_t g = 0; g < groups.size(); ++g)
            param->setValues(change(int32_t(g), 0, groups[g], kFloat1, true));
        for (int32_t g = int32_t(groups.size()); g < before; ++g)
            param->setValues(change(g, 0, {}, kFloat1, true));
    }

    static double value(const CAudioParam* param, int32_t group = 0)
    {
        return param->values().getElementValue(group, 0, -12345.0);
    }

    std::vector<std::unique_ptr<CAudioParamInfo>> records;
    std::unique_ptr<CAudioParamCollector> collector = std::make_unique<CAudioParamCollector>();
};

// The test shared tree and the three application-data scopes over a temporary data root.
struct SharedDataTree : ConverterTree, appdatatest::AppDataRoot
{
    SharedDataTree()
    {
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (ulm::CAppData* scope : {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(), ulm::CAppData::getLocal()})
            prepare(*scope);
    }
    ~SharedDataTree() override { ulm::CAppData::destroyScopes(); }
};

} // namespace filtertest
