// A view's colour set and the "ui:view-color-slot" object that names one of its image-colour slots.
//
// A set joins a prefix, slot names and colour states into palette names ("Button" + "Text" + "_Active") and
// caches the palette's colour references per state and slot. Reads resolve lazily: a set looks its names up
// again only after one of them changed or when the root view's set took another palette. Views that name a
// "shared-color" borrow the set of another view; the owner and every borrower hold a reference, so a borrower
// that outlives its owner still reads a live set.
//
// Everything runs on the thread that owns the view tree; paint workers only read a set that was resolved before.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CColor;
class CDynamicPalette;
class CView;

class CViewColors : public CPoolObject
{
public:
    // A new set holds one reference; release() drops one and deletes the set with the last.
    explicit CViewColors(const CString& ownerName);
    CViewColors(const CViewColors&) = delete;
    CViewColors& operator=(const CViewColors&) = delete;

    void retain() noexcept { ++m_references; }
    static void release(CViewColors* set) noexcept;

    // Grow the name list to index + 1 (dirty when it grew), then store name (dirty when it differs).
    void setStateSlotName(int32_t index, const CString& name);
    void setImageSlotName(int32_t index, const CString& name);
    // Makes name the current colour state, appending it (dirty) when missing.
    void selectState(const CString& name);
    // True when the prefix changed.
    bool setPrefix(const CString& prefix);
    void setDisabledNames(const CString& name);
    // Holds a reference on root (null for none); the root's own set passes itself.
    void setRootSet(CViewColors* root);
    void setPalette(CDynamicPalette* palette);
    void setGradientPosition(double position);
    // Colour for a slot named "RAW"; without one such a slot yields nothing.
    void setRawColor(int32_t slot, CColor* colour);
    void markDirty() noexcept { m_dirty = true; }

    // Looks the names up again when something changed; logs and keeps the tables without a root set or palette.
    void update();
    // Colour of slot in the current state, or the palette's fallback with a log line for an index outside the
    // table (nothing without a palette). Both resolve first.
    const CColor* stateColor(int32_t slot);
    const CColor* imageSlotColor(int32_t slot);
    const CColor* disabledColor() { update(); return m_disabledColor; }
    const CColor* disabledTextColor() { update(); return m_disabledTextColor; }
    // Paint-time reads, which never resolve (the preparation did): slot in colour state `state`, with the same
    // fallback and log line outside the table, and the disabled colours as last resolved.
    const CColor* stateColorAt(int32_t state, int32_t slot) const;
    const CColor* imageSlotColorAt(int32_t state, int32_t slot) const;
    const CColor* resolvedDisabledColor() const noexcept { return m_disabledColor; }
    const CColor* resolvedDisabledTextColor() const noexcept { return m_disabledTextColor; }
    // Index of a colour state, or -1 when the set has not seen it.
    int32_t findState(const CString& name) const noexcept;

    // The palette name of a slot name in a colour state.
    CString colorName(const CString& slotName, const CString& state) const;

    const CString& prefix() const noexcept { return m_prefix; }
    const CArray<CString, 8>& stateSlotNames() const noexcept { return m_stateSlots; }
    const CArray<CString, 8>& imageSlotNames() const noexcept { return m_imageSlots; }
    const CArray<CString, 8>& colorStates() const noexcept { return m_states; }
    int32_t currentState() const noexcept { return m_currentState; }
    const CString& disabledName() const noexcept { return m_disabledName; }
    const CString& disabledTextName() const noexcept { return m_disabledTextName; }
    CDynamicPalette* palette() const noexcept { return m_palette; }
    CViewColors* rootSet() const noexcept { return m_root; }
    double gradientPosition() const noexcept { return m_gradientPosition; }
    double resolvedAt() const noexcept { return m_resolvedAt; }
    bool isDirty() const noexcept { return m_dirty; }
    const CString& ownerName() const noexcept { return m_ownerName; }
    int32_t references() const noexcept { return m_references; }

private:
    ~CViewColors();
    static void setSlotName(CArray<CString, 8>& names, int32_t index, const CString& name, bool& dirty);
    // The entry of slot in a colour state, or null when it lies outside table.
    CColor* const* findEntry(const CArray<CColor*, 8>& table, int32_t slotCount, int32_t state, int32_t slot) const;

    CString m_prefix;
    CArray<CString, 8> m_stateSlots;
    CArray<CString, 8> m_imageSlots;
    CArray<CColor*, 8> m_stateColors;
    CArray<CString, 8> m_states;
    int32_t m_currentState = 0;
    CColor* m_disabledColor = nullptr;
    CString m_disabledName;
    CColor* m_disabledTextColor = nullptr;
    CString m_disabledTextName;
    CDynamicPalette* m_palette = nullptr;
    double m_gradientPosition = 0.0;
    double m_resolvedAt = 0.0;
    bool m_dirty = true;
    CArray<CColor*, 8> m_rawColors;
    CViewColors* m_root = nullptr;
    CArray<CColor*, 8> m_imageColors;
    CString m_ownerName;
    int32_t m_references = 1;
};

// "ui:view-color-slot": names image-colour slot "slot-index" of its parent view's set "color" ("/" put in
// front with "is-color-abs-path").
class CViewColorSlot : public CObject
{
public:
    static CObject* create();

    [[nodiscard]] CError* init() override;

    CView* parentView() const noexcept { return m_parentView; }

private:
    CView* m_parentView = nullptr;
};

} // namespace ulm
