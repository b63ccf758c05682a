// Application-data items on real file systems: an item reached through a symbolic link, things in an item's
// place that are not files, lock files deleted while saves run or opened for writing, damaged copies and
// temporary files that do not pile up, and failures told in words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/full_disk.h"
#include "test_file_util.h"
#include "test_appdata_support.h"
#include "test_support.h"

using namespace appdatatest;
using ulm::CAppData;
using ulm::CError;
using ulm::makeDataId;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStoreTag = makeDataId("alst");
const CString kStoreName("banks");

std::string storedNow(const AppDataRoot& root)
{
    auto scope = root.makeLocal();
    root.prepare(scope);
    CByteBuffer out;
    scope.readItem(kStoreName, out, kStoreTag, true);
    return text(out);
}

// An update of "banks" that writes what it finds with suffix appended, running meanwhile (when given) while it
// holds the lock.
CError* appendUnderLock(CAppData& scope, const std::string& suffix, const std::function<void()>& meanwhile = nullptr,
                 bool* asked = nullptr)
{
    return scope.updateItem(kStoreName, kStoreTag, nullptr, nullptr,
                            [&](const CByteBuffer& current, CError*, CByteBuffer& next) {
                                if (asked) *asked = true;
                                if (meanwhile) meanwhile();
                                next = bytes(text(current) + suffix);
                                return true;
                            });
}

// Counts the announcements of the item it is attached to.
struct Writes : ulm::CUpdateListener
{
    void onUpdate(const ulm::SUpdateInfo*) override { ++count; }
    int count = 0;
};

class AppDataFiles : public StoreFolderFixture
{
protected:
    AppDataFiles() : StoreFolderFixture(kStoreTag) {}
};

} // namespace

// A store kept in a dotfiles folder and linked into the settings folder stays linked, and when it does not read
// its bytes are kept as "<name>.damaged": the file the link reaches, never the link (which would name the new
// store once it is written). A link to a file of the user's that is no store loses nothing either.
TEST_F(AppDataFiles, ALinkedItemThatDoesNotReadIsKeptWholeAndStaysLinked)
{
    const std::string dotfiles = temp.path() + "/dotfiles/";
    fs::create_directories(dotfiles);
    struct Case
    {
        const char* what;
        const char* target;
        std::string bytes;
        bool keptByCaller; // the store's content found damaged by the caller, who keeps it (keepDamagedCopy)
    };
    const Case cases[] = {
        {"a damaged store", "banks", "not a container", false},
        {"a user's file", "notes.txt", "my notes\n", false},
        {"damaged content in a sound container", "content", containerBytes("broken content", kStoreTag), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string target = dotfiles + c.target;
        ulm_test::writeFileText(target, c.bytes);
        fs::create_symlink(target, folder + "banks");
        auto mine = scope();
        CError* error = mine->updateItem(kStoreName, kStoreTag, nullptr, nullptr,
                                        [&](const CByteBuffer&, CError*, CByteBuffer& next) {
                                            if (c.keptByCaller)
                                            {
                                                CString kept;
                                                CError* failed = mine->keepDamagedCopy(kStoreName, &kept);
                                                EXPECT_EQ(failed, nullptr) << wholeMessage(failed);
                                                EXPECT_EQ(ulm_test::utf8(kept), folder + "banks.damaged");
                                            }
                                            next = bytes("new");
                                            return true;
                                        });
        ASSERT_EQ(error, nullptr) << wholeMessage(error);
        EXPECT_FALSE(fs::is_symlink(folder + "banks.damaged"));
        EXPECT_EQ(ulm_test::readFileText(folder + "banks.damaged"), c.bytes);
        ASSERT_TRUE(fs::is_symlink(folder + "banks"));
        EXPECT_EQ(fs::read_symlink(folder + "banks"), fs::path(target));
        EXPECT_EQ(storedNow(*this), "new");
        EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.damaged", "banks.lock", "banks.turn"}));
        fs::remove(target);
    }
    EXPECT_TRUE(fs::is_empty(dotfiles)); // no temporary file left beside the targets
}

// What stands in an item's place and is not a file is neither read nor written: loads and saves say so, naming
// it, and it stays as it is. (A pipe used to take a save for ever in open(), a link to /dev/null or /dev/zero to
// take its bytes with a success, and loads found nothing and said nothing.)
TEST_F(AppDataFiles, WhatIsNotAFileIsNeitherReadNorReplaced)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> make;
        fs::file_type type;
        const char* kind;
    };
    const Case cases[] = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fs::file_type::fifo,
         "is a named pipe, not a file"},
        {"a link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
         fs::file_type::symlink, "is a character device, not a file"},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         fs::file_type::symlink, "is a character device, not a file"},
        {"a folder", [](const std::string& p) { fs::create_directories(p + "/inside"); }, fs::file_type::directory,
         "is a folder, not a file"},
    };
    const std::string item = folder + "banks";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(item);
        // A reader on the pipe, so that a writer that opens it does not wait for one.
        const int reader = ::open(item.c_str(), O_RDONLY | O_NONBLOCK);
        const std::string says = "'" + item + "' " + c.kind + "; it is neither read nor replaced.";
        auto mine = scope();
        CError* failure = nullptr;
        CByteBuffer out;
        mine->readItem(kStoreName, out, kStoreTag, true, &failure);
        const std::string loaded = wholeMessage(failure);
        EXPECT_NE(loaded.find(says), std::string::npos) << loaded;

        bool asked = false;
        const std::string updated = wholeMessage(appendUnderLock(*mine, "x", nullptr, &asked));
        EXPECT_NE(updated.find(says), std::string::npos) << updated;
        EXPECT_FALSE(asked);
        const std::string written = wholeMessage(mine->writeItem(kStoreName, bytes("x"), nullptr, kStoreTag));
        EXPECT_NE(written.find(says), std::string::npos) << written;
        if (reader >= 0) ::close(reader);

        EXPECT_EQ(fs::symlink_status(item).type(), c.type);
        EXPECT_FALSE(fs::exists(item + ".damaged"));
        EXPECT_EQ(text(out), "");
    }
}

