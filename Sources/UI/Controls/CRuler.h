// "ui:ruler": the value scale beside a ruled view (a level meter or a meter graph). It draws short hairlines at
// the marks of the value range in four levels of length; the labels are captions in its ruler area or label
// read-outs, and min/max read-outs may stand at the range's ends. It owns the CRulerScale that maps values to
// pixels, so that meters bound to it line up with its marks. A "maxed" ruler lies inside the ruled view.
//
// Every change that concerns the geometry (bound attributes, the range holder, the ruled view's area, hover,
// the read-outs' edit boxes, the value list, the UI parameters) requests a layout: the ruler's area is marked
// stale and queued once in the window's layout network, whose pass runs handleViewAreaUpdate and with it
// layout. The layout writes the hairline points and mark coordinates that paint and other views read.
//
// Events sent: "ruler-ready" after the children are initialised, "hairlines-update" after every layout.
// Main thread, except paint, which a render worker runs while the main thread waits for the frame: it reads
// only what the main thread wrote before the frame (hairline points, lengths, colour, placement, scale).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/Controls/CRulerScale.h"

namespace ulm {

class CColor;
class CFontObject;
class CMinMax;
class CRulerArea;
class CUpdateTimer;
class CValueList;

// A hairline's base point in window pixels, x in the low half: for a vertical ruler x is the ruled view's
// edge and y the mark, for a horizontal ruler the other way round.
struct CRulerHairlinePoint
{
    uint64_t packed = 0;

    static CRulerHairlinePoint make(int32_t x, int32_t y) noexcept
    {
        return CRulerHairlinePoint{uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32)};
    }
    int32_t x() const noexcept { return int32_t(uint32_t(packed)); }
    int32_t y() const noexcept { return int32_t(uint32_t(packed >> 32)); }
};

class CRuler : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    using CHairlineList = CArray<CRulerHairlinePoint, 8>;
    using CCoordinateList = CArray<double, 8>;
    using CSteppingList = CArray<CRulerStepping, 4>;

    // The gap in unscaled pixels between the ruled view's edge and the hairlines.
    static constexpr double kHairlineGap = 3.0;
    static constexpr int32_t kHairlineLevels = 4;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CRuler() = default;
    ~CRuler() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // Hover of a ruler beside its view; a maxed ruler follows the pointer with its timer instead. Neither runs
    // the view's commands or sets its hover state.
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    // The view's update, then the layout.
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // Looks the hairline colour up in the window's palette; false when the ruler shows no hairlines.
    bool preparePaint() override;
    void paint(CPaintContext& context) override;

    // ---- Bound attributes
    [[nodiscard]] virtual CError* attrFontName(CAttribute& value);
    [[nodiscard]] virtual CError* attrLabelFormat(CAttribute& value);
    [[nodiscard]] virtual CError* attrLabelShift(CAttribute& value);
    [[nodiscard]] virtual CError* attrLabelSize(CAttribute& value);
    [[nodiscard]] virtual CError* attrMinMax(CAttribute& value);
    [[nodiscard]] virtual CError* attrRulerStepping(CAttribute& value);
    // ---- Events
    // A tick of the hover timer of a maxed ruler: is the pointer near the min or max read-out?
    [[nodiscard]] virtual CError* onHoverUpdateTimer();
    [[nodiscard]] virtual CError* onReadoutEditboxShown();
    [[nodiscard]] virtual CError* onReadoutEditboxHidden();
    [[nodiscard]] virtual CError* onTitlesUpdate();
    // Writes the hint: the template with every "%s" replaced by the routing list's texts joined by ", ".
    [[nodiscard]] virtual CError* onUpdateHint();
    [[nodiscard]] virtual CError* onUpdateRuler();

    // Marks the area stale and queues it in the layout network: however many requests come before the next
    // pass, the pass lays the ruler out once. Nothing before the ruler has an area.
    void requestLayout();
    // The pass itself, run from handleViewAreaUpdate.
    [[nodiscard]] CError* layout();

    // The stepping grammar: groups separated by blanks (code 32, repeated ones allowed), steps by "/" (empty
    // pieces skipped); a/b counts as a/a/b; "n%" is a fraction of the range; what is no number counts 0. False
    // for a group of one or of more than three steps, leaving out empty. "" gives no record and true.
    static bool parseStepping(const CString& text, CSteppingList& out);
    // Four blank-separated numbers, each rounded (0 for what is no number); false for any other count.
    static bool parseHairlineLengths(const CString& text, CArray<int32_t, 4>& out);
    // Whether a printf format prints one double: exactly one conversion of f, e, E, g or G (flags, width and
    // precision allowed) and otherwise only "%%".
    static bool isValidLabelFormat(const CString& format);
    // The ends of one hairline of length lengthPx drawn from base point (x, y) for a placement: gap pixels off
    // the ruled view's edge, shifted outwards by shift (the difference to the longest level) unless inward.
    // Any other placement than left, right, top and bottom gives a single pixel.
    static void hairlineEnds(int32_t placement, bool inward, int32_t gap, int32_t lengthPx, int32_t shift, int32_t x,
                             int32_t y, int32_t ends[4]) noexcept;

    // Appends the coordinates of the last layout's non-fine marks, level by level in ascending order, to out
    // after emptying it: y of a vertical ruler, x of a horizontal one, window pixels.
    void collectMarkCoordinates(CCoordinateList& out) const;

    // What the layout writes and paint and collectMarkCoordinates read, by mark level.
    CMap<int32_t, CHairlineList>& hairlinePoints() noexcept { return m_hairlinePoints; }
    CMap<int32_t, CCoordinateList>& markCoordinates() noexcept { return m_markCoordinates; }
    CRulerScale& scale() noexcept { return m_scale; }
    // A view that writes the scale's start and end itself sets this; only init clears it.
    void setSpanSetExternally(bool set) noexcept { m_isSpanSetExternally = set; }

    const CArray<int32_t, 4>& hairlineLengths() const noexcept { return m_hairlineLengths; }
    const CFontObject* font() const noexcept { return m_font; }
    const CColor* hairlineColor() const noexcept { return m_hairlineColor; }
    const CString& hintTemplate() const noexcept { return m_hintTemplate; }
    double labelShift() const noexcept { return m_labelShift; }
    int32_t labelTextAlign() const noexcept { return m_labelTextAlign; }
    double rulerSize() const noexcept { return m_rulerSize; }
    bool isHovered() const noexcept { return m_isHovered; }
    bool isMaxed() const noexcept { return m_isMaxed; }
    bool isReadoutEditing() const noexcept { return m_isReadoutEditing; }
    bool isShowHairlines() const noexcept { return m_isShowHairlines; }
    bool isShowLabels() const noexcept { return m_isShowLabels; }
    bool isHairlineInward() const noexcept { return m_isHairlineInward; }
    bool isVertical() const noexcept { return m_isVertical; }
    bool isLabelReadout() const noexcept { return m_isLabelReadout; }
    bool isUseInChannelLabels() const noexcept { return m_isUseInChannelLabels; }
    const CString& labelReadoutTag() const noexcept { return m_labelReadoutTag; }
    const CArray<CView*, 8>& labelReadouts() const noexcept { return m_labelReadouts; }
    const CPtrArray<CString>& readoutTitles() const noexcept { return m_readoutTitles; }
    double maxedReadoutHoverThreshold() const noexcept { return m_maxedReadoutHoverThreshold; }
    double maxedReadoutOffsetInside() const noexcept { return m_maxedReadoutOffsetInside; }
    double maxedReadoutOffsetMax() const noexcept { return m_maxedReadoutOffsetMax; }
    double maxedReadoutOffsetMin() const noexcept { return m_maxedReadoutOffsetMin; }
    double maxedReadoutWidthIncr() const noexcept { return m_maxedReadoutWidthIncr; }
    int32_t rulerScaleParamIndex() const noexcept { return m_rulerScaleParamIndex; }
    int32_t rulerSteppingParamIndex() const noexcept { return m_rulerSteppingParamIndex; }

