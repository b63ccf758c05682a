// Link latency compensation: channels that reach a process with less latency than others are delayed by the
// difference, and a change of delay crossfades over 15 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "process_test_support.h"

using namespace proctest;

namespace {

constexpr uint32_t kLatencyBlock = 64;
constexpr double kLatencyRate = 48000.0;

// Producers A (channel 0, latency 0) and B (channel 1, latency 64) into one sink; A writes 1, 2, 3, ...
struct LinkLatency : GraphFixture
{
    LinkLatency()
    {
        a.value = [](uint32_t, uint64_t n) { return double(n + 1); };
        a.addOutputLink(&d, 0, 0);
        b.addOutputLink(&d, 0, 0);
    }

    // One block; the samples of channel 0 at the sink are appended to `out`.
    void block()
    {
        a.produce(kLatencyBlock);
        b.produce(kLatencyBlock);
        d.processBlock();
        const std::vector<double> samples = d.read(0, 0);
        out.insert(out.end(), samples.begin(), samples.end());
        d.releaseBlockBuffers();
    }

    ulm::CDSPModDelay::CTap& tap() { return d.getDelayList()[0]->line.mainTap(); }

    // A's signal read at a delay: 0.0 before the first sample.
    static double delayed(int64_t n, int64_t delay) { return n - delay >= 0 ? double(n - delay + 1) : 0.0; }

