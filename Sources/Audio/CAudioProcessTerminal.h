// Terminal processes: leaves of the graph that run DSP modules, one per channel of port 0 or one for all of
// them ("is-terminal-whole").
//
// A smooth parameter change ("is-smooth-update" of the definition or of the allocation) replaces a module by
// a freshly initialised one and crossfades: the old module alone while the new one's extra latency passes
// (wait), then a half-cosine fade over "xfade-length" seconds. Retired modules are parked and reused; modules
// are deleted only with the terminal. Everything but init runs on the audio thread and takes no lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace ulm
{

class CAudioProcessTerminalBase : public CAudioProcessBase
{
public:
    // The recurrence of one faded channel: c follows 0.5 cos(n pi / L).
    struct SFadeState
    {
        double c = 0.5;
        double previous = 0.5;
        double k = 2.0;
    };

    struct SModuleRecord : CPoolObject
    {
        CAudioModule* module = nullptr;
        CAudioModule* previous = nullptr;
        bool fading = false;
        uint8_t finished = 0; // set by the timer that ends the fade
        bool fadeAgain = false;
        int32_t wait = 0;
        int32_t fadeRemaining = 0;
        SFadeState states[CAudioModule::kMaxRecords];
        int32_t stateCount = 0;
    };

    struct SAllocEntry
    {
        int32_t index = 0;
        uint32_t mask = 0;
        bool smooth = false;
        bool allGroups = false;
        const CAudioParamStorage* values = nullptr;
    };

    CAudioProcessTerminalBase() = default;
    ~CAudioProcessTerminalBase() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void update() override;
    void process() override;

    // A new module of the family.
    virtual CAudioModule* createModule(SModuleRecord& record) = 0;

    // Called by a module whose channel records changed (their number, identity or latency) outside the owner's
    // own set-up: the output channels are offered again before the next block.
    void noteOutputsChanged() noexcept { m_layoutChanged = true; }

    // Slots of port portId for the wanted channels (channel number and group from a module's channel record).
    // One wanted channel: the slot matching both, else the last matching the group. Several: the slots
    // matching both. None where nothing matches or the port does not exist.
    void readPortSamples(CAudioProcessBase::SChannelRecord* const** out,
                         const CAudioModule::SOutputChannel* wanted, int32_t count,
                         uint32_t portId) const noexcept;

    // The mix of one fading record over n samples into out (one buffer per output channel); public for the
    // benchmark.
    static void mixFade(SModuleRecord& record, double* const* out, uint32_t n) noexcept;

    // --- inspection ---
    const CArray<SAllocEntry, 8>& allocTable() const noexcept { return m_allocs; }
    int32_t highestAllocIndex() const noexcept { return m_highestIndex; }
    int32_t recordCount() const noexcept { return m_records.count(); }
    const SModuleRecord& recordAt(int32_t i) const noexcept { return *m_records[i]; }
    int32_t spareCount() const noexcept { return m_spares.count(); }
    int32_t fadingCount() const noexcept { return m_fading.count(); }
    int32_t blockModuleCount() const noexcept { return m_blockModules.count(); }
    double crossfadeLength() const noexcept { return m_xfadeLength; }
    int32_t crossfadeSamples() const noexcept { return m_xfadeSamples; }

private:
    void rebuildModules();
    CAudioModule* obtainModule(SModuleRecord& record);
    void park(CAudioModule* module);
    void endFade(SModuleRecord& record);
    void endAllFades();
    bool startFade(SModuleRecord& record);
    void markModule(CAudioModule& module, int32_t index) noexcept;
    static void clearMarks(CAudioModule& module) noexcept;
    void readMarked(CAudioModule& module);
    void updateLayout();
    void rebuildChannelRecords();
    void rebuildBlockList();
    void handOutputs();

    CArray<SModuleRecord*, 16> m_records; // owned
    CArray<CAudioModule*, 32> m_blockModules;
    CArray<CAudioModule::SOutputChannel*, 32> m_channelRecords;
    CArray<CAudioModule*, 16> m_spares; // owned
    CArray<SModuleRecord*, 16> m_fading;
    double m_xfadeLength = 0.0001;
    int32_t m_xfadeSamples = 1;
    int32_t m_highestIndex = -1;
    CArray<SAllocEntry, 8> m_allocs;
    bool m_layoutChanged = false;
    bool m_channelRecordsChanged = false;
    bool m_blockListChanged = false;
};

template <class T> class CAudioProcessTerminal : public CAudioProcessTerminalBase
{
public:
    CAudioModule* createModule(SModuleRecord&) override { return new T; }
};

} // namespace ulm
