#include <gtest/gtest.h>

#include "Audio/Processes/CModMult.h"
#include "dsp/module_test_support.h"

using ulm::CAudioProcessBase;
using ulm::CModMultModule;
using ulm::allocAudioBuffer;
using ulm::releasePooledBlock;
using dsptest::Block;
using dsptest::ModuleRig;

TEST(Multiply, RoutinesAgainstASecondInput)
{
    const Block a = {0.5, -2.0, 3.0, 0.0};
    const struct
    {
        const char* what;
        bool inverted, division;
        Block b, expected;
    } cases[] = {
        {"product by ones", false, false, Block(4, 1.0), a},
        {"inverted by ones", true, false, Block(4, 1.0), {0.5 * 0.0, -2.0 * 0.0, 3.0 * 0.0, 0.0}},
        {"product", false, false, {2.0, 0.25, -1.0, 5.0}, {1.0, -0.5, -3.0, 0.0}},
        {"division", false, true, {2.0, 0.25, -1.0, 5.0}, {0.25, -8.0, -3.0, 0.0}},
        {"inverted wins over division", true, true, {0.25, 0.5, 2.0, 0.0}, {0.375, -1.0, -3.0, 0.0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModuleRig<CModMultModule> rig;
        rig.m.setRoutine(c.inverted, c.division);
        CAudioProcessBase::SChannelRecord second;
        CAudioProcessBase::SChannelRecord* secondPointer = &second;
        second.buffer = allocAudioBuffer(rig.lists, int32_t(4 * sizeof(double)));
        std::copy(c.b.begin(), c.b.end(), second.buffer);
        rig.m.setSecondInput(&secondPointer);
        EXPECT_EQ(rig.run({a})[0], c.expected);
        EXPECT_FALSE(rig.shared[0]);
        releasePooledBlock(second.buffer);
    }
}

TEST(Multiply, WithoutASecondInputTheAudioPasses)
{
    ModuleRig<CModMultModule> rig;
    rig.m.setRoutine(false, false);
    const Block a = {0.1, 0.2};
    EXPECT_EQ(rig.run({a})[0], a);
    EXPECT_TRUE(rig.shared[0]);
}
