/*
 * Gathers the changes of several UI parameters under one shared undo id. start opens the id, add
 * hands it to each member's bridge, and submit or cancel closes it, releases the members and opens
 * the next. Without a client the id stays kNoUndo and nothing is sent.
 */
#include "UI/CUIParamList.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace ulm {

void CUIParamList::start(CAudioInterfaceClient* client)
{
    m_client = client;
    open(0);
}

void CUIParamList::add(CUIParam* uiParam)
{
    CParamBridge* bridge = uiParam ? uiParam->getBridge() : nullptr;
    // A second add of the same member is ignored.
    if (!bridge || m_uiParams.contains(uiParam))
        return;
    m_uiParams.add(uiParam);
    // A bridge still without information counts as per-group.
    if (!bridge->hasInfo() || !bridge->getInfo()->singleGroup)
        m_isAllGroupsOnly = false;
    bridge->setUndoGroup(int32_t(m_undoId));
}

void CUIParamList::submit(const CString& label)
{
    m_changedNames.clear();
    if (m_undoId != kNoUndo)
    {
        for (CUIParam* uiParam : m_uiParams)
        {
            CParamBridge* bridge = uiParam->getBridge();
            if (!bridge || !bridge->isChanged() || !bridge->hasInfo() || !m_client)
                continue;
            const CString& name = bridge->getInfo()->visualName;
            // The entry is created only for a member that passed the checks above, so an empty map
            // later means that nothing changed.
            CPtrArray<CString>& names = m_changedNames[m_client->getGroupName(uiParam->getGroup())];
            bool listed = false;
            for (const CString* n : names)
                listed = listed || *n == name;
            if (!listed)
                names.add(name);
        }
        if (m_client)
        {
            if (m_changedNames.isEmpty())
                m_client->removeUndoData(m_undoId);
            else
                m_client->submitUndoData(m_undoId, buildLabel(label));
        }
        m_undoId = kNoUndo;
    }
    // Must follow buildLabel, which reads m_isAllGroupsOnly: detaching resets it to true.
    detachMembers();
    open(0);
}

void CUIParamList::finish()
{
    // Empties the list first, so no member still holds the id that restart replaces.
    submit(CString());
    restart(1);
}

void CUIParamList::restart(uint32_t flag)
{
    // The replaced id would otherwise stay pending on the audio side.
    removeOpen();
    open(flag);
}

void CUIParamList::clear()
{
    // The shared id stays open, and members added later join it.
    detachMembers();
}

uint32_t CUIParamList::cancel()
{
    removeOpen();
    detachMembers();
    open(0);
    return m_undoId;
}

void CUIParamList::close()
{
    removeOpen();
    detachMembers();
}

CString CUIParamList::buildLabel(const CString& text) const
{
    CString label = text;
    if (const auto* first = m_changedNames.first())
    {
        const CPtrArray<CString>& names = first->value;
        // A single changed name replaces even a given text: "Edit" with only Gain changed becomes
        // "Gain change", while with Gain and Pan changed in the first group it stays "Edit".
        if (names.count() > 0 && (text.isEmpty() || names.count() == 1))
            label = *names[0] + " change";
    }
    if (!m_isAllGroupsOnly)
        for (const auto& entry : m_changedNames)
            label += CString(" (") + entry.key + ")";
    return label;
}

void CUIParamList::open(uint32_t flag)
{
    m_undoId = m_client ? m_client->createUndoData(CString(), flag != 0, kNoUndo) : kNoUndo;
}

void CUIParamList::removeOpen()
{
    // The id is forgotten even without a client, so a repeated call removes nothing twice.
    if (m_undoId != kNoUndo && m_client)
        m_client->removeUndoData(m_undoId);
    m_undoId = kNoUndo;
}

void CUIParamList::detachMembers()
{
    for (CUIParam* uiParam : m_uiParams)
        if (CParamBridge* bridge = uiParam->getBridge())
            bridge->setUndoGroup(CParamBridge::kNoUndo);
    m_uiParams.clear();
    m_isAllGroupsOnly = true;
}

} // namespace ulm
