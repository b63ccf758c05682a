/*
 * Maps input channels to output channels by a routing parameter and reports how many routes each
 * group has. update() rebuilds the route table from port 0's descriptors and the parameters,
 * publishes the group counts and offers the matching output layout. process() then works from that
 * table for every block, passing single sources on and averaging several. The table keeps
 * addresses of port 0's channel records rather than of their buffers, so the buffers are looked up
 * anew in each block. With no routes, the layout and the block agree on one silent channel 0.
 */
#include "Audio/Processes/CModRouter.h"

#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/Processes/CModHandOff.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr int32_t kMaxRouting = 16;

// Element e of group 0 rounded; `missing` when the set has no such element.
int32_t routingValue(const CAudioParamStorage* v, int32_t e, int32_t missing) noexcept
{
    // A missing set, group or element yields the caller's substitute; both callers pass 0, which
    // routes nothing.
    if (!v || v->groupCount() < 1 || e >= v->elementCount(0))
        return missing;
    return roundToInt<int32_t>(v->groupValues(0)[e]);
}

// Element e of group 0, else fallback e, else 0; clamped into the groups that exist.
uint32_t groupingValue(const CAudioParamStorage* v, int32_t e) noexcept
{
    // Stays 0 when neither the group nor the fallbacks reach element e, which puts the channel in
    // group 0. After rounding, 9 becomes 7 and -2 becomes 0.
    double x = 0.0;
    if (v && v->groupCount() > 0 && e < v->elementCount(0))
        x = v->groupValues(0)[e];
    else if (v && e < v->fallbackCount())
        x = v->fallbackValues()[e];
    const int32_t g = roundToInt<int32_t>(x);
    return uint32_t(g < 0 ? 0 : g >= CModRouter::kGroups ? CModRouter::kGroups - 1 : g);
}

} // namespace

CError* CModRouter::init()
{
    const CAudioProcessDefBase* def = getDefinition();
    m_output = def && def->getAttrBool("is-output");
    m_counts = nullptr;
    // No real count is -1, so the first publishCounts() with a counts parameter sends every group,
    // those with a count of 0 included.
    for (int32_t& c : m_published)
        c = -1;
    const SAudioProcessContext* context = getContext();
    if (def && context && context->collector)
    {
        const CString& name = def->getAttrString("channel-counts-param");
        if (!name.isEmpty())
            m_counts = context->collector->findParamRemapped(name);
    }
    return nullptr;
}

void CModRouter::bindParams()
{
    bindParamAllocByIndex(0, m_routing, &m_routingMask);
    bindParamAllocByIndex(1, m_grouping, &m_groupingMask);
}

// Finds the route of an output channel or appends an empty one; null once the table is full. The
// group is not set here: rebuildRoutes() fills it in when the table is complete.
CModRouter::SRoute* CModRouter::routeFor(uint32_t code)
{
    for (int32_t i = 0; i < m_routeCount; ++i)
        if (m_routes[i].code == code)
            return &m_routes[i];
    if (m_routeCount >= kMaxRoutes)
        return nullptr;
    SRoute& route = m_routes[m_routeCount++];
    route.code = code;
    route.sourceCount = 0;
    return &route;
}

