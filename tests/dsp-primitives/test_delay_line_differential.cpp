// The paged line against a plain model with unbounded history: the same fade recurrence, queue rules and page
// counts, one sample at a time. What the model keeps: every sample written since the reset that no resize placed
// outside the ring (at a resize, samples older than the shorter of the two lengths are dropped).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-primitives/CDSPModDelay.h"

using ulm::CDSPModDelay;
using ulm::CSampleBufferPool;
using ulm::SSampleBufferSlot;

namespace {

// State of one tap. A queued value of -1 means nothing is waiting, so gains must not be negative;
// previous and previousGain matter only while fading. c is the current fade weight, pw the one
// before it and mult the factor of the recurrence.
struct ModelTap
{
    int32_t delay = 0, previous = 0, queued = -1;
    double gain = 0.5, previousGain = 0.5, queuedGain = -1.0;
    bool fading = false;
    double c = 0.5, pw = 0.5, mult = 2.0;
    int32_t remaining = 0;
};

// Keeps every written sample in m_content and reads by index, so there is no ring to wrap.
// m_horizon marks the oldest index the real line would still hold, and older reads give m_fill.
// updateLength moves it whenever the page count changes, which is how the model forgets what a
// resize drops.
class ModelLine
{
public:
    void init(int32_t p, int32_t f, bool prime, int32_t minimum)
    {
        m_p = p;
        m_f = f;
        m_prime = prime;
        m_min = minimum;
        m_fill = 0.0;
        m_pages = 0;
        m_feedbackOn = false;
        main = ModelTap();
        feedback = ModelTap();
        reset();
        updateLength();
    }

    void reset()
    {
        m_content.clear();
        m_horizon = 0;
        m_immediate = true;
        // A fade cut short here recomputes the length only if a queued delay was adopted.
        // Otherwise the page count stays as it was, even though the previous delay no longer
        // counts.
        bool changed = complete(main);
        if (m_feedbackOn && complete(feedback))
            changed = true;
        if (changed)
            updateLength();
    }

    void enableFeedback(int32_t delay, double gain)
    {
        feedback = ModelTap();
        feedback.delay = delay;
        feedback.gain = gain;
        m_feedbackOn = true;
        updateLength();
    }

    void setDelay(ModelTap& t, int32_t delay, double gain)
    {
        if (t.fading)
        {
            // Each request during a fade replaces the whole queue. In a fade from 100 to 300,
            // asking for 400 and then 300 leaves nothing queued.
            t.queued = delay == t.delay ? -1 : delay;
            t.queuedGain = gain == t.gain ? -1.0 : gain;
            return;
        }
        // A change of gain alone also starts a fade, between two reads at the same delay. For the
        // main tap the gain never scales the output.
        if (delay == t.delay && gain == t.gain)
            return;
        if (m_immediate)
        {
            t.delay = delay;
            t.gain = gain;
        }
        else
        {
            t.fading = true;
            t.previous = t.delay;
            t.delay = delay;
            t.queued = -1;
            t.previousGain = t.gain;
            t.gain = gain;
            t.queuedGain = -1.0;
            t.remaining = m_f;
            weights(t);
        }
        // Both delays of a new fade count towards the length, so the line grows before the first
        // faded sample is read.
        updateLength();
    }

    void process(const std::vector<double>& in, std::vector<double>& out)
    {
        const size_t n = in.size();
        out.assign(n, 0.0);
        if (n == 0)
            return;
        if (m_immediate)
        {
            if (m_prime)
                m_fill = in[0];
            m_immediate = false;
        }
        for (size_t k = 0; k < n; ++k)
        {
            // Settles fades that have no samples left before anything is read. With a fade length
            // of 0, a queued change restarts at 0 and needs another turn, and the empty queue then
            // ends the loop. Advancing by 0 does nothing to a tap that still has samples to go.
            while ((main.fading && main.remaining <= 0) || (m_feedbackOn && feedback.fading && feedback.remaining <= 0))
            {
                const bool mainZero = main.fading, feedbackZero = m_feedbackOn && feedback.fading;
                if (mainZero)
                    advance(main, 0);
                if (feedbackZero)
                    advance(feedback, 0);
            }
            const bool mainFading = main.fading, feedbackFading = m_feedbackOn && feedback.fading;
            double w = in[k];
            // The feedback read comes before the new sample is appended and the main read after
            // it. With 100 samples stored, a feedback delay of 37 reads index 63, and so does a
            // main delay of 37 once the count is 101.
            if (m_feedbackOn && !feedbackFading)
                w = read(feedback.delay, 1) * feedback.gain + in[k];
            else if (feedbackFading)
            {
                const double a = read(feedback.delay, 1) * feedback.gain;
                const double b = read(feedback.previous, 1) * feedback.previousGain;
                w = (0.5 - feedback.c) * a + (feedback.c + 0.5) * b;
                step(feedback);
                w = w + in[k];
            }
            m_content.push_back(w);
            if (mainFading)
            {
                out[k] = (main.c + 0.5) * read(main.previous, 0) + (0.5 - main.c) * read(main.delay, 0);
                step(main);
            }
            else
                out[k] = read(main.delay, 0);
            // Fades advance only after the sample is stored and read, so a resize at the end of a
            // fade counts the current sample among those kept.
            if (mainFading)
                advance(main, 1);
            if (feedbackFading)
                advance(feedback, 1);
        }
    }

