// A metering module run on its own: one input channel, a source listened to in a collector over an
// environment, and the packets of the collector's reply read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModStats.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "dsp-primitives/CSampleBufferPool.h"
#include "support/pool_heap.h"

namespace metertest {

struct SPacket
{
    ulm::CString source;
    uint32_t channel = 0, group = 0, band = 0;
    double time = 0.0, value1 = 0.0, value2 = 0.0;
};

// The packets of one reply, in order.
inline std::vector<SPacket> readReply(ulm::CAudioVizCollector& viz)
{
    ulm::CWriteSeqBuffer out;
    EXPECT_EQ(viz.buildVizData(out, 30.0), nullptr);
    ulm::CByteBuffer block;
    out.getContents(block);
    ulm::CMemoryReader in(block);
    std::vector<SPacket> packets;
    double time;
    EXPECT_EQ(in.readDouble(time), nullptr);
    for (;;)
    {
        uint32_t count = 0;
        EXPECT_EQ(in.readU32(count), nullptr);
        if (count == 0) break;
        ulm::CString name;
        EXPECT_EQ(in.readString(name), nullptr);
        for (uint32_t i = 0; i < count; ++i)
        {
            ulm::CAudioVizData* holder = nullptr;
            EXPECT_EQ(ulm::CAudioVizData::createFromStream(in, holder), nullptr);
            auto* m = dynamic_cast<ulm::CAudioVizDataMeter*>(holder);
            if (m)
                packets.push_back({name, m->channel, m->group, m->band, m->time,
                                   m->value1, m->value2});
            delete holder;
        }
    }
    return packets;
}

template <class TModule>
struct Rig
{
    // mapsReady false: the listener is counted on the audio side alone, so the collector has no map to queue
    // into (and drops the packets) until a reply makes one.
    explicit Rig(double rate, const char* sourceName = "plugin.modMain.modMeterOut", bool mapsReady = true)
    {
        viz.attach(&env, nullptr, nullptr);
        source = viz.getSource(ulm::CString(sourceName));
        if (mapsReady)
        {
            viz.addSourceRef(source);
            auto* pending = viz.takePendingRefs();
            viz.processBlock(pending, false);
            ulm::CAudioVizCollector::freePendingRefs(pending);
        }
        else
            viz.changeSourceRefs(source, 1);
        module.pool = pool.getSlot(0);
        module.sampleRate = rate;
        module.inputs[0] = &inputPtr;
        module.inputCount = 1;
        module.init();
        module.env = &env;
        module.collector = &viz;
        module.source = source;
    }
    ~Rig() { viz.clearQueues(); }

    // Fixed frame rate, as an "fps" text would give.
    void fixed(double fps)
    {
        module.fixedRate = true;
        module.frameRate = fps;
    }
    void start()
    {
        module.initialRead = 1;
        module.readParams();
        module.initialRead = 0;
    }
    void run(std::vector<double>& x)
    {
        input.buffer = x.data();
        module.blockLength = uint32_t(x.size());
        module.process();
    }

    ulm::test::SystemHeapOnly heapOnly; // first made, last gone
    ulm::CSampleBufferPool pool;
    ulm::CAudioEnv env;
    ulm::CAudioVizCollector viz;
    ulm::CAudioVizCollector::SSource* source = nullptr;
    ulm::CAudioProcessBase::SChannelRecord input;
    ulm::CAudioProcessBase::SChannelRecord* inputPtr = &input;
    TModule module;
};

} // namespace metertest
