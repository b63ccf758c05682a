/*
 * Keeps a colour's palette attributes and the child controls in step, with the pointer's choice
 * held as saturation, value and pure hue between the two. Picking a list row runs selectColor,
 * which retargets m_selectedColor, loads the controls from it and places the markers from the
 * read-out's text. In the other direction the slider and checkbox handlers merely raise flags in
 * m_edited, while marker positions become hexadecimal text through writeToneFromSelectors when the
 * timer ticks. initChilds has to bind the child targets before the handlers are connected and the
 * first colour is loaded.
 */
#include "UI/CColorPicker.h"

#include <cstdio>

#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

namespace ulm {

namespace {

// A tone as the editor takes it: exactly six hexadecimal digits (the colour parser also takes one to eight).
bool isSixHexDigits(const CString& text)
{
    // The length is tested first, so the loop below can read six characters without a range check.
    if (text.length() != 6)
        return false;
    for (int32_t i = 0; i < 6; ++i)
    {
        const uint32_t c = text.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Both names are handed to the error and event macros: the first with errors passed up, the second
// with the event bindings.
constexpr const char* kUnit = "UI/CColorPicker";
constexpr const char* kHeaderUnit = "UI/CColorPicker.h";

// The square and the strip in units of the window's visual scale.
constexpr double kSide = 256.0;
// The square's marker picture has its centre this far right of and below its corner.
constexpr double kMarkerCentre = 15.0;

// The read-out's text lives in this attribute; the tone is written to it and typed text is read
// back from it.
const CString kTitle("title");
const CString kValueAttr("shared-attribute-value");
const CString kOpacity("opacity");
const CString kHidden("is-hidden");
const CString kDisabled("is-disabled");

double clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace

CObject* CColorPicker::create()
{
    return new CColorPicker;
}

CColorPicker::CColorPicker() = default;

CColorPicker::~CColorPicker()
{
    // The references go in the reverse order of their declaration.
    m_gestureParam.reset();
    m_updateTimer.reset();
    m_selectedColor.reset();
    m_specSelector.reset();
    m_spec.reset();
    m_opacityParam.reset();
    m_gradSelector.reset();
    m_grad.reset();
    m_enabledCheckbox.reset();
    for (int32_t i = kEditCount - 1; i >= 0; --i)
        m_editGroup[i].reset();
    m_contrastParam.reset();
    m_colorReadout.reset();
    m_colorListView.reset();
    m_colorList.reset();
    m_colorFill.reset();
    m_brightnessParam.reset();
}

void CColorPicker::setupClass(CClassRecord& record)
{
    // The base class registers first, then the picker adds its own events. The names here must
    // match the handler names given in initChilds, since the two are tied together by these
    // strings alone.
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "brightness-update", onBrightnessUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "color-readout-changed", onColorReadoutChanged);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "color-index-update", onColorIndexUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "contrast-update", onContrastUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "enabled-update", onEnabledUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "opacity-update", onOpacityUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "palette-updated-from-param", onPaletteUpdatedFromParam);
    ULM_BIND_EVENT(record, kHeaderUnit, CColorPicker, "update-timer", onUpdateTimer);
}

CError* CColorPicker::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_toneWriteInProgress = false;
    m_draggingInGrad = false;
    m_draggingInSpec = false;
    for (uint8_t& edited : m_edited)
        edited = 1;
    return nullptr;
}

CError* CColorPicker::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // In the order of EEdit, so that m_editGroup[kEditContrast], index 1, is the contrast row.
    // selectColor relies on this when it indexes the groups with the same constants.
    static const char* const kGroups[kEditCount] = {"edit-group-brightness", "edit-group-contrast",
                                                    "edit-group-enabled", "edit-group-opacity", "edit-group-tone"};
    CTargetBase* const references[] = {&m_brightnessParam, &m_colorFill,    &m_colorList,     &m_colorListView,
                                       &m_colorReadout,    &m_contrastParam, &m_editGroup[0], &m_editGroup[1],
                                       &m_editGroup[2],    &m_editGroup[3],  &m_editGroup[4], &m_enabledCheckbox,
                                       &m_grad,            &m_gradSelector,  &m_opacityParam, &m_spec,
                                       &m_specSelector,    &m_updateTimer};
    const char* const names[] = {"brightness-param", "color-fill",    "color-list",    "color-list-object",
                                 "color-readout",    "contrast-param", kGroups[0],      kGroups[1],
                                 kGroups[2],         kGroups[3],       kGroups[4],      "enabled-checkbox",
                                 "grad",             "grad-selector",  "opacity-param", "spec",
                                 "spec-selector",    "update-timer"};
    // This compares the lengths of the two lists and not their pairing: an entry added to one must
    // go to the same position in the other, or a target is bound to another child's path.
    static_assert(sizeof references / sizeof references[0] == sizeof names / sizeof names[0]);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    {
        // The last argument names the attribute of this view that holds the child's path.
        // selectColor uses the other form and gives a path directly.
        references[i]->init(this, CString(), CString(), nullptr, CString(names[i]));
        references[i]->isRequired = true;
    }

