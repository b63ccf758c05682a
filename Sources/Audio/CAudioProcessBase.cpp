/*
 * Builds and undoes the wiring between processes, and binds each process to its parameters,
 * aliases and filters. A link makes a connection that the consumer's port owns; the producer
 * borrows the pointer and pushes its channel layout through it. A layout that differs raises the
 * consumer's change counter, which marks its inputs for re-evaluation. A container hands its
 * output links down to its children, or relays from port 0 while it has none, so the first child
 * added and the last one removed switch between the two. Full name, definition and context have to
 * be set before parameters are bound.
 */
#include "Audio/CAudioProcessBase.h"

#include <algorithm>
#include <iterator>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CError.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

// --- connections and ports ---

CAudioProcessBase::CConnection::CConnection(uint32_t output, uint32_t* counter) noexcept
    : sourceOutput(output), consumerCounter(counter)
{
}

// The array holds raw pointers, so the delays are deleted here. A process that goes on running
// must already have dropped them from m_delays, as dropConnection does; otherwise reset would
// follow dangling pointers.
CAudioProcessBase::CConnection::~CConnection()
{
    trimDelays(0);
}

// Shortens from the end, so the delays that stay keep their positions: with 5 entries and a count
// of 3, entries 4 and 3 go. A count at or above the present size changes nothing, and null entries
// are harmless to delete.
void CAudioProcessBase::CConnection::trimDelays(int32_t count) noexcept
{
    while (delays.count() > count)
    {
        delete delays.last();
        delays.removeLast();
    }
}

CAudioProcessBase::CPort::CPort(uint32_t portId) noexcept : id(portId) {}

// Frees the incoming connections only. The port's links point at connections owned by other
// processes' ports; disconnect is what undoes those.
CAudioProcessBase::CPort::~CPort()
{
    while (!connections.isEmpty())
    {
        delete connections.last();
        connections.removeLast();
    }
}

bool CAudioProcessBase::CPort::deleteConnection(CConnection* connection) noexcept
{
    const int32_t i = connections.indexOf(connection);
    // A pointer the port does not hold is left undeleted, so the caller still has it after a false
    // result.
    if (i < 0)
        return false;
    connections.removeAt(i);
    delete connection;
    return true;
}

// --- life cycle ---

CAudioProcessBase::CAudioProcessBase()
{
    // Port 0 exists from the start because a childless container relays through it.
    if (CPort* port0 = findOrCreatePort(0))
        port0->layoutChanges = 1;
}

CAudioProcessBase::~CAudioProcessBase()
{
    // Subscriptions go first: the parameters were given addresses inside this object, such as
    // m_paramsChanged, and must not use them once it is going away.
    for (CAudioParamListenerLink* link : m_links)
        if (link && link->param)
            link->param->removeListener(link);
    m_links.clear();
    // One release per recorded name balances the one addAlias that addRemap made for it, so a name
    // entered twice is released twice. The names are needed here, hence m_remapNames is cleared
    // only further down.
    if (m_context && m_context->collector)
        for (const CString* name : m_remapNames)
            m_context->collector->releaseAlias(*name);
    m_unboundMasks.clear();
    freeTimers();
    // Out of their inputs' lists first: another thread may be running them until then.
    for (CAudioParamFilter* filter : m_filters)
        filter->detach();
    while (!m_filters.isEmpty())
    {
        delete m_filters.last();
        m_filters.removeLast();
    }
    m_remapNames.clear();
    while (!m_ports.isEmpty())
    {
        delete m_ports.last();
        m_ports.removeLast();
    }
}

void CAudioProcessBase::freeTimers() noexcept
{
    for (STimer* chunk : m_timerChunks)
        CUlmMemAllocator::deallocate(chunk);
    m_timerChunks.clear();
    // These three lists run through records inside the chunks just freed, so they have to be
    // emptied together with them.
    m_freeTimers = m_activeHead = m_activeTail = nullptr;
}

