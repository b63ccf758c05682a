// A host that holds a lock of its own around every call into the plug-in and takes it again when it is told to
// read the values or the latency anew (as some hosts do, which then wait for ever when the plug-in restarts them
// from inside that call): the component never asks for a restart while the host is inside a call, from any
// thread, and calls its handler only on the host's main thread. Edits may come inside the host's call (a
// program the host picks changes other parameters). What it must tell the host by a restart (a new latency)
// reaches it on the host's run loop after the call returned, or is owed until the host asks for the latency
// again when there is no run loop of the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Platform/MainLoop.h"
#include "component_test_support.h"
#include "pluginterfaces/vst/ivstunits.h"

using namespace producttest;

namespace
{

using Steinberg::FUnknown;
using Steinberg::TUID;
using Steinberg::Vst::IComponentHandler;
using Steinberg::Vst::IUnitHandler;
using Steinberg::Vst::ProgramListID;
using Steinberg::Vst::UnitID;

// The host: every call into the component goes through call(), which holds the host's lock; a restart that
// comes while it is held (on any thread), or a call back on another thread than the host's, is written down.
class LockingHost final : public IComponentHandler, public IUnitHandler
{
public:
    template <class F>
    auto call(const char* what, F&& f)
    {
        std::lock_guard lock(m_lock);
        m_inside.store(what);
        struct Leave
        {
            std::atomic<const char*>& inside;
            ~Leave() { inside.store(nullptr); }
        } leave{m_inside};
        return f();
    }
    std::vector<std::string> faults()
    {
        std::lock_guard guard(m_recordMutex);
        return m_faults;
    }
    std::vector<std::pair<std::string, int32>> calls()
    {
        std::lock_guard guard(m_recordMutex);
        return m_calls;
    }
    int latencyRestarts()
    {
        int n = 0;
        for (const auto& c : calls())
            n += c.first == "restartComponent" && (c.second & Steinberg::Vst::kLatencyChanged);
        return n;
    }
    void clear()
    {
        std::lock_guard guard(m_recordMutex);
        m_calls.clear();
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IUnitHandler::iid, IUnitHandler)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit(ParamID id) override { return record("beginEdit", int32(id)); }
    tresult PLUGIN_API performEdit(ParamID id, Steinberg::Vst::ParamValue) override
    {
        return record("performEdit", int32(id));
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return record("endEdit", int32(id)); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return record("restartComponent", flags); }
    tresult PLUGIN_API notifyUnitSelection(UnitID id) override { return record("notifyUnitSelection", id); }
    tresult PLUGIN_API notifyProgramListChange(ProgramListID id, int32) override
    {
        return record("notifyProgramListChange", id);
    }

private:
    tresult record(const char* kind, int32 id)
    {
        std::lock_guard guard(m_recordMutex);
        // Its restart takes the host's lock again; an edit does not.
        if (const char* inside = m_inside.load(); inside && std::string(kind) == "restartComponent")
            m_faults.push_back(std::string(kind) + " inside " + inside);
        if (std::this_thread::get_id() != m_mainThread)
            m_faults.push_back(std::string(kind) + " off the host's main thread");
        m_calls.emplace_back(kind, id);
        return kResultOk;
    }

    std::mutex m_lock; // the host's own, not recursive
    std::atomic<const char*> m_inside{nullptr};
    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::mutex m_recordMutex;
    std::vector<std::string> m_faults;
    std::vector<std::pair<std::string, int32>> m_calls;
};

using ComponentHostLock = ProductTree;

// The component, the host and the host's run loop (the fixture's manual loop, current unless taken away).
struct Hosted
{
    explicit Hosted(bool hostLoop = true) : c(false)
    {
        // Without a run loop of the host's, the main loop in force is the module's own thread.
        if (!hostLoop) ulm::platform::setCurrentMainLoop(ulm::CAudioWrapper::getMessageLoop());
        host.call("initialize", [&] { return c.component->initialize(nullptr); });
        host.call("setComponentHandler", [&] { return c.component->setComponentHandler(&host); });
    }
    ~Hosted()
    {
        host.call("setProcessing", [&] { return c.component->setProcessing(false); });
        host.call("setActive", [&] { return c.component->setActive(false); });
        host.call("terminate", [&] { return c.component->terminate(); });
        c.component->release();
        c.component = nullptr;
    }
    void start(double rate)
    {
        ProcessSetup setup{kRealtime, kSample32, 4096, rate};
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        host.call("setBusArrangements", [&] { return c.component->setBusArrangements(&in, 1, &out, 1); });
        host.call("setupProcessing", [&] { return c.component->setupProcessing(setup); });
        host.call("setActive", [&] { return c.component->setActive(true); });
        host.call("setProcessing", [&] { return c.component->setProcessing(true); });
    }
    void block(IParameterChanges* changes = nullptr)
    {
        std::vector<std::vector<double>> out;
        host.call("process", [&] { return c.block(noiseBlock(2, 512, seed), out, changes); });
    }
    tresult setState(const std::vector<uint8_t>& bytes)
    {
        MemoryStream stream;
        stream.bytes = bytes;
        return host.call("setState", [&] { return c.component->setState(&stream); });
    }
    std::vector<uint8_t> state()
    {
        return host.call("getState", [&] { return savedState(c.component); });
    }
    tresult set(ParamID id, double v)
    {
        return host.call("setParamNormalized", [&] { return c.component->setParamNormalized(id, v); });
    }
    uint32 latency()
    {
        return host.call("getLatencySamples", [&] { return c.component->getLatencySamples(); });
    }
    // The host's run loop turns: what the component handed to it runs, outside every host call.
    void idle()
    {
        for (int i = 0; i < 3; ++i)
            c.loop->pump();
    }