    // Gives the markers a defined place even if no colour can be loaded below: saturation 0 and
    // value 1 in the square's top left corner, hue 1 at the top of the strip.
    setGradPoint(0.0, 0.0);
    setSpecPoint(0.0, 0.0);

    m_colorListView.addEventHandler(CString("selected-paragraph-changed"), CString("color-index-update"));
    m_brightnessParam.addEventHandler(CString("value-changed"), CString("brightness-update"));
    m_colorReadout.addEventHandler(CString("text-changed"), CString("color-readout-changed"));
    m_contrastParam.addEventHandler(CString("value-changed"), CString("contrast-update"));
    m_enabledCheckbox.addEventHandler(CString("state-changed"), CString("enabled-update"));
    m_opacityParam.addEventHandler(CString("value-changed"), CString("opacity-update"));
    m_updateTimer.addEventHandler(CString("tick"), CString("update-timer"));

    // The handlers above react to changes, so the row that is already selected is loaded by a
    // direct call.
    if (CError* error = onColorIndexUpdate())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The palette's event and the picker's handler share one name. deinit removes this
    // subscription with the same object and event.
    listenObject(CString("ui.palette"), CString("palette-updated-from-param"), CString("palette-updated-from-param"));
    return nullptr;
}

void CColorPicker::deinit()
{
    // Closed before the base class is taken down, so that a picker removed in the middle of an
    // edit still matches its beginEdit with an endEdit.
    closeGesture();
    unlistenObject(CString("ui.palette"), CString("palette-updated-from-param"));
    CView::deinit();
}

CError* CColorPicker::onBrightnessUpdate()
{
    m_edited[kEditBrightness] = 1;
    return nullptr;
}

CError* CColorPicker::onContrastUpdate()
{
    m_edited[kEditContrast] = 1;
    return nullptr;
}

CError* CColorPicker::onEnabledUpdate()
{
    m_edited[kEditEnabled] = 1;
    return nullptr;
}

CError* CColorPicker::onOpacityUpdate()
{
    m_edited[kEditOpacity] = 1;
    return nullptr;
}

