/*
 * Checks the multiply module's product, division and inverted product, x * (1 - y), on hand-worked
 * values and then against scalar formulas at lengths 1 to 9. Each run selects a routine, attaches
 * a second channel record whose buffer comes from the rig's lists, processes one block and gives
 * the buffer back. The last test attaches no second input and expects the audio unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Audio/Processes/CModMult.h"
#include "dsp/module_test_support.h"

using ulm::CAudioProcessBase;
using ulm::CModMultModule;
using ulm::allocAudioBuffer;
using ulm::releasePooledBlock;
using dsptest::Block;
using dsptest::ModuleRig;

// In the last case both flags are set and the inverted product must win: 0.5 * (1 - 0.25) = 0.375,
// where a division would give 2.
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
        // The module is given the address of this pointer, so both the pointer and the record must
        // stay alive until run returns.
        CAudioProcessBase::SChannelRecord* secondPointer = &second;
        second.buffer = allocAudioBuffer(rig.lists, int32_t(4 * sizeof(double)));
        std::copy(c.b.begin(), c.b.end(), second.buffer);
        rig.m.setSecondInput(&secondPointer);
        EXPECT_EQ(rig.run({a})[0], c.expected);
        // A computed result reports false here, while the pass-through in the last test reports
        // true.
        EXPECT_FALSE(rig.shared[0]);
        releasePooledBlock(second.buffer);
    }
}

// The routines run two samples a step and the rest one by one: at every length each sample is the scalar
// operation's result to the bit, a division by zero and a NaN in one lane included.
TEST(Multiply, EveryLengthGivesTheScalarResultPerSample)
{
    const double values[] = {0.5, -2.0, 1.0 / 3.0, 0.0, -0.0, 7.25, NAN, 1e-300, -3.5, 1e300, 0.1};
    const struct
    {
        const char* what;
        bool inverted, division;
        // The inverted formula must keep this form: x - x * y can round differently and would fail
        // the bitwise comparison.
        double (*scalar)(double, double);
    } routines[] = {
        {"product", false, false, [](double x, double y) { return x * y; }},
        {"division", false, true, [](double x, double y) { return x / y; }},
        {"inverted", true, false, [](double x, double y) { return x * (1.0 - y); }},
    };
    for (const auto& r : routines)
        for (uint32_t n = 1; n <= 9; ++n)
        {
            SCOPED_TRACE(testing::Message() << r.what << ", " << n << " samples");
            Block a(n), b(n);
            for (uint32_t k = 0; k < n; ++k)
            {
                a[k] = values[k % std::size(values)];
                // The stride of 3 pairs each sample with a different value. At k = 4 the index is
                // 14 % 11 = 3, so division computes -0.0 / 0.0, a NaN; at k = 8 it is 26 % 11 = 4,
                // and -3.5 / -0.0 gives infinity.
                b[k] = values[(3 * k + 2) % std::size(values)];
            }
            ModuleRig<CModMultModule> rig;
            rig.m.setRoutine(r.inverted, r.division);
            CAudioProcessBase::SChannelRecord second;
            CAudioProcessBase::SChannelRecord* secondPointer = &second;
            second.buffer = allocAudioBuffer(rig.lists, int32_t(n * sizeof(double)));
            std::copy(b.begin(), b.end(), second.buffer);
            rig.m.setSecondInput(&secondPointer);
            const Block out = rig.run({a})[0];
            for (uint32_t k = 0; k < n; ++k)
            {
                const double want = r.scalar(a[k], b[k]);
                // Comparing bytes tells -0.0 from 0.0, which == would not. NaNs may differ in sign
                // or payload, so any NaN matches an expected one.
                EXPECT_TRUE(std::memcmp(&out[k], &want, sizeof want) == 0 || (std::isnan(want) && std::isnan(out[k])))
                    << "sample " << k << ": " << out[k] << " for " << want;
            }
            // Released while the rig that owns the lists still exists; the checks above are
            // EXPECTs, so a failure does not skip this.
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
