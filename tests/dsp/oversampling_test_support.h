// The oversampling suites' shared trees ("OversamplingShared.xml": the product's rate-stage and filter-switch
// templates, an upsampler and a downsampler in series; "SwitchShared.xml": switches over test scale modules)
// and a rig that runs one process of a tree between a test source and a sink.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "routing_test_support.h"

extern const ulm::CResourceDirEntry ulm_testOversamplingResources[];
extern const ulm::CResourceDirEntry ulm_testSwitchResources[];

namespace ostest {

using namespace graphtest;
using proctest::Sink;
using proctest::Source;
using SChannel = CAudioProcessBase::SChannel;

// A collector, a pool and a process context over one of the suites' shared trees.
struct TreeFixture : coltest::CollectorFixture
{
    TreeFixture()
    {
        lists = pool.getSlot(0);
        context.pool = &pool;
        context.collector = &collector;
    }

    // An object of the shared tree by its path below "shared::".
    template <class T = CAudioProcessDefBase>
    static T* object(const std::string& path)
    {
        return dynamic_cast<T*>(ulm::CObject::getSharedRoot()->findObject(CString(("shared::" + path).c_str())));
    }
    void set(const CString& param, double value, int32_t group = 0)
    {
        collector.findParam(param)->setValue(group, nullptr, nullptr, value);
    }

    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = nullptr;
    ulm::SAudioProcessContext context;
};

// The product's templates and the up and down chain.
struct OversamplingTree : TreeFixture
{
    static void SetUpTestSuite()
    {
        SharedTreeLoader<OversamplingTree>::load(ulm_testOversamplingResources, "OversamplingShared.xml");
    }
    static void TearDownTestSuite() { SharedTreeLoader<OversamplingTree>::unload(); }
};

// Switches over the test scale modules.
struct SwitchTree : TreeFixture
{
    static void SetUpTestSuite()
    {
        SharedTreeLoader<SwitchTree>::load(ulm_testSwitchResources, "SwitchShared.xml", &kTestArea);
    }
    static void TearDownTestSuite() { SharedTreeLoader<SwitchTree>::unload(&kTestArea); }
};

// One process made from a definition of the tree, fed by a source (one channel unless told) and read by a sink.
struct OversamplingRig
{
    OversamplingRig(TreeFixture& f, const std::string& defPath, const char* processName = "plugin.p",
                    std::vector<SChannel> channels = {{0, 0, 0}}, double rate = 48000.0, uint32_t element = 0)
        : fixture(f), name(processName), source(f.lists, rate, std::move(channels)), sink(f.lists)
    {
        CAudioProcessDefBase* def = TreeFixture::object(defPath);
        EXPECT_NE(def, nullptr) << defPath;
        if (!def) return;
        CError* e = CAudioProcessDefBase::createProcess(*def, process, &name, &f.context, 0, element, f.lists,
                                                        false, false);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        source.addOutputLink(process, 0, 0);
        process->addOutputLink(&sink, 0, 0);
    }
    ~OversamplingRig()
    {
        if (!process) return;
        source.disconnect();
        process->disconnect();
        delete process;
    }
    OversamplingRig(const OversamplingRig&) = delete;
    OversamplingRig& operator=(const OversamplingRig&) = delete;

    // One block of n input samples; what the sink read per slot.
    std::vector<std::vector<double>> run(uint32_t n)
    {
        fixture.collector.deliverPendingChanges();
        source.produce(n);
        process->process();
        sink.processBlock();
        std::vector<std::vector<double>> out;
        for (uint32_t j = 0; j < sink.channelCount(0); ++j)
            out.push_back(sink.read(0, j));
        sink.releaseBlockBuffers();
        return out;
    }
    // The layout the sink sees on port 0 (code, group, latency per slot).
    std::vector<std::array<uint32_t, 3>> layout() const
    {
        std::vector<std::array<uint32_t, 3>> l;
        if (const CAudioProcessBase::CPort* p = sink.findPort(0))
            for (uint32_t j = 0; j < p->channelCount; ++j)
                l.push_back({uint32_t(p->descriptors[j].channel), p->descriptors[j].group,
                             p->descriptors[j].latency});
        return l;
    }
    void set(const char* leaf, double value) { fixture.set(name + "." + leaf, value); }
    // Group 0 of a parameter becomes exactly these elements.
    void setElements(const char* leaf, const std::vector<double>& values)
    {
        routingtest::setElements(fixture.collector.findParam(name + "." + leaf), values);
    }

    TreeFixture& fixture;
    CString name;
    Source source;
    Sink sink;
    CAudioProcessBase* process = nullptr;
};

} // namespace ostest
