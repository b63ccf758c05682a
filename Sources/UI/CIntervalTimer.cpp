/*
 * Turns a window renderer's "render" events into slower "tick" events by comparing a clock reading
 * with the time of the last tick. Child set-up searches the parents for the nearest CView and
 * either follows its renderer at once or, while the root view is still loading without one, waits
 * for that root's "view-ready". Both routes end in followWindow, which makes each "render" arrive
 * as "update-timer". From then on onUpdateTimer decides, event by event, whether the interval has
 * passed.
 */
#include "UI/CIntervalTimer.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CUIEventBridge.h"
#include "Platform/Clock.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CIntervalTimer";

} // namespace

uint64_t treeClockNanos(const CObject& object)
{
    std::shared_ptr<platform::MainLoop> loop = CUIEventBridge::loopOf(object);
    return loop ? loop->now() : platform::monotonicRawNanos();
}

CIntervalTimer::CIntervalTimer() : lastTickTime(treeClockNanos(*this)) {}

CObject* CIntervalTimer::create()
{
    return new CIntervalTimer;
}

void CIntervalTimer::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CIntervalTimer, "interval", attrInterval);
    ULM_BIND_EVENT(record, kUnit, CIntervalTimer, "update-timer", onUpdateTimer);
    ULM_BIND_EVENT(record, kUnit, CIntervalTimer, "window-ready", onWindowReady);
}

namespace {

CView* nearestView(const CObject& object)
{
    CView* view = nullptr;
    for (CObject* o = object.getParent(); o && !view; o = o->getParent())
        view = dynamic_cast<CView*>(o);
    return view;
}

} // namespace

CError* CIntervalTimer::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CView* view = nearestView(*this);
    if (!view)
        return nullptr;
    // A window's renderer is often its last child: views made while the window loads (meters built from a
    // template, say) start before it exists, and follow it once the window view is ready.
    CView* root = view->getRootCView();
    // Waiting makes sense only while the root can still produce a renderer. With no root, or one
    // past this state, followWindow runs directly and logs if there is none.
    if (!view->getWindowRenderer() && root && root->getState() < kStateChildsInit)
    {
        waitedWindow = root->getFullName();
        listenObject(waitedWindow, CString("view-ready"), CString("window-ready"));
        return nullptr;
    }
    followWindow();
    return nullptr;
}

CError* CIntervalTimer::onWindowReady()
{
    // An empty name means the wait is over, so a repeated event cannot subscribe to "render" a
    // second time.
    if (waitedWindow.isEmpty())
        return nullptr;
    // The name is still needed to unsubscribe, so it is cleared only afterwards.
    unlistenObject(waitedWindow, CString("view-ready"));
    waitedWindow = CString();
    followWindow();
    return nullptr;
}

void CIntervalTimer::followWindow()
{
    CView* view = nearestView(*this);
    CWindowRenderer* renderer = view ? view->getWindowRenderer() : nullptr;
    if (!renderer)
    {
        logWithContext(CString("No parent CView for the interval timer!"), getFullName());
        return;
    }
    listenObject(renderer->getFullName(), CString("render"), CString("update-timer"));
}

CError* CIntervalTimer::attrInterval(CAttribute& value)
{
    const double v = value.getDouble(0.0);
    // NaN or infinity would make the comparison in onUpdateTimer fail on every frame, and the
    // timer would never tick.
    interval = std::isfinite(v) ? v : 0.0;
    return nullptr;
}

CError* CIntervalTimer::onUpdateTimer()
{
    const uint64_t now = treeClockNanos(*this);
    // The signed cast keeps a clock that reads earlier than the last tick from becoming a huge
    // unsigned gap: 2000 ns backwards gives -0.000002 s, which is below an interval of 0, so
    // nothing is sent.
    const double elapsed = double(int64_t(now - lastTickTime)) * 1e-9;
    if (!(elapsed >= interval))
        return nullptr;
    // The next period counts from this frame, not from the due time: with an interval of 0.3 s, a
    // tick at 0.31 s makes the next one due at 0.61 s. It is stored before sending, so a failing
    // handler does not cause a retry on the next frame.
    lastTickTime = now;
    if (CError* error = sendEvent(CString("tick")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
