// "audio:modPolyComp2": the compressor's gain computer. Input: a detector level per sample (linear); output: the
// linear gain per sample with make-up gain and dry mix included. The static curve is threshold, ratio and a soft
// knee drawn as a circle arc; the gain is smoothed by a cascade of one-pole stages whose periods grow by a
// factor q from attack / q^4 up to 2.5 s, and fed back into the level; the make-up gain comes from running the
// computer on a fixed pseudo-random calibration signal.
#pragma once

#include <algorithm>

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/PolyComp2Wide.h"

namespace ulm {

class CPolyComp2Core
{
public:
    static constexpr int32_t kMaxStages = 35;
    static constexpr uint32_t kCalibrationSamples = 90;

    // Curve from threshold, ratio and knee, then init(sampleRate); the running states and m are kept.
    void setCurve(double sampleRate) noexcept;
    // Stage layout, calibration of the make-up gain, coefficients for the sample rate.
    void init(double sampleRate) noexcept;
    // The target gain the per-sample loop takes for e dB above the knee's start, 0 < e < kneeEnd - kneeStart:
    // the arc's fit, made when the curve is set.
    double kneeGain(double e) const noexcept;
    // One level in, one gain out.
    double processSample(double level) noexcept;
    // processSample over a block (in and out may be the same).
    void processBlock(const double* levels, double* gains, uint32_t count) noexcept;
    // Unity states, m at the make-up gain.
    void reset() noexcept;
    // The first full set-up: unity states, curve and calibration, then unity states again with m at the
    // make-up gain.
    void firstInit(double sampleRate) noexcept;

    // --- values (set before setCurve) ---
    bool initialised = false;
    bool autoGain = true;
    double manualGain = 1.0;
    double autoOutGain = 1.0;
    double makeUpGain = 1.0;
    double attack = 0.01;
    double inertia = 0.5;
    double threshold = 1.0;
    double ratio = 0.5;
    double knee = 0.0;
    int32_t attackMode = 1;
    int32_t releaseMode = 1;
    double dryMix = 0.0;

    // --- derived and running state (after writing states directly, call stateChanged) ---
    int32_t stageCount = 0;
    int32_t split = 0;
    double coefficients[kMaxStages] = {};
    // Whole vectors of eight: the slot past the last stage is never one.
    double states[SPolyComp2Wide::kLanes] = {};
    double slope = 0.0;
    double kneeStart = 0.0;
    double arcCentre = 0.0;
    double arcRadius2 = 0.0;
    double kneeEnd = 0.0;
    double m = 1.0;
    double mCoefficient = 0.0;
    double wet = 1.0;

    void stateChanged() noexcept
    {
        m_prepared = false;
        m_run.still = false;
        m_keepLog = false;
    }

    // The wide stage pass (four or eight stages a step) where the processor has it (the default), or two;
    // returns whether the wide pass is in use. Both agree with the stage-by-stage recurrence to rounding.
    bool useWideStages(bool on) noexcept;
    // Whether the wide pass takes eight stages a step where the processor and system have AVX-512 (the default)
    // or four; the two give the same results bit for bit.
    void useEightLanes(bool on) noexcept;
    // The stages the pass takes a step: 2, 4 or 8.
    int32_t stageLanes() const noexcept;
    // What the per-sample loop carries from block to block.
    const SPolyComp2Run& carried() const noexcept { return m_run; }
    // Whether a pass that would move nothing (settled states, the same step again) is skipped (the default);
    // skipping changes no result.
    void skipStillPasses(bool on) noexcept { m_run.skipStill = on; }
    // The calibration's block length, 1 .. kCalibrationSamples (the default, one block); any length gives the same
    // make-up gain.
    void calibrateInBlocksOf(uint32_t samples) noexcept
    {
        m_calibrationBlock = std::clamp<uint32_t>(samples, 1, kCalibrationSamples);
    }
    // How many calibrations have run; a new curve whose calibration would run as the last one did, or whose
    // make-up gain is the manual gain, runs none. Tests can turn the reuse off.
    uint64_t calibrationCount() const noexcept { return m_calibrations; }
    void reuseCalibration(bool on) noexcept { m_reuseCalibration = on; }

private:
    void layWide() noexcept;
    void prepareStages() noexcept;
    // One pass over the stages: with Move, state i <- base i + reach i * step; then the gain product
    // (m_run.product) and the bases for the next sample from the states. False when Move moved no state (and
    // nothing changed).
    template <bool Move>
    bool passStages(double step) noexcept;
    // The coefficients a layout gave, kept for the next curve: a change of threshold, ratio or knee lays the
    // same stages again, and their cosines and roots are most of a new curve's cost.
    struct SStageCache
    {
        uint64_t key[3] = {};
        bool valid = false;
        int32_t count = 0;
        int32_t split = 0;
        double coefficients[kMaxStages] = {};
    };
    // Lays the stages out from attack and inertia; coefficient i from its period T through coefficientFor,
    // which depends on T and rate alone (the cache's key with the first period and the ratio between periods).
    template <class F>
    void layStages(SStageCache& cache, double rate, F coefficientFor) noexcept;
    void unityStates() noexcept;

