/*
 * Sets up a text view and turns its named attributes into settings of the text engine it owns.
 * init reads the fixed attributes and builds the engine; initChilds relies on that engine,
 * connects a text source when there is no title and makes the first selection. The attribute
 * handlers later change the engine, the stored limits or the colour slots, and those that use the
 * engine test for it first. The remaining methods handle edit box requests, repair the selection
 * and serve the engine's calls back to the view.
 */
#include "UI/CTextView.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Other/CImageSet.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextFieldFocus.h"
#include "UI/CValueList.h"
#include "UI/CViewColorSlot.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CTextView";
// The bindings and onTextChanged report errors under this unit, the other methods here under
// kUnit.
constexpr const char* kHeaderUnit = "UI/CTextView.h";

// A value that does not convert reads as false, 0.0 or the empty text.
bool boolOf(CAttribute& value)
{
    return value.getBool(false);
}

double doubleOf(CAttribute& value)
{
    return value.getDouble(0.0);
}

} // namespace

CObject* CTextView::create()
{
    return new CTextView;
}

CTextView::CTextView() = default;

// The engine is made with new in init and belongs to the view, so it is deleted here; delete
// accepts null when init never got that far.
CTextView::~CTextView()
{
    m_rows.clear();
    m_globalSettings.reset();
    delete m_engine;
    m_engine = nullptr;
}

// The base class registers its own names first. Events bound with the _ARGS form have handlers
// that take the argument map; the plain form is for handlers without parameters.
void CTextView::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "font-name", attrFontName);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "is-paragraph-hoverable", attrIsParagraphHoverable);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "is-paragraph-selectable", attrIsParagraphSelectable);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "is-text-wrapped", attrIsTextWrapped);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "line-height-modifier", attrLineHeightModifier);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "max-text-height", attrMaxTextHeight);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "paragraph-hover-color", attrParagraphHoverColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "paragraph-select-color", attrParagraphSelectColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "paragraph-select-text-color", attrParagraphSelectTextColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "paragraph-spacing", attrParagraphSpacing);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-select-color", attrTextSelectColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-alignment", attrTextAlignment);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-alignment-v", attrTextAlignmentV);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-color", attrTextColor);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-color1", attrTextColor1);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "text-color2", attrTextColor2);
    ULM_BIND_ATTR(record, kHeaderUnit, CTextView, "title", attrTitle);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CTextView, "auto-click", onAutoClick);
    ULM_BIND_EVENT(record, kHeaderUnit, CTextView, "copy", onCopy);
    ULM_BIND_EVENT(record, kHeaderUnit, CTextView, "cursor-timer", onCursorTimer);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CTextView, "editbox-text-changed", onEditboxTextChanged);
    ULM_BIND_EVENT(record, kHeaderUnit, CTextView, "editbox-timer", onEditboxTimer);
    ULM_BIND_EVENT(record, kHeaderUnit, CTextView, "paste", onPaste);
    ULM_BIND_EVENT(record, kHeaderUnit, CTextView, "text-source-update", onTextSourceUpdate);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CTextView, "virtual-keyboard-press", onVirtualKeyboardPress);
}

// ---- Initialisation