// An item file this user may not read is not replaced by the next save (nothing could keep it), and a load says
// why it found nothing.
TEST_F(AppDataFiles, AnItemThisUserMayNotReadIsNeitherReadNorReplaced)
{
    for (fs::path at = fs::path(folder).parent_path();; at = at.parent_path())
    {
        fs::permissions(at, fs::perms::all);
        if (at == fs::path(temp.path())) break;
    }
    const std::string item = folder + "banks";
    const std::string saved = containerBytes("the user's banks", kStoreTag);
    ulm_test::writeFileText(item, saved);
    fs::permissions(item, fs::perms::none);
    const std::string says = "Unable to read '" + item + "': Permission denied. It is left as it is.";
    EXPECT_TRUE(runAsOrdinaryUser([&] {
        auto mine = scope();
        CError* failure = nullptr;
        CByteBuffer out;
        mine->readItem(kStoreName, out, kStoreTag, true, &failure);
        const bool loadSays = wholeMessage(failure).find(says) != std::string::npos;
        const std::string updated = wholeMessage(appendUnderLock(*mine, "x"));
        return loadSays && updated.find(says) != std::string::npos;
    }));
    fs::permissions(item, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ulm_test::readFileText(item), saved);
    EXPECT_FALSE(fs::exists(item + ".damaged"));
}

// Deleting the lock file while a writer waits on it does not let two writers in at once: the waiter finds that
// the path no longer names the file it locked and takes the lock again. (It used to lock the deleted file while
// the next writer locked a new one, and both wrote over what the other had read.)
TEST_F(AppDataFiles, ConcurrentUpdatesStayOneAtATimeWhenTheLockFileIsDeleted)
{
    auto a = scope();
    auto b = scope();
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> aHolding{false}, bStarted{false};
    const auto holding = [&](const std::function<void()>& meanwhile) {
        return [&, meanwhile] {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now))
            {
            }
            meanwhile();
            --inside;
        };
    };
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    CError* errors[3] = {};
    std::thread first([&] {
        errors[0] = appendUnderLock(*a, "a", holding([&] {
                                 aHolding = true;
                                 while (!bStarted.load()) pause(1);
                                 pause(100); // b waits on the lock file by now
                                 fs::remove(folder + "banks.lock");
                             }));
        // At once again, for as long as b would need to come in beside it.
        errors[1] = appendUnderLock(*a, "A", holding([&] { pause(150); }));
    });
    while (!aHolding.load()) pause(1);
    std::thread second([&] {
        bStarted = true;
        errors[2] = appendUnderLock(*b, "b", holding([&] { pause(150); }));
    });
    first.join();
    second.join();
    for (CError* error : errors)
        EXPECT_EQ(error, nullptr) << wholeMessage(error);
    EXPECT_EQ(most.load(), 1);
    std::string all = storedNow(*this);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, "Aab");
}

