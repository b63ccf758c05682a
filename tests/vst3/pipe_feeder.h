// Bytes given to the command-line host's input reader through a pipe in pieces, its writer still open between
// them: the next piece (or, after the last, the hang-up) comes each time the reader has taken all there is or has
// found less than it asked for, and the reader waits at that moment until it is given. Each moment a writer may
// pick is so tried in turn, whatever the threads' timing.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFile.h"

namespace ulm::test {

class PipeFeeder
{
public:
    // The pieces end at cuts (ascending, within bytes); the first is given at once.
    PipeFeeder(std::string bytes, std::vector<size_t> cuts) : m_bytes(std::move(bytes)), m_cuts(std::move(cuts))
    {
        m_cuts.push_back(m_bytes.size());
        if (::pipe2(m_ends, O_CLOEXEC) != 0)
            return;
        s_current = this;
        vst3host::g_inputGaveLess = &gaveLess;
        m_writer = std::thread([this] { feed(); });
    }
    ~PipeFeeder()
    {
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
        m_ends[0] = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_writer.joinable())
            m_writer.join();
        vst3host::g_inputGaveLess = nullptr;
        s_current = nullptr;
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    // A name of the pipe's reading end, for the reader to open.
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_ends[0]); }

private:
    static void gaveLess()
    {
        if (PipeFeeder* f = s_current)
            f->waitForNext();
    }
    // On the reader's thread: the next piece is asked for and waited for (none once the writer has left).
    void waitForNext()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_left || m_stop)
            return;
        const unsigned asked = ++m_asked;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_given >= asked || m_left || m_stop; });
    }
    bool pipeEmpty() const
    {
        int held = 0;
        return ::ioctl(m_ends[1], FIONREAD, &held) == 0 && held == 0;
    }
    // Writes a piece whole (a reader that left ends it: EPIPE, its signal blocked on this thread).
    bool write(size_t from, size_t to)
    {
        for (ssize_t n = 0; from < to; from += size_t(n))
            if ((n = ::write(m_ends[1], m_bytes.data() + from, to - from)) <= 0)
                return false;
        return true;
    }
    void feed()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        bool written = write(0, m_cuts[0]);
        for (size_t piece = 1; written && piece < m_cuts.size(); ++piece)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Until the reader asks or has taken all there is (it may be waiting in a read of its own).
                while (!m_stop && m_asked == m_given && !pipeEmpty())
                    m_changed.wait_for(lock, std::chrono::microseconds(50));
                if (m_stop)
                    break;
            }
            written = write(m_cuts[piece - 1], m_cuts[piece]);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (piece + 1 == m_cuts.size())
                hangUp();
            m_given = m_asked;
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        hangUp();
        m_changed.notify_all();
    }
    void hangUp()
    {
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
        m_ends[1] = -1;
        m_left = true;
    }

    static inline PipeFeeder* s_current = nullptr;
    std::string m_bytes;
    std::vector<size_t> m_cuts;
    int m_ends[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_asked = 0, m_given = 0;
    bool m_left = false, m_stop = false;
    std::thread m_writer;
};

} // namespace ulm::test
