// "audio:modDelay": delays each channel through a paged delay line with crossfaded changes. It declares a fixed
// latency to the graph; with "is-latency-positive" false its own delay is that latency minus the set time, so
// the signal leads the compensated paths by the set time (the compressor's look-ahead).
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "dsp-primitives/CDSPModDelay.h"

namespace ulm {

class CModDelayModule : public CAudioModule
{
public:
    static constexpr double kMaxSeconds = 12.0;

    // Reads "is-latency-seconds", "latency" and "is-latency-positive" of the definition.
    void init() override;
    void bindParams() override { bindLinkedValues(m_slots, 5); }
    void readParams() override;
    void process() override;
    void reset() override { m_line.reset(); }

    // The declared latency as the definition gives it.
    void setLatency(bool inSeconds, double seconds, int32_t samples, bool positive) noexcept;
    void setCompInput(bool primed) noexcept { m_compInput = primed; }
    // The values in allocation order (time, samples, trans-time, block-size, time-mode); bit i of changedMask
    // marks value i; an initial read takes every value.
    void applyValues(const double* values, uint32_t changedMask, bool initial);

    uint32_t latencyInEffect() const noexcept { return m_latencyInEffect; }
    const CDSPModDelay& line() const noexcept { return m_line; }

private:
    SLinkedValue m_slots[5];
    uint32_t m_latencySamples = 0;
    double m_latencySeconds = 0.0;
    bool m_inSeconds = false;
    bool m_positive = false;
    bool m_compInput = false;
    uint32_t m_latencyInEffect = 0;
    CDSPModDelay m_line;
};

class CModDelay : public CAudioProcessTerminal<CModDelayModule>
{
};

class CModDelayDef : public CAudioModuleFamilyDef<CModDelayDef, CModDelay>
{
};

} // namespace ulm
