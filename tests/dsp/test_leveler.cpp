/*
 * Checks how the leveler joins the levels of several channels into one or more outputs. Five
 * values steer it: loudest or quietest, the mix towards a mean, the amount of linking, and whether
 * the mean and the output use squares. Full linking gives a single record, anything less one per
 * channel. Values must be applied before a block runs, since they settle the records and so the
 * number of outputs.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Audio/Processes/CModLeveler.h"
#include "dsp/module_test_support.h"

using ulm::CModLevelerModule;
using dsptest::Block;
using dsptest::ModuleRig;

namespace {

// The order matters for the positional initialisers in the tests; runLeveler copies the fields to
// the module's value indices 0 to 4.
struct Levels
{
    double mode, mix, linking, avgMode, outMode;
};

std::vector<Block> runLeveler(const Levels& v, const std::vector<Block>& in, uint32_t* records = nullptr)
{
    ModuleRig<CModLevelerModule> rig(uint32_t(in.size()));
    const double values[5] = {v.mode, v.mix, v.linking, v.avgMode, v.outMode};
    // One mask bit per value: 0x1f marks all five as changed.
    rig.m.applyValues(values, 0x1f, true);
    if (records)
        *records = rig.m.recordCount;
    return rig.run(in);
}

} // namespace

TEST(Leveler, CasesOfTheLinkingRules)
{
    const Block a = {0.2, 0.2}, b = {0.6, 0.6};
    struct Case
    {
        const char* what;
        Levels v;
        std::vector<Block> in;
        std::vector<Block> expected;
    };
    // Expected values are written as expressions, not rounded decimals, because the comparison is
    // exact. Half linking moves 0.2 halfway to 0.6, giving 0.4, while 0.6 is already the loudest
    // and stays. The mix case goes a quarter of the way from 0.6 to the mean 0.4, giving 0.55.
    const Case cases[] = {
        {"full linking, loudest", {0, 0, 1, 0, 0}, {a, b}, {{0.6, 0.6}}},
        {"full linking, quietest", {1, 0, 1, 0, 0}, {a, b}, {{0.2, 0.2}}},
        {"full, mean of squares, linear out", {0, 1, 1, 1, 0}, {a, b},
         {Block(2, std::sqrt((0.2 * 0.2 + 0.6 * 0.6) * 0.5))}},
        {"full, loudest squared out", {0, 0, 1, 0, 1}, {a, b}, {Block(2, 0.6 * 0.6)}},
        {"half linking towards the loudest", {0, 0, 0.5, 0, 0}, {a, b},
         {Block(2, 0.2 + (0.6 - 0.2) * 0.5), Block(2, 0.6 + (0.6 - 0.6) * 0.5)}},
        {"mix of loudest and mean", {0, 0.25, 1, 0, 0}, {a, b},
         {Block(2, 0.6 + ((0.2 + 0.6) * 0.5 - 0.6) * 0.25)}},
        {"no linking, linear out", {0, 0.5, 0, 1, 0}, {a, b}, {a, b}},
        {"no linking, squared out", {0, 0.5, 0, 1, 1}, {a, b}, {Block(2, 0.2 * 0.2), Block(2, 0.6 * 0.6)}},
        {"one channel passes", {0, 1, 1, 1, 0}, {a}, {a}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto out = runLeveler(c.v, c.in);
        // Stops here on a wrong count, as the loop below indexes expected by output.
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]) << "output " << i;
    }
    // The mean of squares of 0.2 and 0.6 is 0.2: its root is sqrt(0.2) within rounding.
    EXPECT_NEAR(runLeveler({0, 1, 1, 1, 0}, {a, b})[0][0], std::sqrt(0.2), 1e-16);
}

TEST(Leveler, UnlinkedLinearLevelsAreTheInputsThemselves)
{
    ModuleRig<CModLevelerModule> rig(2);
    const double values[5] = {0, 0, 0, 0, 0};
    rig.m.applyValues(values, 0x1f, true);
    rig.run({{0.1}, {0.3}});
    // Shared means the output is the input buffer itself, with no copy made.
    EXPECT_TRUE(rig.shared[0]);
    EXPECT_TRUE(rig.shared[1]);
}

TEST(Leveler, ManyChannelsFoldThreeAtATime)
{
    // Seven channels: the loudest, the quietest and the means over every fold; a NaN level loses to numbers
    // wherever it sits.
    std::vector<Block> in;
    // Channel 3 has a NaN in the second sample and channel 6, the last, in the third.
    for (int i = 0; i < 7; ++i)
        in.push_back({0.1 * (i + 1), i == 3 ? NAN : 0.5, i == 6 ? NAN : 0.25});
    auto loud = runLeveler({0, 0, 1, 0, 0}, in);
    ASSERT_EQ(loud.size(), 1u);
    EXPECT_EQ(loud[0][0], 0.1 * 7);
    EXPECT_EQ(loud[0][1], 0.5);
    EXPECT_EQ(loud[0][2], 0.25);
    auto quiet = runLeveler({1, 0, 1, 0, 0}, in);
    EXPECT_EQ(quiet[0][0], 0.1);
    EXPECT_EQ(quiet[0][1], 0.5);

    auto mean = runLeveler({0, 1, 1, 0, 0}, in);
    // Sources are summed in input order, four into a running buffer, then the rest, times 1/7.
    auto v = [](int i) { return 0.1 * (i + 1); };
    // Floating-point addition depends on its order, so the sum is grouped as the module does it to
    // allow an exact comparison.
    double s = v(0) + v(1) + v(2) + v(3);
    s = (s + v(4) + v(5) + v(6)) * (1.0 / 7.0);
    EXPECT_EQ(mean[0][0], s);
    // Unlike the loudest and quietest, a mean takes in the NaN of channel 3.
    EXPECT_TRUE(std::isnan(mean[0][1]));

    // With squares in both the mean and the output no root is taken, so the mean of squares itself
    // comes out.
    auto power = runLeveler({0, 1, 1, 1, 1}, in);
    double p = v(0) * v(0) + v(1) * v(1) + v(2) * v(2) + v(3) * v(3);
    p = (p + v(4) * v(4) + v(5) * v(5) + v(6) * v(6)) * (1.0 / 7.0);
    EXPECT_EQ(power[0][0], p);
}

TEST(Leveler, ANaNLosesOnEitherSideOfEveryFold)
{
    // Five samples cover the paired and the single tail folds; NaNs sit first and last in each pair, with two
    // channels (the finishing fold) and four (the running fold).
    const Block first = {NAN, 0.2, NAN, 0.4, NAN};
    const Block second = {0.1, NAN, 0.3, NAN, 0.5};
    const Block numbers = {0.1, 0.2, 0.3, 0.4, 0.5};
    for (const std::vector<Block>& in : {std::vector<Block>{first, second},
                                         std::vector<Block>{first, second, first, second}})
        for (double mode : {0.0, 1.0})
        {
            const auto out = runLeveler({mode, 0, 1, 0, 0}, in);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0], numbers) << in.size() << " " << mode;
        }
}

TEST(Leveler, FullLinkingEmitsOneRecordAndAChangeAnnouncesTheCount)
{
    ModuleRig<CModLevelerModule> rig(2);
    double values[5] = {0, 0, 1, 0, 0};
    rig.m.applyValues(values, 0x1f, true);
    EXPECT_EQ(rig.m.recordCount, 1u);
    EXPECT_EQ(rig.m.records[0].channel, 0u);
    values[2] = 0.99;
    // Only bit 2, the linking value, is marked as changed. At 0.99 linking is no longer full, so
    // the single record becomes two.
    rig.m.applyValues(values, 1u << 2, false);
    EXPECT_EQ(rig.m.recordCount, 2u);
    EXPECT_EQ(rig.m.records[1].channel, 1u);
    const auto out = rig.run({{0.2}, {0.6}});
    ASSERT_EQ(out.size(), 2u);
    // The quieter channel moves 99 percent of the way to the loudest, 0.2 to 0.596.
    EXPECT_EQ(out[0][0], 0.2 + (0.6 - 0.2) * 0.99);
    EXPECT_EQ(out[1][0], 0.6);
}
