/*
 * Turns slot names, colour states and a prefix into palette colours and caches them in two flat
 * tables, one row per colour state and one column per slot. The setters for names, palette,
 * position and raw colours mostly just store a value and raise the dirty flag. update() rebuilds
 * both tables when that flag is up or the root set holds another palette. The non-const readers
 * call it before they index, while the const ones take the tables as the last update() left them.
 * The slot object feeds this by writing one image slot name into its parent view's set during
 * init().
 */
#include "UI/CViewColorSlot.h"

#include <cstdio>

#include "Core/CError.h"
#include "Platform/Clock.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewColorSlot";

bool sameText(const CString& a, const CString& b)
{
    return a.length() == b.length() && a == b;
}

} // namespace

CViewColors::CViewColors(const CString& ownerName)
    : m_disabledName("Disabled"), m_disabledTextName("DisabledText"), m_ownerName(ownerName)
{
    // One slot of each kind and one state exist from the start, so m_currentState = 0 is a valid
    // index before any selectState() call.
    m_stateSlots.addNew();
    m_imageSlots.addNew();
    m_states.addNew();
}

CViewColors::~CViewColors()
{
    if (m_root && m_root != this)
        release(m_root);
}

void CViewColors::release(CViewColors* set) noexcept
{
    // The destructor is private, so a set ends here. Deleting it also releases its root, which may
    // in turn delete that one.
    if (set && --set->m_references == 0)
        delete set;
}

void CViewColors::setSlotName(CArray<CString, 8>& names, int32_t index, const CString& name, bool& dirty)
{
    if (index < 0)
        return;
    // Index 3 on a one-entry list adds three entries, and those in between stay unnamed. Growing
    // changes the row width of the colour tables, so it counts as a change whatever the name.
    while (names.count() <= index)
    {
        names.addNew();
        dirty = true;
    }
    if (!sameText(names[index], name))
    {
        names[index] = name;
        dirty = true;
    }
}

void CViewColors::setStateSlotName(int32_t index, const CString& name)
{
    setSlotName(m_stateSlots, index, name, m_dirty);
}

void CViewColors::setImageSlotName(int32_t index, const CString& name)
{
    setSlotName(m_imageSlots, index, name, m_dirty);
}

void CViewColors::selectState(const CString& name)
{
    if (const int32_t found = findState(name); found >= 0)
    {
        // The tables already hold a row for each known state, so switching between them moves the
        // index and needs no new lookup.
        m_currentState = found;
        return;
    }
    m_states.add(name);
    m_currentState = m_states.count() - 1;
    m_dirty = true;
}

bool CViewColors::setPrefix(const CString& prefix)
{
    if (sameText(m_prefix, prefix))
        return false;
    m_prefix = prefix;
    m_dirty = true;
    return true;
}

void CViewColors::setDisabledNames(const CString& name)
{
    m_disabledName = name;
    m_disabledTextName = name;
}

void CViewColors::setRootSet(CViewColors* root)
{
    if (root == m_root)
        return;
    // The root's own set refers to itself without a reference, which would keep it alive for ever.
    if (root && root != this)
        root->retain();
    // The new root is retained before the old one is released, because deleting the old set drops
    // that set's own root, which may be the new one.
    if (m_root && m_root != this)
        release(m_root);
    m_root = root;
}

void CViewColors::setPalette(CDynamicPalette* palette)
{
    if (palette == m_palette)
        return;
    // On a set with another root this lasts only until update(), which copies the root's palette
    // over it. On the root itself, the other sets notice the new pointer at their next update().
    m_palette = palette;
    m_dirty = true;
}

void CViewColors::setGradientPosition(double position)
{
    m_gradientPosition = position;
    m_dirty = true;
}

void CViewColors::setRawColor(int32_t slot, CColor* colour)
{
    if (slot < 0)
        return;
    while (m_rawColors.count() <= slot)
        m_rawColors.addNew();
    // Only the pointer is kept and this class never deletes it, so the colour has to outlive its
    // use in the tables.
    m_rawColors[slot] = colour;
    m_dirty = true;
}

CString CViewColors::colorName(const CString& slotName, const CString& state) const
{
    // A leading slash drops the prefix but not the state: with prefix "Button" and state "Active",
    // "Text" gives "ButtonText_Active" and "/Text" gives "Text_Active".
    CString name = slotName.length() > 0 && slotName.at(0) == '/' ? slotName.mid(1) : m_prefix + slotName;
    if (state.length() > 0)
        name += CString("_") + state;
    return name;
}

