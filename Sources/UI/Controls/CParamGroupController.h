// "ui:param-group-controller": acts on a set of parameters for a whole channel group at once. "copy-group-from"
// copies every listed parameter from the group whose number (counted from 1) follows the last ';' of "text"
// into the group being edited; "reset-group" returns them to their defaults there. Each is one undo step.
//
// The parameters are the bridges named by "bridge" children, in child order; an "object" child appends the
// bridges of another controller (which must stand earlier in the tree). The group being edited comes from the
// group selector named by "group-selector", the undo step from the client named by "interface-client"; when
// either is missing an operation does nothing. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace ulm {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    CParamGroupController();
    ~CParamGroupController() override;

    // Binds the client and the selector, then collects the bridge references from the children.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    // "text": the source group's number after the last ';'.
    [[nodiscard]] virtual CError* onCopyGroupFrom(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onGroupChange();
    [[nodiscard]] virtual CError* onResetGroup();

    // The paths of the bridge references, in list order.
    CPtrArray<CString> getBridgePaths() const;

private:
    // Adds a reference to the bridge at path, resolved from owner.
    void addBridge(CObject* owner, const CString& path);
    void clearBridges();
    // The client and the active group, or false (logged by the references) when either is missing.
    bool resolveTargets(CAudioInterfaceClient*& client, int32_t& group);

    CPtrArray<CTarget<CParamBridge*>> m_bridges;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CAudioInterfaceClient*> m_client;
};

} // namespace ulm
