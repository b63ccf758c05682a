/*
 * Serves reads from a block of memory that it points to but neither copies nor frees. The reading
 * methods share one position, which moves forward by the bytes delivered or skipped and stays
 * between 0 and the block's size. A skip, read or seek that would leave that range returns an
 * error and changes nothing, whereas readSome shortens the request instead.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm
{

namespace
{
constexpr const char* kUnit = "Core/CMemoryReader";
} // namespace

CMemoryReader::CMemoryReader(const CByteBuffer& block) noexcept
{
    setData(block.data(), block.size());
}

// Positions and counts are 64-bit here, so position + count cannot wrap.
CError* CMemoryReader::skip(uint32_t count)
{
    // Ending exactly at the size is allowed: with size 10 and position 6, a count of 4 passes and
    // 5 fails.
    if (m_position + count > m_size)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, "
            "count %2, size %3).",
            CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    }
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* buffer, uint32_t count)
{
    if (m_position + count > m_size)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, "
            "count %2, size %3).",
            CString::fromInt(m_position), CString::fromInt(count), CString::fromInt(m_size));
    }
    // A default-constructed reader has a null block, and memcpy must not get a null pointer even
    // for zero bytes.
    if (count) std::memcpy(buffer, m_data + m_position, count);
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::readSome(void* buffer, uint32_t& count)
{
    // The caller's count is cut to what is left: at position 6 of 10, a request for 8 becomes 4.
    if (m_position + count > m_size) count = m_size > m_position ? uint32_t(m_size - m_position) : 0;
    if (count) std::memcpy(buffer, m_data + m_position, count);
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::getPosition(int64_t& out)
{
    out = m_position;
    return nullptr;
}

CError* CMemoryReader::getSize(int64_t& out)
{
    out = m_size;
    return nullptr;
}

CError* CMemoryReader::setPosition(int64_t position)
{
    if (position < 0)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CMemoryReader_setPosition_Negative Negative position %1 in memory resource.",
            CString::fromInt(position));
    }
    // A position equal to the size is valid and means the end, with no bytes left.
    if (position > m_size)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos "
            "%1, size %2).",
            CString::fromInt(position), CString::fromInt(m_size));
    }
    m_position = position;
    return nullptr;
}

} // namespace ulm
