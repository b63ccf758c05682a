/*
 * Keeps a fixed array of parameter names indexed by controller number and turns a number into a
 * live parameter on request. Loading runs from initChilds through load and loadBytes to
 * readEntries, which fills the array while loadBytes holds the mutex. Lookups copy one name out
 * under that mutex and search the collector afterwards, so no parameter pointer is stored here.
 */
#include "Audio/CAudioCCTable.h"

#include <mutex>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioCCTable";
constexpr const char* kItemName = "ccmap";
constexpr uint32_t kContainerId = makeDataId("adat");

} // namespace

CObject* CAudioCCTable::create()
{
    return new CAudioCCTable;
}

CAudioCCTable::CAudioCCTable() = default;

CAudioCCTable::~CAudioCCTable()
{
    // Covers an object destroyed without deinit having run.
    m_itemListener.detach();
}

CError* CAudioCCTable::initChilds()
{
    if (CError* error = CObject::initChilds()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_itemListener.attach(CAppData::getLocal(), CString(kItemName));
    // A damaged item must not stop the object tree from initialising, so the error ends here and
    // is released after logging.
    if (CError* error = load())
    {
        CError::log(error);
        CError::release(error);
    }
    return nullptr;
}

void CAudioCCTable::deinit()
{
    m_itemListener.detach();
    CObject::deinit();
}

CError* CAudioCCTable::load()
{
    CByteBuffer item;
    // Without a local scope the buffer stays empty, and loadBytes then only clears the table.
    if (CAppData* scope = CAppData::getLocal()) scope->readItem(CString(kItemName), item, kContainerId, false);
    return loadBytes(item.data(), item.size());
}

CError* CAudioCCTable::loadBytes(const void* data, uint32_t size)
{
    // Held across clearing and reading, so a lookup on another thread waits instead of seeing a
    // half-filled table.
    std::lock_guard guard(m_mutex);
    for (CString& entry : m_entries)
        entry = CString();
    // Zero bytes is a valid state, not a truncated item, so it returns before a count is demanded.
    if (size == 0) return nullptr;
    if (CError* error = readEntries(data, size)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CAudioCCTable::readEntries(const void* data, uint32_t size)
{
    // Every entry takes at least 8 bytes, so a count larger than the item ends at the first missing entry.
    CMemoryReader in(data, size);
    uint32_t count = 0;
    if (CError* error = in.readU32(count)) return error;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t controller = 0;
        CString path;
        if (CError* error = in.readU32(controller)) return error;
        if (CError* error = in.readString(path)) return error;
        // Tested only after the path is read: for controller 200 the string is already consumed,
        // so the reader stands at the next entry.
        if (controller >= kControllerCount)
        {
            logWithContext(CString("Controller ") + CString::fromInt(int64_t(controller)) + " of '" + path +
                               "' lies outside the controller map; skipped.",
                           getFullName());
            continue;
        }
        // The text is a path, not a description: it is resolved, never expanded.
        m_entries[controller] = resolvePathName(path);
    }
    return nullptr;
}

CString CAudioCCTable::getParamName(uint32_t controller)
{
    // Must precede the array access; 127 is the last valid index.
    if (controller >= kControllerCount) return CString();
    std::lock_guard guard(m_mutex);
    return m_entries[controller];
}

CAudioParamCollector* CAudioCCTable::collector() const
{
    const CString& path = getAttrString("param-collector");
    // The cast also turns an object of another type into null, which getParam handles.
    CObject* found = findObject(path.isEmpty() ? CString("^param-collector") : path);
    return dynamic_cast<CAudioParamCollector*>(found);
}

CAudioParam* CAudioCCTable::getParam(uint32_t controller)
{
    const CString name = getParamName(controller);
    if (name.isEmpty()) return nullptr;
    CAudioParamCollector* owner = collector();
    return owner ? owner->findExistingParam(name) : nullptr;
}

} // namespace ulm
