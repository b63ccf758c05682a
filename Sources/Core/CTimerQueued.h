// Periodic timer on the main loop: every firing calls onTick() on the loop's thread. The period comes from
// "fps" (firings per second) or "interval" (seconds); without either the timer never fires.
//
// Object-model seam: this class carries the timer mechanics. When the object model lands it becomes the object
// "core:timer" (a CObject with the attribute handlers "fps", "interval" and "is-high-precision" calling
// attrFps/attrInterval/attrIsHighPrecision, the object's full name as error context, and deinit chaining to the
// object's own), and onTick() sends the event "tick" to its listeners, force-bridged.
#pragma once

#include <memory>

#include "Core/CString.h"
#include "Platform/MainLoop.h"

namespace ulm {

class CError;

class CTimerQueued
{
public:
    // With no loop given, the loop attached as the current main loop when the timer is installed is used.
    explicit CTimerQueued(std::shared_ptr<platform::MainLoop> loop = {});
    // Removes the timer: no callback may reach a destroyed object.
    virtual ~CTimerQueued();
    CTimerQueued(const CTimerQueued&) = delete;
    CTimerQueued& operator=(const CTimerQueued&) = delete;

    // interval = 1 / min(fps, 1000); below 0.001 firings per second (or not a finite number) it is 1000 s.
    [[nodiscard]] CError* attrFps(double fps);
    // interval = max(seconds, 0.001); a value that is not a finite number counts as 0.
    [[nodiscard]] CError* attrInterval(double seconds);
    // Accepted for descriptions that set it; timing does not change.
    [[nodiscard]] CError* attrIsHighPrecision(bool highPrecision);

    // (Re)installs the timer for the current interval: first firing one interval from now.
    [[nodiscard]] CError* initTimer();
    void removeTimer();
    // Removes the timer for good: later period changes install nothing.
    void deinit();

    double getInterval() const noexcept { return m_interval; }
    bool isInstalled() const noexcept { return m_installed; }

    // The context of this timer's error locations (the object's full name).
    void setContext(const CString& context) { m_context = context; }

    static constexpr double kMaxFps = 1000.0;
    static constexpr double kMinInterval = 0.001;
    static constexpr double kIdleInterval = 1000.0;

protected:
    // Called on the loop's thread at every firing; a returned error is logged and the timer keeps running.
    [[nodiscard]] virtual CError* onTick();

private:
    CError* applyInterval(double interval);
    void onTimer();

    std::shared_ptr<platform::MainLoop> m_loop;          // given at construction, or none
    std::shared_ptr<platform::MainLoop> m_installedLoop; // the loop holding the installed timer
    platform::MainLoopTimerId m_timer = 0;
    double m_interval = 0; // 0: no timer
    bool m_installed = false;
    bool m_deinited = false;
    CString m_context;
};

} // namespace ulm
