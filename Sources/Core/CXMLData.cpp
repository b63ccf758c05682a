/*
 * Builds a tree of CObject from a binary description: a string table, then nested nodes whose
 * names and values are 16-bit indexes into it. loadXMLData gets the bytes, in place or copied from
 * a stream, fills a CXMLStringTable and passes one CXMLCursor down the recursive node readers,
 * which advance it as they consume data. A template node is not expanded; its body is kept in a
 * CRunTimeTemplate, which holds the table alive and later reads the body through the same node
 * readers. Counts and lengths are checked against the bytes left before they are relied on.
 */
#include "Core/CXMLData.h"
#include "Core/LittleEndian.h"

#include <cstdio>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CConsole.h"
#include "Core/CResourceReader.h"
#include "Core/CStartup.h"
#include "Core/CStream.h"
#include "Platform/Clock.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

// Log lines are cut here, and further out when the object's full name follows.
constexpr int32_t kMaxLoadLine = 1023;
// Leaves 256 characters past the first cut: 4 for the separator and at least 252 for the full
// name.
constexpr int32_t kMaxLoadLineWithName = 1279;

CString decimal(uint64_t value)
{
    CString s;
    s.setInt64(int64_t(value));
    return s;
}

CError* malformedNode(const CObject& object, const char* reason, const CString& detail = emptyString())
{
    CString what(reason);
    what += detail;
    return CError::create(nullptr, CString(kUnit), __LINE__, object.getFullName(),
                          CString("@ulmstr_CObject_readNode_Malformed Malformed description node: %1."), what);
}

// Wraps error as the cause of a new one that carries the object's full name. The line is a
// parameter so that each caller records its own place.
CError* pass(CError* error, int32_t line, const CObject& object)
{
    return CError::create(error, CString(kUnit), line, object.getFullName(), emptyString());
}

// Bounded reads from node bytes; false when the data ends first.
bool takeU8(CXMLCursor& c, uint8_t& out) noexcept
{
    // Compares the distance left before moving, so pos does not pass end. On failure neither the
    // cursor nor out changes; the wider reads below keep the same rule.
    if (c.end - c.pos < 1)
        return false;
    out = *c.pos++;
    return true;
}

bool takeU16(CXMLCursor& c, uint16_t& out) noexcept
{
    if (c.end - c.pos < 2)
        return false;
    out = loadLE16(c.pos);
    c.pos += 2;
    return true;
}

bool takeU32(CXMLCursor& c, uint32_t& out) noexcept
{
    if (c.end - c.pos < 4)
        return false;
    out = loadLE32(c.pos);
    c.pos += 4;
    return true;
}

bool skipBytes(CXMLCursor& c, uint64_t n) noexcept
{
    if (uint64_t(c.end - c.pos) < n)
        return false;
    c.pos += n;
    return true;
}

// The string at a u16 index read from the cursor.
CError* takeString(CXMLCursor& c, const CXMLStringTable& table, const CObject& object, const CString*& out)
{
    uint16_t index;
    if (!takeU16(c, index))
        return malformedNode(object, "the data ends inside a node");
    out = table.get(index);
    if (!out)
        return malformedNode(object, "string index out of range: ", decimal(index));
    return nullptr;
}

CError* readNodeAt(CObject& o, CXMLCursor& cursor, CXMLStringTable& table, const SReadNodeFlags& flags,
                   int32_t depth);

// After the kind byte come the class index (2 bytes), the body length (4 bytes) and the body. The
// body is stored unparsed, so an error inside it shows up only when the template is applied.
CError* readTemplateNode(CObject& o, CXMLCursor& cursor, CXMLStringTable& table, bool borrowed)
{
    const CString* templateClass = nullptr;
    if (CError* error = takeString(cursor, table, o, templateClass))
        return error;
    uint32_t length;
    if (!takeU32(cursor, length))
        return malformedNode(o, "the data ends inside a template node");
    if (length >= 0x80000000u || uint64_t(cursor.end - cursor.pos) < length)
        return malformedNode(o, "template body runs past the end of the data: ", decimal(length));
    CRunTimeTemplate* record = CRunTimeTemplate::create(*templateClass, cursor.pos, length, table, borrowed);
    if (!record)
        return CError::create(nullptr, CString(kUnit), __LINE__, o.getFullName(),
                              CString("@ulmstr_CObject_readNode_NoMemory Not enough memory for a template."));
    o.setOwnTemplate(record);
    // Moves only now, because create needs the start of the body. Without this step the next
    // sibling would be read out of the body.
    cursor.pos += length;
    // A holder is complete once read: its content is the template, not attributes or children of its own.
    if (CError* error = o.postInit())
        return pass(error, __LINE__, o);
    if (CError* error = o.initChilds())
        return pass(error, __LINE__, o);
    o.setState(CObject::kStateRead);
    return nullptr;
}

