// Path texts, files and folders, and folder listing of CSystem.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CSystem.h"
#include "test_error_support.h"

using ulm::CError;
using ulm::CPtrArray;
using ulm::CString;
using ulm::CSystem;
using ulm_test::utf8;

namespace {

// Tests the static path, file and folder functions of CSystem against expected texts and against
// real entries on disk. Plain strings are turned into CString on the way in, and results come back
// through utf8 for comparison. The path tests run tables of cases, while the file tests build
// their entries below a temporary folder and check CSystem's answers, partly against
// std::filesystem. The listing tests share a fixture that creates one folder tree before each test
// and turns the resulting map into sorted, root-independent lines. Errors from a listing are owned
// by the caller, so the tests that expect one release it.
CString cstr(const std::string& s)
{
    return CString::fromUtf8(s.c_str());
}

void touch(const std::string& path)
{
    // The stream is a temporary, so the file is written and closed by the end of this statement
    // and can be examined at once.
    std::ofstream(path) << "x";
}

CPtrArray<CString> masks(std::initializer_list<const char*> list)
{
    CPtrArray<CString> out;
    for (const char* m : list)
        out.appendNew(m);
    return out;
}

// Changes the working folder for one test.
class WorkingFolder
{
public:
    // The old folder is saved in the initializer, before the body changes it. The working folder
    // belongs to the whole process, so the destructor has to put it back for the tests that
    // follow.
    explicit WorkingFolder(const std::string& path) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

} // namespace

// A relative path is put behind the working folder, but an empty one stays empty. ".." at the root
// is dropped, and a doubled slash counts as an empty segment: in "/a//../b" the ".." removes that
// empty segment and not "a", which gives "/a/b". A final slash survives only if the input had one:
// "/a/b/.." gives "/a", "/a/b/../" gives "/a/".
TEST(SystemPaths, FullPath)
{
    const std::string cwd = std::filesystem::current_path().string();
    struct Case
    {
        const char* in;
        // A std::string because some expected texts are put together at run time from the working
        // folder.
        std::string expected;
    };
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"/../x", "/x"},
        {"x\\y", cwd + "/x/y"},
        {"", ""},
        {"\\a\\b", "/a/b"},
        {"/a/b/../../c", "/c"},
        {"/a/././b", "/a/b"},
        {"/a//../b", "/a/b"},
        {"/a/b/..", "/a"},
        {"/a/b/../..", "/"},
        {"/..", "/"},
        {"/a/b/.", "/a/b"},
        {"/a/..b", "/a/..b"},
        {"/a/b/../", "/a/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8(CSystem::getFullPath(CString(c.in))), c.expected) << c.in;
    EXPECT_EQ(utf8(CSystem::getCurrentFolder()), cwd + "/");
}

// The path is changed in place. It gets a leading slash unless it starts with a drive, runs of
// either separator shrink to one slash, and blanks before the first separator vanish: " a b/c"
// becomes "/ab/c". A bare drive gets its slash even when no trailing slash is asked for.
TEST(SystemPaths, NormalizePath)
{
    struct Case
    {
        const char* in;
        bool trailingSlash;
        const char* expected;
    };
    const Case cases[] = {
        {" a b/c", false, "/ab/c"},
        {"D:x", true, "D:/x/"},
        {"", false, "/"},
        {"", true, "/"},
        {"a//b\\\\c", false, "/a/b/c"},
        {"C:", false, "C:/"},
        {"D:/x", false, "D:/x"},
        {"/x/ y", false, "/x/ y"}, // blanks after the first separator stay
        {"/x/", true, "/x/"},
    };
    for (const Case& c : cases)
    {
        CString path(c.in);
        CSystem::normalizePath(path, c.trailingSlash);
        // The quotes in the failure text make empty inputs and leading blanks visible.
        EXPECT_EQ(utf8(path), c.expected) << '"' << c.in << '"';
    }
}

// The extension is the lower-cased text after the last dot of the last path segment. A dot in a
// folder name does not count, with either separator, and a final dot gives an empty extension.
TEST(SystemPaths, FileExtension)
{
    struct Case
    {
        const char* in;
        const char* expected;
    };
    const Case cases[] = {
        {"Preset.CPF", "cpf"}, {"name", ""},        {"dir.old/file", ""}, {"dir.old\\file", ""},
        {"a.b.TXT", "txt"},    {"x.", ""},          {"/p.q/r.Wav", "wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8(CSystem::getFileExtension(CString(c.in))), c.expected) << c.in;
}

TEST(SystemPaths, SystemTextKeepsCharactersBeyondTheBasicPlane)
{
    // "\" becomes "/" in a path only.
    const ulm::CByteBuffer path = CSystem::toSystemPath(CString("a\\b"));
    // Three characters and the terminating zero, which is part of the buffer's size.
    ASSERT_EQ(path.size(), 4u);
    // The explicit length 4 keeps the zero in the comparison; without it the literal would end at
    // "b".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(path.data()), 4), std::string("a/b\0", 4));
    EXPECT_EQ(CSystem::toSystemText(CString("a\\b")).size(), 4u);
    EXPECT_EQ(CSystem::toSystemText(CString("a\\b"))[1], uint8_t('\\'));

    // U+1F600 decoded from UTF-8 is one character and comes back as the same four bytes.
    const char* face = "f\xF0\x9F\x98\x80.txt";
    const CString decoded = CSystem::fromSystemText(face);
    EXPECT_EQ(decoded.length(), 6);
    EXPECT_EQ(decoded.at(1), 0x1F600u);
    // The buffer is a temporary that lives until the end of the statement, so its bytes are copied
    // into a string up to the terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CSystem::toSystemPath(decoded).data())), face);

    // The same character held as a UTF-16 pair is joined; a lone surrogate is left out.
    CString pair("fxx.txt");
    // The text has to be in wide form before single units can be overwritten; the two "x" only
    // hold the places for the pair.
    pair.toWide(pair.length());
    // The halves join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the character decoded above.
    pair.wideData()[1] = 0xD83D;
    pair.wideData()[2] = 0xDE00;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CSystem::toSystemPath(pair).data())), face);
    // Overwriting the second half leaves 0xD83D without a partner, so only that unit disappears
    // from the output.
    pair.wideData()[2] = 'y';
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CSystem::toSystemPath(pair).data())), "fy.txt");
}

