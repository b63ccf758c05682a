// The level meter's geometry: lamp pitch and count by style, the columns across the view, where each lamp
// lies, and the extents it hands to its value ruler, channel ruler and correlation-frequency ruler so that
// their marks line up with the lamps.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeter";

// Marks a view's area changed and queues it in the layout network.
void queueArea(CViewBasePlacement* view)
{
    CViewArea* area = view ? view->getArea() : nullptr;
    // Callers may pass a null ruler or one whose area is not in a network; nothing is queued then.
    if (!area || !area->network())
        return;
    area->setResultsStale(true);
    area->network()->queueUpdate(area);
}

} // namespace

// Entries 2 and 3 of the rectangle are width and height, 0 and 1 its origin. Lamps follow one
// another along this length, while crossSize() is shared out among the columns.
double CLevelMeter::axisLength() const
{
    return lastTotalRect()[m_isVertical ? 3 : 2];
}

double CLevelMeter::crossSize() const
{
    return lastTotalRect()[m_isVertical ? 2 : 3];
}

CError* CLevelMeter::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CLevelMeterBase::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The flag is set even though lamps and rulers may be updated right below, because this pass
    // does not build the lamp colours; updateLayout() does.
    m_isLayoutDirty = true;
    if (!m_isUpdateRulerScale)
        return nullptr;
    // The rulers lay themselves out in this pass and need the lamp ends now.
    if (CError* error = updateLamps())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateChannelRulers())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CLevelMeter::requestColumnLayout()
{
    m_isLayoutDirty = true;
    // The channel ruler is laid out with the rulers' pass, not a painted frame later: its labels come with the
    // first frame that shows the new columns.
    if (m_isUpdateRulerScale)
        queueArea(this);
}