    int32_t pages() const { return m_pages; }

    ModelTap main, feedback;

private:
    // Delay d counted from the sample about to be written (ahead = 1) or the one just written (ahead = 0).
    double read(int32_t d, int ahead) const
    {
        const int64_t pos = int64_t(m_content.size()) - (1 - ahead) - d;
        return pos >= m_horizon ? m_content[size_t(pos)] : m_fill;
    }

    void weights(ModelTap& t) const
    {
        // A fade length of 0 would divide by zero, so the angle is 0 then; no sample uses these
        // weights.
        const double x = m_f > 0 ? std::numbers::pi / double(m_f) : 0.0;
        t.c = 0.5;
        t.pw = 0.5 * std::cos(x);
        t.mult = 2.0 * std::cos(x);
    }

    static void step(ModelTap& t)
    {
        const double next = t.mult * t.c - t.pw;
        t.pw = t.c;
        t.c = next;
    }

    void advance(ModelTap& t, int32_t m)
    {
        t.remaining -= m;
        if (t.remaining > 0)
            return;
        // Either queued value starts another fade from the current target. If only a gain waits,
        // previous becomes the same delay and both reads coincide. With nothing queued the fade
        // ends and the length may shrink.
        if (t.queued >= 0)
        {
            t.previous = t.delay;
            t.delay = t.queued;
            t.queued = -1;
        }
        else if (t.queuedGain < 0.0)
        {
            t.fading = false;
            updateLength();
            return;
        }
        else
            t.previous = t.delay;
        // Must come before the queued gain is taken, or the old read would be scaled by the new
        // gain.
        t.previousGain = t.gain;
        if (t.queuedGain >= 0.0)
        {
            t.gain = t.queuedGain;
            t.queuedGain = -1.0;
        }
        t.remaining = m_f;
        weights(t);
        updateLength();
    }

    static bool complete(ModelTap& t)
    {
        if (!t.fading)
            return false;
        t.fading = false;
        bool changed = false;
        if (t.queued >= 0)
        {
            t.delay = t.queued;
            t.queued = -1;
            changed = true;
        }
        if (t.queuedGain >= 0.0)
        {
            t.gain = t.queuedGain;
            t.queuedGain = -1.0;
        }
        return changed;
    }

    void updateLength()
    {
        int32_t length = main.delay;
        if (main.fading)
            length = std::max(length, main.previous);
        if (m_feedbackOn)
        {
            length = std::max(length, feedback.delay);
            if (feedback.fading)
                length = std::max(length, feedback.previous);
        }
        const int32_t pages = (std::max(length, m_min) + m_p + 255) / m_p;
        if (pages == m_pages)
            return;
        const int64_t kept = int64_t(std::min(pages, m_pages)) * m_p;
        // Only what fits both the old and the new length survives. Going from 5 pages to 2 at P =
        // 512 with 3000 samples stored keeps 1024 and puts the horizon at 1976. Taking the maximum
        // ensures that later growth never brings dropped samples back.
        m_horizon = std::max(m_horizon, int64_t(m_content.size()) - kept);
        m_pages = pages;
    }

