#include "Other/CParamInterfaceConnector.h"

#include <mutex>
#include <new>
#include <utility>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CUlmMemAllocator.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceClient.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CParamInterfaceConnector";

} // namespace

// --- framing ---

CParamMessageWriter::CParamMessageWriter(const char* command)
{
    check(m_out.writeString(CString(command)));
}

CParamMessageWriter& CParamMessageWriter::u32(uint32_t value)
{
    check(m_out.writeU32(value));
    return *this;
}

CParamMessageWriter& CParamMessageWriter::f64(double value)
{
    check(m_out.writeDouble(value));
    return *this;
}

CParamMessageWriter& CParamMessageWriter::str(const CString& text)
{
    check(m_out.writeString(text));
    return *this;
}

void CParamMessageWriter::check(CError* error)
{
    if (!error) return;
    CError::log(error);
    CError::release(error);
}

CError* runParamMessage(CObject& receiver, CMemoryReader& reader, const uint8_t* data, uint32_t size)
{
    reader.setData(data, size);
    CString name;
    if (CError* error = reader.readString(name)) return ULM_ERROR_PASS(error, kUnit, receiver.getFullName());
    // The object model's own event is not a command.
    if (name == CString("release-child-bridged"))
        return ULM_ERROR(nullptr, kUnit, receiver.getFullName(),
                         "@ulmstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", name);
    if (CError* error = receiver.runEvent(name)) return ULM_ERROR_PASS(error, kUnit, receiver.getFullName());
    return nullptr;
}

// --- queues ---

CParamMessageQueue::~CParamMessageQueue()
{
    for (uint32_t i = 0; i < m_capacity; ++i)
        m_slots[i].~CByteBuffer();
    if (m_slots) CUlmMemAllocator::deallocate(m_slots);
}

bool CParamMessageQueue::grow() noexcept
{
    // Powers of two: positions wrap by a mask.
    const uint32_t capacity = m_capacity ? m_capacity * 2 : 16;
    // On an audio thread, no system heap: slots from the pool's lists or its reserve, else none.
    auto* slots =
        static_cast<CByteBuffer*>(CUlmMemAllocator::pool().allocateNoHeap(sizeof(CByteBuffer) * capacity));
    if (!slots) return false;
    for (uint32_t i = 0; i < capacity; ++i)
        new (&slots[i]) CByteBuffer;
    for (uint32_t i = 0; i < m_count; ++i)
        slots[i] = std::move(m_slots[(m_head + i) & (m_capacity - 1)]);
    for (uint32_t i = 0; i < m_capacity; ++i)
        m_slots[i].~CByteBuffer();
    if (m_slots) CUlmMemAllocator::deallocate(m_slots);
    m_slots = slots;
    m_capacity = capacity;
    m_head = 0;
    return true;
}

void CParamMessageQueue::push(CByteBuffer& message)
{
    if (message.isEmpty()) return;
    if (m_bytes + message.size() > kMaxBytes)
    {
        ++m_dropped;
        return;
    }
    // No room and no block for more: dropped and counted. An audio thread takes no system heap block for slots:
    // those for 16 or 32 messages come from the pool's lists or reserve when it has them, and those for 64 or
    // more are a large block, which it never gets. So once a queue that never grew past 32 slots holds 32
    // messages, what an audio thread sends is dropped until the client takes them.
    if (m_count == m_capacity && !grow())
    {
        ++m_dropped;
        return;
    }
    const uint32_t size = message.size();
    m_slots[(m_head + m_count) & (m_capacity - 1)] = std::move(message);
    ++m_count;
    m_bytes += size;
}

bool CParamMessageQueue::pop(CByteBuffer& out)
{
    if (m_count == 0)
    {
        out.release();
        return false;
    }
    out = std::move(m_slots[m_head]);
    m_bytes -= out.size();
    m_head = (m_head + 1) & (m_capacity - 1);
    --m_count;
    return true;
}

uint32_t CParamMessageQueue::takeDropped() noexcept
{
    return std::exchange(m_dropped, 0u);
}

void CParamMessageQueue::clear() noexcept
{
    // Taken slots are empty already.
    for (uint32_t i = 0; i < m_count; ++i)
        m_slots[(m_head + i) & (m_capacity - 1)].release();
    m_head = 0;
    m_count = 0;
    m_bytes = 0;
}

void CParamMessageQueue::swap(CParamMessageQueue& other) noexcept
{
    std::swap(m_slots, other.m_slots);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_head, other.m_head);
    std::swap(m_count, other.m_count);
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_dropped, other.m_dropped);
}

// --- base connector ---

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector() = default;

