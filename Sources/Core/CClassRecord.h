// Class records and the class registry.
//
// Every object is created from a class tag ("core:object", "ui:knob"). The registry maps each tag to a creator
// and a class record; the record binds the attribute and event names the class understands to handler
// adapters, small functions that call the object's attr.../on... method and add the binding's location to an
// error it returns. A class's setup function fills its record: it calls its base's setup first, then binds its
// own names; binding a name again replaces the base's handler for this class only.
//
//     void CMyTimer::setupClass(CClassRecord& record)
//     {
//         CObject::setupClass(record);
//         ULM_BIND_ATTR(record, "Core/CMyTimer", CMyTimer, "fps", attrFps);
//         ULM_BIND_EVENT(record, "Core/CMyTimer", CMyTimer, "tick", onTick);
//         ULM_BIND_EVENT_ARGS(record, "Core/CMyTimer", CMyTimer, "set-rate", onSetRate);
//     }
#pragma once

#include <cstdint>
#include <string_view>

#include "Core/CArray.h"

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

namespace platform {
template <class T>
class ProcessGlobal;
} // namespace platform

class CObject;

using CEventHandler = CError* (*)(CObject& object);
using CEventArgsHandler = CError* (*)(CObject& object, CAttributeMap& arguments);

struct CEventEntry
{
    CEventHandler handler = nullptr;
    CEventArgsHandler argsHandler = nullptr;
    uint8_t withArgs = 0; // 1: argsHandler is the one to call

    // Calls the bound handler; an event run without arguments passes an empty map.
    CError* call(CObject& object, CAttributeMap& arguments) const;
};

// Attribute name to handler; find-or-insert gives a slot without a handler.
class CAttrHandlerMap
{
public:
    CAttrHandler& operator[](const CString& name) { return m_map[name]; }
    // The bound handler, or null.
    CAttrHandler find(const CString& name) const
    {
        const CAttrHandler* h = m_map.findValue(name);
        return h ? *h : nullptr;
    }
    uint32_t count() const noexcept { return m_map.count(); }

private:
    CMap<CString, CAttrHandler> m_map;
};

// Event name to entry; find-or-insert gives an entry with all fields unset.
class CEventHandlerMap
{
public:
    CEventEntry& operator[](const CString& name) { return m_map[name]; }
    const CEventEntry* find(const CString& name) const { return m_map.findValue(name); }
    uint32_t count() const noexcept { return m_map.count(); }

private:
    CMap<CString, CEventEntry> m_map;
};

class CClassRecord : public CPoolObject
{
public:
    CAttrHandlerMap attrHandlers;
    CEventHandlerMap eventHandlers;
};

using CCreator = CObject* (*)();
using CClassSetup = void (*)(CClassRecord& record);

// One row of a creator table; a table ends with a row whose creator is null.
struct CCreatorRow
{
    const char* tag;
    CCreator creator;
    CClassSetup setup;
};

// The rows an upper layer's classes add to the eight tables: per table a row list in ascending byte order of
// its tags, ended like a table (null: no rows for that table). The layer adds its area at start-up, before the
// application registers the tables, so that a lower layer never names an upper one.
struct CCreatorArea
{
    static constexpr int32_t kTableCount = 8;
    const char* name;
    const CCreatorRow* tables[kTableCount];
};

struct CCreatorEntry
{
    CCreator creator = nullptr;
    const CClassRecord* record = nullptr;
};

// The process-wide registry: the creator map, the class records it owns and the default class record of
// objects not made through a creator. Filled once at start-up, read-only afterwards.
class CClassRegistry
{
public:
    // Built on first use; freed by its start-up row's teardown (releaseInstance), never at exit.
    static CClassRegistry& instance();
    static void releaseInstance() noexcept;

    // Empties the registry and rebuilds the default class record (start-up, teardown and tests).
    void reset();
    // Empties the registry, the default class record included (teardown); reset makes it usable again.
    void clear() noexcept;

    // A new record with both maps empty, owned by the registry.
    CClassRecord* newClassInfo();

    // tag -> (creator, record). A tag already present keeps its first entry and gives the error
    // "Creator for '<tag>' has already been registered.". A null creator or record registers nothing and gives
    // "Creator for '<tag>' needs a creator and a class record.".
    [[nodiscard]] CError* registerCreator(const CString& tag, CCreator creator, const CClassRecord* record);

    // Registers every row of a table: a new record, the row's setup on it, then the tag. A duplicate tag is
    // reported and skipped, and the rows after it are still registered; the errors of all duplicates come back
    // in one chain.
    [[nodiscard]] CError* registerCreators(const CCreatorRow* table);

    // The eight tables in order; the error of each table is logged and released. Each table's rows are merged
    // with the rows every added area has for it, in ascending byte order of the tags (the table's own row
    // first when an area repeats a tag, so the area's row is reported as a duplicate).
    void registerAllCreators();

