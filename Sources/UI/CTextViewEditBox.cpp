// The text view's in-place edit box: a temporary child over the edited paragraph whose field (".readout") takes
// the key focus and reports back when it loses it; the edit delay after a click on the selected paragraph; the
// "copy" and "paste" events.
#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CKeyFocus.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

using namespace windowinput;

namespace {

constexpr const char* kUnit = "UI/CTextView";

// Four decimals, rounded half away from zero.
CString fourDecimals(double value)
{
    return formatFixedPoint(int64_t(roundHalfAway(value * 10000.0)), 4);
}

// The view's own setting, or the fallback setting when it says "inherit".
const CString& inherited(const CObject& view, const char* name, const char* fallback)
{
    const CString& own = view.getAttrString(name);
    return own == "inherit" ? view.getAttrString(fallback) : own;
}

} // namespace

CError* CTextView::openEditBox()
{
    const CString& fullName = getFullName();
    closeEditBox();
    // A view without an edit box template has nothing to open.
    const CString& tag = getAttrString("editbox-popup-tag");
    if (!m_engine || tag.isEmpty())
        return nullptr;
    const int32_t paragraph = m_pendingEditParagraph < 0 ? m_engine->getSelectedParagraph() : m_pendingEditParagraph;
    m_shownParagraph = paragraph;
    m_rememberedSelection = paragraph;
    if (CError* error = scrollToSelection(1.0))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_editedParagraph = paragraph;

    m_engine->update();
    const TextParagraph& row = m_engine->getParagraph(paragraph);
    CAttributeMap attrs;
    attrs.getOrAdd("accept-chars").setLiteralString(getAttrString("accept-chars"));
    const CString& keyboard = getAttrString("virtual-keyboard-tag");
    attrs.getOrAdd("virtual-keyboard-tag").setString(keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
    attrs.getOrAdd("max-paragraph-length").setInt(m_maxParagraphLength);
    attrs.getOrAdd("paragraph-index").setInt(paragraph);
    attrs.getOrAdd("placement").setString(getAttrString("editbox-placement"));
    attrs.getOrAdd("placement-match").setString(fullName);
    attrs.getOrAdd("readout-placement").setString(getAttrString("editbox-readout-placement"));
    attrs.getOrAdd("readout-placement-match").setString(fullName);
    attrs.getOrAdd("tab-group").setString(getAttrString("tab-group"));
    attrs.getOrAdd("text-alignment").setString(inherited(*this, "editbox-text-alignment", "text-alignment"));
    attrs.getOrAdd("text-alignment-v").setString(inherited(*this, "editbox-text-alignment-v", "text-alignment-v"));
    attrs.getOrAdd("temp-editbox-owner").setString(fullName);
    // Paragraph texts are outside text (preset names): never expanded.
    attrs.getOrAdd("title").setLiteralString(row.text);
    attrs.getOrAdd("z-index").setInt(getAttrInt("z-index") + 10000);
    if (getAttrBool("is-editbox-full"))
    {
        attrs.getOrAdd("width").setString(CString("100%"));
        attrs.getOrAdd("height").setString(CString("100%"));
    }
    else
    {
        const double scale = getVisualScale();
        const double left = area ? area->value(kVarInnerLeft) / scale : 0.0;
        attrs.getOrAdd("outer-border")
            .setString(CString("L") + fourDecimals(left) + CString(" T") + fourDecimals(row.top / scale));
        attrs.getOrAdd("width").setString(CString("compact"));
        attrs.getOrAdd("height").setString(CString("compact"));
    }

    CObject* box = nullptr;
    if (CError* error = createChild(box, tag, CString("temp-editbox"), true, &attrs,
                                    nullptr))
    {
        if (box)
            box->destroy();
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    m_editBoxPath = box->getFullName();
    const CString field = m_editBoxPath + ".readout";
    // The field shows the paragraph's text as it is, whatever its template makes of the box's "title".
    if (CObject* readout = findObject(field))
        if (CError* error = readout->setAttrLiteral(CString("title"), row.text, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    listenObject(field, CString("editbox-text-changed"), CString("editbox-text-changed"));
    if (CError* error = requestKeyFocus(field, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_engine->hover(false, -1.0, -1.0);
    invalidate();
    if (CError* error = sendEvent(CString("editbox-shown")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onEditboxTextChanged(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    m_clickConsumed = true;
    closeEditBox();
    if (argBool(arguments, "is-cancelled") || !m_engine)
        return nullptr;
    CString text = argString(arguments, "text");
    if (text.isEmpty())
        text = getAttrString("editbox-empty-value");
    const int32_t index =
        m_editBoxOnDoubleClick || m_editBoxOnSingleClick ? 0 : argInt(arguments, "paragraph-index");
    if (m_engine->getParagraph(index).text == text)
        return nullptr;
    m_engine->setParagraphText(index, text);
    if (CError* error = updateContentSize())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = onTextChanged())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    invalidate();
    if (CError* error = updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CAttributeMap report;
    report.getOrAdd("paragraph-index").setInt(index);
    if (CError* error = sendEvent(CString("paragraph-text-changed"), report))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CTextView::deleteEditDelayTimer(bool fromItsTick)
{
    if (!m_editDelayTimer)
        return;
    unlistenObject(m_editDelayTimer->getFullName(), CString("tick"));
    // A timer that is still sending its tick goes later.
    if (fromItsTick)
        m_editDelayTimer->releaseChildBridged();
    else
        m_editDelayTimer->destroy();
    m_editDelayTimer = nullptr;
}

CError* CTextView::onEditboxTimer()
{
    deleteEditDelayTimer(true);
    // A question opened since the click, or a press elsewhere, a field or a window: the rename that click asked
    // for is overtaken, and what the user types is for what they turned to.
    if (const CWindowRenderer* window = getWindowRenderer(); window && window->isBlocked())
        return nullptr;
    if (CKeyFocus::instance().interruptions() != m_editDelayMark)
        return nullptr;
    if (CError* error = checkEditBoxRename(-1, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::onCopy()
{
    if (!m_engine)
        return nullptr;
    m_engine->selectAll(false);
    m_engine->copy();
    m_engine->collapseSelection(true);
    return nullptr;
}

CError* CTextView::onPaste()
{
    if (!m_engine)
        return nullptr;
    m_engine->showCaret(true, true);
    m_engine->deleteSelection(true);
    m_engine->paste();
    m_engine->removeCaret();
    if (CError* error = onTextChanged())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
