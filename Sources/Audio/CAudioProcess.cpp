/*
 * Builds audio processes from their definitions and runs the container process that holds child
 * processes by name. Initialising a container makes a record per child but no child process; a
 * process exists only while its record is acquired, which is counted. Changes to children or
 * states mark the container dirty, and the next update rebuilds the sequence. Each block then runs
 * the container's own work first and the sequence after it. Update must therefore come before
 * process for a change to be heard in that block.
 */
#include "Audio/CAudioProcess.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CError.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Audio/CAudioProcess";
constexpr const char* kDefUnit = "Audio/CAudioProcessDefBase";

// The aliases the process of `d` named `name` adds when built, and those of the containers' children below it,
// published ahead: a child first built on the audio thread (a grouping never used before) then finds them.
void publishAliasesAhead(CAudioParamCollector& collector, const CAudioProcessDefBase& d, const CString& name)
{
    // Both sides of a pair are resolved against the process name, exactly as createProcess does
    // later, so the aliases published here match those it adds.
    for (const CAudioParamRemapDef* remap : d.getRemaps())
        for (const SAudioParamRemap* pair : remap->getRemaps())
            collector.publishAlias(resolveProcessPath(pair->name, name), resolveProcessPath(pair->target, name));
    if (d.isMultiband()) return; // its bands name their children themselves
    // The child name is built as addProcess builds it: child "b" of "a" becomes "a.b". If the two
    // ever differed, the aliases published ahead would not be the ones looked up.
    if (const auto* container = dynamic_cast<const CAudioProcessDef*>(&d))
        for (const CAudioProcessDefBase* child : container->getProcesses())
            if (!child->isPrototype() && child->getTag() != "audio:modNode")
                publishAliasesAhead(collector, *child, name + CString(".") + CObject::getShortName(child));
}

} // namespace

// --- creation ---

CError* CAudioProcessDefBase::createProcess(CAudioProcessDefBase& d, CAudioProcessBase*& slot,
                                            const CString* fullName, SAudioProcessContext* context,
                                            uint32_t groupIndex, uint32_t index, SSampleBufferSlot* lists,
                                            bool copy, bool band)
{
    // A multiband definition becomes a multiband process unless this is one of its bands; a stacked one a
    // stack unless this is one of its copies.
    CAudioProcessBase* process = nullptr;
    // The flags stop a wrapper from creating itself again. A definition both multiband and stacked
    // gives a multiband process first; built with band set it gives a stack, and with both flags
    // set it reaches newProcess.
    if (d.isMultiband() && !band)
        process = new CAudioProcessMB;
    else if (d.isStacked() && !copy)
        process = new CAudioProcessStack;
    else
        process = d.newProcess(context, groupIndex, index, copy, band);
    // The slot is untouched here and no error is returned, so a caller has to look at the slot to
    // learn whether a process exists.
    if (!process) return nullptr; // memory refused, or a node: nothing to run
    process->setFullName(fullName);
    process->setDefinition(&d);
    process->setContext(context);
    process->setGroupIndex(groupIndex);
    // Only the stored index is shifted: index 2 with a shift of 1 is stored as 3, while newProcess
    // above was given 2.
    process->setIndex(index + uint32_t(d.getStackIndexShift()));
    process->setBufferLists(lists);
    const CString& name = process->getFullName();
    if (!copy && !band)
    {
        for (const CAudioParamRemapDef* remap : d.getRemaps())
            for (const SAudioParamRemap* pair : remap->getRemaps())
                process->addRemap(resolveProcessPath(pair->name, name),
                                  resolveProcessPath(pair->target, name));
        if (context && context->collector) d.registerParams(name, *context->collector);
        for (const SNamed<CAudioParamFilterDef>* filter : d.getFilters())
            if (CError* error = process->createFilter(*filter->def, filter->suffix))
            {
                // The slot does not own the new process yet, so it is freed here, and a process
                // already in the slot stays in place.
                delete process;
                return ULM_ERROR_PASS(error, kDefUnit, d.getFullName());
            }
    }
    process->bindParams();
    delete slot;
    slot = process;
    // By now the slot owns the process, so a failing init returns an error and still leaves the
    // process in the slot.
    if (CError* error = process->init()) return ULM_ERROR_PASS(error, kDefUnit, d.getFullName());
    return nullptr;
}

CAudioProcessBase* CAudioProcess::make(CAudioProcessDef&, SAudioProcessContext*)
{
    return new CAudioProcess;
}

CAudioProcess::CAudioProcess()
{
    setLeaf(false);
}

CAudioProcess::~CAudioProcess()
{
    // The sequence, instances and maps only point at records, processes or states, so they are
    // emptied before anything they refer to is deleted. The child list owns the records.
    m_sequence.clear();
    m_instances.clear();
    m_bypassMap.clear();
    m_childMap.clear();
    for (SChildRecord* record : m_childList)
    {
        // The process goes before its record because it was given the address of the record's full
        // name.
        delete record->process;
        delete record;
    }
    m_childList.clear();
}

// --- set-up ---

