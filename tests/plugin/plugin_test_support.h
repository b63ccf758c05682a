// Helpers of the plug-in core suites: the description "PluginShared.xml" (project attributes, the "plugin"
// template, a main process through one recording module), a core that records its host callbacks, and an
// application object for the suites' lifetime.
#pragma once

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CSystem.h"
#include "Other/CParamInterfaceConnector.h"
#include "audio/graph_test_support.h"
#include "core/test_support.h"

extern const ulm::CResourceDirEntry ulm_testPluginResources[];

namespace plugtest
{

using ulm::CAudioWrapper;
using ulm::CError;
using ulm::CString;
using ulm::SAudioHostEvent;

// What happened, in order: sub-blocks as their length, applied host parameter events as -(1000 + index).
// A fixed array, so that recording allocates nothing on the audio path.
struct Trace
{
    static constexpr int kCapacity = 4096;
    int32_t items[kCapacity];
    std::atomic<int> count{0};
    void add(int32_t v)
    {
        const int i = count.load(std::memory_order_relaxed);
        if (i < kCapacity)
        {
            items[i] = v;
            count.store(i + 1, std::memory_order_relaxed);
        }
    }
    std::vector<int32_t> take()
    {
        std::vector<int32_t> out(items, items + count.load());
        count = 0;
        return out;
    }
};
inline Trace& trace()
{
    static Trace t;
    return t;
}

// "test:modLength": the pass-through module of the scale family (factor 1) that records each block's length.
struct LengthModule : graphtest::ScaleModule
{
    void process() override
    {
        if (channel <= 0) trace().add(int32_t(blockLength)); // one module per channel: the first records
        ScaleModule::process();
    }
};
struct Length : ulm::CAudioProcessTerminal<LengthModule>
{
};
struct LengthDef : ulm::CAudioModuleFamilyDef<LengthDef, Length>
{
};
inline const ulm::CCreatorRow kPluginRows[] = {
    {"test:modLength", &LengthDef::create, &ulm::CObject::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kPluginArea = {
    "plugtest", {kPluginRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The core with its host callbacks recorded.
struct TestCore : CAudioWrapper
{
    // The drain may be recording an edit on its own thread: stop it before the records go.
    ~TestCore() override { stopNoticeDrain(); }
    std::shared_ptr<ulm::platform::MainLoop> noticeDrainLoop() override
    {
        return drainLoop ? drainLoop : CAudioWrapper::noticeDrainLoop();
    }
    void performParamEdit(uint32_t index, double value) override
    {
        std::lock_guard guard(editMutex);
        edits.emplace_back(index, value);
        editThread = std::this_thread::get_id();
    }
    std::vector<std::pair<uint32_t, double>> takeEdits()
    {
        std::lock_guard guard(editMutex);
        return std::exchange(edits, {});
    }
    void onProgramChanged(const ulm::SUpdateInfo*) override { calls.push_back("program"); }
    void beginHostEdit(uint32_t index) override { calls.push_back("begin " + std::to_string(index)); }
    void endHostEdit(uint32_t index) override { calls.push_back("end " + std::to_string(index)); }
    bool requestEditorResize(int32_t w, int32_t h) override
    {
        calls.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    void onLatencyChanged() override
    {
        ++latencyNotices;
        CAudioWrapper::onLatencyChanged();
    }
    void setHostParam(const SAudioHostEvent* e) override
    {
        trace().add(-(1000 + e->index));
        csrSeen = _mm_getcsr();
        CAudioWrapper::setHostParam(e);
    }

    std::mutex editMutex;
    std::vector<std::pair<uint32_t, double>> edits; // under editMutex: the message thread delivers some
    std::thread::id editThread;                    // of the last edit, under editMutex
    std::vector<std::string> calls;
    int latencyNotices = 0;
    unsigned csrSeen = 0; // the floating-point mode the last event was applied in
    std::shared_ptr<ulm::platform::MainLoop> drainLoop; // set before activate: the notice drain runs there
};

// The description as the shared tree, an application object, and application-data scopes under a temporary
// preferences folder, for the whole suite.
struct PluginSuite : ::testing::Test
{
    static void SetUpTestSuite()
    {
        graphtest::SharedTreeLoader<PluginSuite>::load(ulm_testPluginResources, "PluginShared.xml", &kPluginArea);
        s_temp = new ulm_test::TempFolder;
        ulm::CSystem::setPreferencesRoots(CString((s_temp->path() + "/prefs/").c_str()),
                                          CString((s_temp->path() + "/shared/").c_str()));
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Core Test"));
        CError* e = ulm::startApplication();
        CError::release(e); // the shared tree exists already: the application's own description is not loaded
    }
    static void TearDownTestSuite()
    {
        ulm::stopApplication();
        ulm::CAppData::destroyScopes();
        ulm::CSystem::setPreferencesRoots(CString(), CString());
        delete s_temp;
        s_temp = nullptr;
        graphtest::SharedTreeLoader<PluginSuite>::unload(&kPluginArea);
    }

    static ulm::CObject* project() { return ulm::CObject::getSharedRoot()->findObject(CString("shared::project")); }
    // Sets a project attribute for the test's life (the old text comes back in TearDown).
    void setProject(const char* name, const char* value)
    {
        m_saved.emplace_back(name, ulm_test::text8(project()->getAttrString(name)));
        ASSERT_EQ(project()->setAttr(CString(name), CString(value), true), nullptr);
    }
    static void setShared(ulm::CAppData* scope, const char* item, const char* text)
    {
        ulm::CAudioParamCollector::writeSharedString(scope, CString(item), CString(text), nullptr);
    }
    void TearDown() override
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        {
            CError* e = project()->setAttr(CString(it->first.c_str()), CString(it->second.c_str()), true);
            CError::release(e);
        }
        m_saved.clear();
        trace().take();
    }

    // A core after init (and activate unless told not to).
    std::unique_ptr<TestCore> makeCore(bool activate = true)
    {
        auto core = std::make_unique<TestCore>();
        CError* e = core->init();
        EXPECT_EQ(e, nullptr) << ulm_test::text8(CError::getText(e));
        CError::release(e);
        if (activate) core->activate();
        return core;
    }
    // A core activated with its notice drain on loop, which only the test turns.
    std::unique_ptr<TestCore> makeCoreDrainedOn(std::shared_ptr<ulm::platform::MainLoop> loop)
    {
        auto core = makeCore(false);
        core->drainLoop = std::move(loop);
        core->activate();
        return core;
    }
    // The same with a stereo layout, processing, with room for a few host events per block.
    std::unique_ptr<TestCore> makeStereoCoreDrainedOn(std::shared_ptr<ulm::platform::MainLoop> loop)
    {
        auto core = makeCoreDrainedOn(std::move(loop));
        core->setInputChannelCounts(2, 0);
        core->setOutputChannelCount(2);
        core->applyChannelLayout();
        core->startProcessing();
        core->reserveEvents(8);
        return core;
    }

    static inline ulm_test::TempFolder* s_temp = nullptr;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// An editor's end of the interface: the commands it received since the last call, by name.
struct EditorClient
{
    explicit EditorClient(CAudioWrapper& core)
        : connector(dynamic_cast<ulm::CParamInterfaceBaseConnectorUni*>(core.getInterfaceBaseConnector())),
          id(connector->registerClient(nullptr))
    {
    }
    ~EditorClient() { connector->unregisterClient(id); }
    std::vector<std::string> take()
    {
        std::vector<std::string> names;
        while (connector->takeMessage(id, message))
        {
            const std::string bytes(reinterpret_cast<const char*>(message.data()), message.size());
            std::string name = "other";
            for (const char* known : {"start-viz", "stop-viz", "clear-client", "update-sample-rate"})
                if (bytes.find(known) != std::string::npos) name = known;
            names.push_back(name);
        }
        return names;
    }
    ulm::CParamInterfaceBaseConnectorUni* connector;
    uint32_t id;
    ulm::CByteBuffer message;
};
using Names = std::vector<std::string>;

// Labels from a text of blank-separated names.
inline ulm::CPtrArray<CString> labelsOf(const char* names)
{
    ulm::CPtrArray<CString> out;
    CString(names).split(' ', out, true, true);
    return out;
}

inline std::string errorText(CError* e)
{
    const std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    return text;
}

} // namespace plugtest
