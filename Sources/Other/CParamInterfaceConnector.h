// The transport between the audio-side parameter interface base and its editor-side clients, and the message
// framing both ends share.
//
// A message is one CByteBuffer: the command name as a stream string, then the command's fields. Client to base
// is synchronous: the client connector runs the message on the base before it returns. Base to client is queued
// per client and drained on the client's own thread (the in-process client connector polls from its timer).
//
// Locks, in this order: client connector mutex, client message lock, base connector mutex, the base's lock of
// owed notices, base message lock, then the base connector's queue lock. The queue lock and the pending lock are
// innermost spin locks, held only for queue updates, moves and the copies of a broadcast: the audio thread may
// send. Both ends run messages in a host-call scope opened outside these locks: the host hears of the edits a
// message makes once they are released.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/RecursiveMutex.h"
#include "Platform/SpinLock.h"

namespace ulm {

class CMemoryReader;
class CParamInterfaceBase;
class CParamInterfaceClient;
class CParamInterfaceClientConnectorUni;

// Builds one message. Every sender of both ends writes through it: a failed write is logged and the next field
// is written anyway, so the message goes out as far as it was written.
class CParamMessageWriter
{
public:
    explicit CParamMessageWriter(const char* command);

    CParamMessageWriter& u32(uint32_t value);
    CParamMessageWriter& f64(double value);
    // A flag: 0 or 1.
    CParamMessageWriter& flag(bool value) { return u32(value ? 1u : 0u); }
    CParamMessageWriter& str(const CString& text);
    // A record written by its own operation (write(stream) returning an error chain or none).
    template <class Write>
    CParamMessageWriter& record(Write&& write)
    {
        check(write(static_cast<COutputStream&>(m_out)));
        return *this;
    }
    COutputStream& stream() noexcept { return m_out; }
    // Moves the message into out.
    void take(CByteBuffer& out) { m_out.getContents(out); }

private:
    static void check(CError* error);
    CWriteSeqBuffer m_out;
};

// The one receiving step of both ends: points the receiver's reader at the bytes, reads the command name and
// runs it as an event of the receiver. Only command names run: the object model's own event
// "release-child-bridged" is refused with the unknown-event error. The caller holds the receiver's message lock.
[[nodiscard]] CError* runParamMessage(CObject& receiver, CMemoryReader& reader, const uint8_t* data, uint32_t size);

// A first-in-first-out queue of messages, moved in and out; its slots are kept for reuse, so a queue that has
// seen its largest backlog makes no allocation of its own.
class CParamMessageQueue
{
public:
    // Queued bytes above which later messages are dropped (and counted).
    static constexpr uint64_t kMaxBytes = 8u << 20;

    CParamMessageQueue() noexcept = default;
    ~CParamMessageQueue();
    CParamMessageQueue(const CParamMessageQueue&) = delete;
    CParamMessageQueue& operator=(const CParamMessageQueue&) = delete;

    // Moves the message in; a message of 0 bytes stays with the caller. A message that would take the queue
    // past kMaxBytes, or that finds no room when the slots cannot grow (on an audio thread: not without the
    // system heap), is dropped (the caller's buffer keeps it) and counted.
    void push(CByteBuffer& message);
    // Moves the oldest message into out (emptied first); false when none is left.
    bool pop(CByteBuffer& out);
    uint32_t frontSize() const noexcept { return m_count ? m_slots[m_head].size() : 0; }
    uint32_t count() const noexcept { return m_count; }
    uint64_t bytes() const noexcept { return m_bytes; }
    // The messages dropped since the last call.
    uint32_t takeDropped() noexcept;
    // Destroys every message; the slots stay.
    void clear() noexcept;
    // Exchanges the contents (messages, slots and counts) with other.
    void swap(CParamMessageQueue& other) noexcept;

private:
    bool grow() noexcept;

    CByteBuffer* m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_head = 0;
    uint32_t m_count = 0;
    uint64_t m_bytes = 0;
    uint32_t m_dropped = 0;
};

// The audio-side end of the transport (abstract).
class CParamInterfaceBaseConnector : public CObject
{
public:
    static constexpr uint32_t kAllClients = 0xFFFFFFFFu;

    ~CParamInterfaceBaseConnector() override;

