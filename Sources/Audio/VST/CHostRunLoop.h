// The main loop on a Linux host's run loop: what an attached editor's timers, posted work and descriptor watches
// run on. Every timer is a host timer handler of its own; posts go through a PostQueue whose wake-up writes an
// eventfd that one host event handler drains; each watched descriptor is one more event handler.
//
// The host calls its handlers on its UI thread, the thread that makes the loop (the editor's attached). Timers
// and watches may be changed from other threads too: the change is then carried out there on the loop's next
// turn, and a removal takes effect at once (a handler the host still calls does nothing).
//
// The loop holds a reference to the host's run loop from create() until it closes: a host may hand each asker an
// object of its own that the asker's last release takes away.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/MainLoop.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace ulm {

class CHostRunLoop final : public platform::MainLoop
{
public:
    // Null when the eventfd cannot be made or the host refuses its event handler; error (if given) then holds a
    // negative errno value (-EIO for the host's refusal). The caller's reference to host stays the caller's.
    static std::shared_ptr<CHostRunLoop> create(Steinberg::Linux::IRunLoop* host, int* error = nullptr);
    ~CHostRunLoop() override;

    // Host timers tick in whole milliseconds, at least 1: the period is rounded to them. A first delay other than
    // the period is kept by letting the ticks before it pass.
    int installTimer(double firstDelay, double period, platform::MainLoopTask callback,
                     platform::MainLoopTimerId& id) override;
    bool removeTimer(platform::MainLoopTimerId id) override;
    bool post(platform::MainLoopTask task) override;
    bool isLoopThread() const override;
    int watchReadable(int fd, platform::MainLoopTask task) override;
    bool unwatch(int fd) override;

    // On the loop's thread: unregisters every handler and timer from the host, closes the eventfd, lets the
    // host's run loop go and hands back the posts not run yet, oldest first. Later posts are refused. The
    // destructor closes too.
    std::vector<platform::MainLoopTask> closeAndTakePending() override;

    // The host timer period for a period in seconds.
    static uint64_t timerMilliseconds(double period) noexcept;

    class Handler;

private:
    explicit CHostRunLoop(Steinberg::Linux::IRunLoop* host);
    int start();
    void wake();
    void drainEvents();
    // On the loop's thread: hands the host the registrations asked for elsewhere.
    void applyDeferred();
    template <typename Key>
    bool removeHandler(std::map<Key, Handler*>& handlers, Key key);

    Steinberg::IPtr<Steinberg::Linux::IRunLoop> m_host; // loop's thread only; null once closed
    std::thread::id m_thread;
    platform::PostQueue m_posts;

    std::mutex m_fdMutex; // guards the eventfd against a wake-up racing close
    int m_eventFd = -1;

    // Guards the maps below; never held while calling the host or a task.
    mutable std::mutex m_mutex;
    bool m_closed = false;
    Handler* m_eventHandler = nullptr;
    std::map<platform::MainLoopTimerId, Handler*> m_timers; // owned references
    std::map<int, Handler*> m_watches;                     // owned references
    std::vector<Handler*> m_toRegister;                      // installed off the loop's thread
    std::vector<Handler*> m_toUnregister;                    // removed off the loop's thread
    platform::MainLoopTimerId m_nextTimerId = 1;
};

} // namespace ulm