// A lock file deleted while it is held lets a writer that locks only the file (an older one, or any on a network
// file system) make a new one and save. The holder takes the lock again before it replaces the item, finds the
// item changed and does not write over that save.
TEST_F(AppDataFiles, AnUpdateWhoseLockFileWasDeletedDoesNotWriteOverAnotherSave)
{
    auto a = scope();
    auto b = scope();
    b->setLocksFolder(false);
    ASSERT_EQ(appendUnderLock(*a, "0"), nullptr);
    CError* theirs = nullptr;
    CError* mine = appendUnderLock(*a, "a", [&] {
        fs::remove(folder + "banks.lock");
        theirs = std::async(std::launch::async, [&] { return appendUnderLock(*b, "b"); }).get();
    });
    EXPECT_EQ(theirs, nullptr) << wholeMessage(theirs);
    const std::string says = wholeMessage(mine);
    EXPECT_NE(says.find("The lock file '" + folder + "banks.lock' was removed while '" + folder +
                        "banks' was being saved, and another writer changed it meanwhile; the change was not saved."),
              std::string::npos)
        << says;
    EXPECT_EQ(storedNow(*this), "0b");
    // Deleted while held with nobody else about: the save goes through.
    EXPECT_EQ(appendUnderLock(*a, "c", [&] { fs::remove(folder + "banks.lock"); }), nullptr);
    EXPECT_EQ(storedNow(*this), "0bc");
    // Replaced while the lock file stayed (by a writer that came in through one deleted and made again earlier):
    // not written over either.
    const std::string changed = wholeMessage(
        appendUnderLock(*a, "d", [&] { AppDataRoot::putItem(folder + "banks", "theirs", kStoreTag); }));
    EXPECT_NE(changed.find("'" + folder + "banks' was changed elsewhere while it was being saved; the change was not "
                           "saved."),
              std::string::npos)
        << changed;
    EXPECT_EQ(storedNow(*this), "theirs");
}

// Lock files are opened for writing (an exclusive lock on a network file system needs it), and one made in a
// folder its group may write can be written by that group.
TEST_F(AppDataFiles, LockFilesAreOpenedForWriting)
{
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec);
    const mode_t oldMask = ::umask(077);
    const std::string lockPath = folder + "banks.lock";
    int modes = -1;
    auto mine = scope();
    EXPECT_EQ(appendUnderLock(*mine, "x",
                       [&] {
                           for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
                           {
                               std::error_code ec;
                               if (fs::read_symlink(entry.path(), ec) != fs::path(lockPath)) continue;
                               std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
                               std::string key;
                               while (info >> key)
                                   if (key == "flags:")
                                   {
                                       std::string flags;
                                       info >> flags;
                                       modes = int(std::stoul(flags, nullptr, 8) & O_ACCMODE);
                                   }
                           }
                       }),
              nullptr);
    ::umask(oldMask);
    EXPECT_EQ(modes, O_RDWR);
    const fs::perms made = fs::status(lockPath).permissions();
    EXPECT_NE(made & fs::perms::group_write, fs::perms::none);
    EXPECT_EQ(made & fs::perms::others_write, fs::perms::none);
}

