// The colour picker's mouse drags and the timer that applies the waiting edits.

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CColorPicker.h"
#include "UI/CDynamicColor.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CColorPicker";

// The sliders' position, from 0 to 1, read here when their edits are applied.
const CString kValueAttr("shared-attribute-value");

} // namespace

// The square is tried before the strip, and a press on neither goes to the base class. A press
// that hits one of them ends here even if the colour's tone is fixed; it then starts no drag.
CError* CColorPicker::onMousePress(CAttributeMap& arguments)
{
    SWindowPoint point;
    CPicture* grad = m_grad.resolve();
    // The result serves as the hit test, and point receives the position that the setter below
    // takes.
    if (grad && grad->getMousePosition(point, false, true))
    {
        if (toneEditableColor())
        {
            m_draggingInGrad = true;
            setGradPoint(point.x, point.y);
            m_edited[kEditTone] = 1;
        }
        return nullptr;
    }
    CPicture* spec = m_spec.resolve();
    if (spec && spec->getMousePosition(point, false, true))
    {
        if (toneEditableColor())
        {
            m_draggingInSpec = true;
            setSpecPoint(point.x, point.y);
            m_edited[kEditTone] = 1;
        }
        return nullptr;
    }
    if (CError* error = CView::onMousePress(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The drag flags decide which picture gets the movement, not the pointer's place. The result of
// getMousePosition is ignored, so a drag goes on outside the picture and the setters clamp it to
// the edge.
CError* CColorPicker::onMouseMove(CAttributeMap& arguments)
{
    SWindowPoint point;
    if (m_draggingInGrad)
    {
        if (CPicture* grad = m_grad.resolve())
        {
            grad->getMousePosition(point, false, true);
            setGradPoint(point.x, point.y);
            m_edited[kEditTone] = 1;
        }
        return nullptr;
    }
    if (m_draggingInSpec)
    {
        CPicture* spec = m_spec.resolve();
        if (spec && toneEditableColor())
        {
            spec->getMousePosition(point, false, true);
            setSpecPoint(point.x, point.y);
            m_edited[kEditTone] = 1;
        }
        return nullptr;
    }
    if (CError* error = CView::onMouseMove(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CColorPicker::onMouseRelease(CAttributeMap& arguments)
{
    // Read before the flags are cleared, as the test below needs to know whether this release
    // ended a drag.
    const bool wasDragging = m_draggingInGrad || m_draggingInSpec;
    m_draggingInGrad = false;
    m_draggingInSpec = false;
    // The drag's last position still waits for the timer: its tick applies it inside the same gesture, and the
    // tick after closes it.
    if (wasDragging && !m_edited[kEditTone])
        closeGesture();
    // Unlike presses and moves that belong to a drag, a release is handed on to the base class
    // after one as well.
    if (CError* error = CView::onMouseRelease(arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CColorPicker::openGesture()
{
    // Later ticks of the same run join the gesture that is already open, so beginEdit is called
    // once for the whole run.
    if (m_gestureOpen)
        return;
    m_gestureParam.init(this, CString("ui.palette.ui-param-palette"), CString(), nullptr, CString());
    // Without the parameter the gesture stays closed and the edits are applied all the same; the
    // next tick with edits tries again.
    if (CUIParam* param = m_gestureParam.resolve())
    {
        param->beginEdit(1, -1, nullptr, false);
        m_gestureOpen = true;
    }
}

void CColorPicker::closeGesture()
{
    if (!m_gestureOpen)
        return;
    // Lowered before endEdit, so that a call coming back here from it finds nothing left to close.
    m_gestureOpen = false;
    if (CUIParam* param = m_gestureParam.resolve())
        param->endEdit(false);
}

// With edits waiting, a tick turns the markers into text, opens the gesture, applies the batch and
// then reloads once if the palette asked for it. An idle tick ends the gesture unless a drag is
// still held.
CError* CColorPicker::onUpdateTimer()
{
    bool pending = false;
    for (uint8_t edited : m_edited)
        pending = pending || edited;
    if (!pending)
    {
        // A drag that rests stays one gesture; it ends at the release.
        if (!m_draggingInGrad && !m_draggingInSpec)
            closeGesture();
        return nullptr;
    }
    // Saved now because writeToneFromSelectors clears the flag, while applyEdits still has to know
    // that the tone changed.
    const bool tone = m_edited[kEditTone] != 0;
    if (tone)
        if (CError* error = writeToneFromSelectors())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    CDynamicColor* colour = m_selectedColor.resolve();
    if (!colour)
    {
        // Nothing selected yet is no loss worth a line.
        if (!m_selectedColor.getPath().isEmpty())
            logTargetNull();
        // Nothing can apply them; the next selection loads the editor afresh.
        for (uint8_t& edited : m_edited)
            edited = 0;
        return nullptr;
    }
    openGesture();
    m_applyingEdits = true;
    // Drops a request left over from an earlier batch that failed, as the reload below is skipped
    // on an error.
    m_reloadPending = false;
    CError* error = applyEdits(*colour, tone);
    m_applyingEdits = false;
    if (!error && m_reloadPending)
    {
        m_reloadPending = false;
        // The markers stay where the pointer put them, not where the rounded tone would.
        m_toneWriteInProgress = tone;
        // One reload covers the whole batch, however many of its writes reported a new palette
        // value.
        error = selectColor();
        m_toneWriteInProgress = false;
    }
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// A flag is cleared before its write, so a write that fails or does not apply is not repeated at
// the next tick. On an error the method returns at once, and the edits further down keep their
// flags for a later tick.
CError* CColorPicker::applyEdits(CDynamicColor& colour, bool tone)
{
    const CString& fullName = getFullName();
    if (tone)
    {
        // A tone that may not be edited is dropped, not retried at every tick.
        m_edited[kEditTone] = 0;
        CReadOut* readout = m_colorReadout.get();
        if (colour.isToneEditable() && readout)
        {
            m_toneWriteInProgress = true;
            // The text was put there by writeToneFromSelectors earlier in the same tick, so the
            // colour and the read-out get the same digits.
            CError* error = colour.setAttrLiteral(CString("tone"), readout->getAttrString("title"), true);
            m_toneWriteInProgress = false;
            if (error)
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    }
    // Both ways of setting brightness below, slider and switch, use this range.
    const double min = colour.getEditableBrightnessMin(), max = colour.getEditableBrightnessMax();
    if (m_edited[kEditBrightness])
    {
        m_edited[kEditBrightness] = 0;
        CUIParam* slider = m_brightnessParam.get();
        if (slider && colour.isBrightnessEditable() && !colour.isEnableSwitch())
        {
            // The reverse of the mapping in selectColor: with a range of 20 to 220, a slider at
            // 0.25 gives 20 + 0.25 * 200 = 70, rounded to a whole number.
            const double shown = slider->getAttrDouble(kValueAttr);
            if (CError* error =
                    colour.setAttrInt(CString("brightness"), roundToInt<int32_t>(min + shown * (max - min)), true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    }
    if (m_edited[kEditContrast])
    {
        m_edited[kEditContrast] = 0;
        CUIParam* slider = m_contrastParam.get();
        // Undoes the reversal made for display: a slider at 0.7 stores a contrast of 0.3.
        if (slider && colour.isContrastEditable())
            if (CError* error = colour.setAttrDouble(CString("contrast"), 1.0 - slider->getAttrDouble(kValueAttr), true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (m_edited[kEditEnabled])
    {
        m_edited[kEditEnabled] = 0;
        CButton* checkbox = m_enabledCheckbox.get();
        // The switch has no attribute of its own on the colour: on writes the highest editable
        // brightness, off the lowest. The slider branch above requires the opposite answer from
        // isEnableSwitch, so the two do not compete for one colour.
        if (checkbox && colour.isBrightnessEditable() && colour.isEnableSwitch())
            if (CError* error = colour.setAttrDouble(CString("brightness"), checkbox->isActive() ? max : min, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (m_edited[kEditOpacity])
    {
        m_edited[kEditOpacity] = 0;
        CUIParam* slider = m_opacityParam.get();
        // Opacity goes through unchanged, with neither a range nor a reversal.
        if (slider && colour.isOpacityEditable())
            if (CError* error = colour.setAttrDouble(CString("opacity"), slider->getAttrDouble(kValueAttr), true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

} // namespace ulm