protected:
    // The scale parameter asks for a layout; a stepping parameter's text replaces the steppings.
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;

private:
    // Whether the pointer lies in a read-out's visible rectangle grown by margin on every side.
    static bool isNear(CView* readout, double x, double y, double margin);

    CTarget<CValueList*> m_audioRoutingLabels;
    // The palette's colour, not owned; looked up before every paint.
    const CColor* m_hairlineColor = nullptr;
    CMap<int32_t, CHairlineList> m_hairlinePoints;
    CMap<int32_t, CCoordinateList> m_markCoordinates;
    CArray<int32_t, 4> m_hairlineLengths;
    CString m_hintTemplate;
    CTarget<CUpdateTimer*> m_hoverUpdateTimer;
    bool m_isSpanSetExternally = false;
    bool m_isExportChannelsToHint = false;
    bool m_isHairlineInward = false;
    bool m_isLabelReadout = false;
    bool m_isMaxed = false;
    bool m_isShowHairlines = false;
    bool m_isReadoutEditing = false;
    bool m_isHovered = false;
    bool m_isShowLabels = false;
    bool m_isUseInChannelLabels = false;
    bool m_isVertical = false;
    CTarget<CRulerArea*> m_labelArea;
    // Not owned.
    const CFontObject* m_font = nullptr;
    CString m_labelReadoutTag;
    double m_labelShift = 0.0;
    int32_t m_labelTextAlign = 0;
    CPtrArray<CString> m_readoutTitles;
    double m_maxedReadoutHoverThreshold = 0.0;
    double m_maxedReadoutOffsetInside = 0.0;
    double m_maxedReadoutOffsetMax = 0.0;
    double m_maxedReadoutOffsetMin = 0.0;
    double m_maxedReadoutWidthIncr = 0.0;
    CTarget<CMinMax*> m_minMax;
    CTarget<CView*> m_readoutMax;
    CTarget<CView*> m_readoutMaxTitle;
    CTarget<CView*> m_readoutMin;
    CTarget<CView*> m_readoutMinTitle;
    // Children of the ruler; the tree owns them.
    CArray<CView*, 8> m_labelReadouts;
    CTarget<CView*> m_ruledView;
    CRulerScale m_scale;
    double m_rulerSize = 0.0;
    int32_t m_rulerScaleParamIndex = 0;
    int32_t m_rulerSteppingParamIndex = 0;
};

} // namespace ulm
