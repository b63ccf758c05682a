/*
 * Runs a scroll bar thumb that shows and changes which part of a scrolled view is visible along
 * one axis. The state is two pairs of fractions from 0 to 1: offset and ratio describe the visible
 * range of the content, thumb start and thumb length what is drawn, and the pairs part when a
 * small range needs an enlarged thumb. News from the view or the UI parameters passes through
 * syncFromScrolledView into setOffset and setRatio, which can also write changes back. Both end in
 * updateGeometry, which turns the fractions into pixel regions and zones. preparePaint must then
 * prepare the image records before paint draws them into those regions.
 */
#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"

namespace ulm {

namespace {

// Source names handed to the error macro and, for the header, to the attribute and event bindings.
constexpr const char* kUnit = "UI/Controls/CScrollerBar";
constexpr const char* kHeaderUnit = "UI/Controls/CScrollerBar.h";

// 2 to the power of -52, the gap between 1.0 and the next double.
constexpr double kEpsilon = 2.220446049250313e-16;
// Within the first second the picture shows or hides at once: the window is still being built.
constexpr double kImmediateStatesSeconds = 1.0;
// A centre-mode change this close to the end keeps the view pinned there.
constexpr double kEndSlack = 0.01;

// Equality within rounding noise, relative to the size of both values. Around 0.5 the tolerance is
// about 2.2e-16. It shrinks to nothing at zero, so 0 to 0 is unchanged, but 0 to any other value
// counts as a change.
bool unchanged(double from, double to)
{
    return std::fabs(to - from) <= (std::fabs(from) + std::fabs(to)) * kEpsilon;
}

// Rounded to 1/128 of a unit, then to a whole unit.
double snap(double v)
{
    // The first step absorbs noise just below a half: 10.498 becomes 1344 / 128 = 10.5 and is then
    // rounded like an exact half, so a piece does not jump by a pixel over a tiny difference.
    return roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
}

// A state of the parent view, not of the bar: the parent carries the picture that appears and
// disappears.
const CString kShown("shown");

} // namespace

CObject* CScrollerBar::create()
{
    return new CScrollerBar;
}

CScrollerBar::CScrollerBar() = default;

CScrollerBar::~CScrollerBar()
{
    m_scrolledView.reset();
    m_scrollTimer.reset();
}

// The event names must match those init and initChilds hand out: "scrolled-view-changed" for the
// view link, "update-scroller" for the listener and "scroll-timer" for the timer's tick.
void CScrollerBar::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CScrollerBar, "scroll-step-size", attrScrollStepSize);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CScrollerBar, "change-ratio-by", onChangeRatioBy);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CScrollerBar, "scroll-start", onScrollStart);
    ULM_BIND_EVENT(record, kHeaderUnit, CScrollerBar, "scroll-stop", onScrollStop);
    ULM_BIND_EVENT(record, kHeaderUnit, CScrollerBar, "scroll-timer", onScrollTimer);
    ULM_BIND_EVENT(record, kHeaderUnit, CScrollerBar, "scrolled-view-changed", onScrolledViewChanged);
    ULM_BIND_EVENT(record, kHeaderUnit, CScrollerBar, "switch-snapshot", onSwitchSnapshot);
    ULM_BIND_EVENT(record, kHeaderUnit, CScrollerBar, "update-scroller", onUpdateScroller);
}

