/*
 * Maps a value range to pixel positions and works out the marks and labels of a ruler. The build
 * first empties the earlier results and sets the signed span and the lower end, on which the other
 * steps rely; it then follows one path: a single label, evenly subdivided lines, the entries of a
 * value list, or range ends plus stepped marks. The stepped path runs from coarse to fine, and
 * each pass checks its candidates against what earlier passes placed. There, labels and their
 * values are kept in parallel lists, which the removal of duplicate texts depends on.
 */
#include "UI/Controls/CRulerScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Core/Rounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

// Pixels: marks closer than this to the previous one are left out, and step marks keep this far from the
// range's ends and zero.
constexpr double kMarkGap = 2.0;
constexpr double kMarkEndGap = 3.0;
// Pixels of slack around the visible part in line-count mode.
constexpr double kVisibleSlack = 0.1;
// Fractions up to here still count as the top line (1.0 reached by adding steps).
constexpr double kFractionTop = 1.0001;

// Zero up to the relative tolerance: only an exact zero passes.
bool isZero(double x) noexcept
{
    return nearlyEqual(x, 0.0);
}

} // namespace

// ---- Mapping

double CRulerScale::fraction(double value) const
{
    // Logarithmic ranges divide by ratio: in 20 to 20000 the value 200 gives log(10) / log(1000),
    // one third. A range that is not wholly positive has no logarithm and gives 0.
    if (isLog)
    {
        if (!(min > 0.0 && max > 0.0))
            return 0.0;
        const double range = std::log(max / min);
        return isZero(range) ? 0.0 : std::log(value / min) / range;
    }
    const double range = max - min;
    return isZero(range) ? 0.0 : (value - min) / range;
}

// With start 0, end 200 and a linear range of -60 to 0, the value -15 has the fraction 0.75 and
// lands at 50. With start 200 and end 0 it lands at 150: max is always at start.
double CRulerScale::valueToPosition(bool invert, bool absolute, double value) const
{
    double t = fraction(value);
    // A negative fraction has no real power in general, so with a power other than 1 values below
    // the range land on min.
    if (!nearlyEqual(power, 1.0))
        t = t >= 0.0 ? std::pow(t, power) : 0.0; // NaN fails the test as well
    if (invert)
        t = 1.0 - t;
    const double s = (end - start) * (isWaveform ? 0.5 : 1.0);
    const double relative = end > start ? s * (1.0 - t) : -s * t;
    // For a reversed axis s is negative, and adding it to start moves the origin to the low end.
    return absolute ? relative + start + std::min(0.0, s) : relative;
}

bool CRulerScale::containsZero() const noexcept
{
    return std::min(min, max) <= 0.0 && 0.0 <= std::max(min, max);
}

// A level that exists but was emptied by the build counts as missing.
const CRulerScale::CMarkList* CRulerScale::marksAt(int32_t level) const
{
    const CMarkList* list = marks.findValue(level);
    return list && !list->isEmpty() ? list : nullptr;
}

// ---- Texts

CString CRulerScale::formatRulerValue(bool kiloSuffix, const CString& format, CValueList* list, double value,
                                      double min, double max)
{
    // With a value list the text is the nearest entry, and format and suffix play no part: of five
    // entries a value at 0.6 of the range picks index 2, from 2.4. An empty list gives an empty
    // text.
    if (list)
    {
        const CPtrArray<CString>& entries = list->getValues();
        const double range = max - min;
        double t = isZero(range) ? 0.0 : (value - min) / range;
        t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
        const int64_t i = roundToInt<int64_t>(double(entries.count() - 1) * t);
        return i >= 0 && i < entries.count() && entries[int32_t(i)] ? *entries[int32_t(i)] : CString();
    }
    // With "%.0f" the value 1000 becomes "1k". Negative values get no suffix, however large.
    const bool kilo = kiloSuffix && value > 999.9;
    if (kilo)
        value *= 0.001;
    // The format is 8-bit text; wide storage keeps the low byte of each character.
    std::string bytes;
    bytes.reserve(size_t(format.length()));
    for (int32_t i = 0; i < format.length(); ++i)
        bytes.push_back(char(format.at(i) & 0xFF));
    // Longer output is cut to 63 characters.
    char printed[64];
    // The ruler accepts only formats that print one double; the text comes from the editor's description.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(printed, sizeof printed, bytes.c_str(), value);
#pragma GCC diagnostic pop
    CString text(printed);
    // Rounding a small negative such as -0.3 with "%.0f" prints a minus sign before the zero.
    if (text == "-0")
        return CString("0");
    if (kilo)
        text.append("k");
    return text;
}

