// Helpers the fuzz targets share: a reader that cannot tell what is left, the fuzzed bytes served as one
// embedded resource, and for the targets that pick their reader by the first byte the reader and checks that
// stop the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace fuzzsupport
{

// A reader that cannot tell how much is left, so counts are trusted only as far as the bytes arrive.
class OpaqueReader : public ulm::CInputStream
{
public:
    explicit OpaqueReader(ulm::CMemoryReader& inner) : m_inner(inner) {}
    ulm::CError* read(void* buffer, uint32_t count) override { return m_inner.read(buffer, count); }

private:
    ulm::CMemoryReader& m_inner;
};

// The bytes under one resource name.
class OneResource : public ulm::CResourceMap
{
public:
    OneResource(const char* name, const uint8_t* data, size_t size)
        : m_name(name), m_data(data), m_size(uint32_t(size))
    {
    }
    bool find(const ulm::CString& name, ulm::SResourceData& out) const override
    {
        if (!(name == m_name)) return false;
        out.data = m_data;
        out.size = m_size;
        return true;
    }

private:
    const char* m_name;
    const uint8_t* m_data;
    uint32_t m_size;
};

// Stops the run when a property does not hold.
inline void check(bool holds)
{
    if (!holds) __builtin_trap();
}

inline void dropError(ulm::CError* error)
{
    if (error) ulm::CError::release(error);
}

// The bytes after the first one, read through a reader that knows what is left or (first byte odd) through
// one that cannot tell.
class PickedInput
{
public:
    // size is at least 1 and at most UINT32_MAX.
    PickedInput(const uint8_t* data, size_t size)
        : m_memory(data + 1, uint32_t(size - 1)), m_opaque(m_memory), m_useOpaque(data[0] & 1)
    {
    }
    ulm::CInputStream& stream()
    {
        return m_useOpaque ? static_cast<ulm::CInputStream&>(m_opaque) : m_memory;
    }

private:
    ulm::CMemoryReader m_memory;
    OpaqueReader m_opaque;
    bool m_useOpaque;
};

// What write(stream) writes, which must succeed.
template <class Writer>
ulm::CByteBuffer bytesOf(Writer&& write)
{
    ulm::CWriteSeqBuffer out;
    check(write(out) == nullptr);
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return bytes;
}

// Checks that a form read back from outside settles: reloadAndSave(bytes) reads bytes into a fresh object (which
// must succeed) and returns what it writes. Text from outside may hold code points that writing drops, so the
// first rewrite may differ (a text can become a single blank, which reads as the empty text); the second may
// not.
template <class ReloadAndSave>
void checkRoundTripSettles(ulm::CByteBuffer bytes, ReloadAndSave&& reloadAndSave)
{
    for (int generation = 0; generation < 2; ++generation)
    {
        ulm::CByteBuffer next = reloadAndSave(bytes);
        check(generation == 0 || next == bytes);
        bytes = static_cast<ulm::CByteBuffer&&>(next);
    }
}

} // namespace fuzzsupport