// The base class comes first, then declarations, attributes and draw regions, and last the link to
// the scrolled view. Without a parent no link is made.
CError* CScrollerBar::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The bar works on the scrolled view alone; the UI parameters are an option.
    disableWhenAbsent = false;
    // The returned numbers are the keys by which the other methods look up the two parameters; a
    // lookup may give null, so each user checks it.
    m_offsetDeclaration = declareUIParam(CString(".ui-param-offset"), true);
    m_ratioDeclaration = declareUIParam(CString(".ui-param-ratio"), true);

    m_isVertical = getAttrBool("is-vertical");
    m_isResizeable = getAttrBool("is-resizeable");
    m_isShowRealRange = getAttrBool("is-show-real-range");
    m_isSnapshotsEnabled = getAttrBool("is-snapshots-enabled");
    m_scrollStepSize = getAttrDouble("scroll-step-size");
    m_scrollFrameSize = getAttrDouble("scroll-frame-size");
    m_scrollScreensPerSecond = getAttrDouble("scroll-screens-per-second");
    m_scrollHoldTime = getAttrDouble("scroll-hold-time");
    m_scrollFastFps = getAttrDouble("scroll-fast-fps");
    // Start of the period in which setRatio switches the parent's state at once.
    m_initTime = getCurrentTime();

    // One region per picture piece, indexed by the same frame numbers as m_records and m_framePos.
    for (int32_t& region : m_pieceRegions)
        region = addDrawRegion();
    if (m_isShowRealRange)
        m_realRangeRegion = addDrawRegion();

    // Slot names are changed only on colours that are the bar's own, not on borrowed ones.
    if (CViewColors* colours = getColors(); colours && !areColorsBorrowed())
    {
        colours->setImageSlotName(0, CString());
        colours->setImageSlotName(1, CString("Edge"));
    }

    CView* parent = getParentCView();
    // A resizeable bar is shown once here and stays so, because setRatio switches the state only
    // for bars that are not resizeable.
    if (m_isResizeable && parent)
        if (CError* error = parent->setStates(kShown, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);

    if (parent)
    {
        // The link follows the parent's "scrolled-view" attribute and reports a change of it as an
        // event. The listener below is registered separately, under the full name of the object
        // found now.
        m_scrolledView.init(parent, CString(), CString("scrolled-view-changed"), this, CString("scrolled-view"));
        if (CObject* scrolled = parent->findObject(parent->getAttrString("scrolled-view")))
            listenObject(scrolled->getFullName(), CString("update-scroller"), CString("update-scroller"));
    }
    return nullptr;
}

// The timer's "tick" is passed on as the bar's own "scroll-timer" event, which setupClass binds to
// onScrollTimer.
CError* CScrollerBar::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_scrollTimer.init(this, CString(), CString(), nullptr, CString("scroll-timer"));
    m_scrollTimer.addEventHandler(CString("tick"), CString("scroll-timer"));
    return nullptr;
}

// The rectangle is x, y, width, height, so index 3 is the length of a vertical bar and 2 that of a
// horizontal one. Lengths under 0.1 are treated as no layout by the callers.
double CScrollerBar::barLength() const
{
    return lastTotalRect()[m_isVertical ? 3 : 2];
}

double CScrollerBar::now() const
{
    return double(treeClockNanos(*this)) * 1e-9;
}

// Without an area, or with one that cannot scroll, the result is offset 0 and ratio 1: everything
// is visible.
void CScrollerBar::readScrolledView(CView* scrolled, double& offset, double& ratio) const
{
    offset = 0.0;
    ratio = 1.0;
    const CViewArea* a = scrolled->getArea();
    if (!a || !a->isScrollable())
        return;
    offset = a->value(m_isVertical ? kVarOffsetY : kVarOffsetX);
    ratio = a->value(m_isVertical ? kVarRatioY : kVarRatioX);
}

// Writes one parameter; a missing one is skipped. While m_writingUIParam is set,
// onRegisteredUIParamChanged returns at once.
void CScrollerBar::setDeclaredValue(int32_t declaration, double value)
{
    CUIParam* uiParam = getDeclaredUIParam(declaration);
    if (!uiParam)
        return;
    SElementValues values;
    values[0] = value;
    // The parameter reports the value straight back; taken as news, it would pair it with the other
    // parameter's stale value and undo the change being written.
    m_writingUIParam = true;
    uiParam->setNormValue(0, -1, values);
    m_writingUIParam = false;
}

