// "audio:modLeveler": links the detector levels of all channels of its process. A common level is formed from
// the loudest (or quietest) channel and the channel average, and each channel's level moves towards it by the
// linking amount; fully linked, one common level is the only output. Works on linear or squared levels.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/ModuleHelpers.h"

namespace ulm {

// The graph's accumulator with the per-sample folds of the detector: at most three input buffers are held; a
// fourth folds all four into one owned running buffer.
struct SAudioCombiner : CAudioProcessBase::SCombineAccumulator
{
    // Empties the combiner for a block of n samples (held buffers must have been finished before).
    void begin(SSampleBufferSlot* poolLists, uint32_t n, bool squareFirst) noexcept;

    void addMin(double* in) noexcept;
    void addMax(double* in) noexcept;
    void addSum(double* in) noexcept;
    void addSquares(double* in) noexcept;

    // One held buffer is the result (shared unless owned); two or three fold into a new buffer. A NaN level
    // loses to a number, whatever the order of the inputs.
    double* finishMin() noexcept;
    double* finishMax() noexcept;

private:
    enum EOp { kMin, kMax, kSum, kSquares };
    void add(double* in, EOp op) noexcept;
    double* finish(bool max) noexcept;
};

class CModLevelerModule : public CAudioModule
{
public:
    void init() override;
    void bindParams() override { bindLinkedValues(m_slots, 5); }
    void readParams() override;
    void process() override;

    // The values in allocation order (mode, mix, linking, avg-mode, out-mode); bit i of changedMask marks
    // value i as changed; an initial read takes every value and rebuilds the channel records.
    void applyValues(const double* values, uint32_t changedMask, bool initial);

    double mix() const noexcept { return m_mix; }
    double linking() const noexcept { return m_linking; }

private:
    // A buffer of the squares of in (null when memory is refused).
    double* squares(const double* in) noexcept;
    // Per sample f(x): domain change of a level in place.
    void square(double* b) const noexcept;
    void root(double* b) const noexcept;
    // The common level L of this block (owned), null when memory is refused.
    double* commonLevel(double* const* in, uint32_t n) noexcept;

    SLinkedValue m_slots[5];
    bool m_linkingActive = false;
    bool m_linkingPartial = true;
    bool m_mixActive = false;
    bool m_mixPartial = true;
    bool m_quietest = false;
    double m_mix = 0.0;
    double m_linking = 0.0;
    int32_t m_avgMode = 0;
    int32_t m_outMode = 0;
    SAudioCombiner m_min;
    SAudioCombiner m_max;
    SAudioCombiner m_sum;
    SAudioCombiner m_sumSquares;
    double m_inverseCount = 1.0;
};

class CModLeveler : public CAudioProcessTerminal<CModLevelerModule>
{
};

class CModLevelerDef : public CAudioModuleFamilyDef<CModLevelerDef, CModLeveler>
{
};

} // namespace ulm
