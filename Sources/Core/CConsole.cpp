#include "Core/CConsole.h"

#include "Core/CProcessGlobal.h"
#include "Core/CString.h"
#include "Platform/ThreadLocal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace ulm {

namespace {

std::atomic<CConsole*> g_sink{nullptr};

// Threads inside a sink, counted in one of two slots: registerSink moves new users to the other slot and
// waits for the old slot to empty, so the sink it replaced is no longer in use when it returns.
std::atomic<uint64_t> g_sinkGeneration{0};
std::atomic<int32_t> g_sinkUsers[2] = {0, 0};
std::mutex g_sinkSwap;
// This thread's own entries per slot: a sink that registers another while printing does not wait for itself.
ULM_THREAD_LOCAL int32_t t_sinkEntries[2] = {0, 0};

// Calls use with the registered sink, if any, counted as its user.
template <class Use>
void withSink(Use use)
{
    uint32_t slot;
    for (;;)
    {
        const uint64_t generation = g_sinkGeneration.load();
        slot = uint32_t(generation & 1);
        g_sinkUsers[slot].fetch_add(1);
        if (g_sinkGeneration.load() == generation)
            break;
        g_sinkUsers[slot].fetch_sub(1);
    }
    ++t_sinkEntries[slot];
    if (CConsole* sink = g_sink.load())
        use(sink);
    --t_sinkEntries[slot];
    g_sinkUsers[slot].fetch_sub(1);
}

// The log file and its settings, all under one recursive lock (a sink may log while the file is written).
struct LogFile
{
    std::recursive_mutex mutex;
    std::atomic<bool> enabled{false}; // a path is set; read without the lock
    std::string path;
    FILE* file = nullptr;
    bool truncate = true;

    ~LogFile() { closeFile(); }

    void closeFile()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
    }

    void write(const char* text, bool newline)
    {
        if (!enabled.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (path.empty())
            return;
        if (truncate || !file)
        {
            closeFile();
            // "e": the descriptor is not inherited by child processes.
            file = std::fopen(path.c_str(), truncate ? "wbe" : "abe");
            truncate = false;
            if (!file)
                return; // the line is lost
        }
        std::fwrite(text, 1, std::strlen(text), file);
        if (newline)
            std::fputc('\n', file);
        std::fflush(file);
    }
};

// Built on first use; freed only by the teardown at unload, after every other teardown that may log.
constinit CProcessGlobal<LogFile> g_logFile;

LogFile& logFile()
{
    return g_logFile.get();
}

} // namespace

void CConsole::printLog(const char* text, bool newline)
{
    if (!text)
        text = "";
    withSink([text](CConsole* sink) { sink->print(text); });
    logFile().write(text, newline);
}

void CConsole::releaseLog()
{
    g_logFile.release();
}

void CConsole::printLog(const CString& text, bool newline)
{
    CString narrow;
    narrow.assignNarrow(text);
    printLog(reinterpret_cast<const char*>(narrow.narrowData()), newline);
}

void CConsole::resetLog()
{
    withSink([](CConsole* sink) { sink->clear(); });
    LogFile& log = logFile();
    std::lock_guard<std::recursive_mutex> lock(log.mutex);
    log.truncate = true;
}

void CConsole::registerSink(CConsole* sink)
{
    std::lock_guard<std::mutex> lock(g_sinkSwap);
    g_sink.store(sink);
    const uint32_t old = uint32_t(g_sinkGeneration.fetch_add(1) & 1);
    while (g_sinkUsers[old].load() > t_sinkEntries[old])
        std::this_thread::yield();
}

CConsole* CConsole::getSink()
{
    return g_sink.load(std::memory_order_acquire);
}

void CConsole::setLogFilePath(const char* path)
{
    LogFile& log = logFile();
    std::lock_guard<std::recursive_mutex> lock(log.mutex);
    log.closeFile();
    log.path = path ? path : "";
    log.truncate = true;
    log.enabled.store(!log.path.empty(), std::memory_order_release);
}

} // namespace ulm
