/*
 * Keeps the editor's colours tied to their computed records and answers colour lookups by name.
 * init reads the record cache before initChilds applies the parameter value and builds the colour
 * list; detachFromParent writes the cache back. m_dataMap owns the records while the colours just
 * point at them, so getColorData re-points the colours in m_members whenever it replaces a record.
 * m_applying and the object's state decide whether a changed colour is passed on to the parameter
 * and the listeners or just marks the cache dirty.
 */
#include "UI/CDynamicPalette.h"

#include <cstdio>
#include <cstring>

#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStartup.h"
#include "Platform/Clock.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynamicPalette";

// What a ramp never computed nor read shows: grey, so a missing computation is visible but not glaring.
constexpr uint8_t kUncomputedGrey = 64;

// Gives colour a uniform grey ramp, keeping its opacity, through its record form (which leaves the change
// counter alone).
void fillUncomputed(CColor& colour)
{
    // The record form is the opacity as a double followed by the ramp bytes, so the current
    // opacity is carried over and each byte after it becomes 64.
    uint8_t record[CColor::kRecordBytes];
    const double opacity = colour.opacity();
    std::memcpy(record, &opacity, sizeof opacity);
    std::memset(record + sizeof opacity, kUncomputedGrey, sizeof record - sizeof opacity);
    CMemoryReader reader(record, sizeof record);
    CError* error = colour.read(reader);
    CError::release(error);
}

} // namespace

CObject* CDynamicPalette::create()
{
    return new CDynamicPalette;
}

CDynamicPalette::~CDynamicPalette()
{
    // Each pass takes the first node out before telling its colour, so the loop ends however the
    // colour reacts and no iterator is held across the call.
    while (CSet<CDynamicColor*>::Node* node = m_members.first())
    {
        CDynamicColor* colour = node->key;
        m_members.erase(node);
        colour->forgetPalette();
    }
    m_hoverMap.clear();
    m_colorMap.clear();
    m_dataMap.clear([](CDynamicColorData*& data) { poolDelete(data); });
}

void CDynamicPalette::addMember(CDynamicColor* colour)
{
    m_members.findOrInsert(colour);
}

void CDynamicPalette::removeMember(CDynamicColor* colour) noexcept
{
    m_members.erase(colour);
}

void CDynamicPalette::logInitTime(const char* step, uint64_t startNanos) const
{
    char line[1024];
    std::snprintf(line, sizeof line, "Dynamic palette init time %s: %.4f s @ %.4f s", step,
                  double(platform::monotonicRawNanos() - startNanos) * 1e-9, getSecondsSinceStart());
    logWithContext(CString(line), getFullName());
}

CError* CDynamicPalette::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const uint64_t start = platform::monotonicRawNanos();
    // Cleared before loadCache, which sets it again when it drops a damaged cache; clearing it
    // afterwards would keep the replacement from being written on close.
    m_cacheDirty = false;
    m_applying = false;
    if (CError* error = loadCache())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_uiParamIndex = declareUIParam(CString(".ui-param-palette"), true);
    logInitTime("1", start);
    m_fallback.setColor(69, 69, 69, 0.5, 1.0, 0.0);
    return nullptr;
}

CError* CDynamicPalette::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const uint64_t start = platform::monotonicRawNanos();
    if (CError* error = applyParamValue())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = buildColorList())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    logInitTime("2", start);
    return nullptr;
}

void CDynamicPalette::detachFromParent()
{
    saveCache();
    CObject::detachFromParent();
}

CDynamicColorData* CDynamicPalette::getColorData(const CString& name, int32_t gradientSize, bool hasHover)
{
    CDynamicColorData*& entry = m_dataMap[name];
    // A record read from the cache passes here when its shape fits: 12 stored steps with a hover
    // ramp serve a request for 12 and true, while a request for 13 discards them.
    if (entry && entry->getStepCount() == gradientSize && (entry->getHoverColor() != nullptr) == hasHover)
        return entry;
    CDynamicColorData* old = entry;
    entry = poolNew<CDynamicColorData>(gradientSize, hasHover);
    // A colour of the same name elsewhere in the tree may still hold the old record.
    if (old)
        for (const auto& node : m_members)
            if (node.key->m_data == old)
                node.key->m_data = entry;
    // Deleted after the members have been pointed at the new record, or their m_data would dangle.
    poolDelete(old);
    return entry;
}

void CDynamicPalette::registerColor(CDynamicColor* colour, const CString& name, const CString& hoverName)
{
    m_colorMap[name] = colour;
    if (!hoverName.isEmpty())
        m_hoverMap[hoverName] = colour;
}

void CDynamicPalette::unregisterColor(CDynamicColor* colour, const CString& name, const CString& hoverName)
{
    // A later colour may have taken the name over; its entry has to survive the removal of the
    // earlier one.
    if (CDynamicColor** entry = m_colorMap.findValue(name); entry && *entry == colour)
        m_colorMap.erase(name);
    if (CDynamicColor** entry = m_hoverMap.findValue(hoverName); entry && *entry == colour)
        m_hoverMap.erase(hoverName);
}

CColor* CDynamicPalette::findColor(const CString& name, double position)
{
    CColor* result = nullptr;
    if (CDynamicColor** colour = m_colorMap.findValue(name))
        result = (*colour)->getColor(position);
    else if (CDynamicColor** hover = m_hoverMap.findValue(name))
        result = (*hover)->getHoverColor(position);
    else
    {
        logWithContext(CString("Color not found: '") + name + "'", getFullName());
        return &m_fallback;
    }
    // A colour whose palette record is gone has nothing to show but the fallback.
    if (!result)
        return &m_fallback;
    if (!result->ramp())
        fillUncomputed(*result);
    return result;
}

CError* CDynamicPalette::onColorDataChanged()
{
    // Marked before the early return, so a change made during start-up or while a value is being
    // applied still reaches the cache on close.
    m_cacheDirty = true;
    // applyValue recomputes the colours with m_applying set and sends one event at its end;
    // without this test each recomputation would write back the parameter being read and send an
    // event of its own.
    if (m_applying || getState() < kStateRead)
        return nullptr;
    if (CError* error = encodeParamValue())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = sendEvent(CString("dynamic-palette-updated")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CDynamicPalette::buildColorList()
{
    CValueList* list = nullptr;
    if (CError* error = findObjectByAttr(list, CString("color-list"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CPtrArray<CString> items;
    for (const CObject* child : getChildren())
    {
        if (const CDynamicColor* colour = dynamic_cast<const CDynamicColor*>(child))
        {
            // A colour without editable values adds no row, and the continue below keeps its title
            // from being taken for a heading.
            if (colour->hasEditableValues())
            {
                const CString name = colour->getName();
                // A colour named Panel with the title Main gives "[IMG=is.button#Color:Panel]
                // Main;Panel", the name following the semicolon.
                items.add(CString("[IMG=is.button#Color:") + name + "] " + child->getAttrString("title") + ";" +
                          name);
            }
            continue;
        }
        const CString& title = child->getAttrString("title");
        if (child->getTag() == "core:object" && !title.isEmpty())
            items.add(markItemNotAvailable(CString("[IMG=is.button#Color:Invisible] [B]") + title +
                                           "[/B][IMG=is.button#IconCMD:Invisible]"));
    }
    if (CError* error = list->setValues(items))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
