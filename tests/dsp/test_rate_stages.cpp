// The rate stages between a test source and a sink: zero stuffing with doubled rate and latencies, decimation
// with halved rate, latencies rounded up and the one-sample delay of an odd input latency, blocks of odd length
// and of one sample, the delay lines following the input latency, reset, the phase the decimator tells its
// filter it read, and buffers released at once when nobody consumes them.
#include <gtest/gtest.h>

#include "oversampling_test_support.h"

using ostest::OversamplingRig;
using ostest::OversamplingTree;
using ulm::CModDecimator;

namespace {

using RateStages = OversamplingTree;
using Samples = std::vector<double>;

// Sample n of the stream is n + 1 on channel 0 and -(n + 1) on channel 3.
double signedRamp(uint32_t code, uint64_t n)
{
    return code == 3 ? -double(n + 1) : double(n + 1);
}

size_t freeCount(ulm::SSampleBufferSlot* lists, int list)
{
    size_t n = 0;
    for (const double* b = lists->heads[list]; b; b = ulm::detail::nextFreeBuffer(b))
        ++n;
    return n;
}

TEST_F(RateStages, InterpolatorStuffsZerosAtTwiceTheRate)
{
    OversamplingRig rig(*this, "audio.modUpsamplerInterpolator", "plugin.up", {{0, 0, 0}, {3, 1, 0}}, 44100.0);
    ASSERT_NE(rig.process, nullptr);
    rig.source.value = signedRamp;
    rig.source.setLatency(3);
    const auto out = rig.run(3);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Samples{2, 0, 4, 0, 6, 0}));
    EXPECT_EQ(out[1], (Samples{-2, 0, -4, 0, -6, 0}));
    EXPECT_EQ(rig.sink.getBlockLength(), 6u);
    EXPECT_EQ(rig.sink.getSampleRate(), 88200.0);
    EXPECT_EQ(rig.layout(), (std::vector<std::array<uint32_t, 3>>{{0, 0, 6}, {3, 1, 6}}));
}

TEST_F(RateStages, DecimatorKeepsEverySecondSampleAlignedToItsLatency)
{
    struct Case
    {
        uint32_t latency;
        std::vector<Samples> in, out; // channel 0, block by block
        uint32_t outLatency;
        int32_t lines;
    };
    const Case cases[] = {
        {4, {{1, 2, 3, 4, 5}}, {{1, 3}}, 2, 0}, // the last sample of an odd block is dropped
        {5, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{0, 2}, {4, 6}}, 3, 2},
        {0, {{1}, {2, 3}}, {{}, {2}}, 0, 0}, // a one-sample block hands on an empty one
        {1, {{1}, {2, 3}}, {{}, {1}}, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.latency);
        OversamplingRig rig(*this, "audio.modDownsamplerDecimator", "plugin.down", {{0, 0, 0}, {3, 0, 0}}, 96000.0);
        ASSERT_NE(rig.process, nullptr);
        rig.source.value = signedRamp;
        rig.source.setLatency(c.latency);
        for (size_t b = 0; b < c.in.size(); ++b)
        {
            const auto out = rig.run(uint32_t(c.in[b].size()));
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0], c.out[b]) << "block " << b;
            Samples negated;
            for (double v : c.out[b])
                negated.push_back(v == 0.0 ? 0.0 : -v);
            EXPECT_EQ(out[1], negated) << "block " << b;
            EXPECT_EQ(rig.sink.getBlockLength(), uint32_t(c.out[b].size()));
        }
        EXPECT_EQ(rig.sink.getSampleRate(), 48000.0);
        EXPECT_EQ(rig.layout(), (std::vector<std::array<uint32_t, 3>>{{0, 0, c.outLatency}, {3, 0, c.outLatency}}));
        EXPECT_EQ(dynamic_cast<CModDecimator*>(rig.process)->delayLineCount(), c.lines);
    }
}

TEST_F(RateStages, DecimatorDelayLinesFollowTheInputLatencyAndReset)
{
    OversamplingRig rig(*this, "audio.modDownsamplerDecimator", "plugin.down", {{0, 0, 0}}, 96000.0);
    ASSERT_NE(rig.process, nullptr);
    auto* stage = dynamic_cast<CModDecimator*>(rig.process);
    rig.source.value = signedRamp;
    rig.source.setLatency(5);
    EXPECT_EQ(rig.run(4)[0], (Samples{0, 2}));
    EXPECT_EQ(rig.run(4)[0], (Samples{4, 6}));
    // Stopped and started again: the line starts from silence.
    rig.process->reset();
    EXPECT_EQ(rig.run(4)[0], (Samples{0, 10}));
    // Even now: the lines go and the next block is decimated undelayed.
    rig.source.setLatency(6);
    EXPECT_EQ(rig.run(4)[0], (Samples{13, 15}));
    EXPECT_EQ(stage->delayLineCount(), 0);
    EXPECT_EQ(rig.layout()[0][2], 3u);
}

// What the decimator tells the filter before it: the phase of each channel it read (odd through its lines),
// nothing for channels it does not have, and every sample while a link delay aligns a channel of lower latency
// (the delay moves the phase, and fades when it changes).
TEST_F(RateStages, DecimatorPublishesThePhaseItRead)
{
    OversamplingRig rig(*this, "audio.modDownsamplerDecimator", "plugin.down", {{0, 0, 4}, {3, 0, 4}}, 96000.0);
    ASSERT_NE(rig.process, nullptr);
    const auto* stage = dynamic_cast<CModDecimator*>(rig.process);
    const ulm::SReadPhases& reads = stage->reads();
    rig.run(8);
    EXPECT_EQ(reads.of(0), 0);
    EXPECT_EQ(reads.of(3), 0);
    EXPECT_EQ(reads.of(1), -1);
    EXPECT_EQ(reads.of(99), -1);
    rig.source.setLatency(5);
    rig.run(8);
    EXPECT_EQ(reads.of(0), 1);
    EXPECT_EQ(reads.of(3), 1);
    rig.source.offer({{0, 0, 5}, {3, 0, 4}});
    rig.run(8);
    EXPECT_FALSE(stage->getDelayList().isEmpty());
    EXPECT_EQ(reads.of(0), -1);
    EXPECT_EQ(reads.of(3), -1);
}

TEST_F(RateStages, WithoutConsumersNewBuffersGoBackAtOnce)
{
    for (const char* def : {"audio.modUpsamplerInterpolator", "audio.modDownsamplerDecimator"})
    {
        SCOPED_TRACE(def);
        OversamplingRig rig(*this, def, "plugin.stage", {{0, 0, 0}, {1, 0, 0}});
        ASSERT_NE(rig.process, nullptr);
        rig.source.setLatency(1);
        rig.process->removeOutputLink(&rig.sink, 0, 0);
        rig.run(16);
        const size_t before = freeCount(lists, 0);
        for (int b = 0; b < 3; ++b)
            rig.run(16);
        EXPECT_EQ(freeCount(lists, 0), before);
    }
}

} // namespace
