// "ui:param-group-selector": the channel group the editor shows and edits, announced by "group-change" with
// "index" whenever it changes.
//
// The choice combines the wanted group, held by the declared UI parameter ".ui-param-group" while it is usable
// (its plain value rounded) or else by the selector ("group-index", updateGroups), with the groups that exist:
// the value list named by "active-groups-list", whose item texts end in ";" and the group number counted from
// 1. A wanted group that is not listed gives way to the first listed group.
//
// Announcements follow "group-index", a change of the UI parameter, "values-changed" of the list and
// "update-group-count" of the interface client named by "interface-client". Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CAudioInterfaceClient;
class CValueList;

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CParamGroupSelector();
    ~CParamGroupSelector() override;

    // Declares ".ui-param-group" and binds the client and the list.
    [[nodiscard]] CError* init() override;
    // Resolves the list, sends "group-selector-ready".
    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] virtual CError* attrGroupIndex(CAttribute& value);
    [[nodiscard]] virtual CError* onUpdateGroupCount();

    // The group being edited (0-based); a negative wanted group is returned as it is.
    int32_t getActiveGroup();
    // The distinct listed groups in list order, negative ones left out.
    void getGroup(CArray<int32_t>& out);
    // Makes group the wanted one: through the UI parameter when it is usable, else stored and announced.
    [[nodiscard]] CError* updateGroups(int32_t group);
    // "group-change" when the active group differs from the one last announced.
    [[nodiscard]] CError* notifyGroupChange();

    // The number after the last ";" minus 1 (an empty or unreadable number counts as 0); 0 without ";".
    static int32_t parseGroupIndex(const CString& text);
    // The text before the last ";", or the whole text.
    static CString getGroupLabel(const CString& text);

    int32_t getGroupParamIndex() const noexcept { return m_groupParamIndex; }
    int32_t getLastNotifiedGroup() const noexcept { return m_lastNotifiedGroup; }
    int32_t getStoredGroup() const noexcept { return m_storedGroup; }

protected:
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;

private:
    // The declared UI parameter while the selector is active, else null.
    CUIParam* groupParam() const;

    int32_t m_lastNotifiedGroup = -1;
    int32_t m_storedGroup = -1;
    int32_t m_groupParamIndex = -1;
    CTarget<CAudioInterfaceClient*> m_client;
    CTarget<CValueList*> m_list;
};

} // namespace ulm
