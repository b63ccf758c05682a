// The level meter's frame: which part of each pre-rendered column is shown and how brightly (a few clipped
// blits per column, whatever the lamp count), the peak markers and threshold lines, and the painting of that
// list. The list is built on the main thread before painting; paint only reads it.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CImageLayer.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeter";
// State slots that addPeakMarker() and addThresholdMarker() ask the view's colour set for; the
// numbers have to agree with the order in which that set names its slots.
constexpr int32_t kSlotPeak = 0;
constexpr int32_t kSlotPeakRed = 1;
constexpr int32_t kSlotThreshold = 2;
// Unlit lamps show at this share of their colour.
constexpr double kUnlitShare = 0.1;
// Multiplies the finished opacity when the view or a parent is disabled: a full lamp drops from
// 1.0 to 0.25, an unlit one from 0.1 to 0.025.
constexpr double kDisabledShare = 0.25;
// Density runs merge lamps whose values differ by less than this share.
constexpr double kRunTolerance = 0.001;
// 20 / ln(10): a linear peak in decibels.
constexpr double kDbPerNeper = 8.685889638065037;

// Lamp runs of a view without a palette: the bar images' own colours.
const CColor& untintedColour()
{
    // Static because callers keep only a reference, so the colour has to outlive the call.
    static const CColor colour;
    return colour;
}

} // namespace

// Only counts the change. preparePaint() compares the count with m_colourRevision and rebuilds the
// lamp colours there, so several palette updates between two frames cost one rebuild.
CError* CLevelMeter::onDynamicPaletteUpdated()
{
    if (CError* error = CLevelMeterBase::onDynamicPaletteUpdated())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_paletteRevision += 1.0;
    return nullptr;
}

// The result is not clamped: levels outside the range give values below 0 or above 1. With a
// minimum of -60 and a span of 60, -15 gives 0.75, or 0.25 when inverted. Without a valid range
// the result lies just below 0, which addLevelBar() takes as nothing to light.
double CLevelMeter::levelFraction(double level) const
{
    if (!m_isRangeValid)
        return -0.0001;
    const double f = (level - m_rangeMin) / m_rangeSpan;
    return isInverted() ? 1.0 - f : f;
}

// The walk starts at this view, so its own flag counts as well as an ancestor's.
bool CLevelMeter::isDisabledAbove() const
{
    for (const CViewBasePlacement* view = this; view; view = view->getParentView())
        if (view->isDisabled)
            return true;
    return false;
}

// Records are reused from frame to frame: m_drawCount, not the list's own count, tells how many
// belong to the current one.
CLevelMeterDrawRecord* CLevelMeter::addRecord()
{
    if (m_drawCount == m_drawList.count())
        m_drawList.addNew();
    // The slot may still hold an earlier frame's values. The reset drops its clip flag, layer and
    // prepared image, so a marker that sets only some fields does not inherit the others.
    CLevelMeterDrawRecord* record = m_drawList[m_drawCount++];
    *record = CLevelMeterDrawRecord{};
    return record;
}

