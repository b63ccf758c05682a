// The main road of the graph from a compiled description: input -> "audio:modAbs" -> test scaler -> output,
// parameter changes delivered between sub-blocks, plain and smooth.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Audio/Processes/CModAbs.h"
#include "graph_test_support.h"

using namespace graphtest;

namespace
{

using Graph = GraphTree;

constexpr uint32_t kGraphBlock = 512;
constexpr double kGraphRate = 48000.0;

// A signed test signal per channel and stream position.
double signal(uint32_t channel, uint64_t n)
{
    return std::sin(double(n) * 0.01 * double(channel + 1)) * (channel ? -1.5 : 1.0);
}

std::vector<std::vector<double>> block(uint64_t start, uint32_t channels = 2, uint32_t n = kGraphBlock)
{
    std::vector<std::vector<double>> in(channels, std::vector<double>(n));
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < n; ++k)
            in[c][k] = signal(c, start + k);
    return in;
}

ulm::CAudioParam* scaleParam(ulm::CAudioParamCollector& collector, const char* process = "plugin.modMain")
{
    return collector.findParam(CString(process) + ".scaler.scale");
}

TEST_F(Graph, MainRoadAbsThenScaleAndChangesTakeWholeSubBlocks)
{
    GraphHarness graph(*def("modMain"), context);
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    ASSERT_NE(graph.container(), nullptr);
    std::vector<std::vector<double>> out;

    uint64_t position = 0;
    auto check = [&](double scale)
    {
        const auto in = block(position);
        graph.run(in, &out);
        ASSERT_EQ(out.size(), 2u);
        for (uint32_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ(out[c].size(), kGraphBlock);
            for (uint32_t k = 0; k < kGraphBlock; ++k)
                ASSERT_EQ(out[c][k], std::fabs(in[c][k]) * scale) << "channel " << c << " sample " << k;
        }
        position += kGraphBlock;
    };
    // The first sub-block builds the graph and registers the scaler's parameter; its declared value reaches
    // the audio side with the next delivery.
    graph.run(block(position));
    position += kGraphBlock;
    check(2.0);
    check(2.0);
    // The scaler runs after the abs terminal, both are made, and the container's output is the scaler.
    ASSERT_EQ(graph.container()->sequence().count(), 2);
    EXPECT_EQ(graph.container()->sequence()[0], graph.child("abs"));
    EXPECT_EQ(graph.container()->sequence()[1], graph.child("scaler"));
    EXPECT_NE(graph.child<ulm::CModAbs>("abs"), nullptr);

    scaleParam(collector)->setValue(0, nullptr, nullptr, 3.0);
    check(3.0); // the whole next sub-block, nothing before
    check(3.0);
}

TEST_F(Graph, SmoothChangeIsA720SampleHalfCosineFade)
{
    GraphHarness graph(*def("modSmooth"), context, 2, kGraphRate, "plugin.modSmooth");
    ASSERT_EQ(graph.error, nullptr) << cvttest::errorText(graph.error);
    std::vector<std::vector<double>> out;
    // Building, then the declared value's own fade from the module default.
    for (int i = 0; i < 4; ++i)
        graph.run(block(0), &out);
    auto* scaler = graph.child<Scale>("scaler");
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->crossfadeSamples(), 720);

    scaleParam(collector, "plugin.modSmooth")->setValue(0, nullptr, nullptr, 4.0);
    std::vector<double> got[2];
    for (uint64_t b = 1; b <= 4; ++b)
    {
        const auto in = block(b * kGraphBlock);
        graph.run(in, &out);
        for (uint32_t c = 0; c < 2; ++c)
            got[c].insert(got[c].end(), out[c].begin(), out[c].end());
    }
    // The timer ends the fade at the first parameter step past its length, the old modules parked.
    EXPECT_EQ(scaler->fadingCount(), 0);
    EXPECT_EQ(scaler->spareCount(), 2); // one per channel
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 3 * kGraphBlock; ++k)
        {
            const double x = std::fabs(signal(c, kGraphBlock + k));
            const double oldWeight =
                k < 720 ? 0.5 + 0.5 * std::cos(std::numbers::pi * double(k) / 720.0) : 0.0;
            const double expected = oldWeight * x * 2.0 + (1.0 - oldWeight) * x * 4.0;
            ASSERT_NEAR(got[c][k], expected, 1e-9) << "channel " << c << " sample " << k;
        }
    // Halfway both modules weigh 0.5.
    EXPECT_NEAR(got[0][360], std::fabs(signal(0, kGraphBlock + 360)) * 3.0, 1e-9);
}

} // namespace
