// The container process of an "audio:process-def": child records per child definition, link-state and
// bypass-state records, and the children it runs each block in processing order.
//
// A child's process exists only while a link that is on uses it (instantiation counts); nodes
// ("audio:modNode") are junctions and never get a process. The wiring and the order are rebuilt on the audio
// thread at the first block and whenever a link state takes a new value or a bypass-state parameter changes;
// a rebuild may allocate, a steady block does not.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessLink.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm
{

class CAudioProcessDef;

class CAudioProcess : public CAudioProcessBase
{
public:
    struct SChildRecord;

    struct SLinkEntry
    {
        SChildRecord* source = nullptr; // null: the container's input
        uint32_t sourceOutput = 0;
        uint32_t port = 0;
        int32_t active = 0;
        int32_t previous = 0;
    };

    struct SChildRecord : CPoolObject
    {
        CString fullName;
        bool active = true;
        bool node = false;
        CAudioProcessDefBase* def = nullptr;  // null: the container's output
        CAudioProcessBase* process = nullptr; // owned
        CArray<SLinkEntry, 2> entries;
        int32_t position = 0;
        bool excluded = false; // left out of this rebuild: its process failed or it sits on a cycle
        bool onPath = false;
        uint32_t visit = 0;
    };

    struct SLinkStateRecord : CPoolObject
    {
        SAudioProcessLinkState state;
        uint32_t mask = 0;
    };

    CAudioProcess();
    ~CAudioProcess() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    [[nodiscard]] CError* addProcess(CAudioProcessDefBase* definition, const CString& name);
    void addLinkState(const CAudioProcessLinkStateDef* definition);
    void addBypassState(const CAudioProcessBypassStateDef* definition);
    void removeProcess(const CString& name);

    void rebuildSequence();
    void orderProcesses();
    void resolveNode(SChildRecord* node, SChildRecord* destination, uint32_t port);
    void applyLinks(SChildRecord* record);

    // The maker that CAudioProcessDef::newProcess calls; installed at start-up with the audio creators.
    static CAudioProcessBase* make(CAudioProcessDef& definition, SAudioProcessContext* context);

    // --- inspection ---
    const SChildRecord* findRecord(const CString& name) const;
    CAudioProcessBase* findChildProcess(const CString& name) const;
    const CArray<SChildRecord*, 8>& childList() const noexcept { return m_childList; }
    const CArray<CAudioProcessBase*, 8>& sequence() const noexcept { return m_sequence; }
    const SChildRecord& outputRecord() const noexcept { return m_output; }
    int32_t instanceCount() const noexcept { return m_instances.count(); }
    bool isDirty() const noexcept { return m_dirty; }

private:
    struct SInstance
    {
        SChildRecord* record;
        uint32_t count;
    };

    // One pass of the rebuild; true when a child was newly excluded (the pass must run again).
    bool rebuildOnce();
    void addEntry(SChildRecord* record, SChildRecord* source, uint32_t sourceOutput, uint32_t port);
    SChildRecord* findActive(const CString& name) const;
    bool bypassed(int32_t id) const;
    bool recordBypassed(const SChildRecord* record) const;
    void prune();
    void acquire(SChildRecord* record);
    void release(SChildRecord* record);
    void placeAll();

    SChildRecord m_output;
    CMap<CString, SChildRecord*> m_childMap;
    CArray<SChildRecord*, 8> m_childList; // owned
    CPtrArray<SLinkStateRecord> m_linkStates;
    CPtrArray<SAudioProcessBypassState> m_bypassStates;
    CMap<int32_t, SAudioProcessBypassState*> m_bypassMap;
    int32_t m_removals = 0;
    bool m_dirty = true;
    CArray<SInstance, 8> m_instances;
    CArray<CAudioProcessBase*, 8> m_sequence;
    uint32_t m_visit = 0;
};

} // namespace ulm
