/*
 * Holds log lines in a list whose reads and writes take one recursive mutex, so lines may be
 * printed and read from different threads. The thread's body never touches the list; it only waits
 * to be stopped.
 */
#include "Core/CConsoleWindow.h"

#include <new>

namespace ulm {

CConsoleWindow::CConsoleWindow(uint32_t argument) : CThread(CString("console")), m_argument(argument) {}

CConsoleWindow::~CConsoleWindow()
{
    // The body takes m_mutex: stop it before the members go.
    stop();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lines.clear();
}

void CConsoleWindow::clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lines.clear();
}

void CConsoleWindow::print(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try
    {
        m_lines.appendNew(text);
    }
    catch (const std::bad_alloc&)
    {
        return; // logging never fails its caller: the line is lost
    }
    // Each print adds one line, so dropping one is enough: the 251st line pushes out index 0.
    if (m_lines.count() > kMaxLines)
        m_lines.removeAt(0);
}

int32_t CConsoleWindow::lineCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lines.count();
}

CString CConsoleWindow::line(int32_t i) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (i < 0 || i >= m_lines.count() || !m_lines[i])
        return CString();
    // Returned as a copy, since the stored line may be dropped once the lock is released.
    return *m_lines[i];
}

CString CConsoleWindow::composeText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CString text;
    // Lines "a" and "b" give "a\rb\r\r", an empty console a single "\r"; a null entry counts as an
    // empty line.
    for (const CString* line : m_lines)
    {
        if (line)
            text.append(*line);
        text.appendChar('\r');
    }
    text.appendChar('\r');
    return text;
}

CError* CConsoleWindow::run()
{
    {
        // Starts after a print or clear in progress.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
    }
    while (waitSignal())
    {
    }
    return nullptr;
}

} // namespace ulm
