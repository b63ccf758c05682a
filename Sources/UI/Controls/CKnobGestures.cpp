// The knob's pointer gestures: hover, the linear and the radial drag, the fine step, the double-click reset, the
// Alt edit of several groups through the multi-change display, linked knobs following a leading knob, drags a
// level meter forwards, and the wheel. Every value change goes through the knob's controller, which holds the
// gesture's undo step.
#include <cmath>
#include <numbers>

#include "Audio/CAudioParamInfo.h"
#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace ulm {

using windowinput::argBool;
using windowinput::argDouble;
using windowinput::argInt;

namespace {

// Turns a press into a reset or one of two drags: m_dragMode is 0 while idle, 1 for a relative
// drag and 2 for a value read from the pointer's angle. A press goes through startDrag, which
// stores the start values; each move changes the value, takes the active group's difference from
// its start and hands it to the other edited groups and the linked knobs; release finishes through
// endDrag. A leading knob calls startDrag, applyDeltaToStart and endDrag on its linked knobs
// directly, and m_linkedDrag records whether they are following.
constexpr const char* kUnit = "UI/Controls/CKnob";
constexpr int32_t kButtonLeft = 76;
constexpr int32_t kButtonRight = 82;

// Runs f on each linked knob that resolves; the first error (first included) is kept, later ones dropped.
template <typename F>
CError* keepFirstError(const CPtrArray<CTarget<CKnob*>>& linked, CError* first, F&& f)
{
    // An error passed in as first does not stop the loop, so a failure of the calling knob's own
    // display still lets each linked knob be updated. The caller owns the one error that comes
    // back.
    for (CTarget<CKnob*>* target : linked)
        if (CKnob* knob = target->resolve())
        {
            CError* error = f(*knob);
            if (!first)
                first = error;
            else
                CError::release(error);
        }
    return first;
}

} // namespace

// Maps an angle in turns to 0 ... 1 over a zone that wraps through 1, so zoneStart lies above
// zoneEnd. With a zone from 0.875 to 0.625 the span is 0.75, and an angle of 0.25 gives (0.25 + 1
// - 0.875) / 0.75 = 0.5.
double CKnob::radialValue(double a, double zoneStart, double zoneEnd) noexcept
{
    const double span = zoneEnd + 1.0 - zoneStart;
    // The gap between the zone's ends snaps to the nearer end. For 0.875 and 0.625 the middle is
    // 0.75, so 0.8 gives 0 and 0.7 gives 1.
    if (a > zoneEnd && a < zoneStart)
        return a > (zoneStart + zoneEnd) / 2.0 ? 0.0 : 1.0;
    // Angles past the wrap get one full turn added, which keeps the value continuous there: 0 and
    // 1 are the same direction, and both give 0.125 / 0.75 = 0.167 in the example above.
    if (a <= zoneEnd)
        return (a + 1.0 - zoneStart) / span;
    return (a - zoneStart) / span;
}

double CKnob::radialValueAt(double x, double y) const noexcept
{
    // atan2 yields -pi ... pi, so this is 0 ... 1 with the jump at the left of the centre. As y
    // grows downwards, the angle rises clockwise: up is 0.25, right 0.5, down 0.75.
    const double a = std::atan2(y - m_pixelCenterY, x - m_pixelCenterX) / (2.0 * std::numbers::pi) + 0.5;
    return radialValue(a, m_zoneStart, m_zoneEnd);
}

void CKnob::setValueFromAngle(double x, double y)
{
    if (m_controller)
        m_controller->setValueForAll(radialValueAt(x, y));
}

// False also when there is no parameter, no bridge, no info or the parameter is inactive; the Alt
// modifier then stays in effect.
bool CKnob::isSingleGroupParam() const
{
    CParamBridge* bridge = m_uiParam ? m_uiParam->getBridge() : nullptr;
    const CAudioParamInfo* info = bridge && m_uiParam->isActive() ? bridge->getInfo() : nullptr;
    return info && info->singleGroup;
}

// ---- Enter and exit