// A save paused just before its rename (preempted, or stopped by the system) while a cleaning tool deletes the
// lock files loses no save reported done: a second writer comes in through new lock files, but it renames only
// holding the folder, which the first holds until its rename; it then finds the item changed and is refused.
// (The second used to save through new lock files, and the first then renamed its file over that save; both
// were reported done.)
TEST_F(AppDataFiles, ASavePausedBeforeItsRenameLosesNoSaveWhenTheLockFilesAreDeleted)
{
    auto a = scope();
    auto b = scope();
    ASSERT_EQ(appendUnderLock(*a, "0"), nullptr);
    std::future<CError*> theirs;
    static std::function<void()> pause;
    static std::atomic<bool> paused;
    paused = false;
    pause = [&] {
        fs::remove(folder + "banks.lock");
        fs::remove(folder + "banks.turn");
        theirs = std::async(std::launch::async, [&] { return appendUnderLock(*b, "b"); });
        // Long enough for the second save to go through, were it let in.
        theirs.wait_for(std::chrono::milliseconds(300));
    };
    ulm::SRewriteHooks hooks;
    hooks.beforeRename = [](const char*) {
        if (!paused.exchange(true)) pause();
    };
    CError* mine = nullptr;
    CError* second = nullptr;
    {
        streamtest::RewriteHooksSet set(hooks);
        mine = appendUnderLock(*a, "a");
        second = theirs.valid() ? theirs.get() : nullptr;
    }
    EXPECT_TRUE(paused.load());
    EXPECT_EQ(mine, nullptr) << wholeMessage(mine);
    const std::string says = wholeMessage(second);
    EXPECT_NE(says.find("'" + folder + "banks' was changed elsewhere while it was being saved; the change was not "
                        "saved."),
              std::string::npos)
        << says;
    EXPECT_EQ(storedNow(*this), "0a");
}

// An item's save waits only for saves of that item: another item's save goes through while an update holds its
// item, from another writer on the folder or nested in that update, and a save nested in one of its own item
// fails at once rather than wait for itself. (The folder was locked for a whole update: the other item's save
// failed after a second with "stayed locked by another writer", a nested one too.)
TEST_F(AppDataFiles, AnItemsSaveWaitsOnlyForSavesOfThatItem)
{
    auto mine = scope();
    auto other = scope();
    struct Case
    {
        const char* what;
        CAppData* by;
        const char* item;
        const char* refusal; // empty: goes through
    };
    const Case cases[] = {
        {"another item, another writer", other.get(), "settings", ""},
        {"another item, nested", mine.get(), "settings", ""},
        {"the same item, nested", mine.get(), "banks", "is being saved by the save this one runs inside"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string inside = "<not run>";
        const CString item(c.item);
        CError* outer = appendUnderLock(*mine, "a", [&] {
            inside = wholeMessage(c.by->updateItem(item, kStoreTag, nullptr, nullptr,
                                                   [](const CByteBuffer&, CError*, CByteBuffer& next) {
                                                       next = bytes("inner");
                                                       return true;
                                                   }));
        });
        EXPECT_EQ(outer, nullptr) << wholeMessage(outer);
        if (*c.refusal)
        {
            EXPECT_NE(inside.find(c.refusal), std::string::npos) << inside;
            EXPECT_EQ(storedNow(*this), "a");
        }
        else
        {
            EXPECT_EQ(inside, "");
            CByteBuffer read;
            scope()->readItem(item, read, kStoreTag, true);
            EXPECT_EQ(text(read), "inner");
            EXPECT_EQ(storedNow(*this), "a");
        }
    }
}

// The folder is held only for the last look at the item and its rename, not while the folder is synced to the
// disk, which can take long: saves of other items take the folder for their own renames meanwhile. Updates and
// writes of an item with a lock file alike. (The folder stayed locked through the sync.)
TEST_F(AppDataFiles, TheFolderIsLetGoOfBeforeItIsSynced)
{
    auto mine = scope();
    static std::string lockable;
    static int syncs;
    static int heldAtSync;
    lockable = folder;
    ulm::SRewriteHooks hooks;
    hooks.syncFolder = [](int fd) {
        ++syncs;
        const int other = ::open(lockable.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0) ++heldAtSync;
        if (other >= 0) ::close(other);
        return ::fsync(fd) == 0 ? 0 : errno;
    };
    const std::function<CError*()> saves[] = {
        [&] { return appendUnderLock(*mine, "u"); },
        [&] { return mine->writeItem(kStoreName, bytes("w"), nullptr, kStoreTag); },
    };
    ASSERT_EQ(appendUnderLock(*mine, "0"), nullptr); // a lock file, so that writes take the lock too
    for (const auto& save : saves)
    {
        syncs = heldAtSync = 0;
        CError* error = nullptr;
        {
            streamtest::RewriteHooksSet set(hooks);
            error = save();
        }
        EXPECT_EQ(error, nullptr) << wholeMessage(error);
        EXPECT_GT(syncs, 0);
        EXPECT_EQ(heldAtSync, 0);
    }
    EXPECT_EQ(storedNow(*this), "w");
}

// Folders the scope makes and its lock and turn files are this user's alone, whatever the umask: another user
// who may open a lock file can hold its lock for as long as he likes. Folders that exist keep their modes; in one
// that lets the group or others write (and has no sticky bit), they may open the lock files too, as they could
// replace them anyway. A lock file an older version made readable by all is made private. (Folders were made
// 0755 and lock files as readable as their folder.)
TEST_F(AppDataFiles, FoldersMadeAndLockFilesAreThisUsersAlone)
{
    const auto modeOf = [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const mode_t oldMask = ::umask(0);
    fs::remove_all(prefs + "Ulmerin");
    CError* first = appendUnderLock(*scope(), "x");
    EXPECT_EQ(first, nullptr) << wholeMessage(first);
    for (const std::string made : {"Ulmerin", "Ulmerin/Audio Plug-Ins", "Ulmerin/Audio Plug-Ins/Brindlecrest 3"})
        EXPECT_EQ(modeOf(prefs + made), 0700) << made;
    EXPECT_EQ(modeOf(folder + "banks.lock"), 0600);
    EXPECT_EQ(modeOf(folder + "banks.turn"), 0600);

    struct Case
    {
        const char* what;
        int folderMode;
        int lockMode; // made
    };
    const Case cases[] = {
        {"readable by all", 0755, 0600},
        {"written by its group", 0770, 0660},
        {"written by all", 0777, 0666},
        {"written by all, sticky", 01777, 0600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode_t(c.folderMode)), 0);
        EXPECT_EQ(appendUnderLock(*scope(), "x"), nullptr);
        EXPECT_EQ(modeOf(folder), c.folderMode);
        EXPECT_EQ(modeOf(folder + "banks.lock"), c.lockMode);
        EXPECT_EQ(modeOf(folder + "banks.turn"), c.lockMode);
    }
    ::umask(oldMask);

    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const char* name : {"banks.lock", "banks.turn"})
    {
        ulm_test::writeFileText(folder + name, "");
        ASSERT_EQ(::chmod((folder + name).c_str(), 0644), 0);
    }
    EXPECT_EQ(appendUnderLock(*scope(), "x"), nullptr);
    EXPECT_EQ(modeOf(folder + "banks.lock"), 0600);
    EXPECT_EQ(modeOf(folder + "banks.turn"), 0600);
}

