// The editor suites' host run loop: the command-line host's poll() loop, driven by turn().
#pragma once

#include <atomic>
#include <chrono>

#include "PollRunLoop.h"

namespace vst3fake {

using FakeRunLoop = ulm::vst3host::PollRunLoop;

// A run loop as some hosts hand it out: an object of its own for each asker, holding one reference for it, which
// is given back by the last release. Calls made after that are counted as late; the object itself stays with
// the test, so that the count can be read.
class HandedRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    explicit HandedRunLoop(FakeRunLoop& loop) : m_loop(loop) {}

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override
    {
        return used().registerEventHandler(handler, fd);
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override
    {
        return used().unregisterEventHandler(handler);
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval ms) override
    {
        return used().registerTimer(handler, ms);
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override
    {
        return used().unregisterTimer(handler);
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::Linux::IRunLoop)
        QUERY_INTERFACE(iid, obj, Steinberg::Linux::IRunLoop::iid, Steinberg::Linux::IRunLoop)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return used(), ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return used(), refs > 0 ? --refs : 0; }

    std::atomic<Steinberg::uint32> refs{1};
    std::atomic<int> lateCalls{0};

private:
    FakeRunLoop& used()
    {
        if (refs.load() == 0)
            ++lateCalls;
        return m_loop;
    }
    FakeRunLoop& m_loop;
};

template <typename Done>
bool turnUntil(FakeRunLoop& host, Done done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = FakeRunLoop::Clock::now() + limit;
    while (!done())
    {
        if (FakeRunLoop::Clock::now() > end)
            return false;
        host.turn();
    }
    return true;
}

} // namespace vst3fake