CString CRulerScale::formatValueLabel(double value)
{
    // The value list comes first, then the scale parameter, which gets the value as a fraction of
    // the range and supplies the number to print, and last the plain value. The kilo suffix is
    // used on logarithmic scales only.
    if (CValueList* list = valueList.resolve())
        return formatRulerValue(isLog, labelFormat, list, value, min, max);
    if (scaleParam)
        return formatRulerValue(isLog, labelFormat, nullptr, scaleParam->normToDisplay(0, fraction(value)), 0.0,
                                1.0);
    return formatRulerValue(isLog, labelFormat, nullptr, value, min, max);
}

// ---- Layout

void CRulerScale::addMark(int32_t level, double coord, bool isFine)
{
    marks[level].add(CRulerMark{coord, isFine});
}

void CRulerScale::addLabel(double coord, const CString& text)
{
    CRulerLabel* label = labels.addNew();
    label->coord = coord;
    label->text = text;
}

void CRulerScale::build(bool clipToEnd)
{
    // The levels stay in the map and only their lists are emptied.
    for (auto& level : marks)
        level.value.clear();
    labels.clear();
    labelValues.clear();

    // The span keeps its sign, negative when start exceeds end, while lower is the smaller
    // coordinate from which relative positions count. A waveform fits the whole range into half
    // the length and mirrors it into the other half.
    span = end - start;
    lower = span > 0.0 ? start : end;
    if (isWaveform)
        span *= 0.5;
    // Both ends at 0 mean that there is no range yet, and the ruler stays empty.
    if (min == 0.0 && max == 0.0)
        return;
    // A view one pixel long leaves room only for max.
    if (span == 0.0)
    {
        addLabel(start, formatValueLabel(max));
        return;
    }
    // Five lines give a step of 0.25, so that the first and last line fall on the ends.
    if (lineCount >= 2)
    {
        addLineCountLevel(true, 0.0, 1.0 / double(lineCount - 1));
        return;
    }
    if (isLabelsLinear)
    {
        addValueListLabels();
        return;
    }
    // These come first because the step passes keep their distance from them.
    addRangeMarks();
    if (steppings.isEmpty())
        return;

    // Relative steps follow the current range, so they are worked out again in every build: a
    // quarter of a range of 60 is 15.
    const double range = max - min;
    for (CRulerStepping& stepping : steppings)
        for (int32_t k = 0; k < 3; ++k)
            if (stepping.isRelative[k])
                stepping.values[k] = stepping.fractions[k] * range;

    // The first record whose middle step leaves room for 1.6 label heights, else the last.
    int32_t chosen = steppings.count() - 1;
    // The room is measured just below max. For a range of -60 to 0 over 200 pixels with 24 pixels
    // required, a middle step of 5 covers about 17 and fails, while 10 covers about 33 and is
    // taken.
    const double top = rel(max);
    for (int32_t i = 0; i < steppings.count(); ++i)
    {
        const double below = rel(max - steppings[i].values[CRulerStepping::kMiddle]);
        if (std::fabs(top - below) > windowScale * minStepDistance)
        {
            chosen = i;
            break;
        }
    }

    // Labels before this index are the range ends and zero, which the removal of duplicates and
    // the mirroring leave alone.
    const int32_t firstNew = labelValues.count();
    // The order matters: the middle and fine passes look for main marks and existing labels that
    // are already in the way.
    addStepMarks(true, false, clipToEnd, chosen);
    addStepMarks(false, false, clipToEnd, chosen);
    addStepMarks(false, true, clipToEnd, chosen);

    // Integer formats print neighbouring steps alike.
    if (!CString::matchWildcard(labelFormat, CString("*.*")) || CString::matchWildcard(labelFormat, CString("*.0f")))
        removeDuplicateLabels(firstNew);

    // Mirroring comes after the removal of duplicates, which would otherwise drop the second half
    // for its equal texts. With start 0 and end 200 a label at 30 is repeated at 170. The count is
    // taken beforehand because the list grows in the loop.
    if (isWaveform)
    {
        const int32_t n = labels.count();
        for (int32_t i = firstNew; i < n; ++i)
        {
            const CRulerLabel& label = *labels[i];
            addLabel(end - label.coord + start, CString(label.text));
        }
    }
}

