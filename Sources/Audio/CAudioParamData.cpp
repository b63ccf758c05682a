/*
 * Keeps string and raw payloads in a map from integer key to owned item, so that a double can name
 * a payload by its key. Added items pass through adopt, which picks the next key, and put, which
 * stores the pointer and destroys whatever it displaces. The map and m_keyCounter belong together:
 * clearing, swapping, copying and loading set both, because a counter that lags behind the keys
 * would hand out one already in use. Imports clone the item, whereas takeItem moves the map node
 * itself. Lookups answer a missing key or a wrong type with null or an empty value.
 */
#include "Audio/CAudioParamData.h"

#include <cstdint>

#include "Audio/AudioParamStream.h"
#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamData";

// The smallest item in a data-item list: key, type and an empty payload's length.
constexpr uint32_t kMinItemBytes = 12;

// Null means success and passes through unchanged, so callers can return the result of a stream
// call directly.
CError* pass(CError* error)
{
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

const CByteBuffer& emptyBlock() noexcept
{
    // getRaw returns a reference, so a miss needs a block that outlives the call.
    static const CByteBuffer block{};
    return block;
}

} // namespace

// --- items ---

CAudioParamDataItem* CAudioParamDataItemString::clone() const
{
    return poolNew<CAudioParamDataItemString>(m_text);
}

CError* CAudioParamDataItemString::write(COutputStream& out) const
{
    return pass(out.writeString(m_text));
}

