/*
 * Keeps one line of editable text in step with a UI parameter and draws it. A value report passes
 * through onUIParamChanged into the "title" attribute, whose handler stores it as the edit text;
 * on focus loss or paste the edit text goes back through applyEditText. layoutText turns the text
 * into glyph positions shared by caret, selection and drawing, so it runs again after a change of
 * font, alignment or area. preparePaint then records glyphs and flags, and paint replays them.
 * init must create the UI parameter before initChilds sets the element, since setElement does
 * nothing without one.
 */
#include "UI/Controls/CReadOutAlt.h"

#include "UI/Controls/CReadOut.h"

#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CImageSet.h"
#include "UI/CGlobalSettings.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CTextFieldFocus.h"
#include "UI/CUIParam.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowInput.h"
#include "UI/Resources/CFontObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CReadOutAlt";
constexpr const char* kHeaderUnit = "UI/Controls/CReadOutAlt.h";

// Colour slot 0 of the view's colour set tints the text.
constexpr int32_t kTextColourSlot = 0;
// Stands in for a character the font has no image for; preparePaint draws it at half opacity.
constexpr uint32_t kSubstituteGlyph = '?';
constexpr uint32_t kDotGlyph = '.';
constexpr uint32_t kLastCharacter = 0xDFFF;

const CString kTitle("title");

// Rounds to 1/128 pixel first, so that a value a hair below a half still counts as the half:
// 10.498 becomes 1344/128 = 10.5 and then 11, where plain rounding would give 10.
int32_t snapPixel(double v)
{
    return saturateToInt<int32_t>(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

bool isCompact(const CString& size)
{
    return size == "compact";
}

} // namespace

CObject* CReadOutAlt::create()
{
    return new CReadOutAlt;
}

CReadOutAlt::CReadOutAlt()
{
    // Position 0 exists even for empty text. After layoutText the array holds one entry more than
    // the text has characters, the last being the text's end.
    m_glyphPos.add(0.0);
}

CReadOutAlt::~CReadOutAlt() = default;

void CReadOutAlt::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "element", attrElement);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "font-name", attrFontName);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "text-alignment", attrTextAlignment);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "text-alignment-v", attrTextAlignmentV);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "text-color", attrTextColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CReadOutAlt, "title", attrTitle);
    ULM_BIND_EVENT(record, kHeaderUnit, CReadOutAlt, "copy", onCopy);
    // onFocus routes the blink timer's "tick" to this event name, so the two strings must stay the
    // same.
    ULM_BIND_EVENT(record, kHeaderUnit, CReadOutAlt, "cursor-timer", onCursorTimer);
    ULM_BIND_EVENT(record, kHeaderUnit, CReadOutAlt, "paste", onPaste);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CReadOutAlt, "virtual-keyboard-press", onVirtualKeyboardPress);
}

CError* CReadOutAlt::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // -1 means no element yet: valueText then returns an empty string.
    m_element = -1;
    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_caretSlot = addDrawRegion();
    m_selectionSlot = addDrawRegion();
    m_textSlot = addDrawRegion();

    m_acceptChars.clear();
    const CString& accept = getAttrString("accept-chars");
    for (int32_t i = 0; i < accept.length(); ++i)
        if (accept.at(i) >= 1 && accept.at(i) <= kLastCharacter)
            m_acceptChars.findOrInsert(int32_t(accept.at(i)));
    m_isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    m_isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    m_maxLength = getAttrInt("max-paragraph-length");
    m_wordBreakChars = getAttrString("word-break-chars");

    // The pointer is not needed afterwards, because m_uiParam is set by attachUIParam. It stays
    // null for a field bound to nothing, which is no error.
    CObject* uiParam = nullptr;
    if (CError* error = CReadOut::createMainUIParam(*this, uiParam))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    const CString& group = getAttrString("tab-group");
    if (!group.isEmpty() && getRootCView())
    {
        // The path is kept so that detachFromParent leaves the same group that was joined here. It
        // stays empty without a group or a root view.
        m_tabGroupPath = textfield::tabGroupPath(group);
        if (CError* error = textfield::joinTabGroup(*this, m_tabGroupPath, kUnit))
            return error;
    }
    return nullptr;
}

