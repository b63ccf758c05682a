// "audio:modNode": a junction that hands the channels of its port 0 unchanged to every consumer.
// "audio:modOutput": the end of the graph; publishes the graph's latency in the audio environment.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"

namespace ulm {

class CModNode : public CAudioProcessBase
{
public:
    void update() override;
    void process() override;
};

class CModNodeDef : public CAudioModuleFamilyDef<CModNodeDef, CModNode>
{
};

class CModOutput : public CAudioProcessBase
{
public:
    // Writes the input latency to the environment, only in a block whose connections changed: the plug-in core
    // compares it around every sub-block and tells the host when it moved.
    void update() override;
};

class CModOutputDef : public CAudioModuleFamilyDef<CModOutputDef, CModOutput>
{
};

} // namespace ulm
