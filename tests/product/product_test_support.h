// The product's own shared description as the module loads it (every class table registered, the embedded
// resources installed, preferences under a temporary folder), and one instance tree built from its "plugin"
// template with the main and output processes, the way the plug-in core builds them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CDspCreators.h"
#include "Core/Application.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceDirectory.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Other/CGfxCreators.h"
#include "UI/CUICreators.h"
#include "UI/CUIServiceCreators.h"
#include "core/test_support.h"
#include "dsp-primitives/CSampleBufferPool.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace producttest
{

using ulm::CError;
using ulm::CObject;
using ulm::CString;

inline std::string errorText(const CError* e)
{
    return ulm_test::text8(CError::getText(e));
}

// Keeps the log lines written while alive.
struct LogLines : ulm::CConsole
{
    LogLines() { ulm::CConsole::registerSink(this); }
    ~LogLines() override { ulm::CConsole::registerSink(nullptr); }
    void clear() override { lines.clear(); }
    void print(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// The shared tree of the product, loaded once for the whole executable (by the first suite that needs it) and
// torn down at its end; the lines logged while it loaded are kept.
class ProductTree : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (environment().loaded) return;
        ::testing::AddGlobalTestEnvironment(new Teardown);
        for (CError* e : {ulm::addAudioCreators(), ulm::addDspCreators(), ulm::addGfxCreators(), ulm::addUICreators(),
                           ulm::addUIServiceCreators()})
            ASSERT_EQ(e, nullptr) << errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        environment().resources.addDirectory(ulm_productResources);
        environment().previous = ulm::CResourceMap::install(&environment().resources);
        environment().folder = std::make_unique<ulm_test::TempFolder>();
        ulm::CSystem::setPreferencesRoots(CString((environment().folder->path() + "/prefs/").c_str()),
                                          CString((environment().folder->path() + "/shared/").c_str()));
        LogLines log;
        CError* e = ulm::CApplication::initSharedObject(CString("SharedData.xml"));
        ASSERT_EQ(e, nullptr) << errorText(e);
        environment().loadLines = log.lines;
        useDataRoot(std::string());
        // The shared tree exists already, so the application does not load it again; it installs the module's
        // own resource map, which a test executable does not have: the product's goes back.
        CError* started = ulm::startApplication();
        CError::release(started);
        ulm::CResourceMap::install(&environment().resources);
        environment().loaded = true;
    }

    static const std::vector<std::string>& loadLines() { return environment().loadLines; }
    // The data root the suite's application-data scopes live under.
    static std::string dataRoot() { return environment().folder ? environment().folder->path() : std::string(); }
    // Points the application-data scopes at the data root given (the suite's own when empty): they are made
    // again there, empty of anything read before. Nothing may hold a scope while this runs.
    static void useDataRoot(const std::string& root)
    {
        const std::string folder = root.empty() ? dataRoot() : root;
        ulm::CAppData::destroyScopes();
        ulm::CSystem::setPreferencesRoots(CString((folder + "/prefs/").c_str()),
                                          CString((folder + "/shared/").c_str()));
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
    }
    static CObject* shared(const char* path)
    {
        return CObject::getSharedRoot()->findObject(CString("shared::") + path);
    }

private:
    struct SEnvironment
    {
        bool loaded = false;
        ulm::CEmbeddedResourceMap resources;
        const ulm::CResourceMap* previous = nullptr;
        std::unique_ptr<ulm_test::TempFolder> folder;
        std::vector<std::string> loadLines;
    };
    static SEnvironment& environment()
    {
        static SEnvironment e;
        return e;
    }
    struct Teardown : ::testing::Environment
    {
        void TearDown() override
        {
            ulm::stopApplication();
            ulm::CAppData::destroyScopes();
            ulm::CApplication::destroySharedObject();
            ulm::CResourceMap::install(environment().previous);
            ulm::CSystem::setPreferencesRoots(CString(), CString());
            environment().folder.reset();
            ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
            ulm::CClassRegistry::removeArea(ulm::getUICreatorArea());
            ulm::CClassRegistry::removeArea(ulm::getUIServiceCreatorArea());
            ulm::CClassRegistry::instance().reset();
            environment().loaded = false;
        }
    };
};

// Where a test writes a picture to be looked at: the suite's temporary folder, never the working folder; or the
// folder ULM_TEST_SHOTS names, to keep them.
inline std::string shotPath(const std::string& name)
{
    const char* kept = std::getenv("ULM_TEST_SHOTS");
    if (!kept || !*kept) return ProductTree::dataRoot() + "/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(kept, ignored);
    return std::string(kept) + "/" + name;
}

// One instance: the "plugin" tree, the main process on "plugin.modMain" and the output process, the
// collector activated (program 0 applied). Errors are kept for the test to assert on.
struct Instance
{
    Instance()
    {
        error = ulm::CApplication::initRootObject(root, CString());
        if (error) return;
        error = root->createChild(plugin, CString("plugin"), CString("plugin"), true, nullptr, nullptr);
        if (error) return;
        collector = dynamic_cast<ulm::CAudioParamCollector*>(plugin->findChild(CString("param-collector")));
        registry = dynamic_cast<ulm::CAudioParamRegistry*>(plugin->findChild(CString("param-registry")));
        context.root = root;
        context.pool = &pool;
        context.collector = collector;
        context.env = dynamic_cast<ulm::CAudioEnv*>(plugin->findChild(CString("audio-env")));
        context.vizCollector = dynamic_cast<ulm::CAudioVizCollector*>(plugin->findChild(CString("viz-collector")));
        error = create("modMain", mainName, main);
        if (!error) error = create("modOutput", outputName, output);
        if (!error && collector) collector->activateSharedParams();
    }
    ~Instance()
    {
        if (main) main->disconnect();
        delete main;
        delete output;
        if (root) root->destroy();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    CError* create(const char* definition, const CString& name, ulm::CAudioProcessBase*& out)
    {
        auto* def = dynamic_cast<ulm::CAudioProcessDefBase*>(
            CObject::getSharedRoot()->findObject(CString("shared::audio.") + definition));
        if (!def) return CError::create(nullptr, CString("test"), __LINE__, name, CString("no definition"));
        return ulm::CAudioProcessDefBase::createProcess(*def, out, &name, &context, 0, 0, pool.getSlot(0), false,
                                                        false);
    }
    // Connects a host input of the given channels at the rate and the output process, as the core does.
    void connect(uint32_t channels, double rate)
    {
        input = main->addPortConnection(0, 0);
        std::vector<ulm::CAudioProcessBase::SChannel> layout;
        for (uint32_t c = 0; c < channels; ++c)
            layout.push_back({c, 0, 0});
        ulm::CAudioProcessBase::setConnectionLayout(input, layout.data(), channels, rate);
        main->addOutputLink(output, 0, 0);
    }
    // One sub-block of in[channel][frame]; out receives what reaches the output process, per slot.
    void run(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>* out = nullptr)
    {
        const uint32_t n = in.empty() ? 0 : uint32_t(in[0].size());
        collector->deliverPendingChanges();
        for (uint32_t c = 0; c < in.size(); ++c)
            if (auto* record = input->channelFor(c))
            {
                double* b = ulm::allocAudioBuffer(pool.getSlot(0), int32_t(n * sizeof(double)));
                std::copy(in[c].begin(), in[c].end(), b);
                record->buffer = b;
            }
        input->blockLength = n;
        main->process();
        output->processBlock();
        if (out) out->clear();
        const auto* port = output->findPort(0);
        for (uint32_t j = 0; out && port && j < port->channelCount; ++j)
        {
            const double* b = port->slots[j] ? port->slots[j]->buffer : nullptr;
            out->push_back(b ? std::vector<double>(b, b + n) : std::vector<double>());
        }
        output->releaseBlockBuffers();
    }
    ulm::CAudioParam* param(const std::string& name) const
    {
        return collector->findParam(CString(("plugin.modMain." + name).c_str()));
    }
    double value(const std::string& name, int32_t element = 0) const
    {
        return param(name)->values().getElementValue(0, element, -999.0);
    }

    CString mainName{"plugin.modMain"};
    CString outputName{"plugin.modOutput"};
    CObject* root = nullptr;
    CObject* plugin = nullptr;
    ulm::CAudioParamCollector* collector = nullptr;
    ulm::CAudioParamRegistry* registry = nullptr;
    ulm::CSampleBufferPool pool;
    ulm::SAudioProcessContext context;
    ulm::CAudioProcessBase* main = nullptr;
    ulm::CAudioProcessBase* output = nullptr;
    ulm::CAudioProcessBase::CConnection* input = nullptr;
    CError* error = nullptr;
};

// Deterministic noise in -0.5..0.5, channels x frames.
inline std::vector<std::vector<double>> noiseBlock(size_t channels, size_t frames, uint32_t& seed)
{
    std::vector<std::vector<double>> in(channels, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            in[c][i] = double(seed >> 8) / double(1u << 24) - 0.5;
        }
    return in;
}

} // namespace producttest
