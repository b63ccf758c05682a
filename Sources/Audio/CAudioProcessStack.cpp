/*
 * Runs a definition's process as a stack: each channel group on port 0 gets levels of copies,
 * where each copy feeds the one above it and the copies of the top level are the children. When
 * connections or the stack parameter change, update brings groups, then ports and channels, then
 * levels into line, and rebuilds the run order and the routes last. In a block, process hands the
 * incoming channel buffers to the lowest copies by pointer and then runs the copies from the
 * bottom level up. Copies, levels and port records belong to their group's entry; the sequence,
 * routes and feeds merely point into them.
 */
#include "Audio/CAudioProcessStack.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDef.h"
#include "Core/CError.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

// A slot can hold no copy (memory refused) or a copy without a process (creation failed). Both
// give null here, so the loops below can pass over them while the slot keeps its index.
CAudioProcessBase* processOf(const CAudioProcessStack::SCopy* copy) noexcept
{
    return copy ? copy->process : nullptr;
}

} // namespace

// --- records ---

CAudioProcessStack::SCopy::~SCopy()
{
    // The copy owns its process. Code that drops a copy while the stack goes on disconnects the
    // process first.
    delete process;
}

CAudioProcessStack::SLevel::~SLevel()
{
    for (SCopy* copy : copies)
        delete copy;
}

CAudioProcessStack::SEntry::~SEntry()
{
    for (SLevel* level : levels)
        delete level;
    for (SPortRecord* record : ports)
        delete record;
}

// --- life cycle ---

CAudioProcessStack::CAudioProcessStack()
{
    setLeaf(false);
}

CAudioProcessStack::~CAudioProcessStack()
{
    // These lists hold bare pointers into what the entries own, so they are emptied before the
    // entries go.
    m_sequence.clear();
    m_routes.clear();
    m_feeds.clear();
    for (SEntry* entry : m_entries)
        delete entry;
    m_entries.clear();
}

CError* CAudioProcessStack::init()
{
    const CAudioProcessDefBase* def = getDefinition();
    if (def && !def->getStackParam().isEmpty())
    {
        // The height is read per group at element 0, so the binding listens to every group and element: a
        // change of another group's height must reach update as well.
        listenParam(resolveProcessPath(def->getStackParam(), getFullName()), m_stackValues, &m_stackMask, true,
                    true);
        // Unless this is set, stackHeight answers 1 and the stack is a single level.
        m_bound = true;
    }
    m_sequence.clear();
    m_routes.clear();
    m_feeds.clear();
    return nullptr;
}

void CAudioProcessStack::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* copy : m_sequence)
        copy->reset();
}

void CAudioProcessStack::disconnect()
{
    // Walks the entries instead of m_sequence, so levels and copies are reached whether or not the
    // run order has been rebuilt.
    for (SEntry* entry : m_entries)
        for (SLevel* level : entry->levels)
            for (SCopy* copy : level->copies)
                if (CAudioProcessBase* p = processOf(copy))
                    p->disconnect();
    CAudioProcessBase::disconnect();
}

void CAudioProcessStack::process()
{
    processBlock();
    for (const SRoute& route : m_routes)
    {
        // The route keeps the address of the slot, not the record in it, so each block picks up
        // the record that is there now. An empty slot leaves the target without a buffer.
        const SChannelRecord* source = *route.slot;
        double* buffer = source ? source->buffer : nullptr;
        // Each target takes its own hold: a channel that feeds two copies is retained twice.
        if (buffer)
            retainPooledBlock(buffer);
        route.target->buffer = buffer;
    }
    const uint32_t length = getBlockLength();
    for (CConnection* q : m_feeds)
        q->blockLength = length;
    // Must come after the routes: the targets have to hold the buffers before the stack gives up
    // its own.
    releaseBlockBuffers();
    // Within a group the sequence runs from level 0 upwards, so a copy finds the output of the one
    // below it ready.
    for (CAudioProcessBase* copy : m_sequence)
        copy->runBlock();
}

void CAudioProcessStack::update()
{
    // A steady block ends here; the rest runs only after a change of the connections or of the
    // stack parameter.
    if (!connectionsChanged() && m_stackMask == 0)
        return;
    // Rebuilding a group's chain makes and deletes copies here by design: the pool may add chunks for it.
    CUlmMemPool::CHeapScope rebuild;
    syncEntries();
    m_sequence.clear();
    for (SEntry* entry : m_entries)
    {
        // Ports come before levels because syncPorts settles how many copies a level has, and
        // syncLevels builds new levels with that count.
        syncPorts(*entry);
        syncLevels(*entry);
        for (SLevel* level : entry->levels)
            for (SCopy* copy : level->copies)
                if (CAudioProcessBase* p = processOf(copy))
                    m_sequence.add(p);
    }
    // Routes point at connections and port slots, so they are built once the structure is final.
    rebuildRoutes();
}