    // The base served, or none.
    void setBase(CParamInterfaceBase* base);
    // Runs one client message on the base, on the calling thread.
    [[nodiscard]] CError* processClientData(const uint8_t* data, uint32_t size);
    // Appends the message (moved) to the client's queue, made when missing; 0 bytes are not queued.
    void queueForClient(uint32_t clientId, CByteBuffer& message);
    // Moves the client's oldest message into out (emptied first); false when there is none.
    bool takeMessage(uint32_t clientId, CByteBuffer& out);
    // Moves every message of the client into out (which must be empty) in one hold of the queue lock: the
    // client's queue takes out's free slots in exchange. False when there was none.
    bool takeAll(uint32_t clientId, CParamMessageQueue& out);
    // The size of the client's oldest message, 0 when there is none.
    uint32_t peekMessageSize(uint32_t clientId);
    // Hands a message of the base over for one client or for all (kAllClients). What is not taken stays with
    // the caller.
    virtual void sendToClient(uint32_t clientId, CByteBuffer& message) = 0;

protected:
    // The base's owed notices go out first (connector mutex, then the queue lock).
    void sayOwed();
    // Queue lock held.
    void queueLocked(uint32_t clientId, CByteBuffer& message);
    void logDropped(uint32_t clientId, uint32_t dropped) const;

    platform::SpinLock m_queueLock;
    CMap<uint32_t, CParamMessageQueue> m_queues;

private:
    platform::RecursiveMutex m_lock;
    CParamInterfaceBase* m_base = nullptr;
};

// The editor-side end of the transport (abstract).
class CParamInterfaceClientConnector : public CObject
{
public:
    ~CParamInterfaceClientConnector() override;
    static void setupClass(CClassRecord& record);

    // Listens to its own "process-base-data-proxy", so that pending messages run on its thread.
    [[nodiscard]] CError* init() override;

    uint32_t attachClient(CParamInterfaceClient* client);
    void detachClient();
    uint32_t getClientId() const noexcept { return m_clientId; }

    // Accepts a message of the base side (any thread) and has it run on the connector's thread.
    void queueBaseData(CByteBuffer& message);
    // Runs the pending messages on the client, in order. A failing message does not stop the others: the
    // errors come back as one chain.
    [[nodiscard]] virtual CError* onProcessBaseData();
    // Hands a message of the client to the base; true when the base ran it without error.
    virtual bool sendToBase(const CByteBuffer& message) = 0;
    // Fetches the messages waiting on the base side.
    [[nodiscard]] virtual CError* pollBase() { return nullptr; }

protected:
    uint32_t m_clientId = 0;

private:
    platform::RecursiveMutex m_lock;
    CParamInterfaceClient* m_client = nullptr;
    platform::SpinLock m_pendingLock;
    CParamMessageQueue m_pending;
};

// "other:param-interface-base-connector-uni": the in-process base connector. Clients register for ids that only
// increase; a broadcast copies the message for every client but the highest, which takes it moved.
class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector
{
public:
    static CObject* create();

    uint32_t registerClient(CParamInterfaceClientConnectorUni* client);
    // Forgets the client and destroys its queue with the messages in it.
    void unregisterClient(uint32_t clientId);
    void sendToClient(uint32_t clientId, CByteBuffer& message) override;

private:
    struct SClient
    {
        CParamInterfaceClientConnectorUni* connector = nullptr;
        CParamMessageQueue* queue = nullptr; // in m_queues, whose nodes stay where they are
    };

    uint32_t m_lastClientId = 0xFFFFFFFFu;
    CMap<uint32_t, SClient> m_clients;
};

// "other:param-interface-client-connector-uni": the in-process client connector. Attributes: "base-connector"
// (path of the base connector, from the root the tree's root attribute "BaseConnectorRootPtr" points to, else
// from its own root), "timer-tag" (class of its "timer" child) and "fps" (the child's rate).
class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    // Unregisters from the base connector, then detaches.
    void detachFromParent() override;
    bool sendToBase(const CByteBuffer& message) override;
    // Takes every message waiting for this client and runs it; nothing without a base connector.
    [[nodiscard]] CError* pollBase() override;

    [[nodiscard]] virtual CError* attrFps(CAttribute& fps);
    [[nodiscard]] virtual CError* onTimer();

    CParamInterfaceBaseConnectorUni* getBaseConnector() const noexcept { return m_baseConnector; }
    CObject* getTimer() const noexcept { return m_timer; }

private:
    CParamInterfaceBaseConnectorUni* m_baseConnector = nullptr;
    CObject* m_timer = nullptr;
    CParamMessageQueue m_taken;
    CByteBuffer m_message;
};

} // namespace ulm