void CAudioProcessBase::setContext(SAudioProcessContext* context) noexcept
{
    m_context = context;
    m_pool = context ? context->pool : nullptr;
}

const CString& CAudioProcessBase::getFullName() const noexcept
{
    // The name is borrowed from whoever called setFullName and must stay alive as long as it can
    // be read here; before it is set, an empty string stands in.
    return m_fullName ? *m_fullName : emptyString();
}

CError* CAudioProcessBase::init()
{
    return nullptr;
}

void CAudioProcessBase::reset()
{
    for (CLinkDelay* delay : m_delays)
        delay->line.reset();
}

void CAudioProcessBase::update() {}

void CAudioProcessBase::process() {}

void CAudioProcessBase::bindParams() {}

void CAudioProcessBase::disconnect()
{
    // Output links go while the children are still listed, because a container undoes them by
    // passing the removal on to each child. Every removal takes out the entry just read, so the
    // loop ends.
    while (!m_outputLinks.isEmpty())
    {
        const SOutputLink link = m_outputLinks[0];
        removeOutputLink(link.destination, link.destinationPort, link.sourceOutput);
    }
    m_children.clear();
    // What remains are links made directly on ports. Their connections are deleted through the
    // destination that owns them, and the list is cleared in one go since its connection pointers
    // are dead by then.
    for (CPort* port : m_ports)
    {
        for (const SPortLink& link : port->links)
            link.destination->dropConnection(link.destinationPort, link.connection);
        port->links.clear();
    }
    rebuildForwardList();
}

// --- wiring ---

CAudioProcessBase::CPort* CAudioProcessBase::findPort(uint32_t id) const noexcept
{
    for (CPort* port : m_ports)
        if (port->id == id)
            return port;
    return nullptr;
}

CAudioProcessBase::CPort* CAudioProcessBase::findOrCreatePort(uint32_t id)
{
    if (CPort* port = findPort(id))
        return port;
    CPort* port = new CPort(id);
    if (port)
        m_ports.add(port);
    return port;
}

CAudioProcessBase::CConnection* CAudioProcessBase::addPortConnection(uint32_t portId, uint32_t sourceOutput)
{
    CPort* port = findOrCreatePort(portId);
    if (!port)
        return nullptr;
    // The connection keeps the address of this process's counter, so a producer can report a
    // layout change without knowing the consumer. The address stays valid because the connection
    // lives in a port of the same process.
    CConnection* q = new CConnection(sourceOutput, &m_changeCounter);
    if (!q)
        return nullptr;
    port->connections.add(q);
    rebuildInputList();
    return q;
}

// A null or unknown q deletes nothing, yet the counter is still raised and the input list rebuilt.
// The list must be rebuilt in any case where q was deleted, as it holds the same pointers.
void CAudioProcessBase::dropConnection(uint32_t portId, CConnection* q)
{
    CPort* port = findOrCreatePort(portId);
    if (port && q && port->connections.contains(q))
    {
        // A reset before the next re-evaluation must not reach the connection's delays.
        for (CLinkDelay* delay : q->delays)
            if (const int32_t i = m_delays.indexOf(delay); i >= 0)
                m_delays.removeAt(i);
        port->deleteConnection(q);
    }
    raiseChangeCounter();
    rebuildInputList();
}

void CAudioProcessBase::addOutputLink(CAudioProcessBase* destination, uint32_t destinationPort,
                                      uint32_t sourceOutput)
{
    if (!destination)
        return;
    m_outputLinks.add({destination, destinationPort, sourceOutput});
    // The leaf flag has to be settled before the first link is made: removeOutputLink reads it
    // again to choose how to undo the link.
    if (m_leaf)
    {
        // The table grows with the links, so every link keeps its connection at its own position.
        CConnection* q = destination->addPortConnection(destinationPort, sourceOutput);
        m_outputConnections.add(q);
        if (q)
            setConnectionLayout(q, m_outputLayout, m_outputLayoutCount, m_outputRate);
    }
    else if (m_children.isEmpty())
        addPortLink(0, destination, destinationPort);
    else
        for (CAudioProcessBase* child : m_children)
            child->addOutputLink(destination, destinationPort, sourceOutput);
}

