#include "Core/CResourceMap.h"

namespace ulm {

namespace {

const CResourceDirEntry* g_directory = nullptr;

} // namespace

CResourceMap& CResourceMap::instance()
{
    static CResourceMap map;
    return map;
}

void CResourceMap::addDirectory(const CResourceDirEntry* directory)
{
    if (!directory)
        return;
    for (const CResourceDirEntry* e = directory; e->blob; ++e)
    {
        const unsigned char* b = e->blob;
        const uint32_t size = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        add(CString(e->name ? e->name : ""), e->blob + 4, size);
    }
}

void CResourceMap::add(const CString& name, const uint8_t* data, uint32_t size)
{
    m_map[name] = CResourceData{data, size};
}

void CResourceMap::setDirectory(const CResourceDirEntry* directory) noexcept
{
    g_directory = directory;
}

const CResourceDirEntry* CResourceMap::directory() noexcept
{
    return g_directory;
}

} // namespace ulm
