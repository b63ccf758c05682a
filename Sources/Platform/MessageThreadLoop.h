// A main loop with a thread of its own: runs posted work and timers while no host run loop is available (no
// editor attached), so that work handed to the main side always runs. The thread starts with the loop and is
// joined when the loop is destroyed; pending work is dropped then.
#pragma once

#include <atomic>
#include <thread>

#include "Platform/MainLoop.h"

namespace ulm::platform {

class MessageThreadLoop final : public MainLoop
{
public:
    MessageThreadLoop();
    ~MessageThreadLoop() override;

    int installTimer(double firstDelay, double period, MainLoopTask callback, MainLoopTimerId& id) override;
    bool removeTimer(MainLoopTimerId id) override;
    bool post(MainLoopTask task) override;
    bool isLoopThread() const override;
    // Whether the calling thread is the thread of any loop of this kind: a thread of the module's own, never one
    // of the host's.
    static bool onLoopThread() noexcept;
    uint64_t now() const override;
    // Stops the thread (not from the loop's own thread) and hands back what it had not run. Descriptors are not
    // watched here: watchReadable refuses.
    std::vector<MainLoopTask> closeAndTakePending() override;
    // Stops the thread and joins it (not from the loop's own thread). The owner calls it before letting go:
    // a task on the thread may hold the loop for a moment, and its last reference must not drop there, where
    // the thread would have to join itself.
    void shutdown();

private:
    void run();

    ManualMainLoop m_loop;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_bound{false};
    std::thread m_thread;
};

} // namespace ulm::platform
