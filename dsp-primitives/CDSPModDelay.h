// Paged delay line: delays one channel of doubles by whole samples, with raised-cosine crossfades between delays.
//
// History lives in a ring of pages (pool buffers of P samples) taken lazily and kept only as long as the longest
// delay in use needs them. The ring always holds the last T = N * P samples: read pages step back from the write
// page, and the write page keeps the newest samples below the write offset and the oldest above it. Resizing keeps
// that arrangement, so every sample both lengths cover stays readable at its delay; samples never written (or
// dropped by a shrink) read as the fill value.
//
// A block is cut into chunks of at most 256 samples that cross no page boundary, neither in writing nor in
// reading; each chunk is written before it is read, so delay 0 passes the input through. Used by one thread at a
// time; once its pages exist the line allocates nothing.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace ulm {

// The raised-cosine crossfade step of m samples: out = (c + 0.5) a + (0.5 - c) b, c advancing by
// c' = k c - c(-1) (c = 0.5 cos(n pi / L) when started at c = 0.5, c(-1) = 0.5 cos(pi / L), k = 2 cos(pi / L)).
inline void mixHalfCosine(double& c, double& previous, double k, const double* a, const double* b, double* out,
                          int32_t m) noexcept
{
    double x = c, p = previous;
    for (int32_t j = 0; j < m; ++j)
    {
        out[j] = (x + 0.5) * a[j] + (0.5 - x) * b[j];
        const double next = k * x - p;
        p = x;
        x = next;
    }
    c = x;
    previous = p;
}

// The page storage; its destructor gives every page back to the pool.
class CDSPModDelayBase : public CCheckedObject
{
public:
    CDSPModDelayBase() noexcept = default;
    ~CDSPModDelayBase() override;
    CDSPModDelayBase(const CDSPModDelayBase&) = delete;
    CDSPModDelayBase& operator=(const CDSPModDelayBase&) = delete;

    // out[k] = a[k] + b[k] * g; out may be a or b, or trail b by any distance.
    virtual void mixScaled(const double* a, const double* b, double* out, int32_t n, double g);
    // dst[k] += src[k]; dst may be src.
    virtual void accumulate(const double* src, double* dst, int32_t n);

    int32_t pageCount() const noexcept { return m_pages.count(); }

protected:
    // Every page loses one reference and its entry becomes null; the table keeps its size.
    void releasePages() noexcept;

    CArray<double*, 8> m_pages;
};

class CDSPModDelay : public CDSPModDelayBase
{
public:
    static constexpr int32_t kMaxChunk = 256;
    static constexpr int32_t kMaxDelay = 1 << 26;    // longer requests are clamped
    static constexpr int32_t kMaxPageSize = 1 << 20;
    static constexpr int32_t kNoDelay = -1;

    // One read position with its fade state.
    class CTap
    {
    public:
        explicit CTap(CDSPModDelay* line) noexcept : m_line(line) {}

        // Requests a delay (samples, clamped to 0 .. kMaxDelay) and gain. Right after init or reset the change is
        // applied at once; otherwise it fades, or is queued while a fade runs (a value equal to the running
        // target clears the queue).
        void setDelay(int32_t delay, double gain);
        // Called after each chunk of a fading tap.
        void advanceCrossfade(int32_t count);

        int32_t delay() const noexcept { return m_delay; }
        int32_t previousDelay() const noexcept { return m_previousDelay; }
        int32_t queuedDelay() const noexcept { return m_queuedDelay; }
        double gain() const noexcept { return m_gain; }
        double previousGain() const noexcept { return m_previousGain; }
        bool hasQueuedGain() const noexcept { return m_queuedGain >= 0.0; }
        bool isFading() const noexcept { return m_fading; }
        int32_t remaining() const noexcept { return m_remaining; }

    private:
        friend class CDSPModDelay;

        void startWeights() noexcept;
        // Ends a running fade at once, taking what is queued; true when the delay changed.
        bool completeFade() noexcept;