void CParamInterfaceBaseConnector::setBase(CParamInterfaceBase* base)
{
    std::lock_guard guard(m_lock);
    m_base = base;
}

CError* CParamInterfaceBaseConnector::processClientData(const uint8_t* data, uint32_t size)
{
    // Declared first, so that the host hears of the message's edits only once its locks are released.
    CHostCallScope hostCalls;
    std::lock_guard guard(m_lock);
    if (!m_base)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object defined.");
    // An answer comes after what a stop or start owed the clients before the message.
    m_base->sayOwedNotices();
    std::lock_guard message(m_base->messageLock());
    if (CError* error = runParamMessage(*m_base, m_base->messageReader(), data, size))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CParamInterfaceBaseConnector::sayOwed()
{
    std::lock_guard guard(m_lock);
    if (m_base) m_base->sayOwedNotices();
}

void CParamInterfaceBaseConnector::queueLocked(uint32_t clientId, CByteBuffer& message)
{
    if (message.isEmpty()) return;
    m_queues[clientId].push(message);
}

void CParamInterfaceBaseConnector::queueForClient(uint32_t clientId, CByteBuffer& message)
{
    platform::SpinLockGuard guard(m_queueLock);
    queueLocked(clientId, message);
}

void CParamInterfaceBaseConnector::logDropped(uint32_t clientId, uint32_t dropped) const
{
    if (!dropped) return;
    // Logged on the client's thread, never on the sender's (which may be the audio thread).
    CError* error = ULM_ERROR(nullptr, kUnit, getFullName(),
                              "@ulmstr_CParamInterfaceBaseConnector_takeMessage_QueueFull Queue of client %1 full: %2 "
                              "messages dropped.",
                              CString::fromInt(clientId), CString::fromInt(dropped));
    CError::log(error);
    CError::release(error);
}

bool CParamInterfaceBaseConnector::takeMessage(uint32_t clientId, CByteBuffer& out)
{
    sayOwed();
    out.release();
    uint32_t dropped = 0;
    bool taken = false;
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (CParamMessageQueue* queue = m_queues.findValue(clientId))
        {
            dropped = queue->takeDropped();
            taken = queue->pop(out);
        }
    }
    logDropped(clientId, dropped);
    return taken;
}

bool CParamInterfaceBaseConnector::takeAll(uint32_t clientId, CParamMessageQueue& out)
{
    sayOwed();
    out.clear();
    uint32_t dropped = 0;
    {
        platform::SpinLockGuard guard(m_queueLock);
        if (CParamMessageQueue* queue = m_queues.findValue(clientId))
        {
            dropped = queue->takeDropped();
            if (queue->count()) queue->swap(out);
        }
    }
    logDropped(clientId, dropped);
    return out.count() != 0;
}

uint32_t CParamInterfaceBaseConnector::peekMessageSize(uint32_t clientId)
{
    sayOwed();
    platform::SpinLockGuard guard(m_queueLock);
    const CParamMessageQueue* queue = m_queues.findValue(clientId);
    return queue ? queue->frontSize() : 0;
}

// --- in-process base connector ---

CObject* CParamInterfaceBaseConnectorUni::create()
{
    return new CParamInterfaceBaseConnectorUni;
}

uint32_t CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnectorUni* client)
{
    // Notices owed from before go to the clients there were then.
    sayOwed();
    platform::SpinLockGuard guard(m_queueLock);
    const uint32_t id = ++m_lastClientId;
    // The queue is made now and the record points to it, so that sending to a registered client allocates
    // nothing and looks up only the record.
    m_clients[id] = {client, &m_queues[id]};
    return id;
}

void CParamInterfaceBaseConnectorUni::unregisterClient(uint32_t clientId)
{
    CParamMessageQueue gone;
    {
        platform::SpinLockGuard guard(m_queueLock);
        m_clients.erase(clientId);
        if (CParamMessageQueue* queue = m_queues.findValue(clientId))
        {
            gone.swap(*queue);
            m_queues.erase(clientId);
        }
    }
    // The messages are destroyed outside the lock.
}

void CParamInterfaceBaseConnectorUni::sendToClient(uint32_t clientId, CByteBuffer& message)
{
    if (message.isEmpty()) return;
    platform::SpinLockGuard guard(m_queueLock);
    if (clientId != kAllClients)
    {
        if (const SClient* client = m_clients.findValue(clientId)) client->queue->push(message);
        return;
    }
    uint32_t left = m_clients.count();
    for (const auto& node : m_clients)
    {
        if (--left == 0)
        {
            node.value.queue->push(message);
            break;
        }
        CByteBuffer copy(message);
        node.value.queue->push(copy);
    }
}

// --- client connector ---

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() = default;