bool CLevelMeter::preparePaint()
{
    if (m_colourRevision != m_paletteRevision)
    {
        // Marked as done before the attempt, so a failed build is logged once and not repeated on
        // each frame until the palette changes again. The layout flag below works the same way.
        m_colourRevision = m_paletteRevision;
        if (CError* error = buildLampColors())
            ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    }
    if (m_isLayoutDirty)
    {
        m_isLayoutDirty = false;
        if (CError* error = updateLayout())
            ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    }
    // Has to come before the early return, or paint() would walk the records of an earlier frame.
    m_drawCount = 0;
    if (!m_minMax.resolve() || !m_isRangeValid || m_columnCount == 0 || m_lampMaskWidth == 0 ||
        m_lampMaskHeight == 0)
        return false;
    buildDrawList();

    for (int32_t i = 0; i < m_drawCount; ++i)
    {
        CLevelMeterDrawRecord& record = *m_drawList[i];
        if (record.ownClip)
        {
            // Region ids are kept across frames and matched to records by index, so gaps are
            // filled too: if record 3 is the first to need a clip, ids for 0 to 3 are created.
            while (m_clipSlotIds.count() <= i)
                m_clipSlotIds.add(addDrawRegion());
            const double rect[4] = {record.clipX, record.clipY, record.clipWidth, record.clipHeight};
            alignRectToPixels(m_clipSlotIds[i], rect);
        }
        CWindowSharedData* shared = getWindowSharedData();
        // Without shared window data or a free draw record, preparedImage stays null and paint()
        // skips the record.
        if (record.layer && shared)
            if (SLayerDrawRecord* prepared = shared->drawRecords().take())
            {
                // The record's opacity already holds the draw opacity and the disabled share.
                shared->drawRecords().queueLayerRender(*prepared, *record.layer,
                                                       record.colour ? *record.colour : untintedColour(), false,
                                                       record.opacity, getVisualScale());
                record.preparedImage = prepared;
            }
    }
    return true;
}

void CLevelMeter::paint(CPaintContext& context)
{
    if (!context.target)
        return;
    for (int32_t i = 0; i < m_drawCount; ++i)
    {
        const CLevelMeterDrawRecord& record = *m_drawList[i];
        // Records without a clip of their own, such as the peak markers, are drawn under region 1.
        const int32_t region = record.ownClip && i < m_clipSlotIds.count() ? m_clipSlotIds[i] : 1;
        CIntRect clip;
        if (!getRegionClip(context, region, clip))
            continue;
        // A layer record whose image was not prepared must not reach the fill below, which would
        // paint its whole clip in one solid colour.
        if (record.layer)
        {
            if (record.preparedImage)
                CRaster::drawLayer(*context.target, *record.preparedImage, record.x - context.originX,
                                   record.y - context.originY, clip);
        }
        else if (record.colour)
            CRaster::fillRect(*context.target, clip, *record.colour, 255, 1.0);
    }
}

void CLevelMeter::buildDrawList()
{
    m_drawCount = 0;
    // The first listener alone sets the number of columns and supplies their values. Its
    // per-channel arrays can be shorter than that number, hence the bounds checks in the lambdas
    // below.
    const CLevelMeterListener* first = listeners.isEmpty() ? nullptr : listeners[0];
    if (!first)
        return;
    const bool multiband = isMultibandDisplay();
    const int32_t columns = multiband ? first->getBandCount() : first->getChannelCount();
    if (columns == 0)
        return;

    // Everything is folded into column 0, which is live as soon as one channel has data. The
    // source of -1 makes addBar() fall back to the column's own index for the histogram.
    if (m_isMinimal)
    {
        const CArray<uint8_t, 8>& hasData = first->getChannelHasData();
        if (!hasData.isEmpty())
        {
            const bool active = std::any_of(hasData.begin(), hasData.end(), [](uint8_t v) { return v != 0; });
            addBar(0, active, -1, getCombinedValue());
            if (active && m_isPeakShown)
                addPeakMarker(0, getCombinedPeak());
        }
        else
            addBar(0, false, -1, getCombinedValue());
        if (m_hasThresholdBridge)
            addThresholdMarker(0);
        return;
    }

    const CArray<int32_t, 8>& groups = first->getGroupPerChannel();
    // Channels past the end of the group array get -1 and so count as one common group.
    const auto groupOf = [&](int32_t c) { return c < groups.count() ? groups[c] : -1; };
    const auto hasData = [&](int32_t c) {
        if (multiband)
            return c < first->getBandActive().count() && first->getBandActive()[c] != 0;
        return c < first->getChannelHasData().count() && first->getChannelHasData()[c] != 0;
    };
    for (int32_t c = 0; c < columns; ++c)
    {
        // With groups 0, 0, 1 and only channel 0 live, column 1 repeats channel 0. Column 2 finds
        // no source and gets neither bar nor peak marker, though its threshold line is still
        // added.
        int32_t source = hasData(c) ? c : -1;
        // A silent channel shows the first live one before it in its group (a band: any live one before it).
        for (int32_t s = 0; source < 0 && s < c; ++s)
            if (hasData(s) && (multiband || groupOf(s) == groupOf(c)))
                source = s;
        if (source >= 0)
        {
            double level = CLevelMeterListener::kFloorDb;
            bool active = false;
            if (!multiband)
                active = first->getChannelLevel(source, false, level);
            else if (source < first->getBandCount())
            {
                level = first->getBandRms()[source];
                if (!isRawData())
                    level = CLevelMeterListener::toDb(level);
                active = hasData(source);
            }
            addBar(c, active, source, level);
            if (m_isPeakShown)
            {
                double peak = CLevelMeterListener::kFloorDb;
                if (!multiband)
                    first->getChannelLevel(source, true, peak);
                else
                {
                    const CLevelList& peaks = first->getBandPeak();
                    const double linear = source < peaks.count() ? peaks[source] : 1.0;
                    // The small addend keeps the logarithm finite: a peak of 0 becomes -300 dB,
                    // 0.5 about -6.02 dB. A band without a peak entry was given 1.0 above and
                    // lands on 0 dB.
                    peak = kDbPerNeper * std::log(std::fabs(linear) + 1e-15);
                }
                addPeakMarker(c, peak);
            }
        }
        if (m_hasThresholdBridge)
            addThresholdMarker(c);
    }
}