    // Adds an area's rows to the tables that registerAllCreators registers; adding an area twice changes
    // nothing. A row list out of ascending byte order, or more than kMaxAreas areas, is refused with an error.
    [[nodiscard]] static CError* addArea(const CCreatorArea& area);
    // Takes an area's rows out again (tests); the registry keeps what it registered.
    static void removeArea(const CCreatorArea& area) noexcept;
    static constexpr int32_t kMaxAreas = 16;
    // The rows registerAllCreators registers for table index (0..7), in that order.
    static void collectTableRows(int32_t index, CArray<const CCreatorRow*, 8>& rows);

    const CCreatorEntry* find(const CString& tag) const { return m_creators.findValue(tag); }
    const CClassRecord& defaultRecord() const noexcept { return *m_defaultRecord; }
    uint32_t creatorCount() const noexcept { return m_creators.count(); }
    int32_t recordCount() const noexcept { return m_records.count(); }

    ~CClassRegistry();

private:
    friend class platform::ProcessGlobal<CClassRegistry>;
    CClassRegistry();
    CClassRegistry(const CClassRegistry&) = delete;
    CClassRegistry& operator=(const CClassRegistry&) = delete;

    // Registers one row (record, setup, tag); a duplicate tag extends chain and registers nothing.
    CError* registerRow(const CCreatorRow& row, CError* chain);

    CMap<CString, CCreatorEntry> m_creators;
    CArray<CClassRecord*, 8> m_records;
    CClassRecord* m_defaultRecord = nullptr;
};

// The eight creator tables, each in ascending byte order of its tags.
extern const CCreatorRow* const kCreatorTables[8];

namespace detail {

// Adds the binding's location to an error a handler returned.
inline CError* passHandlerError(CError* error, const char* unit, int32_t line)
{
    return error ? CError::create(error, CString(unit), line, emptyString(), emptyString()) : nullptr;
}

constexpr bool isLowerOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when method is prefix followed by the kebab-case name in UpperCamelCase: "alignment-h" and
// "attrAlignmentH", "update-window-scale" and "onUpdateWindowScale".
constexpr bool methodMatchesName(std::string_view prefix, std::string_view name, std::string_view method)
{
    if (method.substr(0, prefix.size()) != prefix)
        return false;
    method.remove_prefix(prefix.size());
    size_t m = 0;
    bool wordStart = true;
    for (char c : name)
    {
        if (c == '-')
        {
            if (wordStart)
                return false;
            wordStart = true;
            continue;
        }
        if (!isLowerOrDigit(c) || m >= method.size())
            return false;
        const char want = wordStart && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        if (method[m++] != want)
            return false;
        wordStart = false;
    }
    return !wordStart && m == method.size();
}

} // namespace detail

} // namespace ulm

// Binding macros for class setups. The method name must spell the kebab-case name in UpperCamelCase after its
// "attr" or "on" prefix (checked at compile time); the _NAMED forms bind names that do not follow the rule.
#define ULM_BIND_ATTR_NAMED(record, unit, Class, name, method)                                                 \
    ((record).attrHandlers[::ulm::CString(name)] = [](::ulm::CObject& o, ::ulm::CAttribute& a) -> ::ulm::CError* { \
        return ::ulm::detail::passHandlerError(static_cast<Class&>(o).method(a), unit, __LINE__);                 \
    })

#define ULM_BIND_EVENT_NAMED(record, unit, Class, name, method)                                                \
    ((record).eventHandlers[::ulm::CString(name)] = ::ulm::CEventEntry{                                         \
         [](::ulm::CObject& o) -> ::ulm::CError* {                                                             \
             return ::ulm::detail::passHandlerError(static_cast<Class&>(o).method(), unit, __LINE__);           \
         },                                                                                                     \
         nullptr, 0})

#define ULM_BIND_EVENT_ARGS_NAMED(record, unit, Class, name, method)                                           \
    ((record).eventHandlers[::ulm::CString(name)] = ::ulm::CEventEntry{                                         \
         nullptr,                                                                                               \
         [](::ulm::CObject& o, ::ulm::CAttributeMap& args) -> ::ulm::CError* {                                  \
             return ::ulm::detail::passHandlerError(static_cast<Class&>(o).method(args), unit, __LINE__);       \
         },                                                                                                     \
         1})

#define ULM_BIND_ATTR(record, unit, Class, name, method)                                                       \
    do                                                                                                          \
    {                                                                                                           \
        static_assert(::ulm::detail::methodMatchesName("attr", name, #method), "attribute handler name");      \
        ULM_BIND_ATTR_NAMED(record, unit, Class, name, method);                                                 \
    } while (0)

#define ULM_BIND_EVENT(record, unit, Class, name, method)                                                      \
    do                                                                                                          \
    {                                                                                                           \
        static_assert(::ulm::detail::methodMatchesName("on", name, #method), "event handler name");            \
        ULM_BIND_EVENT_NAMED(record, unit, Class, name, method);                                                \
    } while (0)

#define ULM_BIND_EVENT_ARGS(record, unit, Class, name, method)                                                 \
    do                                                                                                          \
    {                                                                                                           \
        static_assert(::ulm::detail::methodMatchesName("on", name, #method), "event handler name");            \
        ULM_BIND_EVENT_ARGS_NAMED(record, unit, Class, name, method);                                           \
    } while (0)