// --- groups ---

void CAudioProcessStack::syncEntries()
{
    // One bit per group seen on port 0; a group that occurs on other ports alone gets no entry.
    // Each entry that stays clears its bit, so the bits left over are the new groups. With groups
    // 0 and 2 present and entries 0 and 1, entry 0 stays, entry 1 goes and group 2 is added.
    uint32_t present = 0;
    if (const CPort* port0 = findPort(0))
        for (uint32_t j = 0; j < port0->channelCount; ++j)
            present |= 1u << (port0->descriptors[j].group % uint32_t(kGroups));
    for (int32_t i = 0; i < m_entries.count();)
    {
        SEntry* entry = m_entries[i];
        if (present & (1u << entry->group))
        {
            present &= ~(1u << entry->group);
            ++i;
            continue;
        }
        removeEntry(entry);
        m_entries.removeAt(i);
    }
    for (int32_t group = 0; group < kGroups; ++group)
    {
        if (!(present & (1u << group)))
            continue;
        SEntry* entry = new SEntry;
        if (!entry)
            continue; // memory refused: the group contributes nothing until the next structure change
        entry->group = group;
        m_entries.add(entry);
    }
}

// Takes the top copies off the children, disconnects all the copies, then deletes the entry with
// everything it owns. The caller still has to take the pointer out of m_entries.
void CAudioProcessStack::removeEntry(SEntry* entry)
{
    if (!entry->levels.isEmpty())
        for (SCopy* copy : entry->levels.last()->copies)
            removeChild(processOf(copy));
    for (SLevel* level : entry->levels)
        for (SCopy* copy : level->copies)
            if (CAudioProcessBase* p = processOf(copy))
                p->disconnect();
    delete entry;
}

// --- ports and channels ---

void CAudioProcessStack::syncPorts(SEntry& entry)
{
    // Marks all records as gone; the loop below sets the mark again for each port it finds, and
    // the last loop removes the records left unmarked.
    for (SPortRecord* record : entry.ports)
        record->present = false;
    for (int32_t p = 0; p < portCount(); ++p)
    {
        CPort* port = portAt(p);
        // r indexes both entry.ports and the inputs of every level-0 copy. The two lists must grow
        // and shrink together.
        int32_t r = 0;
        while (r < entry.ports.count() && entry.ports[r]->id != port->id)
            ++r;
        if (r == entry.ports.count())
        {
            SPortRecord* record = new SPortRecord;
            if (!record)
                continue;
            record->id = port->id;
            entry.ports.add(record);
            if (!entry.levels.isEmpty())
                for (SCopy* copy : entry.levels[0]->copies)
                    if (copy)
                        copy->inputs.add(nullptr);
        }
        SPortRecord& record = *entry.ports[r];
        record.present = true;
        record.port = port;

        int32_t collected[kChannels];
        int32_t collectedCount = 0;
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            // Channels outside 0 to kChannels - 1 are ignored, and group numbers wrap at kGroups
            // just as in syncEntries.
            const SPortChannel& d = port->descriptors[j];
            if (d.channel >= 0 && d.channel < kChannels && int32_t(d.group % uint32_t(kGroups)) == entry.group)
                collected[collectedCount++] = d.channel;
        }
        auto isCollected = [&](int32_t c) {
            for (int32_t k = 0; k < collectedCount; ++k)
                if (collected[k] == c)
                    return true;
            return false;
        };
        // Lost channels are withdrawn before new ones are added. When a group without channel
        // stacking changes its one channel from 0 to 1, its count thus drops to 0 and its copy is
        // deleted and made anew.
        for (int32_t i = 0; i < record.channelCount;)
        {
            const int32_t c = record.channels[i];
            if (isCollected(c))
            {
                ++i;
                continue;
            }
            for (int32_t k = i; k + 1 < record.channelCount; ++k)
                record.channels[k] = record.channels[k + 1];
            --record.channelCount;
            withdrawChannel(entry, c);
        }
        for (int32_t k = 0; k < collectedCount; ++k)
        {
            const int32_t c = collected[k];
            // This test also drops a channel that the port lists twice: the second one finds
            // itself already in the record.
            bool listed = false;
            for (int32_t i = 0; i < record.channelCount; ++i)
                listed = listed || record.channels[i] == c;
            if (listed)
                continue;
            record.channels[record.channelCount++] = c;
            addChannel(entry, c);
        }
        syncConnections(entry, r);
    }
    // A port that left the stack takes its channels along, as if they had left the port one by one.
    for (int32_t r = 0; r < entry.ports.count();)
    {
        SPortRecord* record = entry.ports[r];
        if (record->present)
        {
            ++r;
            continue;
        }
        while (record->channelCount > 0)
            withdrawChannel(entry, record->channels[--record->channelCount]);
        // The connections must go while the record and the input slots still exist, since they are
        // found through index r.
        dropRecordConnections(entry, r);
        if (!entry.levels.isEmpty())
            for (SCopy* copy : entry.levels[0]->copies)
                if (copy && r < copy->inputs.count())
                    copy->inputs.removeAt(r);
        delete record;
        entry.ports.removeAt(r);
    }
}

