// A byte block with 64 bytes of room inside the object; larger contents live in a pool block.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace ulm {

class CByteBuffer
{
public:
    static constexpr uint32_t kInlineBytes = 64;

    CByteBuffer() noexcept = default;
    CByteBuffer(const void* bytes, uint32_t n) { assign(bytes, n); }
    CByteBuffer(const CByteBuffer& other) : CByteBuffer(other.data(), other.size()) {}
    CByteBuffer(CByteBuffer&& other) noexcept { takeFrom(other); }
    ~CByteBuffer() { releaseBlock(); }

    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    uint32_t size() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }
    // Bytes of storage: 64 inside, else the pool block's requested size.
    uint32_t capacity() const noexcept { return m_capacity; }
    bool isInline() const noexcept { return !isBlock(); }

    // Null before first use.
    uint8_t* data() noexcept { return m_data; }
    const uint8_t* data() const noexcept { return m_data; }
    uint8_t& operator[](uint32_t i) noexcept
    {
        assert(i < m_size);
        return m_data[i];
    }
    uint8_t operator[](uint32_t i) const noexcept
    {
        assert(i < m_size);
        return m_data[i];
    }

    // Discards the contents and provides n bytes: the inline room for n up to 64, else a pool block of n bytes.
    void setSize(uint32_t n);
    // Makes the size n keeping the contents up to the smaller size; new bytes are not initialised.
    void resize(uint32_t n);
    // Provides storage for at least n bytes keeping the contents and the size.
    void reserve(uint32_t n);

    void assign(const void* bytes, uint32_t n);
    // Appends n bytes, growing the storage by c + c*10/16 + 1 steps.
    void append(const void* bytes, uint32_t n);
    void appendByte(uint8_t byte) { append(&byte, 1); }

    // Size 0; the storage stays.
    void clear() noexcept { m_size = 0; }
    // Size 0 and the pool block, if any, released.
    void release() noexcept;

    bool operator==(const CByteBuffer& other) const noexcept;

private:
    bool isBlock() const noexcept { return m_data && m_data != m_room; }
    void releaseBlock() noexcept;
    // True when bytes point into this buffer's storage.
    bool holds(const void* bytes) const noexcept;
    void takeFrom(CByteBuffer& other) noexcept;

    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint8_t* m_data = nullptr;
    alignas(16) uint8_t m_room[kInlineBytes];
};

} // namespace ulm