CError* readAttributes(CObject& o, CXMLCursor& cursor, const CXMLStringTable& table, bool skip)
{
    uint16_t n;
    if (!takeU16(cursor, n))
        return malformedNode(o, "the data ends inside a node");
    // Skipping still has to pass over the pairs, since the child count follows them. Each pair is
    // two 2-byte indexes, so 3 attributes take 12 bytes.
    if (skip)
    {
        if (!skipBytes(cursor, 4 * uint64_t(n)))
            return malformedNode(o, "attribute count runs past the end of the data: ", decimal(n));
        return nullptr;
    }
    if (uint64_t(cursor.end - cursor.pos) < 4 * uint64_t(n))
        return malformedNode(o, "attribute count runs past the end of the data: ", decimal(n));
    for (uint16_t i = 0; i < n; ++i)
    {
        const CString* name = nullptr;
        const CString* value = nullptr;
        if (CError* error = takeString(cursor, table, o, name))
            return error;
        if (CError* error = takeString(cursor, table, o, value))
            return error;
        // "" and "false" are never stored: an absent attribute reads as empty or false anyway.
        if (value->isEmpty() || *value == "false")
            continue;
        if (CError* error = o.setAttr(*name, *value, false))
            return pass(error, __LINE__, o);
    }
    return nullptr;
}

CError* readChildren(CObject& o, CXMLCursor& cursor, CXMLStringTable& table, bool borrowed, int32_t depth)
{
    uint16_t m;
    if (!takeU16(cursor, m))
        return malformedNode(o, "the data ends inside a node");
    // Every child takes at least its tag, name and kind.
    if (uint64_t(cursor.end - cursor.pos) < 5 * uint64_t(m))
        return malformedNode(o, "child count runs past the end of the data: ", decimal(m));
    for (uint16_t i = 0; i < m; ++i)
    {
        const CString* tag = nullptr;
        const CString* name = nullptr;
        if (CError* error = takeString(cursor, table, o, tag))
            return error;
        if (CError* error = takeString(cursor, table, o, name))
            return error;
        CObject* child = nullptr;
        if (CError* error = o.addChild(child, *tag, *name, false))
            return pass(error, __LINE__, o);
        // Tag and name were consumed above to create the child, so its node continues at the kind
        // byte.
        if (CError* error = readNodeAt(*child, cursor, table, {.borrowed = borrowed, .runInit = true}, depth + 1))
        {
            // Destroys the half-read child, while siblings read before it stay with the parent.
            // Each level above does the same to its own child as the error passes up; the object
            // the reading started with is left to the caller.
            child->destroy();
            return pass(error, __LINE__, o);
        }
        if (child->getOwnTemplate())
            o.addTemplate(child);
    }
    return nullptr;
}