// Keeps the rule that a level-0 copy has a connection for a port only while that port carries a
// channel of the group. Slots already connected stay as they are; without levels there is nothing
// to connect, and syncLevels does it later.
void CAudioProcessStack::syncConnections(SEntry& entry, int32_t r)
{
    if (entry.levels.isEmpty())
        return;
    const SPortRecord& record = *entry.ports[r];
    if (record.channelCount == 0)
    {
        dropRecordConnections(entry, r);
        return;
    }
    for (SCopy* copy : entry.levels[0]->copies)
        if (copy && copy->process && r < copy->inputs.count() && !copy->inputs[r])
            copy->inputs[r] = copy->process->addPortConnection(record.id, 0);
}

void CAudioProcessStack::dropRecordConnections(SEntry& entry, int32_t r)
{
    if (entry.levels.isEmpty())
        return;
    const uint32_t id = entry.ports[r]->id;
    for (SCopy* copy : entry.levels[0]->copies)
    {
        if (!copy || r >= copy->inputs.count() || !copy->inputs[r])
            continue;
        if (copy->process)
            copy->process->removePortConnection(id, copy->inputs[r]);
        // The slot is emptied, not removed, so the inputs still match the port records by index.
        copy->inputs[r] = nullptr;
    }
}

// Counts one more use of channel c and makes a copy if that use calls for one. A channel stack has
// a copy per distinct channel, otherwise the group's first channel makes the only copy. With
// channels 0 and 1 on one port and 1 on another, channelCount is 3, and there are two copies or
// one.
void CAudioProcessStack::addChannel(SEntry& entry, int32_t c)
{
    ++entry.channelCount;
    const bool firstUse = entry.uses[c]++ == 0;
    const bool channelStack = getDefinition() && getDefinition()->isChannelStack();
    if (!firstUse || !(channelStack || entry.channelCount == 1) || entry.copyCount >= kChannels)
        return;
    const int32_t n = entry.copyCount++;
    entry.channelToCopy[c] = n;
    entry.copyToChannel[n] = c;
    const int32_t levels = entry.levels.count();
    for (int32_t k = 0; k < levels; ++k)
    {
        // The new copy is added to each level even if it is null, so that index n means the same
        // channel from bottom to top.
        SCopy* copy = makeCopy(entry, k);
        entry.levels[k]->copies.add(copy);
        if (k == 0)
            giveInputs(entry, copy);
        else if (CAudioProcessBase* lower = processOf(entry.levels[k - 1]->copies[n]))
        {
            if (processOf(copy))
                lower->addOutputLink(copy->process, 0, 0);
        }
        if (k == levels - 1)
            addChild(processOf(copy));
    }
}

// Undoes addChannel: the copy goes with the last use of its channel in a channel stack, otherwise
// with the last channel of the group.
void CAudioProcessStack::withdrawChannel(SEntry& entry, int32_t c)
{
    --entry.channelCount;
    const bool lastUse = entry.uses[c]-- == 1;
    const bool channelStack = getDefinition() && getDefinition()->isChannelStack();
    if (!lastUse || !(channelStack || entry.channelCount == 0) || entry.copyCount == 0)
        return;
    const int32_t i = entry.channelToCopy[c];
    // Closes the gap in both maps. With copies 0, 1 and 2 for channels 0, 2 and 5, withdrawing
    // channel 2 moves channel 5 from copy 2 to copy 1 and leaves copyToChannel as 0, 5.
    for (int32_t& n : entry.channelToCopy)
        if (n > i)
            --n;
    --entry.copyCount;
    for (int32_t k = i; k < entry.copyCount; ++k)
        entry.copyToChannel[k] = entry.copyToChannel[k + 1];
    const int32_t levels = entry.levels.count();
    for (int32_t k = 0; k < levels; ++k)
    {
        SLevel& level = *entry.levels[k];
        if (i >= level.copies.count())
            continue;
        SCopy* copy = level.copies[i];
        // A top copy has to leave the children before it is deleted.
        if (k == levels - 1)
            removeChild(processOf(copy));
        deleteCopy(copy);
        level.copies.removeAt(i);
    }
}