    // A sample moves every stage by an amount linear in its target t: the difference x - y that stage i
    // follows is F_i + c_0 ... c_(i-1) (t - state 0), where F_i is what the previous states alone pass down
    // (F_0 = 0, F_i = state i-1 - state i + c_(i-1) F_(i-1)). So state i <- base i + reach i (t - state 0),
    // base i = state i + c_i F_i and reach i = c_0 ... c_i: the stages move at once instead of one after another,
    // and equal states with t equal to them stay exactly as they are.
    double m_base[kMaxStages] = {};
    double m_reach[kMaxStages] = {};
    // Per pair of stages k, k + 1 (k even): 0, c_(k+1), c_k, c_(k+1) c_k.
    alignas(16) double m_pairTable[(kMaxStages + 1) / 2 * 4] = {};
    // The curve and the loop's carried values; its product is the gain product of the current states: attack
    // group (square roots in fast mode) and release group (squares in slow mode).
    SPolyComp2Run m_run;
    bool m_prepared = false;
    // A new curve kept the states: the loop's carried log goes on from m_kept where the product is unchanged.
    struct SKeptLog
    {
        double product = 1.0;
        double logProduct = 0.0;
        double logPending = 0.0;
        int32_t logAge = 0;
    };
    SKeptLog m_kept;
    bool m_keepLog = false;
    SStageCache m_calibrationStages;
    SStageCache m_runStages;
    // What the last calibration ran with (the bits of everything the loop reads from the core), and its result.
    static constexpr int32_t kCalibrationKeys = 14;
    uint64_t m_calibrationKey[kCalibrationKeys] = {};
    bool m_calibrated = false;
    bool m_reuseCalibration = true;
    double m_calibrationLogSum = 0.0;
    uint64_t m_calibrations = 0;
    // The arc the knee's fit in m_run was made for.
    bool m_fitted = false;
    double m_fitCentre = 0.0;
    double m_fitWidth = 0.0;
    // The calibration runs in blocks of this many samples (tests compare one at a time with the whole).
    uint32_t m_calibrationBlock = kCalibrationSamples;
    SPolyComp2Wide m_wide;
    bool m_wideWanted = true;
    // The layout's P_i stay normal numbers (they do unless the rate is far beyond audio rates).
    bool m_wideLayout = false;
    bool m_eightWanted = true;
    int32_t m_lanes = 2; // chosen when the stages are prepared
};

class CModPolyComp2Module : public CAudioModule
{
public:
    void bindParams() override { bindLinkedValues(m_slots, 11); }
    void readParams() override;
    void process() override;
    void reset() override
    {
        m_core.reset();
        m_running = false;
    }

    // The eleven values in allocation order, as read; initial: a first set-up (unity states), else the running
    // states are kept.
    void applyValues(const double* values, bool initial) noexcept;
    CPolyComp2Core& core() noexcept { return m_core; }

private:
    SLinkedValue m_slots[11];
    CPolyComp2Core m_core;
    bool m_running = false; // processed a block since creation or reset
};

class CModPolyComp2 : public CAudioProcessTerminal<CModPolyComp2Module>
{
};

class CModPolyComp2Def : public CAudioModuleFamilyDef<CModPolyComp2Def, CModPolyComp2>
{
};

} // namespace ulm