CError* CColorPicker::onColorIndexUpdate()
{
    if (CError* error = selectColor())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CColorPicker::onPaletteUpdatedFromParam()
{
    // A reload in the middle of a batch would set the controls back to the colour's old values. If
    // the tone write caused one, the contrast slider would lose its new position before applyEdits
    // reached it. onUpdateTimer makes up for the postponed reload once the batch is done.
    if (m_applyingEdits)
    {
        m_reloadPending = true;
        return nullptr;
    }
    if (CError* error = selectColor())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Works in a fixed order: find the row, resolve its colour, load the controls, set which rows
// apply, then place the markers. The first failing write sets error, which skips the remaining
// writes and is passed up.
CError* CColorPicker::selectColor()
{
    const CString& fullName = getFullName();
    CString item;
    CTextView* listView = m_colorListView.get();
    CValueList* list = m_colorList.get();
    if (listView && list && listView->getTextWrapper())
    {
        // The index comes from the text view and the items from the value list, so it is checked
        // against the list's own count before use.
        const int32_t index = listView->getTextWrapper()->getSelectedParagraph();
        if (index >= 0 && index < list->getCount())
            item = *list->getItems()[index];
    }
    CPtrArray<CString> pieces;
    item.split(';', pieces, false, true);
    // A row has the form "label;name", and the second piece completes the path: "Knob;knob1" leads
    // to "ui.palette.knob1". Without exactly two pieces the colour selected before stays the
    // target.
    if (pieces.count() != 2)
        return nullptr;

    // The target changes before the colour is known to exist. If it does not resolve, the controls
    // keep their contents, and the next tick with waiting edits finds a path without a colour.
    m_selectedColor.init(this, CString("ui.palette.") + *pieces[1], CString(), nullptr, CString());
    CDynamicColor* colour = m_selectedColor.get();
    if (!colour)
        return nullptr;

    CError* error = nullptr;
    if (CReadOut* readout = m_colorReadout.get())
        error = readout->setAttrLiteral(kTitle, colour->getAttrString("tone"), true);

    // The slider runs from 0 to 1 over the colour's own editable range. With a minimum of 20 and a
    // maximum of 220, a brightness of 70 shows as (70 - 20) / 200 = 0.25. An empty range shows 0
    // instead of dividing by zero.
    const double min = colour->getEditableBrightnessMin(), max = colour->getEditableBrightnessMax();
    CUIParam* brightness = m_brightnessParam.get();
    if (!error && brightness)
    {
        const double range = max - min;
        const double shown = range != 0.0 ? clamp01((colour->getAttrDouble("brightness") - min) / range) : 0.0;
        error = brightness->setAttrDouble(kValueAttr, shown, true);
    }
    CButton* checkbox = m_enabledCheckbox.get();
    const int32_t enabled = colour->isEnabled() ? 1 : 0;
    if (!error && checkbox)
        error = checkbox->setAttrInt(CString("is-active"), enabled, true);
    // The checkbox's parent carries the same state under its own attribute, so both are written
    // together.
    if (!error && checkbox && checkbox->getParent())
        error = checkbox->getParent()->setAttrInt(CString("checked"), enabled, true);
    // The slider runs against the attribute: a contrast of 0.3 shows as 0.7. applyEdits turns it
    // round again with the same subtraction.
    if (CUIParam* contrast = m_contrastParam.get(); !error && contrast)
        error = contrast->setAttrDouble(kValueAttr, 1.0 - colour->getAttrDouble("contrast"), true);
    if (CUIParam* opacity = m_opacityParam.get(); !error && opacity)
        error = opacity->setAttrDouble(kValueAttr, colour->getAttrDouble("opacity"), true);

    // A colour with a fixed tone gets fully transparent pictures and hidden markers, and
    // toneEditableColor then keeps presses on them from starting a drag.
    const bool tone = colour->isToneEditable();
    CPicture* const pictures[] = {m_grad.get(), m_spec.get()};
    for (CPicture* picture : pictures)
        if (!error && picture)
            error = picture->setAttrInt(kOpacity, tone ? 1 : 0, true);
    CPicture* const markers[] = {m_gradSelector.get(), m_specSelector.get()};
    for (CPicture* marker : markers)
        if (!error && marker)
            error = marker->setAttrInt(kHidden, tone ? 0 : 1, true);

    // Every row keeps its place whatever colour is picked: one that does not apply is shown disabled, so that
    // no row drops out and none leaves a gap. The switch replaces the brightness slider.
    const bool hasSwitch = colour->isEnableSwitch();
    const bool dimmable = colour->isBrightnessEditable();
    // Listed in the order of EEdit. A dimmable colour enables either the slider row or the switch
    // row, depending on hasSwitch; one that is not dimmable disables both.
    const bool applies[kEditCount] = {dimmable && !hasSwitch, colour->isContrastEditable(), dimmable && hasSwitch,
                                      colour->isOpacityEditable(), tone};
    for (int32_t i = 0; i < kEditCount && !error; ++i)
        if (CView* group = m_editGroup[i].get())
            error = group->setAttrInt(kDisabled, applies[i] ? 0 : 1, true);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // Has to follow the read-out's update above, because the markers are placed from the text
    // shown there.
    syncSelectorsFromTone();
    // The values just loaded for these three are not user edits and must not be sent back at the
    // next tick. A drag still waiting for the colour selected before is dropped here too.
    m_edited[kEditContrast] = 0;
    m_edited[kEditOpacity] = 0;
    m_edited[kEditTone] = 0;
    return nullptr;
}

double CColorPicker::unitScale() const
{
    // The point setters divide by this value, so a scale that is zero or negative is replaced by
    // 1.
    const double scale = getVisualScale();
    return scale > 0.0 ? scale : 1.0;
}

// Turns a pixel position into saturation and value, then places the marker from the clamped
// result, so it stays at the edge when the pointer leaves the square. At scale 2, x = 256 gives
// 256 / 2 / 256 = 0.5 and a left border of (128 - 15) * 2 = 226 pixels.
void CColorPicker::setGradPoint(double x, double y)
{
    const double scale = unitScale();
    m_saturation = clamp01(x / scale / kSide);
    m_value = 1.0 - clamp01(y / scale / kSide);
    if (CPicture* marker = m_gradSelector.resolve())
        if (CViewArea* area = marker->getArea())
        {
            area->setOuterBorderLeft((m_saturation * kSide - kMarkerCentre) * scale);
            area->setOuterBorderTop(((1.0 - m_value) * kSide - kMarkerCentre) * scale);
        }
}

// Hue falls from 1 at the top to 0 at the bottom, and x is ignored. The pure hue is kept in
// m_hueColor for writeToneFromSelectors and also colours the fill.
void CColorPicker::setSpecPoint(double, double y)
{
    const double scale = unitScale();
    const double hue = 1.0 - clamp01(y / scale / kSide);
    CColor::hueToRgb(m_hueColor, hue);
    if (CColorFill* fill = m_colorFill.resolve())
    {
        fill->color.setColor(roundToInt<int32_t>(255.0 * m_hueColor[0]), roundToInt<int32_t>(255.0 * m_hueColor[1]),
                             roundToInt<int32_t>(255.0 * m_hueColor[2]), 0.5, 1.0, 0.0);
        fill->invalidate();
    }
    // The border is negative because the marker's own place is at the strip's lower end. At scale
    // 1, y = 64 gives hue 0.75 and a border of -192, which lifts it from 256 to 64.
    if (CPicture* marker = m_specSelector.resolve())
        if (CViewArea* area = marker->getArea())
            area->setOuterBorderTop(-hue * kSide * scale);
}

void CColorPicker::syncSelectorsFromTone()
{
    // Text cannot give back the full marker position: "000000" holds no trace of the hue or
    // saturation that was picked. Reading it during a drag would therefore move the markers away
    // from the pointer.
    if (m_toneWriteInProgress)
        return;
    CReadOut* readout = m_colorReadout.resolve();
    if (!readout)
        return;
    const CString& text = readout->getAttrString("title");
    if (!isSixHexDigits(text))
        return;
    // Red is in the upper byte, green in the middle and blue in the lowest.
    const uint32_t packed = CColor::parseHexString(text);
    const double rgb[3] = {double((packed >> 16) & 0xFF) / 255.0, double((packed >> 8) & 0xFF) / 255.0,
                           double(packed & 0xFF) / 255.0};
    double hsv[3] = {};
    CColor::rgbToHsv(rgb, hsv);
    // The setters expect window pixels, so the fractions are scaled up here and divided down again
    // there. For "cc3333" saturation is 0.75 and value 0.8, which at scale 1 is the point (192,
    // 51.2).
    const double units = kSide * unitScale();
    setSpecPoint(0.0, (1.0 - hsv[0]) * units);
    setGradPoint(hsv[1] * units, (1.0 - hsv[2]) * units);
}

CDynamicColor* CColorPicker::toneEditableColor()
{
    CDynamicColor* colour = m_selectedColor.resolve();
    return colour && colour->isToneEditable() ? colour : nullptr;
}

CError* CColorPicker::writeToneFromSelectors()
{
    // This return leaves the tone flag raised; the tick that called clears it further on.
    if (!toneEditableColor())
        return nullptr;
    int32_t components[3] = {};
    for (int32_t c = 0; c < 3; ++c)
    {
        const double pure = m_hueColor[c];
        // Blends the pure hue towards white as saturation falls, then darkens by value. Pure red
        // at saturation 0.75 and value 0.8 gives 1 * 0.8 * 255 = 204 and 0.25 * 0.8 * 255 = 51
        // twice, hence "cc3333".
        const double mixed = clamp01((1.0 - pure) * (1.0 - m_saturation) + pure);
        components[c] = roundToInt<int32_t>(mixed * m_value * 255.0);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x", unsigned(components[0]) & 0xFFu,
                  unsigned(components[1]) & 0xFFu, unsigned(components[2]) & 0xFFu);
    if (CReadOut* readout = m_colorReadout.get())
        if (CError* error = readout->setAttrLiteral(kTitle, CString(text), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Reached once the text is in place, so a failed write keeps the flag for the next tick.
    // onUpdateTimer saves the flag before calling, since it is gone afterwards.
    m_edited[kEditTone] = 0;
    return nullptr;
}

CError* CColorPicker::onColorReadoutChanged()
{
    CDynamicColor* colour = toneEditableColor();
    CReadOut* readout = m_colorReadout.get();
    if (!colour || !readout)
        return nullptr;
    // Held as a copy, because writing the tone can lead to a palette reload that replaces the
    // read-out's text.
    const CString typed = readout->getAttrString("title");
    CError* error = nullptr;
    // Only six hexadecimal digits make a tone.
    if (isSixHexDigits(typed))
        error = colour->setAttrLiteral(CString("tone"), typed, true);
    else
        // Anything else is taken back: the colour keeps its tone and the box shows it again.
        error = readout->setAttrLiteral(kTitle, colour->getAttrString("tone"), true);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CColorPicker::logTargetNull() const
{
    char line[1280];
    const CString& name = getFullName();
    CByteBuffer utf8;
    name.toUtf8(utf8);
    // A buffer of one byte holds just the terminator and counts as no name. A very long name is
    // cut by snprintf to fit the line.
    const char* text = utf8.size() > 1 ? reinterpret_cast<const char*>(utf8.data()) : nullptr;
    if (text)
        std::snprintf(line, sizeof line, "target null // %s", text);
    else
        std::snprintf(line, sizeof line, "target null");
    CConsole::printLog(line);
}

} // namespace ulm
