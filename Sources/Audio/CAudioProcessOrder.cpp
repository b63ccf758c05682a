// The processing order of a container: which links are on, their resolution through nodes, pruning of
// children not fed from the container's input, connections made and broken, and the order of the children.
#include "Audio/CAudioProcess.h"

#include "Audio/CAudioProcessDef.h"
#include "Core/CObject.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm
{

namespace
{

// Key of the link group that is on whatever the link states hold: the state test in orderProcesses
// accepts it before it searches m_linkStates.
constexpr int32_t kNoStateLinks = -1;

} // namespace

void CAudioProcess::rebuildSequence()
{
    // The graph rebuild makes and deletes processes here, on the audio thread too, by design: the pool may add
    // chunks and large blocks for it.
    CUlmMemPool::CHeapScope rebuild;
    // Exclusions last for one rebuild. Clearing them here gives a child that was left out last
    // time a new try, for instance once the link that closed a cycle has gone.
    for (SChildRecord* record : m_childList)
        record->excluded = false;
    // A pass that excludes a child (its process failed, or it sits on a cycle) is followed by one without it;
    // every pass excludes at least one more child, so this ends.
    for (int32_t pass = 0; pass <= m_childList.count(); ++pass)
        if (!rebuildOnce()) break;
}

// One pass works as a diff: it recounts the wanted links, then connects and disconnects just the
// difference to what is in place. True means that the pass excluded a child, so the order it gave
// must be built again without that child.
bool CAudioProcess::rebuildOnce()
{
    for (const auto& node : m_childMap)
        for (SLinkEntry& entry : node.value->entries)
        {
            // The old count moves to previous and tells whether the link is connected now; active
            // restarts at 0 and counts the wanted uses. A link that ends with previous 1 and
            // active 0 is broken, one with 0 and 1 is made, one with 1 and 2 is left alone.
            entry.previous = entry.active;
            entry.active = 0;
        }
    for (SLinkEntry& entry : m_output.entries)
    {
        entry.previous = entry.active;
        entry.active = 0;
    }
    orderProcesses();
    prune();

    // Exclusions only grow within a rebuild, so their count tells whether this pass added one.
    const auto excludedCount = [this]
    {
        int32_t n = 0;
        for (const SChildRecord* record : m_childList)
            n += record->excluded ? 1 : 0;
        return n;
    };
    const int32_t excludedBefore = excludedCount();
    // Nodes carry no connections of their own: resolveNode has already turned the links through
    // them into direct links between processes, so there is nothing to apply for them.
    for (const auto& node : m_childMap)
        if (!node.value->node) applyLinks(node.value);
    applyLinks(&m_output);

    if (m_removals > 0)
    {
        // Removed children are deleted only now. orderProcesses gives an inactive record no link,
        // so applyLinks has just taken off those it still had. The index stays put after a removal
        // because the next record moves into the slot.
        for (int32_t i = 0; i < m_childList.count();)
        {
            SChildRecord* record = m_childList[i];
            if (record->active)
            {
                ++i;
                continue;
            }
            for (auto* node = m_childMap.first(); node; node = m_childMap.next(node))
                if (node->value == record)
                {
                    m_childMap.erase(node);
                    break;
                }
            m_childList.removeAt(i);
            for (int32_t k = 0; k < m_instances.count(); ++k)
                if (m_instances[k].record == record) m_instances.removeAt(k);
            delete record->process;
            delete record;
        }
        m_removals = 0;
    }

    placeAll();

    return excludedCount() > excludedBefore;
}

// The state is asked for this container's own index, so one state can bypass in one container and
// not in another. An id without a state counts as not bypassed.
bool CAudioProcess::bypassed(int32_t id) const
{
    SAudioProcessBypassState* const* state = m_bypassMap.findValue(id);
    return state && (*state)->holds(int32_t(getIndex()));
}

// An excluded child is treated like a bypassed one, which keeps it out of the automatic chain and
// of the declared links alike.
bool CAudioProcess::recordBypassed(const SChildRecord* record) const
{
    return record->excluded || (record->def && bypassed(record->def->getBypassStateId()));
}

CAudioProcess::SChildRecord* CAudioProcess::findActive(const CString& name) const
{
    SChildRecord* const* found = m_childMap.findValue(name);
    if (!found || !(*found)->active || recordBypassed(*found)) return nullptr;
    return *found;
}

// A link wanted twice, say directly and through a node, stays one entry with active 2, so it is
// connected once. A new entry starts with previous 0, which makes applyLinks connect it.
void CAudioProcess::addEntry(SChildRecord* record, SChildRecord* source, uint32_t sourceOutput, uint32_t port)
{
    for (SLinkEntry& entry : record->entries)
        if (entry.source == source && entry.sourceOutput == sourceOutput && entry.port == port)
        {
            ++entry.active;
            return;
        }
    record->entries.add({source, sourceOutput, port, 1, 0});
}

void CAudioProcess::orderProcesses()
{
    auto* def = dynamic_cast<const CAudioProcessDef*>(getDefinition());
    if (!def) return;
    if (def->isAutoLinks())
    {
        CArray<SChildRecord*, 8> chain;
        for (SChildRecord* record : m_childList)
            if (record->active && record->def && !record->def->isOutOfOrder() && !recordBypassed(record))
                chain.add(record);
        const int32_t n = chain.count();
        // The links into nodes are entered first, because resolveNode reads a node's entries. For
        // the chain A, node N, B this stores A at N; the next loop then links the container's
        // input to A and, through N, A to B.
        for (int32_t k = 0; k < n; ++k)
            if (chain[k]->node) addEntry(chain[k], k == 0 ? nullptr : chain[k - 1], 0, 0);
        for (int32_t k = 0; k < n; ++k)
        {
            if (chain[k]->node) continue;
            if (k == 0)
                addEntry(chain[k], nullptr, 0, 0);
            else if (!chain[k - 1]->node)
                addEntry(chain[k], chain[k - 1], 0, 0);
            else
                resolveNode(chain[k - 1], chain[k], 0);
        }
        if (n > 0)
        {
            if (!chain[n - 1]->node)
                addEntry(&m_output, chain[n - 1], 0, 0);
            else
                resolveNode(chain[n - 1], &m_output, 0);
        }
    }

    const auto stateActive = [this](int32_t id)
    {
        if (id == kNoStateLinks) return true;
        for (const SLinkStateRecord* record : m_linkStates)
            if (record->state.value == id) return true;
        return false;
    };
    for (const auto& group : def->getLinkMap())
    {
        if (!stateActive(group.key)) continue;
        // Pass 0 takes the links that end at a node, pass 1 the others, so that a node's inputs
        // are complete before a link out of it is resolved, whatever the order of the definitions.
        for (int32_t pass = 0; pass < 2; ++pass)
            for (const CAudioProcessLinkDef* link : group.value)
            {
                bool skip = false;
                for (int32_t id : link->getBypassStateIds())
                    skip = skip || bypassed(id);
                // As a source, "*" is the container's input, held as a null source; as a
                // destination it is the output record. A link from input straight to output is
                // skipped.
                const bool srcAll = link->getSrcName() == "*";
                const bool dstAll = link->getDstName() == "*";
                if (skip || (srcAll && dstAll)) continue;
                SChildRecord* source = srcAll ? nullptr : findActive(link->getSrcName());
                SChildRecord* destination = dstAll ? &m_output : findActive(link->getDstName());
                if ((!srcAll && !source) || !destination) continue;
                if ((pass == 0) != destination->node) continue;
                const uint32_t srcPort = uint32_t(link->getSrcPort() < 0 ? 0 : link->getSrcPort());
                const uint32_t dstPort = uint32_t(link->getDstPort() < 0 ? 0 : link->getDstPort());
                if (pass == 1 && source && source->node)
                    resolveNode(source, destination, dstPort);
                else
                    addEntry(destination, source, srcPort, dstPort);
            }
    }
}

// Gives the destination a direct link from each process that feeds the node, following nodes
// behind nodes. The container's input is passed on to a child but not to the output, as with a
// declared link between the two.
void CAudioProcess::resolveNode(SChildRecord* node, SChildRecord* destination, uint32_t port)
{
    if (node->onPath) return; // a loop of nodes: what is already being resolved adds nothing
    node->onPath = true;
    for (int32_t i = 0; i < node->entries.count(); ++i)
    {
        const SLinkEntry entry = node->entries[i];
        if (entry.active < 1) continue;
        if (entry.source && entry.source->node)
            resolveNode(entry.source, destination, port);
        else if (entry.source)
            addEntry(destination, entry.source, 0, port);
        else if (destination != &m_output)
            addEntry(destination, nullptr, 0, port);
    }
    // The mark covers the current path only, so a node reached by two separate routes is resolved
    // for both.
    node->onPath = false;
}

void CAudioProcess::prune()
{
    for (SChildRecord* record : m_childList)
    {
        if (!record->active || record->node) continue;
        // Follow the first port-0 link that is on back towards the container's input; a record seen twice is
        // a loop and counts as not fed.
        ++m_visit;
        bool fed = false;
        for (SChildRecord* at = record; at;)
        {
            if (at->visit == m_visit) break;
            at->visit = m_visit;
            const SLinkEntry* next = nullptr;
            for (const SLinkEntry& entry : at->entries)
                if (entry.active >= 1 && entry.port == 0)
                {
                    next = &entry;
                    break;
                }
            if (!next) break;
            if (!next->source)
            {
                fed = true;
                break;
            }
            at = next->source;
        }
        // A child fed at port 1 alone counts as not fed too and loses that link as well.
        if (!fed)
            for (SLinkEntry& entry : record->entries)
                entry.active = 0;
    }
}

// Brings the connections of one record in line with the counts, breaking old links before making
// new ones. Each connected link holds one acquire on its destination and one on its source, if it
// has one, and gives both back when it is broken.
void CAudioProcess::applyLinks(SChildRecord* record)
{
    const bool toOutput = record == &m_output;
    CArray<SLinkEntry, 2>& entries = record->entries;
    int32_t i = 0;
    while (i < entries.count())
    {
        const SLinkEntry entry = entries[i];
        if (entry.active >= 1)
        {
            ++i;
            continue;
        }
        entries.removeAt(i);
        if (entry.previous < 1) continue;
        SChildRecord* source = entry.source;
        if (!source)
            removePortLink(entry.sourceOutput, record->process, entry.port);
        else
        {
            // A link to the output is no port link: it makes the source process a child of the
            // container.
            if (source->process && toOutput)
                removeChild(source->process);
            else if (source->process && record->process)
                source->process->removeOutputLink(record->process, entry.port, entry.sourceOutput);
            release(source);
        }
        release(record);
    }
    for (i = 0; i < entries.count(); ++i)
    {
        const SLinkEntry entry = entries[i];
        if (entry.previous >= 1) continue;
        acquire(record);
        SChildRecord* source = entry.source;
        if (source)
        {
            // The source is acquired before its process is used for the connection.
            acquire(source);
            if (toOutput)
                addChild(source->process);
            else if (source->process && record->process)
                source->process->addOutputLink(record->process, entry.port, entry.sourceOutput);
        }
        else if (record->process)
            addPortLink(entry.sourceOutput, record->process, entry.port);
    }
}

// Sweeps over the instances until a sweep places nothing; a record is ready once all its sources
// have a position. With B listed before A and a link from A to B, the first sweep places A at 0,
// the second B at 1, the third ends the loop.
void CAudioProcess::placeAll()
{
    m_sequence.clear();
    for (SInstance& instance : m_instances)
        instance.record->position = -1;
    m_output.position = -1;
    bool placedAny = true;
    while (placedAny)
    {
        placedAny = false;
        for (SInstance& instance : m_instances)
        {
            SChildRecord* record = instance.record;
            if (record->position >= 0) continue;
            bool ready = true;
            for (const SLinkEntry& entry : record->entries)
                ready = ready && (!entry.source || entry.source->position >= 0);
            if (!ready) continue;
            // A record without a process gets a position but no slot in the sequence, so it does
            // not hold up the children behind it.
            record->position = m_sequence.count();
            if (record != &m_output && record->process) m_sequence.add(record->process);
            placedAny = true;
        }
    }
    bool unplaced = false;
    // What is left sits on a cycle or behind one. Excluding it makes rebuildOnce report true, and
    // the next pass orders the rest.
    for (SInstance& instance : m_instances)
        if (instance.record->position < 0 && instance.record != &m_output)
        {
            unplaced = true;
            instance.record->excluded = true;
        }
    if (unplaced) CObject::logWithContext(CString("process seq err"), getFullName());
}

} // namespace ulm
