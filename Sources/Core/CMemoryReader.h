// Input streams over a block of memory that outlives them. CMemoryReaderStatic also hands out the unread
// bytes in place, for data that lives as long as the program (embedded resources).
#pragma once

#include <cstdint>

#include "Core/CStream.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm
{

class CByteBuffer;

class CMemoryReader : public CPoolObject, public CPosInputStream
{
public:
    CMemoryReader() noexcept = default;
    CMemoryReader(const void* data, uint32_t size) noexcept { setData(data, size); }
    explicit CMemoryReader(const CByteBuffer& block) noexcept;

    // Reads the block from its start.
    void setData(const void* data, uint32_t size) noexcept
    {
        m_data = static_cast<const uint8_t*>(data);
        m_size = size;
        m_position = 0;
    }

    CError* skip(uint32_t count) override;
    CError* read(void* buffer, uint32_t count) override;
    // Never fails; delivers 0 bytes at the end.
    CError* readSome(void* buffer, uint32_t& count) override;
    int64_t bytesLeft() override { return int64_t(m_size) - m_position; }

    CError* getPosition(int64_t& out) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& out) override;

protected:
    const uint8_t* m_data = nullptr;
    int64_t m_size = 0;
    int64_t m_position = 0;
};

class CMemoryReaderStatic : public CMemoryReader
{
public:
    using CMemoryReader::CMemoryReader;

    // The unread bytes, or null at the end.
    const uint8_t* getDataPtr() override { return m_position < m_size ? m_data + m_position : nullptr; }
};

} // namespace ulm
