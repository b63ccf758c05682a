// A host's UI thread for the editor suites: a poll()-based run loop turning on a thread of its own, with the
// plug-in's wrapper of it made there, as an attaching editor makes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Audio/VST/CHostRunLoop.h"
#include "vst3/fake_run_loop.h"

namespace vst3test {

class HostThread
{
public:
    HostThread()
    {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        m_thread = std::thread([this, &ready] {
            m_id = std::this_thread::get_id();
            ready.set_value();
            while (!m_stop.load())
            {
                {
                    std::unique_lock lock(m_mutex);
                    m_cond.wait(lock, [this] { return !m_paused || m_stop.load() || !m_calls.empty(); });
                    while (!m_calls.empty())
                    {
                        std::function<void()> call = std::move(m_calls.front());
                        m_calls.erase(m_calls.begin());
                        lock.unlock();
                        call();
                        lock.lock();
                    }
                    if (m_paused) continue;
                }
                host.turn(std::chrono::milliseconds(2));
            }
        });
        started.wait();
    }
    ~HostThread()
    {
        m_stop = true;
        m_cond.notify_all();
        m_thread.join();
    }

    // Runs call on the host thread between two turns and waits for it.
    template <typename F>
    auto run(F call) -> decltype(call())
    {
        std::packaged_task<decltype(call())()> task(std::move(call));
        auto result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back([&task] { task(); });
        }
        m_cond.notify_all();
        return result.get();
    }

    // While paused the host runs nothing of its loop: posts stay queued.
    void pause(bool paused)
    {
        {
            std::lock_guard lock(m_mutex);
            m_paused = paused;
        }
        m_cond.notify_all();
    }

    std::shared_ptr<ulm::CHostRunLoop> makeLoop()
    {
        return run([this] { return ulm::CHostRunLoop::create(&host); });
    }

    std::thread::id id() const { return m_id; }

    vst3fake::FakeRunLoop host;

private:
    std::thread m_thread;
    std::thread::id m_id;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_paused = false;
    std::vector<std::function<void()>> m_calls;
};

} // namespace vst3test
