// Event bridges: how events reach objects that live on another thread.
//
// A bridge owner is an object (in this program the editor's "ui") under which every object receives sends and
// bridged posts on the owner's thread. Its bridge takes a copy of an argument map and, later, from that
// thread's loop, hands the copy to the owner's handleBridgedEvent, which finds the receiving object by full
// name and object id and runs the named class event on it.
#pragma once

#include "Core/CAttribute.h"
#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace ulm {

class CObjectEventBridge : public CCheckedObject
{
public:
    // Files a copy of arguments (the caller reuses its map at once) for delivery on the bridge's thread. Never
    // runs the handler inside the call, not even on that thread. An error means nothing was filed: the post
    // was dropped.
    [[nodiscard]] virtual CError* postEvent(const CAttributeMap& arguments) = 0;
};

class CObjectEventBridgeHandler : public CObject
{
public:
    // Deletes the bridge: posts not yet delivered are dropped.
    ~CObjectEventBridgeHandler() override;

    // On the bridge's thread with a posted copy: runs "listener-proc" on the object named "listener" when it
    // still exists with the object id "listener-id"; otherwise the event is dropped without an error.
    [[nodiscard]] virtual CError* handleBridgedEvent(CAttributeMap& arguments);

protected:
    // Takes bridge over and makes this object the bridge owner for the calling thread.
    void installEventBridge(CObjectEventBridge* bridge);
};

} // namespace ulm