        CDSPModDelay* m_line;
        int32_t m_delay = 0;
        int32_t m_previousDelay = 0;
        int32_t m_queuedDelay = kNoDelay;
        double m_gain = 0.5;
        double m_previousGain = 0.5;
        double m_queuedGain = -1.0;
        bool m_fading = false;
        double m_weight = 0.5;          // c: the old read's share is c + 0.5
        double m_previousWeight = 0.5;
        double m_multiplier = 2.0;      // 2 cos(pi / F)
        int32_t m_remaining = 0;
    };

    using Routine = void (CDSPModDelay::*)(const double*, double*, int32_t);

    CDSPModDelay() noexcept;

    // Sets the line up (page size clamped to 1 .. kMaxPageSize, lengths to 0 .. kMaxDelay), releases every page,
    // puts the main tap at delay 0, then resets and fits the length.
    void init(SSampleBufferSlot* poolSlot, int32_t pageSize, int32_t crossfadeLength, bool primeFlag,
              int32_t minimumLength);
    // Releases the pages, rewinds, ends running fades at once and enters the first-block state.
    void reset();
    void updateLength();
    void resize(int32_t length);

    // The per-block entry; out may be in. A block of 0 samples changes nothing.
    void process(const double* in, double* out, int32_t n)
    {
        if (n <= 0)
            return;
        if (m_pages.count() == 0)
            return failChunk(out, n); // never initialised
        if (m_immediate)
        {
            if (m_primeFlag)
                m_fill = in[0];
            m_immediate = false;
        }
        (this->*m_routine)(in, out, n);
    }

    void processFixed(const double* in, double* out, int32_t n);
    void processCrossfade(const double* in, double* out, int32_t n);
    void processTwoTap(const double* in, double* out, int32_t n);
    void processTwoTapCrossfade(const double* in, double* out, int32_t n);

    CTap& mainTap() noexcept { return m_main; }
    const CTap& mainTap() const noexcept { return m_main; }
    CTap& feedbackTap() noexcept { return m_feedback; }

    // Feeds the line's own output back into it: the feedback tap at `delay` (at least 1) scaled by `gain` is
    // added to the input. Only tests use it.
    void enableFeedbackTap(int32_t delay, double gain);

    int32_t pageSize() const noexcept { return m_pageSize; }
    int32_t crossfadeLength() const noexcept { return m_crossfadeLength; }
    int32_t totalLength() const noexcept { return m_totalLength; }
    double fillValue() const noexcept { return m_fill; }
    bool isImmediate() const noexcept { return m_immediate; }
    bool feedbackEnabled() const noexcept { return m_feedbackEnabled; }
    Routine routine() const noexcept { return m_routine; }

private:
    void selectRoutine() noexcept;
    int32_t neededLength() const noexcept;

    // Chunk bookkeeping.
    uint32_t pageOf(uint32_t position) const noexcept;
    int32_t offsetOf(uint32_t position) const noexcept;
    int32_t roomAt(int32_t delay) const noexcept;
    int32_t chunkFor(int32_t left) const noexcept;
    double* takePage(bool filled) noexcept;
    // The sample at a ring position (below 2T), its page taken and filled when it has none yet.
    double* pagePointer(uint32_t position) noexcept;
    double* readPointer(int32_t delay) noexcept;
    double* writePointer() noexcept;
    void advance(int32_t m) noexcept;
    // Mixes the old and new reads by the tap's weights and steps them; a null old read only steps the weights.
    void fadeOut(CTap& tap, const double* oldRead, const double* newRead, double* out, int32_t m) noexcept;
    void failChunk(double* out, int32_t m) noexcept;
    void fillPage(double* page, int32_t from, int32_t to) const noexcept;

    SSampleBufferSlot* m_poolSlot = nullptr;
    int32_t m_pageSize = 1024;
    int32_t m_pageShift = 10; // log2 of the page size, or -1 when it is no power of two
    int32_t m_crossfadeLength = 0;
    double m_fill = 0.0;
    bool m_primeFlag = false;
    int32_t m_minimumLength = 0;
    bool m_immediate = true;
    int32_t m_totalLength = 0;
    int32_t m_writePage = 0;
    int32_t m_writeOffset = 0;
    uint32_t m_writePosition = 0; // T + write page * P + write offset
    bool m_feedbackEnabled = false;
    Routine m_routine = &CDSPModDelay::processFixed;
    CTap m_main{this};
    CTap m_feedback{this};
};

} // namespace ulm