TEST(SystemFiles, ExistenceAndFolderCreation)
{
    ulm_test::TempFolder temp;
    const std::string root = temp.path();
    ASSERT_FALSE(root.empty());

    // An empty name counts as existing for both queries, yet creating it fails.
    EXPECT_TRUE(CSystem::fileExists(CString()));
    EXPECT_TRUE(CSystem::folderExists(CString()));
    EXPECT_FALSE(CSystem::createFolderPath(CString()));

    // Doubled separators are kept, backslashes are separators, and the walk can be repeated.
    const CString nested = cstr(root + "/a//b\\c/");
    EXPECT_TRUE(CSystem::createFolderPath(nested));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b/c"));
    // Folders that already exist are no failure, so callers need not check first.
    EXPECT_TRUE(CSystem::createFolderPath(nested));
    EXPECT_TRUE(CSystem::folderExists(cstr(root + "/a/b")));
    // fileExists is true for a folder as well; only folderExists tells the two apart.
    EXPECT_TRUE(CSystem::fileExists(cstr(root + "/a/b")));

    // A file in the way stops the walk.
    touch(root + "/file");
    EXPECT_FALSE(CSystem::createFolderPath(cstr(root + "/file/sub")));
    EXPECT_FALSE(CSystem::folderExists(cstr(root + "/file")));
    EXPECT_TRUE(CSystem::fileExists(cstr(root + "/file")));
    EXPECT_FALSE(CSystem::fileExists(cstr(root + "/missing")));

    // Non-ASCII names reach the system as UTF-8.
    const CString accented = cstr(root + "/d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC");
    // Both levels are missing and the path has no final slash: the last segment is still created
    // as a folder.
    EXPECT_TRUE(CSystem::createFolderPath(accented));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC"));
}

