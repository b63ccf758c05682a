// One undo step shared by every UI parameter that an edit gesture touches. The list holds one open undo id of the
// interface client; each UI parameter that joins sends its changes under that id instead of one of its own. The
// end of the edit submits the step with a label made of the parameters that really changed and the channel groups
// they changed in ("Gain change (A) (B)"), or drops it when nothing changed, and opens the next id at once.
//
// Members are referenced, not owned, and only from their add to the next submit, clear or cancel. The owner
// calls close before the client goes away so that no step stays pending on the audio side. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CAudioInterfaceClient;
class CUIParam;

class CUIParamList
{
public:
    static constexpr uint32_t kNoUndo = 0xFFFFFFFFu;

    CUIParamList() = default;
    CUIParamList(const CUIParamList&) = delete;
    CUIParamList& operator=(const CUIParamList&) = delete;

    // Keeps the client and opens the shared id.
    void start(CAudioInterfaceClient* client);
    // Joins a UI parameter with a bridge to the shared step (once).
    void add(CUIParam* uiParam);
    // Submits the step labelled by buildLabel(label), or removes it when no member changed anything; the
    // members leave and a new id is opened.
    void submit(const CString& label);
    // submit with an empty label; the next id is opened with flag 1.
    void finish();
    // Replaces the open id by one opened with flag.
    void restart(uint32_t flag);
    // The members leave without a submit.
    void clear();
    // Drops the open step, the members leave, and a new id is opened and returned.
    uint32_t cancel();
    // The owner's teardown: removes the open id; the members leave. start opens the next.
    void close();

    // The label of a submit: the first group's first changed name + " change" (or text, when given and the
    // first group changed several), then " (<group>)" per group unless every member is shared by all groups.
    CString buildLabel(const CString& text) const;

    uint32_t getUndoId() const noexcept { return m_undoId; }
    bool isAllGroupsOnly() const noexcept { return m_isAllGroupsOnly; }
    const CArray<CUIParam*, 8>& getMembers() const noexcept { return m_uiParams; }
    // Group name -> visual names of the parameters changed in that group, as the last submit found them.
    const CMap<CString, CPtrArray<CString>>& getChangedNames() const noexcept { return m_changedNames; }

private:
    // Opens a new id, without touching the one open now.
    void open(uint32_t flag);
    // Removes the open id when there is one.
    void removeOpen();
    // The members' bridges leave the shared id; the members are forgotten.
    void detachMembers();

    CArray<CUIParam*, 8> m_uiParams;
    CAudioInterfaceClient* m_client = nullptr;
    CMap<CString, CPtrArray<CString>> m_changedNames;
    bool m_isAllGroupsOnly = true;
    uint32_t m_undoId = kNoUndo;
};

} // namespace ulm