// --- levels ---

int32_t CAudioProcessStack::stackHeight(int32_t group) const noexcept
{
    if (!m_bound)
        return 1;
    if (!m_stackValues || !m_stackValues->isFormatSet())
        return 1;
    // A parameter with a single group gives its one height to every group of the stack.
    const int32_t g = m_stackValues->isSingleGroup() ? 0 : group;
    const int32_t height = roundToInt<int32_t>(m_stackValues->getElementValue(g, 0, 1.0));
    // Negative values become 0, and a height of 0 leaves the group without copies and so without
    // children.
    return height < 0 ? 0 : height;
}

// Grows or shrinks the group to the wanted height at its upper end; the levels that stay keep
// their copies and connections.
void CAudioProcessStack::syncLevels(SEntry& entry)
{
    const int32_t h = stackHeight(entry.group);
    const int32_t l = entry.levels.count();
    if (h == l)
        return;
    // The top level is about to change, so its copies stop being children here; those of the new
    // top level take their place at the end.
    if (l > 0)
        for (SCopy* copy : entry.levels.last()->copies)
            removeChild(processOf(copy));
    if (h < l)
    {
        if (h > 0)
        {
            // Cuts the links between the highest level that stays and the lowest that goes. From
            // height 3 to 1 these are the links from level 0 to level 1; levels 1 and 2 are then
            // disconnected as a whole before any of them is deleted.
            const SLevel& below = *entry.levels[h - 1];
            const SLevel& above = *entry.levels[h];
            for (int32_t i = 0; i < below.copies.count() && i < above.copies.count(); ++i)
                if (processOf(below.copies[i]) && processOf(above.copies[i]))
                    below.copies[i]->process->removeOutputLink(above.copies[i]->process, 0, 0);
        }
        for (int32_t k = h; k < l; ++k)
            for (SCopy* copy : entry.levels[k]->copies)
                if (CAudioProcessBase* p = processOf(copy))
                    p->disconnect();
        while (entry.levels.count() > h)
        {
            delete entry.levels.last();
            entry.levels.removeLast();
        }
    }
    else
    {
        for (int32_t k = l; k < h; ++k)
        {
            SLevel* level = new SLevel;
            if (!level)
                break; // memory refused: fewer levels now, the next update tries again
            for (int32_t i = 0; i < entry.copyCount; ++i)
            {
                SCopy* copy = makeCopy(entry, k);
                level->copies.add(copy);
                if (k == 0)
                {
                    // Only makes the empty slots, one per port record; the connections follow
                    // below once the level is in place.
                    if (copy)
                        for (int32_t r = 0; r < entry.ports.count(); ++r)
                            copy->inputs.add(nullptr);
                }
                else if (CAudioProcessBase* lower = processOf(entry.levels[k - 1]->copies[i]))
                {
                    if (processOf(copy))
                        lower->addOutputLink(copy->process, 0, 0);
                }
            }
            // Added before the next round, which looks up its lower copies in entry.levels[k - 1].
            entry.levels.add(level);
        }
    }
    if (entry.levels.isEmpty())
        return;
    // Needed only when level 0 is new; otherwise its copies already have their connections.
    if (l == 0)
        for (SCopy* copy : entry.levels[0]->copies)
            for (int32_t r = 0; copy && copy->process && r < entry.ports.count(); ++r)
                if (entry.ports[r]->channelCount > 0 && !copy->inputs[r])
                    copy->inputs[r] = copy->process->addPortConnection(entry.ports[r]->id, 0);
    // If memory ran out before any level was added, this puts the children of the old top level
    // back.
    for (SCopy* copy : entry.levels.last()->copies)
        addChild(processOf(copy));
}

