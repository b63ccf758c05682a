#include "Core/CFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/CError.h"
#include "Platform/Clock.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CFile";
constexpr int kLastStandardDescriptor = 2;

std::atomic<const SRewriteHooks*> g_rewriteHooks{nullptr};

CString num(int64_t value)
{
    return CString::fromInt(value);
}

const char* pathOf(const CByteBuffer& utf8)
{
    return reinterpret_cast<const char*>(utf8.data());
}

// "1.500" for 1500 ms: the wait to the nearest millisecond, as seconds with three decimals.
CString secondsText(double waitMs)
{
    const long long ms = std::llround(waitMs);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return CString(text);
}

void pause(int32_t pollMs)
{
    if (pollMs > 0)
        ::usleep(useconds_t(pollMs) * 1000u);
    else
        ::sched_yield();
}

constexpr int kMaxLinks = 40;

// Whether the link with status st, in folder (a path ending in "/", or empty for the working folder), may be
// followed: this user's or root's, or in a folder nobody else may write (only root could have put it there).
bool isTrustedLink(const struct stat& st, const std::string& folder)
{
    const uid_t me = ::geteuid();
    if (st.st_uid == me || st.st_uid == 0) return true;
    struct stat dir;
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
    const bool othersMayWrite = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != me && dir.st_uid != 0);
    return !othersMayWrite;
}

void setText(CByteBuffer& out, const std::string& text)
{
    out.assign(text.c_str(), uint32_t(text.size() + 1));
}

// Where a write of path goes: 0 with target (path, or the name its links lead to) and, when something is there,
// exists and st; else the errno that refuses it (a link not to be followed, a loop).
int writeTarget(const CByteBuffer& path, CByteBuffer& target, struct stat& st, bool& exists, SLinkWalk& walk)
{
    exists = false;
    if (const int e = followLinks(path, walk)) return e;
    target = walk.target;
    if (::lstat(pathOf(target), &st) == 0)
        exists = true;
    else if (errno != ENOENT)
        return errno;
    return 0;
}

// Syncs the folder that holds the file at path (NUL-terminated), unless it is the folder done names (which then
// names this one): 0, or the errno of the failure.
int syncFolderOf(const char* path, struct stat& done)
{
    const char* slash = std::strrchr(path, '/');
    const std::string folder = !slash          ? std::string(".")
                               : slash == path ? std::string("/")
                                               : std::string(path, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    // A folder that may be written but not read cannot be opened to be synced: nothing more can be done for it.
    if (fd < 0) return errno == EACCES ? 0 : errno;
    struct stat st;
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!(done.st_ino != 0 && st.st_dev == done.st_dev && st.st_ino == done.st_ino))
    {
        const SRewriteHooks* hooks = g_rewriteHooks.load(std::memory_order_acquire);
        e = hooks && hooks->syncFolder ? hooks->syncFolder(fd) : ::fsync(fd) == 0 ? 0 : errno;
        // A file system that keeps its folders its own way does not sync them.
        if (e == EINVAL || e == EOPNOTSUPP) e = 0;
        done = st;
    }
    ::close(fd);
    return e;
}

} // namespace

int followLinks(const CByteBuffer& path, SLinkWalk& walk)
{
    walk = SLinkWalk();
    std::string at(pathOf(path));
    for (int hops = 0;; ++hops)
    {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
        {
            if (errno != ENOENT) return errno;
            break;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinks) return ELOOP;
        const size_t slash = at.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : at.substr(0, slash + 1);
        // The link whose owner is checked is the one read: through one handle, as a link exchanged for another
        // between two looks at its path would be followed unchecked.
        const int link = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link < 0) return errno;
        char named[PATH_MAX];
        ssize_t n = -1;
        int e = 0;
        if (::fstat(link, &st) != 0)
            e = errno;
        else if (!S_ISLNK(st.st_mode))
        {
            ::close(link);
            break;
        }
        else if (!isTrustedLink(st, folder))
        {
            setText(walk.refused, at);
            walk.owner = uint32_t(st.st_uid);
            e = EACCES;
        }
        else if ((n = ::readlinkat(link, "", named, sizeof named)) < 0)
            e = errno;
        ::close(link);
        if (e) return e;
        if (size_t(n) >= sizeof named) return ENAMETOOLONG;
        at = named[0] == '/' ? std::string(named, size_t(n)) : folder + std::string(named, size_t(n));
        if (hops == 0) walk.linked = true;
    }
    setText(walk.target, at);
    return 0;
}