TEST(SystemFiles, RemoveRenameAndTimes)
{
    ulm_test::TempFolder temp;
    const std::string root = temp.path();
    touch(root + "/old");
    touch(root + "/young");
    // Access and modification time, both 1000 seconds after the epoch, so "old" is older than
    // "young" without any waiting.
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/old").c_str(), times, 0), 0);

    uint64_t seconds = 0;
    EXPECT_TRUE(CSystem::getFileTime(cstr(root + "/old"), seconds));
    EXPECT_EQ(seconds, 1000u);
    EXPECT_FALSE(CSystem::getFileTime(cstr(root + "/missing"), seconds));
    EXPECT_TRUE(CSystem::isFileOlder(cstr(root + "/old"), cstr(root + "/young")));
    EXPECT_FALSE(CSystem::isFileOlder(cstr(root + "/young"), cstr(root + "/old")));
    // An existing file counts as older than a missing one.
    EXPECT_TRUE(CSystem::isFileOlder(cstr(root + "/young"), cstr(root + "/missing")));

    EXPECT_TRUE(CSystem::renameFile(cstr(root + "/old"), cstr(root + "/renamed")));
    EXPECT_FALSE(CSystem::fileExists(cstr(root + "/old")));
    EXPECT_FALSE(CSystem::renameFile(cstr(root + "/old"), cstr(root + "/again")));

    std::filesystem::create_directory(root + "/dir");
    touch(root + "/dir/inside");
    EXPECT_FALSE(CSystem::removeFolder(cstr(root + "/dir")));    // not empty
    EXPECT_FALSE(CSystem::removeFile(cstr(root + "/dir")));      // not a file
    EXPECT_FALSE(CSystem::removeFolder(cstr(root + "/renamed"))); // not a folder
    // The same folder that was refused above can be removed once its only file is gone.
    EXPECT_TRUE(CSystem::removeFile(cstr(root + "/dir/inside")));
    EXPECT_TRUE(CSystem::removeFolder(cstr(root + "/dir")));
    EXPECT_FALSE(CSystem::folderExists(cstr(root + "/dir")));
}

TEST(SystemFiles, MatchFileMasks)
{
    // An empty include list admits every name, and an empty exclude list rejects none.
    const CPtrArray<CString> none{};
    const CPtrArray<CString> txt = masks({"*.txt", "*.cpf"});
    const CPtrArray<CString> noB = masks({"b*"});
    EXPECT_TRUE(CSystem::matchFileMasks(CString("Any.Name"), none, none));
    EXPECT_TRUE(CSystem::matchFileMasks(CString("A.TXT"), txt, none)); // the name is lower-cased
    EXPECT_FALSE(CSystem::matchFileMasks(CString("a.wav"), txt, none));
    EXPECT_FALSE(CSystem::matchFileMasks(CString("B.txt"), txt, noB)); // excluding wins
    EXPECT_FALSE(CSystem::matchFileMasks(CString("bank"), none, noB));
    EXPECT_FALSE(CSystem::matchFileMasks(CString("a.txt"), masks({"*.TXT"}), none)); // masks are not
}

struct CollectFixture : ::testing::Test
{
    ulm_test::TempFolder temp;
    std::string root;

    // a.txt B.TXT c.wav .hidden.txt sub/ sub/d.txt sub/deeper/ sub/deeper/e.TXT .git/f.txt, a link to a file and
    // one to a folder.
    void SetUp() override
    {
        root = temp.path();
        // A fatal failure in SetUp skips the test body. With an empty root the paths below would
        // start at the top of the file system.
        ASSERT_FALSE(root.empty());
        for (const char* f : {"a.txt", "B.TXT", "c.wav", ".hidden.txt"})
            touch(root + "/" + f);
        std::filesystem::create_directories(root + "/sub/deeper");
        std::filesystem::create_directories(root + "/.git");
        touch(root + "/sub/d.txt");
        touch(root + "/sub/deeper/e.TXT");
        touch(root + "/.git/f.txt");
        // Neither link shows up in the expected listings, and neither do the names that start with
        // a dot.
        std::filesystem::create_symlink(root + "/a.txt", root + "/link.txt");
        std::filesystem::create_directory_symlink(root + "/sub", root + "/linkdir");
    }

    // "key|name|F" for folders, "key|name" for files; keys relative to the root.
    std::vector<std::string> listing(const CSystem::CFileMap& map) const
    {
        std::vector<std::string> out;
        for (const auto& node : map)
        {
            std::string key = utf8(node.key);
            // Keys that do not start with the root stay as they are, such as "./d.txt" from a
            // listing of the working folder.
            if (key.compare(0, root.size(), root) == 0)
                key = "~" + key.substr(root.size());
            out.push_back(key + "|" + utf8(node.value.name) + (node.value.isFolder ? "|F" : ""));
        }
        return out;
    }
};

TEST_F(CollectFixture, FlatListingEntersNoFolder)
{
    CSystem::CFileMap result;
    const CPtrArray<CString> none{};
    // Folders are asked for here, but without recursion "sub" is not even listed.
    ASSERT_EQ(CSystem::collectFiles(cstr(root), false, true, result, none, none), nullptr);
    EXPECT_EQ(listing(result), (std::vector<std::string>{"~/B.TXT|B.TXT", "~/a.txt|a.txt", "~/c.wav|c.wav"}));
}

