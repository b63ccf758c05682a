// A sequence of named stage processes run in series (CModProcessSeq), and on it "audio:modResampler": a chain
// of factor-of-two steps, each a rate stage (interpolator or decimator) and its filter stage (a process switch
// over the IIR and FIR filters). The step count follows "mode" ("Auto;1X;2X;4X;8X") and "host-mode" (a
// negative value forces its number of steps); steps are added and removed at the end of an upsampler and at
// the front of a downsampler, so that the steep filter always works next to the base-rate signal.
//
// Stages are created and deleted on the audio thread when the step count changes; the new chain and its
// latency reach the consumers through the graph's connection handling.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CModProcessSwitch.h"

namespace ulm {

class CAudioParamStorage;

class CModProcessSeq : public CAudioProcessBase
{
public:
    struct SStage : CPoolObject
    {
        CString name; // the stage's full name
        CAudioProcessBase* process = nullptr; // owned
    };

    explicit CModProcessSeq(bool numbered = false);
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    // Every stage's links go, then the sequence's own.
    void disconnect() override;

    // Builds a stage from a template at position (0 .. count) named "<sequence>.<name>" (and the stage counter
    // when numbered) and links it in; element -1 is the sequence's own element index. A stage that cannot be
    // created is logged and left out, the links as they were: false.
    bool insertStage(int32_t position, const CString& name, CAudioProcessDefBase& definition, int32_t element);
    void removeStage(int32_t position);

    // --- inspection ---
    int32_t stageCount() const noexcept { return m_stages.count(); }
    const SStage& stageAt(int32_t i) const noexcept { return *m_stages[i]; }
    int32_t stageCounter() const noexcept { return m_counter; }

protected:
    // Runs after the sequence's own block step, before the stages.
    virtual void beforeStages() {}

private:
    // Links the stage at position to its neighbours (or to port 0 and the consumers); unlink undoes it.
    void link(int32_t position);
    void unlinkNeighbours(int32_t position);

    bool m_numbered = false;
    int32_t m_counter = 0;
    CArray<SStage*, 8> m_stages; // owned, in processing order
};

class CModResampler : public CModProcessSeq, private CModProcessSwitch::IChildSetUp
{
public:
    static constexpr int32_t kMaxSteps = 3;

    CModResampler() : CModProcessSeq(true) {}

    // "is-upsampler" and the four stage templates; the first template that cannot be found fails.
    [[nodiscard]] CError* init() override;
    // Brings the chain to the step count of "mode" and "host-mode".
    void update() override;
    void bindParams() override;

    bool isUpsampler() const noexcept { return m_upsampler; }
    // The number of factor-of-two steps the values ask for (0 .. kMaxSteps).
    static int32_t stepsFor(int32_t mode, int32_t hostMode) noexcept;

protected:
    // A downsampler hands each FIR filter what the decimator after it read, so that it computes only that.
    void beforeStages() override;

private:
    // One step at the end (upsampler) or the front (downsampler); false when a stage could not be made.
    bool addStep();
    // An upsampler's filter stage built its filter: it stands behind the step's interpolator.
    void childrenBuilt(CModProcessSwitch& choice) override;
    void removeOneStage();

    const CAudioParamStorage* m_modeValues = nullptr;
    uint32_t m_modeMask = 0;
    const CAudioParamStorage* m_hostModeValues = nullptr;
    uint32_t m_hostModeMask = 0;
    bool m_upsampler = false;
    CAudioProcessDefBase* m_rateStage = nullptr;
    CAudioProcessDefBase* m_upSteep = nullptr;
    CAudioProcessDefBase* m_downSteep = nullptr;
    CAudioProcessDefBase* m_soft = nullptr;
};

class CModResamplerDef : public CAudioModuleFamilyDef<CModResamplerDef, CModResampler>
{
};

} // namespace ulm
