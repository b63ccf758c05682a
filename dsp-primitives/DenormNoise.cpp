/*
 * Turns generator words into tiny noise samples, written alone or added to double or float input.
 * A state is seeded once and then passed to every call, which carries on where the last one
 * stopped.
 */
#include "dsp-primitives/DenormNoise.h"

#include "Core/CStartup.h"

namespace ulm {

namespace {

// field * 2^-57 - 2^-42: exact in double (the field has 16 bits).
inline double noiseSample(uint64_t word, int shift) noexcept
{
    // Field 0 gives -2^-42, 0x8000 gives 0 and 0xFFFF gives 2^-42 - 2^-57.
    constexpr double kStep = 0x1p-57;
    constexpr double kOffset = 0x1p-42;
    return double(uint32_t(word >> shift) & 0xFFFFu) * kStep - kOffset;
}

} // namespace

SDenormNoiseState seedDenormNoise(uint64_t drawn) noexcept
{
    SDenormNoiseState s;
    s.a = drawn;
    // A draw of 0 works too: the step's added constants make the state nonzero at once.
    for (int i = 0; i < 5; ++i)
        (void)stepDenormNoise(s);
    return s;
}

SDenormNoiseState newDenormNoiseState() noexcept
{
    return seedDenormNoise(drawProcessSeed());
}

namespace {

// One pass for the three users: sample i becomes source(i) + noise, four samples per generator step.
template <class Source>
inline void fillNoise(SDenormNoiseState& state, double* out, int32_t count, Source source) noexcept
{
    SDenormNoiseState s = state;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const uint64_t w = stepDenormNoise(s);
        out[i] = source(i) + noiseSample(w, 0);
        out[i + 1] = source(i + 1) + noiseSample(w, 16);
        out[i + 2] = source(i + 2) + noiseSample(w, 32);
        out[i + 3] = source(i + 3) + noiseSample(w, 48);
    }
    if (i < count)
    {
        // A count of 6 takes two steps, the second using only shifts 0 and 16. Splitting a block
        // can therefore change the noise: 6 + 2 samples take three steps, 8 take two.
        const uint64_t w = stepDenormNoise(s);
        for (int shift = 0; i < count; ++i, shift += 16)
            out[i] = source(i) + noiseSample(w, shift);
    }
    state = s;
}

} // namespace

void generateDenormNoise(SDenormNoiseState& state, double* out, int32_t count) noexcept
{
    fillNoise(state, out, count, [](int32_t) { return 0.0; });
}

void addDenormNoise(SDenormNoiseState& state, const double* in, double* out, int32_t count) noexcept
{
    fillNoise(state, out, count, [in](int32_t i) { return in[i]; });
}

void addDenormNoiseFloat(SDenormNoiseState& state, const float* in, double* out, int32_t count) noexcept
{
    fillNoise(state, out, count, [in](int32_t i) { return double(in[i]); });
}

} // namespace ulm
