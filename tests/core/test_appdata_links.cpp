// Application-data items reached through links and kept aside: another user's link in a shared folder, copies of
// a damaged item no more readable than it, copies kept where the file system has no hard links, a first save
// through a link to nothing yet, a rewrite in place that puts the old time back, and failures naming the link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/full_disk.h"
#include "test_appdata_support.h"
#include "test_support.h"

using namespace appdatatest;
using ulm::CAppData;
using ulm::CError;
using ulm::makeDataId;

namespace fs = std::filesystem;

namespace linkstest {

// What link() and renameat2() answer while a test asks (a file system without hard links, or without a rename
// that replaces nothing); 0 lets the call through.
struct SystemShim
{
    int linkError = 0;
    std::string linkFailsFrom; // only links from below this folder fail (empty: every link)
    int renameNoReplaceError = 0;
};
SystemShim g_shim;

struct ShimScope
{
    explicit ShimScope(const SystemShim& shim) { g_shim = shim; }
    ~ShimScope() { g_shim = SystemShim(); }
};

} // namespace linkstest

// Every call of these in the test executable (the library's included) comes here.
extern "C" int link(const char* from, const char* to) noexcept
{
    if (linkstest::g_shim.linkError && std::string(from).rfind(linkstest::g_shim.linkFailsFrom, 0) == 0)
    {
        errno = linkstest::g_shim.linkError;
        return -1;
    }
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (linkstest::g_shim.renameNoReplaceError && (flags & RENAME_NOREPLACE))
    {
        errno = linkstest::g_shim.renameNoReplaceError;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace linkstest {

constexpr uint32_t kStoreTag = makeDataId("alst");
const CString kStoreName("banks");
constexpr uid_t kOtherUser = 4321;

std::string wholeMessage(CError* error)
{
    CString t;
    if (!CError::takeText(error, t, true)) return "";
    return ulm_test::utf8(t);
}

std::string noise(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (char& c : out)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class AppDataLinks : public AppDataFixture
{
protected:
    AppDataLinks()
    {
        folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
        fs::create_directories(folder);
        item = folder + "banks";
    }
    std::unique_ptr<CAppData> scope()
    {
        auto made = std::make_unique<ulm::CAppDataLocal>(CString("Ulmerin"), CString("Audio Plug-Ins"),
                                                         CString("Brindlecrest 3"));
        prepare(*made);
        return made;
    }
    std::string stored()
    {
        CByteBuffer out;
        scope()->readItem(kStoreName, out, kStoreTag, true);
        return text(out);
    }
    // An update that writes what it finds with suffix appended.
    CError* append(CAppData& to, const std::string& suffix, bool* asked = nullptr,
                   const std::function<void()>& meanwhile = nullptr)
    {
        return to.updateItem(kStoreName, kStoreTag, nullptr, nullptr,
                             [&](const CByteBuffer& current, CError*, CByteBuffer& next) {
                                 if (asked) *asked = true;
                                 if (meanwhile) meanwhile();
                                 next = bytes(text(current) + suffix);
                                 return true;
                             });
    }
    std::string folder;
    std::string item;
};

// In a settings folder that other users may write, another user's link in the store's place is not followed:
// loads, updates and saves say so, naming the link, and neither the file it names nor the link changes. (A save
// used to write the store over that file, a private one of the saver's, and keep its old bytes beside the store
// for the other user to read.) Links of the saver's or root's are followed, and so is any link in a folder
// nobody else may write.
TEST_F(AppDataLinks, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const std::string mine = temp.path() + "/private/";
    const std::string shared = temp.path() + "/shared-links/";
    struct Case
    {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool throughShared; // the store links to a link in another shared folder, which is another user's
        bool followed;
    };
    const Case cases[] = {
        {"another user's link, folder all may write", 0777, 0, kOtherUser, false, false},
        {"another user's link, folder its group may write", 0775, 0, kOtherUser, false, false},
        {"another user's link in that user's folder", 0755, kOtherUser, kOtherUser, false, false},
        {"own link leading to another user's", 0777, 0, 0, true, false},
        {"own link, folder all may write", 0777, 0, 0, false, true},
        {"another user's link, folder only the saver writes", 0755, 0, kOtherUser, false, true},
    };
    const std::string secret = containerBytes("", kStoreTag) + "the saver's private notes";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(mine);
        fs::remove_all(shared);
        fs::create_directories(folder);
        fs::create_directories(mine);
        fs::create_directories(shared);
        ulm_test::writeFileText(mine + "notes", secret);
        ::chmod((mine + "notes").c_str(), 0600);
        std::string refused = item;
        if (c.throughShared)
        {
            fs::create_symlink(mine + "notes", shared + "hop");
            ASSERT_EQ(::lchown((shared + "hop").c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
            fs::create_symlink(shared + "hop", item);
            refused = shared + "hop";
        }
        else
            fs::create_symlink(mine + "notes", item);
        ASSERT_EQ(::lchown(item.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);

        auto saver = scope();
        CError* failure = nullptr;
        CByteBuffer out;
        saver->readItem(kStoreName, out, kStoreTag, true, &failure);
        bool asked = false;
        const std::string updated = wholeMessage(append(*saver, "x", &asked));
        const std::string written = wholeMessage(saver->writeItem(kStoreName, bytes("y"), nullptr, kStoreTag));
        if (c.followed)
        {
            EXPECT_EQ(failure, nullptr) << wholeMessage(failure);
            EXPECT_EQ(updated, "");
            EXPECT_EQ(written, "");
            EXPECT_EQ(stored(), "y");
        }
        else
        {
            const std::string says = "'" + refused + "' is a link of another user's (user " +
                                     std::to_string(kOtherUser);
            const std::string rest = "in a folder that others may write; it is not followed, and it is left as it is.";
            for (const std::string& message : {wholeMessage(failure), updated, written})
            {
                EXPECT_NE(message.find(says), std::string::npos) << message;
                EXPECT_NE(message.find(rest), std::string::npos) << message;
            }
            EXPECT_FALSE(asked);
            EXPECT_EQ(ulm_test::readFileText(mine + "notes"), secret);
            EXPECT_EQ(modeOf(mine + "notes"), 0600u);
            EXPECT_EQ(fs::read_symlink(item), fs::path(c.throughShared ? shared + "hop" : mine + "notes"));
            EXPECT_FALSE(fs::exists(item + ".damaged"));
            EXPECT_EQ(folderNames(mine), std::vector<std::string>{"notes"});
        }
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
}

// A damaged store kept by a copy (it lies on another file system than the settings folder, so no second link to
// it can be made there) is no more readable than the store, from its first byte on. (A 0600 store used to be kept
// as a 0644 copy in the shared folder.)
TEST_F(AppDataLinks, AKeptCopyIsNoMoreReadableThanTheStore)
{
    const std::string elsewhere = temp.path() + "/other-disk/";
    fs::create_directories(elsewhere);
    const SystemShim otherDisk{EXDEV, elsewhere, 0};
    const ShimScope shim(otherDisk);
    const mode_t oldMask = ::umask(022);
    for (const mode_t mode : {0600u, 0640u, 0400u})
    {
        SCOPED_TRACE(mode);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string store = elsewhere + "banks-" + std::to_string(mode);
        ulm_test::writeFileText(store, "damaged " + std::to_string(mode));
        ASSERT_EQ(::chmod(store.c_str(), mode), 0);
        fs::create_symlink(store, item);
        CError* error = append(*scope(), "new");
        EXPECT_EQ(error, nullptr) << wholeMessage(error);
        EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), "damaged " + std::to_string(mode));
        EXPECT_EQ(modeOf(item + ".damaged"), mode);
        EXPECT_EQ(stored(), "new");
    }
    ::umask(oldMask);
}

// Where the file system has no hard links (FAT, exFAT, many network shares: link() answers EPERM), a damaged
// store is still kept beside it, by a rename that replaces nothing or, without that either, by taking the name
// first, and saves go on; no copy is ever written over. (Every save used to fail: "could not be kept; it was not
// replaced".)
TEST_F(AppDataLinks, DamagedStoresAreKeptWhereTheFileSystemHasNoLinks)
{
    struct Case
    {
        const char* what;
        SystemShim shim;
    };
    const Case cases[] = {
        {"no links", {EPERM, "", 0}},
        {"no links and no rename that replaces nothing", {EPERM, "", EINVAL}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const ShimScope shim(c.shim);
        ulm_test::writeFileText(item, "damaged once");
        auto saver = scope();
        CError* error = append(*saver, "a");
        ASSERT_EQ(error, nullptr) << wholeMessage(error);
        ulm_test::writeFileText(item, "damaged twice");
        error = saver->writeItem(kStoreName, bytes("b"), nullptr, kStoreTag);
        ASSERT_EQ(error, nullptr) << wholeMessage(error);
        // The same bytes again take their name again.
        ulm_test::writeFileText(item, "damaged once");
        ASSERT_EQ(append(*saver, "c"), nullptr);
        EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), "damaged once");
        EXPECT_EQ(ulm_test::readFileText(item + ".damaged.1"), "damaged twice");
        EXPECT_EQ(stored(), "c");
        EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.damaged", "banks.damaged.1",
                                                                 "banks.lock", "banks.turn"}));
    }
}

// The first save through a link to nothing yet (a store to be kept in a dotfiles folder) is made as every save
// is, through a temporary file: one that fails leaves nothing there, not half a store. (It used to write the
// target in place.)
TEST_F(AppDataLinks, TheFirstSaveThroughALinkToNothingYetIsMadeWhole)
{
    const std::string dotfiles = temp.path() + "/dotfiles/";
    fs::create_directories(dotfiles);
    fs::create_symlink("../../../../dotfiles/banks", item);
    auto saver = scope();
    {
        ulm_test::FullDisk full(16 * 1024);
        ASSERT_TRUE(full.isSet());
        CError* error = append(*saver, noise(64 * 1024, 11));
        EXPECT_NE(error, nullptr);
        CError::release(error);
    }
    EXPECT_EQ(folderNames(dotfiles), std::vector<std::string>{});
    CError* error = append(*saver, "first");
    ASSERT_EQ(error, nullptr) << wholeMessage(error);
    EXPECT_EQ(folderNames(dotfiles), std::vector<std::string>{"banks"});
    EXPECT_TRUE(fs::is_symlink(item));
    EXPECT_EQ(stored(), "first");
}

// An update does not write over a store that another program rewrote in place while it ran, even when that put
// the old modification time back: the change time tells. A copy the update kept by a link (which changes that
// time too) does not stop it.
TEST_F(AppDataLinks, ARewriteInPlaceThatKeepsTheTimeIsSeen)
{
    AppDataRoot::putItem(item, "ours", kStoreTag);
    auto saver = scope();
    CError* error = append(*saver, "x", nullptr, [&] {
        struct stat st = {};
        ASSERT_EQ(::stat(item.c_str(), &st), 0);
        // Past the clock's tick, so that the rewrite has a change time of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::string theirs = containerBytes("ouRS", kStoreTag);
        ASSERT_EQ(theirs.size(), size_t(st.st_size));
        const int fd = ::open(item.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, theirs.data(), theirs.size(), 0), ssize_t(theirs.size()));
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    });
    const std::string says = wholeMessage(error);
    EXPECT_NE(says.find("'" + item + "' was changed elsewhere while it was being saved; the change was not saved."),
              std::string::npos)
        << says;
    EXPECT_EQ(stored(), "ouRS");

    ulm_test::writeFileText(item, "damaged");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    error = append(*saver, "y");
    EXPECT_EQ(error, nullptr) << wholeMessage(error);
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), "damaged");
    EXPECT_EQ(stored(), "y");
}

