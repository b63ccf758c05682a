/*
 * Checks the gain module in two states. With mute off, gain and invert give a signed factor, and a
 * factor near enough to one leaves the module inactive, its output shared with the input. With
 * mute on, the input is replaced by noise from the module's own generator state.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Audio/Processes/CModGain.h"
#include "dsp/module_test_support.h"

using ulm::CModGainModule;
using ulm::SDenormNoiseState;
using dsptest::Block;
using dsptest::ModuleRig;

TEST(GainModule, FactorsAndPassThrough)
{
    const Block x = {0.5, -0.25, 0.0, 1.0};
    const double eps = 2.2204461e-16;
    const struct
    {
        const char* what;
        double gain, mute, invert;
        bool passes;
        double factor;
    } cases[] = {
        {"unity", 1.0, 0.0, 0.0, true, 1.0},
        {"unity inverted", 1.0, 0.0, 1.0, false, -1.0},
        {"within the tolerance of one", 1.0 + 2.0 * eps, 0.0, 0.49, true, 1.0 + 2.0 * eps},
        {"half", 0.5, 0.0, 0.0, false, 0.5},
        {"zero inverted is -0", 0.0, 0.0, 0.5, false, -0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleRig<CModGainModule> rig;
        rig.m.applyValues(c.gain, c.mute, c.invert);
        EXPECT_EQ(rig.m.active(), !c.passes);
        EXPECT_EQ(std::signbit(rig.m.factor()), std::signbit(c.factor));
        const Block out = rig.run({x})[0];
        EXPECT_EQ(rig.shared[0], c.passes);
        for (size_t k = 0; k < x.size(); ++k)
        {
            // At 1 + 2 eps the module passes, so the samples must come out unscaled although the
            // factor is not exactly one.
            const double want = c.passes ? x[k] : x[k] * c.factor;
            EXPECT_EQ(out[k], want) << k;
            // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign needs its own check: times -0.0,
            // 0.5 gives -0.0 and -0.25 gives 0.0.
            EXPECT_EQ(std::signbit(out[k]), std::signbit(want)) << k;
        }
    }
}

TEST(GainModule, MutedChannelsCarryTheirOwnTinyNoise)
{
    ModuleRig<CModGainModule> one, two;
    one.m.applyValues(1.0, 0.5, 0.0);
    two.m.applyValues(1.0, 1.0, 1.0);
    EXPECT_TRUE(one.m.muted());
    // Copied before the first run, because processing moves the module's state on and the
    // reference must start from the same point.
    SDenormNoiseState expected = one.m.noise();
    const Block a = one.run({Block(512, 0.7)})[0];
    const Block b = two.run({Block(512, 0.7)})[0];
    EXPECT_NE(a, b);
    for (double v : a)
        ASSERT_TRUE(v >= -0x1p-42 && v < 0x1p-42) << v;
    // The samples are the generator's own, and the next block continues the sequence.
    Block reference(1024);
    generateDenormNoise(expected, reference.data(), 512);
    EXPECT_EQ(a, Block(reference.begin(), reference.begin() + 512));
    generateDenormNoise(expected, reference.data() + 512, 512);
    EXPECT_EQ(one.run({Block(512, 0.7)})[0], Block(reference.begin() + 512, reference.end()));
}
