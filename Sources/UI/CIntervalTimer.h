// "ui:interval-timer": "tick" at most once per "interval" seconds, for work slower than the frame rate (caret
// blink, the window position refresh, the window opener's retries). It owns no main-loop timer: it rides on the
// "render" event of its window's renderer, so it ticks only while the window renders, and its period is the
// interval rounded up to whole frames. Late ticks are not made up.
//
//     <ui:interval-timer name="cursor-timer" interval="0.3"/>
//
// Threads: the editor thread, on its window's "render"; no lock.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace ulm {

class CIntervalTimer : public CObject
{
public:
    CIntervalTimer();

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // The base, then the subscription to the window renderer's "render"; in a window still loading (its
    // renderer may come after its views) the subscription waits for the window view's "view-ready".
    [[nodiscard]] CError* initChilds() override;

    // Seconds; 0 when not a number (a tick every frame).
    [[nodiscard]] virtual CError* attrInterval(CAttribute& value);
    // A rendered frame: "tick" when at least the interval passed since the last one.
    [[nodiscard]] virtual CError* onUpdateTimer();
    // "window-ready": the window view that was loading is ready; its renderer is looked up again.
    [[nodiscard]] virtual CError* onWindowReady();

    double getInterval() const noexcept { return interval; }

private:
    // Listens to the renderer of the nearest view's window; logs when that window has none.
    void followWindow();

    double interval = 0.0;
    // Nanoseconds on the tree's clock.
    uint64_t lastTickTime = 0;
    // The full name of the loading window view waited for; empty when not waiting.
    CString waitedWindow;
};

// Nanoseconds on the clock of the object's tree (its loop's; the raw monotonic clock without a loop).
uint64_t treeClockNanos(const CObject& object);

} // namespace ulm
