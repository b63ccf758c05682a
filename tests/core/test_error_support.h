// Helpers of the error, log and system tests: a recording log sink, beside the common helpers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CConsole.h"
#include "test_support.h"

namespace ulm_test {

// A log sink that keeps every line, registered for its life.
class RecordingSink : public ulm::CConsole
{
public:
    RecordingSink() { ulm::CConsole::registerSink(this); }
    ~RecordingSink() override { ulm::CConsole::registerSink(nullptr); }

    void clear() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        ++m_clears;
    }
    void print(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    int clears()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_clears;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    int m_clears = 0;
};

} // namespace ulm_test
