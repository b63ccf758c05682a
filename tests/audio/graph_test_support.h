// Helpers of the graph suites and of later module suites: the test module family "test:modScale" (one linked
// value, index 0, default 1; output = input x scale; the definition's "latency" adds samples to its outputs),
// a shared tree of test graphs ("GraphShared.xml") and a harness that runs
// sub-blocks the way the plug-in core does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Audio/CAudioCreators.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CDspCreators.h"
#include "process_test_support.h"

extern const ulm::CResourceDirEntry ulm_testGraphResources[];

namespace graphtest
{

using ulm::CAudioModule;
using ulm::CAudioProcess;
using ulm::CAudioProcessBase;
using ulm::CAudioProcessDefBase;
using ulm::CAudioProcessTerminalBase;
using ulm::CError;
using ulm::CString;

// out = in x scale; the definition's "latency" is added to every output.
struct ScaleModule : CAudioModule
{
    void init() override
    {
        ++inits;
        const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
        const uint32_t extra = def ? uint32_t(def->getAttrInt("latency")) : 0;
        for (uint32_t i = 0; i < recordCount; ++i)
        {
            records[i].latency = inputLatency + extra;
            records[i].channel += channelOffset;
        }
    }
    void bindParams() override { bindLinkedValues(&scale, 1); }
    void readParams() override
    {
        ++reads;
        if (scale.changed || initialRead) factor = read(scale, 1.0);
    }
    void reset() override { ++resets; }
    void process() override
    {
        for (uint32_t i = 0; i < recordCount; ++i)
        {
            double* out = ulm::allocAudioBuffer(pool, int32_t(blockLength * sizeof(double)));
            records[i].buffer = out;
            const double* in = inputBuffer(i);
            for (uint32_t k = 0; out && k < blockLength; ++k)
                out[k] = in ? in[k] * factor : 0.0;
        }
    }
    // Added to the channel codes of modules initialised from now on (a module that changes its channels).
    static inline uint32_t channelOffset = 0;
    SLinkedValue scale;
    double factor = 1.0;
    int inits = 0;
    int reads = 0;
    int resets = 0;
};

struct Scale : ulm::CAudioProcessTerminal<ScaleModule>
{
    static inline int created = 0;
    ulm::CAudioModule* createModule(SModuleRecord& record) override
    {
        ++created;
        return CAudioProcessTerminal<ScaleModule>::createModule(record);
    }
};

struct ScaleDef : ulm::CAudioModuleFamilyDef<ScaleDef, Scale>
{
};

// Two linked values where the description allocates only index 0.
struct PairModule : ScaleModule
{
    void bindParams() override { bindLinkedValues(slots, 2); }
    SLinkedValue slots[2];
};
struct Pair : ulm::CAudioProcessTerminal<PairModule>
{
};
struct PairDef : ulm::CAudioModuleFamilyDef<PairDef, Pair>
{
};

inline const ulm::CCreatorRow kTestRows2[] = {
    {"test:modPair", &PairDef::create, &ulm::CObject::setupClass},
    {"test:modScale", &ScaleDef::create, &ulm::CObject::setupClass},
    {"", nullptr, nullptr},
};
// Link states have no tag of their own in the description.
inline const ulm::CCreatorRow kTestRows3[] = {
    {"test:process-link-state", &ulm::CAudioProcessLinkStateDef::create, &ulm::CObject::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kTestArea = {
    "graphtest", {kTestRows2, kTestRows3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Loads a compiled test description from an embedded directory as the shared tree, with the audio and module
// classes (and an optional test area) registered; one per fixture type, undone in reverse by unload.
template <class Fixture>
struct SharedTreeLoader
{
    static void load(const ulm::CResourceDirEntry* directory, const char* name,
                     const ulm::CCreatorArea* testArea = nullptr)
    {
        for (CError* e : {ulm::addAudioCreators(), ulm::addDspCreators(),
                          testArea ? ulm::CClassRegistry::addArea(*testArea) : nullptr})
            ASSERT_EQ(e, nullptr) << cvttest::errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        resources().addDirectory(directory);
        s_previous = ulm::CResourceMap::install(&resources());
        CError* e = ulm::CApplication::initSharedObject(CString(name));
        ASSERT_EQ(e, nullptr) << cvttest::errorText(e);
    }
    static void unload(const ulm::CCreatorArea* testArea = nullptr)
    {
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(s_previous);
        if (testArea) ulm::CClassRegistry::removeArea(*testArea);
        ulm::CClassRegistry::instance().reset();
    }

private:
    static ulm::CEmbeddedResourceMap& resources()
    {
        static ulm::CEmbeddedResourceMap map;
        return map;
    }
    static inline const ulm::CResourceMap* s_previous = nullptr;
};

// The shared tree of "GraphShared.xml" with the audio, module and test classes; a collector per test.
struct GraphTree : coltest::CollectorFixture
{
    static void SetUpTestSuite() { SharedTreeLoader<GraphTree>::load(ulm_testGraphResources, "GraphShared.xml", &kTestArea); }
    static void TearDownTestSuite() { SharedTreeLoader<GraphTree>::unload(&kTestArea); }

    GraphTree()
    {
        lists = pool.getSlot(0);
        context.pool = &pool;
        context.collector = &collector;
    }

    // A definition of the shared tree ("graphtest.<name>").
    template <class T = ulm::CAudioProcessDef> static T* def(const char* name)
    {
        return dynamic_cast<T*>(
            ulm::CObject::getSharedRoot()->findObject(CString("shared::graphtest.") + name));
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    ulm::SAudioProcessContext context;

};

// The main process of a definition as the plug-in core runs it: an input connection into port 0, an output
// process fed by output 0, and per sub-block: pending changes delivered, inputs written, main process, output
// gathered and released.
struct GraphHarness
{
    GraphHarness(CAudioProcessDefBase& definition, ulm::SAudioProcessContext& context, uint32_t channels = 2,
                 double rate = 48000.0, const char* name = "plugin.modMain")
        : fullName(name), lists(context.pool->getSlot(0)), collector(context.collector), output(lists)
    {
        error = CAudioProcessDefBase::createProcess(definition, main, &fullName, &context, 0, 0, lists, false,
                                                    false);
        if (!main) return;
        input = main->addPortConnection(0, 0);
        std::vector<CAudioProcessBase::SChannel> layout;
        for (uint32_t c = 0; c < channels; ++c)
            layout.push_back({c, 0, 0});
        CAudioProcessBase::setConnectionLayout(input, layout.data(), channels, rate);
        main->addOutputLink(&output, 0, 0);
    }
    ~GraphHarness()
    {
        CError::release(error);
        if (main)
        {
            main->disconnect();
            delete main;
        }
    }
    GraphHarness(const GraphHarness&) = delete;
    GraphHarness& operator=(const GraphHarness&) = delete;

    // One sub-block; out[c] receives what reached the output process's channel c (when out is given).
    void run(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>* out = nullptr)
    {
        collector->deliverPendingChanges();
        const uint32_t n = in.empty() ? 0 : uint32_t(in[0].size());
        for (uint32_t c = 0; c < in.size(); ++c)
            if (auto* record = input->channelFor(c))
            {
                double* b = ulm::allocAudioBuffer(lists, int32_t(n * sizeof(double)));
                std::memcpy(b, in[c].data(), n * sizeof(double));
                record->buffer = b;
            }
        input->blockLength = n;
        main->runBlock();
        output.processBlock();
        if (out)
        {
            out->clear();
            for (uint32_t c = 0; c < output.channelCount(0); ++c)
                out->push_back(output.read(0, c));
        }
        output.releaseBlockBuffers();
    }
    // The same without allocation in the caller: in[c] has n samples.
    void runRaw(const double* const* in, uint32_t channels, uint32_t n)
    {
        collector->deliverPendingChanges();
        for (uint32_t c = 0; c < channels; ++c)
            if (auto* record = input->channelFor(c))
            {
                double* b = ulm::allocAudioBuffer(lists, int32_t(n * sizeof(double)));
                std::memcpy(b, in[c], n * sizeof(double));
                record->buffer = b;
            }
        input->blockLength = n;
        main->runBlock();
        output.processBlock();
        output.releaseBlockBuffers();
    }

    CAudioProcess* container() const { return dynamic_cast<CAudioProcess*>(main); }
    template <class T = CAudioProcessBase> T* child(const char* name) const
    {
        return container() ? dynamic_cast<T*>(container()->findChildProcess(CString(name))) : nullptr;
    }

    CString fullName;
    ulm::SSampleBufferSlot* lists;
    ulm::CAudioParamCollector* collector;
    proctest::Sink output;
    CAudioProcessBase* main = nullptr;
    CAudioProcessBase::CConnection* input = nullptr;
    CError* error = nullptr;
};

// The plug-in core's side of the output terminal: the output process made from its definition behind the
// harness's main process, run after it every sub-block.
struct OutputTerminal
{
    OutputTerminal(CAudioProcessDefBase& definition, ulm::SAudioProcessContext& context, GraphHarness& g)
        : graph(g), name("plugin.modOutput")
    {
        CError* e = CAudioProcessDefBase::createProcess(definition, process, &name, &context, 0, 0, g.lists, false,
                                                        false);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        if (process) graph.main->addOutputLink(process, 0, 0);
    }
    ~OutputTerminal()
    {
        if (!process) return;
        graph.main->removeOutputLink(process, 0, 0);
        process->disconnect();
        delete process;
    }
    OutputTerminal(const OutputTerminal&) = delete;
    OutputTerminal& operator=(const OutputTerminal&) = delete;

    void run()
    {
        process->processBlock();
        process->releaseBlockBuffers();
    }

    GraphHarness& graph;
    CString name;
    CAudioProcessBase* process = nullptr;
};

} // namespace graphtest
