/*
 * Reads "id;name" lines into a map from name to id and a map from id to name, writes them back by
 * ascending id, and keeps a separate table of bench counters. open fills the maps through parse
 * and, with waitMs 0 or more, leaves m_file open and locked for save; without an open file, save
 * rewrites the path. The id map borrows its name pointers from the keys of the name map, so the
 * two must be filled and cleared together.
 */
#include "Core/CProfilerList.h"

#include <cassert>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"

#define PL_UNIT "Core/CProfilerList"

namespace ulm {

CProfilerList::CProfilerList() : m_path(kDefaultPath) {}

CProfilerList::~CProfilerList()
{
    delete m_file;
}

CError* CProfilerList::open(int32_t waitMs)
{
    m_ids.clear();
    m_names.clear();
    m_maxId = -1;
    delete m_file;
    m_file = new CFileReader();

    if (CError* error = m_file->open(m_path, true))
        return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    bool locked = false;
    if (CError* error = m_file->lock(locked, waitMs, 10))
        return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    if (!locked)
    {
        if (CError* error = m_file->close())
            return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
        // With m_file null, a later save opens the path afresh instead of inheriting a file that
        // was not locked.
        delete m_file;
        m_file = nullptr;
        return ULM_ERROR(nullptr, PL_UNIT, emptyString(), "@ulmstr_CProfilerList_open File was not locked.");
    }

    CTextReader reader;
    if (CError* error = reader.open(*m_file, false, CTextReader::kUtf8))
        return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    parse(reader);

    if (waitMs < 0)
    {
        if (CError* error = m_file->close())
            return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
        delete m_file;
        m_file = nullptr;
    }
    return nullptr;
}

// Records are lines of fields separated by ";": the id, the name, and fields that are ignored. A line holding
// only an id gives an empty name; an empty line gives nothing.
void CProfilerList::parse(CTextReader& reader)
{
    reader.setDropLineFeeds(false);
    CString field;
    CString name;
    int32_t id = 0;
    int32_t fieldCount = 0;
    for (;;)
    {
        const uint32_t c = reader.getChar();
        if (c != ';' && c != '\n' && c != 0)
        {
            field.appendCodePoint(c);
            continue;
        }
        // A line end closes a field if text stands before it, so "7\n" is a record with an empty
        // name and "\n" alone is none. In "7;draw;x\n" the third field raises fieldCount to 3 and
        // is dropped.
        if (c == ';' || !field.isEmpty())
        {
            if (fieldCount == 0)
            {
                id = field.toInt(0);
                fieldCount = 1;
            }
            else if (++fieldCount == 2)
                name = field;
            field.clear();
        }
        if (c == ';')
            continue;
        if (fieldCount >= 1)
        {
            // Tree nodes do not move, so the key's address holds while others are inserted. A
            // repeated name keeps one node with the latest id: after "3;a" and "5;a", both ids
            // point at "a" and the name gives 5.
            auto* node = m_names.findOrInsert(name);
            node->value = id;
            m_ids[id] = &node->key;
            if (id > m_maxId)
                m_maxId = id;
        }
        fieldCount = 0;
        name.clear();
        if (c == 0)
            return;
    }
}

CError* CProfilerList::save()
{
    CTextWriter writer;
    if (m_file)
    {
        if (CError* error = writer.openInherited(*m_file))
            return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    }
    else if (CError* error = writer.openFile(m_path))
        return ULM_ERROR_PASS(error, PL_UNIT, emptyString());

    CString line;
    for (const auto& node : m_ids)
    {
        line.setInt(node.key);
        line.append(";");
        line.append(*node.value);
        if (CError* error = writer.write(line, true))
            return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    }
    if (CError* error = writer.close(true))
        return ULM_ERROR_PASS(error, PL_UNIT, emptyString());
    return nullptr;
}

namespace {

void printEntry(int32_t index, const CProfiler& e)
{
    if (e.calls == 0)
        return;
    const double calls = double(e.calls);
    // 3.5e9 ticks count as one second: 7,000,000 ticks in 4 calls give 2.0 msec and 0.5 ms per
    // call.
    const double msec = double(e.ticks) / 3.5e9 * 1000.0;
    char line[1024];
    std::snprintf(line, sizeof line, "BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk",
                  index, msec, calls, msec / calls, double(e.ticks) / calls, double(e.peakTicks));
    CConsole::printLog(line, true);
}

struct BenchTable
{
    CProfiler entries[CProfiler::kEntryCount];

    void printAll() const
    {
        for (int32_t i = CProfiler::kEntryCount - 1; i >= 0; --i)
            printEntry(i, entries[i]);
    }

    ~BenchTable() { printAll(); }
};

BenchTable& benchTable()
{
    // Built on first use; its destructor logs the table when static objects are torn down.
    static BenchTable table;
    return table;
}

} // namespace

CProfiler& CProfiler::entry(int32_t index)
{
    assert(index >= 0 && index < kEntryCount);
    // With asserts off, a bad index still lands inside the table: -1 gives entry 0 and 10 gives 10
    // % 9 = 1. printBench ignores such an index instead.
    return benchTable().entries[index < 0 ? 0 : index % kEntryCount];
}

void CProfiler::printBench(int32_t index)
{
    if (index >= 0 && index < kEntryCount)
        printEntry(index, benchTable().entries[index]);
}

void CProfiler::printAllBench()
{
    benchTable().printAll();
}

} // namespace ulm