void CRulerScale::addLineCountLevel(bool isFirst, double s, double step)
{
    // Fraction 0 lies at the bottom (start + span), 1 at the top (start). Each further level adds the midpoints
    // of the lines before it. A level that finds no visible line does not end the subdivision: a view zoomed in
    // between two lines finds its lines deeper down. The depth bound ends a visible part that holds none.
    double lo = 1.0 - (visibleHigh + kVisibleSlack - start) / span;
    double hi = 1.0 - (visibleLow - kVisibleSlack - start) / span;
    // A negative span turns the two limits round.
    if (lo > hi)
        std::swap(lo, hi);
    if (!(lo <= hi) || !(step > 0.0))
        return;

    CArray<double, 8> found;
    for (int32_t depth = 0; depth < kMaxLineCountDepth; ++depth)
    {
        found.clear();
        if (s < kFractionTop)
        {
            // Only the candidates around the visible part: the others would fail the visibility test.
            const int64_t first = saturateToInt<int64_t>(std::max(0.0, std::floor((lo - s) / step) - 1.0));
            // One step of slack on each side absorbs rounding; the test on the coordinate below
            // decides.
            const int64_t last = saturateToInt<int64_t>(std::ceil((hi - s) / step) + 1.0);
            for (int64_t k = first; k <= last; ++k)
            {
                const double f = s + double(k) * step;
                if (!(f < kFractionTop))
                    break;
                const double c = (1.0 - f) * span + start;
                if (c < visibleLow - kVisibleSlack || c > visibleHigh + kVisibleSlack)
                    continue;
                found.add(f);
                // A level is collected before any of it is placed, so one that would exceed the
                // line count is dropped whole instead of being cut off partway.
                if (labels.count() + found.count() > lineCount)
                    return;
            }
            CParamBridge* bridge = lineCountParam ? lineCountParam->getBridge() : nullptr;
            const int32_t valueIndex = lineCountParam && lineCountParam->getElementSize() == 2 ? 1 : 0;
            // Without a bridge the labels have empty texts but still count towards the limit.
            for (double f : found)
            {
                const double c = (1.0 - f) * span + start;
                addLabel(c, bridge ? bridge->getValueText(valueIndex, -1, f) : CString());
                addMark(isFirst ? 1 : 0, c, false);
            }
        }
        if (labels.count() >= lineCount)
            return;
        // For a first step of 0.25 the next level holds 0.125, 0.375 and so on, the one after it
        // 0.0625, 0.1875 and so on: the offset is always half the spacing.
        if (isFirst)
            s = step * 0.5;
        else
        {
            s *= 0.5;
            step *= 0.5;
        }
        isFirst = false;
    }
}

// Spreads the entries evenly with the first at start, where the stepped path has max. It adds no
// marks, so there are no hairlines for the labels to snap to. A single entry stands in the middle.
void CRulerScale::addValueListLabels()
{
    CValueList* list = valueList.resolve();
    if (!list || list->getCount() == 0)
        return;
    const int32_t n = list->getCount();
    if (n == 1)
    {
        addLabel(start + span * 0.5, formatValueLabel(min));
        return;
    }
    const double gap = labelSize * windowScale;
    double previous = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double f = double(i) / double(n - 1);
        const double c = start + span * f;
        // The two end labels always stay. An inner one needs a label size of room to both ends and
        // to the last label shown: with 11 entries 10 pixels apart and a gap of 15, every second
        // one appears.
        const bool inner = i != 0 && i != n - 1;
        if (inner && isHideOverlappingLabels &&
            (std::fabs(previous - c) < gap || std::fabs(span * f) < gap || std::fabs(span - span * f) < gap))
            continue;
        addLabel(c, formatValueLabel(min + (max - min) * f));
        previous = c;
    }
}

