// Log output: every diagnostic line of the program leaves through CConsole::printLog, which hands it to the
// registered sink (if any) and appends it to the log file (if one is configured). The plug-in registers no
// sink and configures no log file, so its log lines go nowhere.
#pragma once

#include "Core/CCheckedObject.h"

namespace ulm {

class CString;

class CConsole : public CCheckedObject
{
public:
    ~CConsole() override = default;

    // Drops every line the sink holds.
    virtual void clear() = 0;
    // Receives one log line (8-bit text) without its line end. Called without the log lock held, from any
    // thread: a sink guards its own lines.
    virtual void print(const char* text) = 0;

    // Writes one line to the sink and to the log file; newline says whether a line end follows in the file.
    static void printLog(const char* text, bool newline = true);
    // The low 8 bits of every character.
    static void printLog(const CString& text, bool newline = true);
    // Clears the sink and makes the next line start a new log file.
    static void resetLog();
    // Closes the log file and frees the log's state (the teardown at unload); a later line builds it again.
    static void releaseLog();

    // The sink stays registered until replaced; the caller keeps it alive while it is registered. Returns
    // once no other thread is inside the sink it replaced.
    static void registerSink(CConsole* sink);
    static CConsole* getSink();

    // An empty path (the default) writes no file. The file is the log's own: the process's standard error is
    // never redirected to it. The first line written after setting a path truncates the file.
    static void setLogFilePath(const char* path);
};

} // namespace ulm
