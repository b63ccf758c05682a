// "ui:dynamic-color": one named colour of the interface, a child of the palette or of another colour. Its
// attributes (tones as six hexadecimal digits, brightness, contrast, opacity, hover brightness, gradient size,
// hoverability) are the inputs of the record the palette keeps under its name; views look colours up by name in
// the palette, never through this object. With "is-copy-parent-color" it is an alias answering with its parent
// colour's ramps.
//
//     <ui:dynamic-color name="Panel" palette="ui.palette" tone="454545" brightness="0" contrast="0.5"
//                       opacity="1" gradient-size="16" is-hoverable="true" editable-features="bc"/>
//
// It also carries what the colour editor may change ("editable-features": b brightness, c contrast, e the
// brightness as an on/off switch, o opacity, t tone; "+" and "-" switch the letters after them on or off) and
// the values a palette reset returns to.
//
// Threads: the editor thread only; no lock.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace ulm {

class CColor;
class CDynamicColorData;
class CDynamicPalette;

class CDynamicColor : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CDynamicColor() override;

    // Finds the palette, reads the defaults, the editable features and range, names the hover ramp, takes the
    // record from the palette and registers there under both names. Nothing is computed.
    [[nodiscard]] CError* init() override;
    // Leaves the palette's maps where they still name what this colour put there.
    void deinit() override;

    // "brightness", "contrast", "opacity", "tone", "tone2", "tone3": recompute once ready.
    [[nodiscard]] virtual CError* attrColorComponent(CAttribute& value);
    // "hover-brightness": recompute once ready, only for a hoverable colour.
    [[nodiscard]] virtual CError* attrHoverBrightness(CAttribute& value);

    // Reads the attributes into the record; a changed record is reported to the palette.
    [[nodiscard]] CError* updateData();

    // The step at gradient position 0..1 (an index outside the steps gives step 0), through the alias chain;
    // null without a record.
    CColor* getColor(double position) const;
    // The hover ramp, or the step getColor picks when there is none.
    CColor* getHoverColor(double position) const;

    // Attribute changes recompute only while ready; the palette sets it.
    bool isReady() const noexcept { return m_ready; }
    void setReady(bool ready) noexcept { m_ready = ready; }
    bool isSetFromParam() const noexcept { return m_setFromParam; }
    void setSetFromParam(bool set) noexcept { m_setFromParam = set; }

    const CString& getColorName() const noexcept { return m_name; }
    const CString& getHoverName() const noexcept { return m_hoverName; }
    const CString& getCopyDefaultFrom() const noexcept { return m_copyDefaultFrom; }
    CDynamicPalette* getPalette() const noexcept { return m_palette; }
    CDynamicColorData* getData() const noexcept { return m_data; }
    bool isCopyParentColor() const noexcept { return m_isCopyParentColor; }
    bool isEnabled() const noexcept { return m_enabled; }

    bool isBrightnessEditable() const noexcept { return m_editBrightness; }
    bool isContrastEditable() const noexcept { return m_editContrast; }
    bool isEnableSwitch() const noexcept { return m_editSwitch; }
    bool isOpacityEditable() const noexcept { return m_editOpacity; }
    bool isToneEditable() const noexcept { return m_editTone; }
    // Any of brightness, contrast, opacity and tone: the colour is listed and stored with the palette's value.
    bool hasEditableValues() const noexcept { return m_editBrightness || m_editContrast || m_editOpacity || m_editTone; }
    double getEditableBrightnessMin() const noexcept { return m_editBrightnessMin; }
    double getEditableBrightnessMax() const noexcept { return m_editBrightnessMax; }

    double getDefaultBrightness() const noexcept { return m_defaultBrightness; }
    double getDefaultContrast() const noexcept { return m_defaultContrast; }
    double getDefaultOpacity() const noexcept { return m_defaultOpacity; }
    uint32_t getDefaultTone() const noexcept { return m_defaultTone; }

private:
    friend class CDynamicPalette;

    // The colour whose record answers: itself, or the first colour up the alias chain that is no alias.
    const CDynamicColor* resolveAlias() const;
    CColor* stepAt(double position) const;
    [[nodiscard]] CError* parseEditableFeatures();
    // The palette is going: nothing of it may be touched any more.
    void forgetPalette() noexcept;
    void leavePalette() noexcept;

    CDynamicColorData* m_data = nullptr;
    CString m_name;
    CString m_hoverName;
    CString m_copyDefaultFrom;
    double m_editBrightnessMin = -25.0;
    double m_editBrightnessMax = 25.0;
    CDynamicPalette* m_palette = nullptr;
    CDynamicColor* m_registered = nullptr; // the colour this one registered with the palette, once registered
    bool m_ready = false;
    bool m_isCopyParentColor = false;
    bool m_editBrightness = false;
    bool m_editContrast = false;
    bool m_editSwitch = false;
    bool m_editOpacity = false;
    bool m_editTone = false;
    bool m_enabled = false;
    bool m_setFromParam = false;
    double m_defaultBrightness = 0.0;
    double m_defaultContrast = 0.0;
    double m_defaultOpacity = 0.0;
    uint32_t m_defaultTone = 0xFFFFFFFFu;
};

} // namespace ulm
