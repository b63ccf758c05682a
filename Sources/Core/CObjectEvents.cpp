// CObject: running, sending and posting events; listen registrations; finding the event bridge.
#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

constexpr int32_t kMaxLogLine = 1023;
constexpr int32_t kMaxLogLineWithContext = 1279;

// Null also when a server is set but offers no registry; callers here then skip the server step.
CNotifyServer* listenerRegistry(CNotifyServerBase* server)
{
    return server ? server->asListenerRegistry() : nullptr;
}

} // namespace

void CObject::logWithContext(CString line, const CString& context)
{
    // The line is cut before the context is added, so a long line cannot crowd the context out:
    // 2000 characters shrink to 1023, the separator takes 4, and 252 remain for the context under
    // the limit of 1279.
    if (line.length() > kMaxLogLine)
        line = line.mid(0, kMaxLogLine);
    if (!context.isEmpty())
    {
        line += " // ";
        line += context;
        if (line.length() > kMaxLogLineWithContext)
            line = line.mid(0, kMaxLogLineWithContext);
    }
    CConsole::printLog(line);
}

CError* CObject::runEvent(const CString& name)
{
    CAttributeMap arguments;
    return runEvent(name, arguments);
}

CError* CObject::runEvent(const CString& name, CAttributeMap& arguments)
{
    // Only the class's own handler table is searched, and a class without one has a null pointer
    // here, which ends in the same error as an unknown name.
    const CEventEntry* entry = m_classEventHandlers ? m_classEventHandlers->find(name) : nullptr;
    if (!entry)
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CObject_runEvent_UnknownEvent Unknown event '%1'.",
                         name);
    if (CError* error = entry->call(*this, arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CObject::sendEvent(const CString& name, bool forceBridged)
{
    CAttributeMap arguments;
    return sendEvent(name, arguments, forceBridged);
}

CError* CObject::sendEvent(const CString& name, CAttributeMap& arguments, bool forceBridged)
{
    CNotifyServer* server = listenerRegistry(m_notifyServer);
    // Without a registry nobody can be listening, so sending counts as success.
    if (!server)
        return nullptr;
    if (CError* error = server->dispatchEvent(getFullName(), name, arguments, forceBridged))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The handler must be a class event of this object; an unknown one is logged and nothing is
// registered. Registrations are kept both in m_listenMap, by sender and then event, and in the
// notify server, and the two must change together.
void CObject::listenObject(const CString& sender, const CString& event, const CString& handler)
{
    const CEventEntry* entry = m_classEventHandlers ? m_classEventHandlers->find(handler) : nullptr;
    if (!entry)
    {
        logWithContext(CString("Event handler '") + handler + "' not found in listenObject().",
                       getFullName());
        return;
    }
    bool inserted = false;
    // One handler per pair of sender and event: a second call with another handler changes nothing
    // until unlistenObject removes the first.
    CMap<CString, CEventEntry>::Node* node = m_listenMap[sender].findOrInsert(event, &inserted);
    if (!inserted)
        return; // the first registration stays
    node->value = *entry;
    if (CNotifyServer* server = listenerRegistry(m_notifyServer))
        server->addListener(this, handler, sender, event, *entry);
}

void CObject::unlistenObject(const CString& sender, const CString& event)
{
    CListenMap::Node* senderNode = m_listenMap.find(sender);
    // The server is told only about registrations that were really in the map.
    if (!senderNode || !senderNode->value.erase(event))
        return;
    if (senderNode->value.isEmpty())
        m_listenMap.erase(senderNode);
    if (CNotifyServer* server = listenerRegistry(m_notifyServer))
        server->removeListener(this, sender, event);
}

void CObject::unlistenAll()
{
    CNotifyServer* server = listenerRegistry(m_notifyServer);
    for (CListenMap::Node& senderNode : m_listenMap)
    {
        if (server)
            for (const CMap<CString, CEventEntry>::Node& eventNode : senderNode.value)
                server->removeListener(this, senderNode.key, eventNode.key);
        // Only the inner maps are emptied, so the outer map does not change while it is being
        // walked; the sender keys stay and can be filled again.
        senderNode.value.clear();
    }
}

CObject* CObject::getEventBridge(std::thread::id& thread, CObjectEventBridge*& bridge) const noexcept
{
    const CObject* owner = this;
    // The walk stops at the nearest object marked as an owner, even if its bridge is null. Events
    // below an owner that lost its bridge are therefore not rerouted to an owner further up.
    while (owner && owner->m_noOwnBridge)
        owner = owner->m_parent;
    if (!owner)
    {
        // The thread argument is left as it was; callers must test the returned owner first.
        bridge = nullptr;
        return nullptr;
    }
    thread = owner->m_bridgeThread;
    bridge = owner->m_eventBridge;
    return const_cast<CObject*>(owner);
}

void CObject::setEventBridge(CObjectEventBridge* bridge, std::thread::id thread) noexcept
{
    m_eventBridge = bridge;
    m_bridgeThread = thread;
    // This makes the object an owner even when bridge is null.
    m_noOwnBridge = 0;
}

// Writes the four delivery keys into the caller's map, replacing entries of the same names.
// handleBridgedEvent later reads the three listener keys to find this object again and run the
// handler.
void CObject::postBridgedEvent(const CString& sender, const CString& handler, CAttributeMap& arguments)
{
    std::thread::id thread;
    CObjectEventBridge* bridge = nullptr;
    // No owner at all drops the event silently, while an owner without a bridge is logged below.
    if (!getEventBridge(thread, bridge))
        return;
    arguments["sender"].setLiteralString(sender);
    arguments["listener"].setLiteralString(getFullName());
    // The id goes through a signed value and is cast back on delivery, so large ids survive:
    // 4294967295 is stored as -1 and compares equal again.
    arguments["listener-id"].setInt(int32_t(m_objectId));
    arguments["listener-proc"].setLiteralString(handler);
    CError* error = bridge ? bridge->postEvent(arguments)
                           : ULM_ERROR(nullptr, kUnit, getFullName(),
                                       "@ulmstr_CObject_postBridgedEvent_NoBridge Event '%1' dropped: the bridge is gone.",
                                       handler);
    if (error)
    {
        // The caller gets no result, so the error ends here and must be released after logging.
        CError::log(error);
        CError::release(error);
    }
}

void CObject::releaseChildBridged()
{
    if (!m_parent)
        return;
    // The id lets the parent tell this object from another made later under the same name.
    CAttributeMap arguments;
    arguments["sender-id"].setInt(int32_t(m_objectId));
    // The parent posts to itself, so "listener-id" will hold the parent's id; that is why the
    // child's id travels under its own key.
    m_parent->postBridgedEvent(getFullName(), "release-child-bridged", arguments);
}

uint32_t CObject::getNotifyServerId() const noexcept
{
    CNotifyServer* server = listenerRegistry(m_notifyServer);
    return server ? server->getId() : 0;
}

CObject* CObject::findByFullName(const CString& fullName) const
{
    // Full names start at the root; the root's own is empty.
    const CObject* root = m_root ? m_root : this;
    return fullName.isEmpty() ? const_cast<CObject*>(root) : root->findDescendantByFullName(fullName);
}

} // namespace ulm
