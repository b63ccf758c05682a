// Helpers of the component suites: the component over the core suites' description, and a host's component
// handler that records every call with the thread kind it came on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "plugin/plugin_test_support.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace vst3test {

// The host interface's names these suites use, one by one: a using-directive here would reach every file that
// uses this namespace and make names such as CString ambiguous there.
using Steinberg::char16;
using Steinberg::FUID;
using Steinberg::FUnknown;
using Steinberg::int16;
using Steinberg::int32;
using Steinberg::IPlugView;
using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;
using Steinberg::ViewRect;
using Steinberg::Vst::BusDirection;
using Steinberg::Vst::BusInfo;
using Steinberg::Vst::HostApplication;
using Steinberg::Vst::HostAttributeList;
using Steinberg::Vst::IAudioProcessor;
using Steinberg::Vst::IComponent;
using Steinberg::Vst::IComponentHandler;
using Steinberg::Vst::IEditController;
using Steinberg::Vst::IUnitHandler;
using Steinberg::Vst::IUnitInfo;
using Steinberg::Vst::kAudio;
using Steinberg::Vst::kAux;
using Steinberg::Vst::kEvent;
using Steinberg::Vst::kInput;
using Steinberg::Vst::kMain;
using Steinberg::Vst::kOutput;
using Steinberg::Vst::kRealtime;
using Steinberg::Vst::kSample32;
using Steinberg::Vst::kSpeakerM;
using Steinberg::Vst::kSpeakerTfl;
using Steinberg::Vst::kSpeakerTfr;
using Steinberg::Vst::MediaType;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;
using Steinberg::Vst::ProcessSetup;
using Steinberg::Vst::ProgramListID;
using Steinberg::Vst::ProgramListInfo;
using Steinberg::Vst::SpeakerArrangement;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;
using Steinberg::Vst::UnitID;
using Steinberg::Vst::UnitInfo;
namespace ChannelContext = Steinberg::Vst::ChannelContext;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;
using ulm::vst3::CAudioWrapperVST3;

// Records beginEdit/performEdit/endEdit/restartComponent and, when offered, program-list notices.
class HostHandler final : public IComponentHandler, public IUnitHandler
{
public:
    struct Call
    {
        std::string kind;
        int32 id;
        double value;
        bool onAudioThread;
        bool operator==(const Call& o) const { return kind == o.kind && id == o.id && value == o.value; }
    };

    bool unitHandler = false;

    std::vector<Call> calls()
    {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard guard(m_mutex);
        m_calls.clear();
        m_threads.clear();
    }
    // The thread of each call, in the order of calls().
    std::vector<std::thread::id> threads()
    {
        std::lock_guard guard(m_mutex);
        return m_threads;
    }
    int audioThreadCalls()
    {
        int n = 0;
        for (const Call& c : calls())
            n += c.onAudioThread;
        return n;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
        if (unitHandler)
        {
            QUERY_INTERFACE(iid, obj, IUnitHandler::iid, IUnitHandler)
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override { return --m_refs; }

    tresult PLUGIN_API beginEdit(ParamID id) override { return record("begin", int32(id), 0.0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return record("perform", int32(id), v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return record("end", int32(id), 0.0); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return record("restart", flags, 0.0); }
    tresult PLUGIN_API notifyUnitSelection(UnitID id) override { return record("unit", id, 0.0); }
    tresult PLUGIN_API notifyProgramListChange(ProgramListID id, int32 index) override
    {
        return record("list", id, index);
    }

private:
    tresult record(const char* kind, int32 id, double value)
    {
        std::lock_guard guard(m_mutex);
        m_calls.push_back({kind, id, value, ulm::CAudioEnv::isAudioThread()});
        m_threads.push_back(std::this_thread::get_id());
        return kResultOk;
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::thread::id> m_threads;
    std::atomic<uint32> m_refs{1};
};

// One silent block of 64 frames through the core's own block loop (the component's process() not in the way),
// on the stereo buses the component reports until the host sets others.
struct SilentBlock
{
    float in[2][64] = {}, out[2][64] = {};
    const void* inputs[2] = {in[0], in[1]};
    void* outputs[2] = {out[0], out[1]};
    void run(CAudioWrapperVST3* c) { c->CAudioWrapper::process(inputs, outputs, 64); }
};

// A component made by the factory's create function, released at the end of the test.
struct ComponentSuite : plugtest::PluginSuite
{
    CAudioWrapperVST3* make()
    {
        FUnknown* made = CAudioWrapperVST3::createInstance(nullptr);
        EXPECT_NE(made, nullptr);
        auto* c = dynamic_cast<CAudioWrapperVST3*>(static_cast<IAudioProcessor*>(made));
        m_made.push_back(c);
        return c;
    }
    // Made and initialised, with the handler set.
    CAudioWrapperVST3* initialised()
    {
        CAudioWrapperVST3* c = make();
        EXPECT_EQ(c->initialize(&m_hostApp), kResultOk);
        c->setComponentHandler(&handler);
        return c;
    }
    void TearDown() override
    {
        for (CAudioWrapperVST3* c : m_made)
        {
            c->terminate();
            c->release();
        }
        m_made.clear();
        PluginSuite::TearDown();
    }

    HostHandler handler;
    HostApplication m_hostApp;
    std::vector<CAudioWrapperVST3*> m_made;
};

} // namespace vst3test
