// The stack process of an "is-stacked" definition: for each channel group at its port 0 a chain of copies of
// the definition's own process, connected in series. The chain's height comes from the "stack-param"
// parameter, read per group (one level without it); each copy reads its group's parameters and, per element,
// its level. With "is-channel-stack" each channel of a group gets its own chain.
//
// The copies of the last level are the stack's output children. The stack hands its input buffers to the
// level-0 copies by reference (one more reference per route), never by copying samples. Copies are made,
// linked and deleted on the audio thread inside update; a steady block allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace ulm {

class CAudioParamStorage;

class CAudioProcessStack : public CAudioProcessBase
{
public:
    static constexpr int32_t kChannels = 16;
    static constexpr int32_t kGroups = 32;

    // One input port of the stack as one group sees it.
    struct SPortRecord : CPoolObject
    {
        uint32_t id = 0;
        CPort* port = nullptr;
        int32_t channels[kChannels] = {}; // the group's channel numbers on the port, in order of appearance
        int32_t channelCount = 0;
        bool present = false;
    };

    struct SCopy : CPoolObject
    {
        ~SCopy();
        // Level 0 only: the connection on the copy's port of each port record's id (null where none).
        CArray<CConnection*, 4> inputs;
        CAudioProcessBase* process = nullptr; // owned
    };

    struct SLevel : CPoolObject
    {
        ~SLevel();
        CArray<SCopy*, 4> copies; // owned, by copy number; null where memory was refused
    };

    struct SEntry : CPoolObject
    {
        ~SEntry();
        int32_t group = 0;
        CArray<SPortRecord*, 4> ports; // owned
        int32_t channelToCopy[kChannels] = {};
        int32_t channelCount = 0; // (port, channel) pairs of the group
        int32_t uses[kChannels] = {};
        int32_t copyToChannel[kChannels] = {};
        int32_t copyCount = 0;
        CArray<SLevel*, 4> levels; // owned, level 0 first
    };

    // One input channel handed to a level-0 copy: the buffer in the stack's port slot goes into target.
    struct SRoute
    {
        SConnectionChannel* target;
        SChannelRecord* const* slot;
    };

    CAudioProcessStack();
    ~CAudioProcessStack() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    // --- inspection ---
    int32_t entryCount() const noexcept { return m_entries.count(); }
    const SEntry& entryAt(int32_t i) const noexcept { return *m_entries[i]; }
    // The copy of that copy number at that level of entry i, or null.
    CAudioProcessBase* copyAt(int32_t entry, int32_t level, int32_t copy) const noexcept;
    const CArray<CAudioProcessBase*, 8>& sequence() const noexcept { return m_sequence; }
    int32_t routeCount() const noexcept { return m_routes.count(); }
    bool hasStackBinding() const noexcept { return m_bound; }

private:
    void syncEntries();
    void removeEntry(SEntry* entry);
    void syncPorts(SEntry& entry);
    void syncConnections(SEntry& entry, int32_t record);
    void dropRecordConnections(SEntry& entry, int32_t record);
    void addChannel(SEntry& entry, int32_t channel);
    void withdrawChannel(SEntry& entry, int32_t channel);
    int32_t stackHeight(int32_t group) const noexcept;
    void syncLevels(SEntry& entry);
    // A copy record with its process for level k of the entry; null when memory is refused.
    SCopy* makeCopy(const SEntry& entry, int32_t level);
    void giveInputs(const SEntry& entry, SCopy* copy);
    void deleteCopy(SCopy* copy);
    void rebuildRoutes();
    void offer(CConnection* q, const SEntry& entry, const SPortRecord& record, const int32_t* channels,
               int32_t count);

    bool m_bound = false;
    const CAudioParamStorage* m_stackValues = nullptr;
    uint32_t m_stackMask = 0;
    CArray<SEntry*, 4> m_entries; // owned, in the order their groups appeared
    CArray<CAudioProcessBase*, 8> m_sequence;
    CArray<SRoute, 16> m_routes;
    CArray<CConnection*, 8> m_feeds; // every level-0 input connection: its block length is set each block
};

} // namespace ulm