void CAudioProcessBase::removeOutputLink(CAudioProcessBase* destination, uint32_t destinationPort,
                                         uint32_t sourceOutput)
{
    // The three values identify a link; of equal links the first is removed. For a leaf, i also
    // finds the matching connection, which is null if memory was refused when the link was made.
    const int32_t i = m_outputLinks.indexOf({destination, destinationPort, sourceOutput});
    if (i < 0)
        return;
    m_outputLinks.removeAt(i);
    if (m_leaf)
    {
        CConnection* q = i < m_outputConnections.count() ? m_outputConnections[i] : nullptr;
        destination->dropConnection(destinationPort, q);
        if (i < m_outputConnections.count())
            m_outputConnections.removeAt(i);
    }
    else if (m_children.isEmpty())
        removePortLink(0, destination, destinationPort);
    else
        for (CAudioProcessBase* child : m_children)
            child->removeOutputLink(destination, destinationPort, sourceOutput);
}

void CAudioProcessBase::addPortLink(uint32_t portId, CAudioProcessBase* destination, uint32_t destinationPort)
{
    CPort* port = findOrCreatePort(portId);
    if (!port || !destination)
        return;
    // A relay has no output numbers of its own, so the connection is made for output 0 whatever
    // output the original link named.
    CConnection* q = destination->addPortConnection(destinationPort, 0);
    if (!q)
        return;
    port->links.add({destination, destinationPort, q});
    SChannel layout[kPortChannels];
    // The call that fills layout is itself an argument, so the array is complete before
    // setConnectionLayout reads it.
    setConnectionLayout(q, layout, portLayout(*port, layout), m_sampleRate);
    rebuildForwardList();
}

void CAudioProcessBase::removePortLink(uint32_t portId, CAudioProcessBase* destination, uint32_t destinationPort)
{
    // Only looks the port up, since making one merely to remove a link from it would be pointless.
    CPort* port = findPort(portId);
    if (!port)
        return;
    int32_t i = 0;
    while (i < port->links.count() &&
           !(port->links[i].destination == destination && port->links[i].destinationPort == destinationPort))
        ++i;
    if (i == port->links.count())
        return;
    destination->dropConnection(destinationPort, port->links[i].connection);
    port->links.removeAt(i);
    if (port->id != 0 && port->connections.isEmpty() && port->links.isEmpty())
        raiseChangeCounter(); // the port goes at the next re-evaluation
    rebuildForwardList();
}

void CAudioProcessBase::addChild(CAudioProcessBase* child)
{
    if (!child)
        return;
    m_children.add(child);
    // With the first child the container stops relaying, so its own port 0 links are taken down
    // before the child gets the same destinations; otherwise each would be fed twice.
    if (m_children.count() == 1)
        for (const SOutputLink& link : m_outputLinks)
            removePortLink(0, link.destination, link.destinationPort);
    for (const SOutputLink& link : m_outputLinks)
        child->addOutputLink(link.destination, link.destinationPort, link.sourceOutput);
}

void CAudioProcessBase::removeChild(CAudioProcessBase* child)
{
    const int32_t i = m_children.indexOf(child);
    if (i < 0)
        return;
    // The child's links are undone before it leaves the list. Once no child is left, port 0 takes
    // over the remaining output links again.
    for (const SOutputLink& link : m_outputLinks)
        child->removeOutputLink(link.destination, link.destinationPort, link.sourceOutput);
    m_children.removeAt(i);
    if (m_children.isEmpty())
        for (const SOutputLink& link : m_outputLinks)
            addPortLink(0, link.destination, link.destinationPort);
}