    int32_t m_p = 0, m_f = 0, m_min = 0, m_pages = 0;
    bool m_prime = false, m_immediate = true, m_feedbackOn = false;
    double m_fill = 0.0;
    std::vector<double> m_content;
    int64_t m_horizon = 0;
};

bool sameSampleBits(const std::vector<double>& x, const std::vector<double>& y, size_t& at)
{
    // Comparing bytes also tells -0.0 from 0.0. On a mismatch, at is left on the first differing
    // sample for the message; y must be at least as long as x.
    for (at = 0; at < x.size(); ++at)
        if (std::memcmp(&x[at], &y[at], sizeof(double)) != 0)
            return false;
    return true;
}

struct RunSpec
{
    int32_t pageSize;
    uint64_t seed;
    bool feedback;
};

void runDifferential(const RunSpec& spec, SSampleBufferSlot* slot)
{
    // All choices of a run come from this one generator, so the seed in the trace is enough to
    // repeat it. Adding or reordering a draw changes every run after that point.
    std::mt19937_64 rng(spec.seed);
    // Both ends are included: uniform(1, 700) can give 1 as well as 700.
    auto uniform = [&](int32_t lo, int32_t hi) { return int32_t(lo + int64_t(rng() % uint64_t(hi - lo + 1))); };
    const int32_t fades[] = {0, 1, 7, 64, 300};
    const int32_t minimums[] = {0, 100, 1500};
    const int32_t f = fades[rng() % 5], minimum = minimums[rng() % 3];
    const bool prime = rng() & 1;
    SCOPED_TRACE(::testing::Message() << "P " << spec.pageSize << " seed " << spec.seed << " F " << f << " min "
                                      << minimum << " prime " << prime << " feedback " << spec.feedback);

    CDSPModDelay line;
    ModelLine model;
    line.init(slot, spec.pageSize, f, prime, minimum);
    model.init(spec.pageSize, f, prime, minimum);
    if (spec.feedback)
    {
        // Feedback delays start at 1 because the model reads them before storing the current
        // sample; 0 would index one past the end.
        const int32_t d = uniform(1, 700);
        line.enableFeedbackTap(d, 0.5);
        model.enableFeedback(d, 0.5);
    }
    // Three of the five entries equal the starting gain, so many requests change only the delay.
    const double gains[] = {0.5, 0.5, 0.5, 0.25, 0.75};
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> in, expected, actual;
    for (int block = 0; block < 60; ++block)
    {
        SCOPED_TRACE(block);
        // Zero to two requests per block: fades, queued changes, back and forth between lengths.
        for (int r = int(rng() % 3); r > 0; --r)
        {
            const int32_t d = (rng() % 4 == 0) ? uniform(0, 40) : uniform(0, 2600);
            const double g = gains[rng() % 5];
            if (spec.feedback && rng() % 3 == 0)
            {
                const int32_t fd = uniform(1, 900);
                const double fg = gains[rng() % 5];
                line.feedbackTap().setDelay(fd, fg);
                model.setDelay(model.feedback, fd, fg);
            }
            else
            {
                line.mainTap().setDelay(d, g);
                model.setDelay(model.main, d, g);
            }
        }
        // Drawn after the requests, so a reset can strike while a fade or a queued change is
        // pending.
        if (rng() % 25 == 0)
        {
            line.reset();
            model.reset();
        }
        const int32_t n = rng() % 20 == 0 ? 0 : uniform(1, 1100);
        in.resize(size_t(n));
        for (double& v : in)
            v = sample(rng);
        model.process(in, expected);
        actual = in;
        line.process(actual.data(), actual.data(), n); // in place
        size_t at = 0;
        ASSERT_TRUE(sameSampleBits(actual, expected, at))
            << "sample " << at << " of " << n << ": " << actual[at] << " instead of " << expected[at];
        ASSERT_EQ(line.pageCount(), model.pages());
    }
}

} // namespace

TEST(DelayLineDifferential, MatchesUnboundedModel)
{
    // The pool outlives the lines made in each run, so pages released by one run are there for the
    // next.
    CSampleBufferPool pool;
    SSampleBufferSlot* slot = pool.getSlot(0);
    for (int32_t p : {64, 100, 512, 1024}) // 100: a page size that is no power of two
        for (uint64_t seed = 1; seed <= 6; ++seed)
            runDifferential({p, seed * 7919 + uint64_t(p), false}, slot);
}

TEST(DelayLineDifferential, FeedbackMatchesUnboundedModel)
{
    CSampleBufferPool pool;
    SSampleBufferSlot* slot = pool.getSlot(0);
    for (int32_t p : {64, 512, 1024})
        for (uint64_t seed = 1; seed <= 3; ++seed)
            runDifferential({p, seed * 104729 + uint64_t(p), true}, slot);
}
