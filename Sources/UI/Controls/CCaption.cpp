/*
 * Shows one line of configuration as text: the attribute handlers and the layout feed m_text,
 * which measures and draws. A new title or font runs updateContentSize, which measures in pixels
 * and publishes the size in view units as "compact-width" and "compact-height". The layout then
 * delivers the area, margins and scale, and a changed scale asks for another content pass.
 * m_text.scale links the two directions, because it must be the scale at which the stored text
 * size was or will be measured. preparePaint has to run before paint, which only draws.
 */
#include "UI/Controls/CCaption.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/Resources/CFontObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CCaption";
constexpr const char* kHeaderUnit = "UI/Controls/CCaption.h";

constexpr int32_t kTextSlot = 0;
constexpr int32_t kShadowSlot = 1;

// A value that is not text reads as the empty text.
CString textOf(CAttribute& value)
{
    // Font names, alignments and colour names are read through this, so a number given for one of
    // them counts as no text at all.
    return value.type() == CAttribute::kTypeString ? value.getString() : CString();
}

// A title such as "0" or "true" is stored as a number or a switch: it shows as the text it was given.
CString titleOf(CAttribute& value)
{
    switch (value.type())
    {
    case CAttribute::kTypeString:
    case CAttribute::kTypeInt:
    case CAttribute::kTypeDouble:
    case CAttribute::kTypeBool: return value.getString();
    default: return CString();
    }
}

// Only the exact lower-case words count; anything else is the start.
uint32_t alignmentOf(CAttribute& value, const char* endWord)
{
    const CString text = textOf(value);
    // The caller supplies the end word of its axis, while "center" serves both: "bottom" is the
    // end for "text-alignment-v" but falls back to the start for "text-alignment".
    return text == endWord ? CCaptionText::kAlignEnd : text == "center" ? CCaptionText::kAlignCenter
                                                                          : CCaptionText::kAlignStart;
}

bool isCompact(const CString& size)
{
    return size == "compact";
}

} // namespace

CObject* CCaption::create()
{
    return new CCaption;
}

CCaption::CCaption()
{
    // Both slots stay at -1 until initChilds assigns them.
    m_text.textColorSlot = -1;
    m_text.shadowColorSlot = -1;
    // No scale seen yet: the first layout measures.
    m_text.scale = 0.0;
}

CCaption::~CCaption() = default;

void CCaption::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CCaption, "font-name", attrFontName);
    ULM_BIND_ATTR(record, kHeaderUnit, CCaption, "text-alignment", attrTextAlignment);
    ULM_BIND_ATTR(record, kHeaderUnit, CCaption, "text-alignment-v", attrTextAlignmentV);
    ULM_BIND_ATTR(record, kHeaderUnit, CCaption, "text-color", attrTextColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CCaption, "title", attrTitle);
}

CError* CCaption::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_text.view = this;
    m_text.rightGap = getAttrDouble("right-side-gap");
    // Names of the user's that may not fit their place end in dots rather than in a cut letter.
    m_text.isEllipsized = getAttrBool("is-text-ellipsized");
    return nullptr;
}

