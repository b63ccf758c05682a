// "ui:style": derives the values views read for frames, meters, shadows, overlays and panel colours from a few
// user switches: the settings "ui-shadows", "ui-spotlight" and "ui-textures", and three palette colours whose
// brightness works as an on/off switch (FlatPanels, LargerPanelBorder, MeterInnerBorder). Any change of an
// input recomputes every derived attribute and repaints every open window.
//
//     <ui:style name="style" ui-shadows="{*/ui.global-data.ui-shadows ui-shadows}" .../>
//     <ui:frame spread="{*/ui.style title-frame-spread}" .../>
//
// Threads: the editor thread only; no lock.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace ulm {

class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

class CStyle : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CStyle() override;

    // Binds the references and follows the palette's "dynamic-palette-updated"; computes nothing.
    [[nodiscard]] CError* init() override;

    // Each recomputes the style.
    [[nodiscard]] virtual CError* attrUiFlatPanels(CAttribute& value);
    [[nodiscard]] virtual CError* attrUiShadows(CAttribute& value);
    [[nodiscard]] virtual CError* attrUiSpotlight(CAttribute& value);
    [[nodiscard]] virtual CError* attrUiTextures(CAttribute& value);
    [[nodiscard]] virtual CError* onPaletteUpdated();

    // Sets the derived attributes (handlers and links run, the first error stops), then invalidates the root
    // view of every open window. A switch colour that is missing counts as flat panels on, the others off.
    [[nodiscard]] CError* updateStyle();

private:
    CTarget<CDynamicColor*> m_flatPanels;
    CTarget<CDynamicColor*> m_largerPanelBorder;
    CTarget<CDynamicColor*> m_meterInnerBorder;
    CTarget<CDynamicPalette*> m_palette;
    CTarget<CWindowSharedData*> m_sharedData;
};

} // namespace ulm
