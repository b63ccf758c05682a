// What the fuzz targets share: a reader that cannot tell what is left, and checks that stop the run.
#pragma once

#include <cstdint>

#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace fuzz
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

// Stops the run when a property does not hold.
inline void check(bool holds)
{
    if (!holds) __builtin_trap();
}

inline void drop(ulm::CError* error)
{
    if (error) ulm::CError::release(error);
}

} // namespace fuzz
