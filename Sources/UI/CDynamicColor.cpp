/*
 * Feeds one colour node's attributes into a gradient record kept by the palette and answers colour
 * lookups from that record. init() joins the palette, captures the defaults and fetches the
 * record; later attribute changes run through updateData(), which rewrites the record and tells
 * the palette when something changed. Lookups first climb the alias chain, then pick a step from
 * the record of the colour found there. The palette, the record and the registered colour are
 * borrowed pointers, dropped together when this colour leaves or the palette goes.
 */
#include "UI/CDynamicColor.h"

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynamicColor";

// The hover ramp's name: "Panel" -> "Panel_Hover", "Custom1_Error" -> "Custom1_ErrorHover".
CString hoverNameOf(const CString& name)
{
    CPtrArray<CString> parts;
    name.split('_', parts, true, true);
    return name + (parts.count() == 1 ? "_Hover" : "Hover");
}

} // namespace

CObject* CDynamicColor::create()
{
    return new CDynamicColor;
}

void CDynamicColor::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    // All six share one handler, which works because updateData() rereads every input and need not
    // know which one changed.
    for (const char* name : {"brightness", "contrast", "opacity", "tone", "tone2", "tone3"})
        ULM_BIND_ATTR_NAMED(record, kUnit, CDynamicColor, name, attrColorComponent);
    ULM_BIND_ATTR(record, kUnit, CDynamicColor, "hover-brightness", attrHoverBrightness);
}

CDynamicColor::~CDynamicColor()
{
    // Covers a colour destroyed without deinit(); after deinit() the palette pointer is null and
    // this does nothing.
    leavePalette();
}

