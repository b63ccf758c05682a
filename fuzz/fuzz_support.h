// Helpers the fuzz targets share: a reader that cannot tell what is left, and the fuzzed bytes served as one
// embedded resource.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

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

} // namespace fuzzsupport
