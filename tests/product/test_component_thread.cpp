// Two instances processing on two audio threads with host points while the main thread saves their states,
// sets their parameters and runs the work handed to it: for the thread sanitizer, and every block keeps working.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "component_test_support.h"
#include "support/pool_heap.h"

using namespace producttest;

namespace
{

struct ComponentThreads : ulm::test::SystemHeapOnly, ProductTree
{
};

TEST_F(ComponentThreads, TwoInstancesProcessWhileTheMainThreadSavesAndEdits)
{
    Component a, b;
    a.start(48000.0);
    b.start(44100.0);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    const auto audio = [&](Component& c, uint32_t seed) {
        ulm::vst3host::ParameterChanges changes;
        int round = 0;
        while (!stop.load())
        {
            changes.clear();
            const int32 frames = 64 + 97 * (round % 9);
            for (ParamID id : {kThreshold, kRatio, kOutGain})
                for (int32 k = 0; k < 8; ++k)
                    changes.add(id, k * frames / 8, 0.2 + 0.05 * double((k + round) % 9));
            std::vector<std::vector<double>> out;
            if (c.block(noiseBlock(2, size_t(frames), seed), out, &changes) != kResultOk) finite = false;
            for (const auto& channel : out)
                for (double x : channel)
                    if (!std::isfinite(x)) finite = false;
            ++blocks;
            ++round;
        }
    };
    std::thread ta(audio, std::ref(a), 1u);
    std::thread tb(audio, std::ref(b), 2u);
    for (int i = 0; i < 60; ++i)
    {
        for (Component* c : {&a, &b})
        {
            MemoryStream stream;
            EXPECT_EQ(c->component->getState(&stream), kResultOk);
            EXPECT_EQ(c->component->setParamNormalized(kAutoGain, double(i % 2)), kResultOk);
            EXPECT_EQ(c->component->setParamNormalized(kOutGainAuto, 0.3 + 0.01 * double(i % 20)), kResultOk);
            (void)c->component->getLatencySamples();
        }
        b.loop->pump();
        std::this_thread::yield();
    }
    while (blocks.load() < 40)
        std::this_thread::yield();
    stop = true;
    ta.join();
    tb.join();
    b.loop->pump();
    EXPECT_TRUE(finite.load());
}

// A restore is not an edit even while the host automates a parameter on its audio thread: the host gets no
// performEdit for the values it restores, and no restart (it reads the values again after its restore).
TEST_F(ComponentThreads, ConcurrentRestoresUnderAutomationSendNoEdits)
{
    Component c;
    c.start(44100.0);
    c.component->setParamNormalized(kRatio, 0.2);
    c.component->setParamNormalized(kOutGain, 0.3);
    c.component->setParamNormalized(kAutoGain, 0.0);
    const std::vector<uint8_t> first = savedState(c.component);
    c.component->setParamNormalized(kRatio, 0.7);
    c.component->setParamNormalized(kOutGain, 0.8);
    c.component->setParamNormalized(kAutoGain, 1.0);
    const std::vector<uint8_t> second = savedState(c.component);
    c.loop->pump();
    c.handler.clear();

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        ulm::vst3host::ParameterChanges changes;
        c.prepare(2, 256);
        for (int round = 0; !stop.load(); ++round)
        {
            changes.clear();
            for (int32 k = 0; k < 4; ++k)
                changes.add(kThreshold, k * 64, 0.1 + 0.1 * double((k + round) % 8));
            c.run(2, 256, &changes);
        }
    });
    constexpr int kRestores = 400;
    for (int i = 0; i < kRestores; ++i)
    {
        MemoryStream stream;
        stream.bytes = i % 2 ? first : second;
        EXPECT_EQ(c.component->setState(&stream), kResultOk);
        c.loop->pump();
    }
    stop = true;
    audio.join();
    for (int i = 0; i < 100; ++i)
    {
        c.loop->waitPending(1000000);
        c.loop->pump();
    }
    EXPECT_EQ(callsOf(c.handler, Kind::performEdit).size(), 0u);
    EXPECT_EQ(callsOf(c.handler, Kind::restartComponent).size(), 0u);
}

} // namespace