CError* CDynamicColor::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A repeated init() gives up the old registration here, while m_name and m_hoverName still
    // hold the names it was made under.
    leavePalette();
    CDynamicPalette* palette = nullptr;
    if (CError* error = findObjectByAttr(palette, CString("palette"), true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_palette = palette;
    // Membership starts before the later checks. If one of them fails, leavePalette() still
    // removes the member and, with m_registered null, skips the unregistering.
    m_palette->addMember(this);
    m_copyDefaultFrom = getAttrString("copy-default-from");
    m_ready = false;

    m_isCopyParentColor = getAttrBool("is-copy-parent-color");
    CDynamicColor* parentColor = m_isCopyParentColor ? dynamic_cast<CDynamicColor*>(getParent()) : nullptr;
    if (m_isCopyParentColor && !parentColor)
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");

    // A repeated init() takes the attribute values of that moment as the new defaults.
    m_defaultBrightness = getAttrDouble("brightness");
    m_defaultContrast = getAttrDouble("contrast");
    m_defaultOpacity = getAttrDouble("opacity");
    m_defaultTone = CColor::parseHexString(getAttrString("tone"));

    if (CError* error = parseEditableFeatures())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Read after parseEditableFeatures(), which sets both limits to -25 and 25 and would otherwise
    // overwrite these.
    m_editBrightnessMin = getAttrDouble("editable-brightness-min");
    m_editBrightnessMax = getAttrDouble("editable-brightness-max");

    m_name = getName();
    m_hoverName = hoverNameOf(m_name);
    // An alias takes no record, so its m_data stays null and its gradient size is not checked.
    if (!m_isCopyParentColor)
    {
        const int32_t gradientSize = getAttrInt("gradient-size");
        if (gradientSize < 1)
            return ULM_ERROR(nullptr, kUnit, fullName,
                             "@ulmstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
        m_data = m_palette->getColorData(m_name, gradientSize, getAttrBool("is-hoverable"));
    }
    // An alias registers its parent under the alias's own names. The pointer is kept because
    // unregistering must pass the same colour that was registered.
    m_registered = m_isCopyParentColor ? parentColor : this;
    m_palette->registerColor(m_registered, m_name, m_hoverName);
    return nullptr;
}

CError* CDynamicColor::parseEditableFeatures()
{
    m_editBrightnessMin = -25.0;
    m_editBrightnessMax = 25.0;
    m_editBrightness = m_editContrast = m_editSwitch = m_editOpacity = m_editTone = false;
    const CString& text = getAttrString("editable-features");
    // Letters switch on until a sign appears, and a sign holds until the next one: "b-ct+o" turns
    // brightness on, contrast and tone off, and opacity on. An empty text leaves all five off.
    bool value = true;
    for (int32_t i = 0; i < text.length(); ++i)
    {
        switch (text.at(i))
        {
        case '+': value = true; break;
        case '-': value = false; break;
        case 'b': m_editBrightness = value; break;
        case 'c': m_editContrast = value; break;
        case 'e': m_editSwitch = value; break;
        case 'o': m_editOpacity = value; break;
        case 't': m_editTone = value; break;
        default:
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CDynamicColor_init_BadEditableFeatures Invalid characters in "
                             "editable-features attribute.");
        }
    }
    return nullptr;
}

void CDynamicColor::deinit()
{
    leavePalette();
    CObject::deinit();
}

// Undoes init() in reverse: first the names, then the membership, then the pointers both calls
// depend on. Calling it twice is harmless because the first call clears m_palette.
void CDynamicColor::leavePalette() noexcept
{
    if (!m_palette)
        return;
    if (m_registered)
        m_palette->unregisterColor(m_registered, m_name, m_hoverName);
    m_palette->removeMember(this);
    forgetPalette();
}

// Makes no call into the palette, and a later leavePalette() then returns at once.
void CDynamicColor::forgetPalette() noexcept
{
    m_palette = nullptr;
    m_data = nullptr;
    m_registered = nullptr;
}

CError* CDynamicColor::attrColorComponent(CAttribute&)
{
    // Until the colour is ready a change just stays in the attributes; the next updateData() picks
    // it up.
    if (!m_ready)
        return nullptr;
    if (CError* error = updateData())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CDynamicColor::attrHoverBrightness(CAttribute&)
{
    if (!m_ready || !getAttrBool("is-hoverable"))
        return nullptr;
    if (CError* error = updateData())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CDynamicColor::updateData()
{
    const double brightness = getAttrDouble("brightness");
    // Set before the alias exit below, so an alias is enabled or disabled by its own brightness;
    // zero or less means disabled.
    m_enabled = brightness > 0.0;
    if (m_isCopyParentColor || !m_data)
        return nullptr;
    const bool changed = m_data->setColors(
        CColor::parseHexString(getAttrString("tone")), CColor::parseHexString(getAttrString("tone2")),
        CColor::parseHexString(getAttrString("tone3")), brightness, getAttrDouble("contrast"),
        getAttrDouble("opacity"), getAttrDouble("hover-brightness"));
    // Writing an equal value again leaves the record unchanged and causes no palette notification.
    if (changed && m_palette)
        if (CError* error = m_palette->onColorDataChanged())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

const CDynamicColor* CDynamicColor::resolveAlias() const
{
    const CDynamicColor* colour = this;
    // A parent that is no dynamic color makes the cast null, which ends the loop and lets the
    // callers return null.
    while (colour && colour->m_isCopyParentColor)
        colour = dynamic_cast<const CDynamicColor*>(colour->getParent());
    return colour;
}

CColor* CDynamicColor::stepAt(double position) const
{
    const CDynamicColorData* data = m_data;
    if (!data || data->getStepCount() < 1)
        return nullptr;
    const int32_t n = data->getStepCount();
    // Positions 0 and 1 hit the first and last step. With 16 steps, 0.25 gives 3.75 and so step 4,
    // while 1.2 gives 18, which is out of range and falls back to step 0.
    int32_t index = roundToInt<int32_t>(double(n - 1) * position);
    if (index < 0 || index >= n)
        index = 0;
    return data->getStep(index);
}

CColor* CDynamicColor::getColor(double position) const
{
    const CDynamicColor* colour = resolveAlias();
    return colour ? colour->stepAt(position) : nullptr;
}

CColor* CDynamicColor::getHoverColor(double position) const
{
    const CDynamicColor* colour = resolveAlias();
    if (!colour)
        return nullptr;
    // The hover colour is a single CColor, so position matters only for the fallback below.
    if (colour->m_data && colour->m_data->getHoverColor())
        return colour->m_data->getHoverColor();
    return colour->stepAt(position);
}

} // namespace ulm