TEST_F(CollectFixture, RecursiveWithMasks)
{
    CSystem::CFileMap result;
    // Include masks do not apply to folders: "sub" matches no "*.txt" but is listed and entered.
    // The final slash of the root is not doubled in the keys.
    ASSERT_EQ(CSystem::collectFiles(cstr(root + "/"), true, true, result, masks({"*.txt"}), masks({"b*"})),
              nullptr);
    EXPECT_EQ(listing(result), (std::vector<std::string>{"~/a.txt|a.txt", "~/sub|sub|F", "~/sub/d.txt|d.txt",
                                                         "~/sub/deeper|deeper|F", "~/sub/deeper/e.TXT|e.TXT"}));

    // Without includeFolders only files; a second run into the same map adds nothing new.
    CSystem::CFileMap files;
    const CPtrArray<CString> none{};
    ASSERT_EQ(CSystem::collectFiles(cstr(root), true, false, files, none, masks({"*.wav"})), nullptr);
    ASSERT_EQ(CSystem::collectFiles(cstr(root), true, false, files, none, masks({"*.wav"})), nullptr);
    EXPECT_EQ(listing(files), (std::vector<std::string>{"~/B.TXT|B.TXT", "~/a.txt|a.txt", "~/sub/d.txt|d.txt",
                                                        "~/sub/deeper/e.TXT|e.TXT"}));
}

TEST_F(CollectFixture, EmptyFolderNameListsTheWorkingFolder)
{
    // Restored at the end of the test body, before the fixture's temporary folder is destroyed.
    WorkingFolder here(root + "/sub");
    CSystem::CFileMap result;
    const CPtrArray<CString> none{};
    ASSERT_EQ(CSystem::collectFiles(CString(), false, false, result, none, none), nullptr);
    EXPECT_EQ(listing(result), std::vector<std::string>{"./d.txt|d.txt"});
}

TEST_F(CollectFixture, MissingFolderIsAnError)
{
    CSystem::CFileMap result;
    const CPtrArray<CString> none{};
    CError* err = CSystem::collectFiles(cstr(root + "/missing"), true, true, result, none, none);
    ASSERT_NE(err, nullptr);
    ASSERT_EQ(err->lineCount(), 2);
    EXPECT_EQ(utf8(err->line(0)), "Folder '" + root + "/missing/' cannot be opened");
    // rfind with position 0 tests only whether the line starts with this text, so the rest of the
    // location may change.
    EXPECT_EQ(utf8(err->line(1)).rfind("Core/CSystem( ", 0), 0u);
    CError::release(err);
    EXPECT_TRUE(result.isEmpty());
}

TEST_F(CollectFixture, FailureDeepDownPassesTheErrorOn)
{
    // A chain of folders longer than a path may be: the level that cannot be opened fails, and every level
    // above adds its location. Made and removed relative to open folders, since the full path is too long.
    const std::string name(200, 'n');
    // 24 names of 200 characters plus a slash make 4824 characters, more than Linux's PATH_MAX of
    // 4096.
    constexpr int kDepth = 24;
    std::vector<int> fds{open((root + "/sub").c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(fds.back(), 0);
    for (int i = 0; i < kDepth; ++i)
    {
        ASSERT_EQ(mkdirat(fds.back(), name.c_str(), 0755), 0);
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }

    CSystem::CFileMap result;
    const CPtrArray<CString> none{};
    CError* err = CSystem::collectFiles(cstr(root), true, false, result, none, none);

    // Deepest first, since only an empty folder can be removed; fds[i - 1] is the parent of level
    // i. This runs before the checks on err, so a failing assertion cannot leave the chain behind.
    for (int i = kDepth; i > 0; --i)
    {
        close(fds[i]);
        unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);

    ASSERT_NE(err, nullptr);
    const std::string first = utf8(err->line(0));
    EXPECT_EQ(first.rfind("Folder '" + root + "/sub/" + name + "/", 0), 0u) << first.substr(0, 80);
    // 18 is the length of the expected ending.
    EXPECT_EQ(first.substr(first.size() - 18), "' cannot be opened");
    // With a root of 20 characters this is (4096 - 20) / 201 = 20, so at least 22 lines are
    // expected.
    const int levels = int((PATH_MAX - root.size()) / (name.size() + 1)); // folders entered before the failure
    EXPECT_GE(err->lineCount(), 2 + levels);
    for (int32_t i = 1; i < err->lineCount(); ++i)
        EXPECT_EQ(utf8(err->line(i)).rfind("Core/CSystem( ", 0), 0u) << i;
    CError::release(err);
}
