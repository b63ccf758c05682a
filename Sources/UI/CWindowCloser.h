// "ui:window-closer": closes a window only after every window that would go with it agreed. A close queue holds
// the object to close (a window renderer) and the windows to ask; each window view gets "pre-close-window" with
// "queue-id" and "window-closer" and answers on the closer, at once or later, with "confirm-close-window" or
// "deny-close-window" ("queue-id", "window"). When all confirmed, the object gets "perform-close-window"; a denial
// (every earlier window having answered) cancels the close.
//
// Threads: the editor thread only; no lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"

namespace ulm {

class CWindowCloser : public CObject
{
public:
    struct SCloseQueue
    {
        CPtrArray<CString> windows;
        CArray<uint8_t, 8> answered;
        CArray<uint8_t, 8> confirmed;
        CString name;
    };

    CWindowCloser() = default;
    ~CWindowCloser() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // A new queue for the object named name, without windows; ids count up from 1 and are never reused.
    uint32_t createQueue(const CString& name);
    // Appends a window to ask (an unknown id makes the queue).
    void addWindow(uint32_t queueId, const CString& windowName);
    // Asks every window in order, then completes the queue when all have confirmed.
    [[nodiscard]] CError* requestClose(uint32_t queueId);

    [[nodiscard]] virtual CError* onConfirmCloseWindow(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onDenyCloseWindow(CAttributeMap& arguments);

    void setAnswer(uint32_t queueId, const CString& windowName, bool answer);
    // True at the first denial when every window before it answered.
    bool isDenied(uint32_t queueId) const;
    // "perform-close-window" on the queue's object once every window confirmed.
    [[nodiscard]] CError* completeQueue(uint32_t queueId);
    void removeQueue(uint32_t queueId);
    // Drops a queue that will not close its window (denied, or a window that could not be asked).
    void abandonQueue(uint32_t queueId);

    const SCloseQueue* findQueue(uint32_t queueId) const;
    int32_t queueCount() const noexcept { return int32_t(queues.count()); }

private:
    SCloseQueue* queueOf(uint32_t queueId) const;

    uint32_t nextQueueId = 1;
    CMap<uint32_t, SCloseQueue*> queues;
};

} // namespace ulm
