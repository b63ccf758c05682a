// The profiler list file (read under a lock, written back in id order) and the bench lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CProfilerList.h"
#include "test_file_util.h"
#include "test_stream_util.h"

using streamtest::LockHolder;
using streamtest::lockableElsewhere;
using streamtest::message;
using streamtest::readFileText;
using streamtest::writeFileText;
using streamtest::TempDir;
using streamtest::text8;
using ulm::CProfiler;
using ulm::CProfilerList;
using ulm::CString;

namespace {

// "id=name" for every entry of ids, in id order.
std::string idsOf(const CProfilerList& list)
{
    // Each entry is followed by a space, the last one too, which is why the expected strings below
    // end in a space.
    std::string out;
    for (const auto& node : list.ids())
        out += std::to_string(node.key) + "=" + text8(*node.value) + " ";
    return out;
}

struct ProfilerListTest : ::testing::Test
{
    TempDir dir;
    std::string path = dir / "profiler.lst";
    CProfilerList list;

    void SetUp() override { list.setPath(CString(path.c_str())); }
};

TEST_F(ProfilerListTest, DefaultPathIsTheFixedOne)
{
    CProfilerList fresh;
    EXPECT_EQ(text8(fresh.path()), "d:/libulm/Obj/profiler.lst");
}

TEST_F(ProfilerListTest, MissingFileIsCreatedEmpty)
{
    // A timeout of -1 reads without keeping a lock. A missing file is no error, and with no
    // entries the highest id is -1.
    ASSERT_EQ(message(list.open(-1)), "");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(list.ids().isEmpty());
    EXPECT_TRUE(list.names().isEmpty());
    EXPECT_EQ(list.maxId(), -1);
}

// The input is deliberately out of order. The ids come back sorted as 3 and 7, and save writes
// them in that order, not in the order read.
TEST_F(ProfilerListTest, RoundTripWritesRecordsInIdOrder)
{
    writeFileText(path, "7;beta\n3;alpha\n");
    ASSERT_EQ(message(list.open(0)), "");
    EXPECT_EQ(idsOf(list), "3=alpha 7=beta ");
    EXPECT_EQ(list.maxId(), 7);
    EXPECT_EQ(*list.names().findValue("beta"), 7);
    ASSERT_EQ(message(list.save()), "");
    EXPECT_EQ(readFileText(path), "3;alpha\n7;beta\n");
}

// A record without ";" has an empty name, a blank line is skipped, and a second ";" ends the name.
// Blanks before the id are ignored but those in the name are kept, and the "\r" is dropped. An id
// that is no number reads as 0. The last record needs no newline.
TEST_F(ProfilerListTest, RecordForms)
{
    writeFileText(path, "5\n\n4;gamma;extra\n  12;  padded\r\n-2;neg\nx;notanumber\n9;last");
    ASSERT_EQ(message(list.open(-1)), "");
    EXPECT_EQ(idsOf(list), "-2=neg 0=notanumber 4=gamma 5= 9=last 12=  padded ");
    EXPECT_EQ(list.maxId(), 12);
}

TEST_F(ProfilerListTest, SameNameKeepsTheLaterIdAndBothIds)
{
    writeFileText(path, "1;a\n2;a\n");
    ASSERT_EQ(message(list.open(0)), "");
    EXPECT_EQ(*list.names().findValue("a"), 2);
    EXPECT_EQ(idsOf(list), "1=a 2=a ");
    EXPECT_EQ(list.names().count(), 1u);
}

TEST_F(ProfilerListTest, SaveCutsTheOldTail)
{
    // The second record replaces the name of id 1, so the saved text is 4 bytes against the 25
    // read. Without cutting the file, 21 old bytes would stay behind the new record.
    writeFileText(path, "1;a-rather-long-name\n1;b\n");
    ASSERT_EQ(message(list.open(0)), "");
    ASSERT_EQ(message(list.save()), "");
    EXPECT_EQ(readFileText(path), "1;b\n");
    // The descriptor went to the first save.
    EXPECT_EQ(message(list.save()), "Unable to inherit file - file not open.");
}

TEST_F(ProfilerListTest, SaveAfterAnUnlockedReadRewritesThePath)
{
    // After an unlocked read, save opens the path afresh and writes the list held in memory. Text
    // put there in between is overwritten, not merged.
    writeFileText(path, "2;two\n1;one\n");
    ASSERT_EQ(message(list.open(-1)), "");
    writeFileText(path, "something else entirely\n");
    ASSERT_EQ(message(list.save()), "");
    EXPECT_EQ(readFileText(path), "1;one\n2;two\n");
}

TEST_F(ProfilerListTest, LockHeldElsewhere)
{
    writeFileText(path, "1;one\n");
    {
        // The holder lives in an inner block so that its lock is gone before the last open.
        // Timeout 0 fails at once, while 50 waits that many milliseconds and reports them as 0.050
        // seconds.
        LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(message(list.open(0)), "File was not locked.");
        EXPECT_TRUE(list.ids().isEmpty());
        EXPECT_EQ(message(list.open(50)), "Lock wait timeout after 0.050 seconds.");
    }
    ASSERT_EQ(message(list.open(50)), "");
    EXPECT_EQ(idsOf(list), "1=one ");
}

// A timeout of 0 or more keeps the file locked from open through save, so no other process can
// change it between the read and the write. A read with -1 leaves it free.
TEST_F(ProfilerListTest, OpenKeepsTheLockUntilSave)
{
    writeFileText(path, "1;one\n");
    ASSERT_EQ(message(list.open(0)), "");
    EXPECT_FALSE(lockableElsewhere(path));
    ASSERT_EQ(message(list.save()), "");
    EXPECT_TRUE(lockableElsewhere(path));

    ASSERT_EQ(message(list.open(-1)), "");
    EXPECT_TRUE(lockableElsewhere(path));
}

// Keeps every log line.
struct LogLines : ulm::CConsole
{
    void clear() override { lines.clear(); }
    void print(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

TEST(ProfilerBench, LineForAnEntryWithCalls)
{
    LogLines sink;
    ulm::CConsole* previous = ulm::CConsole::getSink();
    ulm::CConsole::registerSink(&sink);
    CProfiler::printAllBench(); // every counter is 0: nothing
    // A reference into the profiler's own table, so the values set here are the ones printBench(3)
    // reads.
    CProfiler& entry = CProfiler::entry(3);
    entry.calls = 2;
    entry.ticks = 7000000;
    entry.peakTicks = 5000000;
    CProfiler::printBench(3);
    // The entry and the previous sink are put back before the assertions. ASSERT_EQ leaves the
    // test at once on failure, which would otherwise keep the console pointing at a destroyed
    // local.
    entry = CProfiler();
    ulm::CConsole::registerSink(previous);
    ASSERT_EQ(sink.lines.size(), 1u);
    // 7000000 ticks over 2 calls give 3500000 per call. Shown as 1 ms per call, that puts 3500000
    // ticks in a millisecond and 2.0 msec in total.
    EXPECT_EQ(sink.lines[0], "BENCH 3:    2.0 msec,       2 calls, 1.00000000 ms/call, 3500000 tk/call, peak 5000000 tk");
}

} // namespace