void setRewriteHooks(const SRewriteHooks* hooks) noexcept
{
    g_rewriteHooks.store(hooks, std::memory_order_release);
}

const SRewriteHooks* rewriteHooks() noexcept
{
    return g_rewriteHooks.load(std::memory_order_acquire);
}

unsigned newFileMode() noexcept
{
    // Read rather than set and put back: umask() would change it for every thread meanwhile.
    unsigned mask = 077;
    if (FILE* status = std::fopen("/proc/self/status", "re"))
    {
        char line[128];
        while (std::fgets(line, sizeof line, status))
        {
            unsigned found = 0;
            if (std::sscanf(line, "Umask: %o", &found) == 1)
            {
                mask = found;
                break;
            }
        }
        std::fclose(status);
    }
    return 0644u & ~mask;
}

bool isRewriteTempName(const char* fileName, const char* targetName) noexcept
{
    constexpr size_t kHexDigits = 8;
    const size_t n = std::strlen(targetName);
    if (std::strncmp(fileName, targetName, n) != 0 || fileName[n] != '.') return false;
    const char* hex = fileName + n + 1;
    for (size_t i = 0; i < kHexDigits; ++i)
        if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f'))) return false;
    return std::strcmp(hex + kHexDigits, ".tmp") == 0;
}

namespace
{

// A fresh name of the temporary form for target (see isRewriteTempName), in the same form as target.
void freshTempName(const char* target, CByteBuffer& tempName)
{
    static std::atomic<uint32_t> counter{0};
    const size_t len = std::strlen(target);
    const uint64_t seed = platform::monotonicRawNanos() ^ (uint64_t(::getpid()) << 32) ^
                          counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    char suffix[24];
    const int n = std::snprintf(suffix, sizeof suffix, ".%08x.tmp", uint32_t(seed ^ (seed >> 32)));
    tempName.setSize(uint32_t(len + size_t(n) + 1));
    std::memcpy(tempName.data(), target, len);
    std::memcpy(tempName.data() + len, suffix, size_t(n) + 1);
}

// Whether the descriptor fd, just made under a temporary name, is locked for its maker: a writer cleaning up
// after killed saves may have opened it in the instant before, taken it for one of theirs and removed it (then
// another name is to be taken). Where nothing can be locked it stays unlocked.
bool lockedAsMade(int fd)
{
    struct stat st;
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno != EWOULDBLOCK : ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

} // namespace

int createRewriteTemp(int folderFd, const char* target, CByteBuffer& tempPath)
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        freshTempName(target, tempPath);
        // Nobody else may open it, not even in the instant before the caller gives it its mode: through a
        // descriptor taken then, the whole new file could be read once it is written.
        const int fd =
            ::openat(folderFd, pathOf(tempPath), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno != EEXIST) return -1;
            continue;
        }
        if (const SRewriteHooks* hooks = rewriteHooks(); hooks && hooks->created)
            hooks->created(folderFd, pathOf(tempPath));
        if (lockedAsMade(fd)) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

