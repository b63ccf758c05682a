// The compressor chain on the graph: abs -> leveler (full linking) -> RMS -> gain computer -> look-ahead delay
// -> multiply port 1, the audio on multiply port 0; 48 kHz stereo, latency 10 ms, look-ahead 4 ms.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Audio/CAudioParam.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModPolyComp2.h"
#include "dsp/compressor_test_support.h"
#include "support/rt_counter.h"

using dsptest::CompressorTree;
using graphtest::GraphHarness;

namespace {

using CompressorChain = CompressorTree;

constexpr uint32_t kCompressorBlock = 256;
constexpr uint32_t kLatency = 480;
constexpr uint32_t kLookAhead = 192;

TEST_F(CompressorChain, GainLeadsTheDelayedAudioByTheLookAhead)
{
    GraphHarness graph(*def("compressor"), context, 2, 48000.0, "plugin.comp");
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);

    // A step from -60 dBFS (below the knee) to 0 dBFS at sample kStep; the right channel a little quieter.
    constexpr uint32_t kStep = 3000;
    constexpr uint32_t kTotal = 16 * kCompressorBlock;
    auto input = [](uint32_t c, uint32_t k) {
        const double a = k < kStep ? 0.001 : 1.0;
        const double s = std::sin(0.05 * k + c);
        return (c == 0 ? a : 0.5 * a) * (s >= 0 ? 0.5 + 0.5 * s : -0.5 + 0.5 * s);
    };
    std::vector<std::vector<double>> in(2), out[2];
    std::vector<double> left, right;
    for (uint32_t b = 0; b < kTotal / kCompressorBlock; ++b)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            in[c].resize(kCompressorBlock);
            for (uint32_t k = 0; k < kCompressorBlock; ++k)
                in[c][k] = input(c, b * kCompressorBlock + k);
        }
        std::vector<std::vector<double>> o;
        graph.run(in, &o);
        ASSERT_EQ(o.size(), 2u);
        left.insert(left.end(), o[0].begin(), o[0].end());
        right.insert(right.end(), o[1].begin(), o[1].end());
    }
    EXPECT_EQ(graph.output.getLatency(), int32_t(kLatency));

    auto* leveler = graph.child<ulm::CModLeveler>("leveler");
    ASSERT_NE(leveler, nullptr);
    EXPECT_EQ(leveler->recordAt(0).module->recordCount, 1u);
    auto* comp = graph.child<ulm::CModPolyComp2>("comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(static_cast<ulm::CModPolyComp2Module*>(comp->recordAt(0).module)->core().makeUpGain, 1.0);

    // Exactly the delayed input until the gain falls; the fall comes the look-ahead (less at most one) before
    // the step reaches the output.
    uint32_t first = kTotal;
    for (uint32_t k = kLatency; k < kTotal && first == kTotal; ++k)
        if (left[k] != input(0, k - kLatency) || right[k] != input(1, k - kLatency))
            first = k;
    const uint32_t arrival = kStep + kLatency;
    EXPECT_LE(first, arrival - kLookAhead + 1);
    EXPECT_GE(first, arrival - kLookAhead);
    // Both channels take the common gain, reduced below unity once the step has arrived.
    ASSERT_LT(arrival + 500, kTotal);
    EXPECT_LT(std::fabs(left[arrival + 500]), std::fabs(input(0, kStep + 500)));
    for (uint32_t k = arrival; k < kTotal; ++k)
    {
        const double gl = left[k] / input(0, k - kLatency), gr = right[k] / input(1, k - kLatency);
        ASSERT_NEAR(gl, gr, 1e-15 * 4) << k;
        ASSERT_LT(gl, 1.0) << k;
    }
    EXPECT_LT(left[kTotal - 1] / input(0, kTotal - 1 - kLatency), 0.5);
}