    Component c;
    LockingHost host;
    uint32_t seed = 7;
};

// Everything a host does with a plug-in, each call under the host's lock: no restart arrives inside one.
// (A restore used to tell the host to read the values again from inside setState, which hung a host whose
// reaction takes the lock its own preset load holds.) The program the host picks reaches it as edits.
TEST_F(ComponentHostLock, NoRestartInsideAnyHostCall)
{
    // A state with another program and other values, saved by another instance.
    std::vector<uint8_t> other;
    {
        Hosted a;
        ASSERT_EQ(a.set(kProgram, a.c.component->getProgramParameter()->toNormalized(3)), kResultOk);
        ASSERT_EQ(a.set(kThreshold, 0.2), kResultOk);
        ASSERT_EQ(a.set(kOversampling, 0.5), kResultOk);
        a.idle();
        other = a.state();
        EXPECT_EQ(a.host.faults(), std::vector<std::string>());
    }

    Hosted h;
    h.start(48000.0);
    h.idle();
    const std::vector<uint8_t> own = h.state();
    for (int round = 0; round < 2; ++round)
    {
        // State loads, while processing and not, each followed by the host's reading of the values.
        ASSERT_EQ(h.setState(other), kResultOk);
        EXPECT_NEAR(h.c.value(kThreshold), 0.2, 1e-9);
        h.block();
        ASSERT_EQ(h.setState(own), kResultOk);
        h.block();
        h.idle();
        // Program changes, and edits of every host parameter, by the host and by its automation.
        h.host.clear();
        ASSERT_EQ(h.set(kProgram, h.c.component->getProgramParameter()->toNormalized(2 + round)), kResultOk);
        int edits = 0;
        for (const auto& c : h.host.calls())
            edits += c.first == "performEdit";
        EXPECT_GT(edits, 0) << "the program's values reach the host inside its call";
        for (ParamID id : kHostIds)
            ASSERT_EQ(h.set(id, 0.3 + 0.1 * round), kResultOk);
        ulm::vst3host::ParameterChanges changes;
        ASSERT_TRUE(changes.add(kOversampling, 0, round ? 0.0 : 0.5)); // a new latency
        ASSERT_TRUE(changes.add(kThreshold, 100, 0.6));
        h.block(&changes);
        h.block();
        h.idle();
        // Stopped, set up at another rate with other buses, started again.
        h.host.call("setProcessing", [&] { return h.c.component->setProcessing(false); });
        h.host.call("setActive", [&] { return h.c.component->setActive(false); });
        ASSERT_EQ(h.set(kOversampling, round ? 0.5 : 0.0), kResultOk);
        SpeakerArrangement mono = SpeakerArr::kMono;
        h.host.call("setBusArrangements", [&] { return h.c.component->setBusArrangements(&mono, 1, &mono, 1); });
        h.start(round ? 48000.0 : 96000.0);
        ASSERT_EQ(h.setState(other), kResultOk);
        h.block();
        h.idle();
    }
    EXPECT_EQ(h.host.faults(), std::vector<std::string>());
    EXPECT_GE(h.host.latencyRestarts(), 1) << "the new latency reached the host on its run loop";
}

// A latency that changes in processing reaches the host once on its run loop; when the host asks for the latency
// first, nothing is owed any more.
TEST_F(ComponentHostLock, NewLatencyReachesTheHostAfterItsCallOrWhenItAsks)
{
    Hosted h;
    h.start(400000.0);
    h.block();
    h.idle();
    const uint32 before = h.latency();
    h.host.clear();

    ulm::vst3host::ParameterChanges changes;
    ASSERT_TRUE(changes.add(kOversampling, 0, 0.5)); // 2X
    h.block(&changes);
    h.block();
    EXPECT_EQ(h.host.latencyRestarts(), 0) << "not from inside the host's call";
    h.idle();
    EXPECT_EQ(h.host.latencyRestarts(), 1);
    EXPECT_NE(h.latency(), before);

    h.host.clear();
    ASSERT_TRUE(changes.add(kOversampling, 0, 0.0)); // back to the first
    h.block(&changes);
    h.block();
    EXPECT_EQ(h.c.component->owedRestartFlags() & kLatencyChanged, kLatencyChanged);
    EXPECT_EQ(h.latency(), before);
    EXPECT_EQ(h.c.component->owedRestartFlags(), 0) << "the host asked: nothing is owed";
    h.idle();
    EXPECT_EQ(h.host.faults(), std::vector<std::string>());
}

// Without a run loop of the host's (no editor) the only other thread is the module's own, where the host's
// handler must not be called: the new latency stays owed, and reaches the host when it asks or an editor gives
// the host's run loop.
TEST_F(ComponentHostLock, WithoutTheHostsRunLoopTheHandlerIsNotCalledFromAnotherThread)
{
    Hosted h(false);
    h.start(400000.0);
    h.block();
    const uint32 before = h.latency();
    ulm::vst3host::ParameterChanges changes;
    ASSERT_TRUE(changes.add(kOversampling, 0, 0.5)); // 2X
    h.block(&changes);
    h.block();
    // The module's thread turns many times meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(h.host.latencyRestarts(), 0);
    EXPECT_EQ(h.c.component->owedRestartFlags() & kLatencyChanged, kLatencyChanged);

    // An editor gives the host's run loop: the notice goes there.
    ASSERT_TRUE(ulm::CAudioWrapper::attachHostLoop(h.c.loop));
    h.c.component->scheduleOwedNotices();
    h.idle();
    EXPECT_EQ(h.host.latencyRestarts(), 1);
    EXPECT_NE(h.latency(), before);
    ulm::CAudioWrapper::detachHostLoop(h.c.loop);
    EXPECT_EQ(h.host.faults(), std::vector<std::string>());
}

} // namespace
