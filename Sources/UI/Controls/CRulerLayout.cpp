// The ruler's layout pass: the scale's inputs from the ruled view, hairline points and mark coordinates, and the
// label views (captions in the ruler area or read-outs) with the min/max read-outs.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CRuler";

// Through the 1/128 grid to a whole pixel, so that values a rounding error off a half land the same way.
double snap(double x) noexcept { return roundHalfAway(roundHalfAway(x * 128.0) * 0.0078125); }

// Only tests that the two differ by more than the tolerance, in either direction; the caller adds
// which side. Being relative, the tolerance vanishes for an edge at 0.
bool beyond(double c, double b) noexcept { return !nearlyEqual(c, b); }

// Whether c lies outside low .. low + length, beyond the edge it passed.
bool outside(double c, double low, double length) noexcept
{
    return (c < low && beyond(c, low)) || (c > low + length && beyond(c, low + length));
}

// The form of a "long;short" label text; a text without ";" is shown whole.
CString labelForm(const CString& text, bool useShort)
{
    // For "Left;L" the cut is 4: the long form is "Left", the short form "L".
    const int32_t cut = text.findChar(';');
    if (cut < 0)
        return text;
    return useShort ? text.mid(cut + 1) : text.mid(0, cut);
}

// Overlay children are placed by their outer left and top borders, in window pixels.
void placeAt(CView* view, double x, double y)
{
    view->getArea()->setOuterBorderLeft(x);
    view->getArea()->setOuterBorderTop(y);
}

// A negative size, as a negative width increment could give, becomes 0.
void setFixedWidth(CViewArea* area, double w) { area->setWidth(w < 0.0 ? 0.0 : w); }
void setFixedHeight(CViewArea* area, double h) { area->setHeight(h < 0.0 ? 0.0 : h); }

} // namespace

