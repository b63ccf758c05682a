// Helpers of the error, log and system tests: a recording log sink and a temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/CConsole.h"
#include "Core/CString.h"

namespace ulm_test {

inline std::string utf8(const ulm::CString& s)
{
    ulm::CByteBuffer out;
    s.toUtf8(out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size() - 1);
}

// A fresh folder under the test temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = ::testing::TempDir() + "ulm_test_XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // No trailing "/"; empty when the folder could not be made.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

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
