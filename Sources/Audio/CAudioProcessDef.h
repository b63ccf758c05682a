// Process definitions: the declaration of one node of the audio graph in the shared description.
//
// A definition gathers the parameter-related children of its node (allocations by slot index, remaps, shared
// storages, filters and parameter declarations, also one level down inside "core:object" groups), reads the
// node attributes and makes the process object of its node. "audio:process-def" is the container node: it also
// collects its child definitions, its links by state identifier and its link and bypass states.
//
//     <audio:process-def name="modMain" is-auto-links="true">
//       <core:object name="comp-params"> <audio:param name="chlink" is-global="true" .../> </core:object>
//       <audio:modLeveler name="modLeveler" input-combo-mode="max"/>
//       <audio:process-link src="*" dst="modLeveler"/>
//     </audio:process-def>
//
// Definitions are read-only once initChilds has run; processes keep pointers to them.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioParamSharedStorage;
class CAudioProcessBase;
class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessLinkStateDef;
struct SAudioProcessContext;

// The input combination of channels that several producers feed.
enum EAudioInputCombo : int32_t
{
    kInputComboSum = 0,
    kInputComboAvg = 1,
    kInputComboMax = 2,
};

class CAudioProcessDefBaseInit : public CObject
{
public:
    // A child definition with the name suffix (or path prefix) it gets below the process path.
    template <class T>
    struct SNamed : CPoolObject
    {
        SNamed(T* d, const CString& s) : def(d), suffix(s) {}
        T* def;
        CString suffix;
    };

    ~CAudioProcessDefBaseInit() override;

    // Collects the parameter-related children (again from scratch when run a second time).
    [[nodiscard]] CError* initChilds() override;

    // Allocations by slot index, ascending; a later child of the same index replaces the earlier one.
    const CMap<int32_t, CAudioParamAllocDef*>& getAllocMap() const noexcept { return m_allocs; }
    const CAudioParamAllocDef* findAlloc(int32_t index) const;
    // Remap definitions, in document order.
    const CArray<CAudioParamRemapDef*, 8>& getRemaps() const noexcept { return m_remaps; }
    // Shared storages with "." and their parameter name (".group.name" inside a group).
    const CPtrArray<SNamed<CAudioParamSharedStorage>>& getSharedStorages() const noexcept { return m_storages; }
    // Filter definitions with the path prefix of their group (empty outside a group).
    const CPtrArray<SNamed<CAudioParamFilterDef>>& getFilters() const noexcept { return m_filters; }
    // Parameter declarations with "." and their name (".group.name" inside a group).
    const CPtrArray<SNamed<CAudioParamDef>>& getParams() const noexcept { return m_params; }

private:
    void clearLists() noexcept;
    void addGroupChild(CObject* group, CObject* child);

    CMap<int32_t, CAudioParamAllocDef*> m_allocs;
    CArray<CAudioParamRemapDef*, 8> m_remaps;
    CPtrArray<SNamed<CAudioParamSharedStorage>> m_storages;
    CPtrArray<SNamed<CAudioParamFilterDef>> m_filters;
    CPtrArray<SNamed<CAudioParamDef>> m_params;
};

class CAudioProcessDefBase : public CAudioProcessDefBaseInit
{
public:
    // Reads the node attributes; a negative "stack-index-shift" fails.
    [[nodiscard]] CError* init() override;

    // A new, empty process object of this node; the creator fills in name, definition, context, group and
    // index. Null when memory is refused or the node has no process of its own.
    virtual CAudioProcessBase* newProcess(SAudioProcessContext* context, uint32_t groupIndex, uint32_t index,
                                          bool copy, bool band) = 0;

    // Declares the eagerly registered parameters (persistent, storable or global) under basePath, skipping
    // names that are aliases of another name, and binds the shared storages' parameters to their items.
    // Registering again binds nothing new.
    void registerParams(const CString& basePath, CAudioParamCollector& collector) const;

    bool isStacked() const noexcept { return m_stacked; }
    bool isSmoothUpdate() const noexcept { return m_smoothUpdate; }
    const CString& getBandFreqParam() const noexcept { return m_bandFreqParam; }
    const CString& getBandCountParam() const noexcept { return m_bandCountParam; }
    const CString& getStackParam() const noexcept { return m_stackParam; }
    int32_t getStackIndexShift() const noexcept { return m_stackIndexShift; }
    bool isMultiband() const noexcept { return m_multiband; }
    bool isChannelStack() const noexcept { return m_channelStack; }
    bool isTerminalWhole() const noexcept { return m_terminalWhole; }
    bool isPrototype() const noexcept { return m_prototype; }
    bool isOutOfOrder() const noexcept { return m_outOfOrder; }
    int32_t getBypassStateId() const noexcept { return m_bypassState; }
    bool isCompInput() const noexcept { return m_compInput; }
    int32_t getInputCombo() const noexcept { return m_inputCombo; }

    // Whether the definition has a direct "audio:param" child of that name whose declaration is global.
    bool hasGlobalParam(const CString& name) const;
    // The direct parameter declaration of that name, or null.
    const CAudioParamDef* findParamDef(const CString& name) const;

private:
    bool m_stacked = false;
    bool m_smoothUpdate = false;
    CString m_bandFreqParam;
    CString m_bandCountParam;
    CString m_stackParam;
    int32_t m_stackIndexShift = 0;
    bool m_multiband = false;
    bool m_terminalWhole = false;
    bool m_channelStack = false;
    bool m_prototype = false;
    bool m_outOfOrder = false;
    int32_t m_bypassState = 0;
    bool m_compInput = false;
    int32_t m_inputCombo = kInputComboSum;
};

// "audio:process-def": the container node.
class CAudioProcessDef : public CAudioProcessDefBase
{
public:
    static CObject* create();

    // The base collection, then "is-auto-links" and the graph children.
    [[nodiscard]] CError* initChilds() override;

    // The container process is made by the container unit, which installs its maker at start-up; null
    // without one.
    using ContainerMaker = CAudioProcessBase* (*)(CAudioProcessDef& def, SAudioProcessContext* context);
    static void setContainerMaker(ContainerMaker maker) noexcept;
    CAudioProcessBase* newProcess(SAudioProcessContext* context, uint32_t groupIndex, uint32_t index, bool copy,
                                  bool band) override;

    bool isAutoLinks() const noexcept { return m_autoLinks; }
    const CArray<CAudioProcessDefBase*, 8>& getProcesses() const noexcept { return m_processes; }
    // Links by "state-id" (-1: links of no state), each list in document order.
    const CMap<int32_t, CArray<CAudioProcessLinkDef*, 8>>& getLinkMap() const noexcept { return m_links; }
    const CArray<CAudioProcessLinkStateDef*, 8>& getLinkStates() const noexcept { return m_linkStates; }
    const CArray<CAudioProcessBypassStateDef*, 8>& getBypassStates() const noexcept { return m_bypassStates; }

private:
    bool m_autoLinks = false;
    CArray<CAudioProcessDefBase*, 8> m_processes;
    CMap<int32_t, CArray<CAudioProcessLinkDef*, 8>> m_links;
    CArray<CAudioProcessLinkStateDef*, 8> m_linkStates;
    CArray<CAudioProcessBypassStateDef*, 8> m_bypassStates;
};

// A parameter or process name of a definition resolved against a process path: "/name" is absolute, each
// leading "^" drops the last dotted component of base, the rest is joined to base with one ".".
CString resolveProcessPath(const CString& name, const CString& base);

} // namespace ulm
