// The mid/side coder: pairs by "pairs" in slot order, the encoder and decoder formulas, the pass-through,
// "bypass" and the coder chosen by "mode".
#include <gtest/gtest.h>

#include "Audio/Processes/CModMSCoder.h"
#include "routing_test_support.h"

using graphtest::GraphTree;
using routingtest::ChannelBlocks;
using routingtest::channels;
using routingtest::RoutingRig;

namespace {

using MSCoder = GraphTree;

// Source samples of channel c at position k (one block from position 0).
double in(uint32_t c, uint32_t k)
{
    return double(c + 1) * 1000.0 + double(k) * 0.37;
}

TEST_F(MSCoder, PairsInSlotOrderAndCodesThem)
{
    struct Case
    {
        std::vector<double> pairs;
        uint32_t channels;
        std::vector<std::pair<uint32_t, uint32_t>> coded; // (mid slot, side slot)
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 4, {}},
        {{1, 1}, 2, {{0, 1}}},
        {{1, 1, 2, 2}, 4, {{0, 1}, {2, 3}}},
        {{2, 2, 2}, 3, {{0, 1}}},
        {{0, 1, 0, 1, 1}, 5, {{1, 3}}},
        {{3}, 2, {}}, // one member: nothing coded
        {{4, 0, 0, 4}, 4, {{0, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.pairs));
        RoutingRig rig(*this, "rtCoder", channels(c.channels));
        rig.source.value = [](uint32_t code, uint64_t k) { return in(code, uint32_t(k)); };
        rig.setElements("pairs", c.pairs);
        const ChannelBlocks out = rig.run(8);
        ASSERT_EQ(out.size(), c.channels);
        std::vector<bool> coded(c.channels, false);
        for (auto [a, b] : c.coded)
        {
            coded[a] = coded[b] = true;
            for (uint32_t k = 0; k < 8; ++k)
            {
                const double side = (in(b, k) - in(a, k)) * (-0.5);
                // Exactly the encoder's order of operations.
                EXPECT_EQ(out[a][k], in(b, k) + side);
                EXPECT_EQ(out[b][k], side);
                EXPECT_DOUBLE_EQ(out[a][k], (in(a, k) + in(b, k)) / 2);
                EXPECT_DOUBLE_EQ(out[b][k], (in(a, k) - in(b, k)) / 2);
            }
        }
        // The layout keeps every key in slot order, whatever is coded.
        for (uint32_t j = 0; j < c.channels; ++j)
        {
            EXPECT_EQ(rig.layout()[j][0], j);
            if (coded[j])
                continue;
            for (uint32_t k = 0; k < 8; ++k)
                EXPECT_EQ(out[j][k], in(j, k)) << "slot " << j;
        }
    }
}

TEST_F(MSCoder, DecoderRestoresTheEncodedPair)
{
    RoutingRig encoder(*this, "rtCoder", channels(2));
    encoder.setElements("pairs", {1, 1});
    const ChannelBlocks mid = encoder.run(8);
    // The decoder's input is the encoder's output.
    RoutingRig decoder(*this, "rtCoder", channels(2));
    decoder.setElements("pairs", {1, 1});
    decoder.set("mode", 0.6); // rounds to 1: the decoder
    decoder.source.value = [&](uint32_t code, uint64_t k) { return mid[code][k % 8]; };
    const ChannelBlocks back = decoder.run(8);
    for (uint32_t k = 0; k < 8; ++k)
    {
        EXPECT_EQ(back[0][k], mid[0][k] + mid[1][k]);
        EXPECT_EQ(back[1][k], mid[0][k] - mid[1][k]);
        EXPECT_DOUBLE_EQ(back[0][k], 1000.0 + double(k));
        EXPECT_DOUBLE_EQ(back[1][k], 2000.0 + double(k));
    }
    decoder.set("mode", 0.4); // rounds to 0: the encoder again
    decoder.run(8);
    EXPECT_EQ(dynamic_cast<ulm::CModMSCoder*>(decoder.process)->coder(), &ulm::CModMSCoder::encode);
}

TEST_F(MSCoder, BypassCodesNothing)
{
    RoutingRig rig(*this, "rtCoder", channels(2));
    rig.setElements("pairs", {1, 1});
    rig.set("bypass", 1.0);
    const ChannelBlocks out = rig.run(8);
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(out[j][k], double(j + 1) * 1000.0 + double(k));
    auto* coder = dynamic_cast<ulm::CModMSCoder*>(rig.process);
    EXPECT_EQ(coder->pairCount(), 0u);
    EXPECT_EQ(coder->passCount(), 2u);
    rig.set("bypass", 0.0);
    rig.run(8);
    EXPECT_EQ(coder->pairCount(), 1u);
}

TEST_F(MSCoder, WithoutModeItEncodes)
{
    RoutingRig rig(*this, "rtCoderBare", channels(2));
    rig.run(8);
    auto* coder = dynamic_cast<ulm::CModMSCoder*>(rig.process);
    ASSERT_NE(coder, nullptr);
    EXPECT_EQ(coder->coder(), &ulm::CModMSCoder::encode);
    EXPECT_EQ(coder->passCount(), 2u); // no "pairs": everything passes
}

} // namespace