void CLevelMeter::addBar(int32_t column, bool active, int32_t source, double level)
{
    const int32_t n = m_lampCount;
    if (!active)
    {
        // The run reaches one lamp past either end, so the clip takes in the edges of the column
        // as well.
        addLampRun(column, -1, n, 0.0);
        return;
    }
    if (!m_isDensityMode)
    {
        addLevelBar(column, level);
        return;
    }
    const int32_t index = source < 0 ? column : source;
    const CLevelList* histogram = index < m_histograms.count() ? m_histograms[index] : nullptr;
    int32_t runStart = -1;
    double runValue = 0.0;
    for (int32_t lamp = 0; lamp <= n; ++lamp)
    {
        const double entry = histogram && lamp < histogram->count() ? (*histogram)[lamp] : 0.0;
        const double d = std::clamp(entry, 0.0, 1.0);
        // The comparison is with the value that opened the run, not with the previous lamp, so a
        // slow ramp cannot melt into one run. After 0.5, a value of 0.5005 still joins (0.0005
        // against a limit of about 0.001), while 0.502 opens a new run. Two zeros compare 0 > 0
        // and stay together.
        if (std::fabs(d - runValue) > (std::fabs(runValue) + std::fabs(d)) * kRunTolerance)
        {
            addLampRun(column, runStart, lamp - 1, runValue);
            runStart = lamp;
            runValue = d;
        }
    }
    addLampRun(column, runStart, n, runValue);
}

void CLevelMeter::addLevelBar(int32_t column, double level)
{
    const int32_t n = m_lampCount;
    // The bar's foot is the end of the range where levelFraction() is 0: the minimum, or the
    // maximum when inverted. In an inverted range of -60 to 0, level -12 has fraction 0.2 and its
    // bar runs from 0 to -12. At a fraction of 0 or less the foot stays on the level, leaving a
    // span without length.
    double foot = level;
    if (isZeroBase())
        foot = 0.0;
    else if (levelFraction(level) > 0.0)
        foot = isInverted() ? m_rangeMin + m_rangeSpan : m_rangeMin;
    SSpanLamps span;
    if (!getSpanLamps(level, foot, span))
    {
        addLampRun(column, 0, n - 1, 0.0);
        return;
    }
    const auto run = [&](int32_t from, int32_t to, double brightness) {
        addLampRun(column, std::max(from, 0), std::min(to, n - 1), brightness);
    };
    // With 10 lamps and a span from 3 to 7, lamps 0 to 2 are unlit, 3 and 7 shine by their cover,
    // 4 to 6 fully, and 8 to 9 are unlit. Pieces that end before they start are dropped by
    // addLampRun().
    run(0, span.first - 1, 0.0);
    run(span.first, span.first, span.firstCover);
    run(span.first + 1, span.last - 1, 1.0);
    run(span.last, span.last, span.lastCover);
    run(span.last + 1, n - 1, 0.0);
}

