// "audio:modGain": a per-channel gain with mute and polarity inversion. A muted channel carries the tiny
// denormal-guard noise of a generator of its own instead of zeros.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "dsp-primitives/DenormNoise.h"

namespace ulm {

class CModGainModule : public CAudioModule
{
public:
    // Seeds the noise generator from the process-wide random seed.
    void init() override { m_noise = newDenormNoiseState(); }
    void bindParams() override { bindLinkedValues(m_slots, 3); }
    void readParams() override { applyValues(read(m_slots[0], 1.0), read(m_slots[1], 0.0), read(m_slots[2], 0.0)); }
    void process() override;

    void applyValues(double gain, double mute, double phaseInvert) noexcept;

    bool muted() const noexcept { return m_muted; }
    bool active() const noexcept { return m_active; }
    double factor() const noexcept { return m_factor; }
    const SDenormNoiseState& noise() const noexcept { return m_noise; }

private:
    SLinkedValue m_slots[3];
    bool m_muted = false;
    bool m_active = false;
    double m_factor = 1.0;
    SDenormNoiseState m_noise;
};

class CModGain : public CAudioProcessTerminal<CModGainModule>
{
};

class CModGainDef : public CAudioModuleFamilyDef<CModGainDef, CModGain>
{
};

} // namespace ulm