// The view is written first, and an error there leaves the UI parameter untouched. The parameter
// receives the same fraction as the view's attribute.
CError* CScrollerBar::writeBack(CView* scrolled, bool isRatio, double value)
{
    const char* name = isRatio ? (m_isVertical ? "ratio-y" : "ratio-x") : (m_isVertical ? "offset-y" : "offset-x");
    if (CError* error = scrolled->setAttrDouble(CString(name), value, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (hasDeclaredUIParams() && isUIParamActive())
        setDeclaredValue(isRatio ? m_ratioDeclaration : m_offsetDeclaration, value);
    return nullptr;
}

void CScrollerBar::invalidateBoth(CView* scrolled)
{
    invalidate();
    if (scrolled)
        scrolled->invalidate();
}

// Moves the visible range. With moveThumb the thumb follows; setRatio passes false because it
// places the thumb itself. With no scrolled view nothing changes.
CError* CScrollerBar::setOffset(bool doWriteBack, bool moveThumb, double v)
{
    CView* scrolled = m_scrolledView.resolve();
    if (!scrolled)
        return nullptr;
    // The range must end within the content: with a ratio of 0.25, an offset of 0.9 becomes 0.75.
    // The limit comes from m_ratio, so a caller changing both must store the ratio first.
    const double next = v < 0.0 ? 0.0 : std::min(1.0 - m_ratio, v);
    const double d = next - m_offset;
    // An unchanged offset ends here without write-back, geometry or repaint; this also stops
    // echoes from going round.
    if (unchanged(m_offset, next))
        return nullptr;
    m_offset = next;
    if (moveThumb)
    {
        m_thumbStart += d;
        // Example: ratio 0.02, thumb length 0.10, thumb start 0.46, offset going from 0.50 to
        // 0.54. The thumb moves 0.02 to 0.48 and still covers 0.54 to 0.56. Had the range passed
        // either end of the thumb, the lines below would pull the thumb along with it.
        if (m_thumbLength > m_ratio)
        {
            // An enlarged thumb travels less than the view: half the speed, but never past the true range.
            m_thumbStart -= 0.5 * d;
            if (d < 0.0 && m_thumbStart > next)
                m_thumbStart = next;
            else if (d > 0.0 && next + m_ratio > m_thumbStart + m_thumbLength)
                m_thumbStart = next + m_ratio - m_thumbLength;
        }
        // Keeps the whole thumb on the bar.
        m_thumbStart = m_thumbStart < 0.0 ? 0.0 : std::min(m_thumbStart, 1.0 - m_thumbLength);
    }
    if (doWriteBack)
        if (CError* error = writeBack(scrolled, false, m_offset))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    updateGeometry();
    invalidateBoth(scrolled);
    return nullptr;
}

// Changes the visible share. Mode -1 holds the start of the range, mode 1 its end, and any other
// mode its centre. A bar without length is left alone, since the smallest thumb is computed by
// dividing by that length.
CError* CScrollerBar::setRatio(int32_t mode, bool doWriteBack, double v)
{
    CView* scrolled = m_scrolledView.resolve();
    const double length = barLength();
    if (!scrolled || length < 0.1)
        return nullptr;
    const CString& fullName = getFullName();
    const CViewArea* scrolledArea = scrolled->getArea();
    // The smallest ratio comes from the view's area for this axis, with 0.0001 when there is no
    // area.
    const double minRatio =
        scrolledArea ? (m_isVertical ? scrolledArea->minRatioY() : scrolledArea->minRatioX()) : 0.0001;
    const double next = v < minRatio ? minRatio : std::min(v, 1.0);
    const double d = next - m_ratio;
    if (unchanged(m_ratio, next))
        return nullptr;
    // The smallest thumb as a fraction of the bar: a scaled minimum of 30 on a bar of 200 gives
    // 0.15. On a bar shorter than the minimum it is 1, so the thumb fills the bar.
    const double minThumb = std::min(length, kMinThumbUnits * getVisualScale()) / length;

    double thumbStart = m_thumbStart, thumbLength = m_thumbLength;
    if (mode == -1)
    {
        const bool grew = d > 0.0;
        // The start is fixed, so growth stops at the end of the content: at offset 0.7 a wanted
        // ratio of 0.5 becomes 0.3.
        m_ratio = std::min(next, 1.0 - m_offset);
        if (m_ratio > minThumb)
        {
            thumbStart = m_offset;
            thumbLength = m_ratio;
        }
        else
        {
            // The thumb stays at its smallest size and slides just far enough to cover the range's
            // new end. With smallest thumb 0.10, offset 0.50 and ratio growing to 0.06, a start of
            // 0.44 moves to 0.46.
            thumbLength = minThumb;
            if (grew)
                thumbStart = std::max(m_thumbStart, m_offset + m_ratio - minThumb);
        }
    }
    else if (mode == 1)
    {
        const double oldOffset = m_offset, oldRatio = m_ratio, oldThumbEnd = m_thumbStart + m_thumbLength;
        // Offset and ratio change by the same amount in opposite directions, so the end stays put.
        // Growth is limited by the room before the range: at offset 0.2 and ratio 0.3, a wanted
        // 0.6 gives e = 0.2, hence offset 0 and ratio 0.5, still ending at 0.5.
        const double e = oldOffset - d < 0.0 ? oldOffset : d;
        const double o = oldOffset - e;
        m_ratio = oldRatio + e;
        if (m_ratio > minThumb)
        {
            thumbStart = o < 0.0 ? 0.0 : std::min(o, 1.0 - m_ratio);
            thumbLength = m_ratio;
        }
        else
        {
            thumbLength = minThumb;
            thumbStart = oldThumbEnd - minThumb;
            if (m_ratio > oldRatio && m_thumbStart > oldOffset && oldThumbEnd > m_ratio + oldOffset)
                thumbStart = oldOffset;
        }
        // m_ratio is already the new one here, because setOffset clamps against it; with the old,
        // larger ratio a shrinking range near the end would be held back.
        if (CError* error = setOffset(doWriteBack, false, o))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else
    {
        m_ratio = next;
        // Half the change goes to each side: offset 0.4 with ratio 0.2 growing to 0.3 gives 0.35,
        // centre still 0.5. At offset 0.8 the same growth exceeds 0.7 plus the slack, so the
        // offset becomes 0.7 and the range still ends at 1.
        const double o = m_offset > 1.0 - next + kEndSlack ? 1.0 - next : m_offset - 0.5 * d;
        if (CError* error = setOffset(doWriteBack, false, o))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (minThumb > m_ratio)
        {
            thumbLength = minThumb;
            // Centres the enlarged thumb on the range: offset 0.50, ratio 0.02 and smallest thumb
            // 0.10 give a start of 0.46, both centred at 0.51. The clamp keeps it on the bar near
            // the ends.
            thumbStart = std::clamp(m_offset + (m_ratio - minThumb) * 0.5, 0.0, 1.0 - minThumb);
        }
        else
        {
            thumbStart = m_offset;
            thumbLength = m_ratio;
        }
    }
    // The thumb fields are stored only now, because the branches above still needed the old
    // values. The geometry setOffset may have built used the old thumb, so it is rebuilt below.
    m_thumbStart = thumbStart;
    m_thumbLength = thumbLength;

    if (doWriteBack)
        if (CError* error = writeBack(scrolled, true, m_ratio))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!m_isResizeable)
        if (CView* parent = getParentCView())
        {
            // The scroller picture shows only while the content does not fit.
            const bool immediate = getCurrentTime() - m_initTime < kImmediateStatesSeconds;
            // A ratio of 1 within rounding means that all content is visible, and the parent loses
            // its shown state.
            CError* error = unchanged(m_ratio, 1.0) ? parent->unsetStates(kShown, immediate)
                                                     : parent->setStates(kShown, immediate);
            if (error)
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    updateGeometry();
    invalidateBoth(scrolled);
    return nullptr;
}

// Takes over the view's position without writing back. Example: the bar holds offset 0.5 and ratio
// 0.5, the view 0.8 and 0.1. The first call is clamped to 0.5, the centre mode then gives 0.7, and
// the last call, now under the new ratio, reaches 0.8.
CError* CScrollerBar::syncFromScrolledView()
{
    CView* scrolled = m_scrolledView.resolve();
    if (!scrolled)
        return nullptr;
    const CString& fullName = getFullName();
    double offset = 0.0, ratio = 1.0;
    readScrolledView(scrolled, offset, ratio);
    if (CError* error = setOffset(false, true, offset))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setRatio(0, false, ratio))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The centre mode may have moved the offset.
    if (CError* error = setOffset(false, true, offset))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Done even when neither value changed, as the setters return early in that case.
    updateGeometry();
    return nullptr;
}

// Converts the fractions to pixels: regions for drawing, aligned to pixels, and zones for the
// parts of the thumb, left unrounded. It must run after each change of the thumb, the range or the
// bar's rectangle.
void CScrollerBar::updateGeometry()
{
    const double length = barLength();
    if (length < 0.1)
        return;
    const double thickness = lastTotalRect()[m_isVertical ? 2 : 3];
    auto frameLength = [this](int32_t frame) {
        int32_t w = 0, h = 0;
        getFrameSize(frame, true, w, h, true);
        return double(m_isVertical ? h : w);
    };
    const double s1 = frameLength(kFrameEndCap), s2 = frameLength(kFrameStartCap);
    // A bar that is not resizeable has edges of length 0, which leaves the whole thumb to the body
    // zone.
    const double e3 = m_isResizeable ? frameLength(kFrameEndEdge) : 0.0;
    const double e4 = m_isResizeable ? frameLength(kFrameStartEdge) : 0.0;
    // An edge's zone covers just 60 percent of its picture: an edge 10 long gets a zone of 6, and
    // the rest belongs to the body.
    const double z3 = roundHalfAway(0.6 * e3), z4 = roundHalfAway(0.6 * e4);
    const double t0 = m_thumbStart * length, t1 = (m_thumbStart + m_thumbLength) * length;

    auto store = [&](int32_t region, double from, double size) {
        const double rect[4] = {m_isVertical ? 0.0 : from, m_isVertical ? from : 0.0,
                                m_isVertical ? thickness : size, m_isVertical ? size : thickness};
        alignRectToPixels(region, rect);
    };
    // A strip over the middle fifth of the thickness. It uses offset and ratio, not the thumb, so
    // it shows the true range inside an enlarged thumb.
    if (m_isShowRealRange && m_realRangeRegion >= 0)
    {
        const double from = m_offset * length, size = m_ratio * length;
        const double rect[4] = {m_isVertical ? 0.4 * thickness : from, m_isVertical ? from : 0.4 * thickness,
                                m_isVertical ? 0.2 * thickness : size, m_isVertical ? size : 0.2 * thickness};
        alignRectToPixels(m_realRangeRegion, rect);
    }
    // The body is measured between the snapped caps so that no gap opens. A thumb from 20.3 to
    // 80.6 with caps of 5 gives a = 20 and b = 76; the body starts at 25 and is 51 long, meeting
    // the end cap at 76.
    const double a = snap(t0), b = snap(t1 - s1);
    store(m_pieceRegions[kFrameStartCap], a, s2);
    store(m_pieceRegions[kFrameEndCap], b, s1);
    // A thumb shorter than its caps leaves no body.
    store(m_pieceRegions[kFrameBody], snap(a + s2), std::max(0.0, roundHalfAway(b - (a + s2))));
    store(m_pieceRegions[kFrameStartEdge], t0, e4);
    // The end edge lies inside the thumb, its far side on the thumb's end.
    store(m_pieceRegions[kFrameEndEdge], t1 - e3, e3);

    auto zone = [&](int32_t part, double from, double size) {
        CViewRect& z = m_zones[part];
        z.x = m_isVertical ? 0.0 : from;
        z.y = m_isVertical ? from : 0.0;
        z.w = m_isVertical ? thickness : size;
        z.h = m_isVertical ? size : thickness;
    };
    zone(kPartStartEdge, t0, z4);
    zone(kPartBody, t0 + z4, m_thumbLength * length - z3 - z4);
    zone(kPartEndEdge, t1 - z3, z3);

    for (int32_t frame = 0; frame < kFrames; ++frame)
    {
        // The end edge takes the opposite alignment to the other pieces along the bar; across the
        // bar the value is 0.
        const int32_t alongAlign = frame == kFrameEndEdge ? 1 : -1;
        getAlignedImageCoords(frame, true, m_isVertical ? 0 : alongAlign, m_isVertical ? alongAlign : 0,
                              m_pieceRegions[frame], m_framePos[frame][0], m_framePos[frame][1]);
    }
}

// Swaps between two remembered positions. The present one is saved in the current slot before the
// index flips between 0 and 1, so a second call returns to where the first one started.
CError* CScrollerBar::switchSnapshot()
{
    CView* scrolled = m_scrolledView.resolve();
    if (!m_isSnapshotsEnabled || !scrolled)
        return nullptr;
    const CString& fullName = getFullName();
    SSnapshot& current = m_snapshots[m_snapshotIndex];
    readScrolledView(scrolled, current.offset, current.ratio);
    m_snapshotIndex = 1 - m_snapshotIndex;
    const SSnapshot next = m_snapshots[m_snapshotIndex];
    if (CError* error = scrolled->setAttrDouble(CString(m_isVertical ? "offset-y" : "offset-x"), next.offset, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = scrolled->setAttrDouble(CString(m_isVertical ? "ratio-y" : "ratio-x"), next.ratio, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = scrolled->updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // setDeclaredValue keeps these writes from coming back through onRegisteredUIParamChanged.
    if (isUIParamActive())
    {
        setDeclaredValue(m_offsetDeclaration, next.offset);
        setDeclaredValue(m_ratioDeclaration, next.ratio);
    }
    // The thumb has jumped, so the part noted as hovered may lie elsewhere now.
    m_hoveredPart = kPartNone;
    invalidate();
    return nullptr;
}

// A change of either parameter pushes both to the view, then the bar reads back what the view
// holds. It needs the view and both parameters, and does nothing if one is missing.
CError* CScrollerBar::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    // Element changes are pieces of a value still on its way.
    if (change.elementCount != 0 || m_writingUIParam)
        return nullptr;
    CView* scrolled = m_scrolledView.resolve();
    CUIParam* offsetParam = getDeclaredUIParam(m_offsetDeclaration);
    CUIParam* ratioParam = getDeclaredUIParam(m_ratioDeclaration);
    if (!scrolled || !offsetParam || !ratioParam)
        return nullptr;
    const CString& fullName = getFullName();
    const double offset = offsetParam->getNormValue(0, -1)[0];
    const double ratio = ratioParam->getNormValue(0, -1)[0];
    // The ratio first: the offset's range depends on it.
    if (CError* error = scrolled->setAttrDouble(CString(m_isVertical ? "ratio-y" : "ratio-x"), ratio, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = scrolled->setAttrDouble(CString(m_isVertical ? "offset-y" : "offset-x"), offset, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = syncFromScrolledView())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// With both parameters present and active, a newly linked view takes its position from them. The
// change passed on may name either one, since the handler reads both. An area update is queued in
// either case.
CError* CScrollerBar::onScrolledViewChanged()
{
    if (!m_scrolledView.resolve())
        return nullptr;
    const CString& fullName = getFullName();
    CUIParam* ratioParam = getDeclaredUIParam(m_ratioDeclaration);
    if (isUIParamActive() && ratioParam && getDeclaredUIParam(m_offsetDeclaration))
        if (CError* error = onRegisteredUIParamChanged(SUIParamChange{0, 0, ratioParam, m_ratioDeclaration}))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    if (area && area->network())
        area->network()->queueUpdate(area);
    return nullptr;
}

// Zooms around the centre of the range and writes the result back. A missing delta, or one that is
// infinite or not a number, counts as 0.
CError* CScrollerBar::onChangeRatioBy(CAttributeMap& arguments)
{
    if (!m_isResizeable)
        return nullptr;
    CAttribute* delta = arguments.find(CString("delta"));
    const double d = delta ? delta->getDouble(0.0) : 0.0;
    if (CError* error = setRatio(0, true, m_ratio + (std::isfinite(d) ? d : 0.0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot()
{
    if (CError* error = switchSnapshot())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CScrollerBar::onUpdateScroller()
{
    // A drag owns the position until it ends.
    if (m_dragPart != kPartNone)
        return nullptr;
    if (CError* error = syncFromScrolledView())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CScrollerBar::attrScrollStepSize(CAttribute& value)
{
    const double step = value.getDouble(0.0);
    // NaN is stored as 0 because it would spread through any sum it enters.
    m_scrollStepSize = std::isnan(step) ? 0.0 : step;
    return nullptr;
}

// The base class handles the new rectangle first, as updateGeometry works from lastTotalRect.
CError* CScrollerBar::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    updateGeometry();
    return nullptr;
}

bool CScrollerBar::preparePaint()
{
    CViewColors* colours = getColors();
    // The state must be selected and updated before the image is prepared, because all pieces
    // share one set of colours.
    auto prepare = [&](int32_t frame, const char* state) {
        if (colours)
        {
            colours->selectState(CString(state));
            colours->update();
        }
        prepareImageSetState(m_records[frame], frame, true, false, nullptr, 1.0);
    };
    // Body and caps get the same state so that the thumb lights up as one piece, while each edge
    // reacts on its own.
    const char* thumbState = m_hoveredPart == kPartBody ? "Hilite" : "";
    for (int32_t frame : {kFrameBody, kFrameEndCap, kFrameStartCap})
        prepare(frame, thumbState);
    if (m_isResizeable)
    {
        prepare(kFrameEndEdge, m_hoveredPart == kPartEndEdge ? "Hover" : "");
        prepare(kFrameStartEdge, m_hoveredPart == kPartStartEdge ? "Hover" : "");
    }
    return true;
}

// Later pieces cover earlier ones: body, caps, edges, then the true range on top. For the body one
// of the last two flags is true, the one for the bar's direction; the other pieces have a fixed
// size and pass false for both.
void CScrollerBar::paint(CPaintContext& context)
{
    drawImageRecords(context, m_records[kFrameBody], m_framePos[kFrameBody][0], m_framePos[kFrameBody][1],
                     m_pieceRegions[kFrameBody], !m_isVertical, m_isVertical);
    for (int32_t frame : {kFrameEndCap, kFrameStartCap})
        drawImageRecords(context, m_records[frame], m_framePos[frame][0], m_framePos[frame][1],
                         m_pieceRegions[frame], false, false);
    if (m_isResizeable)
        for (int32_t frame : {kFrameEndEdge, kFrameStartEdge})
            drawImageRecords(context, m_records[frame], m_framePos[frame][0], m_framePos[frame][1],
                             m_pieceRegions[frame], false, false);
    if (m_isShowRealRange && m_realRangeRegion >= 0)
        drawHighlight(context, m_realRangeRegion);
}

} // namespace ulm