void CViewColors::update()
{
    if (!m_root)
    {
        CObject::logWithContext(CString("RootColors IS NULL"), m_ownerName);
        return;
    }
    if (m_dirty)
        m_resolvedAt = double(platform::monotonicRawNanos()) * 1e-9;
    if (!m_dirty && m_palette == m_root->m_palette)
        return;
    // The flag falls before the palette check, so a root without a palette is logged once and not
    // at each read. When the root gets one, the pointers differ and the tables are built.
    m_dirty = false;
    m_palette = m_root->m_palette;
    if (!m_palette)
    {
        CObject::logWithContext(CString("PALETTE IS NULL"), m_ownerName);
        return;
    }
    const int32_t states = m_states.count();
    m_stateColors.clear();
    for (int32_t s = 0; s < states; ++s)
        for (int32_t i = 0; i < m_stateSlots.count(); ++i)
        {
            CColor* colour = nullptr;
            if (m_stateSlots[i] == CString("RAW"))
                colour = i < m_rawColors.count() ? m_rawColors[i] : nullptr;
            else
                colour = m_palette->findColor(colorName(m_stateSlots[i], m_states[s]), m_gradientPosition);
            // A colour that is missing is stored as null rather than left out, since each entry's
            // position encodes its state and slot.
            m_stateColors.add(colour);
        }
    m_imageColors.clear();
    for (int32_t s = 0; s < states; ++s)
        for (int32_t i = 0; i < m_imageSlots.count(); ++i)
            m_imageColors.add(m_palette->findColor(colorName(m_imageSlots[i], m_states[s]), m_gradientPosition));
    // The disabled names are used as they stand, without prefix or state, and at gradient position
    // 0.
    m_disabledColor = m_palette->findColor(m_disabledName, 0.0);
    m_disabledTextColor = m_palette->findColor(m_disabledTextName, 0.0);
}

CColor* const* CViewColors::findEntry(const CArray<CColor*, 8>& table, int32_t slotCount, int32_t state,
                                      int32_t slot) const
{
    // The slot needs its own check: with 3 slots, state 0 and slot 4 would otherwise read entry 4,
    // which is slot 1 of state 1.
    if (slot < 0 || slot >= slotCount || state < 0)
        return nullptr;
    const int64_t index = int64_t(state) * slotCount + slot;
    return index < table.count() ? &table[int32_t(index)] : nullptr;
}

const CColor* CViewColors::stateColor(int32_t slot)
{
    update();
    return stateColorAt(m_currentState, slot);
}

const CColor* CViewColors::imageSlotColor(int32_t slot)
{
    update();
    return imageSlotColorAt(m_currentState, slot);
}

const CColor* CViewColors::stateColorAt(int32_t state, int32_t slot) const
{
    if (CColor* const* found = findEntry(m_stateColors, m_stateSlots.count(), state, slot))
        return *found;
    char line[64];
    std::snprintf(line, sizeof line, "WRONG COLOR INDEX %i", int(slot));
    CObject::logWithContext(CString(line), m_ownerName);
    return m_palette ? &m_palette->getFallbackColor() : nullptr;
}

const CColor* CViewColors::imageSlotColorAt(int32_t state, int32_t slot) const
{
    if (CColor* const* found = findEntry(m_imageColors, m_imageSlots.count(), state, slot))
        return *found;
    char line[96];
    std::snprintf(line, sizeof line, "WRONG SLOT INDEX %i (state %i) // %p", int(slot), int(state),
                  static_cast<const void*>(this));
    CObject::logWithContext(CString(line), m_ownerName);
    return m_palette ? &m_palette->getFallbackColor() : nullptr;
}

int32_t CViewColors::findState(const CString& name) const noexcept
{
    for (int32_t i = 0; i < m_states.count(); ++i)
        if (m_states[i] == name)
            return i;
    return -1;
}

CObject* CViewColorSlot::create()
{
    return new CViewColorSlot;
}

CError* CViewColorSlot::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    auto* view = dynamic_cast<CView*>(getParent());
    if (!view)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    m_parentView = view;
    const int32_t index = getAttrInt("slot-index");
    if (index < 0)
    {
        // A negative index names no slot.
        char line[64];
        std::snprintf(line, sizeof line, "Negative slot-index %i ignored", int(index));
        logWithContext(CString(line), getFullName());
        return nullptr;
    }
    CString name = getAttrString("color");
    if (getAttrBool("is-color-abs-path"))
        name = CString("/") + name;
    // A view without a colour set leaves the name unused, and init() still succeeds.
    if (CViewColors* set = view->getColors())
        set->setImageSlotName(index, name);
    return nullptr;
}

} // namespace ulm