void CLevelMeter::addLampRun(int32_t column, int32_t from, int32_t to, double brightness)
{
    if (to < from)
        return;
    const int32_t p = getLampPitch();
    const double L = axisLength();
    int32_t x = 0, y = 0;
    // The run is anchored at its end with the smaller coordinate: lamp "from" when the lamps grow
    // forward, lamp "to" otherwise.
    getLampPosition(column, m_growsForward ? from : to, true, x, y);
    // The bar image holds the whole column: it lies at the view's start along the axis, and the clip picks
    // the run's lamps out of it.
    (m_isVertical ? y : x) = roundToInt<int32_t>(lastTotalRect()[m_isVertical ? 1 : 0]);
    // This second position is relative to the view, as the clip needs it; the image position above
    // is in window pixels.
    int32_t rx = 0, ry = 0;
    getLampPosition(column, m_growsForward ? from : to, false, rx, ry);
    if (m_isHalfLampMargin)
        (m_isVertical ? rx : ry) -= m_columnWidth / 2;
    double alongStart = m_isVertical ? ry : rx;
    double alongLength = double(to - from + 1) * p;
    // With an axis of 102 and a partial lamp of 2, a forward column is cut to 0..100. A run with
    // nothing left gets length 0 instead of a negative one.
    if (m_isDensityMode && m_partialLampSize > 0)
    {
        // The partial lamp at the far end shows nothing.
        const double low = m_growsForward ? 0.0 : double(m_partialLampSize);
        const double high = m_growsForward ? L - m_partialLampSize : L;
        const double a = std::max(alongStart, low), b = std::min(alongStart + alongLength, high);
        alongStart = a;
        alongLength = std::max(b - a, 0.0);
        if (alongLength == 0.0)
            alongStart = 0.0;
    }
    // Image and clip must move by the same offset, or the clip would pick other lamps out of the
    // image.
    if (isZeroBase())
    {
        alongStart += m_firstLampOffset;
        (m_isVertical ? y : x) += m_firstLampOffset;
    }
    CLevelMeterDrawRecord* record = addRecord();
    if (!record)
        return;
    const double across = m_isVertical ? rx : ry;
    const double crossExtent = crossSize();
    record->clipX = m_isVertical ? across : alongStart;
    record->clipY = m_isVertical ? alongStart : across;
    record->clipWidth = m_isVertical ? crossExtent : alongLength;
    record->clipHeight = m_isVertical ? alongLength : crossExtent;
    if (alongLength == 0.0)
        record->clipWidth = record->clipHeight = 0.0;
    record->x = x;
    record->y = y;
    record->layer = m_barImages[isWideColumn(column) ? 1 : 0];
    CViewColors* colors = getColors();
    // The view's own palette goes first, then that of the root set. With neither, the colour stays
    // null and preparePaint() uses the untinted one.
    CDynamicPalette* palette = colors ? colors->palette() : nullptr;
    if (!palette && colors && colors->rootSet())
        palette = colors->rootSet()->palette();
    record->colour = palette ? &palette->getNeutralTint() : nullptr;
    record->ownClip = true;
    // Brightness 0 gives 0.1, 0.5 gives 0.55 and 1 gives 1.0, each then scaled by the view's draw
    // opacity.
    double opacity = std::max(effectiveDrawOpacity * std::min(brightness * (1.0 - kUnlitShare) + kUnlitShare, 1.0), 0.0);
    if (isDisabledAbove())
        opacity *= kDisabledShare;
    record->opacity = opacity;
}

