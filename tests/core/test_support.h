// Helpers any core suite may use: the framework string to and from plain text and code points, whole files as
// text, and a temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/CString.h"

namespace ulm_test
{

// The UTF-8 bytes, without the terminating zero.
inline std::string utf8(const ulm::CString& s)
{
    ulm::CByteBuffer out;
    s.toUtf8(out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size() - 1);
}

// One byte a character, the low 8 bits of each.
inline std::string text8(const ulm::CString& s)
{
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out += char(s.at(i) & 0xFF);
    return out;
}

// The same text in 32-bit storage.
inline ulm::CString wide(const char* text)
{
    ulm::CString s(text);
    s.toWide(s.length());
    return s;
}

inline ulm::CString fromCodePoints(const std::vector<uint32_t>& cps)
{
    ulm::CString s;
    for (uint32_t c : cps)
        s.appendCodePoint(c);
    return s;
}

inline std::vector<uint32_t> codePoints(const ulm::CString& s)
{
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < s.length(); ++i)
        v.push_back(s.at(i));
    return v;
}

// How many entries a folder holds.
inline size_t entryCount(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

inline std::string readFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the test temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = ::testing::TempDir() + "ulm_test_XXXXXX";
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // No trailing "/"; empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace ulm_test
