// A Linux host's run loop on poll(): the registered descriptors and timers on the steady clock, turned by the
// host's own thread. It holds a reference to each handler while registered and calls what it was given from a
// snapshot, so that a handler unregistered during a turn may still be called in it, as real hosts do. A timer
// that fell behind (a stalled turn) fires once and next at its first due time after now, never in a burst.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <poll.h>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace ulm::vst3host {

using namespace Steinberg;

class PollRunLoop final : public Linux::IRunLoop
{
public:
    using Clock = std::chrono::steady_clock;

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        events.push_back({handler, fd});
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        auto it = std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.handler == handler; });
        if (it == events.end())
            return kInvalidArgument;
        events.erase(it);
        handler->release();
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler || ms == 0)
            return kInvalidArgument;
        handler->addRef();
        timers.push_back({handler, ms, clock() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
        if (it == timers.end())
            return kInvalidArgument;
        timers.erase(it);
        handler->release();
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // One turn: waits for a descriptor or the next timer (at most maxWait), then calls what is ready.
    void turn(std::chrono::milliseconds maxWait = std::chrono::milliseconds(50))
    {
        auto wait = maxWait;
        const auto now = clock();
        // Rounded up: a wait cut to 0 ms short of a timer turns the loop idly until the timer is due.
        for (const Timer& t : timers)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::max(t.due - now, Clock::duration::zero())));
        std::vector<pollfd> fds;
        std::vector<Event> snapshot = events;
        for (const Event& e : snapshot)
        {
            fds.push_back({e.fd, POLLIN, 0});
            e.handler->addRef();
        }
        ::poll(fds.data(), fds.size(), int(wait.count()));
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                snapshot[i].handler->onFDIsSet(fds[i].fd);
        for (const Event& e : snapshot)
            e.handler->release();
        std::vector<Timer> due;
        const auto after = clock();
        for (Timer& t : timers)
            if (t.due <= after)
            {
                const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(t.ms));
                t.due += period * ((after - t.due) / period + 1); // keeps the phase
                due.push_back(t);
            }
        for (Timer& t : due)
            t.handler->addRef();
        for (Timer& t : due)
            t.handler->onTimer();
        for (Timer& t : due)
            t.handler->release();
    }

    struct Event
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval ms;
        Clock::time_point due;
    };
    std::vector<Event> events;
    std::vector<Timer> timers;
    // The timers' clock (a test may move time itself).
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

} // namespace ulm::vst3host
