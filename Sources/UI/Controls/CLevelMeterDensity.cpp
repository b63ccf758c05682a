// The level meter's intake in density mode: level reports, channel timing, the lamp span of a level sweep and
// the fading per-lamp histograms.
#include <algorithm>
#include <cmath>

#include "Core/Rounding.h"
#include "UI/CLevelMeterListener.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

// log2(10): 2^(-k dt / T) fades by a decade every T seconds.
constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kSweepWeight = 9.0;
constexpr double kFlatSweepWeight = 12.0;

} // namespace

void CLevelMeter::resetDensity()
{
    m_timeSteps.setSize(0);
    m_lastTimes.setSize(0);
    m_previousLevels.setSize(0);
    m_histograms.clear();
    invalidate();
}

void CLevelMeter::onListenerUpdate(int32_t listenerIndex, int32_t band, double time)
{
    if (m_isDensityMode && isMultibandDisplay())
        takeLevel(listenerIndex, band, time, true);
}

void CLevelMeter::onListenerLevels(int32_t listenerIndex, int32_t channel, double time)
{
    if (m_isDensityMode && !isMultibandDisplay())
        takeLevel(listenerIndex, channel, time, false);
}

void CLevelMeter::takeLevel(int32_t listenerIndex, int32_t index, double time, bool multiband)
{
    if (index < 0)
    {
        resetDensity();
        return;
    }
    if (listenerIndex < 0 || listenerIndex >= listeners.count())
        return;
    const CLevelMeterListener& listener = *listeners[listenerIndex];
    double level = CLevelMeterListener::kFloorDb;
    bool active = false;
    if (!multiband)
        active = listener.getChannelLevel(index, false, level);
    else if (index < listener.getBandCount())
    {
        level = listener.getBandRms()[index];
        if (!isRawData())
            level = CLevelMeterListener::toDb(level);
        active = index < listener.getBandActive().count() && listener.getBandActive()[index] != 0;
    }
    // The step measured at the previous report weighs this one.
    updateDensity(index, active, level);
    updateChannelTime(index, time);
}

void CLevelMeter::updateChannelTime(int32_t channel, double time)
{
    const double given = time;
    if (time < 0.0)
        time = getCurrentTime();
    while (m_lastTimes.count() <= channel)
        m_lastTimes.add(given);
    while (m_timeSteps.count() <= channel)
        m_timeSteps.add(0.0);
    const double last = m_lastTimes[channel];
    // The same time stamp again keeps the step.
    if (!nearlyEqual(time, last))
    {
        m_timeSteps[channel] = time - last;
        m_lastTimes[channel] = time;
    }
}

bool CLevelMeter::getSpanLamps(double value, double other, SSpanLamps& out)
{
    CRuler* ruler = m_rulerScale.resolve();
    const double pitch = m_isVertical ? m_lampMaskHeight : m_lampMaskWidth;
    if (!ruler || !(pitch >= 1.0))
        return false;
    const CRulerScale& scale = ruler->scale();
    double u = 0.0, o = 0.0;
    if (!isZeroBase())
    {
        const bool invert = !m_growsForward;
        u = scale.valueToPosition(invert, false, value) / pitch;
        o = scale.valueToPosition(invert, false, other) / pitch;
        if (!m_isFlat)
        {
            // Lamp centres.
            u -= 0.5;
            o -= 0.5;
        }
    }
    else
    {
        const double z = scale.valueToPosition(false, false, 0.0);
        const double zeroLamp = double(m_lampCount - 1) * m_zeroFraction;
        const double sign = m_growsForward ? -1.0 : 1.0;
        u = zeroLamp + sign * (z - scale.valueToPosition(false, false, value)) / pitch;
        o = zeroLamp + sign * (z - scale.valueToPosition(false, false, other)) / pitch;
    }
    if (!std::isfinite(u) || !std::isfinite(o))
        return false;
    double lo = u, hi = o;
    if (!nearlyEqual(u, o) && u > o)
        std::swap(lo, hi);
    // Lamps beyond the margin are never lit: holding the ends there changes no lamp inside.
    const double low = -double(kLampMargin), high = double(m_lampCount - 1 + kLampMargin);
    lo = std::clamp(lo, low, high);
    hi = std::clamp(hi, low, high);
    out.first = int32_t(std::floor(lo));
    out.firstCover = 1.0 - (lo - std::floor(lo));
    out.last = int32_t(std::floor(hi)) + 1;
    out.lastCover = hi - std::floor(hi);
    return true;
}

void CLevelMeter::updateDensity(int32_t channel, bool active, double level)
{
    if (!m_isDensityMode || channel < 0)
        return;
    while (m_histograms.count() <= channel)
        m_histograms.addNew();
    CLevelList& histogram = *m_histograms[channel];
    if (histogram.count() != m_lampCount)
    {
        histogram.setSize(m_lampCount);
        for (double& entry : histogram)
            entry = 0.0;
    }

    // A clock that went back (a new stream) counts as no time: a negative step would swell the history.
    const double dt = channel < m_timeSteps.count() ? std::max(m_timeSteps[channel], 0.0) : 0.0;
    const double T = m_peakTime;
    // A peak time from a parameter that is not a positive number keeps no history instead of turning it NaN.
    const bool timed = T > 0.0 && std::isfinite(T);
    const double fade = timed ? std::exp2(-kLog2Of10 * dt / T) : 0.0;
    for (double& entry : histogram)
        entry *= fade;
    if (!active)
        return;

    while (m_previousLevels.count() <= channel)
        m_previousLevels.add(level);
    const double previous = m_previousLevels[channel];
    m_previousLevels[channel] = level;
    if (!timed)
        return;

    SSpanLamps span;
    if (!getSpanLamps(level, previous, span))
        return;
    int32_t start = span.first;
    if (m_isFlat && std::abs(span.first - span.last) >= 2)
        start = span.first + 1;
    if (start > span.last)
        return;
    const double weight = dt * (m_isFlat ? kFlatSweepWeight : kSweepWeight) / std::sqrt(T);
    for (int32_t k = std::max(start, 0); k <= span.last && k < m_lampCount; ++k)
    {
        double cover = 1.0;
        if (k == start)
            cover = span.firstCover;
        else if (k == span.last)
            cover = span.lastCover;
        histogram[k] += cover * weight;
    }
}

} // namespace ulm