int giveFolderMode(int handle, unsigned mode) noexcept
{
    // The folder the handle holds, whatever its name leads to now; a handle that cannot read is enough.
    char held[48];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", handle);
    if (::chmod(held, mode_t(mode)) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc: through a descriptor that reads it, where the umask left it readable.
    const int fd = ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

int createRewriteTempFolder(int folderFd, const char* target, CByteBuffer& folderName)
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        freshTempName(target, folderName);
        if (::mkdirat(folderFd, pathOf(folderName), 0700) != 0)
        {
            if (errno != EEXIST) return -1;
            continue;
        }
        // The umask may have taken the owner's bits: given them through a handle of what was made.
        const int handle = ::openat(folderFd, pathOf(folderName), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        int e = handle < 0 ? errno : ::fstat(handle, &st) != 0 ? errno : st.st_uid != ::geteuid() ? EEXIST : 0;
        // Something else under the name just made (another user exchanged it): another name.
        if (e == ENOTDIR || e == ENOENT || e == ELOOP) e = EEXIST;
        if (!e) e = giveFolderMode(handle, 0700);
        const int fd = e ? -1 : ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && !e) e = errno;
        if (handle >= 0) ::close(handle);
        if (e == EEXIST) continue;
        if (e)
        {
            ::unlinkat(folderFd, pathOf(folderName), AT_REMOVEDIR);
            errno = e;
            return -1;
        }
        if (lockedAsMade(fd)) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool removeAbandonedRewriteFolder(int folderFd, const char* name, const char* target) noexcept
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // This user's own, and held by no save (as a temporary file, by a shared lock).
    const bool abandoned = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    if (abandoned)
    {
        const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
        if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr)
        {
            while (const dirent* entry = ::readdir(dir))
                if (isRewriteTempName(entry->d_name, target)) removeAbandonedRewriteTemp(fd, entry->d_name);
            ::closedir(dir);
        }
        else if (listed >= 0)
            ::close(listed);
    }
    struct stat now;
    const bool removed = abandoned && ::fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                         now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                         ::unlinkat(folderFd, name, AT_REMOVEDIR) == 0;
    ::close(fd);
    return removed;
}

bool removeAbandonedRewriteTemp(int folderFd, const char* name) noexcept
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A shared lock needs no more than reading, on a network file system too; a writer's exclusive one bars it.
    const bool abandoned =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    // Still the file that was found abandoned: the name may have been given to another since.
    struct stat now;
    const bool same = abandoned && ::fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const bool removed = same && ::unlinkat(folderFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

// --- CFileBase ---

// Only an explicit, successful close replaces the old file: a writer dropped on an early return or an
// exception leaves the old contents.
CFileBase::~CFileBase()
{
    if (CError* error = discard())
    {
        CError::log(error);
        CError::release(error);
    }
}

void CFileBase::storeName(const CString& name)
{
    m_name = CString::replaceChar(name, '\\', '/');
}

CError* CFileBase::getPosition(int64_t& out)
{
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (error %2).", m_name,
            num(e));
    }
    out = position;
    return nullptr;
}

CError* CFileBase::setPosition(int64_t position)
{
    int64_t size = 0;
    if (position != 0)
    {
        if (CError* error = getSize(size)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    if (position < 0 || position > size)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_setPosition_OutOfRange Unable to set file's '%1' position to %2 - "
            "outside the file of %3 bytes.",
            m_name, num(position), num(size));
    }
    if (::lseek(m_fd, off_t(position), SEEK_SET) < 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (error "
            "%3).",
            m_name, num(position), num(e));
    }
    return nullptr;
}

CError* CFileBase::getSize(int64_t& out)
{
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    const off_t end = position < 0 ? -1 : ::lseek(m_fd, 0, SEEK_END);
    if (position < 0 || end < 0 || ::lseek(m_fd, position, SEEK_SET) < 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
                         m_name, num(e));
    }
    out = end;
    return nullptr;
}