void CLevelMeter::addPeakMarker(int32_t column, double peak)
{
    CRuler* ruler = m_rulerScale.resolve();
    if (!ruler)
        return;
    const int32_t p = getLampPitch();
    // Wide columns push later ones along by their extra size: with a width of 10 and extras 0, 4,
    // 0, column 2 starts at 20 + 4 = 24.
    int64_t across = int64_t(column) * m_columnWidth;
    for (int32_t i = 0; i < column && i < m_wideColumns.count(); ++i)
        across += m_wideColumns[i];
    const double* total = lastTotalRect();
    across += roundToInt<int32_t>(total[m_isVertical ? 0 : 1]);
    if (m_isHalfLampMargin)
        across -= m_columnWidth / 2;
    const int64_t start = roundToInt<int32_t>(total[m_isVertical ? 1 : 0]);
    const double position = ruler->scale().valueToPosition(false, true, peak);
    // Rounding to 1/128 first removes floating-point noise: 41.4999999 becomes 41.5 before it is
    // rounded to a pixel. Taking off half a pitch centres the lamp on the peak, and the limits
    // below keep it from running off the far end of the axis.
    int64_t along = start + roundToInt<int64_t>(roundHalfAway(position * 128.0) / 128.0) - p / 2;
    if (!m_growsForward)
        along = std::max(along, start);
    else
        along = std::min(along, start + roundToInt<int64_t>(axisLength()) - p);

    CLevelMeterDrawRecord* record = addRecord();
    if (!record)
        return;
    const double fraction = levelFraction(peak);
    // The second test lets a peak that misses the red limit only by rounding error count as red.
    const bool red = fraction >= m_redFraction || nearlyEqual(fraction, m_redFraction);
    record->colour = getColors() ? CView::getStateColor(getColors(), red ? kSlotPeakRed : kSlotPeak) : nullptr;
    record->layer = m_lampMasks[isWideColumn(column) ? 1 : 0];
    record->x = saturateToInt<int32_t>(double(m_isVertical ? across : along));
    record->y = saturateToInt<int32_t>(double(m_isVertical ? along : across));
    record->opacity = 1.0;
}

void CLevelMeter::addThresholdMarker(int32_t column)
{
    const double* threshold = m_thresholds.findValue(column);
    CRuler* ruler = m_rulerScale.resolve();
    if (!threshold || !ruler)
        return;
    // At scale 1 the line is 2 pixels thick, at scale 2 it is 3. Half of that, in whole pixels, is
    // taken off to centre the line on the threshold.
    const int32_t thickness = roundToInt<int32_t>(getVisualScale()) + 1;
    const double along = ruler->scale().valueToPosition(false, true, *threshold) - thickness / 2;
    int32_t x = 0, y = 0;
    getLampPosition(column, 0, true, x, y);
    const double* total = lastTotalRect();
    const double across = m_isVertical ? x - roundHalfAway(total[0]) : y - roundHalfAway(total[1]);
    const CImageLayer* mask = m_lampMasks[isWideColumn(column) ? 1 : 0];
    // The line is as wide as the column's scaled lamp mask; without a mask the width stays 0.
    double width = 0.0;
    if (mask)
        width = std::trunc(mask->inverseScale * getVisualScale() * (m_isVertical ? mask->width : mask->height));

    CLevelMeterDrawRecord* record = addRecord();
    if (!record)
        return;
    record->clipX = m_isVertical ? across : along;
    record->clipY = m_isVertical ? along : across;
    record->clipWidth = m_isVertical ? width : thickness;
    record->clipHeight = m_isVertical ? thickness : width;
    record->x = saturateToInt<int32_t>(roundHalfAway(total[0]) + record->clipX);
    record->y = saturateToInt<int32_t>(roundHalfAway(total[1]) + record->clipY);
    // No layer is set, so paint() fills the clip rectangle with this colour, and without a colour
    // draws nothing.
    record->colour = getColors() ? CView::getStateColor(getColors(), kSlotThreshold) : nullptr;
    record->ownClip = true;
    record->opacity = 1.0;
}

} // namespace ulm
