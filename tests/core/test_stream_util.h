// Helpers shared by the stream and file suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "test_support.h"

namespace streamtest
{

using Bytes = std::vector<uint8_t>;
using TempDir = ulm_test::TempFolder;
using ulm_test::text8;

// The first line of a chain (its message), releasing the chain; "" for no chain.
inline std::string message(ulm::CError* chain)
{
    ulm::CString text;
    if (!ulm::CError::takeText(chain, text, false)) return "";
    std::string out = text8(text);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A byte buffer's bytes.
inline Bytes toBytes(const ulm::CByteBuffer& buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// The whole contents of a write buffer.
inline Bytes contents(ulm::CWriteSeqBuffer& buffer)
{
    ulm::CByteBuffer out;
    buffer.getContents(out);
    return Bytes(out.data(), out.data() + out.size());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A string as streams write it: its length, then its bytes.
inline Bytes stringBytes(const std::string& s)
{
    return concat({le32(uint32_t(s.size())), Bytes(s.begin(), s.end())});
}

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
        if (count > largestRead) largestRead = count;
        if (count > m_data.size() - m_pos)
            return ULM_ERROR(nullptr, "test/OpaqueInput", ulm::emptyString(), "Out of data.");
        if (count) std::memcpy(buffer, m_data.data() + m_pos, count);
        m_pos += count;
        return nullptr;
    }
    size_t position() const { return m_pos; }
    // The largest count asked for in one read.
    uint32_t largestRead = 0;

private:
    Bytes m_data;
    size_t m_pos = 0;
};

} // namespace streamtest