CError* CFileBase::lock(bool& locked)
{
    locked = false;
    int64_t position = 0;
    if (CError* error = getPosition(position)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (position > 0)
    {
        if (CError* error = setPosition(0)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    CError* result = nullptr;
    if (::lockf(m_fd, F_TLOCK, 0) == 0)
    {
        m_locked = true;
        locked = true;
    }
    else if (errno != EAGAIN && errno != EACCES)
    {
        const int e = m_lastErrno = errno;
        result = ULM_ERROR(nullptr, kUnit, emptyString(),
                           "@ulmstr_CFileBase_lock_LockError Unable to lock file '%1' (error %2).", m_name,
                           num(e));
    }
    if (position > 0)
    {
        if (CError* error = setPosition(position))
        {
            if (result) CError::release(result);
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        }
    }
    return result;
}

CError* CFileBase::lock(bool& locked, double waitMs, int32_t pollMs)
{
    const uint64_t start = platform::monotonicRawNanos();
    for (;;)
    {
        if (CError* error = lock(locked)) return ULM_ERROR_PASS(error, kUnit, emptyString());
        if (locked || waitMs == 0) return nullptr;
        if (waitMs > 0 && double(platform::monotonicRawNanos() - start) * 1e-9 >= waitMs * 0.001)
        {
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CFileBase_lock Lock wait timeout after %1 seconds.",
                             secondsText(waitMs));
        }
        pause(pollMs);
    }
}

CError* CFileBase::truncate()
{
    if (!m_writable)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not "
            "writable.",
            m_name);
    }
    int64_t position = 0;
    if (CError* error = getPosition(position)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (::ftruncate(m_fd, off_t(position)) != 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (error %2).",
                         m_name, num(e));
    }
    return nullptr;
}

CError* CFileBase::inherit(CFileBase& other)
{
    if (other.m_fd < 0)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
    }
    if (!other.m_writable)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is "
            "not writable.",
            other.m_name);
    }
    if (&other == this) return setPosition(0);
    // A descriptor held here would otherwise be lost.
    if (CError* error = close()) return ULM_ERROR_PASS(error, kUnit, emptyString());
    m_fd = other.m_fd;
    m_locked = other.m_locked;
    m_name = other.m_name;
    m_failed = other.m_failed;
    m_tempPath = std::move(other.m_tempPath);
    m_targetPath = std::move(other.m_targetPath);
    m_writable = true;
    other.m_fd = -1;
    other.m_locked = false;
    other.m_failed = false;
    other.m_name.assignCStr("");
    other.m_tempPath.release();
    other.m_targetPath.release();
    if (CError* error = setPosition(0)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CFileBase::discard()
{
    m_failed = true;
    return close();
}

CError* CFileBase::close()
{
    return close(nullptr);
}

CError* CFileBase::close(const std::function<CError*()>& beforeReplace)
{
    if (m_fd < 0)
    {
        m_name.assignCStr("");
        return nullptr;
    }
    CError* result = nullptr;
    if (m_locked)
    {
        m_locked = false;
        if (::lseek(m_fd, 0, SEEK_SET) < 0)
        {
            const int e = m_lastErrno = errno;
            result = ULM_ERROR(nullptr, kUnit, emptyString(),
                               "@ulmstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 "
                               "(error %3).",
                               m_name, num(0), num(e));
        }
        else if (::lockf(m_fd, F_ULOCK, 0) != 0)
        {
            const int e = m_lastErrno = errno;
            result = ULM_ERROR(nullptr, kUnit, emptyString(),
                               "@ulmstr_CFileBase_close_UnlockError Unable to unlock file '%1' (error %2).",
                               m_name, num(e));
        }
    }
    // A failed unlock still closes the descriptor (which drops the lock) and keeps the old file.
    const bool rewriting = !m_tempPath.isEmpty();
    const bool replace = rewriting && !m_failed && !result;
    const int fd = m_fd;
    m_fd = -1;
    m_failed = false;
    if (rewriting)
    {
        // The temporary file stays open, and so locked (createRewriteTemp), until it has its new name: a writer
        // cleaning up after killed saves cannot take it for one of theirs meanwhile.
        if (replace)
            result = replaceTarget(fd, beforeReplace);
        else
            ::unlink(pathOf(m_tempPath));
        m_tempPath.release();
        m_targetPath.release();
    }
    if (fd > kLastStandardDescriptor && ::close(fd) != 0 && !result)
    {
        const int e = m_lastErrno = errno;
        result = ULM_ERROR(nullptr, kUnit, emptyString(),
                           "@ulmstr_CFileBase_open_CloseError Unable to close file '%1' (error %2).", m_name,
                           num(e));
    }
    if (!result) m_name.assignCStr("");
    return result;
}

CError* CFileBase::replaceTarget(int fd, const std::function<CError*()>& beforeReplace)
{
    // The new contents reach the disk before they replace the old file.
    int e = ::fsync(fd) == 0 ? 0 : errno;
    CError* result = nullptr;
    if (!e && beforeReplace) result = beforeReplace();
    const SRewriteHooks* hooks = g_rewriteHooks.load(std::memory_order_acquire);
    if (!e && !result && hooks && hooks->beforeRename) hooks->beforeRename(pathOf(m_tempPath));
    if (!e && !result && ::rename(pathOf(m_tempPath), pathOf(m_targetPath)) != 0) e = errno;
    if (e || result)
    {
        ::unlink(pathOf(m_tempPath));
        if (!e) return result;
        m_lastErrno = e;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileBase_close_ReplaceError Unable to replace file '%1' (error %2).", m_name,
                         num(e));
    }
    // The new name lasts only once the folder is on the disk too: until then a crash brings the old file back.
    CByteBuffer named;
    m_name.toUtf8(named);
    struct stat synced = {};
    e = syncFolderOf(pathOf(m_targetPath), synced);
    if (!e && std::strcmp(pathOf(named), pathOf(m_targetPath)) != 0) e = syncFolderOf(pathOf(named), synced);
    if (!e) return nullptr;
    m_lastErrno = e;
    return ULM_ERROR(
        nullptr, kUnit, emptyString(),
        "@ulmstr_CFileBase_close_SyncError Unable to sync the folder of file '%1' to the disk (error %2).",
        m_name, num(e));
}

