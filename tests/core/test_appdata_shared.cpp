// Application-data items in settings folders that other users may write: the lock files made and checked in the
// folder the walk checked, whatever is exchanged for it; another user's folder on the way refused; the folders a
// save makes the saver's whatever the umask, the preferences folder too; a save done only when the store is the file
// it wrote; one figure for a file past the cap, and text items read only up to what one can hold; another user's
// file in the store's place not taken; a lock file the saver may not delete names who may.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/CItemFile.h"
#include "test_appdata_support.h"
#include "test_support.h"

using namespace appdatatest;
using ulm::CAppData;
using ulm::CError;
using ulm::makeDataId;

namespace fs = std::filesystem;

namespace sharedtest {

// The renames of a save: while armed, another user who watches the store's folder exchanges the newest temporary
// thing there with an older temporary file of the saver's, just before the save renames its file into place.
struct TempExchange
{
    std::string folder; // the store's folder, armed when set
    std::string older;  // the older temporary file's name there
    int exchanges = 0;
};
TempExchange g_tempExchange;

void exchangeNewestTemp()
{
    const TempExchange& x = g_tempExchange;
    if (x.folder.empty()) return;
    DIR* dir = ::opendir(x.folder.c_str());
    if (!dir) return;
    std::string newest;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != x.older && name.rfind("banks.", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            newest = name;
    }
    ::closedir(dir);
    if (newest.empty()) return;
    if (::syscall(SYS_renameat2, AT_FDCWD, (x.folder + newest).c_str(), AT_FDCWD, (x.folder + x.older).c_str(),
                  RENAME_EXCHANGE) == 0)
        ++g_tempExchange.exchanges;
}

} // namespace sharedtest

// Every call of it in the test executable (the library's included) comes here.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    sharedtest::exchangeNewestTemp();
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

