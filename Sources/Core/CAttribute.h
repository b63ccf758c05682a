// Attribute values and attribute maps.
//
// A CAttribute holds one value of six types (bool, double, 32-bit int, string, pointer, empty) and caches every
// conversion it has made into the four basic types until the next store. A CAttributeMap is an object's
// attributes by name; the same map carries the arguments of events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CAttribute;
class CError;
class CObject;

// The handler a class binds to an attribute name: called with the object and the attribute just stored.
using CAttrHandler = CError* (*)(CObject& object, CAttribute& attr);

class CAttribute
{
public:
    enum EType : uint8_t
    {
        kTypeBool = 0,
        kTypeDouble = 1,
        kTypeInt = 2,
        kTypeString = 3,
        kTypePointer = 4, // an opaque 8-byte value given by code; never converted
        kTypeEmpty = 5,
        kTypeCount = 6
    };

    enum EFlags : uint8_t
    {
        kHasBool = 0x01,
        kHasDouble = 0x02,
        kHasInt = 0x04,
        kHasString = 0x08,
        kHasPointer = 0x10,
        kValueBits = 0x1F,
        kQueued = 0x20,          // on the owner's pending-handler list
        kHandlerResolved = 0x40, // handler looked up (null: the class has none)
        kHandlerBits = kQueued | kHandlerResolved,
        kLiteral = 0x80 // text from outside: never brace-expanded; kept by copies, cleared by the next store
    };

    CAttribute() noexcept = default;
    // A copy takes the value with its cached conversions, never the handler state of the source.
    CAttribute(const CAttribute& other) { copyValue(other); }
    CAttribute& operator=(const CAttribute& other)
    {
        if (this != &other)
            copyValue(other);
        return *this;
    }
    // Stores a byte text with type inference; runs no handler.
    CAttribute& operator=(const char* text);

    EType type() const noexcept { return EType(m_type); }
    uint8_t flags() const noexcept { return m_flags; }
    bool isEmpty() const noexcept { return m_type == kTypeEmpty; }

    // Stores text with type inference: the canonical decimal form of a 32-bit integer becomes an int, "" empty,
    // "true" and "false" a bool, anything else a string.
    void setString(const CString& text);
    // Stores text as a string whatever it reads like.
    void setLiteralString(const CString& text);
    // Marks the stored value as outside text (setAttrLiteral): objects never expand it.
    void markLiteral() noexcept { m_flags |= kLiteral; }
    bool isLiteral() const noexcept { return (m_flags & kLiteral) != 0; }
    void setBool(bool value) noexcept;
    void setInt(int32_t value) noexcept;
    void setDouble(double value) noexcept;
    void setPointer(void* value) noexcept;
    void setEmpty() noexcept;
    // The typed copy: type, value bits and values of src; this attribute keeps its own handler bits.
    void copyValue(const CAttribute& src);

    // Reads in one kind, converting and caching on first use. A failed conversion caches nothing and gives
    // false (the output untouched).
    bool readBool(bool& out);
    bool readDouble(double& out);
    bool readInt(int32_t& out);
    // The string form, or null when the value has none (a pointer).
    const CString* readString();

    bool getBool(bool def = false) { bool v; return readBool(v) ? v : def; }
    double getDouble(double def = 0.0) { double v; return readDouble(v) ? v : def; }
    int32_t getInt(int32_t def = 0) { int32_t v; return readInt(v) ? v : def; }
    // The string form, or the global empty string.
    const CString& getString();
    // The stored pointer, or null when the value is no pointer.
    void* getPointer() const noexcept { return m_type == kTypePointer ? m_pointer : nullptr; }

    // Handler machinery of the owning object (pending list and resolved handler).
    CAttribute* nextPending() const noexcept { return m_next; }
    void setNextPending(CAttribute* next) noexcept { m_next = next; }
    CAttrHandler handler() const noexcept { return m_handler; }
    void setHandler(CAttrHandler handler) noexcept
    {
        m_handler = handler;
        m_flags |= kHandlerResolved;
    }
    bool isHandlerResolved() const noexcept { return (m_flags & kHandlerResolved) != 0; }
    bool isQueued() const noexcept { return (m_flags & kQueued) != 0; }
    void setQueued(bool queued) noexcept { m_flags = uint8_t(queued ? m_flags | kQueued : m_flags & ~kQueued); }

private:
    friend struct CValueTypeTable;

    void storeKind(EType type, uint8_t valueBit) noexcept
    {
        m_type = type;
        m_flags = uint8_t((m_flags & kHandlerBits) | valueBit);
    }
    bool convert(EType target, uint8_t bit);

    CAttribute* m_next = nullptr;
    CAttrHandler m_handler = nullptr;
    double m_double = 0.0;
    void* m_pointer = nullptr;
    int32_t m_int = 0;
    CString m_string;
    uint8_t m_bool = 0;
    uint8_t m_type = kTypeEmpty;
    uint8_t m_flags = 0;
};

// Attribute values by name, ordered by CString::compare. Entries never move while they are in the map.
class CAttributeMap : public CPoolObject
{
public:
    using Map = CMap<CString, CAttribute>;
    using Node = Map::Node;

    CAttributeMap() = default;
    CAttributeMap(const CAttributeMap&) = default;
    CAttributeMap& operator=(const CAttributeMap&) = default;

    // Find-or-insert: a missing name gets an empty attribute.
    CAttribute& operator[](const CString& name) { return m_map[name]; }
    CAttribute& getOrAdd(const char* name) { return m_map[CString(name)]; }

    // Lookup without inserting; null when absent. The byte-text form builds no string.
    CAttribute* find(const CString& name) const { return m_map.findValue(name); }
    CAttribute* find(const char* name) const;

    uint32_t count() const noexcept { return m_map.count(); }
    bool isEmpty() const noexcept { return m_map.isEmpty(); }
    void clear() noexcept { m_map.clear(); }
    // Removes the named attribute when present.
    void remove(const CString& name) { m_map.erase(name); }

    // Ascending name order; each node has key (the name) and value (the attribute).
    Map::Iterator begin() const noexcept { return m_map.begin(); }
    Map::Iterator end() const noexcept { return m_map.end(); }

private:
    Map m_map;
};

} // namespace ulm
