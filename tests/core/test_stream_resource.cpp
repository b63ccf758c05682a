// The resource reader over an injected resource map, with the file fallback for absolute paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CMemoryReaderStatic;
using ulm::CResourceMap;
using ulm::CResourceReader;
using ulm::CString;
using ulm::SResourceData;

namespace
{

// Checks where the resource reader takes its bytes from: an embedded block found through the
// installed map, or a file when the path is absolute. The fixture installs its own map and moves
// into a temporary folder, so a relative name that wrongly reached the disk would find a real file
// there. Both the map and the working folder belong to the whole process, so they are saved first
// and put back after each test.
class TestResourceMap : public CResourceMap
{
public:
    bool find(const CString& name, SResourceData& out) const override
    {
        auto it = entries.find(text8(name));
        if (it == entries.end()) return false;
        // The result points into the string held by the map, so that entry must stay unchanged
        // while a reader uses it.
        out.data = reinterpret_cast<const uint8_t*>(it->second.data());
        out.size = uint32_t(it->second.size());
        return true;
    }
    std::map<std::string, std::string> entries;
};

// Installs a test map and runs in a fresh temporary working folder.
class ResourceReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        map.entries["FactoryROM.cbf"] = "embedded bank";
        map.entries["../../../Gfx/Fonts/base.fnt"] = "font";
        previous = CResourceMap::install(&map);
        ASSERT_FALSE(dir.empty());
        // The old folder has to be stored before chdir, since TearDown returns to it.
        ASSERT_NE(::getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // The fixture's map is destroyed after this, so it must not stay installed.
        CResourceMap::install(previous);
        EXPECT_EQ(::chdir(oldCwd), 0);
    }
    // ASSERT macros return from the function they stand in, which therefore has to be void; a
    // failure here does not by itself stop the calling test.
    static void makeFile(const std::string& path, const std::string& contents)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
        ::close(fd);
    }
    // Asks for the whole size, not for what is left, so the reader must stand at position 0.
    static std::string readAll(CResourceReader& r)
    {
        int64_t size = 0;
        EXPECT_EQ(r.getSize(size), nullptr);
        std::string s(size_t(size), '\0');
        EXPECT_EQ(r.read(s.data(), uint32_t(size)), nullptr);
        return s;
    }

    TestResourceMap map;
    const CResourceMap* previous = nullptr;
    TempDir temp;
    // Initialized from temp, so it must be declared after it.
    const std::string dir = temp.path();
    char oldCwd[4096] = {};
};

} // namespace

TEST_F(ResourceReaderTest, EmbeddedResourceWinsOverAFileOfTheSameName)
{
    // The file differs from the embedded text, so the content tells which source was chosen.
    makeFile("FactoryROM.cbf", "file on disk");
    CResourceReader r;
    ASSERT_EQ(r.open(CString("FactoryROM.cbf")), nullptr);
    ASSERT_NE(r.getDataPtr(), nullptr) << "embedded bytes are read in place";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.getDataPtr()), 13), "embedded bank");
    EXPECT_EQ(readAll(r), "embedded bank");
    EXPECT_EQ(r.getDataPtr(), nullptr);
}

TEST_F(ResourceReaderTest, NamesNotEmbeddedNeverOpenRelativeFiles)
{
    makeFile("loose.bin", "loose");
    CResourceReader r;
    // The file does exist in the working folder, but the name is neither in the map nor absolute.
    EXPECT_EQ(message(r.open(CString("loose.bin"))), "Resource 'loose.bin' not found.");
    EXPECT_EQ(r.getInner(), nullptr);
    EXPECT_EQ(message(r.open(CString("factoryrom.cbf"))), "Resource 'factoryrom.cbf' not found.")
        << "names are case-sensitive";
    uint8_t b = 0;
    EXPECT_EQ(message(r.read(&b, 1)), "The resource reader is not open.");
    int64_t v = 0;
    EXPECT_EQ(message(r.getSize(v)), "The resource reader is not open.");
}

TEST_F(ResourceReaderTest, AbsolutePathsAreReadAsFiles)
{
    makeFile(dir + "/data.bin", "on disk");
    CResourceReader r;
    ASSERT_EQ(r.open(CString((dir + "/data.bin").c_str())), nullptr);
    EXPECT_NE(dynamic_cast<ulm::CFileReader*>(r.getInner()), nullptr);
    EXPECT_EQ(r.getDataPtr(), nullptr);
    EXPECT_EQ(r.bytesLeft(), 7);
    ASSERT_EQ(r.skip(3), nullptr);
    int64_t pos = 0;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 3);
    char buf[8] = {};
    // Eight bytes are asked for but only "disk" is left after the skip, so the count comes back as
    // 4.
    uint32_t count = 8;
    ASSERT_EQ(r.readSome(buf, count), nullptr);
    EXPECT_EQ(std::string(buf, count), "disk");
    // readAll needs the start again.
    ASSERT_EQ(r.setPosition(0), nullptr);
    EXPECT_EQ(readAll(r), "on disk");

    // Reopening replaces the inner reader.
    ASSERT_EQ(r.open(CString("../../../Gfx/Fonts/base.fnt")), nullptr);
    // The leading dots do not matter: the name equals a key of the map, so the bytes come from
    // memory.
    EXPECT_NE(dynamic_cast<CMemoryReaderStatic*>(r.getInner()), nullptr);
    EXPECT_EQ(readAll(r), "font");

    const std::string missing = dir + "/missing.bin";
    ulm::CError* error = r.open(CString(missing.c_str()));
    ASSERT_NE(error, nullptr);
    // The lines must be counted before message(), which releases the chain.
    EXPECT_EQ(error->lineCount(), 3) << "the file reader's message, its location and the resource reader's";
    EXPECT_EQ(message(error), "Unable to open file '" + missing + "' for reading (error 2).");
    EXPECT_NE(r.getInner(), nullptr) << "the unopened file reader stays until the next open";
}

TEST_F(ResourceReaderTest, WithoutAMapOnlyAbsolutePathsOpen)
{
    // TearDown puts back the map saved in SetUp, so removing it here does not reach other tests.
    CResourceMap::install(nullptr);
    CResourceReader r;
    EXPECT_EQ(message(r.open(CString("FactoryROM.cbf"))), "Resource 'FactoryROM.cbf' not found.");
}
