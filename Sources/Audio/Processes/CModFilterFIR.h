// "audio:modFilterFIR": every input channel convolved with one impulse response designed by the generator that
// the linked value "index" picks from the definition's "gen-array"; the other linked values ("count",
// "latency", "fixsr" aside) are the generator's inputs by name. With a latency the response runs as
// partitioned FFT convolution whose first partition is 1 << "latency" samples; with "is-zero-latency" the first
// 64 taps run in direct form and the rest by FFT convolution with 64-sample partitions. Any change of a linked
// value rebuilds the whole filter; without a usable response the input passes through with its latency.
#pragma once

#include "Audio/Processes/StreamLevelStart.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CFilterGenValues.h"
#include "Audio/Processes/HalfbandFIR.h"
#include "dsp-primitives/CFFTConvolver.h"

namespace ulm {

// A short response in direct form, its output delayed by a number of samples. The samples stand in a line: the
// last taps - 1 + delay of them, then the chunk being filtered. Every output is summed over the taps in order
// from 0: as one sequential sum would, twelve outputs side by side in SSE2 lanes; or, in the wide form, with one
// fused multiply-add a tap, four outputs a vector (AVX2 and FMA). While every sample of one phase (even or odd
// position) in the line is zero, as in a zero-stuffed upsampled signal, the wide form sums only the taps that
// meet the other phase: the same sums without their products with zero. When its consumer reads one phase of
// the output only (a decimator), the wide form computes that phase alone, with the same values. Where the taps
// are symmetric bit for bit (h[k] == h[t - 1 - k], as in linear-phase designs) the wide form adds the two
// samples of a pair before one multiply-add, in one fixed order per output that the one-phase and kept-phase
// sums follow too.
struct SDirectFIR
{
    static constexpr int32_t kChunk = 256;

    uint8_t resetPending = 1;
    bool wide = false;
    double* coefficients = nullptr; // every tap twice, one for each lane
    int32_t taps = 0;
    int32_t delay = 0;
    double* line = nullptr;
    double* phaseWork = nullptr; // the wide form's line of one phase and its outputs
    int32_t parity = 0;          // of the next input sample
    // The wide sums' order (kFirTapOrder ...) over every tap, and over the even and the odd taps alone.
    int32_t order[3] = {0, 0, 0};
    int64_t quiet[2] = {0, 0};   // zero samples a phase has taken since its last other sample
    bool phaseSums = false;      // whether the last chunk summed one phase only (for tests)
    bool keptSums = false;       // whether the last chunk computed the kept outputs only (for tests)

    SDirectFIR() noexcept = default;
    ~SDirectFIR() { release(); }
    SDirectFIR(const SDirectFIR&) = delete;
    SDirectFIR& operator=(const SDirectFIR&) = delete;

    // Copies the taps; false when the pool refuses a buffer.
    bool init(SSampleBufferSlot* pool, const double* h, int32_t count, int32_t delayed = 0,
              bool wideSums = false) noexcept;
    // Whether this processor runs the wide form.
    static bool wideAvailable() noexcept;
    // Whether the processor and the system run the wide form eight outputs a vector (same values).
    static bool wide512Available() noexcept;
    // n outputs, written or added. The first block after a reset primes the line with its first sample, as if
    // the input had been constant at it; a sample that is not a finite number is taken as silence. With keep 0
    // or 1 only the outputs at even or odd positions of the block are read: the wide form then computes those
    // alone and writes zeros between them (the other forms compute every output).
    void process(const double* in, double* out, int32_t n, bool add, int32_t keep = -1) noexcept;
    void release() noexcept;

private:
    // The wide form's sums over one phase, when the other is zero over the line; false otherwise.
    bool sumOnePhase(double* out, int32_t m, bool add) noexcept;
    // Counts the zeros each phase of the chunk ends with; the phase that is zero over the whole line, or -1.
    int32_t trackQuiet(int32_t m) noexcept;
    // The wide form's outputs at positions keep, keep + 2, ... of the chunk.
    void sumKeptPhase(double* out, int32_t m, bool add, int32_t keep) noexcept;
};

// What a decimator read of its input in its last block, per channel code: 0 or 1 the samples at even or odd
// positions of the block only, -1 every sample (or not known). Its producing filter may then compute only that
// phase of its output in the next block, while the phase is that of its own output latency (a decimator reads
// the samples that keep the latency whole) and nothing about the filter changed.
struct SReadPhases
{
    static constexpr int32_t kCodes = CAudioProcessBase::kConnectionChannels;
    int8_t phase[kCodes];

