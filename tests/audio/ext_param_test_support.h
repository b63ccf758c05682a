// Helpers of the host parameter suites: an instance tree (environment, collector, host parameter list) over the
// converters of the test shared tree, declarations built in code and editor-side changes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "collector_test_support.h"
#include "test_param_info_support.h"

namespace extparamtest {

using namespace infotest;
using ulm::CAudioExtParam;
using ulm::CAudioExtParamList;
using ulm::CAudioParam;
using ulm::CAudioParamCollector;
using ulm::CAudioParamConverter;
using ulm::CObject;

using coltest::RecordingBridge;

using Attributes = std::vector<std::pair<const char*, const char*>>;

// An object made below parent with the attributes; the first line of its init error, or "". On error the
// object is destroyed and out stays null.
template <class T>
std::string makeChild(CObject* parent, const char* tag, const char* name, const Attributes& attributes, T*& out)
{
    ulm::CAttributeMap map;
    for (const auto& [key, value] : attributes)
        map.getOrAdd(key) = value;
    out = nullptr;
    CError* e = parent->createChild(out, CString(tag), CString(name), false, nullptr, &map);
    if (e && out)
    {
        out->destroy();
        out = nullptr;
    }
    return message(e);
}

// The instance tree "plugin" with "env", "param-collector" and "ext-param-list" below it.
class InstanceTree : public ConverterTree
{
protected:
    void SetUp() override
    {
        root = new CObject;
        root->initRoot(nullptr);
        ASSERT_EQ(makeChild(root, "core:object", "plugin", {}, plugin), "");
        ulm::CAudioEnv* env = nullptr;
        ASSERT_EQ(makeChild(plugin, "audio:audio-env", "env", {}, env), "");
        ASSERT_EQ(makeChild(plugin, "audio:param-collector", "param-collector", {{"env", "plugin.env"}}, collector),
                  "");
        ASSERT_EQ(makeChild(plugin, "audio:ext-param-list", "ext-param-list", {}, list), "");
    }

    void TearDown() override
    {
        if (root) root->destroy();
        root = nullptr;
    }

    // A host parameter of the list; the init error's first line, or "".
    std::string addExtParam(const Attributes& attributes, CAudioExtParam** out = nullptr, const char* name = "p")
    {
        CAudioExtParam* made = nullptr;
        std::string error = makeChild(list, "audio:ext-param", name, attributes, made);
        if (out) *out = made;
        return error;
    }

    // A host parameter named "ext" of parameter paramName, element (group, element), with the host index set
    // to the list position and, when given, the bridge.
    CAudioExtParam* bind(const char* paramName, int32_t group, int32_t element,
                         ulm::CAudioExtParamHostBridge* bridge = nullptr)
    {
        const std::string g = std::to_string(group), e = std::to_string(element);
        CAudioExtParam* made = nullptr;
        EXPECT_EQ(addExtParam({{"ext-name", "Ext"},
                               {"param-collector", "plugin.param-collector"},
                               {"param-name", paramName},
                               {"group", g.c_str()},
                               {"element-index", e.c_str()}},
                              &made),
                  "");
        if (made && bridge) made->setHost(uint32_t(list->count() - 1), bridge);
        return made;
    }

    CAudioParam* param(const char* name) { return collector->findParam(CString(name)); }

    // Attaches a declaration (float unless dataType says otherwise) over the test converters to the parameter name: one element per entry of
    // group 0 of defValues, which is also the fallback. The record lives as long as the fixture.
    CAudioParam* declare(const char* name, const char* kind = "gain", const char* min = "-24",
                         const char* max = "24", const char* defValues = "0", int32_t dataType = 0)
    {
        auto info = std::make_unique<CAudioParamInfo>();
        info->name = CString(name);
        EXPECT_EQ(fill(*info, {kind}, min, max, defValues, dataType), "");
        CAudioParam* p = param(name);
        p->setInfo(*info);
        infos.push_back(std::move(info));
        return p;
    }

    // An editor-side change of group g from element first on, made with a source that is no host parameter,
    // under lock when given.
    static void editorSet(CAudioParam* p, int32_t group, int32_t first, const std::vector<double>& values,
                          const ulm::CRegistryLock* lock = nullptr)
    {
        ulm::SAudioParamChange c = change(group, first, values);
        static const int editorToken = 0;
        c.source = &editorToken;
        p->setValues(c, lock);
    }

    // Declared first: the records outlive the tree.
    std::vector<std::unique_ptr<CAudioParamInfo>> infos;
    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioExtParamList* list = nullptr;
};

} // namespace extparamtest