// Reads one node in a fixed order: attributes, init, postInit, children, initChilds. So init runs
// with the attributes set but before this node's children are made, and initChilds runs once all
// of them are complete. The recursion goes through readChildren, where a child finishes all its
// steps before its next sibling is created.
CError* readNodeAt(CObject& o, CXMLCursor& cursor, CXMLStringTable& table, const SReadNodeFlags& flags,
                   int32_t depth)
{
    const bool borrowed = flags.borrowed, runInit = flags.runInit;
    // Bounds the recursion, and with it the stack used. The starting object has depth 0, so
    // kMaxXMLNodeDepth levels below it are still accepted.
    if (depth > kMaxXMLNodeDepth)
        return malformedNode(o, "nodes nested deeper than ", decimal(kMaxXMLNodeDepth));
    if (flags.skipHead && !skipBytes(cursor, 4))
        return malformedNode(o, "the data ends inside a node");
    uint8_t kind;
    if (!takeU8(cursor, kind))
        return malformedNode(o, "the data ends inside a node");
    if (kind != 0)
        return readTemplateNode(o, cursor, table, borrowed);

    if (CError* error = readAttributes(o, cursor, table, flags.skipAttributes))
        return error;
    if (runInit)
    {
        if (CError* error = o.init())
            return pass(error, __LINE__, o);
        if (CError* error = o.postInit())
            return pass(error, __LINE__, o);
    }
    // When children are skipped the cursor stays at the child count, so it cannot be used to read
    // a following node. This suits readBody, whose cursor ends with the call.
    if (!flags.skipChildren)
        if (CError* error = readChildren(o, cursor, table, borrowed, depth))
            return error;
    if (runInit)
    {
        if (CError* error = o.initChilds())
            return pass(error, __LINE__, o);
        o.setState(CObject::kStateRead);
    }
    return nullptr;
}

void logLoadTime(const CString& name, uint64_t startNanos, const CString& fullName)
{
    const uint64_t now = platform::monotonicRawNanos();
    char times[96];
    std::snprintf(times, sizeof times, "\" init time: %.4f s @ %.4f s", double(now - startNanos) * 1e-9,
                  getSecondsSinceStart());
    CString line("loadXMLData \"");
    line += name;
    line += times;
    if (line.length() > kMaxLoadLine)
        line = line.mid(0, kMaxLoadLine);
    if (!fullName.isEmpty())
    {
        line += " // ";
        line += fullName;
        if (line.length() > kMaxLoadLineWithName)
            line = line.mid(0, kMaxLoadLineWithName);
    }
    CConsole::printLog(line);
}

} // namespace

// ---- String table

CXMLStringTable::~CXMLStringTable()
{
    freeBlock();
}

// The last release deletes the table, so a caller must not touch it afterwards. Templates hold
// references of their own, which lets the table outlive the load that made it.
void CXMLStringTable::release() noexcept
{
    if (m_refCount <= 1)
    {
        delete this;
        return;
    }
    --m_refCount;
}

void CXMLStringTable::freeBlock() noexcept
{
    if (m_block && !m_borrowed)
        CUlmMemAllocator::deallocate(const_cast<uint8_t*>(m_block));
    m_block = nullptr;
    m_borrowed = 1;
}

// Replaces the contents with n strings from block, which starts with n 32-bit offsets counted from
// its own start, each leading to zero-terminated UTF-8. With n = 2 and offsets 8 and 11, a block
// of 14 bytes can hold "ab" at 8 and "cd" at 11. Unless borrowed, the block belongs to the table
// from the call on and is freed by it, even after an error.
CError* CXMLStringTable::setBlock(const uint8_t* block, uint32_t size, uint32_t n, bool borrowed)
{
    freeBlock();
    m_strings.clear();
    m_count = 0;
    m_block = block;
    m_borrowed = borrowed ? 1 : 0;
    auto malformed = [](const char* reason, uint64_t value) {
        CString what(reason);
        what += decimal(value);
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CObject_readXMLStream_Malformed Malformed description string table: "
                                      "%1."),
                              what);
    };
    // The product needs 64 bits: in 32 bits n = 0x40000001 would wrap to 4 and pass for a small
    // block. The test also keeps the reserve below in proportion to the block.
    if (4 * uint64_t(n) > size)
        return malformed("more string offsets than the block holds: ", n);
    m_strings.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t offset = loadLE32(block + 4 * uint64_t(i));
        if (offset >= size)
        {
            m_strings.clear();
            return malformed("string offset past the block: ", offset);
        }
        const void* zero = std::memchr(block + offset, 0, size - offset);
        if (!zero)
        {
            m_strings.clear();
            return malformed("string without its terminator at offset ", offset);
        }
        CString* s = m_strings.addNew();
        s->setUtf8(block + offset, uint32_t(static_cast<const uint8_t*>(zero) - (block + offset)));
    }
    m_count = n;
    return nullptr;
}

