// Application-data items reached through links and kept aside: another user's link in a shared folder (in the
// store's place, in a folder's, exchanged as it is read, put under a save's temporary name), copies of a damaged
// item no more readable than it and made of the file opened, copies kept where the file system has no hard
// links, files past the cap, a first save through a link to nothing yet, a rewrite in place that puts the old time
// back, and failures naming the link.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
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
#include "test_file_util.h"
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

// Another user's move: names a and b exchanged once just before a damaged store is kept (realpath, link, linkat),
// or around every read of a link (readlink, readlinkat: exchanged just before, and back just after, as one who
// exchanges them again and again may have it). guarded: a file of the saver's that must never get a second name;
// guardedLinked tells that it got one.
struct Exchange
{
    enum EWhen
    {
        kNever,
        kAroundLinkRead,
        kOnKeep
    };
    EWhen when = kNever;
    std::string a, b;
    ino_t guarded = 0;
    bool guardedLinked = false;
};
Exchange g_exchange;

void exchange(Exchange::EWhen when)
{
    if (g_exchange.when != when) return;
    if (when == Exchange::kOnKeep) g_exchange.when = Exchange::kNever;
    ::syscall(SYS_renameat2, AT_FDCWD, g_exchange.a.c_str(), AT_FDCWD, g_exchange.b.c_str(), RENAME_EXCHANGE);
}

ssize_t readLink(int folder, const char* path, char* buffer, size_t size)
{
    exchange(Exchange::kAroundLinkRead);
    const ssize_t n = ::syscall(SYS_readlinkat, folder, path, buffer, size);
    exchange(Exchange::kAroundLinkRead);
    return n;
}

// The path a link call names its source by: a descriptor's file for "/proc/self/fd/N", else folder + name.
std::string sourcePath(int folder, const char* name)
{
    std::string path = name;
    if (path.rfind("/proc/self/fd/", 0) != 0 && (name[0] == '/' || folder == AT_FDCWD)) return path;
    const std::string held = name[0] == '/' ? path : "/proc/self/fd/" + std::to_string(folder);
    char target[PATH_MAX];
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, held.c_str(), target, sizeof target);
    if (n <= 0) return path;
    return name[0] == '/' ? std::string(target, size_t(n)) : std::string(target, size_t(n)) + "/" + name;
}

int linkShim(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    exchange(Exchange::kOnKeep);
    if (g_shim.linkError && sourcePath(fromFolder, from).rfind(g_shim.linkFailsFrom, 0) == 0)
    {
        errno = g_shim.linkError;
        return -1;
    }
    const int made = int(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
    struct stat st;
    if (made == 0 && g_exchange.guarded && ::fstatat(toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_ino == g_exchange.guarded)
        g_exchange.guardedLinked = true;
    return made;
}

struct ShimScope
{
    explicit ShimScope(const SystemShim& shim) { g_shim = shim; }
    ~ShimScope() { g_shim = SystemShim(); }
};

struct ExchangeScope
{
    explicit ExchangeScope(const Exchange& exchange) { g_exchange = exchange; }
    ~ExchangeScope() { g_exchange = Exchange(); }
};

} // namespace linkstest

// Every call of these in the test executable (the library's included) comes here.
extern "C" int link(const char* from, const char* to) noexcept
{
    return linkstest::linkShim(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    return linkstest::linkShim(fromFolder, from, toFolder, to, flags);
}

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) noexcept
{
    return linkstest::readLink(AT_FDCWD, path, buffer, size);
}

extern "C" ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) noexcept
{
    return linkstest::readLink(folder, path, buffer, size);
}

