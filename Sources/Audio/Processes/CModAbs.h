// "audio:modAbs": the absolute value of every input channel.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm
{

class CModAbsModule : public CAudioModule
{
public:
    // |x| of every sample into a new buffer: the sign bit cleared, so -0.0 gives +0.0 and a NaN keeps its
    // payload.
    void process() override;
};

class CModAbs : public CAudioProcessTerminal<CModAbsModule>
{
};

class CModAbsDef : public CAudioModuleFamilyDef<CModAbsDef, CModAbs>
{
};

} // namespace ulm
