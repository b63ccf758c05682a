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
}

CError* CIntervalTimer::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CView* view = nullptr;
    for (CObject* o = getParent(); o && !view; o = o->getParent())
        view = dynamic_cast<CView*>(o);
    if (!view)
        return nullptr;
    CWindowRenderer* renderer = view->getWindowRenderer();
    if (!renderer)
    {
        logWithContext(CString("No parent CView for the interval timer!"), getFullName());
        return nullptr;
    }
    listenObject(renderer->getFullName(), CString("render"), CString("update-timer"));
    return nullptr;
}

CError* CIntervalTimer::attrInterval(CAttribute& value)
{
    const double v = value.getDouble(0.0);
    interval = std::isfinite(v) ? v : 0.0;
    return nullptr;
}

CError* CIntervalTimer::onUpdateTimer()
{
    const uint64_t now = treeClockNanos(*this);
    const double elapsed = double(int64_t(now - lastTickTime)) * 1e-9;
    if (!(elapsed >= interval))
        return nullptr;
    lastTickTime = now;
    if (CError* error = sendEvent(CString("tick")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