// In a folder shared with other users, another user's lock file that this user may not open is reported at once,
// naming its owner; it is not waited for, and nothing is written.
TEST_F(AppDataFiles, AnotherUsersPrivateLockFileIsReportedNamingItsOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user's lock file needs root to be made";
    for (fs::path at = fs::path(folder).parent_path();; at = at.parent_path())
    {
        fs::permissions(at, fs::perms::all);
        if (at == fs::path(temp.path())) break;
    }
    const std::string lock = folder + "banks.lock";
    ulm_test::writeFileText(lock, "");
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    EXPECT_TRUE(runAsOrdinaryUser([&] {
        bool asked = false;
        const std::string says = wholeMessage(appendUnderLock(*scope(), "x", nullptr, &asked));
        return !asked && says.rfind("Unable to lock '" + lock + "': it belongs to user 0 (root) and this user may "
                                    "not open it.",
                                    0) == 0;
    }));
    EXPECT_FALSE(fs::exists(folder + "banks"));
}

// A folder another writer holds past the wait is reported as such, and nothing is written. The folder is taken
// only to replace the item, so the update was asked.
TEST_F(AppDataFiles, AFolderLockedByAnotherWriterIsWaitedForThenReported)
{
    auto mine = scope();
    ASSERT_EQ(appendUnderLock(*mine, "0"), nullptr);
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    bool asked = false;
    const std::string says = wholeMessage(appendUnderLock(*mine, "x", nullptr, &asked));
    ::close(held);
    EXPECT_EQ(says.rfind("'" + folder + "' stayed locked by another writer.", 0), 0u) << says;
    EXPECT_TRUE(asked);
    EXPECT_EQ(storedNow(*this), "0");
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.lock", "banks.turn"}));
}

