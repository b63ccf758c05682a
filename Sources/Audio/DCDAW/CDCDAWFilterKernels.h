// The named filter kernels: plain functions that take one call record (count, sample rate, up to three buffer
// arguments), grouped into kernel sets of one initialiser, one updater and one process kernel with the size of
// the state they share. Each kernel context (the instance's sample-buffer pool) keeps its kernel sets in a
// filter workspace under key 65535.
//
// Initialisers and updaters: argument 0 the state, argument 1 the coefficients (biquads b0 b1 b2 a1 a2 divided
// by a0; half-band filters the n "a" then the n "b" allpass coefficients). Process kernels: argument 0 the
// output, 1 the state, 2 the input, count samples. Kernels never allocate and never fail.
#pragma once

#include <cstdint>

#include "dsp-primitives/CSampleBufferPool.h"
#include "Core/CMap.h"

namespace ulm {

struct SFilterKernelEntry
{
    void (*function)(SFilterKernelCall* call);
    uint32_t argCount; // 2: initialisers and updaters, 3: process kernels
    uint32_t mode;     // 1 or 3, carried only
    const char* name;
};

// "DCDAW_fltbiqi", "DCDAW_fltbiqu", then the process kernels "common", "lp", "hp", "bp", "notch".
extern const SFilterKernelEntry kBiquadKernels[7];
// For n = 1..8 allpass sections per branch: initialiser "DCDAW_flthbf<2n>i", then process "DCDAW_flthbf<2n>".
extern const SFilterKernelEntry kHalfBandKernels[16];

struct SFilterKernelSet
{
    const SFilterKernelEntry* init = nullptr;
    const SFilterKernelEntry* update = nullptr;
    const SFilterKernelEntry* process = nullptr;
    uint32_t stateBytes = 0;

    bool operator==(const SFilterKernelSet&) const = default;
};

// Whether the half-band process kernels run only the live chains when every second sample of a block and its
// chains' memory are silent, as in an interpolator's zero-stuffed signal (on by default; off to compare: the
// results are the same bit for bit).
void allowHalfBandIdlePhaseSkip(bool allowed) noexcept;
// Whether the full loop of the half-band process kernels uses AVX where the processor has it (on by default;
// off to compare: the results are the same bit for bit).
void allowHalfBandAvx(bool allowed) noexcept;
// The sample parity of a block (0 or 1) that the process kernel of n sections per branch would skip on this
// state, or -1 when it would run every sample.
int halfBandIdlePhaseOf(int32_t n, const double* state, const double* in, int32_t count) noexcept;

// The half-band process of n sections per branch as the plain loop, one sample after the other on the rings in
// the state: what the process kernels give bit for bit, outputs and state (for tests).
void halfBandProcessOnRingsOf(int32_t n, double* out, double* state, const double* in, int32_t count) noexcept;

// Keys: 1..8 half-band filters of n sections per branch; 11 + kind for biquads (kind 0 common, 1 low-pass,
// 2 high-pass, 3 band-pass, 4 notch).
constexpr int32_t kBiquadKeyBase = 11;
constexpr int32_t kHalfBandMaxSections = 8;
// The set of a key, or null for a key that has none.
const SFilterKernelSet* filterKernelSetForKey(int32_t key) noexcept;

// The biquad state: coefficients are b0, b1, b2, -a1, -a2.
struct SBiquadState
{
    double current[5];
    double laneA[2]; // w1, w2 of the running filter
    double laneB[2]; // w1, w2 of the outgoing filter during a crossfade
    double target[5];
    double c;
    double previousC;
    double factor; // 2 cos(pi / L)
    int32_t samplesLeft;
    double pending[5];
    uint8_t hasPending;
    int32_t length; // crossfade length in samples
};
constexpr uint32_t kBiquadStateBytes = 224;
static_assert(sizeof(SBiquadState) <= kBiquadStateBytes);

// Half-band state bytes for n sections per branch: the 2n coefficients, the previous branch-B output, rings of
// 4 samples (branch A then B, ring 0 the input, ring j the output of section j) and the ring phase.
constexpr uint32_t halfBandStateBytes(int32_t n) noexcept { return uint32_t(80 * (n + 1)); }

class CDCDAWFilterWorkspace : public CDCDAWContextWorkspace
{
public:
    explicit CDCDAWFilterWorkspace(CSampleBufferPool* context) noexcept : m_context(context) {}
    ~CDCDAWFilterWorkspace() override = default;

    // The context's filter workspace, made and stored under key 65535 on first use; null without a context or
    // when memory is refused.
    static CDCDAWFilterWorkspace* getFromContext(CSampleBufferPool* context);

    // The kernel set of a key, inserted on first use; null for a key without a set. Sets stay while the
    // workspace lives, so stages may keep the pointer.
    const SFilterKernelSet* kernelSet(int32_t key);

    int32_t setCount() const noexcept { return int32_t(m_sets.count()); }
    CSampleBufferPool* context() const noexcept { return m_context; }

private:
    CIntMap<SFilterKernelSet> m_sets;
    CSampleBufferPool* m_context;
};

} // namespace ulm
