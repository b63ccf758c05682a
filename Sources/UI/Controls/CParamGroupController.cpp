/*
 * Applies one operation, a copy or a reset, to a list of parameter bridges. initChilds builds the
 * list from the child objects, and both operations then follow one pattern: resolveTargets finds
 * the client and the active group, the client creates an undo record, the bridges make their
 * changes under its id, and the client submits it. References are resolved at each use, so a
 * bridge that cannot be found is skipped and the others still change.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CParamGroupController";
constexpr const char* kHeaderUnit = "UI/Controls/CParamGroupController.h";

// The undo step of an operation has no merge key.
constexpr uint32_t kNoMergeKey = 0xFFFFFFFFu;

} // namespace

CObject* CParamGroupController::create()
{
    return new CParamGroupController;
}

CParamGroupController::CParamGroupController() = default;

CParamGroupController::~CParamGroupController()
{
    clearBridges();
    m_groupSelector.reset();
    m_client.reset();
}

void CParamGroupController::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CParamGroupController, "copy-group-from", onCopyGroupFrom);
    ULM_BIND_EVENT(record, kHeaderUnit, CParamGroupController, "group-change", onGroupChange);
    ULM_BIND_EVENT(record, kHeaderUnit, CParamGroupController, "reset-group", onResetGroup);
}

CError* CParamGroupController::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.isRequired = true;
    for (CObject* child : getChildren())
    {
        const CString& bridgePath = child->getAttrString("bridge");
        // "bridge" wins over "object": a child with both contributes only its own bridge.
        if (!bridgePath.isEmpty())
        {
            addBridge(child, bridgePath);
            continue;
        }
        const CString& objectPath = child->getAttrString("object");
        auto* other = objectPath.isEmpty() ? nullptr : dynamic_cast<CParamGroupController*>(findObject(objectPath));
        // A controller that names itself is passed over, since it would list its own bridges
        // twice.
        if (!other || other == this)
            continue;
        // The paths are taken as they stand now. If the other controller has not yet run its
        // initChilds, its list is empty and nothing is added.
        for (const CString* path : other->getBridgePaths())
            addBridge(this, *path);
    }
    return nullptr;
}

void CParamGroupController::deinit()
{
    clearBridges();
    m_groupSelector.reset();
    m_client.reset();
    CObject::deinit();
}

void CParamGroupController::addBridge(CObject* owner, const CString& path)
{
    // Held by full name, so that it does not depend on the child it came from.
    CTarget<CParamBridge*>* bridge = m_bridges.addNew();
    bridge->init(this, owner->resolvePathName(path), CString(), nullptr, CString());
}

void CParamGroupController::clearBridges()
{
    m_bridges.clear();
}

CPtrArray<CString> CParamGroupController::getBridgePaths() const
{
    CPtrArray<CString> paths;
    for (const CTarget<CParamBridge*>* bridge : m_bridges)
        paths.add(bridge->getPath());
    return paths;
}

bool CParamGroupController::resolveTargets(CAudioInterfaceClient*& client, int32_t& group)
{
    client = m_client.resolve();
    CParamGroupSelector* selector = m_groupSelector.resolve();
    // Without a selector the group is -1; callers may use the value only when the function returns
    // true.
    group = selector ? selector->getActiveGroup() : -1;
    return client && selector;
}

CError* CParamGroupController::onCopyGroupFrom(CAttributeMap& arguments)
{
    CAttribute* given = arguments.find("text");
    CString text = given ? given->getString() : CString();
    // "Left;2" becomes "2" and then source index 1. Text without a semicolon is read as a whole,
    // and a number of zero or less ends the call before anything changes.
    if (const int32_t at = text.findLast(CString(";")); at >= 0)
        text = text.mid(at + 1);
    const int32_t number = text.toInt(0);
    if (number <= 0)
        return nullptr;
    CAudioInterfaceClient* client = nullptr;
    int32_t destination = -1;
    if (!resolveTargets(client, destination))
        return nullptr;
    // number is at least 1 here, so source is not negative and the unsigned comparison below is
    // exact.
    const int32_t source = number - 1;
    // A group the plug-in does not have would make a step of changes without values.
    if (source == destination || uint32_t(source) >= client->getGroupCount())
        return nullptr;

    CString label = CString("Group ") + client->getGroupName(source) + CString(" to ") +
                    client->getGroupName(destination) + CString(" copy");
    // For groups named A and B the step reads "Group A to B copy", and with the title EQ "Group A
    // to B copy (EQ)".
    const CString& title = getAttrString("title");
    if (!title.isEmpty())
        label += CString(" (") + title + CString(")");
    // The record must exist before the loop, as its id ties the changes of the bridges together,
    // and it is submitted only after the last of them.
    const uint32_t undoId = client->createUndoData(label, false, kNoMergeKey);
    for (CTarget<CParamBridge*>* reference : m_bridges)
        if (CParamBridge* bridge = reference->resolve())
            bridge->copyGroup(source, destination, int32_t(undoId));
    client->submitUndoData(undoId, CString());
    return nullptr;
}

// Nothing needs refreshing here: the active group is not stored, and resolveTargets asks the
// selector for it at each operation.
CError* CParamGroupController::onGroupChange()
{
    return nullptr;
}

CError* CParamGroupController::onResetGroup()
{
    CAudioInterfaceClient* client = nullptr;
    int32_t group = -1;
    if (!resolveTargets(client, group))
        return nullptr;
    const CString& title = getAttrString("title");
    const CString name = client->getGroupName(group);
    // Here the title leads: "EQ (A) reset", or "Group A reset" without a title.
    const CString label = title.isEmpty() ? CString("Group ") + name + CString(" reset")
                                          : title + CString(" (") + name + CString(") reset");
    const uint32_t undoId = client->createUndoData(label, false, kNoMergeKey);
    for (CTarget<CParamBridge*>* reference : m_bridges)
        if (CParamBridge* bridge = reference->resolve())
            bridge->resetValue(group, -1, int32_t(undoId), false, false);
    client->submitUndoData(undoId, CString());
    return nullptr;
}

} // namespace ulm