namespace sharedtest {

constexpr uint32_t kStoreTag = makeDataId("alsh");
const CString kStoreName("banks");
constexpr uid_t kOtherUser = 4321;

// Everything below folder, as paths relative to it.
std::vector<std::string> treeOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs body in a child process as user uid (and group) with umask mask; what it returns.
std::string asUser(uid_t uid, mode_t mask, const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            _exit(3);
        ::umask(mask);
        std::string out;
        try
        {
            out = body();
        }
        catch (const std::exception& e)
        {
            out = std::string("threw: ") + e.what();
        }
        const ssize_t n = ::write(pipeEnds[1], out.data(), out.size());
        _exit(n == ssize_t(out.size()) ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child ended " + std::to_string(status) + "]";
    return out;
}

class AppDataShared : public StoreFolderFixture
{
protected:
    AppDataShared() : StoreFolderFixture(kStoreTag) {}
    ~AppDataShared() override { g_tempExchange = TempExchange(); }
};

void exchange(const std::string& a, const std::string& b)
{
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a;
}

// Another user who exchanges his link with a folder of the saver's on the way (in a folder others may write)
// while a save holds the store's lock gets no lock or turn file made where his link leads, a private folder of the
// saver's: the save's locks stay in the folder it walked and checked, and it says what it met. With the folder
// back, saves go on. (The lock file was looked at and made again by its path, through his link.)
TEST_F(AppDataShared, LocksStayInTheFolderTheSaveChecked)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const std::string mine = temp.path() + "/private/";
    struct Case
    {
        const char* what;
        std::string parent; // the folder others may write, where the exchange is made
        std::string name;   // the saver's folder in it
        std::string below;  // the folders below that one down to the store's
    };
    const Case cases[] = {
        {"the maker's folder", prefs, "Ulmerin", "Audio Plug-Ins/Brindlecrest 3/"},
        {"the group's folder", prefs + "Ulmerin/", "Audio Plug-Ins", "Brindlecrest 3/"},
        {"the product's folder", prefs + "Ulmerin/Audio Plug-Ins/", "Brindlecrest 3", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(mine);
        fs::create_directories(mine + c.below);
        ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
        AppDataRoot::putItem(item, "ours", kStoreTag);
        ASSERT_EQ(::chmod(c.parent.c_str(), 0777), 0);
        const std::string his = c.parent + "his";
        fs::create_symlink(mine, his);
        ASSERT_EQ(::lchown(his.c_str(), kOtherUser, kOtherUser), 0);
        const std::vector<std::string> before = treeOf(mine);
        auto saver = scope();
        // Exchanged as the new store is written: after the save found its folder, before its last look.
        const std::string says = wholeMessage(saver->updateItem(
            kStoreName, kStoreTag, nullptr, nullptr,
            [&](const CByteBuffer& current, CError*, CAppData::SItemContent& next) {
                const std::string made = text(current) + "x";
                next.size = uint32_t(made.size());
                next.write = [&, made](ulm::COutputStream& out) {
                    exchange(c.parent + c.name, his);
                    return out.write(made.data(), uint32_t(made.size()));
                };
                return true;
            }));
        EXPECT_EQ(treeOf(mine), before);
        EXPECT_NE(says.find("'" + c.parent + c.name + "' is a link of another user's (user " +
                            std::to_string(kOtherUser)),
                  std::string::npos)
            << says;
        EXPECT_EQ(says.find("stayed locked"), std::string::npos) << says;
        exchange(c.parent + c.name, his);
        CError* error = append(*saver, "y");
        EXPECT_EQ(error, nullptr) << wholeMessage(error);
        EXPECT_EQ(stored(), "oursy");
        EXPECT_EQ(treeOf(mine), before);
        fs::remove(his);
        ASSERT_EQ(::chmod(c.parent.c_str(), 0755), 0);
    }
}

// A folder of another user's (not a link) on the way to the store, in a folder others may write, is not taken as
// the saver's: loads, updates and saves say so, naming it, nothing is read from it or written to it, and a store
// he put there is not loaded as the saver's. (Saves went into his folders, for him to read, and his store loaded.)
TEST_F(AppDataShared, AnotherUsersFolderOnTheWayIsNotTaken)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
    struct Case
    {
        const char* what;
        mode_t rootMode;
        std::string his;  // his folder, in place of the saver's
        bool planted;     // a store of his below it
    };
    const Case cases[] = {
        {"his folders in place of the maker's, root all may write", 0777, prefs + "Ulmerin", false},
        {"his group folder in a maker's folder all may write, sticky root", 01777, prefs + "Ulmerin/Audio Plug-Ins",
         false},
        {"a store he planted in his folders", 0777, prefs + "Ulmerin", true},
    };
    const std::string aside = temp.path() + "/aside";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefs + "Ulmerin");
        fs::remove_all(aside);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(prefs.c_str(), c.rootMode), 0);
        ASSERT_EQ(::chmod((prefs + "Ulmerin").c_str(), 0777), 0);
        AppDataRoot::putItem(item, "the saver's", kStoreTag);
        // His folders, made as he would make them, in place of the saver's moved aside.
        fs::rename(c.his, aside);
        fs::create_directories(folder);
        for (fs::path at = folder; at.string().size() >= c.his.size(); at = at.parent_path())
        {
            if (at.string().back() == '/') continue;
            ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
        }
        if (c.planted)
        {
            AppDataRoot::putItem(item, "his", kStoreTag);
            ASSERT_EQ(::chown(item.c_str(), kOtherUser, kOtherUser), 0);
        }
        auto saver = scope();
        CError* failure = nullptr;
        CByteBuffer loadedBytes;
        saver->readItem(kStoreName, loadedBytes, kStoreTag, true, &failure);
        const std::string loaded = wholeMessage(failure);
        bool asked = false;
        const std::string updated = wholeMessage(append(*saver, "x", &asked));
        const std::string written = wholeMessage(saver->writeItem(kStoreName, bytes("y"), nullptr, kStoreTag));
        const std::string says = "'" + c.his + "' is a folder of another user's (user " + std::to_string(kOtherUser);
        for (const std::string& message : {loaded, updated, written})
            EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_EQ(text(loadedBytes), "");
        EXPECT_FALSE(asked);
        EXPECT_EQ(folderNames(folder), c.planted ? std::vector<std::string>{"banks"} : std::vector<std::string>{});
        if (c.planted)
        {
            EXPECT_EQ(ulm_test::readFileText(item), containerBytes("his", kStoreTag));
        }
        ASSERT_EQ(::chmod(prefs.c_str(), 0755), 0);
    }
}

