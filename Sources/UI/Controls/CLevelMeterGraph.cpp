/*
 * Turns incoming listener levels into positions within the value range, keeps them by packet time
 * in one history per listener, and draws those histories as scrolling curves. Both listener
 * callbacks end in store(), which wakes the graph through m_active and notes the arrival time.
 * While it is awake, render ticks invalidate the view; preparePaint() then works out the display
 * time and builds the curves, and paint() draws them. init() has to run before initChilds(),
 * because the histories made there take over the period and shift read from the attributes.
 * Pointer moves take the reverse way, from a place in the view back to a level and a time.
 */
#include "UI/Controls/CLevelMeterGraph.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CStartup.h"
#include "Core/Rounding.h"
#include "Other/CBrush.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CValueList.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowInput.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeterGraph";
const CString kIsHidden("is-hidden");
const CString kTitle("title");
const CString kUpdateTimer("update-timer");

// Tenths written with one decimal: 2.04 -> "2.0", -0.05 -> "-0.1".
CString formatTenths(double value)
{
    return formatFixedPoint(roundToInt<int64_t>(value * 10.0), 1);
}

// Periods come from the description: one that is not finite counts as 0, like text that is not a number.
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

CObject* CLevelMeterGraph::create()
{
    return new CLevelMeterGraph;
}

// The event names bound here have to match those used in initChilds(), where the render ticks and
// the range are told which event to raise.
void CLevelMeterGraph::setupClass(CClassRecord& record)
{
    CLevelMeterBase::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CLevelMeterGraph, "fill-mode", attrFillMode);
    ULM_BIND_ATTR(record, kUnit, CLevelMeterGraph, "graph-period", attrGraphPeriod);
    ULM_BIND_ATTR(record, kUnit, CLevelMeterGraph, "graph-period-shift", attrGraphPeriodShift);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterGraph, "min-max-update", onMinMaxUpdate);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterGraph, "update-timer", onUpdateTimer);
}

CLevelMeterGraph::CLevelMeterGraph() = default;

CLevelMeterGraph::~CLevelMeterGraph()
{
    m_histories.clear();
    m_exportGain.reset();
    m_exportTime.reset();
    m_minMax.reset();
    m_timelineValues.reset();
}

// The start time is taken off in nanoseconds before the scaling to seconds. store() stamps
// arrivals with this clock and preparePaint() subtracts them from the frame time, so both need the
// same origin.
double CLevelMeterGraph::clockNow() const
{
    return double(int64_t(treeClockNanos(*this) - getStartTime())) * 1e-9;
}

// ---- Set-up