extern "C" char* realpath(const char* path, char* resolved) noexcept
{
    linkstest::exchange(linkstest::Exchange::kOnKeep);
    using FRealpath = char* (*)(const char*, char*);
    static const auto next = reinterpret_cast<FRealpath>(::dlsym(RTLD_NEXT, "realpath"));
    return next(path, resolved);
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

std::string noise(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (char& c : out)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class AppDataLinks : public StoreFolderFixture
{
protected:
    AppDataLinks() : StoreFolderFixture(kStoreTag) {}
    // What a load, an update (appending "x") and a save (of "y") of the store say, in that order.
    struct SSaid
    {
        std::string loaded, updated, written;
        bool asked = false;
    };
    SSaid loadUpdateSave()
    {
        auto saver = scope();
        SSaid said;
        CError* failure = nullptr;
        CByteBuffer out;
        saver->readItem(kStoreName, out, kStoreTag, true, &failure);
        said.loaded = wholeMessage(failure);
        said.updated = wholeMessage(append(*saver, "x", &said.asked));
        said.written = wholeMessage(saver->writeItem(kStoreName, bytes("y"), nullptr, kStoreTag));
        return said;
    }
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

        const SSaid said = loadUpdateSave();
        if (c.followed)
        {
            EXPECT_EQ(said.loaded, "");
            EXPECT_EQ(said.updated, "");
            EXPECT_EQ(said.written, "");
            EXPECT_EQ(stored(), "y");
        }
        else
        {
            const std::string says = "'" + refused + "' is a link of another user's (user " +
                                     std::to_string(kOtherUser);
            const std::string rest = "in a folder that others may write; it is not followed, and it is left as it is.";
            for (const std::string& message : {said.loaded, said.updated, said.written})
            {
                EXPECT_NE(message.find(says), std::string::npos) << message;
                EXPECT_NE(message.find(rest), std::string::npos) << message;
            }
            EXPECT_FALSE(said.asked);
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

// The settings folder and every folder above it open to other users, as a shared tree has them.
void openToOthers(const std::string& from, const std::string& top, mode_t mode)
{
    for (fs::path at = fs::path(from).parent_path();; at = at.parent_path())
    {
        ASSERT_EQ(::chmod(at.c_str(), mode), 0) << at;
        if (at == fs::path(top) || at == at.parent_path()) break;
    }
}

// Another user's link to target at path.
void foreignLink(const std::string& target, const std::string& path)
{
    fs::create_symlink(target, path);
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
}

// Every file a save makes (the store's temporary file, a damaged store's copy, the name a copy takes where the
// file system has no links) is created so that another user cannot open it, even before it is given the store's
// mode: through a descriptor taken then he could read the new store once it is written. (The temporary file was
// created 0644 and narrowed to the store's 0600 afterwards.)
TEST_F(AppDataLinks, AnotherUserCannotOpenAFileASaveMakes)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user takes root to be played";
    openToOthers(folder, temp.path(), 0755);
    static std::vector<bool> opened;
    ulm::SRewriteHooks hooks;
    hooks.created = [](int folderFd, const char* name) {
        const std::string path = folderFd == AT_FDCWD ? name : streamtest::openPath(folderFd) + "/" + name;
        opened.push_back(runAsOrdinaryUser([&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }));
    };
    struct Case
    {
        const char* what;
        std::string before;
        SystemShim shim;
        size_t made;
    };
    const Case cases[] = {
        {"the store's temporary file", containerBytes("sound", kStoreTag), {}, 1},
        {"a damaged store's copy", "damaged", {EXDEV, "", 0}, 2},
        {"the name a copy takes", "damaged", {EPERM, "", EINVAL}, 3},
    };
    const mode_t oldMask = ::umask(022);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ulm_test::writeFileText(item, c.before);
        ASSERT_EQ(::chmod(item.c_str(), 0600), 0);
        opened.clear();
        {
            const ShimScope shim(c.shim);
            streamtest::RewriteHooksSet set(hooks);
            CError* error = append(*scope(), "x");
            EXPECT_EQ(error, nullptr) << wholeMessage(error);
        }
        EXPECT_EQ(opened, std::vector<bool>(c.made, false));
        EXPECT_EQ(modeOf(item), 0600u);
        if (c.before == "damaged")
        {
            EXPECT_EQ(modeOf(item + ".damaged"), 0600u);
        }
    }
    ::umask(oldMask);
}

// A save's setting for the settings folder that others may write: the saver's store is a link to a file in a
// dotfiles folder, another user's link beside it leads to a private file of the saver's, and the fixture's
// files.
struct SharedFolder
{
    SharedFolder(const std::string& root, const std::string& folder)
        : mine(root + "/private/"), dotfiles(root + "/dotfiles/"), theirs(folder + "theirs")
    {
        fs::create_directories(mine);
        fs::create_directories(dotfiles);
        ulm_test::writeFileText(mine + "notes", secret);
        ::chmod((mine + "notes").c_str(), 0600);
        EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
        fs::create_symlink(mine + "notes", theirs);
        EXPECT_EQ(::lchown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    }
    // The private file as it was, with no second name.
    void expectUntouched() const
    {
        EXPECT_EQ(ulm_test::readFileText(mine + "notes"), secret);
        EXPECT_EQ(modeOf(mine + "notes"), 0600u);
        EXPECT_EQ(fs::hard_link_count(mine + "notes"), 1u);
    }
    const std::string secret = containerBytes("the saver's private notes", kStoreTag);
    std::string mine, dotfiles, theirs;
};

// A link of the saver's that another user exchanges for his own between the look at its owner and the read of
// where it leads (a folder others may write lets him rename both) is still the link checked: the save goes where
// the saver's leads, never where his does. (Saves wrote the store over the saver's private file.)
TEST_F(AppDataLinks, ALinkExchangedAsItIsReadIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const SharedFolder shared(temp.path(), folder);
    ulm_test::writeFileText(shared.dotfiles + "banks", containerBytes("ours", kStoreTag));
    fs::create_symlink(shared.dotfiles + "banks", item);
    CError* error = nullptr;
    {
        const ExchangeScope exchange(Exchange{Exchange::kAroundLinkRead, item, shared.theirs});
        error = scope()->writeItem(kStoreName, bytes("new"), nullptr, kStoreTag);
    }
    EXPECT_EQ(error, nullptr) << wholeMessage(error);
    shared.expectUntouched();
    EXPECT_EQ(ulm_test::readFileText(shared.dotfiles + "banks"), containerBytes("new", kStoreTag));
    EXPECT_EQ(fs::read_symlink(item), fs::path(shared.dotfiles + "banks"));
}

// A damaged store is kept as the file that was opened and read, whatever its name leads to by the time it is
// kept. (Its path was resolved again and linked: another user who put his link to a private file of the saver's
// in the store's place got that file linked into the shared folder.)
TEST_F(AppDataLinks, ADamagedStoreIsKeptAsTheFileThatWasOpened)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const SharedFolder shared(temp.path(), folder);
    ulm_test::writeFileText(item, "damaged");
    struct stat st = {};
    ASSERT_EQ(::stat((shared.mine + "notes").c_str(), &st), 0);
    const ExchangeScope exchange(Exchange{Exchange::kOnKeep, item, shared.theirs, st.st_ino});
    CError* error = append(*scope(), "x");
    CError::release(error);
    EXPECT_EQ(g_exchange.when, Exchange::kNever);
    EXPECT_FALSE(g_exchange.guardedLinked);
    shared.expectUntouched();
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), "damaged");
}