CError* CAudioProcess::init()
{
    auto* def = dynamic_cast<const CAudioProcessDef*>(getDefinition());
    if (!def)
    {
        return ULM_ERROR(
            nullptr, kUnit, getFullName(),
            "@ulmstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class supplied.");
    }
    for (CAudioProcessDefBase* child : def->getProcesses())
    {
        // Prototypes get no record, so they can be neither acquired nor found by name.
        if (child->isPrototype()) continue;
        if (CError* error = addProcess(child, CObject::getShortName(child)))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    for (const CAudioProcessLinkStateDef* state : def->getLinkStates())
        addLinkState(state);
    for (const CAudioProcessBypassStateDef* state : def->getBypassStates())
        addBypassState(state);
    return nullptr;
}

CError* CAudioProcess::addProcess(CAudioProcessDefBase* definition, const CString& name)
{
    bool inserted = false;
    auto* node = m_childMap.findOrInsert(name, &inserted);
    // A duplicate is refused before anything is changed, so the first child of that name keeps its
    // record.
    if (!inserted)
    {
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.",
                         name);
    }
    auto* record = new SChildRecord;
    if (!record)
    {
        // Without this the name would stay in the map with no record behind it, and a later add of
        // it would be refused as a duplicate.
        m_childMap.erase(node);
        return nullptr;
    }
    record->fullName = getFullName() + CString(".") + name;
    record->node = definition && definition->getTag() == "audio:modNode";
    record->def = definition;
    node->value = record;
    if (definition && !record->node && getContext() && getContext()->collector)
        publishAliasesAhead(*getContext()->collector, *definition, record->fullName);
    m_childList.add(record);
    m_dirty = true;
    return nullptr;
}

void CAudioProcess::addLinkState(const CAudioProcessLinkStateDef* definition)
{
    SLinkStateRecord* record = m_linkStates.addNew();
    record->state.group = getGroupIndex();
    record->state.def = definition;
    // The name is passed as the definition gives it, unlike those of bypass states, which are
    // resolved against this process's full name.
    listenParam(definition->getParamName(), record->state.values, &record->mask, false, false);
    m_dirty = true;
}

void CAudioProcess::addBypassState(const CAudioProcessBypassStateDef* definition)
{
    SAudioProcessBypassState* record = m_bypassStates.addNew();
    record->group = getGroupIndex();
    record->def = definition;
    listenParam(resolveProcessPath(definition->getParamName(), getFullName()), record->values, &record->mask,
                false, false);
    if (!definition->getAndParamName().isEmpty())
        listenParam(resolveProcessPath(definition->getAndParamName(), getFullName()), record->andValues,
                    &record->andMask, false, false);
    // With two states of one id the map finds the later one, while update still checks both.
    m_bypassMap[definition->getId()] = record;
    m_dirty = true;
}

void CAudioProcess::removeProcess(const CString& name)
{
    SChildRecord* const* found = m_childMap.findValue(name);
    if (!found) return;
    (*found)->active = false;
    // The record and its process stay alive here; the inactive mark and the dirty flag leave the
    // consequences to the next rebuild.
    ++m_removals;
    m_dirty = true;
}

// --- per block ---

void CAudioProcess::update()
{
    // The loop does not stop at the first change, since every link state needs its update call.
    for (SLinkStateRecord* record : m_linkStates)
        if (record->state.update()) m_dirty = true;
    for (const SAudioProcessBypassState* record : m_bypassStates)
        if (record->mask != 0 || record->andMask != 0) m_dirty = true;
    if (m_dirty)
    {
        // Cleared before the rebuild, so that a mark set while rebuilding survives to the next
        // update.
        m_dirty = false;
        rebuildSequence();
    }
}

void CAudioProcess::process()
{
    processBlock();
    releaseBlockBuffers();
    for (CAudioProcessBase* child : m_sequence)
        child->runBlock();
}

void CAudioProcess::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* child : m_sequence)
        child->reset();
}

void CAudioProcess::disconnect()
{
    // Goes through the instances rather than the sequence, so that a process that is held but not
    // currently sequenced is disconnected too.
    for (const SInstance& instance : m_instances)
        if (instance.record->process) instance.record->process->disconnect();
    CAudioProcessBase::disconnect();
}

// --- instantiation ---

void CAudioProcess::acquire(SChildRecord* record)
{
    for (SInstance& instance : m_instances)
        if (instance.record == record)
        {
            ++instance.count;
            return;
        }
    // Nodes and children that fail to build are counted as well, which keeps acquire and release
    // balanced. Two acquires give a count of 2; the first release leaves 1, the second destroys
    // the process.
    m_instances.add({record, 1});
    if (!record->def || record->node) return;
    CError* error =
        CAudioProcessDefBase::createProcess(*record->def, record->process, &record->fullName, getContext(),
                                            getGroupIndex(), getIndex(), getBufferLists(), false, false);
    if (error)
    {
        // There is no caller to return the error to, so it is logged and freed here.
        CError::log(error);
        CError::release(error);
    }
    if (!record->process) record->excluded = true; // left out of the next pass, as if bypassed
}

void CAudioProcess::release(SChildRecord* record)
{
    for (int32_t i = 0; i < m_instances.count(); ++i)
    {
        if (m_instances[i].record != record) continue;
        if (--m_instances[i].count > 0) return;
        m_instances.removeAt(i);
        if (record->process)
        {
            record->process->disconnect();
            delete record->process;
            // Nulled so that findChildProcess returns no dangling pointer and a later acquire
            // starts from an empty slot.
            record->process = nullptr;
        }
        return;
    }
}

// --- inspection ---

const CAudioProcess::SChildRecord* CAudioProcess::findRecord(const CString& name) const
{
    SChildRecord* const* found = m_childMap.findValue(name);
    return found ? *found : nullptr;
}

CAudioProcessBase* CAudioProcess::findChildProcess(const CString& name) const
{
    const SChildRecord* record = findRecord(name);
    // Null means either an unknown name or a child without a process at present, such as one not
    // acquired.
    return record ? record->process : nullptr;
}

} // namespace ulm
