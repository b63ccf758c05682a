// A half-band response (odd length, centre at an even position, every other tap at an even position zero to
// rounding) run at half the rate: y[n] = c u[n - centre] + sum g[i] u[n - 1 - 2i] with g the taps at odd
// positions. The sum splits into two convolutions with g, one over the even and one over the odd input samples,
// each a set of half the first partition, and the centre tap is a delay line. The output is the full
// convolution delayed by the first partition, as a convolver set for the whole response gives it.
//
// An input that is zero in one phase, as a zero-stuffed upsampled signal is, leaves that phase's convolution
// idle: once its state has run out to exact zeros, blocks of zeros in that phase skip it (an LTI state of zeros
// is the same at every partition offset), so such a filter costs one half-rate convolution.
#pragma once

#include <cstdint>

#include "dsp-primitives/CFFTConvolver.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace ulm {

struct SHalfbandFIR
{
    // Input samples per step (half of them per phase).
    static constexpr int32_t kChunk = 512;
    // Taps at even positions other than the centre count as zero up to this fraction of the taps' magnitude sum.
    static constexpr double kZeroTap = 1e-15;

    SHalfbandFIR() noexcept = default;
    ~SHalfbandFIR() { release(); }
    SHalfbandFIR(const SHalfbandFIR&) = delete;
    SHalfbandFIR& operator=(const SHalfbandFIR&) = delete;

    // Whether this response and first partition (a power of two, at least 32) can run in this form.
    static bool fits(const double* h, int32_t taps, int32_t partition) noexcept;
    // False (and nothing held) when memory or a set-up is refused.
    bool init(SSampleBufferSlot* pool, const double* h, int32_t taps, int32_t partition) noexcept;
    // n outputs written. The first block after init or reset primes every part as if the input had been
    // constant at its first sample; a sample that is not a finite number is taken as silence.
    void process(const double* in, double* out, int32_t n) noexcept;
    void reset() noexcept { resetPending = true; }
    void release() noexcept;

    // Whether a phase's convolution was left out in the last block (for tests).
    bool phaseIdle(int32_t r) const noexcept { return idle[r]; }

    CFFTConvolverSet phases[2];
    double centre = 0.0;
    double* line = nullptr; // the centre tap's delay line
    int32_t lineLength = 0;
    int32_t linePos = 0;
    double* scratch = nullptr;
    int32_t parity = 0;        // of the next input sample
    double carry = 0.0;        // the convolution part of the next output
    int64_t quiet[2] = {0, 0}; // zero samples a phase has taken since its last other sample
    int64_t quietNeeded = 0;   // after which a phase's state is exact zeros
    bool idle[2] = {false, false};
    bool resetPending = true;
};

} // namespace ulm