// Outside logarithmic scales level 3 belongs to the ends and zero alone, since the step passes use
// levels 0 to 2. Each label is added together with its value to keep the two lists parallel.
void CRulerScale::addRangeMarks()
{
    const int32_t level = isLog ? 1 : 3;
    addMark(level, start, false);
    labelValues.add(max);
    addLabel(start, formatValueLabel(max));
    // A waveform has max at both ends and min in the middle, at start + span.
    if (isWaveform)
    {
        addMark(level, end, false);
        labelValues.add(max);
        addLabel(end, formatValueLabel(max));
    }
    addMark(level, start + span, false);
    labelValues.add(min);
    addLabel(start + span, formatValueLabel(min));

    if (isLog || !containsZero())
        return;
    const double r0 = rel(0.0);
    // The zero mark is always drawn, but its label needs more than half a label size to both range
    // ends. If min itself is 0, the label is already there and is not repeated.
    addMark(level, lower + r0, false);
    const double room = labelSize * 0.5 * windowScale;
    if (std::fabs(rel(min) - r0) > room && std::fabs(rel(max) - r0) > room)
    {
        labelValues.add(0.0);
        addLabel(lower + r0, formatValueLabel(0.0));
    }
    if (isWaveform)
        addMark(level, end - (lower + r0) + start, false);
}

bool CRulerScale::nearMainMark(double c) const
{
    // The comparison is one pixel off centre: a main mark at 50 blocks coordinates between 49 and
    // 53. On logarithmic scales level 2 is empty, so nothing is blocked.
    if (const CMarkList* main = marksAt(2))
        for (const CRulerMark& mark : *main)
            if (std::fabs(mark.coord + 1.0 - c) < kMarkGap)
                return true;
    return false;
}

bool CRulerScale::nearLabel(double c, double gap) const
{
    for (const CRulerLabel* label : labels)
        if (std::fabs(label->coord - c) < gap)
            return true;
    return false;
}

