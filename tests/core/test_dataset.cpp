// Data sets: records moved between an object and resources, files and memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CResourceReader.h"
#include "Core/CZipStream.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CString;

namespace
{

// A kind whose record is a version, a name and a compressed payload. It can be told to fail part-way
// through writing.
class CTestSet : public ulm::CDataSet
{
public:
    uint32_t getDataId() const override { return ulm::makeDataId("tset"); }

    // Takes the fields in the order write() puts them out. The first error is returned at once, so
    // a failed read can leave the name set and the payload not.
    CError* read(ulm::CInputStream& in) override
    {
        uint32_t version = 0;
        if (CError* error = in.readU32(version)) return error;
        // Stops before the name, since the layout that follows is known for version 1 only.
        if (version != 1) return ULM_ERROR(nullptr, "test/CTestSet", ulm::emptyString(), "Unknown version.");
        if (CError* error = in.readString(name)) return error;
        return in.readCompressedData(payload, getDataId());
    }

    CError* write(ulm::COutputStream& out) override
    {
        if (CError* error = out.writeU32(1)) return error;
        if (CError* error = out.writeString(name)) return error;
        // The refusal comes after the version and name have gone out, so the caller is left with a
        // partly written record to discard.
        if (failWrite) return ULM_ERROR(nullptr, "test/CTestSet", ulm::emptyString(), "Write refused.");
        return out.writeCompressedData(payload, getDataId());
    }

