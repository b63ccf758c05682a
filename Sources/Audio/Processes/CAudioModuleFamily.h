// The pattern of a module family: a definition made from its class tag, whose newProcess makes the family's
// terminal process, which makes the family's modules.
//
//     class CModAbsModule : public CAudioModule { ... };
//     class CModAbs : public CAudioProcessTerminal<CModAbsModule> {};
//     class CModAbsDef : public CAudioModuleFamilyDef<CModAbsDef, CModAbs> {};
#pragma once

#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessTerminal.h"

namespace ulm
{

template <class TDef, class TProcess> class CAudioModuleFamilyDef : public CAudioProcessDefBase
{
public:
    static CObject* create() { return new TDef; }

    CAudioProcessBase* newProcess(SAudioProcessContext*, uint32_t, uint32_t, bool, bool) override
    {
        return new TProcess;
    }
};

} // namespace ulm
