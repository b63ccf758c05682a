// The listener registry of an object tree. Listeners are registered by the sender's full name, not by pointer,
// so a sender that is destroyed and made again under its name keeps its listeners.
//
// Locks: the server mutex only guards the sender map (find, create, count, erase records); each sender record
// has its own mutex, held through a dispatch's bridge posts and around each direct call. Nobody takes a record
// mutex while holding the server mutex; a handler running under a record mutex may take the server mutex (to
// send, listen or unlisten). A record stays alive through its use count while no server lock is held.
//
// Lifetimes: a listener, a sender, a whole tree and its server may go while work for them waits or runs. Work
// left for later follows one rule: it holds a weak reference to its owner and does nothing once that has gone,
// or it checks a token whose value it reads before it touches anything else; never a raw pointer to its owner
// alone. A bridged post names its listener by full name and object id (a listener made again under the name
// gets nothing); a send by id finds its server by the id, under the registry's lock; a queued direct call is
// cancelled when its listener stops listening.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CNotifyServer : public CNotifyServerBase
{
public:
    // One registration of a listener for one sender and event.
    struct SListener
    {
        CEventEntry entry;   // copy of the listener's class entry for handlerName
        CString handlerName; // run on the bridge's thread ("listener-proc")
        CString listenerName; // full name and id at registration: bridged posts read no state of the listener
        uint32_t listenerId = CObject::kNoObjectId;
    };
    // Ordered by listener address.
    using CListenerSet = CMap<CObject*, SListener>;

    // A direct call queued by a dispatch. It keeps the argument map of its own dispatch: a nested dispatch that
    // runs an outer dispatch's remaining calls hands each its own event's map.
    struct SPendingCall
    {
        CObject* listener;
        CEventEntry entry;
        std::thread::id thread; // only this thread runs it
        CAttributeMap* arguments;
        uint8_t done;           // ran or cancelled
    };

    struct SSender : CPoolObject
    {
        explicit SSender(const CString& senderName) : name(senderName) {}

        CString name;
        platform::RecursiveMutex mutex;
        // Registrations plus operations at work on the record. Only an operation's release, under the server
        // mutex, can bring it to zero; a registration's share changes under the record mutex while the
        // operation's own share keeps it above zero.
        std::atomic<uint32_t> useCount{0};
        CMap<CString, CListenerSet> events;
        CArray<SPendingCall, 1> pending;
        int32_t readPosition = 0;
    };

    // Enters the server in the process-wide registry under a new id (1 for the first server).
    CNotifyServer();
    // Leaves the registry, waits for sends by id still working on it, then frees every record.
    ~CNotifyServer() override;
    CNotifyServer(const CNotifyServer&) = delete;
    CNotifyServer& operator=(const CNotifyServer&) = delete;

    CNotifyServer* asListenerRegistry() noexcept override { return this; }
    uint32_t getId() const noexcept { return m_id; }

    // Registers listener for event of sender; a second call for the same listener, sender and event replaces
    // the handler.
    void addListener(CObject* listener, const CString& handlerName, const CString& sender, const CString& event,
                     const CEventEntry& entry);
    // Removes that registration and cancels every queued call of listener in the sender's record.
    void removeListener(CObject* listener, const CString& sender, const CString& event);
    // Calls the listeners of event of sender, in listener address order (the set is keyed by listener for its
    // lookups). A listener whose bridge refuses the post (closed, or no loop) does not stop the others: each
    // such drop is logged and added to the returned chain. Neither does a direct handler's error: every
    // listener hears the event, the first handler error heads the returned chain and later ones are logged.
    [[nodiscard]] CError* dispatchEvent(const CString& sender, const CString& event, CAttributeMap& arguments,
                                        bool forceBridged);

    // Dispatches, force-bridged, on the server registered under serverId; success when there is none (any
    // more).
    [[nodiscard]] static CError* sendEventById(uint32_t serverId, const CString& sender, const CString& event,
                                               CAttributeMap& arguments);

    // Start-up rows of the process-wide registry of servers by id: its map (with the id counter), then its
    // mutex. The teardowns run after every tree with a server is gone.
    static void initRegistryMap();
    static void releaseRegistryMap();
    static void initRegistryMutex();
    static void releaseRegistryMutex();
    // Either part of the registry exists.
    static bool isRegistryBuilt();

    // Inspection.
    uint32_t senderCount() const;
    bool hasSender(const CString& sender) const;
    // Registrations for sender and event.
    uint32_t listenerCount(const CString& sender, const CString& event) const;

private:
    // Find or create, and count this operation in; under the server mutex.
    SSender* acquireSender(const CString& sender, bool create);
    // Counts the operation out; the last one frees the record.
    void releaseSender(SSender* record);
    // Cancels calls from the read position on that match; empties the queue when nothing is left pending.
    template <class Match>
    static void cancelPending(SSender& record, Match&& match);
    // Skips done calls; an exhausted queue starts over.
    static void compactPending(SSender& record);
    // Runs this thread's queued calls in order, the record mutex held around each; a failed call stops none
    // of the others. Returns the first failure; later ones are logged.
    static CError* runDirectCalls(SSender& record);

    void pin();
    void unpin();

    uint32_t m_id = 0;
    mutable platform::RecursiveMutex m_mutex;
    CMap<CString, SSender*> m_senders;

    // Sends by id working on this server; the destructor waits for them.
    std::mutex m_pinMutex;
    std::condition_variable m_pinCond;
    uint32_t m_pins = 0;
};

} // namespace ulm
