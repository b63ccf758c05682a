/*
 * Works off a queue of window requests. queueOpen files or renews a request and runs onUpdateTimer
 * at once, which hands unblocked requests to openWindow and then lets updateRetryTimer match the
 * timer to what is left. Later runs come from the timer's "tick" or, through onMainWindowRender,
 * from the main window's frames. Opening a window runs events that can call back into queueOpen,
 * so isRunning, isRerunWanted and the request serials together keep runs from nesting and renewed
 * requests from being lost.
 */
#include "UI/CWindowOpener.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CStartup.h"
#include "UI/CIntervalTimer.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowOpener";
// Requests still queued after the last pass wait for the retry timer.
constexpr int32_t kMaxPasses = 8;

// An infinite "wait-timeout" would hold a blocked request for good; it counts as 0 instead.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

CWindowOpener::~CWindowOpener() = default;

CObject* CWindowOpener::create()
{
    return new CWindowOpener;
}

// updateRetryTimer and followMainWindow pass these event names to listenObject, so both places
// must agree.
void CWindowOpener::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CWindowOpener, "update-timer", onUpdateTimer);
    ULM_BIND_EVENT(record, kUnit, CWindowOpener, "main-window-render", onMainWindowRender);
}

void CWindowOpener::deinit()
{
    followMainWindow(false);
    retryTimer = nullptr;
    CObject::deinit();
}

double CWindowOpener::now() const
{
    // Subtracted as integers and read as signed: a reading below the start time gives a small
    // negative number, not a huge one. 2500000000 ns become 2.5.
    return double(int64_t(treeClockNanos(*this) - getStartTime())) * 1e-9;
}

// A renewal overwrites the old entry in place, so the last call's name, attributes and path win.
// The run covers the whole queue, so the error returned may belong to another request.
CError* CWindowOpener::queueOpen(const CString& parentPath, const CString& templateTag, const CString& childName,
                                 const CAttributeMap& attributes, const CString& windowPath, bool showErrors)
{
    SOpenRequest* request = nullptr;
    for (SOpenRequest* r : queue)
        if (r->parentPath == parentPath && r->templateTag == templateTag)
        {
            request = r;
            break;
        }
    if (!request)
        request = queue.addNew();
    request->parentPath = parentPath;
    request->templateTag = templateTag;
    request->childName = childName;
    request->attributes = attributes;
    request->windowPath = windowPath;
    request->showErrors = showErrors;
    request->timeStamp = now();
    request->waitTimeout = finiteOr0(getAttrDouble("wait-timeout"));
    request->serial = nextSerial++;
    // Set only when called from inside a run, where the onUpdateTimer call below returns at once.
    isRerunWanted = isRunning;
    if (CError* error = onUpdateTimer())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer()
{
    // Opening a window runs its events, which may queue or renew requests: those only change the queue, and the
    // running call takes another pass over it (a bounded number, should windows keep asking for each other).
    if (isRunning)
        return nullptr;
    CDestroyGuard guard(this);
    isRunning = true;
    CError* error = nullptr;
    for (int32_t pass = 0; pass < kMaxPasses && !error; ++pass)
    {
        isRerunWanted = false;
        CArray<uint64_t, 8> done; // serial of each request handled and finished, 0 for one that stays
        // One time for the whole pass. A request renewed during it has a later stamp, hence a
        // negative age, and cannot expire yet.
        const double t = now();
        // The count is read anew each round, so requests appended by an opening window are handled
        // in this same pass.
        for (int32_t i = 0; i < queue.count() && !error; ++i)
        {
            // A copy, because events run by openWindow may renew this very entry; the serial noted
            // below must be the one handled.
            const SOpenRequest request = *queue[i];
            bool keep = false;
            // An empty path never blocks. With a timeout of 5 and a stamp of 10.0, a blocked
            // request stays at 15.0 and is dropped unopened at 15.1.
            if (request.windowPath.isEmpty() || !findObject(request.windowPath))
                error = openWindow(request);
            else
                keep = t - request.timeStamp <= request.waitTimeout;
            done.add(keep ? 0 : request.serial);
        }
        // A failed run leaves every request queued.
        if (error)
            break;
        // Backwards, so a removal does not shift the entries still to be checked. An entry handled
        // as serial 3 and renewed as 7 no longer matches and stays.
        for (int32_t i = done.count() - 1; i >= 0; --i)
            if (done[i] != 0 && queue[i]->serial == done[i])
                queue.removeAt(i);
        if (!isRerunWanted)
            break;
    }
    isRunning = false;
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* retry = updateRetryTimer())
        return ULM_ERROR_PASS(retry, kUnit, getFullName());
    return nullptr;
}

