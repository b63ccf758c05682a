// "audio:modMult": each channel of the main input times the matching channel of input port 1 (or divided by
// it, or times one minus it). In the compressor it applies the delayed gain signal to the audio.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "dsp-primitives/VectorKernels.h"

namespace ulm {

class CModMultModule : public CAudioModule
{
public:
    // Picks the routine from the definition: "is-inverted" wins over "is-division".
    void init() override;
    // On the initial read: finds the second input (port 1, same channel, else the last of the group).
    void readParams() override;
    void process() override;

    void setRoutine(bool inverted, bool division) noexcept;
    void setSecondInput(CAudioProcessBase::SChannelRecord* const* slot) noexcept { m_second = slot; }

private:
    VectorOpKernel m_routine = nullptr;
    CAudioProcessBase::SChannelRecord* const* m_second = nullptr;
};

class CModMult : public CAudioProcessTerminal<CModMultModule>
{
};

class CModMultDef : public CAudioModuleFamilyDef<CModMultDef, CModMult>
{
};

} // namespace ulm