// Under any umask the folders a save makes are the saver's alone (0700) and its lock files 0600, and later saves
// go on; a folder of the saver's on the way that cannot be entered is the one named. (Under a umask that takes
// the owner's write or search bit, the first folder made lacked them, every later save failed, and the message
// named the store's folder.)
TEST_F(AppDataShared, FoldersMadeAreTheSaversWhateverTheUmask)
{
    const std::string made[] = {prefs + "Ulmerin", prefs + "Ulmerin/Audio Plug-Ins", folder};
    for (const mode_t mask : {0000u, 0022u, 0077u, 0222u, 0277u, 0777u})
    {
        SCOPED_TRACE(mask);
        fs::remove_all(prefs + "Ulmerin");
        const mode_t before = ::umask(mask);
        CError* first = append(*scope(), "a");
        ::umask(022);
        CError* later = append(*scope(), "b");
        ::umask(before);
        EXPECT_EQ(first, nullptr) << wholeMessage(first);
        EXPECT_EQ(later, nullptr) << wholeMessage(later);
        for (const std::string& at : made)
            EXPECT_EQ(modeOf(at), 0700u) << at;
        EXPECT_EQ(modeOf(item + ".lock"), 0600u);
        EXPECT_EQ(modeOf(item + ".turn"), 0600u);
        EXPECT_EQ(stored(), "ab");
    }
    if (::geteuid() != 0) return;
    // As a user the system holds to the modes: the saves, and a folder of his that he may not enter.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    fs::remove_all(prefs + "Ulmerin");
    ASSERT_EQ(::chown(prefs.c_str(), kOtherUser, kOtherUser), 0);
    for (const mode_t mask : {0222u, 0777u})
    {
        SCOPED_TRACE(mask);
        const std::string said = asUser(kOtherUser, mask, [&] {
            std::string out = wholeMessage(append(*scope(), "c"));
            ::umask(022);
            out += wholeMessage(append(*scope(), "d"));
            fs::remove_all(prefs + "Ulmerin");
            return out;
        });
        EXPECT_EQ(said, "");
    }
    const std::string said = asUser(kOtherUser, 022, [&] {
        fs::create_directories(folder);
        ::chmod((prefs + "Ulmerin").c_str(), 0);
        return wholeMessage(append(*scope(), "e"));
    });
    EXPECT_NE(said.find("Unable to go through the folder '" + prefs + "Ulmerin/': Permission denied."),
              std::string::npos)
        << said;
}

