// "ui:color-picker": the colour editor. It shows the palette colour selected in its list (".color-selector.list"
// over "ui.palette.color-list") and turns what the user does with its children into attribute writes on that
// dynamic colour: drags in the saturation/value square and the hue strip, typed hexadecimal tones, the
// brightness, contrast and opacity sliders and the on/off checkbox. Edits only set flags and move markers; the
// ".update-timer" tick applies them in one batch, so a fast drag writes the colour at the timer's rate. A run of
// ticks that apply edits is one edit gesture on the palette's parameter, hence one undo step. It reloads itself
// when the palette reports a new parameter value (preset, undo). Its children are found through attributes
// holding their paths, all required:
//
//     <ui:color-picker name="color-picker" color-list="ui.palette.color-list" color-list-object=".color-selector.list"
//                      grad=".color-editor.grad-frame.grad" update-timer=".update-timer" .../>
//
// The square and the strip are 256 units high (the square as wide); the square's marker has its centre 15 units
// right of and below its corner, the strip's marker sits 256 units below the top of its strip. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CButton;
class CColorFill;
class CDynamicColor;
class CPicture;
class CReadOut;
class CTextView;
class CUIParam;
class CValueList;

class CColorPicker : public CView
{
public:
    CColorPicker();
    ~CColorPicker() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // Closes an open edit gesture.
    void deinit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;

    // Edits waiting for the timer.
    [[nodiscard]] virtual CError* onBrightnessUpdate();
    [[nodiscard]] virtual CError* onContrastUpdate();
    [[nodiscard]] virtual CError* onEnabledUpdate();
    [[nodiscard]] virtual CError* onOpacityUpdate();
    // Typed text: a tone of six hexadecimal digits goes to the colour, anything else is taken back.
    [[nodiscard]] virtual CError* onColorReadoutChanged();
    [[nodiscard]] virtual CError* onColorIndexUpdate();
    [[nodiscard]] virtual CError* onPaletteUpdatedFromParam();
    // Applies the waiting edits in the order tone, brightness, contrast, enabled, opacity.
    [[nodiscard]] virtual CError* onUpdateTimer();

    // Loads the colour selected in the list; a row that is no colour leaves everything as it is.
    [[nodiscard]] CError* selectColor();
    // Window pixels relative to the square (saturation, value) or the strip (hue, from y only); clamped.
    void setGradPoint(double x, double y);
    void setSpecPoint(double x, double y);
    // The selectors as six lower-case hexadecimal digits in the read-out.
    [[nodiscard]] CError* writeToneFromSelectors();
    // The read-out's tone placed on the selectors; nothing while the timer writes the tone or for other text.
    void syncSelectorsFromTone();

    double getSaturation() const noexcept { return m_saturation; }
    double getValue() const noexcept { return m_value; }
    // Red, green, blue of the pure hue, 0..1.
    const double* getHueColor() const noexcept { return m_hueColor; }
    bool isDraggingInGrad() const noexcept { return m_draggingInGrad; }
    bool isDraggingInSpec() const noexcept { return m_draggingInSpec; }
    bool isGestureOpen() const noexcept { return m_gestureOpen; }
    CDynamicColor* getSelectedColor() { return m_selectedColor.resolve(); }

    enum EEdit : int32_t
    {
        kEditBrightness = 0,
        kEditContrast = 1,
        kEditEnabled = 2,
        kEditOpacity = 3,
        kEditTone = 4,
        kEditCount = 5
    };
    bool isEdited(EEdit edit) const noexcept { return m_edited[edit] != 0; }

private:
    // The selected colour when its tone may be changed, else null.
    CDynamicColor* toneEditableColor();
    // The window's visual scale, never 0.
    double unitScale() const;
    // Logs "target null" with the picker's name.
    void logTargetNull() const;
    // The palette parameter's gesture around a run of applied edits.
    void openGesture();
    void closeGesture();
    // The waiting edits in order; tone: the tone flag was set when the tick began.
    [[nodiscard]] CError* applyEdits(CDynamicColor& colour, bool tone);

    CTarget<CUIParam*> m_brightnessParam;
    CTarget<CColorFill*> m_colorFill;
    CTarget<CValueList*> m_colorList;
    CTarget<CTextView*> m_colorListView;
    CTarget<CReadOut*> m_colorReadout;
    CTarget<CUIParam*> m_contrastParam;
    CTarget<CView*> m_editGroup[kEditCount];
    CTarget<CButton*> m_enabledCheckbox;
    CTarget<CPicture*> m_grad;
    CTarget<CPicture*> m_gradSelector;
    double m_saturation = 0.0;
    double m_value = 1.0;
    bool m_toneWriteInProgress = false;
    bool m_draggingInGrad = false;
    bool m_draggingInSpec = false;
    CTarget<CUIParam*> m_opacityParam;
    uint8_t m_edited[kEditCount] = {1, 1, 1, 1, 1};
    CTarget<CPicture*> m_spec;
    double m_hueColor[3] = {1.0, 0.0, 0.0};
    CTarget<CPicture*> m_specSelector;
    CTarget<CDynamicColor*> m_selectedColor;
    CTarget<CObject*> m_updateTimer;
    // The palette's UI parameter while a gesture is open on it.
    CTarget<CUIParam*> m_gestureParam;
    bool m_gestureOpen = false;
    // A tick is writing the colour; a reload the writes cause waits until all of them are done, so that one
    // edit's reload cannot take back another edit of the same tick.
    bool m_applyingEdits = false;
    bool m_reloadPending = false;
};

} // namespace ulm
