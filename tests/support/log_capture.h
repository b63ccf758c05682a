// Keeps the log lines written while it is registered as the log sink, so a test can assert exact lines.
#pragma once

#include <string>
#include <vector>

#include "Core/CConsole.h"

namespace ulmtest {

class LogCapture : public ulm::CConsole
{
public:
    LogCapture() : m_previous(ulm::CConsole::getSink()) { ulm::CConsole::registerSink(this); }
    ~LogCapture() override { ulm::CConsole::registerSink(m_previous); }
    void clear() override { lines.clear(); }
    void print(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;

private:
    ulm::CConsole* m_previous;
};

} // namespace ulmtest
