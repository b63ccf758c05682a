// Two instances processing on two audio threads with host points while the main thread saves their states,
// sets their parameters and runs the work handed to it: for the thread sanitizer, and every block keeps working.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentThreads = ProductTree;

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

} // namespace