// Another user's link in place of a folder between the preferences folder and the store ("Audio Plug-Ins" in a
// maker folder others may write, or the product's folder) is not followed either: nothing is read, locked,
// kept or written where it leads. The saver's own link there is followed. (Saves went where his link pointed and
// wrote over a file of the saver's there.)
TEST_F(AppDataLinks, AnotherUsersLinkInPlaceOfAFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    struct Case
    {
        const char* what;
        std::string at; // the folder a link takes the place of
        uid_t owner;
    };
    const Case cases[] = {
        {"the group's folder", prefs + "Ulmerin/Audio Plug-Ins", kOtherUser},
        {"the product's folder", prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3", kOtherUser},
        {"the saver's own link", prefs + "Ulmerin/Audio Plug-Ins", 0},
    };
    const std::string elsewhere = temp.path() + "/elsewhere/";
    const std::string secret = containerBytes("the saver's own file", kStoreTag);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefs + "Ulmerin");
        fs::remove_all(elsewhere);
        const std::string below = c.at == prefs + "Ulmerin/Audio Plug-Ins" ? "Brindlecrest 3/" : "";
        fs::create_directories(elsewhere + below);
        fs::create_directories(fs::path(c.at).parent_path());
        ulm_test::writeFileText(elsewhere + below + "banks", secret);
        fs::create_symlink(elsewhere, c.at);
        ASSERT_EQ(::lchown(c.at.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(fs::path(c.at).parent_path().c_str(), 0777), 0);
        const SSaid said = loadUpdateSave();
        if (c.owner == 0)
        {
            EXPECT_EQ(said.updated, "");
            EXPECT_EQ(ulm_test::readFileText(elsewhere + below + "banks"), containerBytes("y", kStoreTag));
            continue;
        }
        const std::string says = "'" + c.at + "' is a link of another user's (user " + std::to_string(kOtherUser);
        for (const std::string& message : {said.loaded, said.updated, said.written})
            EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_FALSE(said.asked);
        EXPECT_EQ(folderNames(elsewhere + below), std::vector<std::string>{"banks"});
        EXPECT_EQ(ulm_test::readFileText(elsewhere + below + "banks"), secret);
    }
}

