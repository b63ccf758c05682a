/*
 * Turns the module's table of embedded blobs into lookups by name. setDirectory only publishes the
 * table's address for directory to hand out; the entries can be found once addDirectory has walked
 * them into a map.
 */
#include "Core/CResourceDirectory.h"
#include "Core/CProcessGlobal.h"
#include "Core/LittleEndian.h"

#include <atomic>

namespace ulm {

namespace {

std::atomic<const CResourceDirEntry*> g_directory{nullptr};
constinit CProcessGlobal<CEmbeddedResourceMap> g_resourceMap;

} // namespace

CEmbeddedResourceMap& CEmbeddedResourceMap::instance()
{
    return g_resourceMap.get();
}

void CEmbeddedResourceMap::releaseInstance() noexcept
{
    g_resourceMap.release();
}

void CEmbeddedResourceMap::addDirectory(const CResourceDirEntry* directory)
{
    if (!directory)
        return;
    for (const CResourceDirEntry* e = directory; e->blob; ++e)
    {
        const unsigned char* b = e->blob;
        const uint32_t size = loadLE32(b);
        // A null name is entered as the empty string. A blob starting 05 00 00 00 gives size 5 and
        // data at blob + 4, past the count.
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
    g_directory.store(directory, std::memory_order_release);
}

const CResourceDirEntry* CEmbeddedResourceMap::directory() noexcept
{
    return g_directory.load(std::memory_order_acquire);
}

} // namespace ulm