// Reads the string count and the block size, 4 bytes each, then the block itself, which leaves the
// stream at the first node.
CError* readXMLStream(CXMLStringTable& table, CInputStream& stream)
{
    uint32_t n = 0, d = 0;
    if (CError* error = stream.readU32(n))
        return CError::create(error, CString(kUnit), __LINE__, emptyString(), emptyString());
    if (CError* error = stream.readU32(d))
        return CError::create(error, CString(kUnit), __LINE__, emptyString(), emptyString());
    const int64_t left = stream.bytesLeft();
    // Tested before allocating, so a size larger than the remaining data is refused without asking
    // for that memory.
    if (left >= 0 && uint64_t(left) < d)
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CObject_readXMLStream_Truncated The string block of %1 bytes runs past "
                                      "the end of the data."),
                              decimal(d));
    // A stream that cannot tell what is left is read into a buffer that grows with the bytes that arrive.
    CByteBuffer arrived;
    if (left < 0)
        if (CError* error = stream.readSized(arrived, d))
            return CError::create(error, CString(kUnit), __LINE__, emptyString(), emptyString());
    // Asks for at least 1 byte, so that null means failure and not an empty block.
    auto* block = static_cast<uint8_t*>(CUlmMemAllocator::allocate(d ? d : 1));
    if (!block)
        return CError::create(nullptr, CString(kUnit), __LINE__, emptyString(),
                              CString("@ulmstr_CObject_readXMLStream_NoMemory Not enough memory for a string block "
                                      "of %1 bytes."),
                              decimal(d));
    if (left < 0)
    {
        if (d)
            std::memcpy(block, arrived.data(), d);
    }
    else if (CError* error = stream.read(block, d))
    {
        CUlmMemAllocator::deallocate(block);
        return CError::create(error, CString(kUnit), __LINE__, emptyString(), emptyString());
    }
    // The table owns the block from here on, also when it refuses its contents.
    if (CError* error = table.setBlock(block, d, n, false))
        return CError::create(error, CString(kUnit), __LINE__, emptyString(), emptyString());
    return nullptr;
}

// ---- Run-time templates

CRunTimeTemplate::CRunTimeTemplate(const CString& templateClass, CXMLStringTable& table)
    : m_class(templateClass), m_table(&table)
{
    // The body refers to strings by index into this table, so the table has to live as long as the
    // template.
    table.retain();
}

// A borrowed body is kept as a bare pointer, and its bytes must outlive the record. Otherwise the
// body is copied, up to kInlineBytes into the record itself and beyond that into allocated memory,
// because loadXMLData releases its node buffer when it is done.
CRunTimeTemplate* CRunTimeTemplate::create(const CString& templateClass, const uint8_t* body, uint32_t size,
                                           CXMLStringTable& table, bool borrowed)
{
    auto* record = new CRunTimeTemplate(templateClass, table);
    if (!record)
        return nullptr;
    record->m_bodySize = size;
    if (borrowed)
    {
        record->m_body = body;
        return record;
    }
    record->m_borrowed = 0;
    record->m_copy = size <= kInlineBytes ? record->m_inline : static_cast<uint8_t*>(CUlmMemAllocator::allocate(size));
    if (!record->m_copy)
    {
        delete record;
        return nullptr;
    }
    if (size)
        std::memcpy(record->m_copy, body, size);
    record->m_body = record->m_copy;
    return record;
}

CRunTimeTemplate::~CRunTimeTemplate()
{
    m_table->release();
    if (m_copy && m_copy != m_inline)
        CUlmMemAllocator::deallocate(m_copy);
}

// Applies one half of the stored body to target: only the attributes, or only the children. The
// 4-byte head is skipped because target already has its tag and name; the fifth byte is the kind.
CError* CRunTimeTemplate::readBody(CObject& target, bool attributes) const
{
    // A body must be an element: read as a template node it would make the object a holder of itself.
    if (m_bodySize < 5 || m_body[4] != 0)
        return malformedNode(target, "template body is not an element");
    CXMLCursor cursor{m_body, m_body + m_bodySize};
    // The borrowed flag is handed on, so a template nested in a copied body gets its own copy and
    // does not depend on the memory of this record.
    return readNodeAt(target, cursor, *m_table,
                      {.borrowed = m_borrowed != 0, .skipHead = true, .skipAttributes = !attributes,
                       .skipChildren = attributes},
                      0);
}

