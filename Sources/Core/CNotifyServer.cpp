#include "Core/CNotifyServer.h"

#include "Core/CObjectEventBridge.h"
#include "Core/CProcessGlobal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CNotifyServer";
constexpr const char* kByIdUnit = "UI/../Core/CNotifyServer";

// Every live server by id, and the counter that hands out the ids. The start-up rows build the map and then
// its mutex and tear them down in reverse; programs without start-up build them on first use.
struct ServerMap
{
    CMap<uint32_t, CNotifyServer*> servers;
    uint32_t counter = 0;
};

constinit CProcessGlobal<ServerMap> g_serverMap;
constinit CProcessGlobal<platform::RecursiveMutex> g_serverMutex;

CError* bridgeGoneError(const CString& listener)
{
    return ULM_ERROR(nullptr, kUnit, listener,
                     "@ulmstr_CNotifyServer_dispatchEvent_NoBridge Event for '%1' dropped: its bridge is gone.",
                     listener);
}

// A post that a bridge refused: what the send reports for it.
struct SDroppedPost
{
    CString listener;
    CString message;
};

// Logs the whole chain of a dropped post (the caller of the send may not log what it gets back) and keeps its
// message for the send's own chain.
CString takeDropMessage(CError* error)
{
    CError::log(error);
    CString message(error->lineCount() > 0 ? error->line(0) : emptyString());
    CError::release(error);
    return message;
}

} // namespace

void CNotifyServer::initRegistryMap()
{
    g_serverMap.build();
}

void CNotifyServer::releaseRegistryMap()
{
    g_serverMap.release();
}

bool CNotifyServer::isRegistryBuilt()
{
    return g_serverMap.isBuilt() || g_serverMutex.isBuilt();
}

void CNotifyServer::initRegistryMutex()
{
    g_serverMutex.build();
}

void CNotifyServer::releaseRegistryMutex()
{
    g_serverMutex.release();
}

CNotifyServer::CNotifyServer()
{
    std::lock_guard<platform::RecursiveMutex> lock(g_serverMutex.get());
    ServerMap& registry = g_serverMap.get();
    m_id = ++registry.counter;
    registry.servers[m_id] = this;
}

CNotifyServer::~CNotifyServer()
{
    // A server that outlives the registry's teardown (its tree was never destroyed) has no entry left to erase;
    // nothing is built again for it.
    platform::RecursiveMutex* registryMutex = g_serverMutex.find();
    ServerMap* registry = g_serverMap.find();
    if (registryMutex && registry)
    {
        std::lock_guard<platform::RecursiveMutex> lock(*registryMutex);
        registry->servers.erase(m_id);
    }
    // No new send by id can find this server now; wait for those already dispatching on it.
    {
        std::unique_lock<std::mutex> lock(m_pinMutex);
        m_pinCond.wait(lock, [this] { return m_pins == 0; });
    }
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    m_senders.clear([](SSender* record) { delete record; });
}

void CNotifyServer::pin()
{
    std::lock_guard<std::mutex> lock(m_pinMutex);
    ++m_pins;
}

void CNotifyServer::unpin()
{
    // Notified under the lock: the destructor cannot go on (and free the condition) before this returns.
    std::lock_guard<std::mutex> lock(m_pinMutex);
    if (--m_pins == 0)
        m_pinCond.notify_all();
}

CNotifyServer::SSender* CNotifyServer::acquireSender(const CString& sender, bool create)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    SSender* record = nullptr;
    if (create)
    {
        SSender*& slot = m_senders[sender];
        if (!slot)
        {
            slot = new SSender(sender);
            if (!slot)
            {
                m_senders.erase(sender);
                throw std::bad_alloc();
            }
        }
        record = slot;
    }
    else
    {
        SSender* const* slot = m_senders.findValue(sender);
        if (!slot)
            return nullptr;
        record = *slot;
    }
    record->useCount.fetch_add(1, std::memory_order_relaxed);
    return record;
}

void CNotifyServer::releaseSender(SSender* record)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    if (record->useCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    m_senders.erase(record->name);
    delete record;
}

void CNotifyServer::compactPending(SSender& record)
{
    while (record.readPosition < record.pending.count() && record.pending[record.readPosition].done)
        ++record.readPosition;
    if (record.readPosition >= record.pending.count())
    {
        record.pending.clear();
        record.readPosition = 0;
    }
}

template <class Match>
void CNotifyServer::cancelPending(SSender& record, Match&& match)
{
    for (int32_t i = record.readPosition; i < record.pending.count(); ++i)
        if (!record.pending[i].done && match(record.pending[i]))
            record.pending[i].done = 1;
    compactPending(record);
}

void CNotifyServer::addListener(CObject* listener, const CString& handlerName, const CString& sender,
                                const CString& event, const CEventEntry& entry)
{
    SSender* record = acquireSender(sender, true);
    {
        std::lock_guard<platform::RecursiveMutex> lock(record->mutex);
        CListenerSet& set = record->events[event];
        bool inserted = false;
        CListenerSet::Node* node = set.findOrInsert(listener, &inserted);
        if (inserted)
        {
            record->useCount.fetch_add(1, std::memory_order_relaxed); // the registration's share
            node->value.listenerName = listener->getFullName();
            node->value.listenerId = listener->getObjectId();
        }
        node->value.entry = entry;
        node->value.handlerName = handlerName;
    }
    releaseSender(record);
}

