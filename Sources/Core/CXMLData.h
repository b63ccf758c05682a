// Compiled XML descriptions: the binary form of the readable descriptions and its reader.
//
// Layout (integers unsigned little-endian): u32 N, u32 D, a string block of D bytes (N u32 offsets counted
// from the block's start, then zero-terminated UTF-8 texts), then the root node. A node is u16 tag, u16 name,
// u8 kind; for kind 0 a u16 attribute count with (u16 name, u16 value) pairs and a u16 child count with the
// children; for any other kind (a template) a u16 class and a u32 body length with the body, one node whose
// tag and name are not used. Every tag, name, attribute and class is a string index.
//
// Everything read from the data is checked against the data: an index at or above N, an offset or a count
// running past the end, or a string without its terminator makes the load fail with an error.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CInputStream;

// The strings of one loaded description, shared by counted reference with the run-time templates read from
// it. The count is not atomic: the templates sharing a table live on one thread at a time.
class CXMLStringTable : public CPoolObject
{
public:
    CXMLStringTable() noexcept = default;
    CXMLStringTable(const CXMLStringTable&) = delete;
    CXMLStringTable& operator=(const CXMLStringTable&) = delete;

    void retain() noexcept { ++m_refCount; }
    // The release that finds the count at 1 frees the table with its strings and its owned block.
    void release() noexcept;
    uint32_t refCount() const noexcept { return m_refCount; }

    // Takes a string block of size bytes holding n offsets and the texts, and decodes the strings. borrowed:
    // the block stays the caller's (a resource's memory) and outlives the table; else the table takes it (a
    // block of the pooled allocator). On error the table holds no strings.
    [[nodiscard]] CError* setBlock(const uint8_t* block, uint32_t size, uint32_t n, bool borrowed);

    uint32_t count() const noexcept { return m_count; }
    // String i; null for an index at or above the count.
    const CString* get(uint32_t i) const noexcept { return i < m_count ? m_strings[int32_t(i)] : nullptr; }
    bool isBorrowed() const noexcept { return m_borrowed != 0; }

private:
    ~CXMLStringTable();
    void freeBlock() noexcept;

    uint32_t m_refCount = 1;
    uint32_t m_count = 0;
    const uint8_t* m_block = nullptr;
    uint8_t m_borrowed = 1;
    CPtrArray<CString> m_strings;
};

// Reads N, D and the string block from a stream into the table (which then owns the block).
[[nodiscard]] CError* readXMLStream(CXMLStringTable& table, CInputStream& stream);

// A position in node bytes and the end of the data it may read.
struct CXMLCursor
{
    const uint8_t* pos;
    const uint8_t* end;
};

// The template a template holder owns: the class of the objects made from it and its body node, read in
// place from the resource's memory or from a private copy.
class CRunTimeTemplate : public CTemplateContent
{
public:
    static constexpr uint32_t kInlineBytes = 64;

    // Takes a reference to table. With borrowed, body must outlive the record; otherwise it is copied.
    // Null when memory for the copy is refused.
    static CRunTimeTemplate* create(const CString& templateClass, const uint8_t* body, uint32_t size,
                                    CXMLStringTable& table, bool borrowed);
    ~CRunTimeTemplate() override;

    const CString& getTemplateClass() const override { return m_class; }
    // The body's attributes (its children skipped), handlers queued.
    CError* applyAttributes(CObject& target) const override;
    // The body's children, each created and initialised completely (its attributes skipped).
    CError* createChildren(CObject& target) const override;

    const uint8_t* getBody() const noexcept { return m_body; }
    uint32_t getBodySize() const noexcept { return m_bodySize; }
    bool isBorrowed() const noexcept { return m_borrowed != 0; }
    const CXMLStringTable* getTable() const noexcept { return m_table; }

private:
    CRunTimeTemplate(const CString& templateClass, CXMLStringTable& table);
    // The body's attributes (children skipped) or its children (attributes skipped).
    CError* readBody(CObject& target, bool attributes) const;

    uint8_t* m_copy = nullptr; // m_inline or a pool block
    alignas(16) uint8_t m_inline[kInlineBytes];
    uint8_t m_borrowed = 1;
    const uint8_t* m_body = nullptr;
    uint32_t m_bodySize = 0;
    CString m_class;
    CXMLStringTable* m_table;
};

// Reads the named compiled description (an embedded resource, or a file at an absolute path) into target.
// runInit: target's own init, postInit and initChilds run as part of the load; every object below it is
// initialised either way. Logs the load time on success.
[[nodiscard]] CError* loadXMLData(CObject& target, const CString& name, bool runInit);

// How readNode reads a node. borrowed: the bytes are the resource's own (template bodies are referenced, else
// copied); runInit: the object's init, postInit and initChilds run around its children; skipHead: the cursor
// stands on the node's tag rather than on its kind byte.
struct SReadNodeFlags
{
    bool borrowed = false;
    bool runInit = false;
    bool skipHead = false;
    bool skipAttributes = false;
    bool skipChildren = false;
};

// Reads one node at the cursor into object and advances the cursor past it.
[[nodiscard]] CError* readNode(CObject& object, CXMLCursor& cursor, CXMLStringTable& table,
                               const SReadNodeFlags& flags);

// Nodes nested deeper than this are refused, so that a hostile description cannot exhaust the stack.
constexpr int32_t kMaxXMLNodeDepth = 256;

} // namespace ulm