CError* CAudioParamDataItemString::read(CInputStream& in)
{
    if (CError* error = in.readString(m_text)) return pass(error);
    // A single blank stands for the empty text in stored data.
    if (m_text.length() == 1 && m_text.at(0) == ' ') m_text.clear();
    return nullptr;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const
{
    return poolNew<CAudioParamDataItemRaw>(m_block);
}

CError* CAudioParamDataItemRaw::write(COutputStream& out) const
{
    return pass(out.writeBlock(m_block));
}

CError* CAudioParamDataItemRaw::read(CInputStream& in)
{
    return pass(in.readBlock(m_block));
}

// --- item list ---

int32_t CAudioParamData::keyOf(double value) noexcept
{
    return roundToInt<int32_t>(value);
}

// Owns item from the moment of the call: it ends up in the map or, when making the entry throws,
// is destroyed here, so callers have nothing to free. The key counter is left alone; adopt, assign
// and load each set it themselves.
void CAudioParamData::put(int32_t key, CAudioParamDataItem* item)
{
    CAudioParamDataItem** slot = nullptr;
    try
    {
        slot = &m_items[key];
    }
    catch (...)
    {
        poolDelete(item);
        throw;
    }
    CAudioParamDataItem* old = *slot;
    *slot = item;
    poolDelete(old);
}

int32_t CAudioParamData::adopt(CAudioParamDataItem* item)
{
    const int32_t key = int32_t(m_keyCounter + 1);
    put(key, item);
    // Raised only after put has returned, so an exception leaves the counter as it was. With the
    // counter at 4, the item goes under key 5 and the counter becomes 5.
    m_keyCounter = uint32_t(key);
    return key;
}

int32_t CAudioParamData::addString(const CString& text)
{
    return adopt(poolNew<CAudioParamDataItemString>(text));
}

const CString& CAudioParamData::getString(int32_t key) const noexcept
{
    const CAudioParamDataItem* item = findItem(key);
    // The key may name a raw item, so the type has to be checked before the cast.
    if (item && item->getType() == kParamDataString)
        return static_cast<const CAudioParamDataItemString*>(item)->text();
    return emptyString();
}

int32_t CAudioParamData::addRawCopy(const CByteBuffer& block)
{
    return adopt(poolNew<CAudioParamDataItemRaw>(block));
}

int32_t CAudioParamData::addRaw(CByteBuffer& block)
{
    CAudioParamDataItemRaw* item = poolNew<CAudioParamDataItemRaw>();
    item->block() = static_cast<CByteBuffer&&>(block);
    // Ensures that the caller's block ends up empty, whatever the move left in it.
    block.release();
    return adopt(item);
}

int32_t CAudioParamData::addEmptyRaw()
{
    return adopt(poolNew<CAudioParamDataItemRaw>());
}

int32_t CAudioParamData::addEmpty(uint32_t dataType)
{
    // Every type other than string, kParamDataFloat included, gives a raw item.
    if (dataType == kParamDataString) return adopt(poolNew<CAudioParamDataItemString>());
    return addEmptyRaw();
}

const CByteBuffer& CAudioParamData::getRaw(int32_t key) const noexcept
{
    const CAudioParamDataItem* item = findItem(key);
    if (item && item->getType() == kParamDataRaw) return static_cast<const CAudioParamDataItemRaw*>(item)->block();
    return emptyBlock();
}

const CAudioParamDataItem* CAudioParamData::findItem(int32_t key) const noexcept
{
    CAudioParamDataItem* const* item = m_items.findValue(key);
    return item ? *item : nullptr;
}

bool CAudioParamData::importItem(int32_t key, const CAudioParamData& source, int32_t& newKey)
{
    const CAudioParamDataItem* item = source.findItem(key);
    if (!item) return false;
    // The clone is finished before adopt touches this list, so source may be this list even when
    // the next key replaces an entry.
    newKey = adopt(item->clone());
    return true;
}

int32_t CAudioParamData::importOrAddEmpty(int32_t key, const CAudioParamData* source, uint32_t dataType)
{
    int32_t newKey = 0;
    if (source && importItem(key, *source, newKey)) return newKey;
    return addEmpty(dataType);
}

void CAudioParamData::removeItem(int32_t key) noexcept
{
    if (CMapNode<int32_t, CAudioParamDataItem*>* node = m_items.find(key))
    {
        CAudioParamDataItem* item = node->value;
        m_items.erase(node);
        poolDelete(item);
    }
}

int32_t CAudioParamData::takeItem(int32_t key, CAudioParamData& source) noexcept
{
    CMapNode<int32_t, CAudioParamDataItem*>* node = source.m_items.find(key);
    // Keys are signed, so a counter at INT32_MAX has no next key to give.
    if (!node || m_keyCounter >= uint32_t(INT32_MAX)) return -1;
    const int32_t newKey = int32_t(m_keyCounter + 1);
    source.m_items.unlink(node);
    // The map is ordered by key, so the key may change only while the node is linked into neither
    // map. An item under key 3 moving into a list whose counter is 7 becomes key 8.
    node->key = newKey;
    if (!m_items.linkUnlinked(node))
    {
        // The new key is taken here, so the node goes back under its old key; the counter has not
        // moved yet.
        node->key = key;
        source.m_items.linkUnlinked(node);
        return -1;
    }
    m_keyCounter = uint32_t(newKey);
    return newKey;
}

void CAudioParamData::handItem(int32_t key, CAudioParamData& other) noexcept
{
    // The item leaves this list either way: when other cannot take it, it is destroyed here
    // instead.
    if (other.takeItem(key, *this) < 0) removeItem(key);
}

void CAudioParamData::clear() noexcept
{
    m_items.clear([](CAudioParamDataItem*& item) { poolDelete(item); });
    m_keyCounter = 0;
}

void CAudioParamData::swap(CAudioParamData& other) noexcept
{
    const uint32_t counter = m_keyCounter;
    m_keyCounter = other.m_keyCounter;
    other.m_keyCounter = counter;
    CIntMap<CAudioParamDataItem*> held(static_cast<CIntMap<CAudioParamDataItem*>&&>(m_items));
    m_items = static_cast<CIntMap<CAudioParamDataItem*>&&>(other.m_items);
    other.m_items = static_cast<CIntMap<CAudioParamDataItem*>&&>(held);
}

void CAudioParamData::assign(const CAudioParamData& other)
{
    // Without this check, clear would destroy the items about to be cloned.
    if (this == &other) return;
    clear();
    // Uses put rather than adopt so that the keys stay the same, since elements refer to items by
    // key.
    for (const auto& node : other.m_items)
        put(node.key, node.value ? node.value->clone() : nullptr);
    m_keyCounter = other.m_keyCounter;
}

CError* CAudioParamData::save(COutputStream& out) const
{
    // The counter itself is not written; load rebuilds it from the largest key.
    if (CError* error = out.writeU32(m_items.count())) return pass(error);
    for (const auto& node : m_items)
    {
        if (CError* error = out.writeI32(node.key)) return pass(error);
        if (CError* error = out.writeU32(node.value->getType())) return pass(error);
        if (CError* error = node.value->write(out)) return pass(error);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& in)
{
    clear();
    int32_t count = 0;
    if (CError* error = paramio::readCount(in, kMinItemBytes, count)) return pass(error);
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t key = 0;
        uint32_t type = 0;
        if (CError* error = in.readI32(key)) return pass(error);
        // Keys 3, 9 and 5 leave the counter at 9, so the next added item gets 10. Negative keys
        // leave it at 0.
        if (key > int32_t(m_keyCounter)) m_keyCounter = uint32_t(key);
        if (CError* error = in.readU32(type)) return pass(error);
        CAudioParamDataItem* item = nullptr;
        if (type == kParamDataRaw)
            item = poolNew<CAudioParamDataItemRaw>();
        else if (type == kParamDataString)
            item = poolNew<CAudioParamDataItemString>();
        else
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                             CString::fromInt(type));
        }
        // Stored before its payload is read, so the list already owns the item if reading fails. A
        // repeated key replaces the earlier item.
        put(key, item);
        if (CError* error = item->read(in)) return pass(error);
    }
    return nullptr;
}

} // namespace ulm
