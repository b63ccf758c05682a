/*
 * Keeps a delay line in a ring of equal pages that are taken from a pool when first touched, and
 * serves it to one output tap and an optional feedback tap. A changed delay or gain either takes
 * effect at once or starts a half-cosine crossfade, with one further change held in a queue. Each
 * such change refreshes the chosen block routine and the ring size, which must cover the longest
 * delay still being read. The block routines cut their input into chunks that stay inside pages,
 * and put out the fill value where a page can't be had. init must run first, as it binds the taps
 * to the line.
 */
#include "dsp-primitives/CDSPModDelay.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "dsp-primitives/VectorKernels.h"

namespace ulm {

namespace {

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

void copySamples(double* dst, const double* src, int32_t n) noexcept
{
    std::memcpy(dst, src, size_t(n) * sizeof(double));
}

} // namespace

// ---- page storage ----

CDSPModDelayBase::~CDSPModDelayBase() { releasePages(); }

void CDSPModDelayBase::releasePages() noexcept
{
    // The loop variable is a reference so that the slot itself is cleared. The slots stay in
    // place, so the page count and total length still hold and pages are taken again on demand.
    for (double*& page : m_pages)
    {
        releasePooledBlock(page);
        page = nullptr;
    }
}

// The arguments cross over here: callers pass the input as a and the feedback samples as b with
// their gain g, and b travels in op.a.
void CDSPModDelayBase::mixScaled(const double* a, const double* b, double* out, int32_t n, double g)
{
    SVectorOpContext op;
    op.count = n;
    op.s = g;
    op.a = b;
    op.b = a;
    op.d = out;
    vecMulScalarAdd(&op);
}

void CDSPModDelayBase::accumulate(const double* src, double* dst, int32_t n)
{
    SVectorOpContext op;
    op.count = n;
    op.a = src;
    op.d = dst;
    vecAddInPlace(&op);
}

// ---- taps ----

void CDSPModDelay::CTap::startWeights() noexcept
{
    // The weight of fade sample n is c = 0.5 cos(n pi / F), stepped by c(n+1) = 2 cos(pi / F) c(n) - c(n-1).
    const int32_t f = m_line->m_crossfadeLength;
    const double x = f > 0 ? std::numbers::pi / double(f) : 0.0; // F = 0 ends before any faded sample
    // The previous weight c(-1) equals c(1) because cosine is even, so the recurrence can start at
    // once. With F = 4 the weights run 0.5, 0.354, 0, -0.354, and the old tap's share c + 0.5 runs
    // 1, 0.854, 0.5, 0.146.
    m_weight = 0.5;
    m_previousWeight = 0.5 * std::cos(x);
    m_multiplier = 2.0 * std::cos(x);
}

void CDSPModDelay::CTap::setDelay(int32_t delay, double gain)
{
    delay = clampTo(delay, 0, kMaxDelay);
    if (m_fading)
    {
        // A running fade keeps its target, and a newer request replaces the queued one. Asking for
        // the current target again clears the queue entry.
        m_queuedDelay = delay == m_delay ? kNoDelay : delay;
        m_queuedGain = gain == m_gain ? -1.0 : gain;
        return;
    }
    if (delay == m_delay && gain == m_gain)
        return;
    if (m_line->m_immediate)
    {
        m_delay = delay;
        m_gain = gain;
    }
    else
    {
        // m_fading must be set before selectRoutine, which reads it, and m_previousDelay before
        // updateLength, which keeps the ring long enough for both read positions.
        m_fading = true;
        m_previousDelay = m_delay;
        m_delay = delay;
        m_queuedDelay = kNoDelay;
        m_previousGain = m_gain;
        m_gain = gain;
        m_queuedGain = -1.0;
        m_remaining = m_line->m_crossfadeLength;
        startWeights();
        m_line->selectRoutine();
    }
    m_line->updateLength();
}

void CDSPModDelay::CTap::advanceCrossfade(int32_t count)
{
    // Zero is a valid count: with a crossfade length of 0 the fade ends here without using up a
    // sample.
    m_remaining -= count;
    if (m_remaining > 0)
        return;
    if (m_queuedDelay != kNoDelay)
    {
        m_previousDelay = m_delay;
        m_delay = m_queuedDelay;
        m_queuedDelay = kNoDelay;
    }
    else if (m_queuedGain < 0.0)
    {
        // With nothing queued the line returns to its plain routine, and the ring may shrink
        // because the previous delay no longer counts.
        m_fading = false;
        m_line->selectRoutine();
        m_line->updateLength();
        return;
    }
    else
        m_previousDelay = m_delay;
    // The next fade starts right away.
    m_previousGain = m_gain;
    // The old gain has been saved just above, so a queued delay without a queued gain fades
    // between equal gains. A queued gain alone fades between two gains at one delay. m_fading
    // stays set, so the routine needs no new choice.
    if (m_queuedGain >= 0.0)
    {
        m_gain = m_queuedGain;
        m_queuedGain = -1.0;
    }
    m_remaining = m_line->m_crossfadeLength;
    startWeights();
    m_line->updateLength();
}

bool CDSPModDelay::CTap::completeFade() noexcept
{
    if (!m_fading)
        return false;
    // Unlike advanceCrossfade, this jumps straight to the queued values and leaves the routine and
    // the ring size to the caller. The result reports only a changed delay, since a gain does not
    // affect the length.
    m_fading = false;
    bool changed = false;
    if (m_queuedDelay != kNoDelay)
    {
        m_delay = m_queuedDelay;
        m_queuedDelay = kNoDelay;
        changed = true;
    }
    if (m_queuedGain >= 0.0)
    {
        m_gain = m_queuedGain;
        m_queuedGain = -1.0;
    }
    return changed;
}

// ---- set-up and length ----

CDSPModDelay::CDSPModDelay() noexcept = default;

void CDSPModDelay::init(SSampleBufferSlot* poolSlot, int32_t pageSize, int32_t crossfadeLength, bool primeFlag,
                        int32_t minimumLength)
{
    releasePages();
    m_pages = CArray<double*, 8>();
    m_poolSlot = poolSlot;
    m_pageSize = clampTo(pageSize, 1, kMaxPageSize);
    // A power-of-two page size gets a shift, such as 9 for 512; others, such as 480, get -1 and
    // use division.
    m_pageShift = std::has_single_bit(uint32_t(m_pageSize)) ? std::countr_zero(uint32_t(m_pageSize)) : -1;
    m_crossfadeLength = clampTo(crossfadeLength, 0, kMaxDelay);
    m_primeFlag = primeFlag;
    m_minimumLength = clampTo(minimumLength, 0, kMaxDelay);
    m_fill = 0.0;
    m_feedbackEnabled = false;
    m_main = CTap(this);
    m_feedback = CTap(this);
    m_routine = &CDSPModDelay::processFixed;
    m_totalLength = 0;
    m_writePage = 0;
    m_writeOffset = 0;
    m_writePosition = 0;
    // reset runs while the ring has no pages; updateLength then creates the slots and sets the
    // write position to match.
    reset();
    updateLength();
}

void CDSPModDelay::reset()
{
    releasePages();
    m_writePage = 0;
    m_writeOffset = 0;
    // The write position is kept in T to 2T - 1 for a ring of T samples, so subtracting a delay of
    // up to T can't go below zero.
    m_writePosition = uint32_t(m_totalLength);
    m_immediate = true;
    bool changed = m_main.completeFade();
    // The main tap is completed in its own statement, so its result can't keep the feedback tap
    // from being completed as well.
    if (m_feedbackEnabled && m_feedback.completeFade())
        changed = true;
    selectRoutine();
    if (changed)
        updateLength();
}

void CDSPModDelay::enableFeedbackTap(int32_t delay, double gain)
{
    // A new tap object drops any fade under way. The delay is at least 1 here because the two-tap
    // routines limit a chunk to the feedback delay, so that it reads only finished samples.
    m_feedback = CTap(this);
    m_feedback.m_delay = clampTo(delay, 1, kMaxDelay);
    m_feedback.m_gain = gain;
    m_feedbackEnabled = true;
    selectRoutine();
    updateLength();
}

// Call this after a change to m_fading or m_feedbackEnabled. The crossfade routines compare
// m_routine with themselves to notice that a fade ended inside a block.
void CDSPModDelay::selectRoutine() noexcept
{
    if (!m_feedbackEnabled)
        m_routine = m_main.m_fading ? &CDSPModDelay::processCrossfade : &CDSPModDelay::processFixed;
    else
        m_routine = (m_main.m_fading || m_feedback.m_fading) ? &CDSPModDelay::processTwoTapCrossfade
                                                              : &CDSPModDelay::processTwoTap;
}

int32_t CDSPModDelay::neededLength() const noexcept
{
    int32_t length = m_main.m_delay;
    // During a fade the old read position is still in use, so its delay counts as well.
    if (m_main.m_fading)
        length = std::max(length, m_main.m_previousDelay);
    if (m_feedbackEnabled)
    {
        length = std::max(length, m_feedback.m_delay);
        if (m_feedback.m_fading)
            length = std::max(length, m_feedback.m_previousDelay);
    }
    return length;
}

void CDSPModDelay::updateLength() { resize(neededLength()); }

void CDSPModDelay::fillPage(double* page, int32_t from, int32_t to) const noexcept
{
    std::fill(page + from, page + to, m_fill);
}

void CDSPModDelay::resize(int32_t length)
{
    const int32_t p = m_pageSize;
    // The smallest page count with N * P >= length + 256, so a chunk is written before its far end is read.
    const int64_t wanted = int64_t(std::max(clampTo(length, 0, kMaxDelay), m_minimumLength)) + p + kMaxChunk - 1;
    // With pages of 512 and a length of 1000 this is (1000 + 512 + 255) / 512 = 3 pages, or 1536
    // samples; two pages would fall short of 1256.
    const int32_t count = int32_t(wanted / p);
    const int32_t old = m_pages.count();
    if (count == old)
        return;

    CArray<double*, 8> fresh;
    fresh.setSize(count);
    const int32_t o = m_writeOffset;
    if (old > 0)
    {
        double** pages = m_pages.data();
        // Pages in ring order stepping back from the write page (j = 0 is the write page itself).
        auto back = [&](int32_t j) -> double*& { return pages[((m_writePage - j) % old + old) % old]; };
        // The write page becomes slot 0 and the page j steps back becomes slot count - j, so the
        // history keeps its order while new slots open up between the oldest page and the write
        // page. Moved entries are cleared in the old array, leaving one owner for each page.
        fresh[0] = back(0);
        for (int32_t j = 1; j < std::min(old, count); ++j)
        {
            fresh[count - j] = back(j);
            back(j) = nullptr;
        }
        double*& writePage = fresh[0];
        if (count > old)
        {
            // The write page's part above the offset holds the oldest samples: it moves to the page `old` steps
            // back, and the write page's upper part becomes unwritten history. One part of one page is copied.
            double*& oldest = fresh[count - old];
            // At offset 0 the whole write page is oldest history, so it changes place without a
            // copy and writePointer later fetches a new page.
            if (o == 0)
                std::swap(oldest, writePage);
            else if (writePage)
            {
                if (double* spare = takePage(false))
                {
                    // The shorter part is copied: with pages of 512 and an offset of 100, the 100
                    // newest samples move to the spare page, not the 412 old ones. takePage(false)
                    // is enough since copy and fill together cover the spare page.
                    if (o <= p - o)
                    {
                        copySamples(spare, writePage, o);
                        fillPage(spare, o, p);
                        fillPage(writePage, 0, o);
                        oldest = writePage;
                        writePage = spare;
                    }
                    else
                    {
                        copySamples(spare + o, writePage + o, p - o);
                        fillPage(spare, 0, o);
                        fillPage(writePage, o, p);
                        oldest = spare;
                    }
                }
                else
                    fillPage(writePage, o, p); // no memory: the oldest samples are dropped
            }
        }
        else
        {
            // The write page's upper part takes the samples `count` pages back; the pages from there on go.
            double*& next = back(count);
            // At offset 0 the write page holds nothing recent, so the page count steps back takes
            // its place and the loop below releases the old one.
            if (o == 0)
                std::swap(next, writePage);
            else if (writePage && next && o <= p - o)
            {
                // Again the shorter part is copied. The swap puts the discarded page into the old
                // array, where the release loop finds it.
                copySamples(next, writePage, o);
                std::swap(next, writePage);
            }
            else if (writePage && next)
                copySamples(writePage + o, next + o, p - o);
            else if (writePage)
                fillPage(writePage, o, p);
            for (int32_t j = count; j < old; ++j)
            {
                releasePooledBlock(back(j));
                back(j) = nullptr;
            }
        }
    }
    m_pages = std::move(fresh);
    m_totalLength = p * count;
    m_writePage = 0;
    // The write page is now slot 0 and the offset is unchanged, so T + o restores the position's
    // range and its match with page and offset.
    m_writePosition = uint32_t(m_totalLength + o);
}

// ---- chunks ----

uint32_t CDSPModDelay::pageOf(uint32_t position) const noexcept
{
    // position < 2T, so one subtraction wraps the ring.
    uint32_t page = m_pageShift >= 0 ? position >> m_pageShift : position / uint32_t(m_pageSize);
    const uint32_t count = uint32_t(m_pages.count());
    if (page >= count)
        page -= count;
    return page;
}

int32_t CDSPModDelay::offsetOf(uint32_t position) const noexcept
{
    // The ring needs no wrap here because its length is a whole number of pages: with pages of
    // 512, position 1300 has offset 276 wherever the ring ends.
    return int32_t(m_pageShift >= 0 ? position & uint32_t(m_pageSize - 1) : position % uint32_t(m_pageSize));
}

int32_t CDSPModDelay::roomAt(int32_t delay) const noexcept
{
    return m_pageSize - offsetOf(m_writePosition - uint32_t(delay));
}

int32_t CDSPModDelay::chunkFor(int32_t left) const noexcept
{
    // The result is at least 1 while samples are left, because advance resets the offset as soon
    // as it reaches the page end.
    return std::min({left, kMaxChunk, m_pageSize - m_writeOffset});
}

double* CDSPModDelay::takePage(bool filled) noexcept
{
    if (!m_poolSlot)
        return nullptr;
    double* page = allocAudioBuffer(m_poolSlot, m_pageSize * int32_t(sizeof(double)));
    if (page && filled)
        fillPage(page, 0, m_pageSize);
    return page;
}

double* CDSPModDelay::pagePointer(uint32_t position) noexcept
{
    // The reference stores a new page in the ring. It is filled first because its samples count as
    // history that was never written.
    double*& page = m_pages[int32_t(pageOf(position))];
    if (!page)
        page = takePage(true);
    return page ? page + offsetOf(position) : nullptr;
}

double* CDSPModDelay::readPointer(int32_t delay) noexcept
{
    // resize guarantees this room, so a full chunk starting at the delayed position lies within
    // the ring.
    assert(uint32_t(delay) + kMaxChunk <= uint32_t(m_totalLength));
    return pagePointer(m_writePosition - uint32_t(delay));
}

double* CDSPModDelay::writePointer() noexcept
{
    // A new write page is filled too: a later read at a longer delay may meet its part above the offset.
    double*& page = m_pages[m_writePage];
    if (!page)
        page = takePage(true);
    return page ? page + m_writeOffset : nullptr;
}

void CDSPModDelay::advance(int32_t m) noexcept
{
    m_writePosition += uint32_t(m);
    m_writeOffset += m;
    // The test is for equality, so m must not reach past the page end, which chunkFor ensures.
    // After the last page the position drops from 2T back to T.
    if (m_writeOffset == m_pageSize)
    {
        m_writeOffset = 0;
        if (++m_writePage == m_pages.count())
        {
            m_writePage = 0;
            m_writePosition = uint32_t(m_totalLength);
        }
    }
}

void CDSPModDelay::fadeOut(CTap& t, const double* oldRead, const double* newRead, double* out, int32_t m) noexcept
{
    if (oldRead)
    {
        mixHalfCosine(t.m_weight, t.m_previousWeight, t.m_multiplier, oldRead, newRead, out, m);
        return;
    }
    // A null oldRead means the output already holds the fill value. The weights are still stepped,
    // so the fade keeps its timing and later chunks join at the right point.
    double c = t.m_weight, previous = t.m_previousWeight;
    const double multiplier = t.m_multiplier;
    for (int32_t k = 0; k < m; ++k)
    {
        const double next = multiplier * c - previous;
        previous = c;
        c = next;
    }
    t.m_weight = c;
    t.m_previousWeight = previous;
}

void CDSPModDelay::failChunk(double* out, int32_t m) noexcept { std::fill(out, out + m, m_fill); }

// ---- block routines ----

void CDSPModDelay::processFixed(const double* in, double* out, int32_t n)
{
    // Two copies per chunk of at most 256 samples: the input into the write pages, then the delayed samples out,
    // each split only where its own pages end. Same result as chunks that respect both boundaries at once.
    const int32_t delay = m_main.m_delay;
    while (n > 0)
    {
        const int32_t m = std::min(n, kMaxChunk);
        bool ready = true;
        for (int32_t k = 0; k < m;)
        {
            const int32_t part = chunkFor(m - k);
            if (double* write = writePointer())
                copySamples(write, in + k, part);
            else
                ready = false;
            // The position moves on even if a page is missing, so the delay stays right for later
            // chunks; the whole output chunk then gets the fill value.
            advance(part);
            k += part;
        }
        // The chunk's first sample now stands m samples back from the write position.
        for (int32_t k = 0; k < m;)
        {
            // The input was written first, so short delays work too: delay 0 with m = 256 starts
            // reading at the first sample just stored.
            const uint32_t position = m_writePosition - uint32_t(m + delay - k);
            const int32_t part = std::min(m - k, m_pageSize - offsetOf(position));
            const double* read = ready ? pagePointer(position) : nullptr;
            if (read)
                copySamples(out + k, read, part);
            else
                failChunk(out + k, part);
            k += part;
        }
        in += m;
        out += m;
        n -= m;
    }
}

void CDSPModDelay::processCrossfade(const double* in, double* out, int32_t n)
{
    while (n > 0)
    {
        if (m_routine != &CDSPModDelay::processCrossfade)
            return (this->*m_routine)(in, out, n); // the fade ended inside the block
        CTap& tap = m_main;
        // Both read positions must stay within their pages, and stopping at m_remaining makes the
        // fade end on a chunk boundary. The count can be 0 for a crossfade length of 0; that pass
        // only lets advanceCrossfade finish the fade.
        const int32_t m = std::max(
            0, std::min({chunkFor(n), roomAt(tap.m_delay), roomAt(tap.m_previousDelay), tap.m_remaining}));
        if (m > 0)
        {
            const double* oldRead = readPointer(tap.m_previousDelay);
            const double* newRead = readPointer(tap.m_delay);
            double* write = writePointer();
            // The input goes in before the mix because a delay shorter than the chunk reads
            // samples from this same chunk.
            if (oldRead && newRead && write)
                copySamples(write, in, m);
            else
            {
                failChunk(out, m);
                oldRead = nullptr;
            }
            fadeOut(tap, oldRead, newRead, out, m);
            advance(m);
        }
        tap.advanceCrossfade(m);
        in += m;
        out += m;
        n -= m;
    }
}

void CDSPModDelay::processTwoTap(const double* in, double* out, int32_t n)
{
    const int32_t feedbackDelay = m_feedback.m_delay, delay = m_main.m_delay;
    while (n > 0)
    {
        // A chunk no longer than the feedback delay reads only samples written before it.
        int32_t m = std::min({chunkFor(n), roomAt(feedbackDelay), roomAt(delay)});
        // A feedback delay of 64 therefore cuts a block of 256 into chunks of at most 64.
        if (feedbackDelay > 0)
            m = std::min(m, feedbackDelay);
        const double* feedbackRead = readPointer(feedbackDelay);
        const double* read = readPointer(delay);
        double* write = writePointer();
        if (feedbackRead && read && write)
        {
            // The write page gets the input plus feedback before the output is copied, so a main
            // delay shorter than the chunk already reads the new sums.
            mixScaled(in, feedbackRead, write, m, m_feedback.m_gain);
            copySamples(out, read, m);
        }
        else
            failChunk(out, m);
        advance(m);
        in += m;
        out += m;
        n -= m;
    }
}

void CDSPModDelay::processTwoTapCrossfade(const double* in, double* out, int32_t n)
{
    while (n > 0)
    {
        if (m_routine != &CDSPModDelay::processTwoTapCrossfade)
            return (this->*m_routine)(in, out, n);
        CTap& mainTap = m_main;
        CTap& feedback = m_feedback;
        // The flags are copied because advanceCrossfade can clear m_fading, while this pass must
        // treat each tap the same way from start to finish.
        const bool mainFading = mainTap.m_fading, feedbackFading = feedback.m_fading;

        int32_t m = std::min({chunkFor(n), roomAt(feedback.m_delay), roomAt(mainTap.m_delay)});
        if (feedback.m_delay > 0)
            m = std::min(m, feedback.m_delay);
        if (feedbackFading)
        {
            // The old feedback position is read as well, so its page end and its delay limit the
            // chunk just as the new ones do.
            m = std::min({m, roomAt(feedback.m_previousDelay), feedback.m_remaining});
            if (feedback.m_previousDelay > 0)
                m = std::min(m, feedback.m_previousDelay);
        }
        if (mainFading)
            m = std::min({m, roomAt(mainTap.m_previousDelay), mainTap.m_remaining});
        m = std::max(m, 0);

        if (m > 0)
        {
            const double* feedbackNew = readPointer(feedback.m_delay);
            // A tap that isn't fading uses its new pointer twice, so the single ready test below
            // covers each combination.
            const double* feedbackOld = feedbackFading ? readPointer(feedback.m_previousDelay) : feedbackNew;
            const double* mainNew = readPointer(mainTap.m_delay);
            const double* mainOld = mainFading ? readPointer(mainTap.m_previousDelay) : mainNew;
            double* write = writePointer();
            const bool ready = feedbackNew && feedbackOld && mainNew && mainOld && write;
            if (!ready)
                failChunk(out, m);
            if (feedbackFading)
            {
                double scaledNew[kMaxChunk], scaledOld[kMaxChunk];
                if (ready)
                    for (int32_t k = 0; k < m; ++k)
                    {
                        scaledNew[k] = feedbackNew[k] * feedback.m_gain;
                        scaledOld[k] = feedbackOld[k] * feedback.m_previousGain;
                    }
                // The feedback tap's weights, stepped as the main tap's are.
                double c = feedback.m_weight, previous = feedback.m_previousWeight;
                for (int32_t k = 0; k < m; ++k)
                {
                    // The two shares add up to 1: c = 0.5 takes only the old tap and c = 0 takes
                    // half of each. This assigns the write samples, so the input has to be added
                    // afterwards.
                    if (ready)
                        write[k] = (0.5 - c) * scaledNew[k] + (c + 0.5) * scaledOld[k];
                    const double next = feedback.m_multiplier * c - previous;
                    previous = c;
                    c = next;
                }
                feedback.m_weight = c;
                feedback.m_previousWeight = previous;
                if (ready)
                    accumulate(in, write, m);
            }
            else if (ready)
                mixScaled(in, feedbackNew, write, m, feedback.m_gain);

            if (mainFading)
                fadeOut(mainTap, ready ? mainOld : nullptr, mainNew, out, m);
            else if (ready)
                copySamples(out, mainNew, m);
            advance(m);
        }
        // Advancing a fade can resize the ring and move or release pages, so the pointers of this
        // pass must not be used from here on.
        if (mainFading)
            mainTap.advanceCrossfade(m);
        if (feedbackFading)
            feedback.advanceCrossfade(m);
        in += m;
        out += m;
        n -= m;
    }
}

} // namespace ulm