// A save that finds its folders missing makes them only through folders and links it would save through: below
// another user's link in place of a folder, nothing is made, and the save says why; below the saver's own link,
// the folder is made where it leads, this user's alone. (Empty folders were made where his link pointed before
// the save was refused.)
TEST_F(AppDataLinks, FoldersAreNotMadeThroughAnotherUsersLink)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const std::string at = prefs + "Ulmerin/Audio Plug-Ins";
    const std::string elsewhere = temp.path() + "/elsewhere/";
    for (const uid_t owner : {kOtherUser, uid_t(0)})
    {
        SCOPED_TRACE(owner);
        fs::remove_all(prefs + "Ulmerin");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::create_directories(prefs + "Ulmerin");
        fs::create_symlink(elsewhere, at);
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod((prefs + "Ulmerin").c_str(), 0777), 0);
        auto saver = scope();
        const std::string written = wholeMessage(saver->writeItem(kStoreName, bytes("y"), nullptr, kStoreTag));
        const std::string updated = wholeMessage(append(*saver, "x"));
        if (owner == 0)
        {
            EXPECT_EQ(written, "");
            EXPECT_EQ(updated, "");
            EXPECT_EQ(modeOf(elsewhere + "Brindlecrest 3"), 0700u);
            EXPECT_EQ(stored(), "yx");
            continue;
        }
        const std::string says = "'" + at + "' is a link of another user's (user " + std::to_string(kOtherUser);
        for (const std::string& message : {written, updated})
            EXPECT_EQ(message.rfind(says, 0), 0u) << message;
        EXPECT_TRUE(folderNames(elsewhere).empty());
    }
}

