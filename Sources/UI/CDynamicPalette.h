// "ui:dynamic-palette": the editor's colour palette. Its children are the dynamic colours; it owns their
// computed records, answers every colour lookup by name with a ramp (a logged grey for names it does not hold),
// fills the colour list the colour editor offers and tells its listeners "dynamic-palette-updated" when a colour
// changed once it is fully built. It is bound to the UI parameter ".ui-param-palette", through which edited
// colours are stored and restored.
//
//     <ui:dynamic-palette name="palette" palette-path="{full-name}" color-list=".color-list" tone="454545" ...>
//       <ui:value-list-manual name="color-list"/>
//       <core:object name="group-title" title="Base colors"/>
//       <ui:dynamic-color name="Panel" palette="{palette-path}" tone="{*/^ tone}" editable-features="bc" .../>
//     </ui:dynamic-palette>
//
// The maps hold colours by their name; every walk over them runs in ascending name order.
//
// Threads: the editor thread only; paints read the ramps of colour records bound before the paint. No lock.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CByteBuffer;
class CDynamicColor;
class CDynamicColorData;
class CUIParam;

class CDynamicPalette : public CObject, public CUIParamUpdateHandler
{
public:
    using CDataMap = CMap<CString, CDynamicColorData*>;
    using CColorMap = CMap<CString, CDynamicColor*>;

    static CObject* create();

    CDynamicPalette() = default;
    // Deletes every record; colours still holding this palette forget it.
    ~CDynamicPalette() override;

    // Declares the UI parameter and computes the fallback colour.
    [[nodiscard]] CError* init() override;
    // After the colours: fills the colour list.
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    // The record of name, replaced by a new one (gradientSize steps, a hover ramp with hasHover) when it is
    // missing or has another step count or hover presence; a record that fits is kept with its inputs and ramps.
    CDynamicColorData* getColorData(const CString& name, int32_t gradientSize, bool hasHover);
    // name (and hoverName, when not empty) answer with colour from now on; a later registration replaces it.
    void registerColor(CDynamicColor* colour, const CString& name, const CString& hoverName);
    // Takes out the entries of name and hoverName that still answer with colour.
    void unregisterColor(CDynamicColor* colour, const CString& name, const CString& hoverName);

    // The ramp for name at a gradient position 0..1, never null: a colour, else a hover name, else the fallback
    // (logged as not found). A ramp never computed nor read is given a uniform grey first.
    CColor* findColor(const CString& name, double position);

    // A colour's record was recomputed: the cache is dirty; once fully built and not applying the parameter
    // value, the listeners are told "dynamic-palette-updated".
    [[nodiscard]] CError* onColorDataChanged();
    // Fills the value list named by "color-list": one row per direct child colour with editable values, one
    // heading row per plain child object with a "title".
    [[nodiscard]] CError* buildColorList();

    // Writes the colours' editable values as the UI parameter's raw value; once fully built inside one edit
    // gesture, so that each change is one undo step. Nothing without a bound, active UI parameter.
    [[nodiscard]] CError* encodeParamValue();
    // Reads the UI parameter's raw value whole, then sets the colours it names, resets the others to their
    // defaults and computes every colour once. Without a "ui-param-palette" child it applies the empty value;
    // a declared parameter not yet usable, or an empty value, changes nothing. A malformed value is logged
    // and not applied: the colours are computed from what they hold.
    [[nodiscard]] CError* applyParamValue();
    // The value's bytes as the parameter carries them: written from the colours, and applied to them.
    [[nodiscard]] CError* encodeValue(CByteBuffer& bytes) const;
    [[nodiscard]] CError* applyValue(const CByteBuffer& bytes);
    // The palette cache: records with their ramps, read in init and written on close when some changed.
    // A damaged cache is logged and dropped, never an error.
    [[nodiscard]] CError* loadCache();
    void saveCache();
    // The cache's contents: read into the records (a damaged one leaves none of its records), and written
    // from every record that is computed whole.
    void readCache(const CByteBuffer& bytes);
    [[nodiscard]] CError* writeCache(CByteBuffer& bytes) const;

    // The tint the level meter draws with when nothing else is asked: opacity 1, no ramp.
    const CColor& getNeutralTint() const noexcept { return m_neutralTint; }

    const CDataMap& getDataMap() const noexcept { return m_dataMap; }
    const CColorMap& getColorMap() const noexcept { return m_colorMap; }
    const CColorMap& getHoverMap() const noexcept { return m_hoverMap; }
    const CColor& getFallbackColor() const noexcept { return m_fallback; }
    bool isCacheDirty() const noexcept { return m_cacheDirty; }
    bool isApplying() const noexcept { return m_applying; }
    int32_t getUIParamIndex() const noexcept { return m_uiParamIndex; }

    // Colours that hold a pointer to this palette (their own and their records'): told when it goes.
    void addMember(CDynamicColor* colour);
    void removeMember(CDynamicColor* colour) noexcept;

protected:
    using CUIParamUpdateHandler::onUIParamChanged;
    // A bound UI parameter changed: the palette's own one is applied; then "palette-updated-from-param".
    [[nodiscard]] virtual CError* onUIParamChanged(const SUIParamChange& change);
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;

private:
    // The bound palette UI parameter while the handler is active, else null.
    CUIParam* findPaletteParam() const;
    // Colours the value did not name return to their defaults or their "copy-default-from" source's values.
    [[nodiscard]] CError* resetUnsetColors();
    // Writes "<what> time <n>: %.4f s @ %.4f s" with the seconds since start and since process start.
    void logInitTime(const char* step, uint64_t startNanos) const;

    CDataMap m_dataMap;
    CColorMap m_colorMap;
    CColorMap m_hoverMap;
    CColor m_fallback;
    CColor m_neutralTint;
    bool m_cacheDirty = false;
    int32_t m_uiParamIndex = -1;
    bool m_applying = false;
    CSet<CDynamicColor*> m_members;
};

} // namespace ulm