// --- CFileReader ---

CError* CFileReader::open(const CString& name, bool readWrite)
{
    if (CError* error = close()) return ULM_ERROR_PASS(error, kUnit, emptyString());
    storeName(name);
    m_writable = readWrite;
    m_locked = false;
    if (m_name == "*")
    {
        m_fd = 0;
        m_name.assignCStr("stdin");
        return nullptr;
    }
    CByteBuffer path;
    m_name.toUtf8(path);
    m_fd = ::open(pathOf(path), (readWrite ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
    if (m_fd < 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).", m_name,
            num(e));
    }
    return nullptr;
}

void CFileReader::adopt(int fd, const CString& name)
{
    if (CError* error = close())
    {
        CError::log(error);
        CError::release(error);
    }
    storeName(name);
    m_writable = false;
    m_locked = false;
    m_fd = fd;
}

CError* CFileReader::skip(uint32_t count)
{
    if (count == 0) return nullptr;
    // Seeking past the end of a regular file succeeds, so the end is checked here.
    const int64_t left = bytesLeft();
    if (left >= 0 && count > left)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read %3 "
            "bytes).",
            m_name, num(count), num(left));
    }
    if (::lseek(m_fd, off_t(count), SEEK_CUR) < 0)
    {
        if (errno == ESPIPE) return CInputStream::skip(count);
        const int e = m_lastErrno = errno;
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (error "
            "%3).",
            m_name, num(count), num(e));
    }
    return nullptr;
}

// Short reads are completed so that pipes and reads above the system's per-call limit deliver everything.
CError* CFileReader::read(void* buffer, uint32_t count)
{
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::read(m_fd, dst + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
        {
            const int e = m_lastErrno = errno;
            return ULM_ERROR(
                nullptr, kUnit, emptyString(),
                "@ulmstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes "
                "(error %3).",
                m_name, num(count), num(e));
        }
        if (n == 0)
        {
            return ULM_ERROR(
                nullptr, kUnit, emptyString(),
                "@ulmstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 "
                "bytes, read %3 bytes).",
                m_name, num(count), num(done));
        }
        done += uint32_t(n);
    }
    return nullptr;
}

