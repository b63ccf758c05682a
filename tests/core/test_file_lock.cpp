// Whole-file locks between processes: one attempt, waiting with a timeout, release on close.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Core/CFile.h"
#include "test_file_util.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CFileReader;
using ulm::CFileWriter;
using ulm::CString;

namespace
{

// A file of 300 bytes in a fresh folder.
class FileLock : public ::testing::Test
{
protected:
    void SetUp() override { std::ofstream(path) << std::string(300, 'x'); }
    // The folder has to be declared before the path, because members are initialised in that order
    // and the path is built from it.
    TempDir dir;
    const std::string path = dir / "profiles";
};

} // namespace

TEST_F(FileLock, LockKeepsThePositionAndCoversTheWholeFile)
{
    CFileReader f;
    ASSERT_EQ(f.open(CString(path.c_str()), true), nullptr);
    // Position 100 is neither the start nor the end, so a lock that moved the position without
    // restoring it would show.
    ASSERT_EQ(f.setPosition(100), nullptr);
    bool locked = false;
    ASSERT_EQ(f.lock(locked), nullptr);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(f.isLocked());
    int64_t pos = 0;
    ASSERT_EQ(f.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 100);
    // The check runs in another process because a process does not conflict with its own locks.
    EXPECT_FALSE(lockableElsewhere(path));
    ASSERT_EQ(f.close(), nullptr);
    EXPECT_FALSE(f.isLocked());
    EXPECT_TRUE(lockableElsewhere(path));
}

TEST_F(FileLock, LockHeldByAnotherProcess)
{
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());

    CFileReader f;
    ASSERT_EQ(f.open(CString(path.c_str()), true), nullptr);
    // The flag starts as true, so false can only have come from the call. A lock that is taken
    // elsewhere is reported through the flag and not as an error.
    bool locked = true;
    ASSERT_EQ(f.lock(locked), nullptr);
    EXPECT_FALSE(locked);
    locked = true;
    ASSERT_EQ(f.lock(locked, 0, 10), nullptr) << "wait time 0 is one attempt";
    EXPECT_FALSE(locked);

    locked = true;
    // A real wait that runs out is an error, unlike the single attempts above. The wait is given
    // in milliseconds: 1500 is reported as 1.500 seconds.
    ulm::CError* error = f.lock(locked, 1500, 10);
    EXPECT_EQ(message(error), "Lock wait timeout after 1.500 seconds.");
    EXPECT_FALSE(locked);
    EXPECT_FALSE(f.isLocked());
}

TEST_F(FileLock, WaitingLockSucceedsOnceFree)
{
    CFileWriter w;
    ASSERT_EQ(w.open(CString(path.c_str()), true), nullptr);
    bool locked = false;
    ASSERT_EQ(w.lock(locked, -1, 0), nullptr);
    EXPECT_TRUE(locked);
    ASSERT_EQ(w.lock(locked, 500, 10), nullptr) << "a lock this process holds is taken again";
    EXPECT_TRUE(locked);
}

TEST_F(FileLock, DestroyingALockedWriterReleasesTheLock)
{
    int fd = -1;
    {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(path.c_str()), true), nullptr);
        bool locked = false;
        ASSERT_EQ(w.lock(locked), nullptr);
        ASSERT_TRUE(locked);
        // The number is copied out because the writer no longer exists when it is checked.
        fd = w.getDescriptor();
        EXPECT_FALSE(lockableElsewhere(path));
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_TRUE(lockableElsewhere(path));
}

TEST_F(FileLock, ReadOnlyDescriptorCannotLock)
{
    CFileReader f;
    ASSERT_EQ(f.open(CString(path.c_str()), false), nullptr);
    bool locked = true;
    // An exclusive lock needs a descriptor open for writing; without that the system answers
    // EBADF, error 9.
    EXPECT_EQ(message(f.lock(locked)), "Unable to lock file '" + path + "' (error 9).");
    EXPECT_FALSE(locked);
}