// Where other users may write the store's folder, a save whose temporary file one of them exchanges for an
// older temporary file of the saver's, just before the rename, is either stored or said to have failed: never
// reported done while the store holds the older file, nor undone by a later save. What such saves leave is
// cleared by the next. (Saves were reported done that the store did not hold.)
TEST_F(AppDataShared, ASaveIsDoneOnlyWhenTheStoreIsTheFileItWrote)
{
    for (const mode_t mode : {0777u, 01777u})
    {
        SCOPED_TRACE(mode);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        AppDataRoot::putItem(item, "", kStoreTag);
        const std::string older = "banks.0123abcd.tmp";
        ulm_test::writeFileText(folder + older, containerBytes("older", kStoreTag));
        // Held as a save still running holds its temporary file, so that no later save clears it away.
        const int held = ::open((folder + older).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        auto saver = scope();
        g_tempExchange = TempExchange{folder, older, 0};
        std::string done;
        for (int i = 0; i < 4; ++i)
        {
            const std::string next = std::to_string(i);
            CError* error = i % 2 ? saver->writeItem(kStoreName, bytes(done + next), nullptr, kStoreTag)
                                  : append(*saver, next);
            if (error)
            {
                CError::release(error);
                continue;
            }
            done += next;
            EXPECT_EQ(stored(), done);
        }
        EXPECT_GT(g_tempExchange.exchanges, 0);
        g_tempExchange = TempExchange();
        ::close(held);
        EXPECT_EQ(stored(), done);
        ASSERT_EQ(append(*saver, "e"), nullptr);
        EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.lock", "banks.turn"}));
    }
}

// The private folders of saves killed meanwhile are removed with their temporary files, as those are; one a save
// still holds is left, and so is one that is no folder of the saver's.
TEST_F(AppDataShared, LeftoverPrivateFoldersAreRemovedButNotOneASaveHolds)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    AppDataRoot::putItem(item, "", kStoreTag);
    for (const char* name : {"banks.0000dead.tmp", "banks.0000beef.tmp"})
    {
        fs::create_directories(folder + name);
        ulm_test::writeFileText(folder + name + "/banks.00c0ffee.tmp", "half a save");
    }
    fs::create_directories(folder + "banks.notatemp.tmp");
    const int held = ::open((folder + "banks.0000beef.tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    CError* error = append(*scope(), "x");
    EXPECT_EQ(error, nullptr) << wholeMessage(error);
    ::close(held);
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.0000beef.tmp", "banks.lock",
                                                             "banks.notatemp.tmp", "banks.turn"}));
    EXPECT_EQ(folderNames(folder + "banks.0000beef.tmp"), std::vector<std::string>{"banks.00c0ffee.tmp"});
    EXPECT_EQ(stored(), "x");
}

// One file past the cap in the store's place is named with one figure, the store's cap, by a load, an update and
// a save alike. (Saves named the cap of any container instead.)
TEST_F(AppDataShared, OneFileOverTheCapIsNamedWithOneFigure)
{
    constexpr uint32_t kCap = 64 * 1024;
    ulm_test::writeFileText(item, "");
    fs::resize_file(item, 80ull << 20);
    bool exceeded = false;
    ulm::SContentLimits limits;
    limits.maxBytes = kCap;
    limits.exceeded = &exceeded;
    auto saver = scope();
    CError* failure = nullptr;
    CByteBuffer out;
    saver->readItem(kStoreName, out, kStoreTag, true, &failure, &limits);
    const std::string loaded = wholeMessage(failure);
    const std::string updated = wholeMessage(saver->updateItem(
        kStoreName, kStoreTag, nullptr, &limits, [](const CByteBuffer&, CError*, CByteBuffer& next) {
            next = bytes("new");
            return true;
        }));
    const std::string written = wholeMessage(saver->writeItem(kStoreName, bytes("new"), nullptr, kStoreTag, &limits));
    const std::string says = "'" + item + "' takes " + std::to_string(80ull << 20) + " bytes, more than it may hold (" +
                             std::to_string(ulm::CItemFile::fileCap(kCap)) + ")";
    for (const std::string& message : {loaded, updated, written})
        EXPECT_NE(message.find(says), std::string::npos) << message;
    EXPECT_EQ(fs::file_size(item), 80ull << 20);
}

// A text item is read only up to what one stream string can hold: the longest reads, anything larger (a string
// with a mebibyte behind it) reads as missing, giving the default. (Such items were read whole, up to the cap of
// any container.)
TEST_F(AppDataShared, TextItemsAreReadOnlyUpToWhatOneCanHold)
{
    const uint32_t dstr = makeDataId("dstr");
    const std::string longest(ulm::kMaxStreamStringBytes, 'a');
    AppDataRoot::putItem(folder + "longest", streamString(longest), dstr);
    AppDataRoot::putItem(folder + "padded", streamString("kept") + std::string(1 << 20, '\0'), dstr);
    auto reader = scope();
    EXPECT_EQ(ulm_test::utf8(reader->readSharedString(CString("longest"), CString("default"))), longest);
    EXPECT_EQ(ulm_test::utf8(reader->readSharedString(CString("padded"), CString("default"))), "default");
}

