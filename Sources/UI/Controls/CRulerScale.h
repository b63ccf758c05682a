// The value scale of a ruler: maps values of a range (decibels, seconds, hertz, list indices) to pixel
// coordinates along the ruler, linearly or logarithmically with a shaping power, and lays out the ruler's
// content: hairline marks in four levels, labels (coordinate and text) and the value of each label. The ruler
// owns one scale and rebuilds it on every layout; the meters beside it map their levels through the same scale
// so that bars and marks line up.
//
// Coordinates are window pixels. The range's maximum maps to `start`, its minimum to `start + span`. Mark levels:
// 3 the range's ends and zero, 2 main steps, 1 middle steps, 0 fine steps; a log range files every mark under 1,
// and line-count mode uses 1 for its first lines and 0 for the subdivisions.
//
// A plain member of its ruler: no virtual operations. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace ulm {

class CUIParam;
class CValueList;

struct CRulerMark
{
    double coord = 0.0;
    // Only the marks of the fine step.
    bool isFine = false;
};

struct CRulerLabel
{
    double coord = 0.0;
    CString text;
};

// One record of the ruler's "ruler-stepping": three steps in value units, or as fractions of the range when
// their relative flag is set (build then recomputes the value from the fraction).
struct CRulerStepping
{
    enum EStep : int32_t
    {
        kFine = 0,
        kMiddle = 1,
        kMain = 2
    };

    bool isRelative[3] = {false, false, false};
    double values[3] = {0.0, 0.0, 0.0};
    double fractions[3] = {0.0, 0.0, 0.0};
};

class CRulerScale
{
public:
    using CMarkList = CArray<CRulerMark, 4>;

    // Levels below this many subdivisions of line-count mode are never built.
    static constexpr int32_t kMaxLineCountDepth = 32;
    // A stepping pass whose range holds more steps than this is left out: no ruler could space them apart.
    static constexpr double kMaxStepCandidates = 1.0e6;

    CRulerScale() = default;
    CRulerScale(const CRulerScale&) = delete;
    CRulerScale& operator=(const CRulerScale&) = delete;

    // The coordinate of a value: relative to the lower end of the ruler, or with absolute the window coordinate.
    // invert mirrors the range. Values outside the range map outside the ruler.
    double valueToPosition(bool invert, bool absolute, double value) const;
    // Rebuilds marks, labels and labelValues from the input fields. clipToEnd drops step marks beyond
    // start + span.
    void build(bool clipToEnd);
    // The label text of a value: the value list's entry, or the number (through the scale parameter's display
    // conversion when there is one).
    CString formatValueLabel(double value);
    // The formatter behind it. With a list: the entry at the value's rounded position in min .. max, empty when
    // there is none. Without: format printed with the value into 64 bytes, above 999.9 with kiloSuffix in
    // thousands followed by "k"; "-0" reads "0".
    static CString formatRulerValue(bool kiloSuffix, const CString& format, CValueList* list, double value,
                                    double min, double max);

    // labelSize and the minimum distance of middle steps that follows from it.
    void setLabelSize(double size) noexcept
    {
        labelSize = size;
        minStepDistance = size * 1.6;
    }
    // The marks of a level, or null when the level has none.
    const CMarkList* marksAt(int32_t level) const;

    // ---- The passes of build.
    // Line-count mode: the lines at start, start + step, ... that lie in the visible part, then the midpoints
    // level by level while fewer than lineCount lines are visible.
    void addLineCountLevel(bool isFirst, double start, double step);
    // Value-list mode: one label per entry, evenly spaced.
    void addValueListLabels();
    // The ends of the range and zero.
    void addRangeMarks();
    // One stepping pass of record index: main, middle or fine.
    void addStepMarks(bool isMain, bool isFine, bool clipToEnd, int32_t index);
    // Keeps one label of each text from firstIndex on: the one whose value is nearest to the number it shows.
    void removeDuplicateLabels(int32_t firstIndex);

    // ---- Inputs, set by the ruler before build.
    double start = 0.0;
    double end = 0.0;
    bool isHideOverlappingLabels = false;
    bool isLabelsLinear = false;
    bool isLog = false;
    bool isWaveform = false;
    CString labelFormat;
    // Text height in unscaled pixels.
    double labelSize = 0.0;
    int32_t lineCount = 0;
    // Not owned: texts of line-count labels, and the display conversion of label values.
    CUIParam* lineCountParam = nullptr;
    CUIParam* scaleParam = nullptr;
    CArray<CRulerStepping, 4> steppings;
    double minStepDistance = 0.0;
    double power = 1.0;
    CTarget<CValueList*> valueList;
    double min = 0.0;
    double max = 1.0;
    // The visible part of the ruler (line-count mode).
    double visibleLow = 0.0;
    double visibleHigh = 0.0;
    double windowScale = 1.0;

    // ---- Outputs of build.
    CMap<int32_t, CMarkList> marks;
    CPtrArray<CRulerLabel> labels;
    // The value of each label of the range and stepping modes, in label order.
    CArray<double, 8> labelValues;
    // The smaller of start and end.
    double lower = 0.0;
    // end - start, halved for a waveform ruler.
    double span = 0.0;

private:
    // The relative coordinate of a value.
    double rel(double value) const { return valueToPosition(false, false, value); }
    // The range's fraction of a value before shaping; 0 where the range gives none.
    double fraction(double value) const;
    bool containsZero() const noexcept;
    void addMark(int32_t level, double coord, bool isFine);
    void addLabel(double coord, const CString& text);
    // Whether some level-2 mark lies under a label at c.
    bool nearMainMark(double c) const;
    bool nearLabel(double c, double gap) const;
};

} // namespace ulm
