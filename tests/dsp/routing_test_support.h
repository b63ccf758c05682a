// Helpers of the routing and latency suites: a process of the shared test tree between a test source and
// sinks, run block by block the way a container runs its children, and multi-element parameter changes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "audio/graph_test_support.h"

namespace routingtest {

using namespace graphtest;
using proctest::Sink;
using proctest::Source;
using SChannel = CAudioProcessBase::SChannel;
using ChannelBlocks = std::vector<std::vector<double>>;

// Stereo (or wider) input of one group unless a layout is given.
inline std::vector<SChannel> channels(uint32_t n, uint32_t group = 0)
{
    std::vector<SChannel> l;
    for (uint32_t c = 0; c < n; ++c)
        l.push_back({c, group, 0});
    return l;
}

// Group 0 of a parameter becomes exactly these elements.
inline void setElements(ulm::CAudioParam* param, const std::vector<double>& values)
{
    ulm::SAudioParamChange change;
    change.group = 0;
    change.firstElement = 0;
    change.elementCount = int32_t(values.size());
    change.setLength = 1;
    change.values = values.data();
    param->setValues(change);
}

struct RoutingRig
{
    RoutingRig(GraphTree& f, const char* defName, std::vector<SChannel> layout, int sinkCount = 1,
               double rate = 48000.0)
        : fixture(f), name(CString("plugin.") + defName), source(f.lists, rate, std::move(layout))
    {
        CError* e = CAudioProcessDefBase::createProcess(*GraphTree::def<CAudioProcessDefBase>(defName), process,
                                                        &name, &f.context, 0, 0, f.lists, false, false);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        if (!process)
            return;
        source.addOutputLink(process, 0, 0);
        for (int i = 0; i < sinkCount; ++i)
        {
            sinks.push_back(std::make_unique<Sink>(f.lists));
            process->addOutputLink(sinks.back().get(), 0, 0);
        }
    }
    ~RoutingRig()
    {
        if (!process)
            return;
        for (auto& s : sides)
            s->disconnect();
        process->disconnect();
        delete process;
    }
    RoutingRig(const RoutingRig&) = delete;
    RoutingRig& operator=(const RoutingRig&) = delete;

    // A further source into port `port` of the process, producing with the main one.
    Source& side(uint32_t port, std::vector<SChannel> layout)
    {
        sides.push_back(std::make_unique<Source>(fixture.lists, source.getSampleRate(), std::move(layout)));
        sides.back()->addOutputLink(process, port, 0);
        return *sides.back();
    }

    // One block of n samples; what sink 0 read per slot.
    ChannelBlocks run(uint32_t n = 16)
    {
        fixture.collector.deliverPendingChanges();
        source.produce(n);
        for (auto& s : sides)
            s->produce(n);
        process->process();
        for (auto& sink : sinks)
            sink->processBlock();
        ChannelBlocks out;
        if (!sinks.empty())
            for (uint32_t j = 0; j < sinks[0]->channelCount(0); ++j)
                out.push_back(sinks[0]->read(0, j));
        for (auto& sink : sinks)
            sink->releaseBlockBuffers();
        return out;
    }
    // The layout sink 0 sees on port 0 (code, group, latency per slot).
    std::vector<std::array<uint32_t, 3>> layout() const
    {
        std::vector<std::array<uint32_t, 3>> l;
        if (const CAudioProcessBase::CPort* p = sinks.empty() ? nullptr : sinks[0]->findPort(0))
            for (uint32_t j = 0; j < p->channelCount; ++j)
                l.push_back({uint32_t(p->descriptors[j].channel), p->descriptors[j].group,
                             p->descriptors[j].latency});
        return l;
    }
    ulm::CAudioParam* param(const char* leaf) const
    {
        return fixture.collector.findParam(name + "." + leaf);
    }
    // Group 0 of a parameter becomes exactly these elements.
    void setElements(const char* leaf, const std::vector<double>& values) const
    {
        routingtest::setElements(param(leaf), values);
    }
    void set(const char* leaf, double value, int32_t group = 0) const
    {
        param(leaf)->setValue(group, nullptr, nullptr, value);
    }

    GraphTree& fixture;
    CString name;
    Source source;
    CAudioProcessBase* process = nullptr;
    std::vector<std::unique_ptr<Source>> sides;
    std::vector<std::unique_ptr<Sink>> sinks;
};

} // namespace routingtest