// A file in the store's place larger than any store within the cap can take is neither read, kept nor replaced,
// however it got there (a sparse file, one reached through a link on another file system): loads and saves say
// so, naming it. A store at the cap, its content beyond compressing, still reads and is replaced. (Such a file
// was copied whole beside the store before every save, until the disk was full.)
TEST_F(AppDataLinks, AFileLargerThanTheCapIsNeitherReadKeptNorReplaced)
{
    constexpr uint32_t kCap = 64 * 1024;
    const std::string elsewhere = temp.path() + "/other-disk/";
    struct Case
    {
        const char* what;
        std::function<void()> make;
        SystemShim shim;
        bool refused;
    };
    const Case cases[] = {
        {"a store at the cap", [&] { ulm_test::writeFileText(item, containerBytes(noise(kCap, 3), kStoreTag)); }, {},
         false},
        {"a sparse file",
         [&] {
             ulm_test::writeFileText(item, "");
             fs::resize_file(item, 64 * kCap);
         },
         {}, true},
        {"a file on another file system",
         [&] {
             ulm_test::writeFileText(elsewhere + "banks", noise(4 * kCap, 9));
             fs::create_symlink(elsewhere + "banks", item);
         },
         {EXDEV, elsewhere, 0}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        c.make();
        const uintmax_t size = fs::file_size(item);
        const ShimScope shim(c.shim);
        auto saver = scope();
        bool exceeded = false;
        ulm::SContentLimits limits;
        limits.maxBytes = kCap;
        limits.exceeded = &exceeded;
        CError* failure = nullptr;
        CByteBuffer out;
        saver->readItem(kStoreName, out, kStoreTag, true, &failure, &limits);
        const std::string loaded = wholeMessage(failure);
        bool asked = false;
        const std::string updated = wholeMessage(saver->updateItem(
            kStoreName, kStoreTag, nullptr, &limits, [&](const CByteBuffer&, CError*, CByteBuffer& next) {
                asked = true;
                next = bytes("new");
                return true;
            }));
        if (!c.refused)
        {
            EXPECT_EQ(loaded, "");
            EXPECT_EQ(out.size(), kCap);
            EXPECT_EQ(updated, "");
            EXPECT_EQ(stored(), "new");
            continue;
        }
        const std::string says = "'" + item + "' takes " + std::to_string(size) + " bytes, more than it may hold";
        EXPECT_NE(loaded.find(says), std::string::npos) << loaded;
        EXPECT_NE(updated.find(says), std::string::npos) << updated;
        EXPECT_TRUE(exceeded);
        EXPECT_FALSE(asked);
        EXPECT_EQ(fs::file_size(item), size);
        EXPECT_FALSE(fs::exists(item + ".damaged"));
    }
}

// Another user's damaged file in the store's place, in a folder others may write, is not kept: he could have the
// saves fill the folder with copies of his files until every copy name is taken. It is not his to have replaced
// either: the save is refused, naming him, and his file stays. In a folder only the saver writes, a damaged file is
// kept whoever owns it, and replaced.
TEST_F(AppDataLinks, AnotherUsersDamagedFileInASharedFolderIsNotKept)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    struct Case
    {
        const char* what;
        mode_t folderMode;
        bool kept;
    };
    const Case cases[] = {
        {"a folder others may write", 0777, false},
        {"a folder only the saver writes", 0755, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ulm_test::writeFileText(item, "his damaged file");
        ASSERT_EQ(::chown(item.c_str(), kOtherUser, kOtherUser), 0);
        CError* error = append(*scope(), "x");
        EXPECT_EQ(fs::exists(item + ".damaged"), c.kept);
        if (c.kept)
        {
            ASSERT_EQ(error, nullptr) << wholeMessage(error);
            EXPECT_EQ(stored(), "x");
            continue;
        }
        const std::string says = wholeMessage(error);
        EXPECT_NE(says.find("'" + item + "' is a file of another user's (user " + std::to_string(kOtherUser)),
                  std::string::npos)
            << says;
        EXPECT_EQ(ulm_test::readFileText(item), "his damaged file");
    }
}

// What a save meets in a folder others may write is said as it is and leaves the store as the saver would have
// it: another user's link put in the store's place while the save ran is named (not "Permission denied"); a new
// store takes no mode from another user's file it replaces (his 0666 stays no 0666 of the saver's), while the
// saver's own store keeps its mode; and a save whose temporary file another user replaced with his link before
// the rename is not reported done, nor does it give his link the store's name (as it did, reporting it done).
TEST_F(AppDataLinks, WhatAnotherUserDoesToASaveIsToldAndNotTakenOn)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user takes root to be played";
    const mode_t oldMask = ::umask(022);
    {
        SCOPED_TRACE("a link put in the store's place meanwhile");
        const SharedFolder shared(temp.path(), folder);
        AppDataRoot::putItem(item, "ours", kStoreTag);
        const std::string says = wholeMessage(append(*scope(), "x", nullptr, [&] {
            fs::remove(item);
            foreignLink(shared.mine + "notes", item);
        }));
        EXPECT_NE(says.find("'" + item + "' is a link of another user's (user " + std::to_string(kOtherUser)),
                  std::string::npos)
            << says;
        EXPECT_EQ(says.find("Permission denied"), std::string::npos) << says;
        shared.expectUntouched();
        fs::remove(item);
        fs::remove(shared.theirs);
    }
    struct ModeCase
    {
        const char* what;
        uid_t owner;
        mode_t mode;
        mode_t made;
    };
    const ModeCase modes[] = {
        {"another user's 0666 file", kOtherUser, 0666, 0644},
        {"the saver's 0640 store", 0, 0640, 0640},
    };
    // Another user's file is the saver's to replace only in a folder nobody else may write.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const ModeCase& c : modes)
    {
        SCOPED_TRACE(c.what);
        AppDataRoot::putItem(item, "", kStoreTag);
        ASSERT_EQ(::chmod(item.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(item.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(append(*scope(), "x"), nullptr);
        EXPECT_EQ(modeOf(item), c.made);
    }
    {
        SCOPED_TRACE("a link put under the temporary file's name");
        const SharedFolder shared(temp.path(), folder);
        AppDataRoot::putItem(item, "ours", kStoreTag);
        static std::string his;
        his = shared.theirs;
        ulm::SRewriteHooks hooks;
        hooks.beforeRename = [](const char* tempPath) { ::rename(his.c_str(), tempPath); };
        std::string says;
        {
            streamtest::RewriteHooksSet set(hooks);
            says = wholeMessage(append(*scope(), "x"));
        }
        EXPECT_NE(says.find("'" + item + "' is not the file saved: something else took the temporary file's name "
                            "before it was renamed. The change was not saved."),
                  std::string::npos)
            << says;
        shared.expectUntouched();
        EXPECT_EQ(stored(), "ours");
    }
    ::umask(oldMask);
}

} // namespace linkstest