CError* CTextView::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    m_disabledParagraphOpacity = getAttrDouble("disabled-paragraph-opacity");
    m_separator = getAttrString("separator-char");
    m_paintRect = 1;
    m_acceptEnter = getAttrBool("is-accept-enter");
    m_editBoxOnDoubleClick = getAttrBool("is-editbox-on-dblclick");
    // Double-click editing wins: a single click then only selects.
    m_editBoxOnSingleClick = !m_editBoxOnDoubleClick && getAttrBool("is-editbox-on-singleclick");
    m_editBoxOnClick = !m_editBoxOnDoubleClick && getAttrBool("is-editbox-on-click");
    m_selectAllOnFocus = getAttrBool("is-select-all-on-focus");
    m_keyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    m_sendSameResult = getAttrBool("do-send-same-result");
    m_updateWhenFocused = getAttrBool("do-update-when-focused");
    m_maxParagraphLength = getAttrInt("max-paragraph-length");

    const CString& group = getAttrString("tab-group");
    if (!group.isEmpty() && getRootCView())
    {
        m_tabGroupPath = textfield::tabGroupPath(group);
        if (CError* error = textfield::joinTabGroup(*this, m_tabGroupPath, kUnit))
            return error;
    }

    m_caretRect = addDrawRegion();
    m_hoverBarRect = addDrawRegion();
    m_selectedBarRect = addDrawRegion();
    for (int32_t& region : m_selectionRect)
        region = addDrawRegion();

    // A repeated init replaces the engine instead of leaking the old one; the first time this
    // deletes null.
    delete m_engine;
    m_engine = new CTextWrapper(this);
    // What a new engine starts with.
    m_textAlignment = CTextWrapper::kAlignCenter;
    // attrTextAlignment and attrTextAlignmentV pass a value on only when it differs from the copy
    // kept here. The copies must therefore match the new engine, or the first setting could be
    // taken for no change and lost.
    m_topAligned = 1;
    for (double& border : m_innerBorder)
        border = 0.0;
    m_availableHeight = 0.0;
    m_engine->setPassword(getAttrBool("is-password"));
    m_engine->setReadOnly(getAttrBool("is-read-only"));
    m_engine->setAcceptChars(getAttrString("accept-chars"));
    m_engine->setActiveParagraphPrefix(getAttrString("active-paragraph-prefix"));
    m_engine->setAllowNoParagraphs(getAttrBool("allow-no-paragraphs"));
    m_wrapped = getAttrBool("is-text-wrapped");
    m_engine->setWrapped(m_wrapped);
    // Only text that is not edited is cut short: an edited row keeps every character the caret can reach.
    m_engine->setEllipsized(getAttrBool("is-text-ellipsized") && getAttrBool("is-read-only"));
    m_engine->setMaxParagraphLength(m_maxParagraphLength);
    // A message that names a file shows all of its path, broken where it must be.
    m_engine->setLongWordsBroken(getAttrBool("is-long-word-broken"));
    m_maxWindowHeight = getAttrDouble("max-window-height");

    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_globalSettings.isRequired = true;

    // Stays null for a view whose paragraphs cannot be removed; with removal on, a missing set or
    // glyph makes init fail.
    m_removeGlyph = nullptr;
    if (getAttrBool("is-paragraph-removable"))
    {
        CImageSetObject* setObject = nullptr;
        if (CError* error = findObjectByAttr(setObject, CString("remove-paragraph-image-set"), false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        CImageSet* set = setObject ? setObject->getImageSet() : nullptr;
        if (!set)
            return ULM_ERROR(nullptr, kUnit, fullName,
                             "@ulmstr_CTextView_init_BadRemoveParagraphImageSet Image set not found");
        // A name the set lacks is an error here, not the set's first image.
        const SImageRange* range = set->getRanges().findValue(getAttrString("remove-paragraph-glyph"));
        // The wide index lets -1 stand for a missing name and is checked before it is narrowed: in
        // a set of 10 images, 3 is fetched, while -1 and 10 give null and the error below.
        const int64_t index = range ? int64_t(range->first) : -1;
        CImage* image = index >= 0 && index < set->getImageCount() ? set->getImage(int32_t(index)) : nullptr;
        if (!image)
            return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CTextView_init_BadRemoveGlyph Glyph not found");
        m_removeGlyph = image;
    }
    return nullptr;
}

CError* CTextView::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A borrowed set is left untouched, since renaming its slots would change it for its owner
    // too.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
    {
        set->setStateSlotName(kSlotText, getAttrString("text-color"));
        set->setStateSlotName(kSlotText1, getAttrString("text-color1"));
        set->setStateSlotName(kSlotText2, getAttrString("text-color2"));
    }
    // A view with a title shows it (attrTitle ran in postInit) and never reads a source.
    if (getAttrString("title").isEmpty())
        if (CError* error = connectTextSource())
            return ULM_ERROR_PASS(error, kUnit, fullName);

    const int32_t items = getAttrInt("max-item-count");
    if (items > 0 && m_engine)
    {
        m_engine->update();
        const double scale = getVisualScale();
        // Rows and the gaps between them in window pixels, then back to unscaled pixels; the spacing is an
        // unscaled setting and is scaled like the rows.
        const double rows = double(items + 1) * (m_engine->getFontAscent() + m_engine->getFontDescent());
        const double gaps = double(items) * getAttrDouble("paragraph-spacing") * scale;
        // With 5 items, rows of 20 window pixels, a spacing of 2 and a scale of 2, rows are 6 * 20
        // = 120 and gaps 5 * 2 * 2 = 20, so the limit is 140 / 2 = 70. It goes in as an attribute,
        // whose bound handler is attrMaxTextHeight.
        if (CError* error = setAttrDouble(CString("max-text-height"), (rows + gaps) / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }

    if (m_engine)
    {
        m_engine->selectParagraph(getAttrInt("selected-paragraph"));
        // Read back from the engine rather than from the attribute, so the remembered index is the
        // one the engine took.
        m_rememberedSelection = m_engine->getSelectedParagraph();
    }
    m_scrollDeadline = getCurrentTime() + 1.0;
    queueContentUpdate();
    return nullptr;
}

// ---- Tab groups

void CTextView::detachFromParent()
{
    // Comes before the base call because the list is looked up through the root view, which a
    // detached view may no longer reach. A view without a group has an empty path and nothing to
    // remove.
    textfield::leaveTabGroup(*this, m_tabGroupPath);
    CView::detachFromParent();
}

// ---- Attribute handlers

CError* CTextView::attrFontName(CAttribute& value)
{
    // Looks the font up by name, gives it to the engine and measures the content again, as text
    // size depends on the font. The name already in use returns at once; an empty or unknown name
    // is an error and the old font stays.
    const CString name = value.getString();
    if (name.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    if (name == m_fontName)
        return nullptr;
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    // The name is kept only once it names a font, so that assigning a failing name again fails again.
    if (!font)
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CTextView_attrFontName_NoFont Font '%1' not found.",
                         name);
    if (CError* error = m_engine ? m_engine->setFontObject(font) : nullptr)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_fontName = name;
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttribute& value)
{
    if (m_engine)
        m_engine->setParagraphHoverable(boolOf(value));
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttribute& value)
{
    if (m_engine)
        m_engine->setParagraphSelectable(boolOf(value));
    return nullptr;
}

// init already gave the engine its first value, so only a change is passed on. It is kept in
// m_wrapped too, because isWrapped answers from there.
CError* CTextView::attrIsTextWrapped(CAttribute& value)
{
    const bool wrapped = boolOf(value);
    if (wrapped == m_wrapped)
        return nullptr;
    m_wrapped = wrapped;
    if (m_engine)
        m_engine->setWrapped(wrapped);
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttribute& value)
{
    m_lineHeightModifier = doubleOf(value);
    if (m_engine)
        m_engine->setLineHeightModifier(m_lineHeightModifier);
    return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttribute& value)
{
    if (m_engine)
        m_engine->setParagraphSpacing(doubleOf(value));
    return nullptr;
}

// The limit is not handed to the engine: it is stored, and the queued area update lets the layout
// take it into account.
CError* CTextView::attrMaxTextHeight(CAttribute& value)
{
    m_maxTextHeight = doubleOf(value);
    queueAreaUpdate();
    return nullptr;
}

// Serves all the colour handlers. A slot takes a colour name, not a colour value. The repaint is
// asked for even when the set is borrowed and stays unchanged.
void CTextView::setColorSlot(int32_t slot, CAttribute& value)
{
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        set->setStateSlotName(slot, value.getString());
    invalidate();
}

CError* CTextView::attrParagraphHoverColor(CAttribute& value)
{
    setColorSlot(kSlotHover, value);
    return nullptr;
}

CError* CTextView::attrParagraphSelectColor(CAttribute& value)
{
    setColorSlot(kSlotSelect, value);
    return nullptr;
}

CError* CTextView::attrParagraphSelectTextColor(CAttribute& value)
{
    setColorSlot(kSlotSelectText, value);
    return nullptr;
}

CError* CTextView::attrTextSelectColor(CAttribute& value)
{
    setColorSlot(kSlotTextSelect, value);
    return nullptr;
}

CError* CTextView::attrTextColor(CAttribute& value)
{
    setColorSlot(kSlotText, value);
    return nullptr;
}

CError* CTextView::attrTextColor1(CAttribute& value)
{
    setColorSlot(kSlotText1, value);
    return nullptr;
}

CError* CTextView::attrTextColor2(CAttribute& value)
{
    setColorSlot(kSlotText2, value);
    return nullptr;
}

// Any keyword other than "left", "right" or "justify", the empty text included, means centred. The
// engine is told and the view repainted only on a change, so "center" on a new view does nothing.
CError* CTextView::attrTextAlignment(CAttribute& value)
{
    const CString& keyword = value.getString();
    const uint32_t alignment = keyword == "left"      ? CTextWrapper::kAlignLeft
                               : keyword == "right"   ? CTextWrapper::kAlignRight
                               : keyword == "justify" ? CTextWrapper::kAlignJustify
                                                      : CTextWrapper::kAlignCenter;
    if (m_engine && alignment != m_textAlignment)
    {
        m_textAlignment = alignment;
        m_engine->setTextAlignment(alignment);
        invalidate();
    }
    return nullptr;
}

// Only the exact word "top" gives 1, anything else gives 0. A new view starts at 1, so "top"
// changes nothing there.
CError* CTextView::attrTextAlignmentV(CAttribute& value)
{
    const uint32_t top = value.getString() == "top" ? 1 : 0;
    if (m_engine && top != m_topAligned)
    {
        m_topAligned = top;
        m_engine->setTopAligned(top);
        invalidate();
    }
    return nullptr;
}

// Replaces the engine's paragraphs with the one given text, then resizes, repaints and reports.
// While the user is editing, a new title is dropped unless "do-update-when-focused" is set, so
// that it cannot overwrite what is being typed.
CError* CTextView::attrTitle(CAttribute& value)
{
    if (!m_engine || (isEditing && !m_updateWhenFocused))
        return nullptr;
    const CString text = value.getString();
    // An unchanged title causes no repaint and no event. With two or more paragraphs the text is
    // replaced in any case, since a match with the first one alone does not make the content
    // equal.
    if (m_engine->getParagraphCount() < 2 && text == m_engine->getParagraph(0).text)
        return nullptr;
    m_title = text;
    // A selection made in the old text (a double click on a name shown) would stay over the new one.
    if (!isEditing)
        m_engine->removeCaret();
    m_engine->clearParagraphs();
    m_engine->addParagraph(m_title);
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    if (isEditing)
        m_engine->selectAll(true);
    // Sent once the paragraphs and the size are in place, so that a receiver reading the view
    // finds the new title.
    if (CError* error = sendEvent(CString("title-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Edits

CError* CTextView::onTextChanged()
{
    if (CError* error = sendEvent(CString("text-changed")))
        return ULM_ERROR_PASS(error, kHeaderUnit, getFullName());
    return nullptr;
}

// ---- Operations other classes call

CError* CTextView::requestKeyFocus(const CString& viewPath, bool isTab)
{
    return textfield::requestKeyFocus(*this, viewPath, isTab, kUnit);
}

// Works in two steps. With ask and a configured event it only runs that event on the target and
// stores nothing. Without ask, or without such an event, it records the paragraph and the request
// and queues an area update.
CError* CTextView::checkEditBoxRename(int32_t paragraph, bool ask)
{
    const CString& event = getAttrString("editbox-can-rename-event");
    if (ask && !event.isEmpty())
    {
        // The target grants the edit by calling again without asking.
        const CString& targetPath = getAttrString("editbox-can-rename-target");
        CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath);
        if (target)
            if (CError* error = target->runEvent(event))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    m_pendingEditParagraph = paragraph;
    m_editBoxRequested = true;
    queueAreaUpdate();
    return nullptr;
}

// Can be called with no box open: the state is reset and "editbox-hidden" is sent all the same.
void CTextView::closeEditBox()
{
    if (!m_editBoxPath.isEmpty())
        if (CObject* box = findObject(m_editBoxPath))
        {
            // The listener goes first, while the box still exists and its read-out path can be
            // resolved, so that no text change from a closing box arrives here.
            unlistenObject(resolvePathName(m_editBoxPath + ".readout"), CString("editbox-text-changed"));
            box->releaseChildBridged();
        }
    m_editBoxPath = CString();
    m_editedParagraph = -1;
    invalidate();
    if (CError* error = sendEvent(CString("editbox-hidden")))
    {
        // The method returns nothing, so the error ends here and must be deleted after logging.
        CError::log(error);
        delete error;
    }
}

// Moves the selection to the nearest valid index: with 3 paragraphs, 5 becomes 2, -1 becomes 0 and
// 1 stays. With no paragraphs the target is -1.
CError* CTextView::setSelectedParagraph(bool notify)
{
    if (!m_engine)
        return nullptr;
    m_engine->update();
    const int32_t count = m_engine->getParagraphCount();
    const int32_t current = m_engine->getSelectedParagraph();
    const int32_t target = count == 0 ? -1 : current < 0 ? 0 : current < count ? current : count - 1;
    // An index that stays the same still goes on when its paragraph is disabled, so the event and
    // the selection are repeated for it.
    if (target == current && !m_engine->getParagraph(target).isDisabled)
        return nullptr;
    if (notify)
        if (CError* error = sendEvent(CString("selected-paragraph-changed")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_engine->selectParagraph(target);
    return nullptr;
}

// For another object the base class does all the work. For the view itself, given as null or this,
// the engine's layout lines follow the caller's, in a local copy because extraLines is const.
CError* CTextView::writeDebugXml(CObject* object, int32_t depth, const CPtrArray<CString>* extraLines)
{
    if (object && object != this)
        return CView::writeDebugXml(object, depth, extraLines);
    CPtrArray<CString> lines;
    if (extraLines)
        lines = *extraLines;
    if (m_engine)
        m_engine->dumpLayout(lines);
    if (CError* error = CView::writeDebugXml(object, depth, &lines))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Owner services for the engine

void CTextView::queueAreaUpdate()
{
    // A view that is not yet in a layout network has nothing to update, so the request is dropped
    // without an error.
    if (!area || !area->network())
        return;
    // The handler runs in the next layout pass even when the area's rectangles stay as they are.
    area->setResultsStale(true);
    area->network()->queueUpdate(area);
}

void CTextView::queueContentUpdate()
{
    if (area && area->network())
        area->network()->requestContentUpdate(area);
}

// Gives the engine, through CTextWrapperOwner, a way to the private queueAreaUpdate.
void CTextView::requestTextAreaUpdate()
{
    queueAreaUpdate();
}

void CTextView::invalidateTextRect(const CViewRect& rect)
{
    invalidateRect(SViewRect{rect.x, rect.y, rect.w, rect.h});
}

} // namespace ulm