// The steps build on each other: the scale needs the ruled view's rectangles, the hairlines need
// the scale's marks, and the labels snap to those marks. Without a ruled view or an area nothing
// changes and no event is sent.
CError* CRuler::layout()
{
    CView* ruled = m_ruledView.resolve();
    if (!ruled || !ruled->getArea() || !area)
        return nullptr;

    // ---- Inputs of the scale
    if (CMinMax* range = m_minMax.resolve())
    {
        // Without a range holder the scale keeps the range it already had.
        m_scale.isLog = range->isLog();
        m_scale.power = range->getScalePower();
        m_scale.min = range->getMin();
        m_scale.max = range->getMax();
    }
    const double s = getVisualScale();
    m_scale.windowScale = s;
    double A[4], B[4];
    // A is the visible rectangle, B the whole one, each as left, top, width, height. They are
    // copies because B is partly overwritten below.
    for (int32_t k = 0; k < 4; ++k)
    {
        A[k] = ruled->getArea()->clipRect()[k];
        B[k] = ruled->getArea()->totalRect()[k];
    }
    const int32_t placement = area->placement();
    m_isVertical = placement == kPlaceLeft || placement == kPlaceRight;
    // A maxed ruler takes no room of its own. Otherwise a ruler size of 20 at a scale of 1.5
    // reserves 30 pixels across.
    const double thickness = m_isMaxed ? 0.0 : m_rulerSize * s;
    m_isVertical ? setFixedWidth(area, thickness) : setFixedHeight(area, thickness);
    if (m_isVertical)
    {
        if (!m_isSpanSetExternally)
        {
            // Vertical rulers put max at the top: a view 201 pixels high gives start 0 and end
            // 200, its last pixel row.
            m_scale.start = 0.0;
            m_scale.end = B[3] - 1.0;
        }
        // The visible part counted from the view's own top: a view at 100 whose clip runs from 150
        // over 200 pixels gives 50 to 250.
        m_scale.visibleLow = A[1] - B[1];
        m_scale.visibleHigh = A[1] - B[1] + A[3];
        // Across the ruler the visible rectangle replaces the whole one, so that hairlines and
        // labels sit at the visible edge.
        B[0] = A[0];
        B[2] = A[2];
    }
    else
    {
        if (!m_isSpanSetExternally)
        {
            // Horizontal rulers run backwards, with max at the right end, so start exceeds end and
            // the scale's span is negative.
            m_scale.start = B[2] - 1.0;
            m_scale.end = 0.0;
        }
        m_scale.visibleLow = A[0] - B[0];
        m_scale.visibleHigh = A[0] - B[0] + A[2];
        B[1] = A[1];
        B[3] = A[3];
    }
    // Both parameter lookups repeat on every layout until they find something; the result is then
    // kept.
    if (!m_scale.lineCountParam)
        m_scale.lineCountParam = dynamic_cast<CUIParam*>(findObject(getAttrString("line-count-ui-param")));
    if (!m_scale.scaleParam && hasDeclaredUIParams() && isUIParamActive())
        m_scale.scaleParam = getDeclaredUIParam(m_rulerScaleParamIndex);
    m_scale.build(m_isVertical);

    // ---- Hairlines and mark coordinates
    m_hairlinePoints.clear();
    m_markCoordinates.clear();
    // Only the component across the ruler moves to the far edge. P[axis] stays the view's origin
    // for every placement, which is why mark coordinates can be added to it.
    double P[2] = {B[0], B[1]};
    if (placement == kPlaceRight)
        P[0] = B[0] + B[2];
    else if (placement == kPlaceBottom)
        P[1] = B[1] + B[3];
    const double px = snap(P[0]), py = snap(P[1]);
    const int32_t axis = m_isVertical ? 1 : 0;
    for (const auto& level : m_scale.marks)
        for (const CRulerMark& mark : level.value)
        {
            // Marks scrolled out of the visible rectangle give neither a point nor a coordinate.
            // Points are snapped to whole pixels for drawing, whereas the mark coordinates given
            // to other views stay unrounded.
            const double c = mark.coord + P[axis];
            if (outside(c, A[axis], A[axis + 2]))
                continue;
            m_hairlinePoints[level.key].add(m_isVertical ? CRulerHairlinePoint::make(int32_t(px), int32_t(snap(c)))
                                                         : CRulerHairlinePoint::make(int32_t(snap(c)), int32_t(py)));
            if (!mark.isFine)
                m_markCoordinates[level.key].add(c);
        }
    // This must follow the build, which makes labels regardless of the flag. With the list empty,
    // the code below fades every read-out and removes every caption.
    if (!m_isShowLabels)
        m_scale.labels.clear();

    // ---- Label views
    CRulerArea* labelArea = m_labelArea.resolve();
    const int32_t labelCount = m_scale.labels.count();
    if (m_isLabelReadout)
    {
        // Surplus read-outs are only made transparent and stay in the list for reuse by a later
        // layout that has more labels.
        for (int32_t i = labelCount; i < m_labelReadouts.count(); ++i)
            m_labelReadouts[i]->setOpacity(0.0);
        for (int32_t i = m_labelReadouts.count(); i < labelCount; ++i)
        {
            CAttributeMap attrs;
            attrs.getOrAdd("element").setInt(i);
            // A new read-out starts transparent; the label loop shows it once it has a title and a
            // place.
            attrs.getOrAdd("opacity").setInt(0);
            attrs.getOrAdd("title").setLiteralString(CString());
            attrs.getOrAdd("tab-group").setLiteralString(getAttrString("tab-group"));
            if (m_isVertical)
                attrs.getOrAdd("text-alignment-v").setLiteralString(CString("center"));
            attrs.getOrAdd("virtual-keyboard-tag").setLiteralString(getAttrString("virtual-keyboard-tag"));
            CView* readout = nullptr;
            if (CError* error = createChild(readout, m_labelReadoutTag, CString("label"), false, &attrs, nullptr))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
            // The two lists grow together: entry i of the titles holds the text last given to
            // read-out i.
            m_labelReadouts.add(readout);
            m_readoutTitles.addNew();
        }
    }
    else if (labelArea)
    {
        CPtrArray<CCaptionText>& captions = labelArea->getCaptions();
        // It does not matter which captions go, because the label loop sets the text anew for each
        // one that remains.
        while (captions.count() > labelCount)
            captions.removeAt(0);
        while (captions.count() < labelCount)
        {
            CCaptionText* caption = captions.addNew();
            caption->view = labelArea;
            caption->fontObject = m_font;
            caption->textColorSlot = 0;
            caption->alignment = uint32_t(m_labelTextAlign);
            caption->alignmentV = m_isVertical ? uint32_t(CCaptionText::kAlignCenter) : uint32_t(-1);
            caption->rightGap = 2.0;
            caption->scale = s;
        }
    }
    // With neither read-outs nor a label area the loop must not run, since it would reach for
    // captions through a null area.
    const bool placesLabels = m_isLabelReadout || labelArea;

    // ---- Label box and text form
    const double W = (m_isVertical ? m_rulerSize : m_scale.labelSize) * s;
    const double H = (m_isVertical ? m_scale.labelSize : m_rulerSize) * s;
    bool useShort = true;
    if (m_isUseInChannelLabels && m_font)
    {
        // All labels share one form. The long form survives only if it fits everywhere: on a
        // vertical ruler each must be shorter than two characters, on a horizontal one those of
        // two or more characters must measure no wider than the box. One failure switches them all
        // to the short form.
        useShort = false;
        for (const CRulerLabel* label : m_scale.labels)
        {
            CCaptionText probe;
            probe.text = labelForm(label->text, false);
            if (probe.text.length() < 2)
                continue;
            if (m_isVertical)
            {
                useShort = true;
                break;
            }
            probe.fontObject = m_font;
            probe.scale = s;
            double width = 0.0, height = 0.0;
            probe.measure(width, height, false);
            if (width > W)
            {
                useShort = true;
                break;
            }
        }
    }

    // ---- Each label
    double box[4] = {0.0, 0.0, 0.0, 0.0};
    bool showMin = false, showMax = false;
    CView* readoutMin = m_readoutMin.resolve();
    CView* readoutMax = m_readoutMax.resolve();
    // Half a label box in whole pixels, used to centre the box on its mark: a label size of 15 at
    // scale 1 gives 7.
    const double u = std::floor(m_scale.labelSize * 0.5 * s);
    const double far = m_isVertical ? B[0] + B[2] : B[1] + B[3];
    const double near = m_isVertical ? B[0] : B[1];
    const bool atFar = placement == (m_isVertical ? kPlaceRight : kPlaceBottom);
    for (int32_t i = 0; placesLabels && i < labelCount; ++i)
    {
        const CRulerLabel& label = *m_scale.labels[i];
        CView* readout = m_isLabelReadout ? m_labelReadouts[i] : nullptr;
        CCaptionText* caption = m_isLabelReadout ? nullptr : labelArea->getCaptions()[i];
        const CString text = labelForm(label.text, useShort);

        // The label moves to the nearest mark so that text and hairline line up; of equally near
        // marks the first wins. Without marks it stays at its own coordinate.
        double p = label.coord, best = 999999.0;
        for (const auto& level : m_scale.marks)
            for (const CRulerMark& mark : level.value)
                if (const double d = std::fabs(mark.coord - label.coord); d < best)
                {
                    best = d;
                    p = mark.coord;
                }
        const double v = p + B[axis];
        auto hide = [&] {
            if (readout)
                readout->setOpacity(0.0);
            else
                caption->text = CString();
        };
        // Leaving here also skips the min/max read-out, so an end that is scrolled out of sight
        // shows none.
        if (outside(v, A[axis], A[axis + 2]))
        {
            hide();
            continue;
        }
        // The box's near border across the ruler. With the view's edge at 100, ruler size 30,
        // shift 4 and scale 1, a left ruler starts its labels at 66, ending 4 pixels short of the
        // edge; a maxed one starts them at 104, inside the view.
        double across;
        if (!m_isMaxed)
            across = atFar ? far + m_labelShift * s : near - (m_labelShift + m_rulerSize) * s;
        else
            across = atFar ? far - (m_labelShift + m_rulerSize) * s : near + m_labelShift * s;
        double x = m_isVertical ? across : v - u;
        double y = m_isVertical ? v - u : across;

        if (readout)
        {
            // The title attribute is set only when the text differs from the last one, so repeated
            // layouts do not set it again.
            if (!(text == *m_readoutTitles[i]))
            {
                *m_readoutTitles[i] = text;
                if (CError* error = readout->setAttr(CString("title"), text, true))
                    return ULM_ERROR_PASS(error, kUnit, getFullName());
            }
            setFixedWidth(readout->getArea(), W);
            setFixedHeight(readout->getArea(), H);
            placeAt(readout, x, y);
        }
        else
        {
            caption->text = text;
            caption->scale = s;
            caption->measure(caption->textWidth, caption->textHeight, false);
            const double rect[4] = {roundHalfAway(x), roundHalfAway(y), roundHalfAway(W), roundHalfAway(H)};
            for (int32_t k = 0; k < 4; ++k)
                caption->area[k] = rect[k];
            const bool rectEmpty = rect[2] < 1e-05 || rect[3] < 1e-05;
            // The first rectangle with an extent starts the common box; later ones widen it, and
            // empty ones are ignored from then on.
            if (box[2] < 1e-05 || box[3] < 1e-05)
                std::copy(rect, rect + 4, box);
            else if (!rectEmpty)
            {
                // All four edges are worked out before the box is written, because the right and
                // bottom edges still need its old left and top.
                const double l = std::min(box[0], rect[0]), t = std::min(box[1], rect[1]);
                const double r = std::max(box[0] + box[2], rect[0] + rect[2]);
                const double b = std::max(box[1] + box[3], rect[1] + rect[3]);
                box[0] = l, box[1] = t, box[2] = r - l, box[3] = b - t;
            }
        }

        // A maxed ruler's label may overhang the view by 30% of its box. An end label is centred
        // on the edge and so overhangs by about half: with a box height of 20 that is 10 pixels
        // against the 6 allowed, and it is hidden.
        bool stickingOut = false;
        if (m_isMaxed)
            stickingOut = m_isVertical ? (y - B[1] < -0.3 * H || y + H - (B[1] + B[3]) > 0.3 * H)
                                       : (x - B[0] < -0.3 * W || x + W - (B[0] + B[2]) > 0.3 * W);
        // There is no early exit after hiding: the min/max read-out must still be placed where the
        // end label would have stood.
        if (stickingOut)
            hide();
        else if (readout)
            readout->setOpacity(1.0);

        if (!readoutMin || !readoutMax)
            continue;
        // The scale puts max at its start and min at its end, so a label's coordinate tells
        // whether it belongs to a range end.
        const bool isMax = !beyond(label.coord, m_scale.start);
        const bool isMin = !isMax && !beyond(label.coord, m_scale.end);
        if (!isMax && !isMin)
            continue;
        CView* endReadout = isMax ? readoutMax : readoutMin;
        // Unlike the labels, the end read-outs are placed relative to the ruler's own origin.
        const double* own = area->totalRect();
        x -= own[0];
        y -= own[1];
        double width = W;
        if (m_isMaxed)
        {
            // The inside offset shifts the read-out across the ruler, the max or min offset along
            // it.
            const double along = (isMax ? m_maxedReadoutOffsetMax : m_maxedReadoutOffsetMin) * s;
            (m_isVertical ? x : y) -= m_maxedReadoutOffsetInside * s;
            (m_isVertical ? y : x) += along;
            width = W + m_maxedReadoutWidthIncr * s;
        }
        setFixedWidth(endReadout->getArea(), width);
        placeAt(endReadout, x, y);
        // Placing happens regardless of hover; only visibility depends on it. While its edit box
        // is open a read-out stays visible even after the pointer has left.
        if (m_isHovered || m_isReadoutEditing)
            (isMax ? showMax : showMin) = true;
    }

    // ---- Finishing
    if (readoutMin)
        readoutMin->setOpacity(showMin ? 1.0 : 0.0);
    // A flag still false means that the end label was missing or out of sight, or that nothing
    // called for the read-out; it then turns transparent.
    if (readoutMax)
        readoutMax->setOpacity(showMax ? 1.0 : 0.0);
    // The area shrinks to the box around its captions. Without captions it has no size.
    if (!m_isLabelReadout && labelArea && labelArea->getArea())
    {
        setFixedWidth(labelArea->getArea(), box[2]);
        setFixedHeight(labelArea->getArea(), box[3]);
        placeAt(labelArea, box[0], box[1]);
        labelArea->invalidate();
    }
    // Sent only after all points, coordinates and labels are in place, so that listeners read the
    // results of this pass.
    if (CError* error = sendEvent(CString("hairlines-update")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    return nullptr;
}

} // namespace ulm
