// The block step of every process: re-evaluation of connections, parameter masks and timers, link delays,
// combination of inputs and forwarding.
#include <cstdlib>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDef.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/Rounding.h"
#include "dsp-primitives/VectorKernels.h"

namespace ulm {

namespace {

constexpr int32_t kDelayPageSize = 1024;
constexpr double kDelayFadeSeconds = 0.015;
constexpr double kSettledGain = 0.5; // the tap's gain when no fade runs

// The size goes to the allocator in bytes, so 512 samples ask for 4096. Callers must expect null.
double* newBuffer(SSampleBufferSlot* lists, uint32_t samples)
{
    return lists ? allocAudioBuffer(lists, int32_t(samples * sizeof(double))) : nullptr;
}

} // namespace

// --- per block ---

void CAudioProcessBase::runBlock()
{
    // The counter is read before process() runs, because applyConnectionChanges() resets it to
    // zero; the scope then covers the whole call.
    CUlmMemPool::CHeapScope build(m_changeCounter > 0);
    process();
}

void CAudioProcessBase::processBlock()
{
    // Without inputs the length is 0: link delays then return at once, and running timers do not
    // advance.
    m_blockLength = m_inputs.isEmpty() ? 0 : m_inputs[0]->blockLength;

    bool connectionsApplied = false;
    if (m_changeCounter > 0)
    {
        // Connections changed: the links and their delays are rebuilt here, and may take from the system heap.
        CUlmMemPool::CHeapScope rebuild;
        connectionsApplied = applyConnectionChanges();
        if (connectionsApplied)
        {
            m_connectionsChanged = true;
            m_refresh = true;
            updateParams();
        }
    }
    // updateParams() may leave m_paramsChanged set while timers run, so without the first test a
    // block with applied changes would update twice and count its length twice.
    if (!connectionsApplied && m_paramsChanged)
        updateParams();

    // Delays come before the folding: applyLinkDelay() may swap a record's buffer, and the stack
    // below points at those same records.
    for (CLinkDelay* delay : m_delays)
        applyLinkDelay(delay);

    // Each descriptor of the list takes its sources from the top of the stack.
    const int32_t mode = m_definition ? m_definition->getInputCombo() : kInputComboSum;
    // Descriptors were put at the front of the list while their sources were pushed at the end of
    // the stack, so the list head matches the stack top. With A pushing 2 sources and then B
    // pushing 3, the list is B, A; top goes from 5 to 2 for B, then to 0 for A.
    SConnectionChannel** top = m_combineStack.data() + m_combineStack.count();
    for (SPortChannel* d = m_combineList; d; d = d->next)
    {
        top -= d->sources;
        d->buffer = foldSources(reinterpret_cast<SChannelRecord**>(top), d->sources, mode);
    }

    for (const SForward& f : m_forwards)
    {
        for (uint32_t j = 0; j < f.channelCount; ++j)
        {
            const SChannelRecord* source = f.port->slots[j];
            if (!source || source->channel < 0)
                continue;
            SConnectionChannel* target = f.connection->channelFor(uint32_t(source->channel));
            if (!target)
                continue;
            // Each target holds its own reference, so several forwards share one buffer without
            // copying. A null buffer is passed on as null, which foldSources() skips.
            if (source->buffer)
                retainPooledBlock(source->buffer);
            target->buffer = source->buffer;
        }
        f.connection->blockLength = m_blockLength;
    }
}

// The returned reference belongs to the caller; null means that no source had a buffer or memory
// was refused. With five sources, 4, 3 and 2 are held, 1 folds all four into a running buffer, 0
// is held second, and a two-input kernel finishes.
double* CAudioProcessBase::foldSources(SChannelRecord** top, int32_t n, int32_t mode)
{
    // Sources come from the last connection backwards; three are held, a fourth folds all four into a running
    // buffer that then counts as one held source.
    const bool max = mode == kInputComboMax;
    SCombineAccumulator acc;
    acc.lists = m_lists;
    acc.count = m_blockLength;
    SVectorOpContext op;
    op.count = int32_t(m_blockLength);
    for (int32_t i = n - 1; i >= 0; --i)
    {
        const double* source = top[i]->buffer;
        if (!source)
            continue; // a producer that gave no buffer adds nothing
        if (acc.heldCount < 3)
        {
            // Held sources are borrowed; only held[0] can be owned, as the running buffer, and
            // ownsFirst records that.
            acc.held[acc.heldCount++] = const_cast<double*>(source);
            continue;
        }
        double* running = newBuffer(m_lists, m_blockLength);
        if (!running)
            continue;
        op.d = running;
        op.a = acc.held[0];
        op.b = acc.held[1];
        op.c = acc.held[2];
        op.e = source;
        max ? vecMax4(&op) : vecAdd4(&op);
        // The old running buffer was an input of the kernel just called, so it is released only
        // afterwards.
        if (acc.ownsFirst)
            releasePooledBlock(acc.held[0]);
        acc.held[0] = running;
        acc.heldCount = 1;
        acc.ownsFirst = true;
    }
    if (acc.heldCount == 0)
        return nullptr;
    // The mean counts sources without a buffer too: with n = 4 and one missing, three are summed
    // and scaled by 0.25. This comes before the single-source case because one held buffer must
    // still be scaled.
    if (mode == kInputComboAvg)
        return combineInputs(acc, 1.0 / double(n));
    if (acc.heldCount == 1)
    {
        if (acc.ownsFirst)
            return acc.held[0];
        // A single source that gave a buffer: share it.
        retainPooledBlock(acc.held[0]);
        return acc.held[0];
    }
    double* result = newBuffer(m_lists, m_blockLength);
    if (result)
    {
        op.d = result;
        op.a = acc.held[0];
        op.b = acc.held[1];
        op.c = acc.held[2];
        // After a fold held[2] can still point at a source already added, so the count and not the
        // pointer chooses the kernel.
        if (acc.heldCount == 3)
            max ? vecMax3(&op) : vecAdd3(&op);
        else
            max ? vecMax(&op) : vecAdd(&op);
    }
    if (acc.ownsFirst)
        releasePooledBlock(acc.held[0]);
    return result;
}

double* CAudioProcessBase::combineInputs(SCombineAccumulator& acc, double scale)
{
    double* result = newBuffer(acc.lists, acc.count);
    if (result && acc.heldCount > 0)
    {
        const int32_t n = int32_t(acc.count);
        const double* a = acc.held[0];
        // Entries past heldCount may be left over from a fold; as null pointers they let the
        // kernel choice below test b and c.
        const double* b = acc.heldCount > 1 ? acc.held[1] : nullptr;
        const double* c = acc.heldCount > 2 ? acc.held[2] : nullptr;
        if (acc.squared)
        {
            for (int32_t k = 0; k < n; ++k)
            {
                double sum = a[k];
                if (b)
                    sum += b[k] * b[k];
                if (c)
                    sum += c[k] * c[k];
                result[k] = scale * sum;
            }
        }
        else
        {
            SVectorOpContext op;
            op.count = n;
            op.s = scale;
            op.d = result;
            op.a = a;
            op.b = b;
            op.c = c;
            c ? vecAdd3Scaled(&op) : b ? vecAddScaled(&op) : vecMulScalar(&op);
        }
    }
    if (acc.ownsFirst && acc.heldCount > 0)
    {
        releasePooledBlock(acc.held[0]);
        // The accumulator is the caller's, so the cleared flag keeps the buffer from being
        // released again.
        acc.ownsFirst = false;
    }
    return result;
}

// Gives back the combined buffers from foldSources() and the references that forwarding put into
// the input channels. A channel with one source is not in the combine list, so only the second
// loop releases its buffer.
void CAudioProcessBase::releaseBlockBuffers()
{
    for (SPortChannel* d = m_combineList; d; d = d->next)
        releasePooledBlock(d->buffer);
    for (CConnection* q : m_inputs)
        for (uint32_t i = 0; i < q->channelCount; ++i)
            releasePooledBlock(q->channels[i].buffer);
}

// --- re-evaluation of the connections ---

bool CAudioProcessBase::applyConnectionChanges()
{
    m_changeCounter = 0;
    const double oldRate = m_sampleRate;
    const int32_t oldLatency = m_latency;
    m_latency = 0;
    m_combineList = nullptr;
    m_combineStack.clear();
    bool changed = false;
    bool rateTaken = false;

    for (int32_t p = 0; p < m_ports.count();)
    {
        CPort* port = m_ports[p];
        // Port 0 stays even when nothing is attached. After a removal p is not advanced, since the
        // next port has moved into this index.
        if (port->id != 0 && port->connections.isEmpty() && port->links.isEmpty())
        {
            delete port;
            m_ports.removeAt(p);
            changed = true;
            continue;
        }
        // The rate comes from the first connection of the first port that has one; with no
        // connections the old rate stays.
        if (!rateTaken && !port->connections.isEmpty())
        {
            m_sampleRate = port->connections[0]->sampleRate;
            rateTaken = true;
        }
        // Channels are packed into slots by ascending number: when channel 0 is absent, channel 1
        // takes slot 0.
        uint32_t found = 0;
        for (int32_t number = 0; number < kPortChannels; ++number)
        {
            SConnectionChannel* first = nullptr;
            int32_t records = 0;
            for (CConnection* q : port->connections)
                for (uint32_t i = 0; i < q->channelCount; ++i)
                {
                    SConnectionChannel& c = q->channels[i];
                    if (c.channel != number || c.output != int32_t(q->sourceOutput))
                        continue;
                    if (!first)
                        first = &c;
                    ++records;
                    if (int32_t(c.latency) > m_latency)
                        m_latency = int32_t(c.latency);
                }
            if (!first)
                continue;
            SPortChannel& d = port->descriptors[found];
            if (d.channel != first->channel || d.group != first->group)
            {
                ++port->layoutChanges;
                changed = true;
            }
            d.channel = first->channel;
            d.group = first->group;
            d.sources = records;
            // One source needs no combining, so the slot points straight at the connection's
            // record.
            if (records == 1)
                port->slots[found] = first;
            else
            {
                d.next = m_combineList;
                m_combineList = &d;
                // This pass repeats the test used for counting, so exactly d.sources entries are
                // pushed; processBlock() steps back by that number.
                for (CConnection* q : port->connections)
                    for (uint32_t i = 0; i < q->channelCount; ++i)
                        if (q->channels[i].channel == number && q->channels[i].output == int32_t(q->sourceOutput))
                            m_combineStack.add(&q->channels[i]);
                port->slots[found] = &d;
            }
            ++found;
        }
        if (found != port->channelCount)
        {
            // The unused tail is emptied: processBlock() skips null slots, and channel -1 makes a
            // channel that returns here count as a layout change.
            for (uint32_t j = found; j < uint32_t(kPortChannels); ++j)
            {
                port->descriptors[j].channel = -1;
                port->slots[j] = nullptr;
            }
            port->channelCount = found;
            ++port->layoutChanges;
            changed = true;
        }
        ++p;
    }
    rebuildInputList();

    const bool rateChanged = oldRate != m_sampleRate;
    const bool latencyChanged = oldLatency != m_latency;
    bool offered = false;
    for (CPort* port : m_ports)
    {
        for (SPortChannel& d : port->descriptors)
            d.latency = uint32_t(m_latency);
        if (rateChanged || latencyChanged || port->layoutChanges > 0)
        {
            offerPort(*port);
            port->layoutChanges = 0;
            offered = true;
        }
    }
    if (offered)
        rebuildForwardList();

    // Needs the final m_latency and runs on every rebuild. A new rate forces new lines because the
    // fade length in samples depends on it.
    setupLinkDelays(rateChanged);
    return rateChanged || changed || latencyChanged;
}

// --- parameters and timers ---

void CAudioProcessBase::updateParams()
{
    if (m_refresh)
    {
        for (CAudioParamListenerLink* link : m_links)
            *link->mask = ~0u;
        for (uint32_t* mask : m_unboundMasks)
            *mask = ~0u;
    }

    const double elapsed = m_sampleRate > 0.0 ? double(m_blockLength) / m_sampleRate : 0.0;
    STimer* previous = nullptr;
    for (STimer* t = m_activeHead; t;)
    {
        STimer* next = t->next;
        // The time is tested before the elapsed part is taken off. At 48000 Hz a block of 512
        // samples lasts about 10.67 ms, so a 20 ms timer goes to 9.33, then to -1.33, and fires on
        // the third pass.
        if (t->remaining <= 0.0)
        {
            *t->flag = 1;
            (previous ? previous->next : m_activeHead) = next;
            if (m_activeTail == t)
                m_activeTail = previous;
            // This overwrites t->next, which is why next was read at the top of the loop.
            t->next = m_freeTimers;
            m_freeTimers = t;
        }
        else
        {
            t->remaining -= elapsed;
            previous = t;
        }
        t = next;
    }

    {
        // A process rebuilds its structure here (children, stages, bands, modules), on the audio thread too, by
        // design: the pool may add chunks and large blocks for that. Steady updates allocate nothing.
        CUlmMemPool::CHeapScope rebuild;
        // Timer flags and refreshed masks are set before this call and the masks cleared after it,
        // so update() sees both in the same pass.
        update();
    }

    if (m_refresh)
    {
        m_refresh = false;
        for (uint32_t* mask : m_unboundMasks)
            *mask = 0;
    }
    for (CAudioParamListenerLink* link : m_links)
        *link->mask = 0;
    m_connectionsChanged = false;
    // A running timer keeps this set, so processBlock() calls updateParams() in the next block too
    // and the time goes on counting.
    m_paramsChanged = m_activeHead ? 1 : 0;
}

// The flag is written when the timer fires, so it must stay valid until then or until
// cancelTimers() runs.
bool CAudioProcessBase::startTimer(double seconds, uint8_t* flag)
{
    if (!flag)
        return false;
    if (!m_freeTimers)
    {
        auto* chunk = static_cast<STimer*>(CUlmMemAllocator::allocate(sizeof(STimer) * kTimerChunk));
        if (!chunk)
            return false;
        m_timerChunks.add(chunk);
        for (int32_t i = 0; i < kTimerChunk; ++i)
            chunk[i].next = i + 1 < kTimerChunk ? &chunk[i + 1] : nullptr;
        m_freeTimers = chunk;
    }
    STimer* t = m_freeTimers;
    m_freeTimers = t->next;
    t->remaining = seconds;
    t->flag = flag;
    t->next = nullptr;
    (m_activeTail ? m_activeTail->next : m_activeHead) = t;
    m_activeTail = t;
    return true;
}

int32_t CAudioProcessBase::activeTimerCount() const noexcept
{
    int32_t n = 0;
    for (const STimer* t = m_activeHead; t; t = t->next)
        ++n;
    return n;
}

// Hangs the whole active list in front of the free list without walking it; the flags are left as
// they are.
void CAudioProcessBase::cancelTimers() noexcept
{
    if (m_activeTail)
    {
        m_activeTail->next = m_freeTimers;
        m_freeTimers = m_activeHead;
    }
    m_activeHead = m_activeTail = nullptr;
}

// --- link latency compensation ---

void CAudioProcessBase::setupLinkDelays(bool force)
{
    // Only the pointers are dropped; each connection keeps its records in its own delays list for
    // reuse.
    m_delays.clear();
    const int32_t fade = roundToInt<int32_t>(kDelayFadeSeconds * m_sampleRate);
    const bool compInput = m_definition && m_definition->isCompInput();
    for (CPort* port : m_ports)
        for (CConnection* q : port->connections)
        {
            int32_t k = 0;
            for (uint32_t i = 0; i < q->channelCount; ++i)
            {
                SConnectionChannel& c = q->channels[i];
                // Each channel waits for the slowest input: with latencies 100 and 356 the first
                // is delayed by 256 samples and the second needs no record.
                const int64_t d = int64_t(m_latency) - int64_t(c.latency);
                if (c.output != int32_t(q->sourceOutput) || d <= 0)
                    continue;
                if (k >= q->delays.count())
                    q->delays.add(nullptr);
                CLinkDelay*& record = q->delays[k];
                // Records are reused by position k, which may have served another channel before;
                // the line is then reset so that the old channel's samples do not come out here.
                // The same channel keeps its history.
                if (!record || force)
                {
                    delete record;
                    record = new CLinkDelay;
                    if (!record)
                        continue; // memory refused: the channel stays undelayed
                    record->line.init(m_lists, kDelayPageSize, fade, compInput, fade);
                }
                else if (record->channel != uint32_t(c.channel) || record->group != c.group)
                    record->line.reset();
                record->channel = uint32_t(c.channel);
                record->group = c.group;
                record->record = &c;
                record->line.mainTap().setDelay(int32_t(d), kSettledGain);
                m_delays.add(record);
                ++k;
            }
            q->trimDelays(k);
        }
}

void CAudioProcessBase::applyLinkDelay(CLinkDelay* delay)
{
    SConnectionChannel* record = delay->record;
    double* in = record ? record->buffer : nullptr;
    const int32_t n = int32_t(m_blockLength);
    if (!in || n <= 0)
        return;
    if (pooledBlockHeader(in)->refCount == 1)
    {
        delay->line.process(in, in, n);
        return;
    }
    // Shared: the other holders keep the undelayed samples.
    double* out = newBuffer(m_lists, uint32_t(n));
    if (!out)
        return;
    delay->line.process(in, out, n);
    // The record's reference moves from the old buffer to the new one, after the line has read its
    // input.
    releasePooledBlock(in);
    record->buffer = out;
}

} // namespace ulm
