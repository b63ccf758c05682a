/*
 * Delivers bridged events on the receiving side and manages the bridge's lifetime. A posted
 * argument map comes back here with the listener's name, object id and handler name, and the event
 * runs only if all of them still match. The owner holds the bridge pointer and deletes it when it
 * is replaced or when the owner dies.
 */
#include "Core/CObjectEventBridge.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

} // namespace

CObjectEventBridgeHandler::~CObjectEventBridgeHandler()
{
    CObjectEventBridge* bridge = getOwnEventBridge();
    // Cleared before the delete, so a lookup made meanwhile finds a null bridge, not a dying one.
    setEventBridge(nullptr, std::this_thread::get_id());
    delete bridge;
}

void CObjectEventBridgeHandler::installEventBridge(CObjectEventBridge* bridge)
{
    CObjectEventBridge* old = getOwnEventBridge();
    setEventBridge(bridge, std::this_thread::get_id());
    // Installing the same bridge again only renews the owner's thread.
    if (old != bridge)
        delete old;
}

CError* CObjectEventBridgeHandler::handleBridgedEvent(CAttributeMap& arguments)
{
    CAttribute* listener = arguments.find("listener");
    if (!listener)
        return nullptr;
    CObject* target = findByFullName(listener->getString());
    if (!target)
        return nullptr;
    // Another object made under the same name meanwhile does not get the event.
    CAttribute* id = arguments.find("listener-id");
    if (!id || uint32_t(id->getInt(0)) != target->getObjectId())
        return nullptr;
    CAttribute* proc = arguments.find("listener-proc");
    const CString handler(proc ? proc->getString() : emptyString());
    if (CError* error = target->runEvent(handler, arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
