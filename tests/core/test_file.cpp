// File readers and writers: names, positions, short reads, rewriting and appending, inherit, truncate, close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Core/CFile.h"
#include "test_file_util.h"
#include "test_stream_util.h"
#include "test_support.h"

using namespace streamtest;
using ulm::CFileReader;
using ulm::CFileWriter;
using ulm::CString;
using ulm_test::entryCount;

namespace
{

CString name(const std::string& path)
{
    return CString(path.c_str());
}

// F_GETFD only queries the descriptor table, so the probe does not move the file position. It
// fails with EBADF once the number is closed, but a number that has since been given to another
// file also counts as open.
bool descriptorOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(File, ShortReadsAndReadSome)
{
    TempDir dir;
    writeFileText(dir / "f.bin", "0123456789abcd");
    CFileReader r;
    ASSERT_EQ(r.open(name(dir / "f.bin"), false), nullptr);
    EXPECT_FALSE(r.isWritable());
    char buf[16] = {};
    // A read of zero bytes succeeds and leaves the position at 0, so the next read still starts
    // with the first digit.
    ASSERT_EQ(r.read(buf, 0), nullptr);
    ASSERT_EQ(r.read(buf, 10), nullptr);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // The file has 14 bytes and 10 have been read, which leaves 4.
    EXPECT_EQ(r.bytesLeft(), 4);
    ASSERT_EQ(r.setPosition(10), nullptr);
    EXPECT_EQ(message(r.read(buf, 10)),
              "Unable to read from file '" + dir / "f.bin" + "' (required 10 bytes, read 4 bytes).");

    // The position is set to 10 again so that the test does not depend on where the failed read
    // left it.
    ASSERT_EQ(r.setPosition(10), nullptr);
    // The count goes both ways: it carries the wanted size in and the size read out, so it has to
    // be set again before each call. Wanting 10 with 4 left gives 4, and wanting 10 at the end
    // gives 0. Neither is an error, so the end of the file shows only in the count.
    uint32_t count = 10;
    ASSERT_EQ(r.readSome(buf, count), nullptr);
    EXPECT_EQ(count, 4u);
    count = 10;
    ASSERT_EQ(r.readSome(buf, count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 0;
    ASSERT_EQ(r.readSome(buf, count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(File, PositionSizeAndSkip)
{
    TempDir dir;
    writeFileText(dir / "f.bin", std::string(200, 'x'));
    CFileReader r;
    ASSERT_EQ(r.open(name(dir / "f.bin"), false), nullptr);
    // The start, a place inside and the very end are tried. Position 200 of a 200-byte file is
    // valid, since it is where the next byte would go; 201 is refused further down.
    for (int64_t at : {int64_t(0), int64_t(57), int64_t(200)})
    {
        ASSERT_EQ(r.setPosition(at), nullptr);
        // Starting pos at -1 means that a call which never stored its result could not pass for
        // position 0.
        int64_t size = 0, pos = -1;
        ASSERT_EQ(r.getSize(size), nullptr);
        ASSERT_EQ(r.getPosition(pos), nullptr);
        EXPECT_EQ(size, 200);
        EXPECT_EQ(pos, at) << "getSize leaves the position";
    }
    const std::string n = dir / "f.bin";
    EXPECT_EQ(message(r.setPosition(201)),
              "Unable to set file's '" + n + "' position to 201 - outside the file of 200 bytes.");
    EXPECT_EQ(message(r.setPosition(-1)),
              "Unable to set file's '" + n + "' position to -1 - outside the file of 200 bytes.");

    ASSERT_EQ(r.setPosition(0), nullptr);
    ASSERT_EQ(r.skip(150), nullptr);
    int64_t pos = 0;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 150);
    // The 32-bit variants must agree with the 64-bit ones, for the position after the skip as well
    // as for the size.
    uint32_t p32 = 0, s32 = 0;
    ASSERT_EQ(r.getPositionInt(p32), nullptr);
    ASSERT_EQ(r.getSizeInt(s32), nullptr);
    EXPECT_EQ(p32, 150u);
    EXPECT_EQ(s32, 200u);

    // A skip past the end fails and leaves the position, like a read would.
    EXPECT_EQ(message(r.skip(51)), "Unable to read from file '" + n + "' (required 51 bytes, read 50 bytes).");
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 150);
    // The failed skip left the position at 150, so exactly 50 bytes remain and this skip lands on
    // the end of the file without an error.
    ASSERT_EQ(r.skip(50), nullptr);
}

TEST(File, OpenErrorsNameTheFile)
{
    TempDir dir;
    // The folder "none" does not exist, so even the writers, which could create a file, fail with
    // error 2 (ENOENT).
    const std::string missing = dir / "none/f.bin";
    CFileReader r;
    EXPECT_EQ(message(r.open(name(missing), false)),
              "Unable to open file '" + missing + "' for reading (error 2).");
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(text8(r.getFileName()), missing) << "a failed open keeps the name";
    CFileWriter w;
    EXPECT_EQ(message(w.open(name(missing), false)),
              "Unable to open file '" + missing + "' for rewriting (error 2).");
    EXPECT_EQ(message(w.open(name(missing), true)),
              "Unable to open file '" + missing + "' for appending (error 2).");
    // Reading through the reader whose open failed gives error 9 (EBADF) rather than a crash. The
    // message can still name the file because the failed open kept the name.
    uint8_t b = 0;
    EXPECT_EQ(message(r.read(&b, 1)),
              "Error reading from file '" + missing + "', required 1 bytes (error 9).");
}

TEST(File, BackslashesBecomeSlashes)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    // Only the part after the temporary folder uses backslashes. On Linux they are legal
    // characters in a file name, so without the conversion the open would create one oddly named
    // file in the folder instead of reaching sub/f.bin.
    const std::string withBackslashes = dir.path() + "\\sub\\f.bin";
    CFileWriter w;
    ASSERT_EQ(w.open(name(withBackslashes), false), nullptr);
    EXPECT_EQ(text8(w.getFileName()), dir / "sub/f.bin");
    ASSERT_EQ(w.write("hi", 2), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(readFileText(dir / "sub/f.bin"), "hi");
    // A close clears the stored name, so code that wants to report the name has to fetch it before
    // closing.
    EXPECT_TRUE(w.getFileName().isEmpty());
}

TEST(File, StandardStreamsAreNeverClosed)
{
    // Each case pairs the special name passed to open with the descriptor it must select and the
    // name the writer then reports.
    struct Case
    {
        const char* name;
        int fd;
        const char* stored;
    };
    for (const Case& c : {Case{"*", 1, "stdout"}, Case{"*e", 2, "stderr"}})
    {
        SCOPED_TRACE(c.name);
        {
            CFileWriter w;
            ASSERT_EQ(w.open(CString(c.name), false), nullptr);
            EXPECT_EQ(w.getDescriptor(), c.fd);
            EXPECT_EQ(text8(w.getFileName()), c.stored);
            EXPECT_TRUE(w.isWritable());
            // A write of zero bytes exercises the call without putting anything into the test's
            // own output.
            ASSERT_EQ(w.write("", 0), nullptr);
            ASSERT_EQ(w.close(), nullptr);
            EXPECT_TRUE(descriptorOpen(c.fd));
            // The writer is opened again, this time for appending, and left open on purpose, so
            // that the end of the scope tests the destructor and not close.
            ASSERT_EQ(w.open(CString(c.name), true), nullptr);
        }
        EXPECT_TRUE(descriptorOpen(c.fd)) << "the destructor leaves it open too";
    }
    {
        // The same "*" that selects standard output for a writer selects standard input for a
        // reader.
        CFileReader r;
        ASSERT_EQ(r.open(CString("*"), false), nullptr);
        EXPECT_EQ(r.getDescriptor(), 0);
        EXPECT_EQ(text8(r.getFileName()), "stdin");
    }
    EXPECT_TRUE(descriptorOpen(0));
}

TEST(File, RewritingReplacesAndAppendingExtends)
{
    TempDir dir;
    const std::string path = dir / "items";
    writeFileText(path, "old contents");
    ::chmod(path.c_str(), 0600);
    {
        CFileWriter w;
        ASSERT_EQ(w.open(name(path), false), nullptr);
        ASSERT_EQ(w.write("new", 3), nullptr);
        // Until the close the new bytes are in a separate temporary file, so anyone who opens the
        // path meanwhile reads the old contents in full.
        EXPECT_EQ(readFileText(path), "old contents") << "the old file stays whole until the writer closes";
        // The size asked of the writer is that of the file being written, 3 bytes, and not the 12
        // bytes still found under the path.
        int64_t size = 0;
        ASSERT_EQ(w.getSize(size), nullptr);
        EXPECT_EQ(size, 3);
        ASSERT_EQ(w.flush(), nullptr);
        ASSERT_EQ(w.close(), nullptr);
    }
    EXPECT_EQ(readFileText(path), "new");
    struct stat st = {};
    // The rewrite puts a new file in place of the old one, so the mode has to be carried over:
    // 0600 was set above and must come back. Masking with 0777 drops the file type bits that
    // st_mode also holds.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced file keeps its permissions";

    CFileWriter a;
    // Appending keeps what is there: "new" followed by the 9 bytes of " and more".
    ASSERT_EQ(a.open(name(path), true), nullptr);
    ASSERT_EQ(a.write(" and more", 9), nullptr);
    ASSERT_EQ(a.close(), nullptr);
    EXPECT_EQ(readFileText(path), "new and more");

    // An open for rewriting followed directly by a close is a complete rewrite with no bytes, so
    // the 12 bytes now in the file are replaced by none.
    CFileWriter empty;
    ASSERT_EQ(empty.open(name(path), false), nullptr);
    ASSERT_EQ(empty.close(), nullptr);
    EXPECT_EQ(readFileText(path), "") << "rewriting without writing leaves an empty file";
    EXPECT_EQ(entryCount(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(File, FailedOrDiscardedRewriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string path = dir / "items";
    writeFileText(path, "old");
    // Only an explicit, successful close replaces the old file.
    struct Ending
    {
        // The text labels the case in a failure report, and the function ends the writer's work in
        // its own way after a first write has succeeded.
        const char* what;
        std::function<void(CFileWriter&)> end;
    };
    const Ending endings[] = {
        {"discarded", [](CFileWriter& w) { ASSERT_EQ(w.discard(), nullptr); }},
        {"failed write, then closed",
         [&](CFileWriter& w) {
             // Every write to /dev/full fails with ENOSPC, which is error 28. Putting it under the
             // writer's own descriptor number with dup2 makes the next write fail although the
             // earlier one went through, and the writer still believes it has its temporary file.
             const int full = ::open("/dev/full", O_WRONLY);
             ASSERT_GE(full, 0);
             ASSERT_GE(::dup2(full, w.getDescriptor()), 0);
             ::close(full);
             EXPECT_EQ(message(w.write("x", 1)), "Unable to write to file '" + path + "' (error 28).");
             // The error was already handed out by the write, and the close does not repeat it. A
             // null result here therefore does not mean that the file was replaced; a caller has
             // to heed the result of each write.
             EXPECT_EQ(w.close(), nullptr);
         }},
        {"dropped without close", [](CFileWriter&) {}},
        {"dropped by an exception", [](CFileWriter&) { throw std::bad_alloc(); }},
    };
    for (const Ending& e : endings)
    {
        SCOPED_TRACE(e.what);
        // The try block is there for the case that throws. Unwinding destroys the writer before
        // the handler is entered, so in every case the checks below run after the writer is gone.
        try
        {
            CFileWriter w;
            ASSERT_EQ(w.open(name(path), false), nullptr);
            ASSERT_EQ(w.write("partial", 7), nullptr);
            e.end(w);
        }
        catch (const std::bad_alloc&)
        {
        }
        EXPECT_EQ(readFileText(path), "old");
        EXPECT_EQ(entryCount(dir.path()), 1u) << "the temporary file is removed";
    }

    // A close whose unlock fails still closes the descriptor, removes the temporary file and keeps the old one.
    CFileWriter w;
    ASSERT_EQ(w.open(name(path), false), nullptr);
    bool locked = false;
    // The lock has to be held, or the close would have nothing to unlock and the failure prepared
    // below could not occur.
    ASSERT_EQ(w.lock(locked), nullptr);
    ASSERT_TRUE(locked);
    ASSERT_EQ(w.write("new", 3), nullptr);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The number is noted before the close, since the test later asks the system itself whether
    // that descriptor is still open.
    const int fd = w.getDescriptor();
    // The descriptor now refers to a pipe, which cannot be locked or unlocked like a file. Both
    // original ends are closed next, so the writer's number is the one remaining reference to the
    // pipe.
    ASSERT_GE(::dup2(pipeEnds[1], fd), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_NE(message(w.close()), "");
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_EQ(readFileText(path), "old");
    EXPECT_EQ(entryCount(dir.path()), 1u);

    // A writer on something other than a regular file writes to it in place.
    CFileWriter dev;
    // Replacing the file by a rename would be wrong here, as it would put a regular file where the
    // device was. The check at the end confirms that /dev/null is still a character device.
    ASSERT_EQ(dev.open(CString("/dev/null"), false), nullptr);
    ASSERT_EQ(dev.write("x", 1), nullptr);
    ASSERT_EQ(dev.close(), nullptr);
    struct stat st = {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(File, RewriteThroughALinkReplacesItsTarget)
{
    TempDir dir;
    writeFileText(dir / "real", "old");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    CFileWriter w;
    ASSERT_EQ(w.open(name(dir / "link"), false), nullptr);
    ASSERT_EQ(w.write("new", 3), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    // A rename onto the path as given would replace the link itself and leave "real" with its old
    // text. Both checks are needed: the link is still a link, and the new text is in the file it
    // points to.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(readFileText(dir / "real"), "new");
}

// A writer does not follow another user's link in a folder that others may write (it could name any file of
// this user's): the open fails naming the link, and the file it names is untouched; this user's own link there
// is followed. (Links were followed whoever made them.)
TEST(File, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    TempDir dir;
    const std::string shared = dir / "shared";
    std::filesystem::create_directories(shared);
    // Mode 01777 is that of a shared folder such as /tmp: all may write, and the sticky bit limits
    // who may remove entries. It is set with chmod because the mode given at creation is cut by
    // the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    writeFileText(dir / "private", "mine");
    for (const bool append : {false, true})
    {
        SCOPED_TRACE(append ? "appending" : "rewriting");
        // In the first round there is nothing to remove, which is not an error for this call. In
        // the second it removes the link and not the file the link names.
        std::filesystem::remove(shared + "/theirs");
        std::filesystem::create_symlink(dir / "private", shared + "/theirs");
        // It must be lchown, since chown would follow the link and give the private file away
        // instead of the link.
        ASSERT_EQ(::lchown((shared + "/theirs").c_str(), 4321, 4321), 0);
        CFileWriter w;
        EXPECT_EQ(message(w.open(name(shared + "/theirs"), append)),
                  "Unable to open file '" + shared + "/theirs' for " + (append ? "appending" : "rewriting") + ": '" +
                      shared + "/theirs' is a link of another user's (user id 4321) in a folder that others may "
                      "write; it is not followed.");
        EXPECT_FALSE(w.isOpen());
        EXPECT_EQ(readFileText(dir / "private"), "mine");
        // The two entries are "shared" and "private". A third would be a temporary file made
        // beside the link's target.
        EXPECT_EQ(entryCount(dir.path()), 2u);
    }
    // User 0 is the one running the test, so the same link in the same folder now counts as its
    // own. Only the owner has changed, which shows that the owner decided the refusal.
    ASSERT_EQ(::lchown((shared + "/theirs").c_str(), 0, 0), 0);
    CFileWriter w;
    ASSERT_EQ(w.open(name(shared + "/theirs"), false), nullptr);
    ASSERT_EQ(w.write("new", 3), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(readFileText(dir / "private"), "new");
}

// Until it has its new name a rewrite's temporary file stays open, and so locked: a writer that removes what
// killed saves left beside the file (one let in while the file's lock was broken) leaves it alone.
TEST(File, ARewriteHoldsItsTemporaryFileUntilItHasItsNewName)
{
    TempDir dir;
    const std::string path = dir / "items";
    writeFileText(path, "old");
    // The hook is a lambda without captures, so what it shares with the test has static storage.
    // Both values are set again below because statics survive when the test is repeated in one
    // process.
    static std::string folder;
    static bool removed;
    folder = dir.path();
    removed = false;
    ulm::SRewriteHooks hooks;
    hooks.beforeRename = [](const char* temp) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The hook plays the other writer, at the moment when the temporary file is complete but
        // not yet renamed. The function takes an open folder and a bare name, so the part after
        // the last slash is passed: "/tmp/d/x" gives "x".
        removed = ulm::removeAbandonedRewriteTemp(fd, std::strrchr(temp, '/') + 1);
        ::close(fd);
    };
    // The hooks are installed before the writer is created and so are taken away after it is
    // destroyed, which covers whatever the writer does in its destructor.
    RewriteHooksSet set(hooks);
    CFileWriter w;
    ASSERT_EQ(w.open(name(path), false), nullptr);
    ASSERT_EQ(w.write("new", 3), nullptr);
    EXPECT_EQ(message(w.close()), "");
    EXPECT_FALSE(removed);
    EXPECT_EQ(readFileText(path), "new");
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

// A rewrite is done only once its new name is on the disk: the folder that holds the file is synced (through a
// link, the target's folder and the link's), and a sync that fails fails the rewrite.
TEST(File, ARewriteSyncsItsFolderBeforeItIsDone)
{
    TempDir dir;
    // The paths are later compared with what the system reports for an open descriptor, which has
    // all links resolved. The root is resolved first so that a temporary folder reached through a
    // link does not make them differ.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(root + "/settings");
    std::filesystem::create_directories(root + "/dotfiles");
    writeFileText(root + "/settings/plain", "old");
    writeFileText(root + "/dotfiles/real", "old");
    std::filesystem::create_symlink(root + "/dotfiles/real", root + "/settings/linked");
    static std::vector<std::string> synced;
    static int failure;
    ulm::SRewriteHooks hooks;
    hooks.syncFolder = [](int fd) {
        // The hook gets nothing but a descriptor, so the folder's path is looked up from it. The
        // calls are recorded in order, and that order is part of what is compared.
        synced.push_back(openPath(fd));
        // The result stands for the outcome of the sync: 0 for success, otherwise an errno value.
        // EIO is 5, the number expected in the message and from getLastErrno.
        return failure;
    };
    RewriteHooksSet set(hooks);
    struct Case
    {
        const char* file;
        int failure;
        std::vector<std::string> synced;
        std::string error;
    };
    // A plain file needs one folder synced. For the link the target's folder comes first, since
    // the new file got its name there, and the folder holding the link follows.
    const Case cases[] = {
        {"settings/plain", 0, {root + "/settings"}, ""},
        {"settings/linked", 0, {root + "/dotfiles", root + "/settings"}, ""},
        {"settings/plain", EIO, {root + "/settings"},
         "Unable to sync the folder of file '" + root + "/settings/plain' to the disk (error 5)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        synced.clear();
        failure = c.failure;
        CFileWriter w;
        ASSERT_EQ(w.open(name(root + "/" + c.file), false), nullptr);
        ASSERT_EQ(w.write("new", 3), nullptr);
        EXPECT_EQ(message(w.close()), c.error);
        EXPECT_EQ(w.getLastErrno(), c.failure);
        EXPECT_EQ(synced, c.synced);
        EXPECT_EQ(readFileText(root + "/" + c.file), "new");
    }
}

TEST(File, TruncateAndInherit)
{
    TempDir dir;
    const std::string path = dir / "list.txt";
    writeFileText(path, "0123456789");
    CFileReader ro;
    // The second argument of open asks for write access. Without it the reader refuses to
    // truncate, and it cannot be inherited by a writer either.
    ASSERT_EQ(ro.open(name(path), false), nullptr);
    EXPECT_EQ(message(ro.truncate()), "Unable to truncate file '" + path + "' - file is not writable.");

    CFileWriter taker;
    EXPECT_EQ(message(taker.inherit(ro)), "Unable to inherit file '" + path + "' - file is not writable.");
    CFileReader closed;
    EXPECT_EQ(message(taker.inherit(closed)), "Unable to inherit file - file not open.");

    CFileReader rw;
    ASSERT_EQ(rw.open(name(path), true), nullptr);
    // truncate cuts at the current position, so 4 leaves the bytes 0 to 3, "0123".
    ASSERT_EQ(rw.setPosition(4), nullptr);
    ASSERT_EQ(rw.truncate(), nullptr);
    EXPECT_EQ(readFileText(path), "0123");

    bool locked = false;
    ASSERT_EQ(rw.lock(locked), nullptr);
    ASSERT_TRUE(locked);
    const int fd = rw.getDescriptor();
    // Inheriting moves the open file instead of opening it again: the descriptor, the lock and the
    // name go to the writer, and the reader is left with -1 and no name. Opening the path anew and
    // closing the old descriptor would lose the lock in between.
    ASSERT_EQ(taker.inherit(rw), nullptr);
    EXPECT_EQ(taker.getDescriptor(), fd);
    EXPECT_TRUE(taker.isLocked());
    EXPECT_TRUE(taker.isWritable());
    EXPECT_EQ(text8(taker.getFileName()), path);
    EXPECT_EQ(rw.getDescriptor(), -1);
    EXPECT_TRUE(rw.getFileName().isEmpty());
    // The reader stood at 4, at the end of the cut file, but the writer starts at 0. Nothing is
    // cut off on taking over, so writing "ab" replaces "01" and "23" remains.
    int64_t pos = -1;
    ASSERT_EQ(taker.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 0);
    ASSERT_EQ(taker.write("ab", 2), nullptr);
    ASSERT_EQ(taker.close(), nullptr);
    EXPECT_EQ(readFileText(path), "ab23");
    EXPECT_FALSE(descriptorOpen(fd));
}

TEST(File, ClosingTwiceAndReopening)
{
    TempDir dir;
    writeFileText(dir / "a", "A");
    writeFileText(dir / "b", "B");
    CFileReader r;
    // Closing a reader that was never opened is allowed and reports no error.
    EXPECT_EQ(r.close(), nullptr);
    ASSERT_EQ(r.open(name(dir / "a"), false), nullptr);
    const int first = r.getDescriptor();
    ASSERT_EQ(r.open(name(dir / "b"), false), nullptr) << "open closes what was open";
    // The system hands out the lowest free number, so the second file may well get the first
    // one's. Either the numbers are equal, which needs the first to have been closed, or the first
    // number is no longer open.
    EXPECT_TRUE(first == r.getDescriptor() || !descriptorOpen(first));
    char c = 0;
    ASSERT_EQ(r.read(&c, 1), nullptr);
    EXPECT_EQ(c, 'B');
    EXPECT_EQ(r.close(), nullptr);
    EXPECT_EQ(r.close(), nullptr);
    EXPECT_TRUE(r.getFileName().isEmpty());
}

TEST(File, SkipOnAPipeReadsTheBytes)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
    ::close(fds[1]);
    // Standard input is borrowed for the test: a copy is kept here, the pipe takes its place as
    // descriptor 0, and the copy is put back at the end. The write end is already closed, so
    // reading too far would meet the end of the data instead of waiting forever.
    const int saved = ::dup(0);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    ::close(fds[0]);
    {
        CFileReader r;
        ASSERT_EQ(r.open(CString("*"), false), nullptr);
        // A pipe has no size, so the number of bytes left is unknown, which -1 stands for.
        EXPECT_EQ(r.bytesLeft(), -1);
        // A pipe cannot seek either, so the skip has to consume "ab" by reading. The next read
        // then starts at "c".
        ASSERT_EQ(r.skip(2), nullptr);
        char buf[4] = {};
        ASSERT_EQ(r.read(buf, 4), nullptr);
        EXPECT_EQ(std::string(buf, 4), "cdef");
    }
    ASSERT_EQ(::dup2(saved, 0), 0);
    ::close(saved);
}

TEST(File, CountsReadFromAFileAreCheckedAgainstItsSize)
{
    TempDir dir;
    // The first four bytes are a little-endian length of 0xFFFFFFF0, or 4294967280, with only 3
    // bytes behind it. The literal is split because a, b and c are hex digits and would be taken
    // into the last escape. The length 7 is passed so that it does not depend on a terminator.
    writeFileText(dir / "lying.bin", std::string("\xF0\xFF\xFF\xFF"
                                        "abc",
                                        7));
    CFileReader r;
    ASSERT_EQ(r.open(name(dir / "lying.bin"), false), nullptr);
    ulm::CByteBuffer block;
    EXPECT_EQ(message(r.readBlock(block)), "Block length 4294967280 exceeds the 3 bytes left in the stream.");
    EXPECT_EQ(block.size(), 0u);
    // The failed block read has already consumed the length, so the position goes back to 0 to let
    // readString meet the same four bytes.
    ASSERT_EQ(r.setPosition(0), nullptr);
    CString s;
    EXPECT_EQ(message(r.readString(s)), "String length 4294967280 too long in readString().");
}
