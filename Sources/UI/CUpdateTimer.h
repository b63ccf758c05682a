// Frame-rate timers of the user interface. A "ui:update-timer" sends "tick" at a rate given in frames per second
// ("fps") or seconds ("interval"). Timers are not driven one by one: all timers of a tree whose intervals round
// to the same whole millisecond belong to one "ui:update-timer-group", a child of the window shared data that owns
// one main-loop timer ("system-timer") and ticks its members in ascending "order-asc", in joining order among
// equals. A window's render timer has order 1000, so it ticks after everything else of its rate.
//
//     <ui:update-timer name="render-timer" fps="40" order-asc="1000"/>
//
// Threads: the editor thread: each group's main-loop timer fires on the loop of the tree's event bridge, and
// members join, leave and tick there. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace ulm {

class CUpdateTimer : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // The base, then "order-asc".
    [[nodiscard]] CError* init() override;
    // Leaves its group, then the base.
    void deinit() override;

    // interval = round(1000 / fps) ms, fps clamped to 0.001..1000 (not a number counts as 0).
    [[nodiscard]] virtual CError* attrFps(CAttribute& value);
    // interval = round(seconds * 1000) ms.
    [[nodiscard]] virtual CError* attrInterval(CAttribute& value);

    // Below 2 ms counts as 1; a new interval moves the timer to that interval's group.
    [[nodiscard]] CError* setIntervalMs(int32_t ms);
    // "tick" to the listeners.
    [[nodiscard]] CError* tick();

    int32_t getIntervalMs() const noexcept { return intervalMs; }
    int32_t getOrderAsc() const noexcept { return orderAsc; }

private:
    int32_t intervalMs = -1;
    int32_t orderAsc = 0;
};

class CUpdateTimerGroup : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // The base, then the system timer from the template named by "timer-tag" with "interval" in seconds.
    [[nodiscard]] CError* init() override;

    // Inserted before the first member whose order it reaches (members are kept in descending order).
    [[nodiscard]] CError* addTimer(CUpdateTimer* timer);
    // Also out of the running pass.
    void removeTimer(CUpdateTimer* timer);
    // One pass: every member ticks once, lowest order first.
    [[nodiscard]] virtual CError* onSystemTimerTick();

    int32_t memberCount() const noexcept { return members.count(); }
    CUpdateTimer* member(int32_t i) const noexcept { return members[i]; }
    CObject* getSystemTimer() { return systemTimer.resolve(); }

private:
    CTarget<CObject*> systemTimer;
    CArray<CUpdateTimer*, 8> members;
    // The snapshot of the running pass, null between passes.
    CArray<CUpdateTimer*, 8>* tickPass = nullptr;
};

} // namespace ulm
