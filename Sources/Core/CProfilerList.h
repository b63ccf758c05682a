// Developer profiling support. CProfilerList gives named profiling points stable numeric ids: a text file of
// "id;name" lines, read under an exclusive file lock and written back in id order. CProfiler holds the bench
// counters, reported at unload.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CError;
class CFileReader;

class CProfilerList
{
public:
    // Relative to the working folder unless changed with setPath.
    static constexpr const char* kDefaultPath = "d:/libulm/Obj/profiler.lst";

    CProfilerList();
    ~CProfilerList();
    CProfilerList(const CProfilerList&) = delete;
    CProfilerList& operator=(const CProfilerList&) = delete;

    void setPath(const CString& path) { m_path = path; }
    const CString& path() const noexcept { return m_path; }

    // Reads the file (created when missing) into the maps. waitMs 0: one lock attempt; below 0: wait until
    // locked; above 0: at most that long. With waitMs 0 or more the file stays open and locked for save;
    // below 0 it is closed after reading.
    [[nodiscard]] CError* open(int32_t waitMs);
    // Writes every record back in ascending id order and closes the file: through the locked descriptor of
    // open when there is one, else by rewriting the path.
    [[nodiscard]] CError* save();

    int32_t maxId() const noexcept { return m_maxId; }
    const CMap<int32_t, const CString*>& ids() const noexcept { return m_ids; }
    const CMap<CString, int32_t>& names() const noexcept { return m_names; }

private:
    void parse(class CTextReader& reader);

    int32_t m_maxId = -1;
    CFileReader* m_file = nullptr; // owned
    CMap<int32_t, const CString*> m_ids; // points at the keys of m_names
    CMap<CString, int32_t> m_names;
    CString m_path;
};

// Bench counters of the process: calls, ticks and peak ticks per entry.
struct CProfiler
{
    static constexpr int32_t kEntryCount = 9;

    uint64_t calls = 0;
    uint64_t ticks = 0;
    uint64_t peakTicks = 0;

    static CProfiler& entry(int32_t index);
    // Logs the entry's bench line; nothing when it has no calls.
    static void printBench(int32_t index);
    // Every entry, the last first; run at unload.
    static void printAllBench();
};

} // namespace ulm