CError* CReadOutAlt::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A borrowed colour set is not written to, neither here nor in attrTextColor.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        set->setStateSlotName(kTextColourSlot, getAttrString("text-color"));
    // Reads the attribute again because an "element" that arrived before the UI parameter was
    // attached has been ignored by setElement.
    if (CError* error = setElement(getAttrInt("element")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CReadOutAlt::detachFromParent()
{
    // The group is left while the view still has its parent.
    textfield::leaveTabGroup(*this, m_tabGroupPath);
    CView::detachFromParent();
}

// ---- Binding and shown text

void CReadOutAlt::attachUIParam(CUIParam* uiParam)
{
    m_uiParam = uiParam;
}

// Brings the parameter's active state up to date before reading it, and disables the view when it
// is inactive. An error is logged and dropped, as there is no way to return it.
void CReadOutAlt::refreshDisabled()
{
    if (!m_uiParam)
        return;
    m_uiParam->updateActive();
    ULM_ERROR_LOG_DROP(setDisabled(!m_uiParam->isActive()), kUnit, getFullName());
}

void CReadOutAlt::onUIParamActivated(CUIParam* uiParam)
{
    // Activation and deactivation share one path: the state is asked of the parameter again, not
    // taken from the kind of notification.
    if (uiParam == m_uiParam)
        refreshDisabled();
}

void CReadOutAlt::onUIParamDeactivated(CUIParam* uiParam)
{
    if (uiParam == m_uiParam)
        refreshDisabled();
}

CString CReadOutAlt::valueText() const
{
    CString text;
    if (m_uiParam && m_element >= 0)
        m_uiParam->getValueText(m_element, text, -1, -1, 0);
    return text;
}

// The arguments are ignored and the whole text is rebuilt, which is why setElement can call this
// with 0, 0. With an empty value text and "default-value" set to "Off", the title becomes "Off".
CError* CReadOutAlt::onUIParamChanged(CUIParam*, uint32_t, uint32_t)
{
    CString text = valueText();
    if (text.isEmpty())
        text = getAttrString("default-value");
    // Parameter strings come from presets and the host: shown as they are.
    if (CError* error = setAttrLiteral(kTitle, text, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOutAlt::setElement(int32_t element)
{
    if (!m_uiParam || element == m_element)
        return nullptr;
    // Stored before the calls below, since valueText reads m_element to build the new title.
    m_element = element;
    refreshDisabled();
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CReadOutAlt::attrElement(CAttribute& value)
{
    if (CError* error = setElement(value.getInt(0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CReadOutAlt::applyEditText()
{
    if (!m_uiParam)
        return;
    const CString current = valueText();
    // Clearing the field means going back to the default: with value "5" and "default-value" "0",
    // an empty edit text sends "0".
    const CString entered = m_editText.isEmpty() ? getAttrString("default-value") : m_editText;
    if (entered == current)
        return;
    // The change is enclosed in beginEdit and endEdit; keep the pair together if a return is ever
    // added between them.
    m_uiParam->beginEdit(0, -1, nullptr, false);
    m_uiParam->setStringData(m_element, entered, 0);
    m_uiParam->endEdit(false);
    // Text the converter refused leaves the value as it was, and no report follows: show the value again.
    if (valueText() == current)
        ULM_ERROR_LOG_DROP(setAttrLiteral(kTitle, current, true), kUnit, getFullName());
}

// ---- Focus

bool CReadOutAlt::virtualKeyboardOn()
{
    if (!m_isVirtualKeyboardAllowed)
        return false;
    // The setting is read at each call, so a change of it counts from the next focus or blur.
    CGlobalSettings* settings = m_globalSettings.resolve();
    return settings && settings->showVirtualKeyboard;
}

CError* CReadOutAlt::onFocus(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    // Remembers the text at focus time; onBlur commits only when the edit text differs from it.
    m_committedText = m_editText;
    m_focused = true;

    const bool isTab = windowinput::argBool(arguments, "is-tab");
    if (m_isSelectAllOnFocus || isTab)
    {
        // For a text of six characters the caret goes to 6 and the selection covers 0 to 6. Focus
        // by Tab selects everything even when "is-select-all-on-focus" is off.
        const int32_t length = m_editText.length();
        m_caret = length;
        m_selStart = 0;
        m_selEnd = length;
        caretMoved();
        updateRects();
        // The press that gave the focus must not undo the selection.
        if (!isTab)
            m_focusSelectionGuard = true;
    }

    // The edit history lasts for one focus period; index -1 goes with the empty list.
    m_history.entries.clear();
    m_history.index = -1;
    m_snapshotPending = true;
    invalidate();

    const CString timer = textfield::cursorTimerName(*this);
    if (!timer.isEmpty())
        listenObject(timer, CString("tick"), CString("cursor-timer"));

    if (virtualKeyboardOn())
    {
        // The keyboard is not opened here: the flag waits for the queued area update, where
        // handleViewAreaUpdate opens it after the layout.
        m_keyboardPending = true;
        textfield::holdFocusForKeyboard(*this);
        queueAreaUpdate();
    }
    if (CError* error = runCommand(CString("focus"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CReadOutAlt::onBlur()
{
    const CString& fullName = getFullName();
    if (virtualKeyboardOn())
    {
        CAttributeMap none;
        if (CError* error = runEvent(CString("popup-toggle"), none))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    m_focused = false;
    invalidate();
    const CString timer = textfield::cursorTimerName(*this);
    if (!timer.isEmpty())
        unlistenObject(timer, CString("tick"));
    if (CError* error = runCommand(CString("blur"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    if (m_caret >= 0)
        caretMoved();
    // -1 takes the caret away, as preparePaint shows one only for positions from 0 up.
    m_caret = m_selStart = m_selEnd = -1;
    updateRects();

    if (CError* error = setAttrLiteral(kTitle, m_editText, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Typing "800" over "750" and then restoring "750" sends neither a value nor an event.
    if (m_committedText == m_editText)
        return nullptr;
    m_committedText = m_editText;
    // The report carries what was committed, also when the value's report has replaced it meanwhile.
    CAttributeMap report;
    report.getOrAdd("text").setLiteralString(m_editText);
    // May rewrite m_editText through the title. If "abc" is refused over the value "750", the
    // field shows "750" again while the report still carries "abc".
    applyEditText();
    report.getOrAdd("paragraph-index").setInt(0);
    report.getOrAdd("is-cancelled").setInt(0);
    if (CError* error = sendEvent(CString("editbox-text-changed"), report))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CReadOutAlt::moveTabFocus(bool backwards)
{
    CView* target = textfield::nextTabMember(*this, nullptr, m_tabGroupPath, backwards);
    // With no other member to go to, the focus stays where it is and no error is raised.
    if (!target)
        return nullptr;
    return textfield::requestKeyFocus(*this, target->getFullName(), true, kUnit);
}

CError* CReadOutAlt::onVirtualKeyboardPress(CAttributeMap& arguments)
{
    return textfield::pressVirtualKey(*this, arguments, kUnit);
}

// ---- Clipboard

CError* CReadOutAlt::onCopy()
{
    // Copies the whole text, whatever the selection is.
    CClipboard::setText(m_editText);
    return nullptr;
}

// Replaces the whole text instead of inserting at the caret, and applies it to the parameter at
// once, without waiting for the blur. setEditText leaves the positions to its caller, so caret and
// selection are reset here.
CError* CReadOutAlt::onPaste()
{
    CString text;
    CClipboard::getText(text);
    if (CError* error = setEditText(text))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_caret = m_selStart = m_selEnd = -1;
    updateRects();
    applyEditText();
    return nullptr;
}

// ---- Attribute handlers

CError* CReadOutAlt::attrTitle(CAttribute& value)
{
    // Titles come from value texts and typed text: taken as they are.
    if (CError* error = setEditText(value.getString()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A new text from outside (a value report while editing) may be shorter than the caret and selection.
    updateRects();
    return nullptr;
}

CError* CReadOutAlt::attrFontName(CAttribute& value)
{
    const CString& fullName = getFullName();
    const CString name = value.getString();
    if (name.isEmpty())
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CReadOutAlt_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // The cast gives null both for a missing object and for one that is not a font, so both end in
    // the same error.
    const auto* font = dynamic_cast<const CFontObject*>(findObject(name));
    if (!font)
        return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CReadOutAlt_attrFontName_NoFont Font '%1' not found.",
                         name);
    if (font == m_font)
        return nullptr;
    m_font = font;
    // Glyph widths depend on the font, so the text is laid out again and the compact size follows.
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignment(CAttribute& value)
{
    const CString& word = value.getString();
    // Any other word, an empty one included, means left. The member starts at 0, so text is
    // centred until this handler says otherwise.
    const int32_t alignment = word == "right" ? 1 : word == "center" ? 0 : -1;
    if (alignment != m_alignH)
    {
        m_alignH = alignment;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignmentV(CAttribute& value)
{
    const CString& word = value.getString();
    // The same coding as for the horizontal direction: 1 is bottom, 0 is centre and any other word
    // means top.
    const int32_t alignment = word == "bottom" ? 1 : word == "center" ? 0 : -1;
    if (alignment != m_alignV)
    {
        m_alignV = alignment;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextColor(CAttribute& value)
{
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
    {
        set->setStateSlotName(kTextColourSlot, value.getString());
        set->markDirty();
    }
    invalidate();
    return nullptr;
}

// ---- Layout

void CReadOutAlt::queueAreaUpdate()
{
    if (!area || !area->network())
        return;
    area->setResultsStale(true);
    area->network()->queueUpdate(area);
}

// The layout must come first, as it measures the text in scaled pixels. Dividing by the scale
// gives the attribute's unscaled size: a width of 90 at scale 1.5 is stored as 60. The line height
// is rounded up before the division, so 25.2 counts as 26 whole pixels.
CError* CReadOutAlt::updateContentSize()
{
    const CString& fullName = getFullName();
    layoutText();
    const double scale = getVisualScale();
    if (isCompact(getAttrString("width")))
        if (CError* error = setAttrDouble(CString("compact-width"), m_textWidth / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    if (isCompact(getAttrString("height")))
        if (CError* error = setAttrDouble(CString("compact-height"), std::ceil(m_lineHeight) / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CReadOutAlt::handleViewAreaUpdate(const double* total, const double* clip)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const double scale = getVisualScale();
    // m_lastScale starts at 0, so the first update also counts as a change. A new scale needs a
    // new compact size, because advances are rounded after scaling and the width does not grow in
    // exact proportion.
    if (scale != m_lastScale)
    {
        m_lastScale = scale;
        if (area && area->network() && !area->pendingContent())
            area->network()->requestContentUpdate(area);
    }
    layoutText();
    updateRects();
    if (m_keyboardPending)
    {
        // Cleared before the call, so that neither an error nor a further area update opens the
        // keyboard a second time.
        m_keyboardPending = false;
        if (CError* error = textfield::openVirtualKeyboard(*this, kUnit))
            return error;
    }
    return nullptr;
}

CImageLayer* CReadOutAlt::glyphLayer(uint32_t c, bool& substitute) const
{
    substitute = false;
    const CFont* font = m_font ? m_font->getFont(CFontObject::kRegular) : nullptr;
    if (!font)
        return nullptr;
    const auto layerOf = [font](uint32_t code) -> CImageLayer* {
        // The character code is the image index. The first test keeps the later cast to int32_t in
        // range.
        if (code > 0x7FFFFFFFu || code >= uint32_t(font->getImageCount()))
            return nullptr;
        CImage* image = font->getImage(int32_t(code));
        return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
    };
    if (CImageLayer* layer = layerOf(c))
        return layer;
    // Set even when the font has no "?" either; the result is then null, and such a character
    // takes no width and is not drawn.
    substitute = true;
    return layerOf(kSubstituteGlyph);
}

void CReadOutAlt::layoutText()
{
    const CFont* font = m_font ? m_font->getFont(CFontObject::kRegular) : nullptr;
    m_glyphPos.clear();
    m_glyphPos.add(0.0);
    if (!font)
    {
        m_textWidth = m_lineHeight = m_clipLeft = m_textX = m_textY = m_baseline = 0.0;
        return;
    }
    const double scale = getVisualScale();
    m_lineHeight = (font->ascent + font->descent) * scale;
    const int32_t length = m_editText.length();
    double pen = 0.0;
    for (int32_t i = 0; i < length; ++i)
    {
        bool substitute = false;
        const CImageLayer* layer = glyphLayer(m_editText.at(i), substitute);
        const double raw = layer ? layer->advance * layer->inverseScale * scale : 0.0;
        // Advances are cut to whole pixels so that each glyph starts on one relative to the text;
        // only the last is rounded. Three advances of 7.6 give the positions 0, 7, 14 and 22.
        pen += i + 1 == length ? roundHalfAway(raw) : std::floor(raw);
        m_glyphPos.add(pen);
    }
    m_textWidth = pen;

    const double* total = lastTotalRect();
    const double left = area ? area->value(kVarInnerLeft) : 0.0;
    const double top = area ? area->value(kVarInnerTop) : 0.0;
    const double right = area ? area->value(kVarInnerRight) : 0.0;
    const double bottom = area ? area->value(kVarInnerBottom) : 0.0;
    const double roomW = total[2] - left - right;
    const double roomH = total[3] - top - bottom;
    int32_t alignH = m_alignH;
    m_clipLeft = 0.0;
    if (m_textWidth > roomW)
    {
        // Text too wide for the room is right-aligned whatever the attribute says, so its end
        // stays in view.
        alignH = 1;
        m_clipLeft = left;
    }
    // Right alignment keeps 2 scaled pixels free at the edge. With left 4, room 100 and scale 1, a
    // text of 130 starts at 4 + 100 - 130 - 2 = -28, and a centred text of 40 starts at 34.
    m_textX = alignH < 0 ? left : alignH == 0 ? left + (roomW - m_textWidth) / 2.0
                                              : left + roomW - m_textWidth - 2.0 * scale;
    m_textY = m_alignV < 0 ? top : m_alignV == 0 ? top + (roomH - m_lineHeight) / 2.0 : top + roomH - m_lineHeight;
    m_baseline = m_textY + font->ascent * scale;

    // The slot covers the whole inner room, not just the text, because paint clips the glyphs to
    // it.
    const double rect[4] = {left, top, roomW, roomH};
    alignRectToPixels(m_textSlot, rect);
    // Caret and selection are placed last, since they depend on the glyph positions and text
    // origin set above.
    updateCaret(false);
    calcSelectionRect();
}

// ---- Drawing

CError* CReadOutAlt::onMouseEnter()
{
    m_hovered = true;
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::onMouseExit()
{
    m_hovered = false;
    invalidate();
    return nullptr;
}

bool CReadOutAlt::preparePaint()
{
    CViewColors* colours = getColors();
    // A focused field keeps the hover colours after the mouse has left.
    if (colours)
        colours->selectState(m_focused || m_hovered ? CString("Hover") : CString());
    m_paintFocused = m_focused;
    m_paintSelection = hasSelection();
    m_paintCaret = m_caret >= 0 && m_caretVisible;
    m_glyphRecords.clear();
    if (!m_font)
        return true;

    const CColor* colour = colours ? colours->stateColor(kTextColourSlot) : nullptr;
    const double* total = lastTotalRect();
    // One snapped baseline serves the whole line, so glyphs cannot differ in height by a pixel.
    const int32_t y = snapPixel(total[1] + m_baseline);
    const auto place = [&](CImageLayer* layer, double x, double opacity) {
        if (!layer || !colour)
            return;
        SGlyphRecord glyph;
        glyph.record = prepareImageRecord(*layer, colour, true, false, opacity);
        glyph.x = snapPixel(total[0] + x);
        glyph.y = y;
        // Null records are left out here because paint dereferences each entry without a test.
        if (glyph.record)
            m_glyphRecords.add(glyph);
    };

    // Unfocused clipped text: three dots stand for the characters cut off at the left.
    const bool clipped = !m_focused && m_clipLeft != 0.0;
    bool dotSubstitute = false;
    CImageLayer* dot = clipped ? glyphLayer(kDotGlyph, dotSubstitute) : nullptr;
    const double dotWidth = dot ? std::floor(dot->advance * dot->inverseScale * getVisualScale()) : 0.0;
    bool dotsDrawn = !clipped;
    const double origin = m_textX + m_scrollOffset;
    for (int32_t i = 0; i < m_editText.length(); ++i)
    {
        const double x = origin + m_glyphPos[i];
        // Leaves room for the dots. With a clip edge of 4 and dots 3 wide, characters starting
        // before 13 are skipped; if the first one kept starts at 15, the dots go to 6, 9 and 12.
        if (clipped && x < m_clipLeft + 3.0 * dotWidth)
            continue;
        const uint32_t c = m_editText.at(i);
        // Leading spaces are passed over, so the dots stand directly before the first visible
        // character.
        if (!dotsDrawn && c != ' ')
        {
            dotsDrawn = true;
            for (int32_t k = 3; k >= 1; --k)
                place(dot, x - k * dotWidth, 1.0);
        }
        bool substitute = false;
        CImageLayer* layer = glyphLayer(c, substitute);
        place(layer, x, substitute ? 0.5 : 1.0);
    }
    return true;
}

void CReadOutAlt::paint(CPaintContext& context)
{
    CIntRect clip;
    if (context.target && getRegionClip(context, m_textSlot, clip))
        for (const SGlyphRecord& glyph : m_glyphRecords)
            CRaster::drawLayer(*context.target, *glyph.record, glyph.x - context.originX, glyph.y - context.originY,
                               clip);
    // Caret and selection show only with the focus. They are drawn after the text, and a selection
    // takes the place of the caret.
    if (!m_paintFocused)
        return;
    if (m_paintSelection)
        drawHighlight(context, m_selectionSlot);
    else if (m_paintCaret)
        drawHighlight(context, m_caretSlot);
}

} // namespace ulm