TEST_F(CompressorChain, PartialLinkingGivesEveryChannelItsOwnGainPath)
{
    GraphHarness graph(*def("compressor"), context, 2, 48000.0, "plugin.comp");
    ASSERT_EQ(graph.error, nullptr);
    const std::vector<std::vector<double>> in = {std::vector<double>(kCompressorBlock, 0.9),
                                                 std::vector<double>(kCompressorBlock, 0.01)};
    std::vector<std::vector<double>> out;
    for (int b = 0; b < 4; ++b)
        graph.run(in, &out);
    auto* comp = graph.child<ulm::CModPolyComp2>("comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->recordCount(), 1);
    EXPECT_EQ(out[0][kCompressorBlock - 1] / 0.9, out[1][kCompressorBlock - 1] / 0.01);

    ulm::CAudioParam* linking = collector.findParam(ulm::CString("plugin.comp.leveler.linking"));
    ASSERT_NE(linking, nullptr);
    linking->setValue(0, nullptr, nullptr, 0.0);
    for (int b = 0; b < 200; ++b)
        graph.run(in, &out);
    // The leveler announced two outputs: two detector paths, two gains; the quiet channel stays below the knee.
    auto* leveler = graph.child<ulm::CModLeveler>("leveler");
    EXPECT_EQ(leveler->recordAt(0).module->recordCount, 2u);
    EXPECT_EQ(comp->recordCount(), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_LT(out[0][kCompressorBlock - 1] / 0.9, 0.9);
    EXPECT_EQ(out[1][kCompressorBlock - 1], 0.01);
    EXPECT_EQ(graph.output.getLatency(), int32_t(kLatency));
}

// The detector's modules taken back from the parked spares start at rest, not with the levels they had when
// they were parked. A smooth change of the RMS swaps its module for a spare with a crossfade: after a loud
// passage and a quiet one, the second change takes back the module the first one parked.
TEST_F(CompressorChain, ASmoothChangeTakesBackAParkedDetectorAtRest)
{
    GraphHarness graph(*def("detector"), context, 1, 48000.0, "plugin.det");
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    ulm::CAudioParam* freq = collector.findParam(ulm::CString("plugin.det.rms.freq"));
    ASSERT_NE(freq, nullptr);
    const std::vector<std::vector<double>> loud = {std::vector<double>(kCompressorBlock, 1.0)};
    const std::vector<std::vector<double>> quiet = {std::vector<double>(kCompressorBlock, 0.001)};
    std::vector<std::vector<double>> out;
    for (int b = 0; b < 40; ++b)
        graph.run(loud, &out);
    freq->setValue(0, nullptr, nullptr, 12.0);
    for (int b = 0; b < 10; ++b)
        graph.run(loud, &out);
    ASSERT_LT(out[0].back(), 0.5); // compressed
    for (int b = 0; b < 100; ++b)
        graph.run(quiet, &out);
    // The quiet level is below the knee: the gain only rises from here.
    const double before = out[0].back();
    freq->setValue(0, nullptr, nullptr, 10.0);
    double lowest = before;
    for (int b = 0; b < 20; ++b)
    {
        graph.run(quiet, &out);
        for (double g : out[0])
            lowest = std::min(lowest, g);
    }
    EXPECT_GE(lowest, before);
}

// A channel that leaves parks its modules; when it comes back after a quiet passage, its gain computer and
// detector start at rest: unity gain, not the gain of the loud passage it left in.
TEST_F(CompressorChain, AChannelBackFromTheSparesStartsAtRest)
{
    GraphHarness graph(*def("detector"), context, 2, 48000.0, "plugin.det");
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    const auto layout = [&](uint32_t channels) {
        std::vector<ulm::CAudioProcessBase::SChannel> l;
        for (uint32_t c = 0; c < channels; ++c)
            l.push_back({c, 0, 0});
        ulm::CAudioProcessBase::setConnectionLayout(graph.input, l.data(), channels, 48000.0);
    };
    std::vector<std::vector<double>> out;
    for (int b = 0; b < 40; ++b)
        graph.run({std::vector<double>(kCompressorBlock, 1.0), std::vector<double>(kCompressorBlock, 1.0)}, &out);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_LT(out[1].back(), 0.5);
    layout(1);
    for (int b = 0; b < 10; ++b)
        graph.run({std::vector<double>(kCompressorBlock, 0.001)}, &out);
    layout(2);
    graph.run({std::vector<double>(kCompressorBlock, 0.001), std::vector<double>(kCompressorBlock, 0.001)}, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].front(), 1.0);
    EXPECT_EQ(out[1].back(), 1.0);
}

TEST_F(CompressorChain, SteadyBlocksMakeNoHeapCallOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    GraphHarness graph(*def("compressor"), context, 2, 48000.0, "plugin.comp");
    ASSERT_EQ(graph.error, nullptr);
    std::vector<double> l(512), r(512);
    uint32_t seed = 1;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed)) * 0x1p-31;
    };
    const double* in[2] = {l.data(), r.data()};
    auto fill = [&](int block) {
        const double level = std::pow(10.0, (-40.0 + 40.0 * (0.5 + 0.5 * std::sin(block * 0.07))) / 20.0);
        for (uint32_t k = 0; k < 512; ++k)
        {
            l[k] = level * noise();
            r[k] = level * noise();
        }
    };
    for (int b = 0; b < 50; ++b)
    {
        fill(b);
        graph.runRaw(in, 2, 512);
    }
    ulm::test::SRtCounts counts;
    for (int b = 0; b < 1000; ++b)
    {
        fill(b);
        ulm::test::CRtCountScope scope;
        graph.runRaw(in, 2, 512);
        counts.heapCalls += scope.counts().heapCalls;
        counts.mutexLocks += scope.counts().mutexLocks;
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
}

} // namespace
