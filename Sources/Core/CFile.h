// Files: byte streams over POSIX descriptors with an advisory whole-file lock between processes.
//
// Names have their backslashes turned into "/". The name "*" opens standard input (reader) or standard output
// (writer), "*e" standard error (writer); descriptors 0, 1 and 2 are never closed.
//
// A writer that rewrites a regular file (or creates one) writes to a temporary file in the same folder, which
// an explicit, successful close renames over the old file, while it is still open and locked, and syncs the
// folder (a close that reports success leaves the new file on the disk); after a failed write, with discard, or
// when the writer is destroyed without close, the old file stays untouched. Through a symbolic link it is the file the
// link names that is rewritten (or made, for a link to nothing yet), beside itself, and the link stays; another
// user's link in a folder others may write is not followed (followLinks) and the open fails. Anything else (a
// device, a pipe) is written in place; a pipe that nobody reads is an error, never a wait.
#pragma once

#include <cstdint>
#include <functional>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace ulm
{

class CFileBase : public virtual CPosStream
{
public:
    CFileBase() noexcept = default;
    // Discards (a rewriting writer keeps the old file); an error of that is logged and dropped.
    ~CFileBase() override;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;

    CError* getPosition(int64_t& out) override;
    // A negative position or one past the end of the file is an error.
    CError* setPosition(int64_t position) override;
    // The position is unchanged afterwards.
    CError* getSize(int64_t& out) override;

    // One attempt at the whole-file lock; a lock held elsewhere gives locked false and no error. The position
    // is unchanged afterwards. The descriptor must be open for writing.
    CError* lock(bool& locked);
    // Attempts until the lock is held or waitMs is over (a timeout error), polling every pollMs (0: yield).
    // waitMs 0 is one attempt; below 0 waits without limit.
    CError* lock(bool& locked, double waitMs, int32_t pollMs);
    // Cuts the file at the current position.
    CError* truncate();
    // Takes over the open, writable descriptor of other, with its lock and name; other ends closed.
    CError* inherit(CFileBase& other);
    // Releases the lock, closes the descriptor (never 0, 1 or 2) and empties the name. A rewriting writer
    // replaces its file here, unless a write or the unlock failed. The descriptor is closed also on failure.
    CError* close();
    // The same; a rewriting writer asks beforeReplace once the new contents are on the disk, just before it
    // replaces its file, and keeps the old file when that returns an error (which close returns). A folder that
    // cannot be synced after the rename is an error too, though the file was replaced.
    CError* close(const std::function<CError*()>& beforeReplace);
    // Closes without replacing the file a rewriting writer was writing; the old contents stay.
    CError* discard();

    // The errno of the last failure of a system call (0 before any): callers that word an error themselves.
    int getLastErrno() const noexcept { return m_lastErrno; }

    bool isOpen() const noexcept { return m_fd >= 0; }
    int getDescriptor() const noexcept { return m_fd; }
    const CString& getFileName() const noexcept { return m_name; }
    bool isWritable() const noexcept { return m_writable; }
    bool isLocked() const noexcept { return m_locked; }

protected:
    // The name as stored: backslashes turned into "/".
    void storeName(const CString& name);
    // Puts the temporary file open as fd in the target's place once it is on the disk and beforeReplace agrees,
    // then syncs the folders whose entries changed (the target's, and the link's when the name is a link);
    // the temporary file is removed when it does not take the target's place.
    CError* replaceTarget(int fd, const std::function<CError*()>& beforeReplace);

    int m_fd = -1;
    CString m_name;
    bool m_writable = false;
    bool m_locked = false;
    int m_lastErrno = 0;
    // Rewriting: a write failed, so close keeps the old file.
    bool m_failed = false;
    // Rewriting: the temporary file and the file it replaces at close, NUL-terminated UTF-8; empty otherwise.
    CByteBuffer m_tempPath;
    CByteBuffer m_targetPath;
};

class CFileReader : public CCheckedObject, public CPosInputStream, public CFileBase
{
public:
    CFileReader() noexcept = default;

    // Read-only, or read-write and created when missing (permissions 0644).
    CError* open(const CString& name, bool readWrite);
    // Reads from fd, a descriptor open for reading, which it now owns; name is what errors call it.
    void adopt(int fd, const CString& name);
    // One relative seek; on a pipe the bytes are read and dropped.
    CError* skip(uint32_t count) override;
    // Exactly count bytes; fewer before the end of the file is ReadBeyondEnd.
    CError* read(void* buffer, uint32_t count) override;
    // One read of up to count bytes; count becomes the number read, 0 at the end.
    CError* readSome(void* buffer, uint32_t& count) override;
    int64_t bytesLeft() override;
};

class CFileWriter : public CCheckedObject, public CPosOutputStream, public CFileBase
{
public:
    CFileWriter() noexcept = default;

    // Appending, or rewriting (the file is emptied, or replaced at close, see above); created when missing
    // with permissions 0644 (less the umask). A rewrite keeps the mode of a file of this user's.
    CError* open(const CString& name, bool append);
    CError* write(const void* buffer, uint32_t count) override;
    // Forces the written bytes to the disk.
    CError* flush();
};

// The temporary files of rewrites of the file whose name is targetName: that name, "." and 8 lower-case
// hexadecimal digits, then ".tmp". A rewrite that is killed leaves one behind.
bool isRewriteTempName(const char* fileName, const char* targetName) noexcept;
// Makes a fresh temporary file of that form beside target (a NUL-terminated name in the folder open as folderFd,
// or a path with AT_FDCWD), exclusively, open for writing, readable by this user alone: the caller gives it its
// mode. tempName receives its name in the same form as target. -1 with errno set when none could be made. While
// the descriptor is open the file is locked (flock, exclusive), so that one whose writer died can be told from
// one being written.
int createRewriteTemp(int folderFd, const char* target, CByteBuffer& tempName);
// The mode of a new file: 0644 less the umask (0600 where the umask cannot be told).
unsigned newFileMode() noexcept;
// Removes the temporary file name in the folder open as folderFd when it is a regular file that no writer holds;
// true when it was removed.
bool removeAbandonedRewriteTemp(int folderFd, const char* name) noexcept;
// Makes a fresh folder of the temporary form beside target in the folder open as folderFd (a NUL-terminated
// name), exclusively, this user's alone (0700 whatever the umask): for a rewrite's temporary file where other
// users may write the target's folder, so that none of them can rename or exchange it. folderName receives its
// name. Open for reading, and locked (flock, exclusive) while the descriptor is open; -1 with errno set when none
// could be made.
int createRewriteTempFolder(int folderFd, const char* target, CByteBuffer& folderName);
// Removes the folder name of that form in the folder open as folderFd, with the temporary files of target in it,
// when it is this user's and no writer holds it (nor a file in it); true when it was removed.
bool removeAbandonedRewriteFolder(int folderFd, const char* name, const char* target) noexcept;
// Gives the folder held by handle (any descriptor of it, one opened only as a path included) mode: 0, or the
// errno of the failure.
int giveFolderMode(int handle, unsigned mode) noexcept;

// Where a name leads through symbolic links.
struct SLinkWalk
{
    // NUL-terminated: the name the last link names (one that does not exist included), or the path itself when
    // it is no link.
    CByteBuffer target;
    // NUL-terminated: the link that was not followed, when one was refused; owner is its owner's user id.
    CByteBuffer refused;
    uint32_t owner = 0;
    // The path itself is a link.
    bool linked = false;
};
// Follows the links from path, a NUL-terminated system path (at most 40, as the system does), each one's target
// taken relative to its folder. In a folder that users other than this one may write (its group or others may
// write it, or it is another user's), a link is followed only when this user or root owns it: another user's
// link there could point a write of this user's at any file of theirs (the kernel guards sticky folders alike,
// but not a walk made here). 0, or EACCES for a link refused (walk.refused names it), ELOOP past 40 links, else
// the errno of a failed look. A name that is missing ends the walk as its target.
int followLinks(const CByteBuffer& path, SLinkWalk& walk);

// Points inside a rewrite where tests (and trials of killed and paused saves) step in; process-wide, null for
// none. Set them while no rewrite runs; the hooks must outlive their use.
struct SRewriteHooks
{
    // Runs once the new contents are on the disk and checked, just before they take the old file's place;
    // tempPath is the temporary file's.
    void (*beforeRename)(const char* tempPath) = nullptr;
    // Stands in for fsync of a folder: 0, or the errno of the failure.
    int (*syncFolder)(int folderFd) = nullptr;
    // Runs as soon as a file a rewrite or a kept copy makes is created, before its mode is set or anything is
    // written to it: name in the folder open as folderFd (or a path with AT_FDCWD).
    void (*created)(int folderFd, const char* name) = nullptr;
};
void setRewriteHooks(const SRewriteHooks* hooks) noexcept;
const SRewriteHooks* rewriteHooks() noexcept;

} // namespace ulm