// A save whose file took the item's place but whose folder could not be synced to the disk says that it may not
// outlast a crash, yet what the file holds is what the save wrote: the update counts as written, the cache holds
// it and the listeners are told. (Such a save counted as not written: the cache let go of it and nobody was told,
// so a writer went on from the store before it.)
TEST_F(AppDataFiles, ASaveWhoseFolderCannotBeSyncedSaysSoAndIsFollowed)
{
    auto mine = scope();
    Writes told;
    told.attach(mine.get(), kStoreName);
    ulm::SRewriteHooks hooks;
    hooks.syncFolder = [](int) { return EIO; };
    const std::string says = "'" + folder + "banks' holds what was saved, but its folder could not be synced to the "
                             "disk: Input/output error.";
    bool written = false;
    std::shared_ptr<const CByteBuffer> stored;
    CError* updated = nullptr;
    {
        streamtest::RewriteHooksSet set(hooks);
        updated = mine->updateItem(kStoreName, kStoreTag, nullptr, nullptr,
                                   [](const CByteBuffer&, CError*, CByteBuffer& next) {
                                       next = bytes("x");
                                       return true;
                                   },
                                   &written, &stored);
    }
    const std::string update = wholeMessage(updated);
    EXPECT_EQ(update.rfind(says, 0), 0u) << update;
    EXPECT_TRUE(written);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(*stored), "x");
    EXPECT_EQ(told.count, 1);
    EXPECT_EQ(storedNow(*this), "x");

    ASSERT_EQ(mine->writeItem(kStoreName, bytes("old"), nullptr, kStoreTag), nullptr);
    std::string write;
    {
        streamtest::RewriteHooksSet set(hooks);
        write = wholeMessage(mine->writeItem(kStoreName, bytes("new"), nullptr, kStoreTag));
    }
    EXPECT_EQ(write.rfind(says, 0), 0u) << write;
    EXPECT_EQ(told.count, 3);
    auto shown = mine->readItemShared(kStoreName, kStoreTag, false);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(text(*shown), "new");
    EXPECT_EQ(storedNow(*this), "new");
    // Later saves go on.
    EXPECT_EQ(appendUnderLock(*mine, "+"), nullptr);
    EXPECT_EQ(storedNow(*this), "new+");
}

// Below a folder this user may enter but not list (another user's, mode 0711: a hardened home, a shared tree)
// the scope's folders are made and saves go through. (Whether a folder existed was asked by listing it, so
// every save failed with "Unable to create folder".)
TEST_F(AppDataFiles, FoldersAreMadeBelowAFolderThatCannotBeListed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to be made";
    fs::remove_all(prefs + "Ulmerin");
    ASSERT_EQ(::chown(prefs.c_str(), 65534, 65534), 0);
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_TRUE(runAsOrdinaryUser([&] {
        CError* error = appendUnderLock(*scope(), "x");
        const bool saved = error == nullptr;
        CError::release(error);
        return saved && ulm::CSystem::folderExists(cs(temp.path()));
    }));
    EXPECT_EQ(storedNow(*this), "x");
}

