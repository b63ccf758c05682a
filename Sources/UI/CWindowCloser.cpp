/*
 * Asks a queue of windows whether they may close and, once all have confirmed, runs
 * "perform-close-window" on the object the queue is named after. A caller makes the queue with
 * createQueue, fills it with addWindow and starts it with requestClose; the windows reply through
 * the confirm and deny events, which carry the queue id. The queue is removed on completion or
 * abandonment, possibly while an event is still running, so methods pass ids and look the queue up
 * again instead of keeping pointers.
 */
#include "UI/CWindowCloser.h"

#include "Core/CClassRecord.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowCloser";

// The id travels as a signed integer and is cast back: 3000000000 is sent as -1294967296 and
// returns unchanged. A missing attribute gives 0.
uint32_t queueIdOf(const CAttributeMap& arguments)
{
    CAttribute* id = arguments.find("queue-id");
    return id ? uint32_t(id->getInt(0)) : 0;
}

CString windowOf(const CAttributeMap& arguments)
{
    CAttribute* window = arguments.find("window");
    return window ? window->getString() : CString();
}

} // namespace

// The map holds raw pointers from poolNew, so each queue has to go back to the pool here.
CWindowCloser::~CWindowCloser()
{
    queues.clear([](SCloseQueue*& queue) { poolDelete(queue); });
}

CObject* CWindowCloser::create()
{
    return new CWindowCloser;
}

void CWindowCloser::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowCloser, "confirm-close-window", onConfirmCloseWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowCloser, "deny-close-window", onDenyCloseWindow);
}

// Gives null for an unknown id, which callers treat as a queue already finished. The pointer is
// valid only until removeQueue.
CWindowCloser::SCloseQueue* CWindowCloser::queueOf(uint32_t queueId) const
{
    SCloseQueue* const* queue = queues.findValue(queueId);
    return queue ? *queue : nullptr;
}

const CWindowCloser::SCloseQueue* CWindowCloser::findQueue(uint32_t queueId) const { return queueOf(queueId); }

uint32_t CWindowCloser::createQueue(const CString& name)
{
    const uint32_t id = nextQueueId++;
    SCloseQueue* queue = poolNew<SCloseQueue>();
    queue->name = name;
    queues[id] = queue;
    return id;
}

void CWindowCloser::addWindow(uint32_t queueId, const CString& windowName)
{
    SCloseQueue* queue = queueOf(queueId);
    if (!queue)
        queue = queues[queueId] = poolNew<SCloseQueue>();
    // The three arrays grow together: one index stands for the same window in each, and setAnswer
    // and the checks rely on that.
    queue->windows.add(windowName);
    queue->answered.add(0);
    queue->confirmed.add(0);
}

CError* CWindowCloser::requestClose(uint32_t queueId)
{
    // The queue may change under the events: each step looks it up again and copies the name it asks.
    for (int32_t i = 0;; ++i)
    {
        SCloseQueue* queue = queueOf(queueId);
        if (!queue)
            return nullptr;
        if (i >= queue->windows.count())
            break;
        const CString name = *queue->windows[i];
        CView* view = nullptr;
        if (CError* error = findObjectChecked(view, name))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        CAttributeMap arguments;
        arguments.getOrAdd("queue-id").setInt(int32_t(queueId));
        arguments.getOrAdd("window-closer").setString(getFullName());
        if (CError* error = view->runEvent(CString("pre-close-window"), arguments))
        {
            // The window cannot be asked: the close is abandoned.
            CError::release(error);
            abandonQueue(queueId);
            return nullptr;
        }
    }
    // Windows may have answered within their event, so the queue can be complete already;
    // otherwise a later confirm event finishes it. An empty queue has nothing to wait for and
    // completes at once.
    if (CError* error = completeQueue(queueId))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowCloser::onConfirmCloseWindow(CAttributeMap& arguments)
{
    const uint32_t id = queueIdOf(arguments);
    setAnswer(id, windowOf(arguments), true);
    if (CError* error = completeQueue(id))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CAttributeMap& arguments)
{
    const uint32_t id = queueIdOf(arguments);
    setAnswer(id, windowOf(arguments), false);
    if (isDenied(id))
    {
        abandonQueue(id);
        return nullptr;
    }
    if (CError* error = completeQueue(id))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// An answer for a finished queue or an unlisted window changes nothing, and a later answer from a
// window replaces its earlier one.
void CWindowCloser::setAnswer(uint32_t queueId, const CString& windowName, bool answer)
{
    SCloseQueue* queue = queueOf(queueId);
    if (!queue)
        return;
    for (int32_t i = 0; i < queue->windows.count(); ++i)
        if (*queue->windows[i] == windowName)
        {
            queue->answered[i] = 1;
            queue->confirmed[i] = answer ? 1 : 0;
            return;
        }
}

// Reads the answers in queue order up to the first missing one: with the first window confirmed
// and the second denied the result is true, with the first still unanswered it is false.
bool CWindowCloser::isDenied(uint32_t queueId) const
{
    const SCloseQueue* queue = queueOf(queueId);
    if (!queue)
        return false;
    for (int32_t i = 0; i < queue->windows.count(); ++i)
    {
        if (!queue->answered[i])
            return false;
        if (!queue->confirmed[i])
            return true;
    }
    return false;
}

CError* CWindowCloser::completeQueue(uint32_t queueId)
{
    const SCloseQueue* queue = queueOf(queueId);
    if (!queue)
        return nullptr;
    for (int32_t i = 0; i < queue->windows.count(); ++i)
        if (!queue->answered[i] || !queue->confirmed[i])
            return nullptr;
    CObject* target = nullptr;
    if (CError* error = findObjectChecked(target, queue->name))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Removed only after the target was found, since the name is stored in the queue, but before
    // the event runs, so an answer arriving during the close finds no queue and cannot start it
    // twice.
    removeQueue(queueId);
    if (CError* error = target->runEvent(CString("perform-close-window")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CWindowCloser::abandonQueue(uint32_t queueId)
{
    // The window that asked stays open: it may ask again, and its pop-up timers go on.
    if (const SCloseQueue* queue = queueOf(queueId))
        if (auto* renderer = dynamic_cast<CWindowRenderer*>(findObject(queue->name)))
            renderer->isClosePending = false;
    removeQueue(queueId);
}

void CWindowCloser::removeQueue(uint32_t queueId)
{
    if (SCloseQueue* queue = queueOf(queueId))
    {
        // The entry leaves the map before the memory is returned, so no lookup can find a freed
        // queue.
        queues.erase(queueId);
        poolDelete(queue);
    }
}

} // namespace ulm
