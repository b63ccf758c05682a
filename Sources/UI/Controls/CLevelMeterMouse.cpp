// The level meter's gestures: while thresholds are shown the meter is a handle of the threshold knob, so its mouse
// events go to that knob marked as coming from a meter, and a drag that ends puts the pointer back onto the line.
#include "Core/CError.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLevelMeter";

void setFlag(CAttributeMap& arguments, const char* name, bool value)
{
    arguments.getOrAdd(name).setBool(value);
}

} // namespace

CKnob* CLevelMeter::findTargetKnob()
{
    if (getThresholds().isEmpty())
        return nullptr;
    const CString& path = getAttrString("target-knob");
    if (path.isEmpty())
        return nullptr;
    if (auto* knob = dynamic_cast<CKnob*>(findObject(path + CString(".knob-base"))))
        return knob;
    // A knob not named "knob-base" is reached by a path naming the knob itself.
    return dynamic_cast<CKnob*>(findObject(path));
}

CError* CLevelMeter::passKnobError(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, getFullName()) : nullptr;
}

CError* CLevelMeter::onMouseEnter()
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseEnter()) : nullptr;
}

CError* CLevelMeter::onMouseExit()
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseExit()) : nullptr;
}

CError* CLevelMeter::onMouseMove(CAttributeMap& arguments)
{
    if (CKnob* knob = findTargetKnob())
    {
        setFlag(arguments, "is-from-level-meter", true);
        setFlag(arguments, "is-level-meter-inverse", m_isThresholdInverse);
        setFlag(arguments, "is-level-meter-vertical", m_isVertical);
        if (CError* error = knob->onMouseMove(arguments))
            return passKnobError(error);
    }
    m_leftDragged = m_rightDragged = true;
    return nullptr;
}

CError* CLevelMeter::onMousePress(CAttributeMap& arguments)
{
    if (CKnob* knob = findTargetKnob())
    {
        setFlag(arguments, "is-from-level-meter", true);
        setFlag(arguments, "is-level-meter-vertical", m_isVertical);
        if (CError* error = knob->onMousePress(arguments))
            return passKnobError(error);
    }
    m_leftDragged = false;
    return nullptr;
}

CError* CLevelMeter::onMousePressR(CAttributeMap& arguments)
{
    if (CKnob* knob = findTargetKnob())
    {
        setFlag(arguments, "is-from-level-meter", true);
        setFlag(arguments, "is-level-meter-vertical", m_isVertical);
        if (CError* error = knob->onMousePressR(arguments))
            return passKnobError(error);
    }
    m_rightDragged = false;
    return nullptr;
}

CError* CLevelMeter::onMouseRelease(CAttributeMap& arguments)
{
    if (CKnob* knob = findTargetKnob())
        if (CError* error = knob->onMouseRelease(arguments))
            return passKnobError(error);
    if (m_leftDragged)
        movePointerToThreshold();
    return nullptr;
}

CError* CLevelMeter::onMouseReleaseR(CAttributeMap& arguments)
{
    if (CKnob* knob = findTargetKnob())
        if (CError* error = knob->onMouseReleaseR(arguments))
            return passKnobError(error);
    if (m_rightDragged)
        movePointerToThreshold();
    return nullptr;
}

// A drag that leaves the meter and ends over another view: the knob's gesture ends there too.
CError* CLevelMeter::onMouseCancel()
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseCancel()) : nullptr;
}

CError* CLevelMeter::onMouseCancelR()
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseCancelR()) : nullptr;
}

CError* CLevelMeter::onMouseWheel(CAttributeMap& arguments)
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseWheel(arguments)) : nullptr;
}

CError* CLevelMeter::onMouseXbuttonRelease(CAttributeMap& arguments)
{
    CKnob* knob = findTargetKnob();
    return knob ? passKnobError(knob->onMouseXbuttonRelease(arguments)) : nullptr;
}

void CLevelMeter::movePointerToThreshold()
{
    const double* threshold = getThresholds().findValue(getActiveThresholdIndex());
    CRuler* ruler = m_rulerScale.resolve();
    if (!threshold || !ruler)
        return;
    const double p = ruler->scale().valueToPosition(false, false, *threshold);
    // Across the meter the pointer stays where it is; along it, it lands on the line.
    SWindowPoint point;
    getMousePosition(point, false, false);
    const double* total = lastTotalRect();
    if (m_isVertical)
        point.y = p + total[1];
    else
        point.x = p + total[0];
    moveMouseCursorInWindow(point);
}

} // namespace ulm
