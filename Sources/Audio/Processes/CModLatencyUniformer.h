// "audio:modLatencyUniformer": delays every channel so that the signal leaves with the latency listed for the
// sample rate ("latencies" = "rate=samples;..."; a rate takes the first entry at or above it). The plug-in then
// reports one latency per rate, whatever oversampling and filters add upstream.
#pragma once

#include <cstdint>

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CArray.h"
#include "dsp-primitives/CDSPModDelay.h"

namespace ulm {

class CLatencyDef
{
public:
    struct SEntry
    {
        int32_t rate = 0;    // Hz
        int32_t latency = 0; // samples
        bool operator==(const SEntry&) const = default;
    };

    virtual ~CLatencyDef() = default;

    // Entries in the order of the text; items without two parts, with a rate not above 0 or with a negative
    // or non-numeric latency are skipped silently. Replaces the list.
    void parseLatencies(const CString& text);
    // The first entry whose rate is at least rate; null when there is none.
    const SEntry* findEntry(int32_t rate) const noexcept;
    const CArray<SEntry, 8>& getLatencies() const noexcept { return m_latencies; }

private:
    CArray<SEntry, 8> m_latencies;
};

class CModLatencyUniformerModule : public CAudioModule
{
public:
    static constexpr int32_t kPageSize = 512;
    static constexpr double kCrossfadeSeconds = 0.015;

    void init() override;
    void reset() override;
    // On the initial read only: the line is set up and its delay chosen from the list.
    void readParams() override;
    void process() override;

    // --- inspection ---
    const CDSPModDelay& line() const noexcept { return m_line; }

private:
    void log(const char* message) const;

    CDSPModDelay m_line;
    const CLatencyDef* m_def = nullptr;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule>
{
};

class CModLatencyUniformerDef : public CAudioModuleFamilyDef<CModLatencyUniformerDef, CModLatencyUniformer>,
                                public CLatencyDef
{
public:
    [[nodiscard]] CError* init() override;
};

} // namespace ulm
