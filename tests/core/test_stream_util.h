// Helpers shared by the stream and file suites.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace streamtest
{

using Bytes = std::vector<uint8_t>;

// The first line of a chain (its message), releasing the chain; "" for no chain.
inline std::string message(ulm::CError* chain)
{
    ulm::CString text;
    if (!ulm::CError::takeText(chain, text, false)) return "";
    std::string out;
    for (int32_t i = 0; i < text.length(); ++i)
        out += char(text.at(i) & 0xFF);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline std::string text8(const ulm::CString& s)
{
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out += char(s.at(i) & 0xFF);
    return out;
}

inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/ulm_stream_XXXXXX";
        if (::mkdtemp(tmpl)) m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// An output stream that keeps every write separately.
class RecordingOutput : public ulm::COutputStream
{
public:
    ulm::CError* write(const void* buffer, uint32_t count) override
    {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(b, b + count);
        bytes.insert(bytes.end(), b, b + count);
        return nullptr;
    }
    std::vector<Bytes> writes;
    Bytes bytes;
};

// An input stream over memory that cannot tell how much is left and only has the default skip and readSome.
class OpaqueInput : public ulm::CInputStream
{
public:
    explicit OpaqueInput(Bytes data) : m_data(std::move(data)) {}
    ulm::CError* read(void* buffer, uint32_t count) override
    {
        if (count > m_data.size() - m_pos)
            return ULM_ERROR(nullptr, "test/OpaqueInput", ulm::emptyString(), "Out of data.");
        if (count) std::memcpy(buffer, m_data.data() + m_pos, count);
        m_pos += count;
        return nullptr;
    }
    size_t position() const { return m_pos; }

private:
    Bytes m_data;
    size_t m_pos = 0;
};

} // namespace streamtest