void CAudioProcessBase::setConnectionLayout(CConnection* q, const SChannel* layout, uint32_t n, double rate)
{
    if (!q)
        return;
    if (n > uint32_t(kConnectionChannels))
        n = kConnectionChannels;
    // Rate, count and every channel must match exactly, in order. Offering the same layout again
    // therefore costs the consumer no re-evaluation, while the same channels in another order
    // count as a change.
    bool same = q->sampleRate == rate && q->channelCount == n;
    for (uint32_t i = 0; same && i < n; ++i)
    {
        const SConnectionChannel& c = q->channels[i];
        same = c.channel == int32_t(layout[i].code & 15) && c.output == int32_t(layout[i].code >> 4) &&
               c.group == layout[i].group && c.latency == layout[i].latency;
    }
    if (same)
        return;
    ++*q->consumerCounter;
    q->sampleRate = rate;
    q->channelCount = n;
    // Codes the new layout drops must not reach records past its end, which no block releases.
    std::fill(std::begin(q->table), std::end(q->table), nullptr);
    for (uint32_t i = 0; i < n; ++i)
    {
        SConnectionChannel& c = q->channels[i];
        // Code 18 splits into channel 2 (18 & 15) of output 1 (18 >> 4) and is found through
        // table[18]. Code 35 would become channel 3 of output 2 but get no table entry, since the
        // table ends at 31.
        c.channel = int32_t(layout[i].code & 15);
        c.output = int32_t(layout[i].code >> 4);
        c.group = layout[i].group;
        c.latency = layout[i].latency;
        if (layout[i].code < uint32_t(kConnectionChannels))
            q->table[layout[i].code] = &c;
    }
}

void CAudioProcessBase::offerOutputLayout(const SChannel* layout, uint32_t n)
{
    offerOutputLayout(layout, n, m_sampleRate);
}

void CAudioProcessBase::offerOutputLayout(const SChannel* layout, uint32_t n, double rate)
{
    if (n > uint32_t(kConnectionChannels))
        n = kConnectionChannels;
    // The layout is stored as well as offered, so a link added later receives it from
    // addOutputLink. Links and layout can come in either order.
    for (uint32_t i = 0; i < n; ++i)
        m_outputLayout[i] = layout[i];
    m_outputLayoutCount = n;
    m_outputRate = rate;
    for (CConnection* q : m_outputConnections)
        setConnectionLayout(q, m_outputLayout, m_outputLayoutCount, m_outputRate);
}

uint32_t CAudioProcessBase::portLayout(const CPort& port, SChannel* layout) noexcept
{
    // The code is the bare channel number, which places every relayed channel in output 0. The
    // caller's array needs room for kPortChannels entries.
    for (uint32_t j = 0; j < port.channelCount; ++j)
        layout[j] = {uint32_t(port.descriptors[j].channel), port.descriptors[j].group, port.descriptors[j].latency};
    return port.channelCount;
}

void CAudioProcessBase::offerPort(CPort& port)
{
    SChannel layout[kPortChannels];
    const uint32_t n = portLayout(port, layout);
    for (const SPortLink& link : port.links)
        setConnectionLayout(link.connection, layout, n, m_sampleRate);
}

// Returns the address of the slot rather than the record in it, so a caller that keeps it sees
// whatever record the slot points at later. The descriptors decide the match, by channel number
// and group together.
CAudioProcessBase::SChannelRecord* const* CAudioProcessBase::findPortChannel(uint32_t portId, int32_t channel,
                                                                             uint32_t group) const noexcept
{
    const CPort* port = findPort(portId);
    if (!port)
        return nullptr;
    for (uint32_t j = 0; j < port->channelCount; ++j)
        if (port->descriptors[j].channel == channel && port->descriptors[j].group == group)
            return &port->slots[j];
    return nullptr;
}

void CAudioProcessBase::rebuildInputList()
{
    m_inputs.clear();
    for (CPort* port : m_ports)
        for (CConnection* q : port->connections)
            m_inputs.add(q);
}

void CAudioProcessBase::rebuildForwardList()
{
    // Each entry copies the port's channel count, so the list has to be rebuilt when that count
    // changes as well as when links do.
    m_forwards.clear();
    for (CPort* port : m_ports)
        for (const SPortLink& link : port->links)
            m_forwards.add({link.connection, port, port->channelCount});
}