void CNotifyServer::removeListener(CObject* listener, const CString& sender, const CString& event)
{
    SSender* record = acquireSender(sender, false);
    if (!record)
        return;
    {
        std::lock_guard<platform::RecursiveMutex> lock(record->mutex);
        CMap<CString, CListenerSet>::Node* eventNode = record->events.find(event);
        CListenerSet::Node* node = eventNode ? eventNode->value.find(listener) : nullptr;
        if (node)
        {
            // Whatever event queued them: a listener that stops listening is not called any more.
            cancelPending(*record, [listener](const SPendingCall& call) { return call.listener == listener; });
            eventNode->value.erase(node);
            if (eventNode->value.isEmpty())
                record->events.erase(eventNode);
            record->useCount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    releaseSender(record);
}

CError* CNotifyServer::dispatchEvent(const CString& sender, const CString& event, CAttributeMap& arguments,
                                     bool forceBridged)
{
    SSender* record = acquireSender(sender, false);
    if (!record)
        return nullptr;
    arguments["sender"].setLiteralString(sender);
    arguments["event-name"].setLiteralString(event);
    const std::thread::id self = std::this_thread::get_id();

    CArray<SDroppedPost, 1> dropped;
    {
        std::lock_guard<platform::RecursiveMutex> lock(record->mutex);
        if (CListenerSet* set = record->events.findValue(event))
        {
            for (CListenerSet::Node& node : *set)
            {
                std::thread::id thread;
                CObjectEventBridge* bridge = nullptr;
                if (!node.key->getEventBridge(thread, bridge))
                    continue;
                if (!forceBridged && thread == self)
                {
                    record->pending.add(SPendingCall{node.key, node.value.entry, self, &arguments, 0});
                    continue;
                }
                arguments["listener"].setLiteralString(node.value.listenerName);
                arguments["listener-id"].setInt(int32_t(node.value.listenerId));
                arguments["listener-proc"].setLiteralString(node.value.handlerName);
                // A post that could not be filed ran nothing: the other listeners (another editor's, say)
                // still get the event, and the send reports the drop afterwards.
                if (CError* error = bridge ? bridge->postEvent(arguments) : bridgeGoneError(node.value.listenerName))
                    dropped.add(SDroppedPost{node.value.listenerName, takeDropMessage(error)});
            }
        }
    }
    CError* result = runDirectCalls(*record);
    releaseSender(record);
    for (const SDroppedPost& drop : dropped)
        result = ULM_ERROR(result, kUnit, drop.listener, "@ulmstr_CNotifyServer_dispatchEvent_Dropped %1",
                           drop.message);
    return result;
}

CError* CNotifyServer::runDirectCalls(SSender& record)
{
    const std::thread::id self = std::this_thread::get_id();
    // A failing listener must not keep the others from hearing the event: every call runs, the first failure
    // is returned and later ones go to the log.
    CError* first = nullptr;
    for (;;)
    {
        std::lock_guard<platform::RecursiveMutex> lock(record.mutex);
        int32_t i = record.readPosition;
        while (i < record.pending.count() && (record.pending[i].done || record.pending[i].thread != self))
            ++i;
        if (i >= record.pending.count())
            return first;
        // A copy: the handler may queue more calls and move the array.
        const SPendingCall call = record.pending[i];
        record.pending[i].done = 1;
        compactPending(record);
        if (CError* error = call.entry.call(*call.listener, *call.arguments))
        {
            if (!first)
                first = error;
            else
                ULM_ERROR_LOG_DROP(error, kUnit, record.name);
        }
        compactPending(record);
    }
}

CError* CNotifyServer::sendEventById(uint32_t serverId, const CString& sender, const CString& event,
                                     CAttributeMap& arguments)
{
    CNotifyServer* server = nullptr;
    {
        // Only the lookup and the pin are done under the registry mutex: a dispatch may wait for a record
        // mutex whose holder is making or destroying a tree, which takes the registry mutex.
        // After the registry's teardown no server is registered, and nothing is built again.
        platform::RecursiveMutex* registryMutex = g_serverMutex.find();
        ServerMap* registry = g_serverMap.find();
        if (!registryMutex || !registry)
            return nullptr;
        std::lock_guard<platform::RecursiveMutex> lock(*registryMutex);
        CNotifyServer* const* found = registry->servers.findValue(serverId);
        if (!found)
            return nullptr;
        server = *found;
        server->pin();
    }
    CError* error = server->dispatchEvent(sender, event, arguments, true);
    server->unpin();
    return error ? ULM_ERROR_PASS(error, kByIdUnit, emptyString()) : nullptr;
}

uint32_t CNotifyServer::senderCount() const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_senders.count();
}

bool CNotifyServer::hasSender(const CString& sender) const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_senders.contains(sender);
}

uint32_t CNotifyServer::listenerCount(const CString& sender, const CString& event) const
{
    SSender* record = const_cast<CNotifyServer*>(this)->acquireSender(sender, false);
    if (!record)
        return 0;
    uint32_t count = 0;
    {
        std::lock_guard<platform::RecursiveMutex> lock(record->mutex);
        if (const CListenerSet* set = record->events.findValue(event))
            count = set->count();
    }
    const_cast<CNotifyServer*>(this)->releaseSender(record);
    return count;
}

} // namespace ulm
