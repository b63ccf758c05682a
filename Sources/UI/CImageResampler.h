// Layer resampler: raw rows of 1 to 4 interleaved 8-bit channels to raw rows of another size through a separable
// windowed-sinc filter (window 3 by default, widened when shrinking). Every channel, alpha included, is filtered
// on its own.
//
// A context keeps its kernel tables, position tables and float buffers between calls, so a later call at the
// same step reuses the kernels. One thread uses a context at a time; the context takes no lock.
#pragma once

#include <cstdint>

#include "Core/CUlmMemAllocator.h"

namespace ulm {

// Floats with a 16-byte aligned start that only grow; new room reads as zero.
class CResampleFloats
{
public:
    CResampleFloats() noexcept = default;
    CResampleFloats(const CResampleFloats&) = delete;
    CResampleFloats& operator=(const CResampleFloats&) = delete;
    ~CResampleFloats() { release(); }

    // Room for n floats; false (keeping the old room) when it cannot be had.
    bool reserve(uint64_t n) noexcept;
    void release() noexcept;

    float* data() const noexcept { return m_aligned; }
    uint64_t capacity() const noexcept { return m_capacity; }

private:
    void* m_raw = nullptr;
    float* m_aligned = nullptr;
    uint64_t m_capacity = 0;
};

// The kernel for one channel count, window and step: one row of weights per phase (1000 phases of a source
// pixel), each weight repeated once per channel and the row padded to a multiple of four floats.
class CResampleFilter
{
public:
    static constexpr int32_t kPhases = 1000;
    static constexpr int32_t kRowsPerBlock = 256;
    static constexpr int32_t kBlocks = 4;

    CResampleFilter() noexcept = default;
    CResampleFilter(const CResampleFilter&) = delete;
    CResampleFilter& operator=(const CResampleFilter&) = delete;

    // Makes the filter fit the key; true when it changed anything. A step of 1 or less keeps the kernel at its
    // own width; a larger step widens it by the step.
    bool setup(int32_t channels, double window, double step) noexcept;

    // The phase of a fractional sample position in [0, 1): 0..1000, phase p standing for x = 1 - p / 1000.
    static int32_t phaseOf(double fraction) noexcept;
    // The kernel row for a fractional position, computed on first use; null when its memory cannot be had.
    const float* getRow(double fraction) noexcept;
    // Fills one row (taps x channels weights, then zeros up to the row stride) for phase x.
    void computeRow(float* row, double x) const noexcept;

    int32_t taps() const noexcept { return m_taps; }
    int32_t halfTaps() const noexcept { return m_halfTaps; }
    double support() const noexcept { return m_support; }
    double k1() const noexcept { return m_k1; }
    double step() const noexcept { return m_keyStep; }
    int32_t channels() const noexcept { return m_channels; }
    int32_t rowStride() const noexcept { return m_rowStride; }
    // Rows computed since the last setup that changed the key.
    int32_t rowsMade() const noexcept { return m_block * kRowsPerBlock + m_rowsUsed; }

private:
    int32_t m_taps = 0;
    int32_t m_halfTaps = 0;
    double m_k1 = 0.0;
    double m_k2 = 0.0;
    double m_support = 0.0;
    int32_t m_rowStride = 0;
    int32_t m_channels = 0;

    CResampleFloats m_blocks[kBlocks];
    int32_t m_block = 0;
    int32_t m_rowsUsed = 0;
    const float* m_phaseRows[kPhases + 1] = {};

    // Matches nothing until the first setup.
    double m_keyWindow = -1.0;
    double m_keyStep = -1.0;
};

// The sample positions of one axis: for each output sample its kernel row and the padded index of its first
// tap. Samples before the first and after the last source sample are padded with copies of those samples.
class CResamplePositions
{
public:
    struct Entry
    {
        const float* kernel;
        // Padded index of the first tap.
        int32_t index;
        // Float offset of that tap's first channel: index x channels.
        int32_t sample;
    };

    CResamplePositions() noexcept = default;
    CResamplePositions(const CResamplePositions&) = delete;
    CResamplePositions& operator=(const CResamplePositions&) = delete;
    ~CResamplePositions()
    {
        if (m_entries)
            CUlmMemAllocator::deallocate(m_entries);
    }

    // Recomputes the entries unless the key (counts, offset, filter and its step) is unchanged. False when
    // memory for the entries or kernel rows cannot be had (the key is then cleared).
    bool update(int32_t sourceCount, int32_t destinationCount, CResampleFilter& filter, double offset) noexcept;
    void clearKey() noexcept { m_keyFilter = nullptr; }

    int32_t padBefore() const noexcept { return m_padBefore; }
    int32_t padAfter() const noexcept { return m_padAfter; }
    const Entry& operator[](int32_t i) const noexcept { return m_entries[i]; }

private:
    int32_t m_padBefore = 0;
    int32_t m_padAfter = 0;
    Entry* m_entries = nullptr;
    int32_t m_capacity = 0;

    int32_t m_keySource = 0;
    int32_t m_keyDestination = 0;
    double m_keyOffset = 0.0;
    double m_keyStep = 0.0;
    const CResampleFilter* m_keyFilter = nullptr;
};

// The parameters of a call; the defaults are what an omitted record means.
struct SResampleParams
{
    // Bytes per row; 0 or less: width x channels.
    int32_t sourceStride = 0;
    int32_t destinationStride = 0;
    // Source pixels per destination pixel; 0: source size / destination size; negative: its magnitude, with the
    // offset taken as it is (otherwise the offset is centred by step / 2 - 1/2).
    double stepX = 0.0;
    double stepY = 0.0;
    // Source position of the first destination sample.
    double offsetX = 0.0;
    double offsetY = 0.0;
    // Below 2 nothing is done.
    double window = 3.0;
};

class CImageResampler : public CPoolObject
{
public:
    CImageResampler() noexcept = default;
    CImageResampler(const CImageResampler&) = delete;
    CImageResampler& operator=(const CImageResampler&) = delete;

    // Returns destinationHeight, or 0 when nothing was done (null or equal pointers, a negative source size, an
    // empty destination, channels outside 1..4, a window below 2, a step or offset that is not finite, sizes
    // whose buffers cannot be had); the destination is then untouched. An empty source clears every
    // destination row.
    int32_t resample(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight, int32_t channels,
                     const SResampleParams* parameters) noexcept;

    const CResampleFilter& verticalFilter() const noexcept { return m_vertical; }
    const CResampleFilter& horizontalFilter() const noexcept { return m_horizontal; }

    // The pool of idle contexts links through this.
    CImageResampler* next = nullptr;

private:
    struct Pass;
    // Sets up both filters and position tables for a call; the horizontal filter, or null when the steps reach
    // too far or memory is refused.
    const CResampleFilter* prepareAxes(const SResampleParams& p, int32_t sourceWidth, int32_t sourceHeight,
                                       int32_t destinationWidth, int32_t destinationHeight, int32_t channels) noexcept;
    // Vertical pass: output rows y0 .. y1 - 1 of every source column into the band.
    void filterColumns(const Pass& pass, int32_t y0, int32_t y1) noexcept;
    // Horizontal pass: one band row (its pads filled here) into one output row of bytes.
    void filterRow(const Pass& pass, float* row, int32_t destinationWidth, uint8_t* out) noexcept;

    CResampleFloats m_band;
    CResampleFloats m_column;
    CResampleFilter m_vertical;
    CResampleFilter m_horizontal;
    CResamplePositions m_rows;
    CResamplePositions m_columns;
};

} // namespace ulm
