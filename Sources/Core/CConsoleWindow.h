// A log sink that keeps the most recent log lines in memory for a console window, with an idle thread of its
// own named "console" that the window's owner may start. The plug-in never creates one.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CConsole.h"
#include "Core/CString.h"
#include "Core/CThread.h"

namespace ulm {

class CConsoleWindow : public CConsole, public CThread
{
public:
    static constexpr int32_t kMaxLines = 250;

    // The argument is kept for the window; the thread is not started.
    explicit CConsoleWindow(uint32_t argument = 0);
    // Stops and joins the thread, then drops the lines.
    ~CConsoleWindow() override;

    void clear() override;
    // Appends the text (bytes as they come) as the newest line; beyond kMaxLines the oldest goes.
    void print(const char* text) override;

    int32_t lineCount() const;
    CString line(int32_t i) const; // 0 is the oldest; empty outside the range
    // The whole console: every line followed by a carriage return, and one more at the end.
    CString composeText() const;
    uint32_t getArgument() const noexcept { return m_argument; }

protected:
    // Waits until stopped: the window's owner gives the thread nothing else to do.
    CError* run() override;

private:
    uint32_t m_argument;
    mutable std::recursive_mutex m_mutex; // a sink may be re-entered from the same thread
    CPtrArray<CString> m_lines;           // oldest first
};

} // namespace ulm
