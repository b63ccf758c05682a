// The event bridge of the editor's thread, on the main loop: a post files a copy of the argument map under a
// number and queues the number's delivery on the loop; the delivery, on the thread that made the bridge,
// takes the copy out and hands it to the owner (a loop run on another thread drops it with a log line).
// "ui:ui-event-bridge" (CStdEventBridge) is the object that
// owns one; the editor's objects live below it.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Core/CObjectEventBridge.h"
#include "Platform/MainLoop.h"

namespace ulm {

class CUIEventBridge : public CObjectEventBridge
{
public:
    // Delivers to owner on the calling thread through loop.
    CUIEventBridge(CObjectEventBridgeHandler& owner, std::shared_ptr<platform::MainLoop> loop);
    // Drops what was not delivered yet, and lets the parked worker threads go: the editor that used them is
    // going.
    ~CUIEventBridge() override;
    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    // Any thread. An error tells that the post was dropped: the bridge was closed, or there is no loop, or the
    // loop refused the delivery.
    [[nodiscard]] CError* postEvent(const CAttributeMap& arguments) override;

    // On the bridge's thread: hands the copy filed under number to the owner, once. A number not (or no
    // longer) filed does nothing.
    [[nodiscard]] CError* deliverEvent(uint64_t number);

    // Drops the posts not delivered yet; later posts are refused.
    void dropPending();

    std::thread::id getThread() const noexcept;
    // The loop the bridge delivers through (the one it was made with): its tree's loop.
    const std::shared_ptr<platform::MainLoop>& getLoop() const noexcept { return m_loop; }
    // The loop of the tree object belongs to: its nearest UI event bridge's, else the current main loop.
    static std::shared_ptr<platform::MainLoop> loopOf(const CObject& object);
    // The numbers filed and not yet delivered, ascending.
    std::vector<uint64_t> pendingNumbers() const;

    struct Mailbox;

private:
    std::shared_ptr<Mailbox> m_mailbox; // shared with the deliveries queued on the loop
    std::shared_ptr<platform::MainLoop> m_loop;
};

// "ui:ui-event-bridge": the bridge owner of the editor's tree, delivering on the thread that creates it
// through the main loop attached at that time.
class CStdEventBridge : public CObjectEventBridgeHandler
{
public:
    static CObject* create();
    CStdEventBridge();

    // Drops the pending posts, then the base deinit.
    void deinit() override;

    CUIEventBridge* getBridge() const noexcept;
};

} // namespace ulm