// Can return null, or a copy without a process when there is no definition or creation fails;
// callers must allow for both.
CAudioProcessStack::SCopy* CAudioProcessStack::makeCopy(const SEntry& entry, int32_t level)
{
    SCopy* copy = new SCopy;
    if (!copy || !getDefinition())
        return copy;
    // The definition is only read through the creator; it takes it as it takes every definition.
    auto& def = const_cast<CAudioProcessDefBase&>(*getDefinition());
    CError* error = CAudioProcessDefBase::createProcess(def, copy->process, &getFullName(), getContext(),
                                                       uint32_t(entry.group), uint32_t(level), getBufferLists(),
                                                       true, false);
    if (error)
    {
        // The error is logged and released here instead of being passed on, and a process left by
        // the failed creation is deleted. The copy stays as a silent place holder, so the other
        // copies keep their indices.
        CError::log(error);
        CError::release(error);
        delete copy->process;
        copy->process = nullptr;
    }
    return copy;
}

void CAudioProcessStack::giveInputs(const SEntry& entry, SCopy* copy)
{
    if (!copy)
        return;
    // Adds one slot per port record, in record order and null where the port has no channel of the
    // group, which keeps index r valid for the new copy.
    for (const SPortRecord* record : entry.ports)
        copy->inputs.add(copy->process && record->channelCount > 0 ? copy->process->addPortConnection(record->id, 0)
                                                                   : nullptr);
}

void CAudioProcessStack::deleteCopy(SCopy* copy)
{
    // Disconnecting first takes the process out of its links to the levels next to it before it is
    // deleted.
    if (CAudioProcessBase* p = processOf(copy))
        p->disconnect();
    delete copy;
}

// --- routes ---

void CAudioProcessStack::rebuildRoutes()
{
    m_routes.clear();
    m_feeds.clear();
    const bool channelStack = getDefinition() && getDefinition()->isChannelStack();
    for (const SEntry* entry : m_entries)
    {
        if (entry->levels.isEmpty())
            continue;
        const SLevel& level0 = *entry->levels[0];
        // Only level 0 is fed from the ports; the levels above get their input through the links
        // between copies.
        for (int32_t r = 0; r < entry->ports.count(); ++r)
        {
            const SPortRecord& record = *entry->ports[r];
            for (int32_t i = 0; i < level0.copies.count(); ++i)
            {
                const SCopy* copy = level0.copies[i];
                CConnection* q = copy && r < copy->inputs.count() ? copy->inputs[r] : nullptr;
                if (!q)
                    continue;
                // A copy of a channel stack takes the record's channels that map to it, and no stale one.
                int32_t channels[kChannels];
                int32_t count = 0;
                // With channels 0 and 1 on the port, a channel stack offers 0 to copy 0 and 1 to
                // copy 1, while a plain stack offers both to its one copy.
                for (int32_t k = 0; k < record.channelCount; ++k)
                    if (!channelStack || entry->channelToCopy[record.channels[k]] == i)
                        channels[count++] = record.channels[k];
                offer(q, *entry, record, channels, count);
                // Listed even when no channel was offered, so that process still gives the
                // connection its block length.
                m_feeds.add(q);
            }
        }
    }
}

// Describes the given channels to the connection and adds a route for each one that the connection
// then has. A channel without a matching descriptor in the port is left out.
void CAudioProcessStack::offer(CConnection* q, const SEntry& entry, const SPortRecord& record,
                               const int32_t* channels, int32_t count)
{
    SChannel layout[kChannels];
    SChannelRecord* const* slots[kChannels];
    uint32_t n = 0;
    const CPort* port = record.port;
    for (int32_t k = 0; k < count && port; ++k)
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            const SPortChannel& d = port->descriptors[j];
            if (d.channel != channels[k] || int32_t(d.group % uint32_t(kGroups)) != entry.group)
                continue;
            layout[n] = {uint32_t(channels[k]), uint32_t(entry.group), uint32_t(getLatency())};
            slots[n++] = &port->slots[j];
            // The first descriptor that matches wins, so a channel is laid out once even if the
            // port lists it twice.
            break;
        }
    // The layout has to be set first, because channelFor looks up the targets that it defines.
    setConnectionLayout(q, layout, n, getSampleRate());
    for (uint32_t k = 0; k < n; ++k)
        if (SConnectionChannel* target = q->channelFor(layout[k].code))
            m_routes.add({target, slots[k]});
}

// --- inspection ---

CAudioProcessBase* CAudioProcessStack::copyAt(int32_t entry, int32_t level, int32_t copy) const noexcept
{
    // Null stands both for an index out of range and for a copy without a process.
    if (entry < 0 || entry >= m_entries.count())
        return nullptr;
    const SEntry& e = *m_entries[entry];
    if (level < 0 || level >= e.levels.count() || copy < 0 || copy >= e.levels[level]->copies.count())
        return nullptr;
    return processOf(e.levels[level]->copies[copy]);
}

} // namespace ulm
