/*
 * Runs a cascade of filter stages, each one a pooled state buffer driven by the init, update and
 * process kernels of its set. A parameter read decides whether anything changed; if so, the
 * selected generator designs a new stage list, which is then matched by position against the
 * running states. Processing chains the stages, the output buffer of one becoming the input of the
 * next. Buffers are reference counted throughout: whoever allocates or retains one releases it or
 * hands it on in a channel record.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include <cstring>

namespace ulm {

void runFilterKernel(CSampleBufferPool* context, const SFilterKernelEntry* entry, int32_t count,
                     double* const* buffers, double sampleRate) noexcept
{
    // A kernel set may lack an entry for a step; the call then does nothing.
    if (!entry)
        return;
    SFilterKernelCall local{};
    SFilterKernelCall* call = context ? context->takeKernelCall() : nullptr;
    SFilterKernelCall* record = call ? call : &local;
    // The caller's array holds only as many pointers as the entry takes, so reading stops there;
    // the remaining slots of the record become null.
    const uint32_t n = entry->argCount < 3 ? entry->argCount : 3;
    record->entry = entry;
    record->count = count;
    record->sampleRate = sampleRate;
    for (uint32_t i = 0; i < 3; ++i)
    {
        record->buffers[i] = i < n ? buffers[i] : nullptr;
        record->args[i] = record->buffers[i];
        // The record holds a reference of its own while the kernel runs and drops it afterwards,
        // so the caller's count is the same before and after.
        if (record->buffers[i])
            retainPooledBlock(record->buffers[i]);
    }
    entry->function(record);
    // Clearing the slots keeps a recycled record from carrying pointers to buffers it no longer
    // holds.
    for (uint32_t i = 0; i < n; ++i)
    {
        releasePooledBlock(record->buffers[i]);
        record->buffers[i] = record->args[i] = nullptr;
    }
    if (call)
        context->recycleKernelCall(call);
}

CModFilterIIRModule::~CModFilterIIRModule()
{
    clearStages();
}

void CModFilterIIRModule::bindParams()
{
    bindLinkedValues(&m_index, 1);
}

// Designs and states go together. With no states left, process() passes the input through until a
// rebuild adds some.
void CModFilterIIRModule::clearStages() noexcept
{
    m_stages.clear();
    for (SFilterStageState& s : m_states)
        releasePooledBlock(s.state);
    m_states.clear();
}

void CModFilterIIRModule::init()
{
    m_terminal = dynamic_cast<const CModFilterIIR*>(owner);
    // The generator array is resolved on the first init only; later ones keep it and just restart
    // the stages.
    if (m_initPending)
    {
        m_initPending = false;
        static const char* const kOwn[] = {"count", "index", "points"};
        m_genArray = resolveFilterGenArray(*this, m_genValues, kOwn, 3);
    }
    clearStages();
    m_fullReread = true;
}

void CModFilterIIRModule::readParams()
{
    // With the states gone, the rebuild that follows allocates and initialises every stage instead
    // of updating it.
    if (initialRead)
    {
        clearStages();
        m_fullReread = true;
    }
    updateFilter();
}

// Compares index and values with those in use and rebuilds only on a difference. Returning early
// leaves m_fullReread set, so a full read still happens once the values are formatted.
void CModFilterIIRModule::updateFilter()
{
    if (!m_genArray || !m_genValues.allFormatted())
        return;
    const int32_t index = readMode(read(m_index, 0.0));
    bool changed = false;
    if (m_fullReread)
    {
        m_fullReread = false;
        m_selectedIndex = index;
        m_selected = m_genArray->getGenerator(index);
        m_genValues.read(*this, m_values);
        changed = true;
    }
    else
    {
        if (index != m_selectedIndex)
        {
            m_selectedIndex = index;
            m_selected = m_genArray->getGenerator(index);
            // States made by the previous generator are dropped even where the kernels would
            // match, so the new design starts from the initialisers.
            clearStages();
            changed = true;
        }
        m_genValues.read(*this, m_current);
        // Compared by bits, not by value: a NaN that stays the same does not force a rebuild at
        // every read, while 0.0 turning into -0.0 counts as a change.
        for (int32_t i = 0; i < m_current.count() && i < m_values.count(); ++i)
            if (std::memcmp(&m_current[i], &m_values[i], sizeof(double)) != 0)
            {
                m_values[i] = m_current[i];
                changed = true;
            }
    }
    if (!m_selected)
    {
        clearStages();
        return;
    }
    if (changed)
        rebuildStages();
}

// Either way the caller receives one reference to release, or null when the pool refuses. For
// lists of 3 and 2 coefficients, count is 5, the buffer takes 40 bytes and the second list starts
// at b + 3.
double* CModFilterIIRModule::stageCoefficients(const SFilterStage& stage, int32_t& count) const
{
    if (stage.joined)
    {
        count = stage.joinedCount;
        retainPooledBlock(stage.joined);
        return stage.joined;
    }
    count = stage.coeffs1.count() + stage.coeffs2.count();
    double* b = allocAudioBuffer(pool, int32_t(count * sizeof(double)));
    if (b)
    {
        std::memcpy(b, stage.coeffs1.data(), stage.coeffs1.count() * sizeof(double));
        std::memcpy(b + stage.coeffs1.count(), stage.coeffs2.data(), stage.coeffs2.count() * sizeof(double));
    }
    return b;
}

void CModFilterIIRModule::runOnState(SFilterStageState& s, const SFilterKernelEntry* entry, double* coeffs,
                                     int32_t count)
{
    if (!s.state || !coeffs)
        return;
    double* const args[2] = {s.state, coeffs};
    runFilterKernel(kernelContext, entry, count, args, sampleRate);
}

// The kernel set is stored even when the allocation fails, so reset() knows which state to try
// again; until then process() skips the stage.
bool CModFilterIIRModule::allocState(SFilterStageState& s, const SFilterKernelSet& kernels)
{
    releasePooledBlock(s.state);
    s.kernels = kernels;
    s.state = allocAudioBuffer(pool, int32_t(kernels.stateBytes));
    return s.state != nullptr;
}

// Designs the stages anew and carries over each running state whose kernel set is unchanged, so a
// value change does not restart it.
void CModFilterIIRModule::rebuildStages()
{
    m_stages.clear();
    const SFilterGenParams params{&m_genValues.names, &m_values, nullptr};
    m_selected->generate(m_stages, params, kernelContext, sampleRate);
    if (m_stages.stages.isEmpty())
        return; // the running stages keep their coefficients
    // Checked before any state is touched: one stage without kernels drops the whole cascade,
    // never just a part of it.
    for (const SFilterStage* stage : m_stages.stages)
        if (!stage->kernelSet)
        {
            clearStages();
            return;
        }
    const int32_t n = m_stages.stages.count();
    // A shorter cascade drops its surplus states.
    while (m_states.count() > n)
    {
        releasePooledBlock(m_states.last().state);
        m_states.removeLast();
    }
    // States are paired with stages by position. With 1 state and 3 stages, stage 0 updates or
    // restarts the existing state, and stages 1 and 2 each find i equal to the count and append
    // one.
    for (int32_t i = 0; i < n; ++i)
    {
        const SFilterStage& stage = *m_stages.stages[i];
        int32_t count = 0;
        double* coeffs = stageCoefficients(stage, count);
        if (i == m_states.count())
        {
            SFilterStageState& s = m_states.add(SFilterStageState{});
            if (allocState(s, *stage.kernelSet))
                runOnState(s, s.kernels.init, coeffs, count);
        }
        else if (!(m_states[i].kernels == *stage.kernelSet))
        {
            // Kernels of another kind cannot take over this state: start it afresh.
            SFilterStageState& s = m_states[i];
            if (allocState(s, *stage.kernelSet))
                runOnState(s, s.kernels.init, coeffs, count);
        }
        else
            runOnState(m_states[i], m_states[i].kernels.update, coeffs, count);
        releasePooledBlock(coeffs);
    }
}

// Restarts every running stage from the current design. After a design that came out empty the
// list has no stages, so the loop leaves the states as they are.
void CModFilterIIRModule::reset()
{
    for (int32_t i = 0; i < m_stages.stages.count() && i < m_states.count(); ++i)
    {
        SFilterStageState& s = m_states[i];
        // Covers a state whose allocation failed earlier as well as one too small for its kernels.
        if (!s.state || pooledBlockHeader(s.state)->capacity < s.kernels.stateBytes)
            allocState(s, s.kernels);
        int32_t count = 0;
        double* coeffs = stageCoefficients(*m_stages.stages[i], count);
        runOnState(s, s.kernels.init, coeffs, count);
        releasePooledBlock(coeffs);
    }
}

// Each record ends up holding one reference to its buffer, whether that is the input itself, a
// copy or the last stage's output. With two stages, input A yields B and A is released, then C and
// B is released, and the record keeps C.
void CModFilterIIRModule::process()
{
    const int32_t n = int32_t(blockLength);
    const bool atStreamLevel = m_terminal && m_terminal->startsAtStreamLevel();
    for (uint32_t r = 0; r < recordCount; ++r)
    {
        const double* in = inputBuffer(r);
        double* input = const_cast<double*>(in);
        // A copy of this module's own, held as the reference below is.
        if (double* own = atStreamLevel ? streamLevelCopy(*this, in, uint32_t(n)) : nullptr)
            input = own;
        else if (!input)
        {
            // A missing input becomes a block of zeros, so the stages still run and their states
            // advance.
            input = allocAudioBuffer(pool, int32_t(n * sizeof(double)));
            if (input)
                std::memset(input, 0, size_t(n) * sizeof(double));
        }
        else
            retainPooledBlock(input);
        // The cascade runs on channel record 0; further records (one module for all channels) pass through.
        if (r > 0 || m_states.isEmpty() || !input)
        {
            records[r].buffer = input;
            continue;
        }
        double* current = input;
        for (SFilterStageState& s : m_states)
        {
            double* out = allocAudioBuffer(pool, int32_t(n * sizeof(double)));
            // Without an output buffer or a state the stage is left out, and the next one reads
            // the same input.
            if (!out || !s.state)
            {
                releasePooledBlock(out);
                continue;
            }
            double* const args[3] = {out, s.state, current};
            runFilterKernel(kernelContext, s.kernels.process, n, args, sampleRate);
            // Released only after the kernel has read it; the reference to out then moves to
            // current.
            releasePooledBlock(current);
            current = out;
        }
        records[r].buffer = current;
    }
}

} // namespace ulm
