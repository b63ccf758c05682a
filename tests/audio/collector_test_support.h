// Helpers of the parameter value and collector suites: a collector with its environment over the test shared
// tree, declarations made in code, and doubles of the filter, the registry, the host bridge and a listener
// that write down what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CConsole.h"
#include "support/log_capture.h"
#include "test_param_info_support.h"

namespace coltest {

using namespace infotest;
using ulm::CAudioEnv;
using ulm::CAudioParam;
using ulm::CAudioParamChangeList;
using ulm::CAudioParamCollector;
using ulm::CRegistryLock;
using ulm::SAudioParamChangeContext;

// What a change carried, copied.
struct SSeen
{
    int32_t group = 0, first = 0, count = 0;
    bool setLength = false;
    std::vector<double> values;
    bool direct = false;

    static SSeen of(const SAudioParamChange& c, bool direct = false)
    {
        SSeen s{c.group, c.firstElement, c.elementCount, c.setLength != 0, {}, direct};
        if (c.values) s.values.assign(c.values, c.values + c.valueCount());
        return s;
    }
    bool operator==(const SSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SSeen& s)
{
    os << "{g" << s.group << " f" << s.first << " n" << s.count << (s.setLength ? " len" : "") << " [";
    for (double v : s.values)
        os << v << " ";
    return os << "]" << (s.direct ? " direct" : "") << "}";
}

struct CountingFilter : ulm::CAudioParamFilter
{
    void onInputChanged(const CRegistryLock*, const SAudioParamChange& c, const SAudioParamChangeContext& ctx) override
    {
        seen.push_back(SSeen::of(c, ctx.direct != 0));
    }
    std::vector<SSeen> seen;
};

struct CountingRegistry : ulm::CAudioParamRegistry
{
    CountingRegistry(const char* hierarchy, bool enumerated = false, bool accepts = false)
    {
        setPrefix(CString(hierarchy));
        m_enumerated = enumerated;
        m_accepts = accepts;
    }
    bool bindParam(const CString& name, CAudioParam*) override
    {
        bound.push_back(text8(name));
        if (order) order->push_back(this);
        return m_accepts;
    }
    void activateInitialProgram() override { ++initialPrograms; }
    void onSelectorChanged(const SAudioParamChange& c, const SAudioParamChangeContext&) override
    {
        selected.push_back(SSeen::of(c));
    }
    void setPresetNameParam(CAudioParam* p) { m_presetNameParam = p; }
    void setGlobalStorable(bool on) { m_globalStorable = on; }

    std::vector<std::string> bound;
    std::vector<SSeen> selected;
    std::vector<const CountingRegistry*>* order = nullptr;
    int initialPrograms = 0;
    bool m_accepts;
};

// Records each call with its thread.
struct RecordingBridge : ulm::CAudioExtParamHostBridge
{
    void performParamEdit(uint32_t index, double value) override
    {
        std::lock_guard guard(mutex);
        calls.push_back({index, value, std::this_thread::get_id()});
        if (onCall) onCall(index);
    }
    struct SCall
    {
        uint32_t index;
        double value;
        std::thread::id thread;
    };
    std::vector<uint32_t> indices()
    {
        std::lock_guard guard(mutex);
        std::vector<uint32_t> out;
        for (const SCall& c : calls)
            out.push_back(c.index);
        return out;
    }
    std::mutex mutex;
    std::vector<SCall> calls;
    std::function<void(uint32_t)> onCall;
};

struct UpdateRecorder : ulm::CUpdateListener
{
    void onUpdate(const ulm::SUpdateInfo* info) override
    {
        const auto* u = static_cast<const ulm::SAudioParamUpdate*>(info);
        seen.push_back(SSeen::of(*u->change));
        sources.push_back(u->source());
    }
    ~UpdateRecorder() override { detach(); }
    std::vector<SSeen> seen;
    std::vector<const void*> sources;
};

using ulmtest::LogCapture;

// A collector and its environment, and declarations made in code that live as long as the fixture.
struct CollectorFixture : cvttest::ConverterTree
{
    CollectorFixture() { collector.setEnv(&env); }

    // A declaration of "real" elements (one converter per element) named name, limits -1000 and 1000.
    CAudioParamInfo& declare(const char* defValues, int32_t elementSize = 1, const char* name = "p.x",
                             int32_t dataType = 0)
    {
        auto& info = *infos.emplace_back(std::make_unique<CAudioParamInfo>());
        std::string mins, maxs;
        std::vector<std::string> kinds;
        for (int32_t i = 0; i < elementSize; ++i)
        {
            kinds.push_back("real");
            mins += (i ? " " : "") + std::string("-1000");
            maxs += (i ? " " : "") + std::string("1000");
        }
        EXPECT_EQ(fill(info, kinds, mins.c_str(), maxs.c_str(), defValues, dataType), "");
        info.name = CString(name);
        info.storable = true;
        info.global = true;
        return info;
    }

    // A parameter named name with the declaration attached.
    CAudioParam* param(const CAudioParamInfo& info, const char* name = "p.x")
    {
        CAudioParam* p = collector.findParam(CString(name));
        p->setInfo(info);
        return p;
    }

    // Declarations outlive the parameters that refer to them.
    std::vector<std::unique_ptr<CAudioParamInfo>> infos;
    CAudioEnv env;
    CAudioParamCollector collector;
};

// The nodes of a change list as seen records.
inline std::vector<SSeen> nodes(const CAudioParamChangeList& list)
{
    std::vector<SSeen> out;
    for (auto* node = list.head(); node; node = node->next)
        out.push_back(SSeen::of(node->change));
    return out;
}

} // namespace coltest