void CModRouter::rebuildRoutes()
{
    m_routeCount = 0;
    CPort* port = findPort(0);
    // A missing port counts as zero slots, which keeps both branches below from reading through
    // the null pointer.
    const uint32_t slots = port ? port->channelCount : 0;
    if (!m_output)
    {
        for (uint32_t s = 0; m_routing && s < slots; ++s)
        {
            // The routing is looked up by the slot's channel number, not by its position in the
            // port. If channels 0 and 1 both have routing value 3, they share the route with code
            // 2, which then has two sources and is averaged.
            const int32_t key = port->descriptors[s].channel;
            const int32_t v = key < 0 ? 0 : routingValue(m_routing, key, 0);
            if (v < 1 || v > kMaxRouting)
                continue;
            SRoute* route = routeFor(uint32_t(v - 1));
            if (route && port->slots[s] && route->sourceCount < kPortChannels)
                route->sources[route->sourceCount++] = port->slots[s];
        }
    }
    else
    {
        const int32_t elements = m_routing && m_routing->groupCount() > 0 ? m_routing->elementCount(0) : 0;
        for (int32_t e = 0; e < elements && e < kConnectionChannels; ++e)
        {
            const int32_t v = routingValue(m_routing, e, 0);
            if (v < 1 || v > kMaxRouting)
                continue;
            // Searches for the slot that carries the wanted internal channel. Routing value 2 at
            // element 5 looks for channel 1 and gives output 5 that slot; several outputs may name
            // the same channel, each with its own route.
            uint32_t s = 0;
            while (s < slots && port->descriptors[s].channel != v - 1)
                ++s;
            if (s == slots || !port->slots[s])
                continue;
            SRoute* route = routeFor(uint32_t(e));
            if (route && route->sourceCount == 0)
                route->sources[route->sourceCount++] = port->slots[s];
        }
    }
    int32_t n = 0;
    for (int32_t i = 0; i < m_routeCount; ++i)
    {
        // Grouping goes by the output channel's number, whichever sources feed it.
        m_routes[i].group = groupingValue(m_grouping, int32_t(m_routes[i].code));
        // Two passes sort the indices without moving the routes: source counts 2, 1, 3, 1 give the
        // order 1, 3, 0, 2.
        if (m_routes[i].sourceCount == 1)
            m_order[n++] = i;
    }
    for (int32_t i = 0; i < m_routeCount; ++i)
        if (m_routes[i].sourceCount > 1)
            m_order[n++] = i;
}

void CModRouter::publishCounts()
{
    int32_t counts[kGroups] = {};
    for (int32_t i = 0; i < m_routeCount; ++i)
        ++counts[m_routes[i].group];
    if (!m_counts)
        return;
    // Setting the parameter directly is kept for other threads. On the audio thread the change is
    // posted to the collector, which calls setCount() later.
    const bool audioThread = CAudioEnv::isAudioThread();
    for (int32_t g = 0; g < kGroups; ++g)
        if (counts[g] != m_published[g])
        {
            if (!audioThread)
                m_counts->setValue(g, nullptr, nullptr, double(counts[g]));
            else if (!m_counts->getCollector() ||
                     !m_counts->getCollector()->postNotification(&m_countsCall, uint32_t(g), double(counts[g])))
                continue; // tried again at the next update
            // Recorded only once the value was set or posted. After a failed post the old number
            // stays, so the group still differs and is sent again.
            m_published[g] = counts[g];
        }
}

void CModRouter::setCount(uint32_t group, double count)
{
    if (m_counts) m_counts->setValue(int32_t(group), nullptr, nullptr, count);
}

void CModRouter::update()
{
    // Comes first, since the counts and the layout below are both read from the new table.
    rebuildRoutes();
    SChannel layout[kMaxRoutes];
    const uint32_t latency = uint32_t(getLatency());
    uint32_t n = 0;
    // The placeholder goes into the layout only; the published counts stay 0 for every group.
    if (m_routeCount == 0)
        layout[n++] = {0, 0, latency};
    for (int32_t i = 0; i < m_routeCount; ++i)
        layout[n++] = {m_routes[i].code, m_routes[i].group, latency};
    publishCounts();
    offerOutputLayout(layout, n);
}

void CModRouter::process()
{
    processBlock();
    const uint32_t n = getBlockLength();
    if (m_routeCount == 0)
    {
        double* zero = allocAudioBuffer(getBufferLists(), int32_t(n * sizeof(double)));
        if (zero)
            std::memset(zero, 0, n * sizeof(double));
        // The last argument is true for a buffer made in this block and false for one taken from a
        // source, as in the loop below.
        handOnBuffer(*this, zero, 0, true);
    }
    for (int32_t i = 0; i < m_routeCount; ++i)
    {
        SRoute& route = m_routes[m_order[i]];
        if (route.sourceCount == 1)
        {
            SChannelRecord* source = route.sources[0];
            handOnBuffer(*this, source ? source->buffer : nullptr, route.code, false);
        }
        else
            handOnBuffer(*this, foldSources(route.sources, route.sourceCount, kInputComboAvg), route.code, true);
    }
    finishHandOff(*this);
    // The sources' buffers are read and handed on above, so the input is released last.
    releaseBlockBuffers();
}

} // namespace ulm