CError* CCaption::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A fixed or relative size is also the compact size a parent sized by its children reads.
    const CString& width = getAttrString("width");
    // Width "120" is copied as it stands, while "compact" is left out because updateContentSize
    // works out the number for that case.
    if (!isCompact(width))
        if (CError* error = setAttr(CString("compact-width"), width, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    const CString& height = getAttrString("height");
    if (!isCompact(height))
        if (CError* error = setAttr(CString("compact-height"), height, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);

    // A borrowed colour set is not renamed from here; the caption still gets its slot numbers
    // below and so uses whatever names that set has.
    CViewColors* set = areColorsBorrowed() ? nullptr : getColors();
    if (set)
        set->setStateSlotName(kTextSlot, getAttrString("text-color"));
    m_text.textColorSlot = kTextSlot;
    const CString& shadow = getAttrString("shadow-color");
    if (!shadow.isEmpty())
    {
        if (set)
            set->setStateSlotName(kShadowSlot, shadow);
        m_text.shadowColorSlot = kShadowSlot;
    }
    else
        m_text.shadowColorSlot = -1;
    return nullptr;
}

// Gives the text size in pixels at m_text.scale. Either pointer may be null when the caller needs
// just one dimension.
void CCaption::measure(double* width, double* height, bool exact)
{
    // Before the first layout the window's scale now stands for the one seen last.
    if (m_text.scale <= 0.0)
        m_text.scale = getVisualScale();
    double w = 0.0, h = 0.0;
    m_text.measure(w, h, exact);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

CError* CCaption::updateContentSize()
{
    const CString& fullName = getFullName();
    // A later change of scale measures again through the layout.
    measure(&m_text.textWidth, &m_text.textHeight, false);
    // Read after measure, which may just have replaced the initial 0.0; taken earlier, it could
    // make the divisions below divide by zero. The division turns pixels into view units: a text
    // 90 pixels wide at scale 1.5 gives a compact width of 60.
    const double scale = m_text.scale;
    // Only a dimension declared "compact" follows the text; a fixed one keeps the value that
    // initChilds copied.
    if (isCompact(getAttrString("width")))
        if (CError* error = setAttrDouble(CString("compact-width"), m_text.textWidth / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    if (isCompact(getAttrString("height")))
        if (CError* error = setAttrDouble(CString("compact-height"), m_text.textHeight / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CCaption::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    for (int32_t i = 0; i < 4; ++i)
        m_text.area[i] = total[i];
    // Without a view area there are no inner margins to respect, so both become zero.
    m_text.leftMargin = area ? area->value(kVarInnerLeft) : 0.0;
    m_text.rightMargin = area ? area->value(kVarInnerRight) : 0.0;
    const double scale = getVisualScale();
    // The text size in pixels belongs to one scale. Going from 1.0 to 2.0 stores 2.0 and requests
    // one content update; the next layout at 2.0 finds them equal and requests nothing, so layout
    // and measuring do not keep triggering each other.
    if (scale != m_text.scale)
    {
        m_text.scale = scale;
        // Measured again before the next layout, unless the content pass holding the area runs now.
        if (area && area->network() && !area->pendingContent())
            area->network()->requestContentUpdate(area);
    }
    return nullptr;
}

bool CCaption::preparePaint()
{
    // Despite its name, m_text.paint() is the preparing step; its result is passed on as this
    // view's answer.
    return m_text.paint();
}

void CCaption::paint(CPaintContext& context)
{
    m_text.drawImages(context);
}

// ---- Attribute handlers

CError* CCaption::attrFontName(CAttribute& value)
{
    const CString& fullName = getFullName();
    const CString name = textOf(value);
    if (name.isEmpty())
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // An object of another class under that name casts to null and is reported like a missing
    // font; in both cases the font in use stays.
    const CFontObject* font = objectCast<CFontObject>(findObject(name));
    if (!font)
        return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CCaption_attrFontName_NoFont Font '%1' not found.", name);
    // The same font again skips both the measuring and the repaint.
    if (font == m_text.fontObject)
        return nullptr;
    m_text.fontObject = font;
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextAlignment(CAttribute& value)
{
    m_text.alignment = alignmentOf(value, "right");
    // Alignment moves the text inside its area without changing its size, so a repaint is enough
    // and no measuring follows.
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextAlignmentV(CAttribute& value)
{
    m_text.alignmentV = alignmentOf(value, "bottom");
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextColor(CAttribute& value)
{
    // Replaces the name initChilds gave the text slot. With borrowed colours the set is left alone
    // and the call merely repaints.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        set->setStateSlotName(kTextSlot, textOf(value));
    invalidate();
    return nullptr;
}

CError* CCaption::attrTitle(CAttribute& value)
{
    const CString& fullName = getFullName();
    const CString text = titleOf(value);
    // Compared as text, so the number 0 after the title "0" changes nothing and sends no event.
    if (text == m_text.text)
        return nullptr;
    m_text.text = text;
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    invalidate();
    // Sent last, so a listener that reads the compact size already gets the one for the new title.
    if (CError* error = sendEvent(CString("title-changed")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

} // namespace ulm
