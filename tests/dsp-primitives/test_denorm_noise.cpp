/*
 * Pins the noise generator to exact values: the state's recurrence, the cutting of each 64-bit
 * word into four 16-bit fields, the seeding, and the variants that add the noise to a signal. The
 * tests mostly start several copies of one state, advance them by different routes and compare
 * samples and final states bit for bit. fieldSample restates the mapping from field to sample for
 * those comparisons.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-primitives/DenormNoise.h"

using ulm::SDenormNoiseState;
using ulm::addDenormNoise;
using ulm::addDenormNoiseFloat;
using ulm::generateDenormNoise;
using ulm::newDenormNoiseState;
using ulm::seedDenormNoise;
using ulm::stepDenormNoise;

namespace {

// Equals (field - 32768) * 2^-57, which a double holds exactly for 16-bit fields, so the tests can
// compare with EXPECT_EQ.
double fieldSample(uint64_t field)
{
    return std::ldexp(double(field), -57) - std::ldexp(1.0, -42);
}

} // namespace

TEST(DenormNoise, StepFromAKnownState)
{
    // a = 1, b = c = 0: t = 1, rotl(t, 32) = 2^32.
    SDenormNoiseState s;
    s.a = 1;
    EXPECT_EQ(stepDenormNoise(s), 0x5555555455555556ull);
    EXPECT_EQ(s.b, 0x5555555555555556ull);
    EXPECT_EQ(s.c, 0xAAAAAAABAAAAAAAAull);
    EXPECT_EQ(s.a, 0xAAAAAAABAAAAAAABull);

    SDenormNoiseState g;
    g.a = 1;
    double out[4];
    generateDenormNoise(g, out, 4);
    // The word 0x5555555455555556 from above, read 16 bits at a time from its low end.
    const uint64_t fields[4] = {0x5556, 0x5555, 0x5554, 0x5555};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], fieldSample(fields[i])) << i;
    // Four samples use up exactly one word, so g has made the same single step as s.
    EXPECT_EQ(g.a, s.a);
}

TEST(DenormNoise, FieldsMapOntoTheRangeExactly)
{
    EXPECT_EQ(fieldSample(0), -0x1p-42);
    EXPECT_EQ(fieldSample(0x8000), 0.0);
    // The top field ends one step of 2^-57 short of 2^-42, so the range is half open.
    EXPECT_EQ(fieldSample(0xFFFF), 0x1p-42 - 0x1p-57);
}

TEST(DenormNoise, EachCallStartsANewWordAndDropsTheRest)
{
    SDenormNoiseState ref = seedDenormNoise(12345);
    SDenormNoiseState s = ref;
    double first[5], second[3];
    generateDenormNoise(s, first, 5);
    generateDenormNoise(s, second, 3);
    const uint64_t w1 = stepDenormNoise(ref), w2 = stepDenormNoise(ref), w3 = stepDenormNoise(ref);
    // Five samples take all of w1 and the low field of w2; the second call starts at w3, so the
    // other three fields of w2 are dropped.
    const double expected[8] = {fieldSample(w1 & 0xFFFF),         fieldSample((w1 >> 16) & 0xFFFF),
                                fieldSample((w1 >> 32) & 0xFFFF), fieldSample(w1 >> 48),
                                fieldSample(w2 & 0xFFFF),         fieldSample(w3 & 0xFFFF),
                                fieldSample((w3 >> 16) & 0xFFFF), fieldSample((w3 >> 32) & 0xFFFF)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(first[i], expected[i]) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(second[i], expected[5 + i]) << i;
    EXPECT_EQ(s.a, ref.a);
    EXPECT_EQ(s.b, ref.b);
    EXPECT_EQ(s.c, ref.c);

    // Nothing asked, nothing stepped.
    generateDenormNoise(s, first, 0);
    EXPECT_EQ(s.a, ref.a);
}

TEST(DenormNoise, SeedingRunsFiveDroppedStepsAndDrawsDiffer)
{
    SDenormNoiseState manual;
    // The seed goes into a alone, with b and c left at their defaults.
    manual.a = 77;
    for (int i = 0; i < 5; ++i)
        stepDenormNoise(manual);
    const SDenormNoiseState seeded = seedDenormNoise(77);
    EXPECT_EQ(seeded.a, manual.a);
    EXPECT_EQ(seeded.b, manual.b);
    EXPECT_EQ(seeded.c, manual.c);

    SDenormNoiseState x = newDenormNoiseState(), y = newDenormNoiseState();
    std::vector<double> bx(512), by(512);
    generateDenormNoise(x, bx.data(), 512);
    generateDenormNoise(y, by.data(), 512);
    EXPECT_NE(bx, by);
    for (double v : bx)
        EXPECT_TRUE(v >= -0x1p-42 && v < 0x1p-42) << v;
}

TEST(DenormNoise, AddingVariantsAddTheSameSamplesToTheirInput)
{
    const SDenormNoiseState start = seedDenormNoise(99);
    constexpr int32_t n = 7; // a partial last word
    double noise[n], in64[n], out[n], inPlace[n];
    float in32[n];
    for (int32_t i = 0; i < n; ++i)
    {
        // Multiples of 0.5 from -1 to 2 are exact in float, so both variants get equal inputs.
        in32[i] = float(i) * 0.5f - 1.0f;
        in64[i] = inPlace[i] = double(in32[i]);
    }
    SDenormNoiseState g = start, a = start, f = start, p = start;
    generateDenormNoise(g, noise, n);
    addDenormNoise(a, in64, out, n);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(out[i], in64[i] + noise[i]) << i;
    addDenormNoiseFloat(f, in32, out, n);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(out[i], double(in32[i]) + noise[i]) << i;
    // Input and output are one array here; in64 still holds the original values to compare with.
    addDenormNoise(p, inPlace, inPlace, n);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(inPlace[i], in64[i] + noise[i]) << i;
    for (const SDenormNoiseState* s : {&a, &f, &p})
        EXPECT_EQ(s->a, g.a);
}