    CString name;
    CByteBuffer payload;
    bool failWrite = false;
};

CTestSet makeSet(const char* name, size_t payloadBytes)
{
    CTestSet set;
    set.name = name;
    set.payload.setSize(uint32_t(payloadBytes));
    for (uint32_t i = 0; i < payloadBytes; ++i)
        set.payload[i] = uint8_t(i * 7 / 5);
    return set;
}

// Compares only what the record carries; failWrite is not part of it.
void expectSame(const CTestSet& a, const CTestSet& b)
{
    EXPECT_EQ(text8(a.name), text8(b.name));
    EXPECT_TRUE(a.payload == b.payload);
}

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string bufferText(const CByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Counts the direct entries of the folder, which shows whether a save left an extra file behind.
size_t filesIn(const std::string& dir)
{
    return size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class MapOfStrings : public ulm::CResourceMap
{
public:
    bool find(const CString& name, ulm::SResourceData& out) const override
    {
        const auto it = entries.find(text8(name));
        if (it == entries.end()) return false;
        // The result points into the string held by entries and is not a copy, so that entry must
        // stay unchanged while the data is in use.
        out.data = reinterpret_cast<const uint8_t*>(it->second.data());
        out.size = uint32_t(it->second.size());
        return true;
    }
    std::map<std::string, std::string> entries;
};

class DataSetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // The installed map is shared by the whole process and points to a member of this fixture, so
    // it must be replaced before the fixture is destroyed.
    void TearDown() override { ulm::CResourceMap::install(previous); }
    void installMap() { previous = ulm::CResourceMap::install(&map); }

    TempDir dir;
    MapOfStrings map;
    // Starting with the current map makes TearDown harmless for tests that never call
    // installMap().
    const ulm::CResourceMap* previous = ulm::CResourceMap::current();
};

} // namespace

TEST_F(DataSetTest, SavedFileLoadsBackAndMatchesTheMemoryRecord)
{
    CTestSet original = makeSet("ruler", 50000);
    const std::string path = dir / "ruler.set";
    ASSERT_EQ(message(original.save(CString(path.c_str()))), "");

    CByteBuffer record;
    ASSERT_EQ(message(original.saveToMemory(record)), "");
    // A file holds exactly the bytes of the memory record, with nothing before or after them.
    EXPECT_EQ(fileText(path), bufferText(record));

    CTestSet fromFile;
    ASSERT_EQ(message(fromFile.load(CString(path.c_str()))), "");
    expectSame(fromFile, original);
    CTestSet fromMemory;
    ASSERT_EQ(message(fromMemory.loadFromMemory(record)), "");
    expectSame(fromMemory, original);
}

TEST_F(DataSetTest, SaveReplacesALongerFileCompletely)
{
    const std::string path = dir / "set";
    ASSERT_EQ(message(makeSet("long", 100000).save(CString(path.c_str()))), "");
    CTestSet shorter = makeSet("short", 10);
    ASSERT_EQ(message(shorter.save(CString(path.c_str()))), "");
    CByteBuffer record;
    ASSERT_EQ(message(shorter.saveToMemory(record)), "");
    // A tail left from the 100000-byte payload would make the file longer than the new record.
    EXPECT_EQ(fileText(path), bufferText(record));
    // Only the target itself remains, with no helper file next to it.
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST_F(DataSetTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    const std::string path = dir / "set";
    ASSERT_EQ(message(makeSet("old", 1000).save(CString(path.c_str()))), "");
    const std::string old = fileText(path);

    CTestSet failing = makeSet("new", 200000);
    failing.failWrite = true;
    EXPECT_EQ(message(failing.save(CString(path.c_str()))), "Write refused.");
    // Although the new record was begun, the path still holds every byte of the old one.
    EXPECT_EQ(fileText(path), old);
    EXPECT_EQ(filesIn(dir.path()), 1u);

    const std::string missing = dir / "no-such-folder/set";
    // rfind from position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text; whatever follows it is left open.
    EXPECT_EQ(message(makeSet("x", 1).save(CString(missing.c_str()))).rfind("Unable to open file '" + missing, 0),
              0u);
}

TEST_F(DataSetTest, FailedWriteToMemoryLeavesTheBlockAlone)
{
    CTestSet failing = makeSet("new", 10);
    failing.failWrite = true;
    CByteBuffer out(Bytes{1, 2, 3}.data(), 3);
    EXPECT_EQ(message(failing.saveToMemory(out)), "Write refused.");
    // The three bytes put in beforehand are still there, so the partial record never reached the
    // caller's buffer.
    EXPECT_EQ(bufferText(out), std::string("\1\2\3"));
}

TEST_F(DataSetTest, LoadPrefersTheResourceMapAndOnlyFallsBackForAbsolutePaths)
{
    CByteBuffer embedded;
    ASSERT_EQ(message(makeSet("embedded", 3000).saveToMemory(embedded)), "");
    const std::string onDisk = dir / "disk.set";
    ASSERT_EQ(message(makeSet("disk", 20).save(CString(onDisk.c_str()))), "");
    // This relative name exists only in the map, so loading it cannot succeed from disk.
    map.entries["../../../Gfx/Imagesets/ruler.is"] = bufferText(embedded);
    // The same absolute name in the map wins over the file there.
    map.entries[onDisk + ".shadowed"] = bufferText(embedded);
    ASSERT_EQ(message(makeSet("disk", 20).save(CString((onDisk + ".shadowed").c_str()))), "");
    installMap();

    // Both names must give the 3000-byte embedded set. For the second one a 20-byte set also lies
    // on disk under the same name, which shows that the map is asked first.
    for (const std::string& name : {std::string("../../../Gfx/Imagesets/ruler.is"), onDisk + ".shadowed"})
    {
        SCOPED_TRACE(name);
        CTestSet set;
        ASSERT_EQ(message(set.load(CString(name.c_str()))), "");
        EXPECT_EQ(text8(set.name), "embedded");
        EXPECT_EQ(set.payload.size(), 3000u);
    }

    // This path is not in the map, but it is absolute, so the file is read.
    CTestSet fromDisk;
    ASSERT_EQ(message(fromDisk.load(CString(onDisk.c_str()))), "");
    EXPECT_EQ(text8(fromDisk.name), "disk");

    // A relative name that the map lacks ends in an error.
    CTestSet missing;
    EXPECT_NE(message(missing.load(CString("../../../Gfx/Imagesets/none.is"))), "");
}

TEST_F(DataSetTest, ErrorsOfTheKindsReadCarryTheLocation)
{
    CByteBuffer record;
    ASSERT_EQ(message(makeSet("cut", 500).saveToMemory(record)), "");
    // The missing five bytes make the read run out of input before the record is complete.
    record.resize(record.size() - 5);
    CTestSet set;
    CError* error = set.loadFromMemory(record);
    ASSERT_NE(error, nullptr);
    // The text is taken before the release, after which the chain can no longer be read.
    const std::string all = text8(CError::getText(error));
    CError::release(error);
    EXPECT_NE(all.find("Premature end of file."), std::string::npos);
    // The data set adds its own location to the chain below the message of the failed read.
    EXPECT_NE(all.find("Core/CDataSet( "), std::string::npos);
}
