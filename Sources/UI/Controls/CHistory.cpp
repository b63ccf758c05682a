/*
 * Mirrors the undo history held by an audio interface client into a value list and two buttons,
 * and turns clicks and popup choices into position requests. State comes in through
 * onHistoryChange, which copies labels and position and works out which buttons are disabled.
 * Requests go out through moveTo, which changes nothing on screen; the view follows with the next
 * "history-change". initChilds finds the child views before it binds the client, and deinit drops
 * the client before it clears their pointers.
 */
#include "UI/Controls/CHistory.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CHistory";
constexpr const char* kHeaderUnit = "UI/Controls/CHistory.h";

} // namespace

CObject* CHistory::create()
{
    return new CHistory;
}

CHistory::CHistory() = default;

CHistory::~CHistory()
{
    m_client.reset();
}

void CHistory::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CHistory, "history-change", onHistoryChange);
    ULM_BIND_EVENT(record, kHeaderUnit, CHistory, "redo-clicked", onRedoClicked);
    ULM_BIND_EVENT(record, kHeaderUnit, CHistory, "undo-clicked", onUndoClicked);
}

CError* CHistory::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_redoButton, CString(".button-redo")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_undoButton, CString(".button-undo")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = findObjectChecked(m_list, CString(".history-list")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Without the attribute m_selectButton stays null, which onHistoryChange allows; it does need
    // the other three children.
    if (getAttrBool("is-log-enabled"))
        if (CError* error = findObjectChecked(m_selectButton, CString(".button-select")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    m_client.init(this, CString(), CString("history-change"), nullptr, CString("interface-client"));
    m_client.addEventHandler(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

void CHistory::deinit()
{
    m_client.reset();
    // Null pointers also stop a late event: onHistoryChange returns at once when the list or
    // either step button is missing.
    m_undoButton = m_selectButton = m_redoButton = nullptr;
    m_list = nullptr;
    CView::deinit();
}

CError* CHistory::onHistoryChange()
{
    CAudioInterfaceClient* client = m_client.resolve();
    if (!client || !m_list || !m_undoButton || !m_redoButton)
        return nullptr;
    const CString& fullName = getFullName();
    // The labels are stored as the audio side sent them.
    if (CError* error = m_list->setValues(client->getHistoryLabels()))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const uint32_t position = client->getHistoryPosition();
    // kNoPosition reaches the button as -1 through the cast.
    if (m_selectButton)
        if (CError* error = m_selectButton->setAttrInt(CString("selected-item"), int32_t(position), true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    const int64_t count = m_list->getCount();
    // Both stay disabled for an empty history or an unknown position. With 3 entries, position 0
    // disables undo, position 2 disables redo (2 + 1 >= 3) and position 1 leaves both enabled.
    bool redoDisabled = true;
    bool undoDisabled = true;
    if (count != 0 && position != kNoPosition)
    {
        redoDisabled = int64_t(position) + 1 >= count;
        undoDisabled = position == 0;
    }
    if (CError* error = m_redoButton->setAttrInt(CString("is-disabled"), redoDisabled ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = m_undoButton->setAttrInt(CString("is-disabled"), undoDisabled ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CHistory::moveTo(int64_t position)
{
    CAudioInterfaceClient* client = m_client.resolve();
    // The click handlers rely on this check and may pass a position one step past either end: with
    // 3 entries, -1 and 3 are dropped here. The parameter is signed and 64 bits wide so that -1
    // stays negative.
    if (!client || position < 0 || position >= int64_t(client->getHistoryLabels().count()))
        return;
    client->setUndoHistoryPos(uint32_t(position));
}

CError* CHistory::onUndoClicked()
{
    // Without a current position there is nothing to step from, so no move is tried.
    if (CAudioInterfaceClient* client = m_client.resolve(); client && client->getHistoryPosition() != kNoPosition)
        moveTo(int64_t(client->getHistoryPosition()) - 1);
    return nullptr;
}

CError* CHistory::onRedoClicked()
{
    if (CAudioInterfaceClient* client = m_client.resolve(); client && client->getHistoryPosition() != kNoPosition)
        moveTo(int64_t(client->getHistoryPosition()) + 1);
    return nullptr;
}

CError* CHistory::onPopupResult(CAttributeMap& arguments)
{
    CAttribute* index = arguments.find("index");
    moveTo(index ? index->getInt(0) : 0);
    return nullptr;
}

} // namespace ulm
