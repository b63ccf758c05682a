/*
 * Manages bytes that sit either in the object's own room or in a pool block; where m_data points
 * tells which, and only a block is freed. setSize discards the contents, while reserve keeps them
 * and append grows through it. Input that may lie in the buffer's own storage is copied aside
 * before that storage changes.
 */
#include "Core/CByteBuffer.h"

#include <cstring>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

// Compares addresses as integers because ordering pointers into unrelated objects is not defined.
// The whole capacity counts, not just the bytes in use.
bool CByteBuffer::holds(const void* bytes) const noexcept
{
    const auto at = reinterpret_cast<uintptr_t>(bytes);
    const auto start = reinterpret_cast<uintptr_t>(m_data);
    return m_data && at >= start && at < start + m_capacity;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    if (this != &other)
        assign(other.data(), other.size());
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept
{
    if (this != &other)
    {
        // Must come first: takeFrom overwrites m_data without freeing the old block.
        release();
        takeFrom(other);
    }
    return *this;
}

void CByteBuffer::releaseBlock() noexcept
{
    if (isBlock())
        CUlmMemAllocator::deallocate(m_data);
}

void CByteBuffer::release() noexcept
{
    releaseBlock();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

void CByteBuffer::takeFrom(CByteBuffer& other) noexcept
{
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    if (other.isBlock())
        m_data = other.m_data;
    else if (other.m_data)
    {
        // Inline bytes belong to the other object, so they are copied and m_data points at this
        // object's room. A block is simply handed over.
        m_data = m_room;
        std::memcpy(m_room, other.m_room, other.m_size);
    }
    else
        m_data = nullptr;
    // Forgetting the block here keeps the source's destructor from freeing it a second time.
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_capacity = 0;
}

void CByteBuffer::setSize(uint32_t n)
{
    if (n <= kInlineBytes)
    {
        releaseBlock();
        m_data = m_room;
        // A block is kept only at its exact size: setSize(100) on a 200-byte block allocates anew.
        m_capacity = kInlineBytes;
    }
    else if (!isBlock() || n != m_capacity)
    {
        // Nothing to keep, so a fresh block spares the copy a reallocation would make.
        void* block = detail::containerAllocate(n);
        releaseBlock();
        m_data = static_cast<uint8_t*>(block);
        m_capacity = n;
    }
    m_size = n;
}

void CByteBuffer::reserve(uint32_t n)
{
    if (n <= m_capacity && m_data)
        return;
    // Reached on first use, even with n of 0, so data() is not null after reserve.
    if (!isBlock() && n <= kInlineBytes)
    {
        m_data = m_room;
        m_capacity = kInlineBytes;
        return;
    }
    if (isBlock())
        m_data = static_cast<uint8_t*>(detail::containerReallocate(m_data, n));
    else
    {
        auto* block = static_cast<uint8_t*>(detail::containerAllocate(n));
        if (m_size > 0)
            std::memcpy(block, m_room, m_size);
        m_data = block;
    }
    m_capacity = n;
}

void CByteBuffer::resize(uint32_t n)
{
    reserve(n);
    m_size = n;
}

void CByteBuffer::assign(const void* bytes, uint32_t n)
{
    // Leaves before bytes is touched, so a null source is fine with n of 0.
    if (n == 0)
    {
        m_size = 0;
        return;
    }
    if (holds(bytes))
    {
        // A piece of this buffer: keep it alive while the storage changes.
        CByteBuffer copy(bytes, n);
        *this = std::move(copy);
        return;
    }
    setSize(n);
    std::memcpy(m_data, bytes, n);
}

void CByteBuffer::append(const void* bytes, uint32_t n)
{
    if (n == 0)
        return;
    if (n > UINT32_MAX - m_size)
        detail::containerOutOfMemory();
    const uint32_t need = m_size + n;
    if (need > m_capacity || !m_data)
    {
        // Growing could free the very bytes being appended. The copy lies outside this buffer, so
        // the nested call does not come here again.
        if (holds(bytes))
        {
            CByteBuffer piece(bytes, n);
            append(piece.data(), n);
            return;
        }
        uint32_t grown = m_capacity;
        if (need > kInlineBytes || isBlock())
        {
            // Computed in 64 bits and capped. One byte added to 64 full inline bytes gives 64 + 40
            // + 1 = 105, enough for the 65 needed.
            const uint64_t step = uint64_t(m_capacity) + m_capacity * uint64_t(10) / 16 + 1;
            grown = uint32_t(step < need ? need : (step > UINT32_MAX ? UINT32_MAX : step));
        }
        reserve(grown < need ? need : grown);
    }
    std::memcpy(m_data + m_size, bytes, n);
    m_size = need;
}

bool CByteBuffer::operator==(const CByteBuffer& other) const noexcept
{
    // The size test spares memcmp the null pointers of unused buffers.
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

} // namespace ulm