// A failed save names the link on its way: the store itself ("a link to" the file written), or the folder that is
// one when the store is none. (A store in a linked settings folder used to be called "a link to" its own path
// beyond the link.)
TEST_F(AppDataLinks, AFailedSaveNamesTheLinkThatIsOne)
{
    const std::string elsewhere = temp.path() + "/elsewhere";
    fs::create_directories(elsewhere + "/Audio Plug-Ins/Brindlecrest 3");
    fs::create_directories(temp.path() + "/dotfiles");
    struct Case
    {
        const char* what;
        std::function<void()> make;
        std::string says;
    };
    const Case cases[] = {
        {"a store that is a link",
         [&] {
             ulm_test::writeFileText(temp.path() + "/dotfiles/banks", containerBytes("", kStoreTag));
             fs::create_symlink(temp.path() + "/dotfiles/banks", item);
         },
         "Unable to save '" + item + "' (a link to '" + temp.path() + "/dotfiles/banks'): File too large."},
        {"a store in a linked folder",
         [&] {
             fs::remove_all(prefs + "Ulmerin");
             fs::create_symlink(elsewhere, prefs + "Ulmerin");
             AppDataRoot::putItem(item, "", kStoreTag);
         },
         "Unable to save '" + item + "' (in '" + prefs + "Ulmerin', a link to '" + elsewhere +
             "'): File too large."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        auto saver = scope();
        ulm_test::FullDisk full(16 * 1024);
        ASSERT_TRUE(full.isSet());
        const std::string says = wholeMessage(append(*saver, noise(64 * 1024, 5)));
        EXPECT_EQ(says.rfind(c.says, 0), 0u) << says;
    }
}

} // namespace linkstest