// Walks the candidates of one step size from max towards min and lets visit decide separately
// whether each gets a mark and a label.
void CRulerScale::addStepMarks(bool isMain, bool isFine, bool clipToEnd, int32_t index)
{
    if (index < 0 || index >= steppings.count())
        return;
    const int32_t which = isMain ? CRulerStepping::kMain : isFine ? CRulerStepping::kFine : CRulerStepping::kMiddle;
    double step = steppings[index].values[which];
    if (max < min)
        step = -step;
    const int32_t level = isLog ? 1 : isMain ? 2 : isFine ? 0 : 1;
    const double rmin = rel(min);
    const double rmax = rel(max);
    // Without a zero in the range this lies so far away that the distance tests against zero pass.
    const double r0 = containsZero() ? rel(0.0) : -1e20;
    const double gap = windowScale * labelSize;
    const double low = std::min(min, max);
    const double high = std::max(min, max);
    // Twice the span lies well away from every position in the range, so the first candidate is
    // not held back by a predecessor.
    double lastMark = 2.0 * span;
    double lastLabel = 2.0 * span;

    auto visit = [&](double v) {
        // The ends and zero already have their marks from addRangeMarks.
        if (nearlyEqual(v, min) || nearlyEqual(v, max) || v == 0.0 || v < low || v > high)
            return;
        const double r = rel(v);
        const double c = lower + r;
        // The distance counts from the last mark actually placed: candidates 0.8 pixels apart give
        // a mark at every third one, 2.4 pixels on.
        if (std::fabs(lastMark - r) > kMarkGap && std::fabs(r - r0) > kMarkEndGap &&
            std::fabs(r - rmin) > kMarkEndGap && std::fabs(r - rmax) > kMarkEndGap)
        {
            const bool hidden = (isHideOverlappingLabels && !isMain && nearMainMark(c)) ||
                                (clipToEnd && c > start + span);
            if (!hidden)
            {
                addMark(level, c, isFine);
                if (isWaveform)
                    addMark(level, end - c + start, isFine);
                lastMark = r;
            }
        }
        if (isFine)
            return;
        // Labels need a whole label size of room, far more than marks, so many marks stay without
        // text. The test does not depend on the mark: a label can stand where its own mark was
        // left out.
        if (std::fabs(lastLabel - r) > gap && std::fabs(r - rmin) > gap && std::fabs(r - rmax) > gap &&
            std::fabs(r - r0) > gap && !(isHideOverlappingLabels && !isMain && nearLabel(c, gap)))
        {
            labelValues.add(v);
            addLabel(c, formatValueLabel(v));
            lastLabel = r;
        }
    };

    // The decades run downwards from 1000000 to 2, and visit rejects what lies outside the range.
    if (isLog)
    {
        // Fixed decades whatever the step: the three passes walk the same values.
        for (int32_t k = 100; k >= 1; --k)
            visit(k * 1.0e4);
        for (double decade : {1.0e3, 1.0e2, 1.0e1})
            for (int32_t k = 9; k >= 1; --k)
                visit(k * decade);
        for (int32_t k = 9; k >= 2; --k)
            visit(double(k));
        return;
    }

    // Multiples of the step from the one nearest max towards min. A step that does not lead from max to min,
    // or so fine that its multiples could neither be told apart nor spaced on a ruler, gives no pass.
    const double direction = max > min ? 1.0 : -1.0;
    if (max == min || !(step * direction > 0.0) || !std::isfinite(step) ||
        !(std::fabs((max - min) / step) <= kMaxStepCandidates) || !(std::fabs(max / step) < 0x1p52))
        return;
    // Starts above max and steps back until the multiple no longer passes it: for max 6 and step
    // 10, k goes from 3 to 0. Marks are thus multiples of the step, not distances from max.
    double k = roundHalfAway(max / step) + 2.0;
    for (int32_t n = 0; n < 8 && direction * (k * step - max) > 0.0; ++n)
        k -= 1.0;
    for (;; k -= 1.0)
    {
        // Multiplying anew each time keeps rounding errors from adding up along the ruler.
        const double v = k * step;
        if (direction * (v - min) < 0.0 || nearlyEqual(v, min))
            break;
        visit(v);
    }
}

// Keeps one label for each text from firstIndex on. With "%.0f" the values 1.5, 2 and 2.5 all
// print "2", and the label at 2 remains.
void CRulerScale::removeDuplicateLabels(int32_t firstIndex)
{
    const int32_t n = labels.count();
    if (firstIndex < 0)
        firstIndex = 0;
    if (firstIndex >= n)
        return;
    CPtrArray<CRulerLabel> kept;
    kept.reserve(uint32_t(n));
    for (int32_t i = 0; i < firstIndex; ++i)
        kept.add(*labels[i]);
    for (int32_t i = firstIndex; i < n; ++i)
    {
        // This has to be a copy, because the texts it is compared with are cleared below.
        const CString text = labels[i]->text;
        // Empty also marks a label whose text was dealt with in an earlier round.
        if (text.isEmpty())
            continue;
        bool isRangeText = false;
        // A text already shown at a range end or at zero is not repeated.
        for (int32_t j = 0; j < firstIndex && !isRangeText; ++j)
            isRangeText = labels[j]->text == text;
        if (isRangeText)
            continue;
        bool ok = false;
        double shown = text.toDouble(-999.0, &ok);
        if (!ok)
            shown = -999.0;
        // The label whose value lies nearest to the number it shows, the first of equals.
        int32_t best = i;
        // Label i itself is kept if no distance falls below this bound.
        double bestDistance = 999.0;
        for (int32_t j = firstIndex; j < n; ++j)
        {
            if (j >= labelValues.count() || !(labels[j]->text == text))
                continue;
            const double distance = std::fabs(labelValues[j] - shown);
            if (distance < bestDistance)
            {
                best = j;
                bestDistance = distance;
            }
        }
        kept.add(*labels[best]);
        // Clearing the whole group makes the outer loop pass over its remaining members.
        for (int32_t j = firstIndex; j < n; ++j)
            if (labels[j]->text == text)
                labels[j]->text.clear();
    }
    labels = std::move(kept);
}

} // namespace ulm
