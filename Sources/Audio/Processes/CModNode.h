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

    // The host's output description, written by the plug-in core before a block: channel count (at most 16)
    // and sample format.
    void setHostOutput(int32_t channels, bool is64, bool interleaved) noexcept
    {
        m_hostChannels = channels < 0 ? 0 : (channels > kPortChannels ? kPortChannels : channels);
        m_hostIs64 = is64;
        m_hostInterleaved = interleaved;
    }
    int32_t hostChannelCount() const noexcept { return m_hostChannels; }
    bool hostIs64() const noexcept { return m_hostIs64; }
    bool hostInterleaved() const noexcept { return m_hostInterleaved; }

private:
    int32_t m_hostChannels = 0;
    bool m_hostIs64 = false;
    bool m_hostInterleaved = false;
};

class CModOutputDef : public CAudioModuleFamilyDef<CModOutputDef, CModOutput>
{
};

} // namespace ulm