    Source a{lists, kLatencyRate, {{0, 0, 0}}};
    Source b{lists, kLatencyRate, {{1, 0, 64}}};
    Sink d{lists};
    std::vector<double> out;
};

TEST_F(LinkLatency, OnlyTheEarlierProducerIsDelayed)
{
    block();
    block();
    EXPECT_EQ(d.getLatency(), 64);
    ASSERT_EQ(d.getDelayList().count(), 1);
    EXPECT_EQ(d.getDelayList()[0]->channel, 0u);
    EXPECT_EQ(tap().delay(), 64);
    EXPECT_EQ(d.getDelayList()[0]->line.crossfadeLength(), 720);
    for (int64_t n = 0; n < int64_t(out.size()); ++n)
        ASSERT_EQ(out[n], delayed(n, 64)) << n;
    EXPECT_EQ(d.portAt(0)->descriptors[0].latency, 64u);
    EXPECT_EQ(d.portAt(0)->descriptors[1].latency, 64u);

    // A producer taken away: a reset before the next block leaves its delays alone.
    a.removeOutputLink(&d, 0, 0);
    EXPECT_TRUE(d.getDelayList().isEmpty());
    d.reset();
    a.addOutputLink(&d, 0, 0);

    // Equal latencies need no delay at all.
    b.setLatency(0);
    block();
    EXPECT_EQ(d.getLatency(), 0);
    EXPECT_TRUE(d.getDelayList().isEmpty());
    EXPECT_TRUE(d.getInputList()[0]->delays.isEmpty());
}

TEST_F(LinkLatency, ChangeWhileRunningCrossfadesSampleBySample)
{
    for (int i = 0; i < 4; ++i)
        block();
    b.setLatency(80);
    const int64_t start = int64_t(out.size());
    for (int i = 0; i < 14; ++i)
        block();
    EXPECT_EQ(d.getLatency(), 80);
    EXPECT_EQ(tap().delay(), 80);
    EXPECT_FALSE(tap().isFading());

    const int32_t fade = 720; // round(0.015 x 48000)
    const double k = 2.0 * std::cos(M_PI / fade);
    double c = 0.5, previous = 0.5 * std::cos(M_PI / fade);
    for (int64_t n = 0; n < int64_t(out.size()); ++n)
    {
        double expected;
        if (n < start)
            expected = delayed(n, 64);
        else if (n < start + fade)
        {
            expected = (0.5 + c) * delayed(n, 64) + (0.5 - c) * delayed(n, 80);
            const double next = k * c - previous;
            previous = c;
            c = next;
        }
        else
            expected = delayed(n, 80);
        ASSERT_NEAR(out[n], expected, 1e-9 * std::fabs(expected) + 1e-12) << n - start;
    }
}

TEST_F(LinkLatency, ChangesDuringAFadeAreQueuedOrCancelled)
{
    block();
    block();
    b.setLatency(80);
    block();
    ASSERT_TRUE(tap().isFading());
    b.setLatency(96);
    block();
    EXPECT_EQ(tap().delay(), 80);
    EXPECT_EQ(tap().queuedDelay(), 96);
    for (int i = 0; i < 12; ++i) // the first fade ends within these blocks: the queued one starts
        block();
    EXPECT_TRUE(tap().isFading());
    EXPECT_EQ(tap().previousDelay(), 80);
    EXPECT_EQ(tap().delay(), 96);

    // Back to the running fade's target: the queued change goes.
    for (int i = 0; i < 12; ++i)
        block();
    b.setLatency(112);
    block();
    b.setLatency(128);
    block();
    EXPECT_EQ(tap().queuedDelay(), 128);
    b.setLatency(112);
    block();
    EXPECT_EQ(tap().queuedDelay(), ulm::CDSPModDelay::kNoDelay);
    for (int i = 0; i < 12; ++i)
        block();
    EXPECT_FALSE(tap().isFading());
    EXPECT_EQ(tap().delay(), 112);
}

TEST_F(LinkLatency, RateChangeRecreatesLinesWithoutAFade)
{
    block();
    block();
    a.setRate(44100);
    b.setRate(44100);
    b.setLatency(80); // with the rate: a new line takes the delay at once
    block();
    EXPECT_EQ(d.getSampleRate(), 44100.0);
    ASSERT_EQ(d.getDelayList().count(), 1);
    EXPECT_EQ(d.getDelayList()[0]->line.crossfadeLength(), 662); // 661.5 rounds up
    EXPECT_FALSE(tap().isFading());
    EXPECT_EQ(tap().delay(), 80);
    // The new line starts empty: the block reads only what it was given, 80 samples late.
    for (uint32_t i = 0; i < kLatencyBlock; ++i)
        EXPECT_EQ(out[2 * kLatencyBlock + i], 0.0) << i;
}

TEST_F(LinkLatency, SharedInputIsDelayedIntoANewBuffer)
{
    block();
    a.produce(kLatencyBlock);
    b.produce(kLatencyBlock);
    double* shared = a.getOutputConnections()[0]->channels[0].buffer;
    ulm::retainPooledBlock(shared); // another holder
    d.processBlock();
    const double* delayedBuffer = a.getOutputConnections()[0]->channels[0].buffer;
    EXPECT_NE(delayedBuffer, shared);
    EXPECT_EQ(refCount(shared), 1u);
    for (uint32_t i = 0; i < kLatencyBlock; ++i)
    {
        EXPECT_EQ(shared[i], double(kLatencyBlock + i + 1)) << i;
        EXPECT_EQ(delayedBuffer[i], double(i + 1)) << i;
    }
    d.releaseBlockBuffers();
    EXPECT_TRUE(isFree(delayedBuffer));
    EXPECT_FALSE(isFree(shared));
    ulm::releasePooledBlock(shared);
    EXPECT_TRUE(isFree(shared));
}

TEST_F(LinkLatency, CompensatedInputStartsAtItsFirstSampleAfterReset)
{
    a.value = [](uint32_t, uint64_t) { return 1.0; };
    block();
    EXPECT_EQ(out, std::vector<double>(kLatencyBlock, 0.0)); // flag clear: silence for the delay

    CAudioProcessDef* def = definition({{"is-comp-input", "true"}});
    Sink e(lists);
    e.setDefinition(def);
    Source a2(lists, kLatencyRate, {{0, 0, 0}});
    Source b2(lists, kLatencyRate, {{1, 0, 64}});
    a2.value = [](uint32_t, uint64_t) { return 1.0; };
    a2.addOutputLink(&e, 0, 0);
    b2.addOutputLink(&e, 0, 0);
    for (int round = 0; round < 2; ++round)
    {
        a2.produce(kLatencyBlock);
        b2.produce(kLatencyBlock);
        e.processBlock();
        EXPECT_EQ(e.read(0, 0), std::vector<double>(kLatencyBlock, 1.0)) << round;
        e.releaseBlockBuffers();
        e.reset();
        EXPECT_TRUE(e.getDelayList()[0]->line.isImmediate());
    }
}

} // namespace
