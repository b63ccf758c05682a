// A filter that may stand behind an interpolator's zero-stuffed stream (pairs of twice a sample and zero). The
// filters prime from the first sample they get, as if their input had always stood there, and that stream stands
// at half its even samples: a filter built into it while it carries signal would start from twice its level.
// Told so by the chain that builds it there, a filter takes the first sample of its first block with samples at
// half, from a copy of its own; the stream stays as its maker made it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Audio/CAudioModule.h"

namespace ulm {

class CStreamLevelStart
{
public:
    // The first sample of the next block with samples is taken at the stream's level.
    void startAtStreamLevel() noexcept { m_pending = true; }
    bool startsAtStreamLevel() const noexcept { return m_pending; }

protected:
    // After every block of the filter's process: a block with samples was the one.
    void blockPassed(uint32_t samples) noexcept
    {
        if (samples > 0) m_pending = false;
    }

private:
    bool m_pending = false;
};

// A pooled copy of a module's input of n samples with the first sample halved, owned by the caller; null when
// there is no input or no sample (or memory refused: the input is then taken as it is).
inline double* streamLevelCopy(const CAudioModule& m, const double* in, uint32_t n) noexcept
{
    if (!in || n == 0) return nullptr;
    double* copy = allocAudioBuffer(m.pool, int32_t(n * sizeof(double)));
    if (!copy) return nullptr;
    std::memcpy(copy, in, n * sizeof(double));
    copy[0] *= 0.5;
    return copy;
}

} // namespace ulm
