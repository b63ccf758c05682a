// "core:timer": a periodic timer on the main loop. Every firing sends the event "tick" to the timer's listeners,
// always through their event bridges, so a listener on the loop's own thread gets it from its bridge too. The
// period comes from "fps" (firings per second) or "interval" (seconds); without either the timer never fires.
//
//     <core:timer name="frame-timer" interval="0.025"/>
#pragma once

#include <memory>

#include "Core/CObject.h"
#include "Platform/MainLoop.h"

namespace ulm {

class CTimerQueued : public CObject
{
public:
    CTimerQueued() = default;
    // Removes the timer too: no firing may reach a destroyed object, deinit or not.
    ~CTimerQueued() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Removes the timer for good (later period changes install nothing), then the object's own deinit.
    void deinit() override;

    // interval = 1 / min(fps, 1000); below 0.001 firings per second (or not a number) it is 1000 s.
    [[nodiscard]] virtual CError* attrFps(CAttribute& fps);
    // interval = max(seconds, 0.001); a value that is not a finite number counts as 0.
    [[nodiscard]] virtual CError* attrInterval(CAttribute& seconds);
    // Accepted for descriptions that set it; timing does not change.
    [[nodiscard]] virtual CError* attrIsHighPrecision(CAttribute& highPrecision);

    // (Re)installs the timer for the current interval on its tree's loop (the loop of the nearest UI event bridge
    // above, else the current main loop): first firing one interval from now.
    [[nodiscard]] CError* initTimer();
    void removeTimer();

    double getInterval() const noexcept { return m_interval; }
    bool isInstalled() const noexcept { return m_installed; }

    static constexpr double kMaxFps = 1000.0;
    static constexpr double kMinInterval = 0.001;
    static constexpr double kIdleInterval = 1000.0;

private:
    CError* applyInterval(double interval, int32_t line);
    void onTimer();

    std::shared_ptr<platform::MainLoop> m_installedLoop; // the loop holding the installed timer
    platform::MainLoopTimerId m_timer = 0;
    double m_interval = 0; // 0: no timer
    bool m_installed = false;
    bool m_deinited = false;
};

} // namespace ulm
