// Helpers of the event suites: a probe class whose handlers record what they receive, a bridge owner with a
// queue bridge delivered by hand, and a fixture whose roots carry a real notify server.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"
#include "object_test_support.h"

namespace evtest {

using namespace objtest;

// "key=value" pairs in name order, joined by ";".
std::string dump(const CAttributeMap& map);

// Events: "ping" (plain), "note" (records the map), "hook" (records, then runs the object's hook).
class CProbe : public CObject
{
public:
    static CObject* create() { return new CProbe; }
    static void setupClass(CClassRecord& record);

    virtual CError* onPing();
    virtual CError* onNote(CAttributeMap& arguments);
    virtual CError* onHook(CAttributeMap& arguments);

    std::function<CError*(CProbe&, CAttributeMap&)> hook;
};

// Keeps copies of what is posted; deliver() hands them to the owner in order.
class CQueueBridge : public ulm::CObjectEventBridge
{
public:
    explicit CQueueBridge(ulm::CObjectEventBridgeHandler& owner) : m_owner(owner) {}
    CError* postEvent(const CAttributeMap& arguments) override;
    // Delivers the copies posted so far; the errors come back as text.
    std::vector<std::string> deliver();

    bool refuse = false;
    std::vector<std::unique_ptr<CAttributeMap>> posted;

private:
    ulm::CObjectEventBridgeHandler& m_owner;
};

class CBridgeOwner : public ulm::CObjectEventBridgeHandler
{
public:
    static CObject* create() { return new CBridgeOwner; }
    CBridgeOwner() { installEventBridge(new CQueueBridge(*this)); }
    CQueueBridge& queue() { return static_cast<CQueueBridge&>(*getOwnEventBridge()); }
    // Makes the bridge deliver on another thread, as far as senders can tell.
    void setBridgeThread(std::thread::id thread) { setEventBridge(getOwnEventBridge(), thread); }
};

struct EventFixture : ObjectFixture
{
    EventFixture();

    // A root with a real notify server.
    CObject* makeServerRoot();
    // The usual scene: a root with a server, a bridge owner "ui" and a probe "sender" beside it.
    void makeScene();
    // count probes under parent named base, base#1, ..., in address order: the order a dispatch calls them.
    std::vector<CProbe*> probesByAddress(CObject* parent, const char* base, int count);
    ulm::CNotifyServer& serverOf(CObject* object)
    {
        return *object->getNotifyServer()->asListenerRegistry();
    }
    CProbe* probe(CObject* parent, const char* name)
    {
        return static_cast<CProbe*>(addInit(parent, "test:probe", name));
    }
    // Sends and fails the test on an error.
    void send(CObject* sender, const char* event, CAttributeMap& arguments, bool forceBridged = false);
    void send(CObject* sender, const char* event, bool forceBridged = false)
    {
        CAttributeMap arguments;
        send(sender, event, arguments, forceBridged);
    }

    CObject* root = nullptr;
    CBridgeOwner* ui = nullptr;
    CProbe* sender = nullptr;
};

} // namespace evtest
