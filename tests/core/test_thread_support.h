// Helpers for the thread, pool, timer and console tests.
#pragma once

#include "Core/CConsoleWindow.h"
#include "Core/CError.h"

#include <chrono>
#include <functional>
#include <thread>

namespace ulm::test {

// Registers a console as the log sink for its lifetime, so a test sees what was logged.
struct LogCapture
{
    CConsoleWindow console;
    CConsole* previous;

    LogCapture() : previous(CConsole::getSink()) { CConsole::registerSink(&console); }
    ~LogCapture() { CConsole::registerSink(previous); }

    bool contains(const char* text) const
    {
        for (int32_t i = 0; i < console.lineCount(); ++i)
            if (console.line(i).find(CString(text)) >= 0)
                return true;
        return false;
    }
};

// Polls until the condition holds; false when it never did within a generous bound (a hang, not a timing).
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The first line of a chain, which is released.
inline CString firstLine(CError*& error)
{
    CString text;
    CError::takeText(error, text, false);
    return text;
}

} // namespace ulm::test
