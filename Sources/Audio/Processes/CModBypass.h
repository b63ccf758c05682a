// "audio:modBypass": per channel the main input, the alternative input of port 1 or silence, chosen by "enable"
// (on: the alternative) and by the group-solo flags of all groups (some group soloed, not this one: silence).
// Silence is denormal-guard noise, never exact zeros.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "dsp-primitives/DenormNoise.h"

namespace ulm {

class CModBypassModule : public CAudioModule
{
public:
    // Seeds the noise generator as every noise user does: a fresh draw of the process-wide seed.
    void init() override { m_noise = newDenormNoiseState(); }
    void readParams() override;
    void process() override;
    void bindParams() override { bindLinkedValues(m_slots, 2); }

    // --- inspection ---
    bool passesMain() const noexcept { return m_passMain; }
    bool isSilent() const noexcept { return m_silence; }
    const CAudioProcessBase::SChannelRecord* const* alternative() const noexcept { return m_alternative; }

private:
    SLinkedValue m_slots[2]; // "enable", "group-solo" (all groups)
    bool m_passMain = true;
    bool m_silence = false;
    SDenormNoiseState m_noise;
    CAudioProcessBase::SChannelRecord* const* m_alternative = nullptr;
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule>
{
};

class CModBypassDef : public CAudioModuleFamilyDef<CModBypassDef, CModBypass>
{
};

} // namespace ulm