// --- parameters ---

const CAudioParamStorage& CAudioProcessBase::emptyValues() noexcept
{
    static const CAudioParamStorage empty{};
    return empty;
}

void CAudioProcessBase::bindParamAllocByIndex(int32_t index, const CAudioParamStorage*& values, uint32_t* mask)
{
    if (!m_definition)
        return;
    if (const CAudioParamAllocDef* alloc = m_definition->findAlloc(index))
        bindParamAlloc(*alloc, values, mask);
}

void CAudioProcessBase::bindParamAlloc(const CAudioParamAllocDef& alloc, const CAudioParamStorage*& values,
                                       uint32_t* mask)
{
    CAudioParamCollector* collector = m_context ? m_context->collector : nullptr;
    const CString& paramName = alloc.getParamName();
    // A process named "a.b" with a parameter "gain" looks up "a.b.gain".
    const CString name = getFullName() + CString(".") + paramName;
    const bool live = collector && (collector->isRemapped(name) ||
                                    (m_definition && m_definition->hasGlobalParam(paramName)));
    if (live)
    {
        CAudioParam* param = collector->findParamRemapped(name);
        // An index of -1 subscribes to all groups or elements; otherwise the process's own indices
        // are used, so they must be set before binding.
        CAudioParamListenerLink* link = param->addListener(
            values, &m_paramsChanged, mask, alloc.usesAllGroups() ? -1 : int32_t(m_groupIndex),
            alloc.usesAllElements() ? -1 : int32_t(m_index));
        if (link)
            m_links.insertAt(0, link);
        return;
    }
    const CAudioParamDef* declared = m_definition ? m_definition->findParamDef(paramName) : nullptr;
    // The values point straight into the definition, which must therefore outlive this process.
    values = declared ? &declared->getInfo().defaults : &emptyValues();
    m_unboundMasks.add(mask);
}

void CAudioProcessBase::listenParam(const CString& name, const CAudioParamStorage*& values, uint32_t* mask,
                                    bool allGroups, bool allElements)
{
    CAudioParamCollector* collector = m_context ? m_context->collector : nullptr;
    // Without a collector values and mask stay as they were, and the mask does not join the
    // unbound ones, unlike in bindParamAlloc.
    if (!collector)
        return;
    CAudioParam* param = collector->findParamRemapped(name);
    CAudioParamListenerLink* link = param->addListener(values, &m_paramsChanged, mask,
                                                       allGroups ? -1 : int32_t(m_groupIndex),
                                                       allElements ? -1 : int32_t(m_index));
    if (link)
        m_links.insertAt(0, link);
}

void CAudioProcessBase::addRemap(const CString& name, const CString& target)
{
    if (!m_context || !m_context->collector)
        return;
    m_context->collector->addAlias(name, target);
    m_remapNames.add(name);
}

CError* CAudioProcessBase::createFilter(const CAudioParamFilterDef& definition, const CString& prefix)
{
    CAudioParamFilter* filter = definition.createFilter();
    if (!filter)
        return nullptr; // memory refused: the process runs without it
    // The prefix is appended as it stands, with no separator: "a.b" and ".x" give "a.b.x".
    const CString base = prefix.isEmpty() ? getFullName() : getFullName() + prefix;
    CPtrArray<CString> sources, destinations;
    for (const CString* name : definition.getSourceNames())
        sources.add(resolveProcessPath(*name, base));
    for (const CString* name : definition.getDestinationNames())
        destinations.add(resolveProcessPath(*name, base));
    if (CError* error = filter->init(&definition, m_context ? m_context->collector : nullptr, sources, destinations))
    {
        delete filter;
        return ULM_ERROR_PASS(error, "Audio/CAudioProcessBase", getFullName());
    }
    // Runs before the filter is added, so only filters that passed init and ran once are ever in
    // m_filters.
    filter->update();
    m_filters.add(filter);
    return nullptr;
}

} // namespace ulm
