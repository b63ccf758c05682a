// "audio:modFilterIIR": a cascade of recursive filter stages designed by the generator that the linked value
// "index" picks from the definition's "gen-array"; the other linked values are the generator's inputs by name.
// A changed index restarts the stages from their initialisers; changed values reach the running stages through
// their updaters (biquads crossfade, half-band stages restart). Without a generator or stages the input passes
// through. No latency is added.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CFilterGenValues.h"
#include "Audio/Processes/StreamLevelStart.h"

namespace ulm {

// Runs one kernel: two buffers (state, coefficients) for initialisers and updaters, three (output, state,
// input) for process kernels; count is the coefficient count or the block length. The call record comes from
// the context's free list (a record on the stack without a context).
void runFilterKernel(CSampleBufferPool* context, const SFilterKernelEntry* entry, int32_t count,
                     double* const* buffers, double sampleRate) noexcept;

// The state of one running stage: its buffer and the kernel set it was made with.
struct SFilterStageState
{
    double* state = nullptr;
    SFilterKernelSet kernels;
};

class CModFilterIIR;

class CModFilterIIRModule : public CAudioModule
{
public:
    ~CModFilterIIRModule() override;

    void init() override;
    void reset() override;
    void readParams() override;
    void process() override;
    void bindParams() override;

    // --- inspection ---
    const CAudioFilterGenArray* generatorArray() const noexcept { return m_genArray; }
    int32_t selectedIndex() const noexcept { return m_selectedIndex; }
    const CAudioFilterGen* selectedGenerator() const noexcept { return m_selected; }
    int32_t stageStateCount() const noexcept { return m_states.count(); }
    const SFilterStageState& stageState(int32_t i) const noexcept { return m_states[i]; }
    const SFilterStageList& stages() const noexcept { return m_stages; }
    const CArray<double, 8>& valuesInUse() const noexcept { return m_values; }
    const SFilterGenValues& generatorValues() const noexcept { return m_genValues; }

private:
    void updateFilter();
    void rebuildStages();
    void clearStages() noexcept;
    // The stage's coefficients: its joined buffer raised by one, or a new buffer of list 1 then list 2.
    double* stageCoefficients(const SFilterStage& stage, int32_t& count) const;
    void runOnState(SFilterStageState& s, const SFilterKernelEntry* entry, double* coeffs, int32_t count);
    bool allocState(SFilterStageState& s, const SFilterKernelSet& kernels);

    SLinkedValue m_index;
    bool m_initPending = true;
    SFilterGenValues m_genValues;
    CAudioFilterGenArray* m_genArray = nullptr;
    bool m_fullReread = false;
    int32_t m_selectedIndex = 0;
    CAudioFilterGen* m_selected = nullptr;
    CArray<double, 8> m_values;
    CArray<double, 8> m_current; // scratch for the comparison
    CArray<SFilterStageState, 1> m_states;
    SFilterStageList m_stages;
    const CModFilterIIR* m_terminal = nullptr; // the owner, when it is a filter process
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule>, public CStreamLevelStart
{
public:
    void process() override
    {
        CAudioProcessTerminal<CModFilterIIRModule>::process();
        blockPassed(getBlockLength());
    }
};

class CModFilterIIRDef : public CAudioModuleFamilyDef<CModFilterIIRDef, CModFilterIIR>
{
};

} // namespace ulm
