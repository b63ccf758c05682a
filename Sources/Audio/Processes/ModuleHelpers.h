// Helpers of the module families: zero and one tests of linked values (relative to the value's own size), the
// read of changed values, and the output buffer of a one-channel block.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Audio/CAudioModule.h"
#include "Core/Rounding.h"

namespace ulm {

inline constexpr double kValueEpsilon = kRelativeEpsilon;

// |x| <= |x| eps: true for 0, and also for infinities and NaN (so that such a value switches a stage off).
inline bool isNearZero(double x) noexcept
{
    const double a = std::fabs(x);
    return !(a > a * kValueEpsilon);
}

// |x - 1| <= (|x| + 1) eps; false for NaN.
inline bool isNearOne(double x) noexcept
{
    return nearlyEqual(x, 1.0);
}

// Reads the values of slots 0..n-1 that changed (all of them on the initial read) into values; the others
// keep their defaults. Returns the mask of the values read (bit i for slot i).
inline uint32_t readChangedValues(const CAudioModule& m, const CAudioModule::SLinkedValue* slots, int32_t n,
                                  const double* defaults, double* values) noexcept
{
    uint32_t mask = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const bool take = m.initialRead || slots[i].changed;
        values[i] = take ? m.read(slots[i], defaults[i]) : defaults[i];
        if (take)
            mask |= 1u << i;
    }
    return mask;
}

// A new buffer of the block length for channel record 0, and in pointing at input 0, or at the new buffer
// cleared when the producer gave none (so that a routine may run in place). Null when memory is refused.
inline double* beginChannelBlock(CAudioModule& m, const double*& in) noexcept
{
    double* out = allocAudioBuffer(m.pool, int32_t((m.blockLength ? m.blockLength : 1) * sizeof(double)));
    m.records[0].buffer = out;
    in = m.inputBuffer(0);
    if (out && !in)
    {
        std::memset(out, 0, m.blockLength * sizeof(double));
        in = out;
    }
    return out;
}

} // namespace ulm