CError* CFileReader::readSome(void* buffer, uint32_t& count)
{
    if (count == 0) return nullptr;
    ssize_t n;
    do
        n = ::read(m_fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes "
                         "(error %3).",
                         m_name, num(count), num(e));
    }
    count = uint32_t(n);
    return nullptr;
}

int64_t CFileReader::bytesLeft()
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) return -1;
    return st.st_size > position ? int64_t(st.st_size - position) : 0;
}

// --- CFileWriter ---

CError* CFileWriter::open(const CString& name, bool append)
{
    if (CError* error = close()) return ULM_ERROR_PASS(error, kUnit, emptyString());
    storeName(name);
    m_writable = true;
    m_locked = false;
    if (m_name == "*" || m_name == "*e")
    {
        const bool err = m_name == "*e";
        m_fd = err ? 2 : 1;
        m_name.assignCStr(err ? "stderr" : "stdout");
        return nullptr;
    }
    CByteBuffer path;
    m_name.toUtf8(path);
    struct stat st;
    bool exists = false;
    SLinkWalk walk;
    CByteBuffer target;
    int openError = writeTarget(path, target, st, exists, walk);
    if (openError == EACCES && !walk.refused.isEmpty())
    {
        m_lastErrno = openError;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileWriter_open_ForeignLink Unable to open file '%1' for %2: '%3' is a link of "
                         "another user's (user id %4) in a folder that others may write; it is not followed.",
                         m_name, CString(append ? "appending" : "rewriting"),
                         CString::fromUtf8(pathOf(walk.refused)), num(walk.owner));
    }
    if (openError == 0 && !append && (!exists || S_ISREG(st.st_mode)))
    {
        // A name that does not exist yet (a link to nothing included) is made as every rewrite is.
        m_targetPath = target;
        m_fd = createRewriteTemp(AT_FDCWD, pathOf(m_targetPath), m_tempPath);
        openError = errno;
        // Another user's file (in a folder others may write) says nothing of the mode this user wants.
        if (m_fd >= 0) ::fchmod(m_fd, exists && st.st_uid == ::geteuid() ? st.st_mode & 07777 : newFileMode());
    }
    else if (openError == 0)
    {
        // A pipe that nobody reads fails here rather than waiting for a reader; writes block as usual. The name
        // the links were followed to is opened, never a link put there meanwhile.
        m_fd = ::open(pathOf(target),
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0644);
        openError = errno;
        if (m_fd >= 0) ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (m_fd < 0)
    {
        m_lastErrno = openError;
        m_tempPath.release();
        m_targetPath.release();
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                         m_name, CString(append ? "appending" : "rewriting"), num(openError));
    }
    if (m_tempPath.isEmpty()) m_targetPath.release();
    return nullptr;
}

// Short writes are completed; a write that stops early is WriteErrorCount.
CError* CFileWriter::write(const void* buffer, uint32_t count)
{
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::write(m_fd, src + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0)
        {
            const int e = m_lastErrno = errno;
            m_failed = true;
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                             m_name, num(e));
        }
        if (n <= 0)
        {
            m_lastErrno = n < 0 ? errno : EIO;
            m_failed = true;
            return ULM_ERROR(
                nullptr, kUnit, emptyString(),
                "@ulmstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 "
                "bytes, written %3 bytes).",
                m_name, num(count), num(done));
        }
        done += uint32_t(n);
    }
    return nullptr;
}

CError* CFileWriter::flush()
{
    if (::fsync(m_fd) != 0)
    {
        const int e = m_lastErrno = errno;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (error %2).",
                         m_name, num(e));
    }
    return nullptr;
}

} // namespace ulm
