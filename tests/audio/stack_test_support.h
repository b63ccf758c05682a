// Helpers of the stack and multiband suites: channel layouts with groups at the harness's input, and blocks of
// whole-number samples whose outputs give each channel's gain exactly.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "graph_test_support.h"

namespace stacktest {

using graphtest::GraphHarness;
using ulm::CAudioProcessBase;
using Connection = CAudioProcessBase::CConnection;

// (channel, group) pairs offered to a connection at rate.
inline void offer(Connection* q, const std::vector<std::pair<uint32_t, uint32_t>>& channels, double rate = 48000.0)
{
    std::vector<CAudioProcessBase::SChannel> layout;
    for (auto [channel, group] : channels)
        layout.push_back({channel, group, 0});
    CAudioProcessBase::setConnectionLayout(q, layout.data(), uint32_t(layout.size()), rate);
}

// Sample k of channel c: (c + 1) x (k + 1).
inline double sample(int32_t channel, uint32_t k)
{
    return double(channel + 1) * double(k + 1);
}

// Writes one block into every channel the connection carries now.
inline void feed(Connection* q, ulm::SSampleBufferSlot* lists, uint32_t n)
{
    for (uint32_t i = 0; i < q->channelCount; ++i)
    {
        double* b = ulm::allocAudioBuffer(lists, int32_t(n * sizeof(double)));
        for (uint32_t k = 0; k < n; ++k)
            b[k] = sample(q->channels[i].channel, k);
        q->channels[i].buffer = b;
    }
    q->blockLength = n;
}

// One sub-block through the harness's input and the extra connections; the gain of each output channel by
// channel number (-1 where the samples are not the input times one gain).
inline std::map<int32_t, double> gains(GraphHarness& graph, const std::vector<Connection*>& extra = {},
                                       uint32_t n = 32)
{
    graph.collector->deliverPendingChanges();
    feed(graph.input, graph.lists, n);
    for (Connection* q : extra)
        feed(q, graph.lists, n);
    graph.main->process();
    graph.output.processBlock();
    std::map<int32_t, double> result;
    if (const CAudioProcessBase::CPort* port = graph.output.findPort(0))
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            const int32_t channel = port->descriptors[j].channel;
            const std::vector<double> out = graph.output.read(0, j);
            double gain = out.empty() ? -1.0 : out[0] / sample(channel, 0);
            for (uint32_t k = 0; k < out.size(); ++k)
                if (out[k] != sample(channel, k) * gain)
                    gain = -1.0;
            result[channel] = gain;
        }
    graph.output.releaseBlockBuffers();
    return result;
}

inline ulm::CAudioParam* namedParam(ulm::CAudioParamCollector& collector, const char* name)
{
    return collector.findParam(ulm::CString("plugin.modMain.") + name);
}

// Sets the list of one group of a float parameter (element size 1) to exactly these values.
inline void setList(ulm::CAudioParam* p, int32_t group, const std::vector<double>& values)
{
    ulm::SAudioParamChange c;
    c.group = group;
    c.firstElement = 0;
    c.elementCount = int32_t(values.size());
    c.setLength = 1;
    c.values = values.empty() ? nullptr : values.data();
    p->setValues(c);
}

} // namespace stacktest
