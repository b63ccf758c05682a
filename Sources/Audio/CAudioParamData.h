// Data items of string and raw parameters. An element of such a parameter holds in its double the integer key of
// an item kept in an item list (CAudioParamData) that belongs to the value set, a change record's holder, a
// queued change or a change-set record. Items are copied between lists under new keys, never shared.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;

// Data types of value sets and items.
enum : uint32_t
{
    kParamDataFloat = 0,
    kParamDataString = 1,
    kParamDataRaw = 2,
};

class CAudioParamDataItem : public CCheckedObject
{
public:
    // A new item of the same kind holding a copy of the contents; the caller owns it.
    virtual CAudioParamDataItem* clone() const = 0;
    // The payload.
    virtual CError* write(COutputStream& out) const = 0;
    // Replaces the contents by a payload read from the stream.
    virtual CError* read(CInputStream& in) = 0;
    // kParamDataString or kParamDataRaw.
    virtual uint32_t getType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem
{
public:
    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& text) : m_text(text) {}

    CAudioParamDataItem* clone() const override;
    // A stream string.
    CError* write(COutputStream& out) const override;
    // A stream string; exactly one blank reads as the empty string.
    CError* read(CInputStream& in) override;
    uint32_t getType() const override { return kParamDataString; }

    const CString& text() const noexcept { return m_text; }
    CString& text() noexcept { return m_text; }

private:
    CString m_text;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem
{
public:
    CAudioParamDataItemRaw() = default;
    explicit CAudioParamDataItemRaw(const CByteBuffer& block) : m_block(block) {}

    CAudioParamDataItem* clone() const override;
    // A block: u32 byte length, then the bytes.
    CError* write(COutputStream& out) const override;
    CError* read(CInputStream& in) override;
    uint32_t getType() const override { return kParamDataRaw; }

    const CByteBuffer& block() const noexcept { return m_block; }
    CByteBuffer& block() noexcept { return m_block; }

private:
    CByteBuffer m_block;
};

// An item list: owned items under i32 keys in ascending signed order, and the counter from which new keys are
// handed out (the next key is counter + 1). Every adding operation puts its item under the next key, replacing
// an item already there, and returns that key.
class CAudioParamData
{
public:
    CAudioParamData() noexcept = default;
    // Copies hold clones of the items under the same keys, with the same counter.
    CAudioParamData(const CAudioParamData& other) : CAudioParamData() { assign(other); }
    CAudioParamData& operator=(const CAudioParamData& other)
    {
        assign(other);
        return *this;
    }
    CAudioParamData(CAudioParamData&& other) noexcept : CAudioParamData() { swap(other); }
    CAudioParamData& operator=(CAudioParamData&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            swap(other);
        }
        return *this;
    }
    ~CAudioParamData() { clear(); }

    void swap(CAudioParamData& other) noexcept;

    // The key an element value names: the nearest integer, halves away from zero, saturating.
    static int32_t keyOf(double value) noexcept;

    int32_t addString(const CString& text);
    // The text of a string item, else the framework's empty string.
    const CString& getString(int32_t key) const noexcept;
    int32_t addRawCopy(const CByteBuffer& block);
    // Takes the block's bytes over and leaves the block empty.
    int32_t addRaw(CByteBuffer& block);
    int32_t addEmptyRaw();
    // An empty item of a string or raw data type.
    int32_t addEmpty(uint32_t dataType);
    // The block of a raw item, else a shared empty block.
    const CByteBuffer& getRaw(int32_t key) const noexcept;

    // Clones source's item under key into this list under the next key (source may be this list). False, with
    // both lists unchanged, when source holds no item under key.
    bool importItem(int32_t key, const CAudioParamData& source, int32_t& newKey);
    // importItem for in-memory copies: a missing key, or no source, gives a new empty item of dataType, so that
    // the copy still names an item.
    int32_t importOrAddEmpty(int32_t key, const CAudioParamData* source, uint32_t dataType);
    // Moves source's item under key, map node and all, into this list under the next key: no allocation and
    // no free, for the audio thread. -1, with both lists unchanged, when source holds no item under key or
    // the next key is taken.
    int32_t takeItem(int32_t key, CAudioParamData& source) noexcept;
    // A missing key is ignored.
    void removeItem(int32_t key) noexcept;
    // As removeItem, but the item moves into other (see takeItem), to be freed where other is.
    void handItem(int32_t key, CAudioParamData& other) noexcept;
    // This list becomes a copy of other.
    void assign(const CAudioParamData& other);
    // Destroys every item; the counter becomes 0.
    void clear() noexcept;

    // The data-item list: u32 count, then per item in ascending key order its key, type and payload.
    CError* save(COutputStream& out) const;
    // Replaces the list by one read from the stream. On failure the items read so far stay.
    CError* load(CInputStream& in);

    const CAudioParamDataItem* findItem(int32_t key) const noexcept;
    bool contains(int32_t key) const noexcept { return m_items.contains(key); }
    uint32_t count() const noexcept { return m_items.count(); }
    uint32_t keyCounter() const noexcept { return m_keyCounter; }
    const CIntMap<CAudioParamDataItem*>& items() const noexcept { return m_items; }

private:
    int32_t adopt(CAudioParamDataItem* item);
    void put(int32_t key, CAudioParamDataItem* item);

    uint32_t m_keyCounter = 0;
    CIntMap<CAudioParamDataItem*> m_items;
};

} // namespace ulm