// The order matters: updateLamps() sets the column count that updateChannelRulers() divides by,
// and the lamp count and masks that buildLampColors() needs for its blend and the bar images.
CError* CLevelMeter::updateLayout()
{
    if (CError* error = updateLamps())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateChannelRulers())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = buildLampColors())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CLevelMeter::updateLamps()
{
    updateRange();
    int32_t p = 1;
    if (!m_isFlat)
    {
        const double pitch = roundHalfAway(getAttrDouble("lamp-size") * getVisualScale());
        // Written as a negation so that NaN is rejected too. A lamp size of 3 at scale 1.5 gives
        // 4.5, which rounds to a pitch of 5.
        if (!(pitch >= 1.0))
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
        p = saturateToInt<int32_t>(pitch);
    }
    // Must come before the masks: it sets m_columnWidth, which both the masks and the bar images
    // use.
    layoutColumns(crossSize(), false);
    if (CError* error = buildLampMasks(m_columnWidth, p, 0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    const double L = axisLength();
    const int32_t rounded = roundToInt<int32_t>(L);
    int32_t firstOffset = 0;
    int32_t partial = 0;
    int32_t n = 1;
    double nearEnd = 0.0;
    double farEnd = 0.0;
    if (m_isFlat)
    {
        // Flat lamps are one pixel each. With a zero base and L = 100, m drops from 99 to 98,
        // giving 99 lamps with lamp 49 in the middle.
        double m = L - 1.0;
        // A zero-base meter needs a middle lamp.
        if (isZeroBase() && roundToInt<int64_t>(L - 1.0) % 2 != 0)
            m = L - 2.0;
        n = roundToInt<int32_t>(m + 1.0);
        farEnd = m;
    }
    else if (isZeroBase())
    {
        // The middle lamp starts at h, t pixels remain on its other side, and k whole lamps fit on
        // both. L = 100 and p = 6 give h = t = 47, k = 7 and n = 15, covering pixels 5 to 94. The
        // count is odd by construction, so there is a middle lamp.
        const int32_t h = roundToInt<int32_t>((L - p) / 2.0);
        const int32_t t = rounded - p - h;
        const int32_t k = std::max(std::min(t, h) / p, 0);
        n = 2 * k + 1;
        firstOffset = m_growsForward ? h - k * p : k * p - t;
        nearEnd = std::max(h - k * p, 0);
        farEnd = std::min(L - 1.0, double((k + 1) * p + h - 1));
    }
    else
    {
        n = std::max(saturateToInt<int32_t>(std::ceil(L / p)), 1);
        // x is how far the last lamp sticks out of the view. Up to a third of a lamp is tolerated
        // and the ruler spans the full length; beyond that the ruler ends at the last whole lamp.
        // With p = 6, L = 100 gives x = 2 and no partial lamp, while L = 98 gives x = 4, a partial
        // size of 2 and an end at 95.
        const int64_t x = int64_t(n) * p - int64_t(std::floor(L));
        farEnd = L - 1.0;
        if (x > p / 3)
        {
            partial = int32_t(p - x);
            if (!m_growsForward)
                farEnd = double((n - 1) * p - 1);
            else
                nearEnd = (L - 1.0) - double((n - 1) * p - 1);
        }
    }
    // At least one lamp remains even when the view has no length.
    m_lampCount = std::max(n, 1);
    if (isZeroBase())
        m_firstLampOffset = firstOffset;
    if (!m_isUpdateRulerScale)
        return nullptr;

    m_partialLampSize = partial;
    if (CRuler* ruler = m_rulerScale.resolve())
    {
        CRulerScale& scale = ruler->scale();
        // Ruler positions count from the opposite end, and orientation swaps start and end. For L
        // = 98 with ends 0 and 95, a vertical scale runs from 2 to 97 and a horizontal one from 97
        // to 2.
        scale.start = (L - 1.0) - (m_isVertical ? farEnd : nearEnd);
        scale.end = (L - 1.0) - (m_isVertical ? nearEnd : farEnd);
        ruler->setSpanSetExternally(true);
        queueArea(ruler);
    }
    return nullptr;
}

// The first listener alone decides the count; without listeners there are no columns unless the
// meter is minimal.
int32_t CLevelMeter::countColumns() const
{
    if (m_isMinimal)
        return 1;
    const CLevelMeterListener* first = listeners.isEmpty() ? nullptr : listeners[0];
    return !first ? 0 : isMultibandDisplay() ? first->getBandCount() : first->getChannelCount();
}

// Shares K pixels among the columns using a base width plus a flag for columns one pixel wider, so
// the rounded widths add up without gaps. A half-lamp margin enlarges the total by one column
// width, which getLampPosition() offsets by moving everything back half a column.
void CLevelMeter::layoutColumns(double K, bool noMargin)
{
    const int32_t c = countColumns();
    const bool margin = m_isHalfLampMargin && !noMargin;
    m_columnCount = c;
    // The list never shrinks; clearing every entry keeps flags of former columns from surviving.
    if (m_wideColumns.count() < c)
        m_wideColumns.setSize(c);
    for (int32_t& wide : m_wideColumns)
        wide = 0;
    if (c < 2)
    {
        const double w = roundHalfAway(K);
        m_columnWidth = saturateToInt<int32_t>(margin ? roundHalfAway(K + w) : w);
        return;
    }
    int32_t w = saturateToInt<int32_t>(std::floor(K / c));
    double wide = K;
    if (margin)
    {
        wide = K + w;
        w = saturateToInt<int32_t>(std::floor(wide / c));
    }
    m_columnWidth = w;
    // Each edge is rounded separately, so widths differ by at most one pixel. K = 100 with 3
    // columns has edges at 33, 67 and 100: w is 33 and only the middle column is flagged.
    const double s = std::floor(wide) / c;
    for (int32_t i = 0; i < c; ++i)
        m_wideColumns[i] = roundHalfAway((i + 1) * s) - roundHalfAway(i * s) != w ? 1 : 0;
}

void CLevelMeter::getLampPosition(int32_t column, int32_t lamp, bool absolute, int32_t& x, int32_t& y) const
{
    const int32_t p = getLampPitch();
    int64_t across = int64_t(column) * m_columnWidth;
    // Each wider column before this one pushes it one pixel further.
    for (int32_t i = 0; i < column && i < m_wideColumns.count(); ++i)
        across += m_wideColumns[i];
    // Growing backward, lamp 0 sits at the far end: with a length of 100 and pitch 6 it starts at
    // 94, and lamp 16 at -2, partly outside.
    int64_t along = m_growsForward ? int64_t(lamp) * p
                                   : int64_t(roundToInt<int32_t>(axisLength())) - (int64_t(lamp) + 1) * p;
    // These are references, so the margin shift of across below still reaches x or y, whichever
    // runs across the columns.
    int64_t& ax = m_isVertical ? across : along;
    int64_t& ay = m_isVertical ? along : across;
    if (absolute)
    {
        ax += roundToInt<int32_t>(lastTotalRect()[0]);
        ay += roundToInt<int32_t>(lastTotalRect()[1]);
        if (m_isHalfLampMargin)
            across -= m_columnWidth / 2;
    }
    x = saturateToInt<int32_t>(double(ax));
    y = saturateToInt<int32_t>(double(ay));
}

// Puts the ruler ends on the centres of the first and last columns and passes on the label size
// and titles. It reads m_columnCount, so layoutColumns() has to run first.
CError* CLevelMeter::updateChannelRulers()
{
    CRuler* channels = m_rulerChannels.resolve();
    CRuler* corrFreqs = m_rulerCorrFreqs.resolve();
    if (!channels && !corrFreqs)
        return nullptr;
    if (channels)
    {
        CAttributeMap arguments;
        arguments.getOrAdd("is-hidden").setBool(m_isMinimal);
        if (CError* error = runEvent(CString("show-ruler-channels"), arguments))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    const double K = crossSize();
    const int32_t count = m_isMinimal ? 1 : m_columnCount;
    const double pitch = count > 0 ? K / count : 0.0;
    // For K = 100 and 4 columns the pitch is 25 and the span runs from 12.5 to 87.5.
    double start = pitch / 2.0;
    double end = (count - 0.5) * pitch;
    if (m_isHalfLampMargin && corrFreqs)
        start = 1.0, end = K;
    // Without an explicit size a label gets one column less one unit, converted back from the
    // visual scale: a pitch of 25 at scale 2 gives 11.5.
    const double labelSize = m_rulerLabelSize > 0.0 ? m_rulerLabelSize : pitch / getVisualScale() - 1.0;

    const auto place = [&](CRuler* ruler) -> CError* {
        ruler->scale().start = start;
        ruler->scale().end = end;
        ruler->setSpanSetExternally(true);
        return ruler->setAttrDouble(CString("label-size"), labelSize, true);
    };
    const CLevelMeterListener* first = listeners.isEmpty() ? nullptr : listeners[0];
    const CValueList* titles = nullptr;
    // The input labels take precedence over the channel list. If neither exists, the channel ruler
    // is left as it was.
    if (first)
        titles = first->getInLabelsList() ? first->getInLabelsList() : first->getChannelList();
    if (!m_isMinimal && channels && titles)
    {
        if (CError* error = place(channels))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = channels->setAttr(CString("titles"), titles->getFullName(), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        queueArea(channels);
    }
    if (corrFreqs)
    {
        if (CError* error = place(corrFreqs))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        queueArea(corrFreqs);
    }
    return nullptr;
}

} // namespace ulm
