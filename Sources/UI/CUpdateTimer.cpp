/*
 * Turns a rate into whole milliseconds and ticks timers of equal interval together. A CUpdateTimer
 * converts "fps" or "interval", then leaves and joins groups through the window shared data. A
 * CUpdateTimerGroup creates one system timer, whose "tick" comes back as "system-timer-tick" and
 * runs a pass over the members. Each pass works on a copy of the member list that removeTimer also
 * edits, so timers may leave while it runs.
 */
#include "UI/CUpdateTimer.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/Rounding.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUpdateTimer";

// A value that is no finite number counts as 0.
double numberOf(CAttribute& value)
{
    const double v = value.getDouble(0.0);
    return std::isfinite(v) ? v : 0.0;
}

int32_t roundedMs(double ms)
{
    return saturateToInt<int32_t>(std::round(ms));
}

bool removeFirst(CArray<CUpdateTimer*, 8>& list, const CUpdateTimer* timer)
{
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i] == timer)
        {
            list.removeAt(i);
            return true;
        }
    return false;
}

} // namespace

// ---- CUpdateTimer

CObject* CUpdateTimer::create()
{
    return new CUpdateTimer;
}

void CUpdateTimer::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CUpdateTimer, "fps", attrFps);
    ULM_BIND_ATTR(record, kUnit, CUpdateTimer, "interval", attrInterval);
}

CError* CUpdateTimer::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    orderAsc = getAttrInt("order-asc");
    return nullptr;
}

void CUpdateTimer::deinit()
{
    // An interval of -1 means that no rate was ever set, so there is no group to leave. If the
    // shared data can no longer be found, the removal is skipped.
    if (intervalMs >= 0)
        if (auto* shared = dynamic_cast<CWindowSharedData*>(findObject(CString("ui.window-shared-data"))))
            shared->removeUpdateTimer(this);
    intervalMs = -1;
    CObject::deinit();
}

CError* CUpdateTimer::attrFps(CAttribute& value)
{
    // The lower bound keeps the division below away from zero: 0 fps becomes 0.001, which gives
    // 1000000 ms. 40 fps gives 25 ms, and 1000 fps gives 1 ms.
    const double fps = std::clamp(numberOf(value), 0.001, 1000.0);
    if (CError* error = setIntervalMs(roundedMs(1000.0 / fps)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUpdateTimer::attrInterval(CAttribute& value)
{
    if (CError* error = setIntervalMs(roundedMs(numberOf(value) * 1000.0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUpdateTimer::setIntervalMs(int32_t ms)
{
    // Zero and negative intervals end up here too, so a stored interval is at least 1 and cannot
    // be mistaken for the -1 of a timer without a rate.
    if (ms < 2)
        ms = 1;
    if (ms == intervalMs)
        return nullptr;
    CWindowSharedData* shared = nullptr;
    // Looked up before anything changes, so a failed lookup leaves the timer in its old group with
    // its old interval.
    if (CError* error = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The timer leaves while intervalMs still holds the old value and joins after it holds the new
    // one; keep this order.
    shared->removeUpdateTimer(this);
    intervalMs = ms;
    if (CError* error = shared->addUpdateTimer(this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUpdateTimer::tick()
{
    if (CError* error = sendEvent(CString("tick")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- CUpdateTimerGroup

CObject* CUpdateTimerGroup::create()
{
    return new CUpdateTimerGroup;
}

void CUpdateTimerGroup::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CUpdateTimerGroup, "system-timer-tick", onSystemTimerTick);
}

CError* CUpdateTimerGroup::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CAttributeMap attributes;
    // The group's own "interval" is in whole milliseconds, the system timer's in seconds: 25
    // becomes 0.025.
    attributes.getOrAdd("interval").setDouble(double(getAttrInt("interval")) * 0.001);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("timer-tag"), CString("system-timer"), true, &attributes,
                                    nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    systemTimer.init(this, CString(".system-timer"), CString(), nullptr, CString());
    systemTimer.addEventHandler(CString("tick"), CString("system-timer-tick"));
    return nullptr;
}

CError* CUpdateTimerGroup::addTimer(CUpdateTimer* timer)
{
    int32_t at = 0;
    // The strict comparison puts a newcomer before its equals. Adding order 0 to [1000, 0] gives
    // [1000, new 0, old 0]; as a pass takes from the end, the old 0 ticks first, then the new one,
    // then 1000.
    while (at < members.count() && timer->getOrderAsc() < members[at]->getOrderAsc())
        ++at;
    members.insertAt(at, timer);
    return nullptr;
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer)
{
    removeFirst(members, timer);
    // Without this, a timer removed by another's tick would still be called later in the same
    // pass. Once the copy is empty the pointer is cleared, which also ends the loop.
    if (tickPass && removeFirst(*tickPass, timer) && tickPass->isEmpty())
        tickPass = nullptr;
}

CError* CUpdateTimerGroup::onSystemTimerTick()
{
    // The editor's thread puts back the pool blocks the audio thread took meanwhile.
    CUlmMemAllocator::pool().topUpReserves();
    if (members.isEmpty())
        return nullptr;
    // Ticks may add or remove members, so the pass runs on a copy; a timer that joins meanwhile
    // waits for the next pass.
    CArray<CUpdateTimer*, 8> pass = members;
    tickPass = &pass;
    // A failing timer must not starve the ones after it (the windows' render timers come last): its error is
    // logged and the pass goes on.
    CDestroyGuard guard(this);
    while (tickPass && !pass.isEmpty())
    {
        CUpdateTimer* timer = pass.last();
        // Taken off before it ticks, so a timer that removes itself in its own tick is no longer
        // in the copy.
        pass.removeLast();
        if (pass.isEmpty())
            tickPass = nullptr;
        if (CError* error = timer->tick())
        {
            CError::log(error);
            CError::release(error);
        }
    }
    tickPass = nullptr;
    return nullptr;
}

} // namespace ulm
