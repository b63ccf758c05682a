// Reading a named resource: the bytes embedded in the executable under that name, read in place, or the file
// at an absolute path. A relative name that is not embedded is an error: nothing is ever opened relative to
// the host's working folder.
#pragma once

#include <cstdint>

#include "Core/CStream.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm
{

class CString;

struct SResourceData
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Lookup of embedded resources by exact, case-sensitive name. The process-wide map is installed once at
// start-up and only read afterwards; tests install their own.
class CResourceMap
{
public:
    virtual ~CResourceMap() = default;
    // The bytes of the named resource; false when there is none. The bytes live as long as the program.
    virtual bool find(const CString& name, SResourceData& out) const = 0;

    // The installed map, or null when none is.
    static const CResourceMap* current() noexcept;
    // Installs map (null removes it) and returns the one installed before.
    static const CResourceMap* install(const CResourceMap* map) noexcept;
};

class CResourceReader : public CPoolObject, public CPosInputStream
{
public:
    CResourceReader() noexcept = default;
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Replaces the inner reader: the embedded resource of that name, else the file when the name is an
    // absolute path. A file that does not open stays as the inner reader until the next open.
    CError* open(const CString& name);
    // Deletes the inner reader.
    void close() noexcept;
    // The reader doing the work (a static memory reader or a file reader), or null before open.
    CPosInputStream* getInner() const noexcept { return m_inner; }

    const uint8_t* getDataPtr() override;
    CError* skip(uint32_t count) override;
    CError* read(void* buffer, uint32_t count) override;
    CError* readSome(void* buffer, uint32_t& count) override;
    int64_t bytesLeft() override;
    CError* getPosition(int64_t& out) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& out) override;

private:
    CError* notOpen() const;

    CPosInputStream* m_inner = nullptr;
};

} // namespace ulm
