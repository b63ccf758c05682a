// The text view's mouse side: paragraph hover and selection, double clicks, the results a paragraph list sends
// when it serves as a pop-up list, sub-lists of dynamic lists, the click that closes a pop-up, the delayed click
// that opens an edit box, removal of list entries through the glyph, auto-click and the wheel.
#include <algorithm>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CDynList.h"
#include "UI/CKeyFocus.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

using namespace windowinput;

namespace {

// Turns mouse events into hover, selection, pick results, sub-lists and edit boxes on top of the
// text engine. A press leaves its outcome in m_pressed, m_removeGlyphPressed and m_clickConsumed,
// and the next release acts on them: it removes the hovered entry, or selects a paragraph and then
// opens a sub-list or sends the result. Moves and presses refresh m_overRemoveGlyph, by which a
// press decides whether it hit the glyph. A failing command or event ends its handler early and
// the error goes to the caller.
constexpr const char* kUnit = "UI/CTextView";

} // namespace

CError* CTextView::onMouseEnter()
{
    if (CError* error = setStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = runCommand(CString("mouse-enter"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::onMouseExit()
{
    // Its commands may destroy this view: it goes once the exit is over.
    CDestroyGuard guard(this);
    if (CError* error = unsetStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = runCommand(CString("mouse-exit"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The commands above may have ended the view, in which case the engine is left alone.
    if (isGoing())
        return nullptr;
    if (m_engine)
        m_engine->hover(false, -1.0, -1.0);
    return nullptr;
}

CError* CTextView::onMouseTopExit()
{
    // Just the hover is dropped here; the hover state and the exit commands belong to onMouseExit.
    if (m_engine)
        m_engine->hover(false, -1.0, -1.0);
    return nullptr;
}

CError* CTextView::onMouseMove(CAttributeMap& arguments)
{
    // A real move replaces the position stored by a removal; otherwise preparePaint would put the
    // hover back to the old place.
    pendingHoverX = 0.0;
    pendingHoverY = 0.0;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    if (m_engine)
    {
        const int32_t before = m_engine->getHoveredParagraph();
        // The button counts as held only if the press began in this view, so a drag coming in from
        // elsewhere is a plain hover.
        m_engine->hover(m_pressed && argBool(arguments, "is-button-l"), x, y);
        // The window is told on a change of row, not on each move, so small movements within a row
        // do not restart the auto-click.
        if (m_engine->getHoveredParagraph() != before)
            if (CObject* window = findWindowObject())
                if (CError* error = window->runEvent(CString("reset-auto-click")))
                    return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    updateRemoveHover(x, y);
    if (CError* error = runCommand(CString("mouse-move"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CTextView::updateRemoveHover(double x, double y)
{
    // Both flags are cleared, so that a later release cannot take the removal path without a
    // glyph.
    if (!m_removeGlyph || !m_engine)
    {
        m_overRemoveGlyph = false;
        m_removeGlyphPressed = false;
        return;
    }
    // The glyph sits at the end of the hovered row's bar, which follows the hover.
    updateHighlightRects();
    // Placement alone is enough for the hit test; the drawing record is made in preparePaint.
    prepareRemoveGlyph(false);
    const CIntRect& r = m_removePlace;
    const double* total = lastTotalRect();
    // The mouse position is relative to the content, the glyph's place is in window pixels, so the
    // content origin is added.
    const int64_t px = int64_t(roundHalfAway(total[0] + x));
    const int64_t py = int64_t(roundHalfAway(total[1] + y));
    // A margin of 4 units around the glyph, scaled: 6 pixels at a scale of 1.5.
    const int64_t m = int64_t(roundHalfAway(getVisualScale() * 4.0));
    // A glyph at x 100, 12 wide, with a margin of 4 is hit from 96 to 115. A width of 0 means no
    // glyph is placed.
    const bool over = r.w > 0 && r.x - m <= px && r.y - m <= py && r.x + m + r.w > px && r.y + m + r.h > py;
    if (over != m_overRemoveGlyph)
    {
        m_overRemoveGlyph = over;
        m_engine->invalidateParagraph(m_engine->getHoveredParagraph());
    }
}

CError* CTextView::onMousePress(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    bool doubleClick = argBool(arguments, "is-double-click");
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    // Done before the tests below, which rely on the glyph flag matching this press's position.
    updateRemoveHover(x, y);
    if (!m_engine)
        return nullptr;
    // On a disabled row a double click is treated as a single one, so it sends no
    // paragraph-dbl-clicked.
    if (doubleClick && (m_overRemoveGlyph || m_engine->isDisabledAt(x, y)))
    {
        // The commands then see a single click.
        doubleClick = false;
        arguments.getOrAdd("is-double-click").setInt(0);
    }
    m_pressed = true;
    if (m_overRemoveGlyph)
    {
        // The press just arms the removal, which happens on release. Returning here keeps the
        // engine's click and the mouse-press commands away from a glyph press.
        m_removeGlyphPressed = true;
        m_engine->invalidateParagraph(m_engine->getHoveredParagraph());
        return nullptr;
    }
    if (m_engine->isReadOnly())
    {
        // The edit box settings win over the double click event: paragraph-dbl-clicked is sent
        // only if a double click does not open the edit box.
        if ((!doubleClick && m_editBoxOnSingleClick) || (doubleClick && m_editBoxOnDoubleClick))
        {
            if (CError* error = checkEditBoxRename(0, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        else if (doubleClick)
        {
            // Tells the release of this double click not to start the delayed edit box. It is set
            // even when no paragraph is selected.
            m_clickConsumed = true;
            if (m_engine->getSelectedParagraph() >= 0)
                if (CError* error = sendEvent(CString("paragraph-dbl-clicked")))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    }
    m_engine->click(doubleClick, x, y);
    if (CError* error = runCommand(CString("mouse-press"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onMouseRelease(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    // Cleared before the returns below, so that no drag outlives the button.
    m_pressed = false;
    const double x = argDouble(arguments, "x");
    const double y = argDouble(arguments, "y");
    if (!m_engine || m_engine->isDisabledAt(x, y))
        return nullptr;
    // A press that began on the glyph ends here, without a selection change, result or release
    // command.
    if (m_removeGlyphPressed)
        return removeHoveredParagraph(x, y);

    const int32_t before = m_engine->getSelectedParagraph();
    m_engine->selectParagraphAt(x, y);
    const int32_t selected = m_engine->getSelectedParagraph();
    // The hovered index can lie past the last paragraph; it is turned into -1 before getParagraph
    // is asked for it.
    int32_t hovered = m_engine->getHoveredParagraph();
    if (hovered >= m_engine->getParagraphCount())
        hovered = -1;
    // True when the release hits the row that was already selected: 2 before and 2 after with an
    // enabled row hovered, but not 1 before and 2 after.
    const bool reclick =
        selected == before && selected >= 0 && hovered >= 0 && !m_engine->getParagraph(hovered).isDisabled;

    // A row that opens a sub-list is no pick: the release commands (a popup closing itself) wait for the pick.
    bool opened = false;
    // With m_sendSameResult, picking the current row again sends its result too.
    if (selected != before || m_sendSameResult)
    {
        if (CError* error = sendEvent(CString("selected-paragraph-changed")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        closeEditBox();
        const CString& resultPath = getAttrString("result-target");
        CObject* result = resultPath.isEmpty() ? nullptr : findObject(resultPath);
        // Runs even without a result target. If it opens a sub-list, both the result and the
        // release commands below are held back.
        if (CError* error = openSubList(selected, opened))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (!opened && result)
        {
            const CString& indexAttr = getAttrString("result-target-index-attr");
            // The index is stored on the target before popup-result is sent, so a handler of that
            // event can already read it.
            if (!indexAttr.isEmpty())
                if (CError* error = result->setAttrInt(indexAttr, selected, true))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
            const CString& redirectAttr = getAttrString("result-target-redirect-attr");
            // Two steps: the attribute named here is read from the result target, and its value is
            // a path resolved from that target. The object found there receives popup-result.
            const CString& redirectPath = redirectAttr.isEmpty() ? emptyString() : result->getAttrString(redirectAttr);
            CObject* redirect = redirectPath.isEmpty() ? nullptr : result->findObject(redirectPath);
            if (redirect)
            {
                CAttributeMap map;
                CDynList* list = dynamicList();
                if (list)
                {
                    CMap<CString, CString> params;
                    if (CError* error = list->getItemParams(m_listId, selected, params))
                        return ULM_ERROR_PASS(error, kUnit, fullName);
                    // Item parameters go in first, so list-id, index, text and source-popup set
                    // below win over parameters of the same name.
                    for (const auto& node : params)
                        map[node.key].setLiteralString(node.value);
                }
                // The id -1 tells the receiver that the pick did not come from a dynamic list.
                map.getOrAdd("list-id").setInt(list ? m_listId : -1);
                map.getOrAdd("index").setInt(selected);
                // Item texts come from files (preset names): passed on literally.
                map.getOrAdd("text").setLiteralString(selected >= 0 && selected < m_sourceItems.count()
                                                          ? *m_sourceItems[selected]
                                                          : m_engine->getParagraph(selected).text);
                const CView* root = getRootCView();
                map.getOrAdd("source-popup").setString(root ? root->getFullName() : CString());
                if (CError* error = redirect->runEvent(CString("popup-result"), map))
                    return ULM_ERROR_PASS(error, kUnit, fullName);
            }
        }
    }

    if (reclick && getAttrBool("is-selected-paragraph-click-cancels"))
    {
        // A row that leads to a sub-list does not close the window when clicked again.
        CDynList* list = dynamicList();
        if (!list || list->getSubListId(m_listId, selected) == -1)
            if (CError* error = runEvent(CString("close-window")))
                return ULM_ERROR_PASS(error, kUnit, fullName);
    }

    // Any waiting timer goes first, so a second click cancels the edit box that the first one had
    // scheduled.
    deleteEditDelayTimer(false);
    // The mark serves one release and is then cleared, so the next plain click can start the timer
    // again.
    if (m_clickConsumed)
        m_clickConsumed = false;
    else if (reclick && m_editBoxOnClick)
    {
        CAttributeMap attrs;
        attrs.getOrAdd("interval").setDouble(getAttrDouble("paragraph-click-edit-delay"));
        CObject* timer = nullptr;
        if (CError* error = createChild(timer, getAttrString("interval-timer-tag"), CString("editbox-timer"), false,
                                        &attrs, nullptr))
        {
            // createChild can report an error after it has set the timer; destroying it keeps a
            // half-made child from staying behind.
            if (timer)
                timer->destroy();
            return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        m_editDelayTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
        m_editDelayMark = CKeyFocus::instance().interruptions();
    }
    if (opened)
        return nullptr;
    if (CError* error = runCommand(CString("mouse-release"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::removeHoveredParagraph(double x, double y)
{
    const CString& fullName = getFullName();
    // Cleared ahead of the early return, so a removal that finds nothing to remove does not stay
    // armed.
    m_removeGlyphPressed = false;
    const int32_t hovered = m_engine->getHoveredParagraph();
    // Entries can be removed from a value list alone; with a dynamic list or child texts this ends
    // in the return below.
    CValueList* list = m_hasDynList ? nullptr : m_valueList.resolve();
    if (hovered < 0 || hovered >= m_engine->getParagraphCount() || !list)
        return nullptr;

    double width = 0.0, h0 = 0.0;
    // The scroll offset is a fraction of the text height, so it is turned into pixels while the
    // old height still holds.
    m_engine->getTextSize(width, h0);
    const bool scrollable = isScrollable && area;
    const double pixels = (scrollable ? area->value(kVarOffsetY) : 0.0) * h0;

    CPtrArray<CString> values(list->getValues());
    if (hovered < values.count())
        values.removeAt(hovered);
    // The selection follows its paragraph: with 5 selected, removing 3 makes it 4, removing 5
    // makes it -1, and with 2 selected nothing changes. This precedes the removal because the
    // indexes refer to the old rows.
    const int32_t selected = m_engine->getSelectedParagraph();
    if (selected == hovered)
        m_engine->selectParagraph(-1);
    else if (selected > hovered)
        m_engine->selectParagraph(selected - 1);
    // The row leaves the engine before the values are set, so an update caused by setValues can
    // find the remaining texts already in place.
    m_engine->removeParagraph(hovered);
    m_engine->hover(false, -1.0, -1.0);
    if (CError* error = list->setValues(values))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    double h1 = 0.0;
    m_engine->getTextSize(width, h1);
    // The same pixels as a fraction of the new height: offset 0.5 of 1000 is 500, and at height
    // 980 it becomes about 0.51. The upper limit is 1 minus the visible share, for example 0.6
    // when 0.4 is visible; an unscrollable view gets 0.
    const double q = h1 > 0.0 ? pixels / h1 : 0.0;
    const double visible = scrollable && area->hasVariable(kVarRatioY) ? area->value(kVarRatioY) : 1.0;
    if (CError* error = setAttrDouble(CString("offset-y"), q < 0.0 ? 0.0 : std::min(q, 1.0 - visible), true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const double* total = lastTotalRect();
    // Kept in window pixels until preparePaint applies it to the new layout, so the row that moved
    // under the pointer gets the hover without a mouse move.
    pendingHoverX = total[0] + x;
    pendingHoverY = total[1] + y;
    return nullptr;
}

CError* CTextView::openSubList(int32_t item, bool& opened)
{
    // Set first, so the early returns all report that nothing was opened.
    opened = false;
    CDynList* list = dynamicList();
    if (!list)
        return nullptr;
    const CString& fullName = getFullName();
    CAttributeMap none;
    // This toggle without arguments is sent for each picked item, also one without a sub-list,
    // before any new list is requested.
    if (CError* error = runEvent(CString("popup-toggle"), none))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const int32_t subList = list->getSubListId(m_listId, item);
    if (subList == -1)
        return nullptr;
    opened = true;
    CAttributeMap args;
    args.getOrAdd("popup-tag").setString(CString("ui:window-app-popup-list"));
    args.getOrAdd("is-local-popup").setInt(1);
    args.getOrAdd("is-popup-window").setInt(0);
    args.getOrAdd("is-same-width").setInt(0);
    args.getOrAdd("original-opener").setString(CString("{original-opener}"));
    // The current list id and the item form the pair from which getSubListId yields the sub-list.
    args.getOrAdd("popup-dynamic-list-parent-id").setInt(m_listId);
    args.getOrAdd("popup-dynamic-list-parent-item").setInt(item);
    // No margins of its own: the list template's, which the list it opens from has too, keep its rows level with
    // the item and clear of the frame's edges. Its current item (the program in use) is shown chosen.
    args.getOrAdd("selected-item").setInt(list->getSelectedItem(subList));
    args.getOrAdd("popup-result-target-redirect-attr").setString(CString("original-opener"));
    args.getOrAdd("popup-text-alignment").setString(CString("left"));
    args.getOrAdd("shift-x").setInt(-5);
    // The layout must be current before the row's top is read from it.
    m_engine->update();
    // Row positions are in scaled pixels, the shift in unscaled units: 90 pixels at a scale of 1.5
    // give 60.
    args.getOrAdd("shift-y").setDouble(m_engine->getRowsTop(item) / getVisualScale());
    args.getOrAdd("window-alignment").setString(CString("right"));
    if (CError* error = runEvent(CString("popup-toggle"), args))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::onAutoClick(CAttributeMap& arguments)
{
    if (!m_engine)
        return nullptr;
    const int32_t before = m_engine->getSelectedParagraph();
    m_engine->selectParagraphAt(argDouble(arguments, "x"), argDouble(arguments, "y"));
    const int32_t selected = m_engine->getSelectedParagraph();
    // An auto-click on the row already selected does nothing, so resting there does not toggle its
    // sub-list again. No result is sent in any case.
    if (selected == before)
        return nullptr;
    bool opened = false;
    if (CError* error = openSubList(selected, opened))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::onMouseReleaseR(CAttributeMap& arguments)
{
    // The right button then runs the whole left release, with results and mouse-release commands,
    // before its own commands.
    if (getAttrBool("is-right-click-selects"))
        if (CError* error = onMouseRelease(arguments))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = runCommand(CString("mouse-release-r"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CTextView::onMouseWheel(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    // Scrolling ends editing.
    if (CWindowRenderer* renderer = getWindowRenderer())
        renderer->focusHoldDeadline = 0.0;
    // Comes before the check for scrolling, so the wheel ends editing in views that cannot scroll
    // as well.
    if (CError* error = releaseKeyFocus())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!isScrollable || !m_engine || !area)
        return nullptr;
    if (CError* error = forwardWheelToScroller(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = requestViewAreaUpdate())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The rows moved under the pointer.
    SWindowPoint p;
    getMousePosition(p, false, true);
    const double* total = lastTotalRect();
    // The position is relative to the content; outside its width and height the hover stays as it
    // was.
    if (p.x >= 0.0 && p.x < total[2] && p.y >= 0.0 && p.y < total[3])
        m_engine->hover(false, p.x, p.y);
    return nullptr;
}

} // namespace ulm
