#include "Core/CConsole.h"

#include "Core/CProcessGlobal.h"
#include "Core/CString.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace ulm {

namespace {

std::atomic<CConsole*> g_sink{nullptr};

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
    if (CConsole* sink = g_sink.load(std::memory_order_acquire))
        sink->print(text);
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
    if (CConsole* sink = g_sink.load(std::memory_order_acquire))
        sink->clear();
    LogFile& log = logFile();
    std::lock_guard<std::recursive_mutex> lock(log.mutex);
    log.truncate = true;
}

void CConsole::registerSink(CConsole* sink)
{
    g_sink.store(sink, std::memory_order_release);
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
