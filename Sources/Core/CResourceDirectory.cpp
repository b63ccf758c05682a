#include "Core/CResourceDirectory.h"
#include "Core/LittleEndian.h"

namespace ulm {

namespace {

const CResourceDirEntry* g_directory = nullptr;

} // namespace

CEmbeddedResourceMap& CEmbeddedResourceMap::instance()
{
    static CEmbeddedResourceMap map;
    return map;
}

void CEmbeddedResourceMap::addDirectory(const CResourceDirEntry* directory)
{
    if (!directory)
        return;
    for (const CResourceDirEntry* e = directory; e->blob; ++e)
    {
        const unsigned char* b = e->blob;
        const uint32_t size = loadLE32(b);
        add(CString(e->name ? e->name : ""), e->blob + 4, size);
    }
}

bool CEmbeddedResourceMap::find(const CString& name, SResourceData& out) const
{
    const SResourceData* d = m_map.findValue(name);
    if (!d)
        return false;
    out = *d;
    return true;
}

void CEmbeddedResourceMap::setDirectory(const CResourceDirEntry* directory) noexcept
{
    g_directory = directory;
}

const CResourceDirEntry* CEmbeddedResourceMap::directory() noexcept
{
    return g_directory;
}

} // namespace ulm
