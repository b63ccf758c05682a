// The editor suites' host run loop: the command-line host's poll() loop, driven by turn().
#pragma once

#include <chrono>

#include "PollRunLoop.h"

namespace vst3fake {

using FakeRunLoop = ulm::vst3host::PollRunLoop;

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