// Another user's plain file in the store's place (his own valid store, made before the saver's first save), in a
// folder others may write, is his, not the saver's: loads, updates and saves say so, naming him, and it is neither
// read nor replaced nor kept. So is root's in a sticky folder, which the saver could never replace (his saves failed
// for good with "Operation not permitted"). Root's where the saver may replace it, and another user's in a folder
// only the saver writes, are still the store. (His store was loaded as the saver's banks, and root's save adopted
// it.)
TEST_F(AppDataShared, AnotherUsersFileInTheStoresPlaceIsNotTaken)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    struct Case
    {
        const char* what;
        mode_t folderMode;
        uid_t owner; // the file's
        uid_t saver;
        bool taken;
    };
    const Case cases[] = {
        {"his file, folder all may write", 0777, kOtherUser, 0, false},
        {"his file, sticky folder all may write", 01777, kOtherUser, 0, false},
        {"his file, folder its group may write", 0775, kOtherUser, 0, false},
        {"root's file, sticky folder, another saver", 01777, 0, kOtherUser + 1, false},
        {"his file, folder only the saver writes", 0755, kOtherUser, 0, true},
        {"root's file, folder all may write, another saver", 0777, 0, kOtherUser + 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        AppDataRoot::putItem(item, "his", kStoreTag);
        ASSERT_EQ(::chown(item.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(item.c_str(), 0644), 0);
        const auto run = [&] {
            auto saver = scope();
            CError* failure = nullptr;
            CByteBuffer loadedBytes;
            saver->readItem(kStoreName, loadedBytes, kStoreTag, true, &failure);
            std::string out = text(loadedBytes) + "|" + wholeMessage(failure);
            bool asked = false;
            out += "|" + wholeMessage(append(*saver, "x", &asked));
            out += asked ? "|asked|" : "|not asked|";
            return out + wholeMessage(saver->writeItem(kStoreName, bytes("y"), nullptr, kStoreTag));
        };
        const std::string said = c.saver == 0 ? run() : asUser(c.saver, 022, run);
        if (c.taken)
        {
            EXPECT_EQ(said, "his|||asked|");
            EXPECT_EQ(ulm_test::readFileText(item), containerBytes("y", kStoreTag));
            continue;
        }
        const std::string says = "'" + item + "' is a file of another user's (user " + std::to_string(c.owner);
        const std::string rest = "in a folder that others may write; it is neither read nor replaced";
        int times = 0;
        for (size_t at = said.find(says); at != std::string::npos; at = said.find(says, at + 1))
            ++times;
        EXPECT_EQ(times, 3) << said;
        EXPECT_NE(said.find(rest), std::string::npos) << said;
        EXPECT_EQ(said.rfind("his|", 0), std::string::npos) << said;
        EXPECT_NE(said.find("|not asked|"), std::string::npos) << said;
        EXPECT_EQ(said.find("Operation not permitted"), std::string::npos) << said;
        EXPECT_EQ(ulm_test::readFileText(item), containerBytes("his", kStoreTag));
        struct stat st = {};
        ASSERT_EQ(::stat(item.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_FALSE(fs::exists(item + ".damaged"));
    }
}

// Another user's 0600 lock file in the store's folder keeps the saver out; where the folder's sticky bit keeps the
// saver from deleting it too, the message says who may (its owner, or the folder's, or the administrator), and
// what it says is so. (It told the saver to delete it, which he may not.)
TEST_F(AppDataShared, ALockFileTheSaverMayNotDeleteNamesWhoMay)
{
    if (::geteuid() != 0) GTEST_SKIP() << "playing other users takes root";
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const uid_t saver = kOtherUser + 1;
    const uid_t folderOwner = kOtherUser + 2;
    struct Case
    {
        const char* what;
        mode_t folderMode;
        uid_t owner; // the folder's
        std::string says;
        bool deletes; // the saver may delete it
    };
    const std::string his = "it belongs to user " + std::to_string(kOtherUser) + " and this user may not open it";
    const Case cases[] = {
        {"sticky folder of root's", 01777, 0,
         his + ", nor delete it: the folder's sticky bit leaves that to him or the administrator.", false},
        {"sticky folder of a third user's", 01777, folderOwner,
         his + ", nor delete it: the folder's sticky bit leaves that to him, user " + std::to_string(folderOwner) +
             " (the folder's owner) or the administrator.",
         false},
        {"folder all may write", 0777, 0, his + ". Saves by this user are refused until it is deleted", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        ulm_test::writeFileText(item + ".lock", "");
        ASSERT_EQ(::chmod((item + ".lock").c_str(), 0600), 0);
        ASSERT_EQ(::chown((item + ".lock").c_str(), kOtherUser, kOtherUser), 0);
        const std::string said = asUser(saver, 022, [&] {
            std::string out = wholeMessage(append(*scope(), "x"));
            out += ::unlink((item + ".lock").c_str()) == 0 ? "|deleted" : "|not deleted";
            return out;
        });
        EXPECT_NE(said.find("Unable to lock '" + item + ".lock': " + c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("sticky") != std::string::npos, !c.deletes) << said;
        EXPECT_NE(said.find(c.deletes ? "|deleted" : "|not deleted"), std::string::npos) << said;
    }
}

// The preferences folder a save makes when it is missing (a new account's ~/.config, and the folders above it) is
// the saver's alone (0700) whatever the umask, as the folders below it are, and later saves go on. (It was made
// with the umask: 0500 under 0222, where every later save by a user other than root failed, and 0000 under
// 0777.)
TEST_F(AppDataShared, ThePreferencesFolderMadeIsTheSaversWhateverTheUmask)
{
    const std::string home = temp.path() + "/home/";
    const std::string config = home + "user/.config/";
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const std::string under[] = {prefs, config};
    for (const std::string& root : under)
        for (const mode_t mask : {0022u, 0222u, 0777u})
        {
            SCOPED_TRACE(root + " " + std::to_string(mask));
            fs::remove_all(prefs);
            fs::remove_all(home);
            ulm::CSystem::setPreferencesRoots(cs(root), CString());
            const mode_t before = ::umask(mask);
            CError* first = append(*scope(), "a");
            ::umask(before);
            EXPECT_EQ(first, nullptr) << wholeMessage(first);
            EXPECT_EQ(modeOf(root), 0700u);
            if (root == config)
            {
                EXPECT_EQ(modeOf(home + "user"), 0700u);
                EXPECT_EQ(modeOf(home), 0700u);
            }
            EXPECT_EQ(modeOf(root + "Ulmerin"), 0700u);
        }
    if (::geteuid() != 0) return;
    // As a user the system holds to the modes, in a home of his whose ~/.config is missing.
    for (const mode_t mask : {0222u, 0777u})
    {
        SCOPED_TRACE(mask);
        fs::remove_all(home);
        fs::create_directories(home + "user");
        ASSERT_EQ(::chown((home + "user").c_str(), kOtherUser, kOtherUser), 0);
        ulm::CSystem::setPreferencesRoots(cs(config), CString());
        const std::string said = asUser(kOtherUser, mask, [&] {
            std::string out = wholeMessage(append(*scope(), "c"));
            out += wholeMessage(append(*scope(), "d"));
            ::umask(022);
            out += wholeMessage(append(*scope(), "e"));
            return out + "|" + stored();
        });
        EXPECT_EQ(said, "|cde");
        EXPECT_EQ(modeOf(config), 0700u);
    }
}

} // namespace sharedtest