CError* CRunTimeTemplate::applyAttributes(CObject& target) const
{
    return readBody(target, true);
}

CError* CRunTimeTemplate::createChildren(CObject& target) const
{
    return readBody(target, false);
}

// ---- Loading

CError* readNode(CObject& object, CXMLCursor& cursor, CXMLStringTable& table, const SReadNodeFlags& flags)
{
    return readNodeAt(object, cursor, table, flags, 0);
}

// Fills target from the named description. runInit concerns target alone; children are initialized
// in any case, since readChildren sets the flag for them. After an error target keeps whatever had
// been read into it.
CError* loadXMLData(CObject& target, const CString& name, bool runInit)
{
    const uint64_t start = platform::monotonicRawNanos();
    const CString& fullName = target.getFullName();

    CResourceReader reader;
    if (CError* error = reader.open(name))
        return pass(error, __LINE__, target);

    CXMLStringTable* table = new CXMLStringTable;
    if (!table)
        return CError::create(nullptr, CString(kUnit), __LINE__, fullName,
                              CString("@ulmstr_CObject_loadXMLData_NoMemory Not enough memory to load '%1'."), name);
    CByteBuffer nodes;
    CXMLCursor cursor{nullptr, nullptr};
    bool borrowed = false;
    // From here on errors are stored and not returned, so that the cleanup at the end runs on
    // every path.
    CError* error = nullptr;

    if (const uint8_t* data = reader.getDataPtr())
    {
        // Embedded: strings and template bodies are used in place.
        const int64_t left = reader.bytesLeft();
        const uint64_t size = left > 0 ? uint64_t(left) : 0;
        const uint32_t d = size >= 8 ? loadLE32(data + 4) : 0;
        // The string count is at 0, the block size d at 4, the block at 8 and the nodes follow it.
        // With size 100 and d 60 the nodes span 68 to 100. Testing size < 8 first keeps size - 8
        // from wrapping.
        if (size < 8 || d > size - 8)
            error = CError::create(nullptr, CString(kUnit), __LINE__, fullName,
                                   CString("@ulmstr_CObject_loadXMLData_Truncated Description '%1' ends inside its "
                                           "string table."),
                                   name);
        else if (CError* e = table->setBlock(data + 8, d, loadLE32(data), true))
            error = pass(e, __LINE__, target);
        else
        {
            borrowed = true;
            cursor = CXMLCursor{data + 8 + d, data + size};
        }
    }
    else
    {
        int64_t position = 0, size = 0;
        if (CError* e = readXMLStream(*table, reader))
            error = pass(e, __LINE__, target);
        else if (CError* e = reader.getPosition(position))
            error = pass(e, __LINE__, target);
        else if (CError* e = reader.getSize(size))
            error = pass(e, __LINE__, target);
        else if (position < 0 || size < position || position >= 0x80000000ll || size >= 0x80000000ll)
            error = CError::create(nullptr, CString(kUnit), __LINE__, fullName,
                                   CString("@ulmstr_CObject_loadXMLData_TooLarge Description '%1' is too large."),
                                   name);
        else
        {
            // What remains after the string table is the nodes. The range check above keeps both
            // values below 0x80000000 and in order, so the difference fits 32 bits.
            nodes.setSize(uint32_t(size - position));
            if (CError* e = reader.read(nodes.data(), nodes.size()))
                error = pass(e, __LINE__, target);
            else
                cursor = CXMLCursor{nodes.data(), nodes.data() + nodes.size()};
        }
    }

    if (!error)
        if (CError* e =
                readNode(target, cursor, *table, {.borrowed = borrowed, .runInit = runInit, .skipHead = true}))
            error = pass(e, __LINE__, target);

    reader.close();
    // The node bytes can go because templates read from them made their own copies. The release
    // after it drops only this function's hold on the table, which templates may still share.
    nodes.release();
    table->release();
    if (!error)
        logLoadTime(name, start, target.getFullName());
    return error;
}

} // namespace ulm