void CParamInterfaceClientConnector::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClientConnector, "process-base-data", onProcessBaseData);
}

CError* CParamInterfaceClientConnector::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    listenObject(getFullName(), CString("process-base-data-proxy"), CString("process-base-data"));
    return nullptr;
}

uint32_t CParamInterfaceClientConnector::attachClient(CParamInterfaceClient* client)
{
    std::lock_guard guard(m_lock);
    m_client = client;
    return m_clientId;
}

void CParamInterfaceClientConnector::detachClient()
{
    std::lock_guard guard(m_lock);
    m_client = nullptr;
}

void CParamInterfaceClientConnector::queueBaseData(CByteBuffer& message)
{
    {
        platform::SpinLockGuard guard(m_pendingLock);
        m_pending.push(message);
    }
    if (CError* error = sendEvent(CString("process-base-data-proxy")))
    {
        CError::log(error);
        CError::release(error);
    }
}

CError* CParamInterfaceClientConnector::onProcessBaseData()
{
    // An answer may make the editor send a command: its host calls wait until the client's locks are
    // released.
    CHostCallScope hostCalls;
    CParamMessageQueue batch;
    {
        platform::SpinLockGuard guard(m_pendingLock);
        batch.swap(m_pending);
    }
    if (batch.count() == 0) return nullptr;
    std::lock_guard guard(m_lock);
    if (!m_client)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No client object "
                         "defined.");
    std::lock_guard message(m_client->messageLock());
    CError* chain = nullptr;
    CByteBuffer current;
    while (batch.pop(current))
    {
        CError* error = runParamMessage(*m_client, m_client->messageReader(), current.data(), current.size());
        if (!error) continue;
        // One bad answer must not drop the updates behind it: every failure joins the one chain returned.
        if (!chain)
            chain = ULM_ERROR_PASS(error, kUnit, getFullName());
        else
        {
            chain = ULM_ERROR(chain, kUnit, getFullName(), "%1", CError::getText(error));
            CError::release(error);
        }
    }
    return chain;
}

// --- in-process client connector ---

CObject* CParamInterfaceClientConnectorUni::create()
{
    return new CParamInterfaceClientConnectorUni;
}

void CParamInterfaceClientConnectorUni::setupClass(CClassRecord& record)
{
    CParamInterfaceClientConnector::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CParamInterfaceClientConnectorUni, "fps", attrFps);
    ULM_BIND_EVENT(record, kUnit, CParamInterfaceClientConnectorUni, "timer", onTimer);
}

CError* CParamInterfaceClientConnectorUni::init()
{
    if (CError* error = CParamInterfaceClientConnector::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The editor's tree names the plug-in's root here; without it the lookup starts at the own root.
    CObject* root = getRoot() ? getRoot() : this;
    if (const CAttribute* pointer = root->getAttributes().find("BaseConnectorRootPtr"))
    {
        if (auto* other = static_cast<CObject*>(pointer->getPointer())) root = other;
    }
    CParamInterfaceBaseConnectorUni* base = nullptr;
    if (CError* error = root->findObjectChecked(base, getAttrString("base-connector")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_baseConnector = base;
    m_clientId = base->registerClient(this);
    return nullptr;
}

void CParamInterfaceClientConnectorUni::detachFromParent()
{
    if (m_baseConnector)
    {
        m_baseConnector->unregisterClient(m_clientId);
        m_baseConnector = nullptr;
    }
    CParamInterfaceClientConnector::detachFromParent();
}

bool CParamInterfaceClientConnectorUni::sendToBase(const CByteBuffer& message)
{
    if (!m_baseConnector) return false;
    CError* error = m_baseConnector->processClientData(message.data(), message.size());
    if (!error) return true;
    CError::release(error);
    return false;
}

CError* CParamInterfaceClientConnectorUni::pollBase()
{
    if (!m_baseConnector) return nullptr;
    // Each message runs before the next is handed on, as if taken one at a time.
    while (m_baseConnector->takeAll(m_clientId, m_taken))
    {
        while (m_taken.pop(m_message))
            queueBaseData(m_message);
    }
    m_message.release();
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::attrFps(CAttribute& fps)
{
    const double rate = fps.getDouble(0.0);
    if (m_timer)
    {
        if (CError* error = m_timer->setAttrDouble(CString("fps"), rate, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    CAttributeMap attributes;
    attributes.getOrAdd("fps").setDouble(rate);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("timer-tag"), CString("timer"), false, &attributes, nullptr))
    {
        if (timer) timer->destroy();
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    m_timer = timer;
    listenObject(timer->getFullName(), CString("tick"), CString("timer"));
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::onTimer()
{
    return pollBase();
}

} // namespace ulm
