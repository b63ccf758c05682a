/*
 * Gives one stream interface over two sources and keeps the choice between them inside open. A
 * successful open leaves a static memory reader or a file reader in m_inner, and the stream calls
 * go to it. While m_inner is null, calls that return an error report the reader as not open, and
 * getDataPtr and bytesLeft answer null and -1.
 */
#include "Core/CResourceReader.h"

#include <atomic>

#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CResourceReader";

std::atomic<const CResourceMap*> g_resourceMap{nullptr};

bool isAbsolutePath(const CString& name)
{
    // A leading backslash counts too, but a drive form such as C:\x does not, since only the first
    // character is tested.
    return name.length() > 0 && (name.at(0) == '/' || name.at(0) == '\\');
}

} // namespace

const CResourceMap* CResourceMap::current() noexcept
{
    return g_resourceMap.load(std::memory_order_acquire);
}

const CResourceMap* CResourceMap::install(const CResourceMap* map) noexcept
{
    // The release half makes a map filled before this call visible to a thread that gets it from
    // current().
    return g_resourceMap.exchange(map, std::memory_order_acq_rel);
}

CResourceReader::~CResourceReader()
{
    close();
}

void CResourceReader::close() noexcept
{
    delete m_inner;
    m_inner = nullptr;
}

CError* CResourceReader::open(const CString& name)
{
    // Closing first means that a name that is not found leaves the reader closed, not on its
    // previous resource.
    close();
    SResourceData resource;
    const CResourceMap* map = CResourceMap::current();
    // The map is asked first, so an embedded name beginning with a slash hides the file at that
    // path.
    if (map && map->find(name, resource))
    {
        m_inner = new CMemoryReaderStatic(resource.data, resource.size);
    }
    else if (isAbsolutePath(name))
    {
        CFileReader* file = new CFileReader;
        // Stored before the file is opened, so that after a failure the next close still deletes
        // it.
        m_inner = file;
        if (file)
        {
            if (CError* error = file->open(name, false)) return ULM_ERROR_PASS(error, kUnit, emptyString());
        }
    }
    else
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CResourceReader_open_NotFound Resource '%1' not found.", name);
    }
    if (!m_inner)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CResourceReader_open_NoMemory Not enough memory to open resource '%1'.",
                         name);
    }
    return nullptr;
}

CError* CResourceReader::notOpen() const
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CResourceReader_NotOpen The resource reader is not open.");
}

const uint8_t* CResourceReader::getDataPtr()
{
    return m_inner ? m_inner->getDataPtr() : nullptr;
}

int64_t CResourceReader::bytesLeft()
{
    return m_inner ? m_inner->bytesLeft() : -1;
}

// Every stream operation forwards to the inner reader and passes its error up with this unit's location.
#define ULM_FORWARD(call)                                                                                    \
    if (!m_inner) return notOpen();                                                                          \
    if (CError* error = m_inner->call) return ULM_ERROR_PASS(error, kUnit, emptyString());                   \
    return nullptr

CError* CResourceReader::skip(uint32_t count)
{
    ULM_FORWARD(skip(count));
}

CError* CResourceReader::read(void* buffer, uint32_t count)
{
    ULM_FORWARD(read(buffer, count));
}

CError* CResourceReader::readSome(void* buffer, uint32_t& count)
{
    ULM_FORWARD(readSome(buffer, count));
}

CError* CResourceReader::getPosition(int64_t& out)
{
    ULM_FORWARD(getPosition(out));
}

CError* CResourceReader::setPosition(int64_t position)
{
    ULM_FORWARD(setPosition(position));
}

CError* CResourceReader::getSize(int64_t& out)
{
    ULM_FORWARD(getSize(out));
}

#undef ULM_FORWARD

} // namespace ulm