CError* CKnob::onMouseEnter()
{
    if (CError* error = CView::onMouseEnter())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Entering the view does not switch the hover on, because the pointer may still be outside the
    // outer radius; onMouseMove decides that. Only a hover left over on a knob that is now
    // disabled is cleared here.
    if (!isDisabledUp())
        resolveLinkedKnobs();
    else if (m_hovered)
        return setHovered(false, m_readoutHovered);
    return nullptr;
}

CError* CKnob::onMouseExit()
{
    if (CError* error = CView::onMouseExit())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_hovered)
    {
        m_hovered = false;
        updateHoverGlow();
    }
    // Runs whether or not the knob was hovered, and after m_hovered is cleared, so the labels are
    // updated for the state without hover.
    if (CError* error = updateKnobLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!isDisabledUp())
        resolveLinkedKnobs();
    return nullptr;
}

// ---- Press

CError* CKnob::onMousePress(CAttributeMap& arguments)
{
    if (CError* error = CView::onMousePress(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return press(arguments, false);
}

CError* CKnob::onMousePressR(CAttributeMap& arguments)
{
    if (CError* error = CView::onMousePressR(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return press(arguments, true);
}

CError* CKnob::press(CAttributeMap& arguments, bool right)
{
    if (isDisabledUp())
        return nullptr;
    const double x = argDouble(arguments, "x"), y = argDouble(arguments, "y");
    const bool doubleClick = argBool(arguments, "is-double-click");
    const bool fromMeter = argBool(arguments, "is-from-level-meter");
    const bool meterVertical = argBool(arguments, "is-level-meter-vertical");
    // Kept for the whole drag: the direction of the linked knobs depends on Ctrl at the press,
    // while whether they follow at all depends on Ctrl at each move.
    m_ctrlAtPress = argBool(arguments, "is-ctrl");
    // A parameter that is never edited in several groups ignores the multi-group modifier.
    const bool alt = argBool(arguments, "is-alt") && !isSingleGroupParam();

    const double dx = x - m_pixelCenterX, dy = y - m_pixelCenterY;
    // Squared distances are compared, so no root is needed. With radii 20 and 30, an offset of
    // (24, 7) gives 625, which lies between 400 and 900 and so counts as the ring.
    const double d2 = dx * dx + dy * dy;
    const bool onBody = d2 < m_pixelInnerRadius * m_pixelInnerRadius;
    const bool onRing = !onBody && d2 < m_pixelOuterRadius * m_pixelOuterRadius;
    if (onBody || fromMeter || onRing)
    {
        // A level meter forwards presses from anywhere on it: they drag as the body does.
        startDrag(onBody || fromMeter, doubleClick, alt, nullptr, fromMeter, meterVertical, x, y);
        // Has to come after startDrag, which clears m_linkedDrag and sets the m_dragMode that the
        // linked knobs copy.
        updateLinkedDrag(right || m_ctrlAtPress, doubleClick, alt, x, y);
    }
    // Also reached by a press outside both radii, and a press without Alt hides a display that is
    // still shown.
    if (CError* error = showMultiChangeDisplay(alt))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateMultiChangeDisplay())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Starts the gesture on this knob, either for its own press (leader is null) or as a follower of
// leader. Only a knob's own press is refused when it is disabled. A double click resets the value
// and leaves m_dragMode as it was, so the moves after it do not drag.
void CKnob::startDrag(bool inner, bool doubleClick, bool alt, CKnob* leader, bool fromMeter, bool meterVertical,
                      double x, double y)
{
    if ((!leader && isDisabledUp()) || m_element < 0 || !m_controller)
        return;
    if (doubleClick)
        m_controller->resetToDefault(m_element, 1);
    else
    {
        // Taken before the value can change. In the radial mode the press itself makes the value
        // jump, and that jump has to count in the difference from the start.
        collectEditValues(m_startValues, !alt);
        CGlobalSettings* settings = m_globalSettings.resolve();
        // The radial drag needs both a press on the ring and the global setting; the body and a
        // level meter get the relative drag.
        if (!inner && settings && settings->radialKnobMode)
        {
            m_dragMode = 2;
            m_controller->setTarget(CUIParamController::kModeAbsolute, m_element, 1, nullptr, fromMeter,
                                    meterVertical);
            setValueFromAngle(x, y);
        }
        else
        {
            m_dragMode = 1;
            if (CViewArea* area = getArea())
            {
                // The position at the press, against which endDrag measures how far the knob has
                // moved.
                m_pressOriginX = area->totalRect()[0];
                m_pressOriginY = area->totalRect()[1];
            }
            m_controller->setTarget(CUIParamController::kModeShift, m_element, 1,
                                    leader ? leader->m_controller : nullptr, fromMeter, meterVertical);
        }
    }
    // A follower starts with this cleared too, so its own linked knobs are not pulled along:
    // linking reaches one level deep.
    m_linkedDrag = false;
    m_meterInversion = false;
    resolveLinkedKnobs();
}

CError* CKnob::showMultiChangeDisplay(bool alt)
{
    CMultiChangeDisplay* display = m_multiChangeDisplay.resolve();
    if (!display)
        return nullptr;
    if (alt)
    {
        CGlobalSettings* settings = m_globalSettings.resolve();
        const bool labels = settings && settings->showKnobLabels;
        // The offset is set before the display is shown, and is 12 further from zero when knob
        // labels are on.
        if (CError* error = display->setAttrInt(CString("offset-y"), labels ? -62 : -50, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    if (CError* error = display->setShown(alt))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CKnob::updateMultiChangeDisplay()
{
    if (CMultiChangeDisplay* display = m_multiChangeDisplay.resolve())
        if (CError* error = display->updateItems())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Move

CError* CKnob::onMouseMove(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (isDisabledUp())
        return nullptr;
    const double x = argDouble(arguments, "x"), y = argDouble(arguments, "y");
    const bool fromMeter = argBool(arguments, "is-from-level-meter");
    const double dx = x - m_pixelCenterX, dy = y - m_pixelCenterY;
    // During a drag the knob stays hovered even when the pointer leaves the outer radius.
    const bool hovered =
        m_dragMode != 0 || fromMeter || dx * dx + dy * dy < m_pixelOuterRadius * m_pixelOuterRadius;
    if (hovered != m_hovered)
    {
        invalidate();
        if (CError* error = setHovered(hovered, m_readoutHovered))
            return error;
    }
    if (m_dragMode == 0 || !m_controller)
        return nullptr;

    const int32_t button = argInt(arguments, "button");
    const bool ctrl = argBool(arguments, "is-ctrl");
    // The other button held during a drag gives the fine step, as Shift does.
    const bool fine = argBool(arguments, "is-shift") ||
                      (button == kButtonLeft && argBool(arguments, "is-button-r")) ||
                      (button == kButtonRight && argBool(arguments, "is-button-l"));
    const bool link = button == kButtonRight || ctrl;
    const bool multi = m_controller->isMultiGroup();
    // True when exactly one of Ctrl at the press and m_linkInversed is set, and only for the right
    // button.
    const bool invertLinked = button == kButtonRight && (m_ctrlAtPress != m_linkInversed);

    // A horizontal meter runs the other way round unless it is inverse; a vertical one only when it is.
    bool inversion = false;
    if (fromMeter)
    {
        const bool inverse = argBool(arguments, "is-level-meter-inverse");
        inversion = argBool(arguments, "is-level-meter-vertical") ? inverse : !inverse;
    }
    // A changed direction needs fresh start values. Followers are released first, so that the call
    // with true finds m_linkedDrag cleared and collects the values of this knob and its followers
    // again; the regular call below then ends the linked drag if it is not wanted. A horizontal
    // meter that is not inverse comes through here on its first move, as startDrag sets
    // m_meterInversion to false.
    if (inversion != m_meterInversion)
    {
        if (m_linkedDrag)
        {
            forLinked([](CKnob& knob) { knob.endDrag(); });
            m_linkedDrag = false;
        }
        updateLinkedDrag(true, false, multi, x, y);
        m_meterInversion = inversion;
    }
    updateLinkedDrag(link, false, multi, x, y);

    if (CMultiChangeDisplay* display = m_multiChangeDisplay.resolve())
    {
        // Evaluated on each move, so the linked knobs' displays also disappear when Ctrl is let go
        // in the middle of a drag.
        const bool shown = display->isShown() && m_linkedDrag;
        if (CError* failure = keepFirstError(m_linkedKnobs, nullptr,
                                             [shown](CKnob& knob) { return knob.showMultiChangeDisplay(shown); }))
            return ULM_ERROR_PASS(failure, kUnit, fullName);
    }

    // The angle sets the value directly, so neither the fine step nor the meter's inversion
    // affects a radial drag.
    if (m_dragMode == 2)
        setValueFromAngle(x, y);
    else
        m_controller->applyDrag(fine, inversion, !m_linkedDrag);

    // Read after the value has moved and before applyDeltaToStart, which overwrites
    // m_currentValues.
    double delta = getActiveGroupDelta();
    // Each edited group moves by the active group's change from its own start.
    if (multi)
        applyDeltaToStart(delta);
    if (m_linkedDrag && m_linkedKnobs.count() > 0)
    {
        // The sign changes only after this knob's own groups have been written, so just the linked
        // knobs run the other way: +0.1 here becomes -0.1 there.
        if (invertLinked)
            delta = -delta;
        forLinked([&](CKnob& knob) {
            m_controller->updateEditTarget(knob.m_uiParam);
            knob.applyDeltaToStart(delta);
        });
    }

    // The argument is evaluated first, so this knob's display is updated before those of the
    // linked knobs.
    if (CError* failure = keepFirstError(m_linkedKnobs, updateMultiChangeDisplay(),
                                         [](CKnob& knob) { return knob.updateMultiChangeDisplay(); }))
        return ULM_ERROR_PASS(failure, kUnit, fullName);
    return nullptr;
}

// Returns how far the active group is from its value in m_startValues, leaving the current values
// in m_currentValues. The result is 0 when the parameter is inactive or the active group is
// missing from either set.
double CKnob::getActiveGroupDelta()
{
    CParamGroupSelector* selector = m_uiParam ? m_uiParam->getGroupSelector() : nullptr;
    if (!selector || !m_uiParam->isActive())
        return 0.0;
    collectEditValues(m_currentValues, false);
    const int32_t group = selector->getActiveGroup();
    const auto find = [group](const SKnobEditValues& set) {
        for (int32_t i = 0; i < set.groups.count(); ++i)
            if (set.groups[i] == group)
                return i;
        return -1;
    };
    const int32_t start = find(m_startValues);
    const int32_t now = find(m_currentValues);
    if (start < 0 || now < 0)
        return 0.0;
    return m_currentValues.values[now] - m_startValues.values[start];
}

// Writes start plus delta for each stored group, not a step from the last move, so repeated moves
// do not add up. With starts of 0.2 and 0.7, a delta of 0.05 gives 0.25 and 0.75, and the distance
// between the groups is kept.
void CKnob::applyDeltaToStart(double delta)
{
    // The controller's gesture holds the undo step: no gesture of its own here.
    m_currentValues.distinctGroups.clear();
    m_currentValues.groups.clear();
    m_currentValues.values.clear();
    for (int32_t i = 0; i < m_startValues.groups.count(); ++i)
    {
        m_currentValues.groups.add(m_startValues.groups[i]);
        m_currentValues.values.add(m_startValues.values[i] + delta);
    }
    applyEditValues(m_currentValues, true);
}

// ---- Release

CError* CKnob::onMouseRelease(CAttributeMap& arguments)
{
    if (CError* error = CView::onMouseRelease(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return release();
}

CError* CKnob::onMouseReleaseR(CAttributeMap& arguments)
{
    if (CError* error = CView::onMouseReleaseR(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return release();
}

CError* CKnob::onMouseCancel()
{
    if (CError* error = CView::onMouseCancel())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return release();
}

CError* CKnob::onMouseCancelR()
{
    if (CError* error = CView::onMouseCancelR())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return release();
}

CError* CKnob::release()
{
    const CString& fullName = getFullName();
    // A knob disabled during its drag still ends the gesture it opened.
    if (isDisabledUp() && m_dragMode == 0)
        return nullptr;
    endDrag();
    // The displays are hidden after the drag has ended, on this knob and on the linked ones,
    // including those that were not following.
    if (CError* failure = keepFirstError(m_linkedKnobs, showMultiChangeDisplay(false),
                                         [](CKnob& knob) { return knob.showMultiChangeDisplay(false); }))
        return ULM_ERROR_PASS(failure, kUnit, fullName);
    return nullptr;
}

// Also called by a leading knob on its followers. Their m_linkedDrag is false, so the call goes no
// further down.
void CKnob::endDrag()
{
    // The pointer goes back to where it was relative to the knob, also when the knob moved during the drag.
    if (m_dragMode == 1 && m_controller)
        if (CViewArea* area = getArea())
        {
            CDragInfo& drag = m_controller->dragInfo();
            // If the knob was at 100 at the press and is at 130 now, the anchor moves by 30. This
            // has to be done while m_dragMode still tells which drag it was.
            drag.anchorX += area->totalRect()[0] - m_pressOriginX;
            drag.anchorY += area->totalRect()[1] - m_pressOriginY;
        }
    m_dragMode = 0;
    if (m_controller)
        m_controller->endEdit();
    // There is no error to return from here, so a failure is logged and the linked knobs are still
    // released below.
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0))
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    if (m_linkedDrag)
    {
        forLinked([](CKnob& knob) { knob.endDrag(); });
        m_linkedDrag = false;
        m_meterInversion = false;
    }
}

// ---- Wheel

CError* CKnob::onMouseWheel(CAttributeMap& arguments)
{
    if (CError* error = CView::onMouseWheel(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (isDisabledUp() || m_element < 0 || !m_controller)
        return nullptr;
    const bool shift = argBool(arguments, "is-shift");
    const double delta = argDouble(arguments, "delta");
    m_controller->changeValueBy(m_element, 1, shift, delta);
    resolveLinkedKnobs();
    if (argBool(arguments, "is-ctrl"))
        forLinked([&](CKnob& knob) {
            // Each linked knob steps through its own controller, but with this knob's element,
            // step modifier and delta.
            if (knob.m_controller)
                knob.m_controller->changeValueBy(m_element, 1, shift, delta);
        });
    return nullptr;
}

// ---- Linked knobs

void CKnob::resolveLinkedKnobs()
{
    // The list is built once and then kept; a later change of the attribute has no effect while it
    // holds entries.
    if (m_linkedKnobs.count() > 0)
        return;
    CObject* parent = getParent();
    if (!parent)
        return;
    CPtrArray<CString> names;
    getAttrString("linked-knob").split(' ', names, true, true);
    const CString& fullName = getFullName();
    for (const CString* name : names)
    {
        CString path(*name);
        // The attribute holds names separated by spaces, looked up from the parent: "a b" leads to
        // "a.knob-base" and "b.knob-base".
        path += CString(".knob-base");
        const CString linked = parent->resolvePathName(path);
        // A knob naming itself would become its own follower and have its drag restarted in the
        // middle of the gesture.
        if (linked == fullName)
            continue;
        m_linkedKnobs.addNew()->init(this, linked, CString(), nullptr, CString());
    }
}

// Acts only when link differs from m_linkedDrag, so it can be called on every move.
void CKnob::updateLinkedDrag(bool link, bool doubleClick, bool alt, double x, double y)
{
    if (link && !m_linkedDrag)
    {
        m_linkedDrag = true;
        // The start values are taken again at the moment of linking. If this knob went from 0.4 to
        // 0.5 before Ctrl was pressed and then goes to 0.6, the linked knobs move by 0.1, not 0.2.
        collectEditValues(m_startValues, !alt);
        // Followers get the leader's kind of drag: a relative one is passed on as a press on the
        // body, which rules out the radial mode for them.
        const bool inner = m_dragMode == 1;
        forLinked([&](CKnob& knob) { knob.startDrag(inner, doubleClick, alt, this, false, false, x, y); });
    }
    else if (!link && m_linkedDrag)
    {
        forLinked([](CKnob& knob) { knob.endDrag(); });
        m_linkedDrag = false;
    }
}

} // namespace ulm
