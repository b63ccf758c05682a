// "audio:modInterpolator" and "audio:modDecimator": the factor-of-two rate stages of the oversampling chain.
// The interpolator doubles the rate by zero stuffing (x -> 2x, 0), leaving the images to the anti-imaging filter
// after it; the decimator keeps every second sample of what its anti-aliasing filter left. Both hand their new
// buffers on themselves and offer their consumers the new rate and the channel latencies counted in samples of
// the new rate.
#pragma once

#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CModFilterFIR.h"

namespace ulm {

class CModInterpolator : public CAudioProcessBase
{
public:
    void update() override;
    void process() override;
};

class CModInterpolatorDef : public CAudioModuleFamilyDef<CModInterpolatorDef, CModInterpolator>
{
};

// An odd input latency cannot be halved exactly, so every channel then passes a one-sample delay line first
// and the output latency is (latency + 1) / 2. The delay keeps, per block, the last input sample for the next
// one: output k is input 2k - 1 of the block.
class CModDecimator : public CAudioProcessBase
{
public:
    static constexpr int32_t kDelayPageSize = 512;
    static constexpr double kDelayFadeSeconds = 0.015;

    ~CModDecimator() override;

    void reset() override;
    void update() override;
    void process() override;

    int32_t delayLineCount() const noexcept { return m_lines.count(); }
    // Which samples of each channel the last block read (every one while link delays stand before it).
    const SReadPhases& reads() const noexcept { return m_reads; }

private:
    void deleteLines() noexcept;

    SReadPhases m_reads;

    CArray<CDSPModDelay*, 8> m_lines; // owned; one per channel of port 0 while the input latency is odd
};

class CModDecimatorDef : public CAudioModuleFamilyDef<CModDecimatorDef, CModDecimator>
{
};

} // namespace ulm
