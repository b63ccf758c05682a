// The embedded resources: the directory compiled into the module and the process-wide resource map built
// from it.
//
// The directory is an array of {blob, name} entries ending with an entry whose blob is null. A blob is a
// little-endian u32 byte count followed by that many bytes. The map takes each name to the blob's bytes after
// the count and that count; the bytes stay in the module and are never copied or freed.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"

namespace ulm {

struct CResourceDirEntry
{
    const unsigned char* blob;
    const char* name;
};

class CEmbeddedResourceMap : public CResourceMap
{
public:
    // The process-wide map, empty until the application starts. Read without locks after start-up. Built on
    // first use; freed by its start-up row's teardown (releaseInstance), never at exit.
    static CEmbeddedResourceMap& instance();
    static void releaseInstance() noexcept;

    // Enters every entry up to the terminating one; a name met again keeps the later entry's data.
    void addDirectory(const CResourceDirEntry* directory);
    void add(const CString& name, const uint8_t* data, uint32_t size) { m_map[name] = SResourceData{data, size}; }
    bool find(const CString& name, SResourceData& out) const override;
    uint32_t count() const noexcept { return m_map.count(); }
    void clear() noexcept { m_map.clear(); }

    // The directory the application builds the map from, given by the module at load.
    static void setDirectory(const CResourceDirEntry* directory) noexcept;
    static const CResourceDirEntry* directory() noexcept;

private:
    CMap<CString, SResourceData> m_map;
};

} // namespace ulm