CError* CLevelMeterGraph::init()
{
    if (CError* error = CLevelMeterBase::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_exportGain.init(this, CString(), CString(), nullptr, CString("export-gain"));
    m_exportTime.init(this, CString(), CString(), nullptr, CString("export-time"));
    m_timelineValues.init(this, CString(), CString(), nullptr, CString("ruler-timeline-values"));

    m_brushSize = getAttrDouble("brush-size");
    m_isWaveform = getAttrBool("is-waveform");
    m_period = finiteOrZero(getAttrDouble("graph-period"));
    m_periodShift = finiteOrZero(getAttrDouble("graph-period-shift"));
    m_active = false;
    // Needs both the period read above and the timeline reference set up before it.
    if (CError* error = writeTimeLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    m_displayTime = m_timeOffset = 0.0;
    // A borrowed colour set belongs to another view, and renaming its slots would change that
    // view's colours. preparePaint() reads slot 0 for the grid, 1 for the first listener and 2 for
    // the others.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
    {
        set->setStateSlotName(0, CString("/GraphLines"));
        set->setStateSlotName(1, CString(m_isWaveform ? "Waveform2" : "Graph"));
        set->setStateSlotName(2, CString(m_isWaveform ? "Waveform" : "Graph2"));
    }
    return nullptr;
}

CError* CLevelMeterGraph::initChilds()
{
    if (CError* error = CLevelMeterBase::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    listenWindowRender(kUpdateTimer);
    m_minMax.init(this, CString(), CString(), nullptr, CString("min-max"));
    m_minMax.addEventHandler(CString("min-max-update"), CString("min-max-update"));

    const int32_t n = listeners.count();
    // Histories that still have a listener keep their samples when this runs again; surplus ones
    // go and missing ones are added.
    m_histories.setSize(std::min(m_histories.count(), n));
    while (m_histories.count() < n)
    {
        SVizGraphHistory* history = m_histories.addNew();
        history->period = 0.001;
        history->resized = true;
    }
    m_lastTimes.setSize(n);
    for (double& t : m_lastTimes)
        t = 0.0;
    // Has to follow the loop above: new histories still carry the placeholder period of 0.001.
    pushPeriod();
    return nullptr;
}

void CLevelMeterGraph::pushPeriod()
{
    for (SVizGraphHistory* history : m_histories)
    {
        // Compared before the assignment, so setting the same values again does not mark the
        // history as changed.
        if (history->period != m_period || history->shift != m_periodShift)
            history->resized = true;
        history->period = m_period;
        history->shift = m_periodShift;
    }
}

CPtrArray<CString> CLevelMeterGraph::timeLabels(double period)
{
    CPtrArray<CString> labels;
    if (!std::isfinite(period))
        return labels;
    // From now (first) back to the oldest time, every half second.
    for (int32_t k = 0; k < kMaxTimeLabels; ++k)
    {
        // A period of 1.2 gives 1.2, 0.7 and 0.2, labelled "0.0", "-0.5" and "-1.0"; the next
        // value, -0.3, ends the loop. The limit just below 0 keeps the label at exactly minus the
        // period when rounding puts it slightly under 0. A negative period yields no labels.
        const double v = period - 0.5 * double(k);
        if (!(v > -0.001))
            break;
        labels.add(formatTenths(v - period));
    }
    return labels;
}

CError* CLevelMeterGraph::writeTimeLabels()
{
    // The value list is optional: a reference that does not resolve is not an error.
    CValueList* list = m_timelineValues.resolve();
    if (!list)
        return nullptr;
    if (CError* error = list->setValues(timeLabels(m_period)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Attributes and events

CError* CLevelMeterGraph::attrFillMode(CAttribute& value)
{
    const CString text = value.getString();
    // Any other text, the empty one included, selects mode 0.
    m_fillMode = text == "top" ? 1 : text == "bottom" ? 2 : 0;
    return nullptr;
}

// The period reaches both the histories and the axis labels; the shift below concerns the
// histories alone, as the labels do not depend on it.
CError* CLevelMeterGraph::attrGraphPeriod(CAttribute& value)
{
    m_period = finiteOrZero(value.getDouble(0.0));
    pushPeriod();
    if (CError* error = writeTimeLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CLevelMeterGraph::attrGraphPeriodShift(CAttribute& value)
{
    m_periodShift = finiteOrZero(value.getDouble(0.0));
    pushPeriod();
    return nullptr;
}

CError* CLevelMeterGraph::onMinMaxUpdate()
{
    // Only a redraw: the stored samples are range positions already, so a new range shapes just
    // the samples that arrive after it.
    invalidate();
    return nullptr;
}

CError* CLevelMeterGraph::onUpdateTimer()
{
    // An idle graph was cleared by the frame that found it idle: nothing to redraw until data comes.
    if (m_active)
        invalidate();
    return nullptr;
}

// ---- Intake

double CLevelMeterGraph::rangeFraction(double value)
{
    const CMinMax* range = m_minMax.resolve();
    if (!range)
        return 0.0;
    const double min = range->getMin(), max = range->getMax();
    double t = 0.0;
    if (range->isLog())
    {
        // On a log range of 20 to 2000, a value of 200 gives 0.5. Limits that are not both
        // positive have no logarithmic span, so the position is 0, as it is for a linear range of
        // no width.
        const double span = min > 0.0 && max > 0.0 ? std::log(max / min) : 0.0;
        t = span != 0.0 ? std::log(value / min) / span : 0.0;
    }
    else if (max != min)
        t = (value - min) / (max - min);
    const double power = range->getScalePower();
    // A power of 0.5 lifts position 0.25 to 0.5. Negative positions become 0 here because a
    // fractional power of them is not a number; with a power of 1 they pass through unclamped.
    if (!nearlyEqual(power, 1.0))
        t = t >= 0.0 ? std::pow(t, power) : 0.0; // NaN fails the test as well
    // Levels come from the audio side: a value without a position stays off the curve's arithmetic.
    return std::isfinite(t) ? t : 0.0;
}

void CLevelMeterGraph::store(int32_t listenerIndex, int32_t band, double time, double a, double b)
{
    const bool known = listenerIndex >= 0 && listenerIndex < m_histories.count();
    // A band below 0 is a reset, not a sample. It empties this listener's history but puts the
    // whole graph to sleep, so the other curves vanish too until the next sample arrives.
    if (band < 0)
    {
        if (known)
        {
            m_histories[listenerIndex]->samples.clear();
            m_histories[listenerIndex]->resized = true;
        }
        m_active = false;
        invalidate();
        return;
    }
    if (!known || listenerIndex >= m_lastTimes.count())
        return;
    m_active = true;
    // Two clocks meet here: m_lastReceive is frame time and serves to detect silence, while the
    // time passed in is packet time and places the sample on the curve.
    m_lastReceive = clockNow();
    m_lastTimes[listenerIndex] = time;
    SVizGraphHistory& history = *m_histories[listenerIndex];
    // Bands of one packet time share its entry.
    history.samples[time].add(SVizGraphHistory::STriple{band, a, b});
    history.lastTime = time;
}

void CLevelMeterGraph::onListenerLevels(int32_t listenerIndex, int32_t band, double time)
{
    double a = 0.0, b = 0.0;
    if (band >= 0 && listenerIndex >= 0 && listenerIndex < listeners.count())
    {
        const CLevelMeterListener& listener = *listeners[listenerIndex];
        a = rangeFraction(listener.getCombinedLevel(false, -1));
        b = rangeFraction(listener.getCombinedLevel(true, 1));
        // Flipped after the conversion, so the history holds positions as they are drawn.
        if (isInverted())
        {
            a = 1.0 - a;
            b = 1.0 - b;
        }
    }
    store(listenerIndex, band, time, a, b);
}

void CLevelMeterGraph::onListenerRawData(int32_t listenerIndex, int32_t band, double time, double raw1, double raw2)
{
    double a = 0.0, b = 0.0;
    // Raw values are linear and become decibels before they are placed in the range. A reset
    // carries no values, and store() ignores the zeros it is given.
    if (band >= 0)
    {
        a = rangeFraction(CLevelMeterListener::toDb(raw1));
        b = rangeFraction(CLevelMeterListener::toDb(raw2));
    }
    store(listenerIndex, band, time, a, b);
}

// ---- Drawing

CError* CLevelMeterGraph::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CLevelMeterBase::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    for (SVizGraphHistory* history : m_histories)
        history->resized = true;
    // A window renderer placed after the graph did not exist when its children were made: asked again now.
    listenWindowRender(kUpdateTimer);
    return nullptr;
}

bool CLevelMeterGraph::preparePaint()
{
    if (!m_active)
        return true;
    // The paint stamps the frame time as it starts: it is both the frame clock and the paint time here.
    const double now = getCurrentTime();
    const double elapsed = now - m_lastReceive;
    bool frozen = false;
    for (const CLevelMeterListener* listener : listeners)
        frozen = frozen || listener->isFrozen();
    // A frozen listener keeps the graph awake however long the silence lasts. Otherwise it falls
    // asleep here, and paint() leaves this frame empty.
    if (elapsed > kIdleAfter && !frozen)
    {
        m_active = false;
        return true;
    }

    double latest = 0.0;
    // The newest packet of any listener sets the right edge. Starting from the first entry instead
    // of 0 keeps the maximum correct for negative times.
    for (int32_t i = 0; i < m_lastTimes.count(); ++i)
        latest = i == 0 ? m_lastTimes[i] : std::max(latest, m_lastTimes[i]);
    const double drift = now - latest;
    // While no data comes, the drift grows with the clock, so a short pause needs the wider
    // tolerance to scroll on without a jump. With a shift of 0.06 and an offset of 60.0, a drift
    // of 60.03 keeps the offset and 60.07 replaces it; after 0.1 s of silence, a drift of 60.1 is
    // kept as well.
    const double tolerance = elapsed > m_periodShift ? kPausedTolerance : m_periodShift;
    if (std::fabs(drift - m_timeOffset) >= tolerance)
        m_timeOffset = drift;
    // The offset is still followed while frozen, only the display time is held, so the curve is in
    // step again once the freeze ends.
    if (!frozen)
        m_displayTime = now - m_timeOffset;

    // The curve's pixels are window pixels: the brush scales with them.
    m_brush = &CBrush::getCached(m_brushSize * getVisualScale());
    CViewColors* set = getColors();
    m_gridColor = getStateColor(set, 0);
    m_firstColor = getStateColor(set, 1);
    m_otherColor = getStateColor(set, 2);
    for (int32_t c = 0; c < m_histories.count(); ++c)
    {
        const CColor* colour = c == 0 ? m_firstColor : m_otherColor;
        CVizExchange::drawSpectrum(*m_histories[c], *this, m_isWaveform, m_brush, colour, 255, m_fillMode, colour,
                                   255, m_displayTime, 1.0, 0.5);
    }
    return true;
}

void CLevelMeterGraph::paint(CPaintContext& context)
{
    if (!m_active)
        return;
    // Only the first history is given the grid colour; the others get null.
    for (int32_t c = 0; c < m_histories.count(); ++c)
        CVizExchange::drawHistory(*m_histories[c], *this, context, c == 0 ? m_gridColor : nullptr, 255);
}

// ---- Pointer read-outs

CError* CLevelMeterGraph::onMouseMove(CAttributeMap& arguments)
{
    if (CError* error = CLevelMeterBase::onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const double* rect = lastTotalRect();
    const double width = rect[2], height = rect[3];

    CObject* gain = m_exportGain.resolve();
    if (gain && height > 0.1)
    {
        double f = windowinput::argDouble(arguments, "y") / height;
        // In a waveform the middle counts as 0 and both edges as 1, so a quarter of the way down
        // gives 0.5. Otherwise the top is 1 and the bottom 0.
        f = m_isWaveform ? 2.0 * std::fabs(f - 0.5) : 1.0 - f;
        double value = 0.0;
        if (const CMinMax* range = m_minMax.resolve())
        {
            // Undoes rangeFraction() in reverse order, first the power, then the linear or log
            // mapping: 0.5 on a log range of 20 to 2000 returns to 200. Without a range the
            // read-out shows "0.0".
            const double min = range->getMin(), max = range->getMax(), power = range->getScalePower();
            if (!nearlyEqual(power, 1.0))
                f = std::pow(f, 1.0 / power);
            if (!range->isLog())
                value = min + f * (max - min);
            else if (min > 0.0 && max > 0.0)
                value = std::exp(std::log(min) + std::log(max / min) * f);
            else
                value = min;
        }
        if (CError* error = gain->setAttr(kTitle, formatTenths(value), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = gain->setAttrInt(kIsHidden, 0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }

    CObject* time = m_exportTime.resolve();
    if (time && width > 0.1)
    {
        // The right edge is now and the left edge minus the period: with a period of 4 and a width
        // of 200, x = 150 gives -1.0.
        const double t = m_period * (windowinput::argDouble(arguments, "x") / width - 1.0);
        if (CError* error = time->setAttr(kTitle, formatTenths(t), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = time->setAttrInt(kIsHidden, 0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CLevelMeterGraph::onMouseExit()
{
    if (CError* error = CLevelMeterBase::onMouseExit())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The titles keep their last text; only the visibility changes, and the next pointer move
    // writes a new title before showing the object again.
    if (CObject* gain = m_exportGain.resolve())
        if (CError* error = gain->setAttrInt(kIsHidden, 1, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CObject* time = m_exportTime.resolve())
        if (CError* error = time->setAttrInt(kIsHidden, 1, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
