/*
 * Turns a handful of on/off inputs into the attributes that other objects read for their look. The
 * palette event and the bound input attributes all end in updateStyle, which reads the inputs
 * afresh and keeps no copy between runs. It writes its results as attributes of the style object
 * itself and then invalidates the views above the listed renderers. init must have bound the
 * references first, since the colours and the window list are reached through them.
 */
#include "UI/CStyle.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CStyle";

// A switch colour's state, or fallback when it cannot be found.
bool isOn(CTarget<CDynamicColor*>& colour, bool fallback)
{
    const CDynamicColor* found = colour.resolve();
    return found ? found->isEnabled() : fallback;
}

} // namespace

CObject* CStyle::create()
{
    return new CStyle;
}

void CStyle::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CStyle, "ui-flat-panels", attrUiFlatPanels);
    ULM_BIND_ATTR(record, kUnit, CStyle, "ui-shadows", attrUiShadows);
    ULM_BIND_ATTR(record, kUnit, CStyle, "ui-spotlight", attrUiSpotlight);
    ULM_BIND_ATTR(record, kUnit, CStyle, "ui-textures", attrUiTextures);
    // init names this event as the receiver of the palette's "dynamic-palette-updated", so the two
    // strings must stay equal.
    ULM_BIND_EVENT(record, kUnit, CStyle, "palette-updated", onPaletteUpdated);
}

CStyle::~CStyle()
{
    // The references are released in reverse order of declaration, while the object is still a
    // complete CStyle.
    m_sharedData.reset();
    m_palette.reset();
    m_meterInnerBorder.reset();
    m_largerPanelBorder.reset();
    m_flatPanels.reset();
}

CError* CStyle::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_palette.init(this, CString("ui.palette"), CString(), nullptr, CString());
    m_palette.isRequired = true;
    // The three colours get no handler of their own; a change in one of them reaches the style
    // through this palette event.
    m_palette.addEventHandler(CString("dynamic-palette-updated"), CString("palette-updated"));
    // Unlike the palette and the shared data, the colours are not marked as required, as isOn has
    // a fallback for each.
    m_flatPanels.init(this, CString("ui.palette.FlatPanels"), CString(), nullptr, CString());
    m_largerPanelBorder.init(this, CString("ui.palette.LargerPanelBorder"), CString(), nullptr, CString());
    m_meterInnerBorder.init(this, CString("ui.palette.MeterInnerBorder"), CString(), nullptr, CString());
    m_sharedData.init(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    m_sharedData.isRequired = true;
    return nullptr;
}

// The attribute only triggers the update: whether panels are flat is read from the FlatPanels
// colour, not from this value.
CError* CStyle::attrUiFlatPanels(CAttribute&)
{
    return updateStyle();
}

CError* CStyle::attrUiShadows(CAttribute&)
{
    return updateStyle();
}

CError* CStyle::attrUiSpotlight(CAttribute&)
{
    return updateStyle();
}

CError* CStyle::attrUiTextures(CAttribute&)
{
    return updateStyle();
}

CError* CStyle::onPaletteUpdated()
{
    return updateStyle();
}

CError* CStyle::updateStyle()
{
    // All six inputs are read before the first attribute is set, so handlers run by the setters
    // below cannot mix old and new inputs within one run.
    const bool flat = isOn(m_flatPanels, true);
    const bool larger = isOn(m_largerPanelBorder, false);
    const bool meter = isOn(m_meterInnerBorder, false);
    const bool shadows = getAttrBool("ui-shadows");
    const bool spotlight = getAttrBool("ui-spotlight");
    const bool textures = getAttrBool("ui-textures");

    struct SText
    {
        const char* name;
        const char* value;
    };
    const SText texts[] = {
        {"title-frame-spread", larger ? "0.25" : "1"},
        {"title-frame-caption-border", larger ? "B4" : "B5.5"},
        {"title-frame-spread-overlays", larger ? "-1.75" : "-1"},
        {"meter-inner-border", meter ? "1" : "0"},
        {"meter-inner-border-spread", meter ? "3" : "2"},
        {"meter-inner-border-spread2", meter ? "5" : "4"},
    };
    // After the first failure the remaining setters are skipped and nothing is repainted, but
    // attributes already set keep their new values.
    CError* error = nullptr;
    for (const SText& text : texts)
        if (!error)
            error = setAttrLiteral(CString(text.name), CString(text.value), true);
    // The attribute says "hidden", so the switch is inverted: spotlight on writes 0.
    if (!error)
        error = setAttrInt(CString("is-global-light-hidden"), spotlight ? 0 : 1, true);
    if (!error)
        error = setAttrInt(CString("is-shadow-hidden"), shadows ? 0 : 1, true);
    // Flat panels win over the spotlight: flat gives 0, otherwise the result is 0.66 with the
    // spotlight and 1 without it.
    if (!error)
        error = setAttrDouble(CString("overlay-gradient-opacity"), flat ? 0.0 : (spotlight ? 0.66 : 1.0), true);
    if (!error)
        error = setAttrDouble(CString("scroller-shadow-opacity"), shadows ? 0.33 : 0.0, true);
    // Flat panels weaken the overlay in both cases: from 1 to 0.75 with textures, and from 0.33 to
    // 0 without.
    if (!error)
        error = setAttrDouble(CString("overlay-texture-opacity"),
                              textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33), true);
    if (!error)
        error = setAttrDouble(CString("overlay-texture-opacity-bg"), textures ? 1.0 : 0.0, true);
    // The realistic colour needs both switches off, while the gradient below depends on textures
    // alone. Flat panels without textures thus pair "Panel" with "RealisticPanelGradient".
    if (!error)
        error = setAttrLiteral(CString("panel-color"),
                               CString(textures || flat ? "Panel" : "RealisticPanel"), true);
    if (!error)
        error = setAttrLiteral(CString("panel-gradient-color"),
                               CString(textures ? "PanelGradient" : "RealisticPanelGradient"), true);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    // Without the shared data there is no window to repaint.
    CWindowSharedData* shared = m_sharedData.get();
    if (!shared)
        return nullptr;
    for (int32_t i = 0; i < shared->windowList.count(); ++i)
    {
        // The list holds names, not pointers, so each renderer is looked up again and a name that
        // finds no object is passed over.
        const CObject* renderer = findObject(*shared->windowList[i]);
        if (!renderer)
            continue;
        // The cast yields null for a missing parent as well as for one that is not a view, so both
        // are skipped.
        if (auto* rootView = dynamic_cast<CView*>(renderer->getParent()))
            rootView->invalidate();
    }
    return nullptr;
}

} // namespace ulm