CError* CWindowOpener::onMainWindowRender()
{
    const double t = now();
    if (t - lastRenderRetry < finiteOr0(getAttrDouble("update-interval")))
        return nullptr;
    // Set before the run, so a failing run also waits a full interval before the next try.
    lastRenderRetry = t;
    if (CError* error = onUpdateTimer())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowOpener::openWindow(const SOpenRequest& request)
{
    // A parent that is gone or is no view ends the request without an error, and the caller
    // removes it.
    auto* parent = dynamic_cast<CView*>(findObject(request.parentPath));
    if (!parent)
        return nullptr;
    CObject* child = nullptr;
    if (CError* error = parent->createChild(child, request.templateTag, request.childName, true, &request.attributes,
                                            nullptr))
    {
        // A window that failed its start is not left half-built in the tree.
        if (child)
            child->destroy();
        if (request.showErrors)
        {
            // The parent's error window takes the chain over; when it cannot open, the texts go to the log.
            parent->showErrorWindow(error, CString(), true);
            // Success to the caller: the request leaves the queue, and the error window does not
            // come back with each retry.
            return nullptr;
        }
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    // Read before any event runs, since a handler may destroy the child; it is not touched after
    // that.
    int32_t isLocalPopup = child ? child->getAttrInt("is-local-popup") : 0;
    const CString childWindow = child ? child->getAttrString("window") : CString();
    const CString childName = child ? child->getFullName() : CString();
    if (child && child->getAttrBool("is-popup-window"))
    {
        // The parent's window as its views find it: named by the root view's "window".
        if (CObject* window = parent->findWindowObject())
        {
            CAttributeMap arguments;
            arguments.getOrAdd("opener").setString(parent->getFullName());
            arguments.getOrAdd("popup").setString(childName);
            if (CError* error = window->runEvent(CString("popup-changed"), arguments))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
        isLocalPopup = 1;
    }
    CAttributeMap arguments;
    arguments.getOrAdd("is-local-popup").setInt(isLocalPopup);
    arguments.getOrAdd("window").setString(childWindow);
    arguments.getOrAdd("window-tag").setString(request.templateTag);
    if (CError* error = parent->runEvent(CString("popup-created"), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowOpener::updateRetryTimer()
{
    if (!queue.isEmpty() && !retryTimer)
    {
        CAttributeMap attributes;
        attributes.getOrAdd("interval").setDouble(finiteOr0(getAttrDouble("update-interval")));
        CObject* timer = nullptr;
        if (CError* error = createChild(timer, getAttrString("interval-timer-tag"), CString("update-timer"), true,
                                        &attributes, nullptr))
        {
            if (timer)
                timer->destroy();
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
        retryTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
        followMainWindow(true);
    }
    else if (queue.isEmpty() && retryTimer)
    {
        unlistenObject(retryTimer->getFullName(), CString("tick"));
        followMainWindow(false);
        CObject* timer = retryTimer;
        // Cleared first, so that code run by the destruction does not find a dying timer here.
        retryTimer = nullptr;
        timer->destroy();
    }
    return nullptr;
}

void CWindowOpener::followMainWindow(bool follow)
{
    // The old source is dropped first, so repeated calls never listen twice.
    if (!renderSource.isEmpty())
    {
        unlistenObject(renderSource, CString("render"));
        renderSource = CString();
    }
    if (!follow)
        return;
    // Outside any view the retry timer gets no frames of its own: the main window's frames drive the retries.
    auto* shared = dynamic_cast<CWindowSharedData*>(findObject(CString("ui.window-shared-data")));
    CWindowRenderer* main = shared ? shared->getMainWindow() : nullptr;
    if (!main)
        return;
    renderSource = main->getFullName();
    // The queue has just been looked at, so the first frame retry comes a full interval later.
    lastRenderRetry = now();
    listenObject(renderSource, CString("render"), CString("main-window-render"));
}

} // namespace ulm
