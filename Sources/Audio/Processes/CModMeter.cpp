/*
 * Measures a signal and gives two figures: a running value and a held extreme. The module turns
 * parameters into settings, and resetStatistics sizes the pooled buffers, calls setup to pick one
 * of four routines and its coefficients, and then start to clear the state. After that accumulate
 * feeds pieces to run, and publish reads the figures at any point in between. Extremes are
 * collected in short blocks whose results go into a ring, so a peak is held for the peak time
 * without storing samples. Except in the loudness routine, levels are kept as powers or power
 * ratios until publish takes the root.
 */
#include "Audio/Processes/CModMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioProcessTerminal.h"

namespace ulm {

namespace {

// Times below this do not smooth.
constexpr double kShortestTime = 0.0001;
constexpr double kTiny = 1e-15;
// Scales the square root of the window's mean square to the loudness scale.
constexpr double kLoudnessScale = 0.927414538975768;

uint32_t roundCount(double v) noexcept
{
    // Written as a negated comparison so that NaN also gives 0. The upper limit comes before the
    // cast, which is undefined for values that do not fit.
    if (!(v >= 0.5)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(std::round(v));
}

} // namespace

// Gives c for the smoother a += (p - a) * c, which is 1 minus the pole of a one-pole low-pass
// whose response falls to half power at the angular frequency w. With t = 0.15 s and r = 48000 Hz,
// w is about 0.00064, and c is nearly the same.
double CMeterCore::coefficient(double t, double r) noexcept
{
    const double w = 2.0 * std::numbers::pi / (r * t * 1.362);
    const double k = std::cos(w);
    return k - 1.0 + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

void CMeterCore::setup(double sampleRate, double time1, double time2, double time3, bool bias, bool loud) noexcept
{
    t1 = time1;
    t2 = time2;
    t3 = time3;
    useBias = bias;
    loudness = loud;
    // The order sets the priority: difference beats gain mode, and the loudness setting counts
    // only when neither is on.
    routine = difference ? kDifference : gainMode ? kGain : loudness ? kLoudness : kLevel;
    // Ratios rest at 1 and levels at 0. The minimum routines need the 1, since a start at 0 would
    // hold as their extreme.
    startValue = difference || gainMode ? 1.0 : 0.0;
    // A coefficient of 1 makes the smoother follow its input at once.
    c1 = t1 < kShortestTime ? 1.0 : coefficient(t1, sampleRate);
    c2 = t2 < kShortestTime ? 1.0 : coefficient(t2, sampleRate);
    // A bias time of 0 would give NaN: it gets the same floor.
    c3 = t3 < kShortestTime ? 1.0 : coefficient(t3, sampleRate);
    if (routine == kLoudness)
    {
        const double a = 1.2588999027632095;
        double w0 = 9429.912441572329 / sampleRate;
        double s = std::sin(w0), c = std::cos(w0);
        const double twoRootAAlpha = 2.244014173540987 * s * std::sinh(6168.293148788002 / (sampleRate * s));
        double a0 = (a + 1.0) - (a - 1.0) * c + twoRootAAlpha;
        // Both filters are divided by a0, and their feedback terms (indices 3 and 4) are stored
        // with the sign turned, so runLoudness only adds.
        shelf[0] = a * ((a + 1.0) + (a - 1.0) * c + twoRootAAlpha) / a0;
        shelf[1] = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0;
        shelf[2] = a * ((a + 1.0) + (a - 1.0) * c - twoRootAAlpha) / a0;
        shelf[3] = -(2.0 * ((a - 1.0) - (a + 1.0) * c)) / a0;
        shelf[4] = -((a + 1.0) - (a - 1.0) * c - twoRootAAlpha) / a0;

        w0 = 239.61223106957323 / sampleRate;
        s = std::sin(w0);
        c = std::cos(w0);
        const double alpha = s * std::sinh(211.07623108366076 / (sampleRate * s));
        a0 = 1.0 + alpha;
        highPass[0] = (1.0 + c) / 2.0 / a0;
        highPass[1] = -(1.0 + c) / a0;
        highPass[2] = (1.0 + c) / 2.0 / a0;
        highPass[3] = -(-2.0 * c) / a0;
        highPass[4] = -(1.0 - alpha) / a0;
    }
}

// Call it after setup, whose routine and startValue it uses. n and blockSamples must be at least
// 1: a block of 0 samples would keep the run loops from advancing, and n - 1 would wrap around.
void CMeterCore::start(double* historyBuffer, uint32_t n, uint32_t blockSamples, double* windowBuffer,
                       uint32_t m) noexcept
{
    history = historyBuffer;
    historyLength = n;
    historyLast = n - 1;
    blockLength = blockSamples;
    powerA = powerB = level = bias = held = blockExtreme = startValue;
    for (uint32_t i = 0; i < n; ++i)
        history[i] = startValue;
    historyIndex = n - 1;
    age = n;
    blockLeft = int32_t(blockSamples);
    window = windowBuffer;
    windowLength = m;
    if (routine == kLoudness)
    {
        shelfMemory[0] = shelfMemory[1] = 0.0;
        highPassMemory[0] = highPassMemory[1] = 0.0;
        windowIndex = 0;
        freshSum = 0.0;
        // The window is not cleared; until m samples have been written, runLoudness subtracts
        // nothing, so old contents do not count.
        windowUnfilled = m;
        untilResum = m;
    }
}

// Closes a block: its extreme enters the ring, which is written downwards, and replaces the held
// one if it is at least as extreme. Otherwise age counts the blocks for which the held entry stays
// in the ring, and only when that entry has been overwritten is the ring searched.
template <bool kMaximum>
void CMeterCore::endBlock() noexcept
{
    history[historyIndex] = blockExtreme;
    historyIndex = historyIndex == 0 ? historyLast : historyIndex - 1;
    const bool takes = kMaximum ? blockExtreme >= held : blockExtreme <= held;
    if (takes)
    {
        held = blockExtreme;
        // The newest of n entries survives n - 1 further blocks; the one after that overwrites it
        // and finds age at 0. An equal extreme counts as new and so renews the hold.
        age = historyLast;
    }
    else if (age > 0)
        --age;
    else
    {
        // From the oldest entry (the next to be written) to the newest; of equal entries the newest counts.
        uint32_t index = historyIndex;
        double best = history[index];
        uint32_t bestAge = 0;
        for (uint32_t j = 1; j < historyLength; ++j)
        {
            index = index == 0 ? historyLast : index - 1;
            const double v = history[index];
            if (kMaximum ? v >= best : v <= best)
            {
                best = v;
                bestAge = j;
            }
        }
        held = best;
        // The position from the oldest is also the remaining life: an entry at 2 outlasts two more
        // blocks, and the third searches again.
        age = bestAge;
    }
    // The smoothed level carries over into the next block, so it is that block's first candidate.
    // The loudness routine tracks sample magnitudes instead and begins at 0.
    blockExtreme = routine == kLoudness ? 0.0 : level;
    blockLeft = int32_t(blockLength);
}

// Works in runs that stop at block borders, so the result does not depend on how the caller cuts
// the signal. The level jumps up to the smoothed power and falls back with c2; the extreme covers
// both the raw power and the level.
void CMeterCore::runLevel(const double* x, uint32_t n) noexcept
{
    while (n > 0)
    {
        const uint32_t run = std::min(n, uint32_t(blockLeft));
        double a = powerA, lv = level, ext = blockExtreme;
        for (uint32_t i = 0; i < run; ++i)
        {
            const double p = x[i] * x[i];
            ext = std::max(ext, p);
            a += (p - a) * c1;
            if (a > lv)
                lv = a;
            else
                lv += (a - lv) * c2;
            ext = std::max(ext, lv);
        }
        powerA = a;
        level = lv;
        blockExtreme = ext;
        x += run;
        n -= run;
        blockLeft -= int32_t(run);
        if (blockLeft == 0) endBlock<true>();
    }
}

// The mirror image of runLevel for gain signals: the level follows a drop at once and recovers
// with c2, and the extreme is the minimum.
void CMeterCore::runGain(const double* x, uint32_t n) noexcept
{
    while (n > 0)
    {
        const uint32_t run = std::min(n, uint32_t(blockLeft));
        double a = powerA, lv = level, ext = blockExtreme, b = bias;
        for (uint32_t i = 0; i < run; ++i)
        {
            const double sq = x[i] * x[i];
            double p = sq;
            if (useBias)
            {
                // The sample is divided by the bias from before it, and only then does it move the
                // bias.
                p = sq / b;
                b += (sq - b) * c3;
            }
            ext = std::min(ext, p);
            a += (p - a) * c1;
            if (a < lv)
                lv = a;
            else
                lv += (a - lv) * c2;
            ext = std::min(ext, lv);
        }
        powerA = a;
        level = lv;
        blockExtreme = ext;
        bias = b;
        x += run;
        n -= run;
        blockLeft -= int32_t(run);
        if (blockLeft == 0) endBlock<false>();
    }
}

// Compares the power of x with that of y; a missing y counts as silence. Without bias only the two
// powers are kept, with no level, blocks or held extreme, and publish forms the ratio.
void CMeterCore::runDifference(const double* x, const double* y, uint32_t n) noexcept
{
    if (!useBias)
    {
        double a = powerA, b = powerB;
        for (uint32_t i = 0; i < n; ++i)
        {
            const double yi = y ? y[i] : 0.0;
            a += (x[i] * x[i] - a) * c1;
            b += (yi * yi - b) * c1;
        }
        powerA = a;
        powerB = b;
        return;
    }
    while (n > 0)
    {
        const uint32_t run = std::min(n, uint32_t(blockLeft));
        double a = powerA, b = powerB, lv = level, ext = blockExtreme, bs = bias;
        for (uint32_t i = 0; i < run; ++i)
        {
            const double yi = y ? y[i] : 0.0;
            a += (x[i] * x[i] - a) * c1;
            b += (yi * yi - b) * c1;
            // The tiny term on both sides makes the ratio 1 when both inputs are silent, instead
            // of 0 / 0.
            const double q = (a + kTiny) / (b + kTiny);
            bs += (q - bs) * c3;
            // The ratio relative to its own slow average, so a constant offset between the signals
            // settles at 1.
            lv = q / bs;
            ext = std::min(ext, lv);
        }
        powerA = a;
        powerB = b;
        level = lv;
        blockExtreme = ext;
        bias = bs;
        x += run;
        if (y) y += run;
        n -= run;
        blockLeft -= int32_t(run);
        if (blockLeft == 0) endBlock<false>();
    }
}

void CMeterCore::runLoudness(const double* x, uint32_t n) noexcept
{
    // The state lives in locals for the run: the window writes would otherwise force every member back to memory.
    const double h0 = highPass[0], h1 = highPass[1], h2 = highPass[2], h3 = highPass[3], h4 = highPass[4];
    const double s0 = shelf[0], s1 = shelf[1], s2 = shelf[2], s3 = shelf[3], s4 = shelf[4];
    double hm0 = highPassMemory[0], hm1 = highPassMemory[1], sm0 = shelfMemory[0], sm1 = shelfMemory[1];
    double* const win = window;
    const uint32_t last = windowLength - 1;
    uint32_t index = windowIndex, unfilled = windowUnfilled, until = untilResum;
    double fresh = freshSum;
    while (n > 0)
    {
        const uint32_t run = std::min(n, uint32_t(blockLeft));
        double a = powerA, ext = blockExtreme;
        for (uint32_t i = 0; i < run; ++i)
        {
            ext = std::max(ext, std::fabs(x[i]));
            // Each filter is a second-order section with two memories: first the recursive part,
            // then the output from it and the same memories. The memories therefore move on only
            // after the output is taken.
            const double hw = x[i] + h3 * hm0 + h4 * hm1;
            const double hy = h0 * hw + h1 * hm0 + h2 * hm1;
            hm1 = hm0;
            hm0 = hw;
            const double sw = hy + s3 * sm0 + s4 * sm1;
            const double k = s0 * sw + s1 * sm0 + s2 * sm1;
            sm1 = sm0;
            sm0 = sw;
            const double e = k * k;
            // A sliding sum: the oldest square leaves before its place is overwritten. While the
            // window fills there is none to remove.
            if (unfilled > 0)
                --unfilled;
            else
                a -= win[index];
            win[index] = e;
            a += e;
            index = index == 0 ? last : index - 1;
            fresh += e;
            // fresh restarts every windowLength samples, so at this moment it holds exactly the
            // squares now in the window and can replace the sum.
            if (--until == 0)
            {
                // Re-summation removes the rounding error the sliding sum gathers.
                a = fresh;
                fresh = 0.0;
                until = windowLength;
            }
        }
        powerA = a;
        level = a;
        blockExtreme = ext;
        x += run;
        n -= run;
        blockLeft -= int32_t(run);
        if (blockLeft == 0) endBlock<true>();
    }
    highPassMemory[0] = hm0;
    highPassMemory[1] = hm1;
    shelfMemory[0] = sm0;
    shelfMemory[1] = sm1;
    windowIndex = index;
    windowUnfilled = unfilled;
    untilResum = until;
    freshSum = fresh;
}

// Without x nothing advances, so a missing input freezes the figures and does not count as
// silence.
void CMeterCore::run(const double* x, const double* y, uint32_t n) noexcept
{
    if (!x || n == 0) return;
    switch (routine)
    {
    case kLevel: runLevel(x, n); break;
    case kGain: runGain(x, n); break;
    case kDifference: runDifference(x, y, n); break;
    case kLoudness: runLoudness(x, n); break;
    }
}

void CMeterCore::publish(double& value1, double& value2) const noexcept
{
    if (routine == kDifference && !useBias)
    {
        value1 = std::sqrt((powerA + kTiny) / (powerB + kTiny)) * gain;
        value2 = value1 * peakGain;
    }
    else if (routine == kDifference || routine == kGain)
    {
        value1 = std::sqrt(std::fabs(level)) * gain;
        // The unfinished block is included, so a new extreme shows before its block ends.
        value2 = std::sqrt(std::min(blockExtreme, held)) * gain * peakGain;
    }
    else if (routine == kLoudness)
    {
        // powerA is a sum here, divided by the full window length even while the window is
        // filling, so the value climbs from 0 after a start. The absolute value guards the root
        // against a sum that rounding has pushed just below 0.
        value1 = gain * kLoudnessScale * std::sqrt(std::fabs(powerA / double(windowLength)));
        value2 = std::max(blockExtreme, held) * gain * peakGain;
    }
    else
    {
        value1 = std::sqrt(std::fabs(level)) * gain;
        value2 = std::sqrt(std::max(blockExtreme, held)) * gain * peakGain;
    }
    // Comes after the gains, so they are inverted too: a level of 0.25 with gain 1 gives 0.5 and
    // is published as 2.
    if (inverted)
    {
        value1 = 1.0 / value1;
        value2 = 1.0 / value2;
    }
}

int CMeterCore::peakDirection() const noexcept
{
    if (routine == kDifference && !useBias) return 0;
    int direction = routine == kDifference || routine == kGain ? -1 : 1;
    if (gain * peakGain < 0.0) direction = -direction;
    return inverted ? -direction : direction;
}

// --- module ---

CModMeterModule::~CModMeterModule()
{
    // Both blocks are kept across resets and reused by ensure, so the module gives them back at
    // its end.
    releasePooledBlock(historyBuffer);
    releasePooledBlock(windowBuffer);
}

void CModMeterModule::init()
{
    CModStatsModule::init();
    // These three flags come from the definition, not from parameters, and are needed before the
    // first setup, which chooses the routine by them. Without a definition all are false.
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    core.difference = def && def->getAttrBool("is-diff");
    core.gainMode = def && def->getAttrBool("is-compression");
    core.inverted = def && def->getAttrBool("is-inverted");
}

void CModMeterModule::bindParams()
{
    bindLinkedValues(values, kValueCount);
}

void CModMeterModule::readParams()
{
    bool restart = initialRead != 0;
    // The two gains only scale the figures in publish, so changing them need not discard what has
    // been measured. Any other value alters the coefficients or the buffer sizes and forces a
    // restart.
    for (int32_t i = 0; i < kValueCount && !restart; ++i)
        if (i != kGain && i != kPeakGain && values[i].changed) restart = true;
    if (restart)
    {
        static constexpr double kDefaults[kValueCount] = {1.0, 0.15, 1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
        for (int32_t i = 0; i < kValueCount; ++i)
            if (i != kGain && i != kPeakGain) settings[i] = read(values[i], kDefaults[i]);
        // A second time that is not given falls back to the first one, so the first must already
        // be in settings.
        settings[kRmsTime2] = read(values[kRmsTime2], settings[kRmsTime]);
        settings[kRelease2] = read(values[kRelease2], settings[kRelease]);
        CAudioProcessBase::SChannelRecord* const* ref = nullptr;
        if (owner && recordCount > 0) owner->readPortSamples(&ref, &records[0], 1, 1);
        if (!ref) ref = inputCount >= 2 ? inputs[1] : inputCount >= 1 ? inputs[0] : nullptr;
        reference = ref;
        recordCount = 0;
        restartStatistics();
    }
    if (initialRead || values[kGain].changed) core.gain = settings[kGain] = read(values[kGain], 1.0);
    if (initialRead || values[kPeakGain].changed) core.peakGain = settings[kPeakGain] = read(values[kPeakGain], 1.0);
}

void CModMeterModule::restartStatistics()
{
    // Set before the reset, because resetStatistics clears it when a buffer is refused; setting it
    // afterwards would hide that.
    active = true;
    reset();
}

// The contents are not carried over, as start sets up the state anew. The old block is released
// only once the new one exists, so a refusal leaves buffer and capacity valid.
double* CModMeterModule::ensure(double*& buffer, uint32_t& capacity, uint32_t n)
{
    if (buffer && capacity >= n) return buffer;
    // allocAudioBuffer takes the size as a signed 32-bit number, so at most 268435455 doubles can
    // be requested.
    if (uint64_t(n) * sizeof(double) > 0x7FFFFFFFu) return nullptr;
    double* fresh = allocAudioBuffer(pool, int32_t(n * sizeof(double)));
    if (!fresh) return nullptr;
    releasePooledBlock(buffer);
    buffer = fresh;
    capacity = n;
    return buffer;
}

void CModMeterModule::resetStatistics()
{
    // Blocks last 25 ms: at 48000 Hz that is 1200 samples, and a peak time of 1 s needs 48000 /
    // 1200 = 40 of them. Both counts are kept at 1 or more, as start requires.
    const uint32_t blockSamples = std::max<uint32_t>(1, roundCount(0.025 * sampleRate));
    const uint32_t n = std::max<uint32_t>(1, roundCount(settings[kPeakTime] * sampleRate / blockSamples));
    const bool time2 = readOn(settings[kUseTime2]);
    const double t1 = time2 ? settings[kRmsTime2] : settings[kRmsTime];
    const double t2 = time2 ? settings[kRelease2] : settings[kRelease];
    // setup comes before the allocations because it decides the routine, and only loudness needs a
    // window.
    core.setup(sampleRate, t1, t2, settings[kBiasTime], readOn(settings[kUseBias]), readOn(settings[kUseEbu128]));
    uint32_t m = 0;
    double* win = nullptr;
    if (core.routine == CMeterCore::kLoudness)
    {
        // At least one sample of window.
        m = std::max<uint32_t>(1, roundCount(t1 * sampleRate));
        win = ensure(windowBuffer, windowCapacity, m);
    }
    double* hist = ensure(historyBuffer, historyCapacity, n);
    if (!hist || (core.routine == CMeterCore::kLoudness && !win))
    {
        // Without memory the meter measures nothing until the next reset.
        active = false;
        frameLength = 0;
        return;
    }
    core.start(hist, n, blockSamples, win, m);
}

void CModMeterModule::accumulate()
{
    const double* x = inputBuffer(0);
    // Looked up through the record for every piece, since the record's buffer may differ from one
    // call to the next.
    const double* y = reference && *reference ? (*reference)->buffer : nullptr;
    core.run(x ? x + pieceOffset : nullptr, y ? y + pieceOffset : nullptr, pieceLength);
    // After a non-finite sample the meter starts again as after a reset instead of showing it for good.
    if (!core.isFinite()) [[unlikely]]
        resetStatistics();
}

void CModMeterModule::frameFigures(double& value1, double& value2)
{
    core.publish(value1, value2);
}

CAudioVizDataMeter::SFold CModMeterModule::foldRules() const noexcept
{
    // Value 1 is a running level whose newest reading already holds what came before; value 2 is a held
    // extreme, which a short peak time may let go before the next packet.
    using EFold = CAudioVizDataMeter::EFold;
    const int direction = core.peakDirection();
    return {EFold::kNewest, direction > 0 ? EFold::kLarger : direction < 0 ? EFold::kSmaller : EFold::kNewest};
}

} // namespace ulm
