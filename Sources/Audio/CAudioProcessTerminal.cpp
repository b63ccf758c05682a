/*
 * Runs the DSP modules of one graph leaf and crossfades between two modules when a smooth
 * parameter changes. The update step does the structural work: it matches modules to the channels
 * of port 0, turns changed allocation masks into marks on modules, and starts or retires fades. It
 * leaves behind two pointer lists, the modules to run and the output records to send, and the
 * block step works from these. In a block the modules run first, fading pairs are then mixed into
 * one buffer per channel, and the results go to the output connections by reference. Any change of
 * modules must therefore renew the lists before the next block.
 */
#include "Audio/CAudioProcessTerminal.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDef.h"
#include "Core/Rounding.h"

namespace ulm
{

namespace
{

// The floor in seconds for the fade length read in init. At 48000 Hz it gives 4.8 samples, which
// update rounds to 5.
constexpr double kMinCrossfade = 0.0001;

using SFadeState = CAudioProcessTerminalBase::SFadeState;

// Two channels' fades side by side: their recurrences are independent chains that overlap.
void fadePair(SFadeState* s, const double* a0, const double* b0, double* d0, const double* a1,
              const double* b1, double* d1, uint32_t m) noexcept
{
    double c0 = s[0].c, p0 = s[0].previous, c1 = s[1].c, p1 = s[1].previous;
    const double k0 = s[0].k, k1 = s[1].k;
    for (uint32_t j = 0; j < m; ++j)
    {
        // The two weights add up to 1: c = 0.5 gives a alone, c = 0 gives half of each, c = -0.5
        // gives b alone. The caller passes the old module as a and the new one as b.
        d0[j] = (c0 + 0.5) * a0[j] + (0.5 - c0) * b0[j];
        d1[j] = (c1 + 0.5) * a1[j] + (0.5 - c1) * b1[j];
        // The cosine recurrence: next = 2 cos(x) * current - previous, so no cosine is computed
        // per sample. With a fade of 4 samples k is 1.4142, and from c = 0.5, previous = 0.3536
        // the values run 0.5, 0.3536, 0, -0.3536.
        const double n0 = k0 * c0 - p0;
        const double n1 = k1 * c1 - p1;
        p0 = c0;
        c0 = n0;
        p1 = c1;
        c1 = n1;
    }
    // Written back because a fade may span several blocks, and the next call goes on from here.
    s[0] = {c0, p0, k0};
    s[1] = {c1, p1, k1};
}

} // namespace

// A module has one holder at a time: a record's module, a record's previous, or the spares. That
// is why these deletes never meet the same module twice, and why code that parks a module must
// also clear the pointer it came from.
CAudioProcessTerminalBase::~CAudioProcessTerminalBase()
{
    for (SModuleRecord* record : m_records)
    {
        delete record->module;
        delete record->previous;
        delete record;
    }
    for (CAudioModule* module : m_spares)
        delete module;
}

// --- life cycle ---

CError* CAudioProcessTerminalBase::init()
{
    const CAudioProcessDefBase* def = getDefinition();
    m_allocs.clear();
    m_highestIndex = -1;
    if (def)
    {
        // Listener links keep the addresses of the entries: the table is sized once, then bound.
        m_allocs.setSize(int32_t(def->getAllocMap().count()));
        int32_t i = 0;
        for (const auto& node : def->getAllocMap())
        {
            SAllocEntry& entry = m_allocs[i++];
            entry.index = node.key;
            entry.smooth = node.value->isSmoothUpdate();
            entry.allGroups = node.value->usesAllGroups();
            if (entry.index > m_highestIndex) m_highestIndex = entry.index;
        }
        // This pass walks the same map in the same order, so node i meets the entry filled for it
        // above.
        i = 0;
        for (const auto& node : def->getAllocMap())
        {
            SAllocEntry& entry = m_allocs[i++];
            bindParamAlloc(*node.value, entry.values, &entry.mask);
        }
    }
    m_blockModules.clear();
    m_blockListChanged = false;
    m_xfadeLength = def ? def->getAttrDouble("xfade-length") : 0.0;
    // Written as a negated comparison so that a NaN length also falls back to the minimum.
    if (!(m_xfadeLength >= kMinCrossfade)) m_xfadeLength = kMinCrossfade;
    return nullptr;
}

void CAudioProcessTerminalBase::reset()
{
    CAudioProcessBase::reset();
    // The timers hold addresses of the records' finished flags, so they are cancelled before the
    // fades they belong to are dropped.
    cancelTimers();
    *paramsChangedFlag() = 0;
    for (SModuleRecord* record : m_records)
        record->module->reset();
    endAllFades();
    // The block list still names the old modules endAllFades has just parked. Rebuilding here
    // takes them out without waiting for the next update.
    rebuildBlockList();
}

// --- modules ---

CAudioModule* CAudioProcessTerminalBase::obtainModule(SModuleRecord& record)
{
    // Leaves record.module usable, or null when memory is refused. Callers come with a null
    // module, having moved any earlier one elsewhere. Group, channel, inputs, records and the call
    // to init are left to them.
    delete record.module;
    record.module = nullptr;
    if (!m_spares.isEmpty())
    {
        record.module = m_spares.last();
        m_spares.removeLast();
        // At rest, as a new one: a module that finds itself running on its first read keeps its levels (a
        // structure change), and the levels it was parked with belong to another time.
        record.module->reset();
        return record.module;
    }
    CAudioModule* module = createModule(record);
    if (!module) return nullptr;
    // Done once in a module's life: spares stay within this terminal, so a reused one still has
    // these links.
    module->owner = this;
    module->kernelContext = getContext() ? getContext()->pool : nullptr;
    module->pool = getBufferLists();
    module->element = getIndex();
    // Indexed by allocation index, not by position in m_allocs: indices 0 and 5 need 6 entries.
    // Without allocations the highest index is -1 and the table is empty.
    module->changedTable.setSize(m_highestIndex + 1);
    module->bindParams();
    record.module = module;
    return module;
}

// Accepts null, so fades can be ended on records that have none. The module is left as it is;
// obtainModule resets it when it is taken out again.
void CAudioProcessTerminalBase::park(CAudioModule* module)
{
    if (module) m_spares.add(module);
}

// Does not touch m_fading or m_blockModules, which may still refer to the record and its old
// module. The caller has to update the first and flag the second for a rebuild.
void CAudioProcessTerminalBase::endFade(SModuleRecord& record)
{
    record.fading = false;
    record.fadeAgain = false;
    record.stateCount = 0;
    park(record.previous);
    record.previous = nullptr;
}

void CAudioProcessTerminalBase::endAllFades()
{
    for (SModuleRecord* record : m_records)
        endFade(*record);
    m_fading.clear();
    m_blockListChanged = true;
}

// Matches the records to port 0 and keeps the modules whose channel is still there, so their
// processing state carries on. Fades must have ended before the call: a record removed here gives
// up its current module only, and a previous one would be lost with it.
void CAudioProcessTerminalBase::rebuildModules()
{
    CPort* port = findPort(0);
    // A missing port counts as zero channels, so the loops below do not dereference it. In
    // per-channel mode that parks each module.
    const uint32_t channels = port ? port->channelCount : 0;
    CArray<SModuleRecord*, 16> fresh;
    if (getDefinition() && getDefinition()->isTerminalWhole())
    {
        if (m_records.isEmpty())
        {
            SModuleRecord* record = new SModuleRecord;
            if (record && obtainModule(*record))
            {
                record->module->group = getGroupIndex();
                record->module->channel = -1;
                m_records.add(record);
                fresh.add(record);
            }
            else
                delete record;
        }
        if (!m_records.isEmpty())
        {
            CAudioModule& m = *m_records[0]->module;
            // Modules hold the address of the slot, not of the record in it, so they see whatever
            // the slot holds in a later block.
            m.inputCount = channels;
            for (uint32_t j = 0; j < channels; ++j)
                m.inputs[j] = &port->slots[j];
        }
    }
    else
    {
        // Modules whose channel left port 0 are parked; the others follow their channel's group.
        for (int32_t r = 0; r < m_records.count();)
        {
            SModuleRecord* record = m_records[r];
            uint32_t j = 0;
            while (j < channels && port->descriptors[j].channel != record->module->channel)
                ++j;
            if (j < channels)
            {
                record->module->group = port->descriptors[j].group;
                ++r;
                continue;
            }
            // Deleting a record does not delete its module, so the module is parked first. If the
            // channels go from 0, 1, 2 to 1, 2, 5, the module of channel 0 is parked here and
            // taken up again below for channel 5.
            park(record->module);
            record->module = nullptr;
            delete record;
            // No step forward here, since another record now stands at r.
            m_records.removeAt(r);
        }
        for (uint32_t j = 0; j < channels; ++j)
        {
            const int32_t number = port->descriptors[j].channel;
            // A channel number listed twice on the port finds itself held the second time and gets
            // a single module.
            bool held = false;
            for (const SModuleRecord* record : m_records)
                held = held || record->module->channel == number;
            if (held) continue;
            SModuleRecord* record = new SModuleRecord;
            if (!record || !obtainModule(*record))
            {
                // Without memory the channel has no module for now; the next rebuild tries it
                // again.
                delete record;
                continue;
            }
            record->module->group = port->descriptors[j].group;
            record->module->channel = number;
            m_records.add(record);
            fresh.add(record);
        }
        for (SModuleRecord* record : m_records)
        {
            CAudioModule& m = *record->module;
            m.inputCount = 1;
            for (uint32_t j = 0; j < channels; ++j)
                if (port->descriptors[j].channel == m.channel) m.inputs[0] = &port->slots[j];
        }
    }
    for (SModuleRecord* record : m_records)
    {
        CAudioModule& m = *record->module;
        m.sampleRate = getSampleRate();
        m.inputLatency = uint32_t(getLatency());
        // The starting assumption is one output per input, with the same channel and group and the
        // terminal's own latency. A module can then change its records, which is why startFade
        // compares them after the first read.
        m.recordCount = m.inputCount;
        for (uint32_t i = 0; i < m.recordCount; ++i)
        {
            const SChannelRecord* in = *m.inputs[i];
            m.records[i].channel = in ? uint32_t(in->channel) : 0;
            m.records[i].group = in ? in->group : 0;
            m.records[i].latency = uint32_t(getLatency());
        }
    }
    // Comes last because init may rely on the rate, inputs and records set above. Modules that
    // were kept are not initialised again.
    for (SModuleRecord* record : fresh)
        record->module->init();
    m_blockListChanged = true;
}

void CAudioProcessTerminalBase::markModule(CAudioModule& module, int32_t index) noexcept
{
    // An index outside the table or an entry without a flag is skipped, yet the module still
    // counts as changed and is read.
    if (index >= 0 && index < module.changedTable.count() && module.changedTable[index])
        *module.changedTable[index] = 1;
    module.changed = 1;
}

void CAudioProcessTerminalBase::clearMarks(CAudioModule& module) noexcept
{
    for (uint8_t* changed : module.changedTable)
        if (changed) *changed = 0;
    module.changed = 0;
    module.initialRead = 0;
}

void CAudioProcessTerminalBase::readMarked(CAudioModule& module)
{
    // The marks must outlast this call, as they tell the module what to read; they are cleared
    // after it.
    module.readParams();
    clearMarks(module);
}

// Returns true when a fade is running. False means either that memory was refused and the old
// module stays, or that the new module took over at once because its channels differ.
bool CAudioProcessTerminalBase::startFade(SModuleRecord& record)
{
    // When one fade follows another, the module from the finished fade is parked first and
    // obtainModule gets it straight back. Going from A to B and then to a third state reuses A, so
    // no memory is needed.
    park(record.previous);
    record.previous = record.module;
    record.module = nullptr;
    CAudioModule* old = record.previous;
    CAudioModule* fresh = obtainModule(record);
    if (!fresh)
    {
        // Memory refused: the old module stays.
        record.module = old;
        record.previous = nullptr;
        return false;
    }
    m_channelRecordsChanged = true;
    m_blockListChanged = true;

    fresh->group = old->group;
    fresh->channel = old->channel;
    fresh->sampleRate = old->sampleRate;
    fresh->inputLatency = old->inputLatency;
    fresh->inputCount = old->inputCount;
    for (uint32_t i = 0; i < old->inputCount; ++i)
        fresh->inputs[i] = old->inputs[i];
    fresh->recordCount = old->inputCount;
    for (uint32_t i = 0; i < fresh->recordCount; ++i)
    {
        const SChannelRecord* in = *fresh->inputs[i];
        fresh->records[i].channel = in ? uint32_t(in->channel) : 0;
        fresh->records[i].group = in ? in->group : 0;
        fresh->records[i].latency = fresh->inputLatency;
    }
    // The order matters: init first, then each flag set together with initialRead, so that the
    // read takes in the complete parameter state and not just what changed.
    fresh->init();
    for (uint8_t* changed : fresh->changedTable)
        if (changed) *changed = 1;
    fresh->initialRead = 1;
    fresh->changed = 1;
    readMarked(*fresh);

    // Latency is left out on purpose. A difference there can be bridged by the wait below and only
    // needs the layout offered again.
    bool same = fresh->recordCount == old->recordCount;
    for (uint32_t i = 0; same && i < fresh->recordCount; ++i)
        same = fresh->records[i].channel == old->records[i].channel &&
               fresh->records[i].group == old->records[i].group;
    if (!same)
    {
        // Nothing to fade between: the new module takes over, and its channels are offered again.
        park(record.previous);
        record.previous = nullptr;
        record.fading = false;
        m_layoutChanged = true;
        return false;
    }
    uint32_t latest = 0;
    for (uint32_t i = 0; i < fresh->recordCount; ++i)
    {
        if (fresh->records[i].latency != old->records[i].latency) m_layoutChanged = true;
        if (fresh->records[i].latency > latest) latest = fresh->records[i].latency;
    }
    record.fading = true;
    record.finished = 0;
    record.fadeAgain = false;
    // The states start at n = 0 of 0.5 cos(n x). The value before it is 0.5 cos(x), written here
    // as a sine, and the recurrence needs both.
    const double x = std::numbers::pi / double(m_xfadeSamples);
    record.stateCount = int32_t(fresh->recordCount);
    for (int32_t i = 0; i < record.stateCount; ++i)
        record.states[i] = {0.5, 0.5 * std::sin(std::numbers::pi / 2.0 - x), 2.0 * std::cos(x)};
    // The new module's output lags by its extra latency, so the old one plays alone for that long.
    // With 100 samples at the input and 164 at the new module's output, the wait is 64.
    const int64_t wait = int64_t(latest) - int64_t(getLatency());
    record.wait = wait > 0 ? int32_t(wait) : 0;
    record.fadeRemaining = m_xfadeSamples;
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 1.0;
    // Covers wait and fade together: 64 + 480 samples at 48000 Hz are about 11.3 ms. The flag it
    // sets tells update to retire the old module; mixFade counts its samples separately.
    startTimer(double(record.wait + record.fadeRemaining) / rate, &record.finished);
    *paramsChangedFlag() = 1;
    return true;
}

// --- update ---

void CAudioProcessTerminalBase::update()
{
    if (connectionsChanged())
    {
        endAllFades();
        rebuildModules();
        m_layoutChanged = true;
        // The pending timers point at flags inside records, and rebuildModules may just have
        // deleted some of those.
        cancelTimers();
        *paramsChangedFlag() = 0;
        m_xfadeSamples = roundToInt<int32_t>(getSampleRate() * m_xfadeLength);
        if (m_xfadeSamples < 1) m_xfadeSamples = 1; // a fade is at least one sample
        for (SModuleRecord* record : m_records)
        {
            CAudioModule& m = *record->module;
            for (uint8_t* changed : m.changedTable)
                if (changed) *changed = 1;
            m.initialRead = 1;
            m.changed = 1;
            readMarked(m);
        }
    }
    else
    {
        // One smooth allocation among the changed ones makes the whole update smooth for each
        // changed module.
        bool smooth = getDefinition() && getDefinition()->isSmoothUpdate();
        bool any = false;
        for (const SAllocEntry& entry : m_allocs)
        {
            if (entry.mask == 0) continue;
            any = true;
            smooth = smooth || entry.smooth;
            const bool valid = entry.values && entry.values->isFormatSet();
            for (SModuleRecord* record : m_records)
            {
                CAudioModule& m = *record->module;
                // The mask has one bit per group. With mask binary 1010, modules of groups 1 and 3
                // are marked and group 2 is not. Values without a format or with a single group
                // use bit 0 for each module.
                const uint32_t bit = valid && !entry.values->isSingleGroup() ? (m.group & 31) : 0;
                if (entry.allGroups || (entry.mask >> bit) & 1) markModule(m, entry.index);
            }
        }
        if (any)
        {
            if (!smooth)
            {
                for (SModuleRecord* record : m_records)
                    if (record->module->changed) readMarked(*record->module);
            }
            else
            {
                for (SModuleRecord* record : m_records)
                {
                    if (!record->module->changed) continue;
                    if (record->fading)
                    {
                        // A running fade is not disturbed; the change is only noted. Which
                        // parameter changed need not be kept, because the module of the follow-up
                        // fade reads them all.
                        record->fadeAgain = true;
                        record->module->changed = 0;
                    }
                    else if (startFade(*record))
                        m_fading.add(record);
                }
            }
            for (SModuleRecord* record : m_records)
                clearMarks(*record->module);
        }
    }

    for (int32_t i = 0; i < m_fading.count();)
    {
        SModuleRecord& record = *m_fading[i];
        // Fades started above in this same update have finished at 0 and stay in the list.
        if (!record.finished)
        {
            ++i;
            continue;
        }
        record.finished = 0;
        if (record.fadeAgain)
        {
            record.fadeAgain = false;
            // On success the record keeps its place in m_fading for the next fade. Otherwise it
            // leaves the list below, since it no longer has an old module to mix.
            if (startFade(record))
            {
                ++i;
                continue;
            }
        }
        else
            endFade(record);
        m_blockListChanged = true;
        m_fading.removeAt(i);
    }

    // updateLayout also rebuilds the channel records, so it settles both flags. The lighter branch
    // serves a fade with an unchanged layout: the connections stay valid, but the pointers must
    // move to the new module's records.
    if (m_layoutChanged)
    {
        m_layoutChanged = false;
        m_channelRecordsChanged = false;
        updateLayout();
    }
    else if (m_channelRecordsChanged)
    {
        m_channelRecordsChanged = false;
        rebuildChannelRecords();
    }
    // Done after the fades are settled, so the list holds no module parked in this update.
    if (m_blockListChanged) rebuildBlockList();
}

void CAudioProcessTerminalBase::rebuildChannelRecords()
{
    // Takes the records of current modules only, as a fade's mix ends up in the new module's
    // buffers. The cap also keeps updateLayout within its fixed array.
    m_channelRecords.clear();
    for (SModuleRecord* record : m_records)
        for (uint32_t i = 0; i < record->module->recordCount; ++i)
            if (m_channelRecords.count() < kConnectionChannels)
                m_channelRecords.add(&record->module->records[i]);
}

void CAudioProcessTerminalBase::updateLayout()
{
    rebuildChannelRecords();
    SChannel layout[kConnectionChannels];
    uint32_t n = 0;
    for (const CAudioModule::SOutputChannel* c : m_channelRecords)
        layout[n++] = {c->channel, c->group, c->latency};
    offerOutputLayout(layout, n);
}

void CAudioProcessTerminalBase::rebuildBlockList()
{
    m_blockListChanged = false;
    m_blockModules.clear();
    for (SModuleRecord* record : m_records)
    {
        m_blockModules.add(record->module);
        if (record->fading && record->previous) m_blockModules.add(record->previous);
    }
}

// --- the block ---

void CAudioProcessTerminalBase::process()
{
    processBlock();
    if (!m_blockModules.isEmpty())
    {
        const uint32_t n = getBlockLength();
        for (CAudioModule* module : m_blockModules)
        {
            module->blockLength = n;
            module->process();
        }
        // Mixing starts once the modules have all run, because it needs the output of both sides.
        for (SModuleRecord* record : m_fading)
        {
            CAudioModule& fresh = *record->module;
            CAudioModule& old = *record->previous;
            double* out[CAudioModule::kMaxRecords] = {};
            bool complete = true;
            for (uint32_t i = 0; i < fresh.recordCount; ++i)
            {
                out[i] = allocAudioBuffer(getBufferLists(), int32_t(n * sizeof(double)));
                // One missing buffer leaves the whole record unmixed. The wait and fade counters
                // belong to the record, so its channels have to advance together.
                complete = complete && out[i] && fresh.records[i].buffer && old.records[i].buffer;
            }
            if (complete) mixFade(*record, out, n);
            for (uint32_t i = 0; i < fresh.recordCount; ++i)
            {
                if (!complete)
                {
                    // Memory refused: the new module's output goes on unmixed.
                    releasePooledBlock(out[i]);
                    releasePooledBlock(old.records[i].buffer);
                    old.records[i].buffer = nullptr;
                    continue;
                }
                // Both source references go and the mix takes the new module's place, so
                // handOutputs needs no knowledge of fades.
                releasePooledBlock(old.records[i].buffer);
                releasePooledBlock(fresh.records[i].buffer);
                old.records[i].buffer = nullptr;
                fresh.records[i].buffer = out[i];
            }
        }
        handOutputs();
    }
    releaseBlockBuffers();
}

void CAudioProcessTerminalBase::mixFade(SModuleRecord& record, double* const* out, uint32_t n) noexcept
{
    const CAudioModule& fresh = *record.module;
    const CAudioModule& old = *record.previous;
    const int32_t channels = int32_t(fresh.recordCount);
    // Splits the block wherever the phase changes. With a wait of 64, a fade of 480 and blocks of
    // 256, the first block has 64 old samples and 192 faded, the second 256 faded, the third 32
    // faded and 224 new.
    uint32_t p = 0;
    while (p < n)
    {
        uint32_t m;
        if (record.wait > 0)
        {
            m = n - p < uint32_t(record.wait) ? n - p : uint32_t(record.wait);
            record.wait -= int32_t(m);
            for (int32_t i = 0; i < channels; ++i)
                std::memcpy(out[i] + p, old.records[i].buffer + p, m * sizeof(double));
        }
        else if (record.fadeRemaining > 0)
        {
            m = n - p < uint32_t(record.fadeRemaining) ? n - p : uint32_t(record.fadeRemaining);
            record.fadeRemaining -= int32_t(m);
            // Channels two at a time: their recurrences are independent chains.
            int32_t i = 0;
            for (; i + 1 < channels; i += 2)
                fadePair(record.states + i, old.records[i].buffer + p, fresh.records[i].buffer + p,
                         out[i] + p, old.records[i + 1].buffer + p, fresh.records[i + 1].buffer + p,
                         out[i + 1] + p, m);
            // The last channel of an odd count has no partner and is mixed alone.
            if (i < channels)
                mixHalfCosine(record.states[i].c, record.states[i].previous, record.states[i].k,
                              old.records[i].buffer + p, fresh.records[i].buffer + p, out[i] + p, int32_t(m));
        }
        else
        {
            // Past the end of the fade the new output is copied unchanged until update drops the
            // old module.
            m = n - p;
            for (int32_t i = 0; i < channels; ++i)
                std::memcpy(out[i] + p, fresh.records[i].buffer + p, m * sizeof(double));
        }
        p += m;
    }
}

void CAudioProcessTerminalBase::handOutputs()
{
    const CArray<CConnection*, 16>& connections = getOutputConnections();
    const uint32_t n = getBlockLength();
    for (CAudioModule::SOutputChannel* c : m_channelRecords)
    {
        // The record gives up its buffer before it is shared. With two connections carrying the
        // channel the count goes from 1 to 3 and back to 2; with none, the release below returns
        // the buffer to the pool.
        double* buffer = c->buffer;
        c->buffer = nullptr;
        if (!buffer) continue;
        // Every connection that carries the channel holds one reference; the module's own goes.
        for (CConnection* q : connections)
            if (SConnectionChannel* target = q ? q->channelFor(c->channel) : nullptr)
            {
                retainPooledBlock(buffer);
                target->buffer = buffer;
            }
        releasePooledBlock(buffer);
    }
    // Set on each connection, including those that received no buffer in this block.
    for (CConnection* q : connections)
        if (q) q->blockLength = n;
}

// --- further ports ---

void CAudioProcessTerminalBase::readPortSamples(SChannelRecord* const** out,
                                                const CAudioModule::SOutputChannel* wanted, int32_t count,
                                                uint32_t portId) const noexcept
{
    const CPort* port = findPort(portId);
    for (int32_t w = 0; w < count; ++w)
    {
        out[w] = nullptr;
        if (!port) continue;
        // Only the low four bits are compared, so a wanted channel 17 looks for channel 1.
        const int32_t number = int32_t(wanted[w].channel & 15);
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            const SPortChannel& d = port->descriptors[j];
            if (d.group != wanted[w].group) continue;
            if (d.channel == number)
            {
                out[w] = &port->slots[j];
                break;
            }
            // The search goes on after this, so a later exact match still replaces it. Wanting
            // channel 3 of a group that has only 0 and 1 ends on the slot of whichever is listed
            // last.
            if (count == 1) out[w] = &port->slots[j]; // the last of the group, unless one matches both
        }
    }
}

} // namespace ulm