// Saves that keep failing over one damaged item (a full disk) keep it once: a copy name that holds the file, or
// its bytes, is used again. (Each attempt used to link one more "<name>.damaged.N".)
TEST_F(AppDataFiles, SavesThatKeepFailingKeepADamagedItemOnce)
{
    std::string noise(64 * 1024, '\0');
    uint32_t seed = 4321;
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    const std::string item = folder + "banks";
    ulm_test::writeFileText(item, "damaged");
    auto mine = scope();
    {
        ulm_test::FullDisk full(16 * 1024);
        ASSERT_TRUE(full.isSet());
        for (int i = 0; i < 4; ++i)
        {
            CError* error = appendUnderLock(*mine, noise);
            EXPECT_NE(error, nullptr);
            CError::release(error);
        }
    }
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"banks", "banks.damaged", "banks.lock", "banks.turn"}));
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), "damaged");

    // A copy of the same bytes (not the same file) counts too.
    fs::remove(item + ".damaged");
    ulm_test::writeFileText(item + ".damaged", "damaged");
    CString kept;
    EXPECT_EQ(mine->keepDamagedCopy(kStoreName, &kept), nullptr);
    EXPECT_EQ(ulm_test::utf8(kept), item + ".damaged");
    EXPECT_FALSE(fs::exists(item + ".damaged.1"));
    // Other bytes take the next name.
    ulm_test::writeFileText(item, "damaged again");
    EXPECT_EQ(mine->keepDamagedCopy(kStoreName, &kept), nullptr);
    EXPECT_EQ(ulm_test::utf8(kept), item + ".damaged.1");
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged.1"), "damaged again");
}

// A save killed while it writes leaves its temporary file; the next save, holding the lock, removes the item's
// (beside the item and beside the file it links to) that no writer holds, and nothing else.
TEST_F(AppDataFiles, TemporaryFilesOfKilledSavesAreRemovedUnderTheLock)
{
    const std::string dotfiles = temp.path() + "/dotfiles/";
    fs::create_directories(dotfiles);
    const std::vector<std::string> kept = {
        "banks.0123ABCD.tmp", "banks.0123abc.tmp", "banks.0123abcd.tmp.x", "banksx.0123abcd.tmp",
        "other.0123abcd.tmp", "banks.0123abcd.TMP",
    };
    for (const std::string& name : kept)
        ulm_test::writeFileText(folder + name, "keep");
    // Not a file, and no folder a save made for its temporary file: it holds something else.
    fs::create_directories(folder + "banks.89abcdef.tmp");
    ulm_test::writeFileText(folder + "banks.89abcdef.tmp/notes", "keep");
    ulm_test::writeFileText(folder + "banks.0123abcd.tmp", "stale");
    ulm_test::writeFileText(folder + "banks.fedcba98.tmp", "stale");
    ulm_test::writeFileText(dotfiles + "real", containerBytes("", kStoreTag));
    ulm_test::writeFileText(dotfiles + "real.00000000.tmp", "stale");
    ulm_test::writeFileText(dotfiles + "banks.00000000.tmp", "keep");
    fs::create_symlink(dotfiles + "real", folder + "banks");
    // One a writer holds (one that came in while the lock file was deleted) is being written.
    const std::string written = folder + "banks.5555aaaa.tmp";
    const int writing = ::open(written.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);
    auto mine = scope();
    log.clear();
    ASSERT_EQ(appendUnderLock(*mine, "x"), nullptr);
    ::close(writing);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(),
                    {"banks", "banks.5555aaaa.tmp", "banks.89abcdef.tmp", "banks.lock", "banks.turn"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(folder), expected);
    EXPECT_EQ(folderNames(dotfiles), (std::vector<std::string>{"banks.00000000.tmp", "real"}));
    EXPECT_EQ(storedNow(*this), "x");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Removed 3 temporary files of '" + folder + "banks'"), std::string::npos)
        << log.lines()[0];
}

// Failures say what happened in the system's words, and name the file: a save on a full disk, and a turn file
// that another writer holds.
TEST_F(AppDataFiles, FailuresAreToldInWordsNamingTheFile)
{
    std::string noise(64 * 1024, '\0');
    uint32_t seed = 77;
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    auto mine = scope();
    std::string says;
    {
        ulm_test::FullDisk full(16 * 1024);
        ASSERT_TRUE(full.isSet());
        says = wholeMessage(appendUnderLock(*mine, noise));
    }
    // A full disk fails with ENOSPC; the lowered file size limit used here with EFBIG.
    EXPECT_EQ(says.rfind("Unable to save '" + folder + "banks': File too large.", 0), 0u) << says;
    EXPECT_EQ(says.find("(error"), std::string::npos) << says;

    const std::string turn = folder + "banks.turn";
    const int held = ::open(turn.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    says = wholeMessage(appendUnderLock(*mine, "x"));
    ::close(held);
    EXPECT_EQ(says.rfind("'" + turn + "' stayed locked by another writer.", 0), 0u) << says;
}