    SReadPhases() noexcept { clear(); }
    void clear() noexcept
    {
        for (int8_t& p : phase)
            p = -1;
    }
    int32_t of(uint32_t code) const noexcept { return code < uint32_t(kCodes) ? phase[code] : -1; }
};

class CModFilterFIR;

class CModFilterFIRModule : public CAudioModule
{
public:
    // Responses run in direct form up to this many taps in zero-latency mode.
    static constexpr int32_t kDirectTaps = 64;
    // In the latency mode, responses up to this many taps run in the wide direct form, delayed by the first
    // partition, where the processor has it (cheaper than the transforms of a set).
    static constexpr int32_t kWideDirectTaps = 80;
    // Longer responses pass the input through (they would be built on the audio thread).
    static constexpr int32_t kMaxTaps = 1 << 18;
    static constexpr int32_t kMinLatencyOrder = 4;
    static constexpr int32_t kMaxLatencyOrder = 14;

    ~CModFilterFIRModule() override;

    void init() override;
    void reset() override;
    void readParams() override;
    void process() override;
    void bindParams() override;

    // Every channel's filter for this response: a direct form of the first head taps and a convolver set with
    // the given first partition for the rest; without a head, a half-band response runs at half the rate
    // instead (the same output). False (and no filter) when memory or a set-up is refused. The rebuild's last
    // step; public for the benchmark, which runs responses without a generator.
    bool buildChannels(const double* impulse, int32_t taps, int32_t partition, int32_t head);

    // Whether filters built from now on may take the half-band form, and the wide direct form in the latency
    // mode (both on by default; off to compare).
    static void allowHalfband(bool allowed) noexcept;
    static void allowWideDirect(bool allowed) noexcept;
    // Whether filters compute only the phase their decimator reads (on by default; off to compare).
    static void allowKeptPhase(bool allowed) noexcept;

    // --- inspection ---
    const CAudioFilterGenArray* generatorArray() const noexcept { return m_genArray; }
    int32_t channelCount() const noexcept { return m_sets.count(); }
    const CFFTConvolverSet* convolverSet(int32_t c) const noexcept { return m_sets[c]; }
    const SDirectFIR* directFIR(int32_t c) const noexcept { return m_direct[c]; }
    const SHalfbandFIR* halfband(int32_t c) const noexcept { return m_halfband[c]; }
    int32_t responseLength() const noexcept { return m_responseLength; }
    const SFilterGenValues& generatorValues() const noexcept { return m_genValues; }
    int32_t extraCount() const noexcept { return m_extraCount; }
    const CArray<double, 8>& valuesInUse() const noexcept { return m_values; }

private:
    enum { kCount, kIndex, kLatency, kFixSr, kSlotCount };

    void rebuildFilter();
    void collectPoints(int32_t j, int32_t position, int32_t& total, const double*& data);
    void destroyChannels() noexcept;
    void resizeChannels(int32_t n);
    bool pointsConfigurationHandled() const;

    SLinkedValue m_slots[kSlotCount];
    bool m_initPending = true;
    bool m_zeroLatency = false;
    // Set when the filter or its latency changed: its consumer's last reads do not tell this block's.
    bool m_readsStale = true;
    const CModFilterFIR* m_terminal = nullptr;
    SFilterGenValues m_genValues;
    CAudioFilterGenArray* m_genArray = nullptr;
    CArray<CFFTConvolverSet*, 8> m_sets;
    CArray<SDirectFIR*, 8> m_direct;
    CArray<SHalfbandFIR*, 8> m_halfband;
    int32_t m_points[3] = {-1, -1, -1};
    int32_t m_extraCount = 0;
    // "element-size", "element-count", "element-count2", "element-count3"; -1 = not added.
    int32_t m_extras[4] = {-1, -1, -1, -1};
    bool m_refused = false;
    int32_t m_responseLength = 0;
    CArray<double, 8> m_values;
    CArray<double, 8> m_pointsWork;
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule>, public CStreamLevelStart
{
public:
    void process() override
    {
        CAudioProcessTerminal<CModFilterFIRModule>::process();
        blockPassed(getBlockLength());
    }

    // The reads of the decimator this filter feeds, set by the chain that links them before every block (null:
    // every output is computed).
    void setConsumerReads(const SReadPhases* reads) noexcept { m_consumerReads = reads; }
    const SReadPhases* consumerReads() const noexcept { return m_consumerReads; }

private:
    const SReadPhases* m_consumerReads = nullptr;
};

class CModFilterFIRDef : public CAudioModuleFamilyDef<CModFilterFIRDef, CModFilterFIR>
{
};

} // namespace ulm
