// Denormal-guard noise: tiny pseudo-random values in [-2^-42, 2^-42) in steps of 2^-57, far below audibility
// yet far above the denormal range, so that silence fed through recursive filters never turns denormal.
//
// The generator is a three-word state (a, b, c) stepped modulo 2^64:
//     t = a * (2b + 1);  c += rotl(t, 32) + 0xAAAAAAAAAAAAAAAA;  b += t + 0x5555555555555555;
//     word = rotl(t, 32) ^ b;  a = t ^ c.
// Each word gives four samples, its 16-bit fields from the lowest up: field * 2^-57 - 2^-42. A call for n
// samples runs ceil(n / 4) steps; fields left over in the last word are dropped.
#pragma once

#include <cstdint>

namespace ulm {

struct SDenormNoiseState
{
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
};

// One generator step: advances the state and returns the output word.
inline uint64_t stepDenormNoise(SDenormNoiseState& s) noexcept
{
    const uint64_t t = s.a * (2 * s.b + 1);
    const uint64_t r = (t << 32) | (t >> 32);
    s.c += r + 0xAAAAAAAAAAAAAAAAull;
    s.b += t + 0x5555555555555555ull;
    s.a = t ^ s.c;
    return r ^ s.b;
}

// A state of its own for one noise user: word a from the value drawn, b = c = 0, then five steps whose words are
// dropped, so that neighbouring draws give unrelated sequences.
SDenormNoiseState seedDenormNoise(uint64_t drawn) noexcept;
// seedDenormNoise on a fresh draw of the process-wide random seed (one short lock; call at initialisation).
SDenormNoiseState newDenormNoiseState() noexcept;

// Fills out[0 .. count) with noise and advances the state. A count of 0 or less changes nothing.
void generateDenormNoise(SDenormNoiseState& state, double* out, int32_t count) noexcept;
// out[i] = in[i] + noise for i in [0, count); in may equal out.
void addDenormNoise(SDenormNoiseState& state, const double* in, double* out, int32_t count) noexcept;
// The same with float input converted to double first.
void addDenormNoiseFloat(SDenormNoiseState& state, const float* in, double* out, int32_t count) noexcept;

} // namespace ulm
