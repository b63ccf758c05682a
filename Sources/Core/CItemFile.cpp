#include "Core/CItemFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CStream.h"
#include "Core/CSystem.h"
#include "Platform/SystemPaths.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CItemFile";
constexpr const char* kKeptSuffix = ".damaged";
constexpr int kMaxLinks = 40;

const char* textOf(const CByteBuffer& utf8)
{
    return reinterpret_cast<const char*>(utf8.data());
}

CString shown(const std::string& path)
{
    return CSystem::fromSystemText(path.c_str());
}

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder users other than this one may write: its group or others may, or it is another user's.
bool othersMayWrite(const struct stat& folder)
{
    const uid_t me = ::geteuid();
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != me && folder.st_uid != 0);
}

// A link (status st) in the folder open as folderFd that may be followed: this user's or root's, or in a folder
// nobody else may write (only root could have put it there).
bool isTrustedLink(const struct stat& st, int folderFd)
{
    const uid_t me = ::geteuid();
    if (st.st_uid == me || st.st_uid == 0) return true;
    struct stat folder;
    return ::fstat(folderFd, &folder) == 0 && !othersMayWrite(folder);
}

// A folder (status st) in the folder open as folderFd that is another user's (not root's) where users other than
// the one holding it may write: he could have put it there, in place of one of this user's. One of the same owner
// as the folder holding it, which only that owner writes, is as much this user's to take as that folder.
bool isForeignFolder(const struct stat& st, int folderFd)
{
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return false;
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0) return true;
    if (!othersMayWrite(folder)) return false;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != st.st_uid;
}

// A file (status st) in the folder open as folderFd that is not this user's item where users other than its owner
// may write that folder: another user's that he may have put there, as with a folder (isForeignFolder), or one this
// user could never replace, a file of root's in a sticky folder of another's that others may write.
bool isForeignFile(const struct stat& st, int folderFd)
{
    const uid_t me = ::geteuid();
    if (st.st_uid == me) return false;
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0) return true;
    if (me != 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != me && othersMayWrite(folder)) return true;
    return isForeignFolder(st, folderFd);
}

// A descriptor of the folder open as pathFd (a handle) that can be read, synced and listed; -1 with errno set.
int openFolder(int pathFd)
{
    return ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
}

// Syncs the folder open as pathFd: 0, or the errno of the failure.
int syncFolder(int pathFd)
{
    const int fd = openFolder(pathFd);
    // A folder that may be written but not read cannot be opened to be synced: nothing more can be done for it.
    if (fd < 0) return errno == EACCES ? 0 : errno;
    const SRewriteHooks* hooks = rewriteHooks();
    int e = hooks && hooks->syncFolder ? hooks->syncFolder(fd) : ::fsync(fd) == 0 ? 0 : errno;
    // A file system that keeps its folders its own way does not sync them.
    if (e == EINVAL || e == EOPNOTSUPP) e = 0;
    ::close(fd);
    return e;
}

// Whether name in folderFd is a regular file holding the same size bytes as the file open as fd.
bool sameBytes(int fd, off_t size, int folderFd, const char* name)
{
    const int other = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (other < 0) return false;
    struct stat st;
    bool same = ::fstat(other, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
    char mine[32768], theirs[32768];
    for (off_t at = 0; same && at < size;)
    {
        const size_t want = size_t(std::min<off_t>(size - at, off_t(sizeof mine)));
        const ssize_t a = ::pread(fd, mine, want, at);
        const ssize_t b = ::pread(other, theirs, want, at);
        same = a > 0 && a == b && std::memcmp(mine, theirs, size_t(a)) == 0;
        at += a > 0 ? a : 0;
    }
    ::close(other);
    return same;
}

int writeAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += n;
        size -= size_t(n);
    }
    return 0;
}

// Copies the regular file open as fd, with status st, into a new temporary file beside name in folderFd, which
// copyName names; false with errno set (the partial copy removed) when it could not be made.
bool copyToTemp(int fd, const struct stat& st, int folderFd, const char* name, CByteBuffer& copyName)
{
    const int out = createRewriteTemp(folderFd, name, copyName);
    if (out < 0) return false;
    // As readable as the file copied, and no more.
    int e = ::fchmod(out, st.st_mode & 0777) == 0 ? 0 : errno;
    char buffer[65536];
    for (off_t at = 0; !e;)
    {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n == 0) break;
        if (n < 0)
        {
            if (errno != EINTR) e = errno;
            continue;
        }
        e = writeAll(out, buffer, size_t(n));
        at += n;
    }
    if (!e && ::fsync(out) != 0) e = errno;
    if (::close(out) != 0 && !e) e = errno;
    if (e)
    {
        ::unlinkat(folderFd, textOf(copyName), 0);
        copyName.release();
        errno = e;
        return false;
    }
    return true;
}

// Gives the copy from (a file of its own, no other name) the free name to, both in folderFd, without ever
// replacing a file there: a second link; where the file system has no links (FAT, exFAT, many network shares), a
// rename that replaces nothing; where it has no such rename either, the name taken by an exclusive create and the
// copy renamed over it. 0 once to names the copy (*moved: from names it no more), EEXIST when to was taken
// meanwhile, else the errno of the failure.
int nameCopy(int folderFd, const char* from, const char* to, bool& moved)
{
    moved = false;
    if (::linkat(folderFd, from, folderFd, to, 0) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0)
    {
        moved = true;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    const int taken = ::openat(folderFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (taken < 0) return errno;
    if (const SRewriteHooks* hooks = rewriteHooks(); hooks && hooks->created) hooks->created(folderFd, to);
    ::close(taken);
    // Empty until now; a save killed meanwhile leaves an empty copy, never a part of one.
    if (::renameat(folderFd, from, folderFd, to) != 0)
    {
        const int e = errno;
        ::unlinkat(folderFd, to, 0);
        return e;
    }
    moved = true;
    return 0;
}

// Removes the temporary files of rewrites of base from the folder open as pathFd; the number removed.
int32_t removeTempsIn(int pathFd, const char* base)
{
    const int fd = openFolder(pathFd);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        ::close(fd);
        return 0;
    }
    int32_t removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        if (!isRewriteTempName(entry->d_name, base)) continue;
        // A save's private folder (where others may write) is one too.
        const bool folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (removeAbandonedRewriteTemp(::dirfd(dir), entry->d_name) ||
            (folder && removeAbandonedRewriteFolder(::dirfd(dir), entry->d_name, base)))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

// The bytes written to a descriptor, with the errno of a failure kept for the message.
class CDescriptorOutput : public COutputStream
{
public:
    explicit CDescriptorOutput(int fd) : m_fd(fd) {}
    CError* write(const void* buffer, uint32_t count) override
    {
        const int e = writeAll(m_fd, buffer, count);
        if (e == 0) return nullptr;
        m_errno = e;
        return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CItemFile_write_Failed Unable to write: %1.",
                         CItemFile::errnoMessage(e));
    }
    int lastErrno() const noexcept { return m_errno; }

private:
    int m_fd;
    int m_errno = 0;
};

} // namespace

CItemFile::~CItemFile()
{
    close();
}

void CItemFile::close()
{
    closeFd(m_fd);
    closeFd(m_handle);
    closeFd(m_fileFolder);
    closeFd(m_nameFolder);
    m_exists = false;
    m_linked = false;
    m_missing = 0;
    m_fileName.clear();
    m_fileFolderText.clear();
    m_linkedFolder.clear();
    m_linkedFolderTarget.clear();
    m_st = {};
}

int CItemFile::takeDescriptor() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

uint64_t CItemFile::fileCap(uint64_t contentBytes) noexcept
{
    // zlib's bound for any settings, and the container's head (id, size, check).
    return contentBytes + ((contentBytes + 7) >> 3) + ((contentBytes + 63) >> 6) + 5 + 6 + 12;
}

CError* CItemFile::walk(const std::string& root, const std::string& below)
{
    int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
        {
            m_missing = errno;
            return nullptr;
        }
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CItemFile_open_Unreadable Unable to read '%1': %2. It is left as it is.", m_path,
                         CItemFile::errnoMessage(errno));
    }
    std::string text = root.empty() || root.back() != '/' ? root + "/" : root;
    // Components still to walk, the next one last; named: part of below rather than of a link's target.
    struct SStep
    {
        std::string name;
        bool named;
    };
    std::vector<SStep> steps;
    for (size_t end = below.size();;)
    {
        const size_t slash = end == 0 ? std::string::npos : below.rfind('/', end - 1);
        const size_t start = slash == std::string::npos ? 0 : slash + 1;
        steps.push_back({below.substr(start, end - start), true});
        if (slash == std::string::npos) break;
        end = slash;
    }
    std::string namedText = text;
    int hops = 0;
    int made = 0;
    // The folder made by the step just taken again: it gets its mode through the handle it is walked into by.
    bool justMade = false;
    const auto refuse = [&](CError* error) {
        ::close(folder);
        return error;
    };
    while (!steps.empty())
    {
        const SStep step = steps.back();
        steps.pop_back();
        const bool last = steps.empty();
        if (step.named && last) m_nameFolder = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
        if (step.name.empty() || step.name == ".")
        {
            if (!last) continue;
        }
        const char* name = step.name.empty() ? "." : step.name.c_str();
        const bool fresh = justMade;
        justMade = false;
        const int entry = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0)
        {
            const int e = errno;
            if (e == ENOENT && m_makeFolders && !last)
            {
                // Made in the folder just checked, then walked into as any other (one made meanwhile is taken).
                justMade = ::mkdirat(folder, name, 0700) == 0;
                const bool there = justMade || errno == EEXIST;
                const int why = there ? ELOOP : errno;
                if (there && ++made <= kMaxLinks)
                {
                    steps.push_back(step);
                    continue;
                }
                return refuse(folderFailed(why, text + step.name + "/"));
            }
            if (e == ENOENT && last)
            {
                // Nothing there yet: a save makes it here.
                m_fileFolder = folder;
                m_fileName = step.name;
                m_fileFolderText = text;
                return nullptr;
            }
            if (e == ENOENT || e == ENOTDIR)
            {
                m_missing = e;
                ::close(folder);
                return nullptr;
            }
            // The folder that cannot be gone through is named, not the item below it.
            if (e == EACCES)
                return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                        "@ulmstr_CItemFile_open_FolderClosed Unable to go through the folder '%1': "
                                        "%2. '%3' is neither read nor saved until this user may enter it.",
                                        shown(text), CItemFile::errnoMessage(e), m_path));
            return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                    "@ulmstr_CItemFile_open_Unreadable Unable to read '%1': %2. It is left as it is.",
                                    m_path, CItemFile::errnoMessage(e)));
        }
        struct stat st;
        if (::fstat(entry, &st) != 0)
        {
            const int e = errno;
            ::close(entry);
            return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                    "@ulmstr_CItemFile_open_Unreadable Unable to read '%1': %2. It is left as it is.",
                                    m_path, CItemFile::errnoMessage(e)));
        }
        if (S_ISLNK(st.st_mode))
        {
            char target[PATH_MAX];
            ssize_t n = -1;
            int e = 0;
            if (++hops > kMaxLinks)
                e = ELOOP;
            else if (!isTrustedLink(st, folder))
            {
                ::close(entry);
                return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                        "@ulmstr_CItemFile_open_ForeignLink '%1' is a link of another user's (%2) in a "
                                        "folder that others may write; it is not followed, and it is left as it is.",
                                        shown(text + step.name), CItemFile::userName(uint32_t(st.st_uid))));
            }
            // Read on the handle its owner was checked on.
            else if ((n = ::readlinkat(entry, "", target, sizeof target)) < 0)
                e = errno;
            else if (size_t(n) >= sizeof target || n == 0)
                e = n == 0 ? ENOENT : ENAMETOOLONG;
            ::close(entry);
            if (e)
                return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                        "@ulmstr_CItemFile_open_Unreadable Unable to read '%1': %2. It is left as it "
                                        "is.",
                                        m_path, CItemFile::errnoMessage(e)));
            const std::string to(target, size_t(n));
            if (step.named && last)
                m_linked = true;
            else if (step.named)
            {
                m_linkedFolder = namedText + step.name;
                m_linkedFolderTarget = to[0] == '/' ? to : text + to;
            }
            if (step.named && !last) namedText += step.name + "/";
            // The target's components, walked next; a target that ends the walk is the file.
            std::vector<SStep> more;
            for (size_t start = 0; start <= to.size();)
            {
                const size_t slash = to.find('/', start);
                const size_t end = slash == std::string::npos ? to.size() : slash;
                if (end > start || slash == std::string::npos) more.push_back({to.substr(start, end - start), false});
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
            for (auto it = more.rbegin(); it != more.rend(); ++it)
                steps.push_back(*it);
            if (to[0] == '/')
            {
                const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                ::close(folder);
                if (top < 0) return failed(errno);
                folder = top;
                text = "/";
            }
            continue;
        }
        if (last)
        {
            m_fileFolder = folder;
            m_handle = entry;
            m_fileName = step.name;
            m_fileFolderText = text;
            m_st = st;
            m_exists = true;
            return nullptr;
        }
        if (!S_ISDIR(st.st_mode))
        {
            ::close(entry);
            ::close(folder);
            m_missing = ENOTDIR;
            return nullptr;
        }
        if (fresh && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
        {
            // This user's alone whatever the umask took from the mode it was made with.
            if (const int e = giveFolderMode(entry, 0700))
            {
                ::close(entry);
                return refuse(folderFailed(e, text + step.name + "/"));
            }
        }
        if (isForeignFolder(st, folder))
        {
            // He may read and replace whatever a save puts in it.
            ::close(entry);
            return refuse(ULM_ERROR(nullptr, kUnit, emptyString(),
                                    "@ulmstr_CItemFile_open_ForeignFolder '%1' is a folder of another user's (%2) in a "
                                    "folder that others may write; nothing in it is read or saved, and it is left as it "
                                    "is.",
                                    shown(text + step.name), CItemFile::userName(uint32_t(st.st_uid))));
        }
        ::close(folder);
        folder = entry;
        text += step.name + "/";
        if (step.named) namedText += step.name + "/";
    }
    ::close(folder);
    return nullptr;
}

CError* CItemFile::open(const CString& root, const CString& below, uint64_t maxBytes, bool read, bool* overCap)
{
    close();
    if (overCap) *overCap = false;
    m_path = root + below;
    const CByteBuffer rootText = CSystem::toSystemPath(root);
    const CByteBuffer belowText = CSystem::toSystemPath(below);
    const std::string relative = textOf(belowText);
    const size_t slash = relative.rfind('/');
    m_itemName = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (CError* error = walk(textOf(rootText), relative))
    {
        close();
        return error;
    }
    if (!m_exists) return nullptr;
    const auto refused = [&](int e) {
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CItemFile_open_Unreadable Unable to read '%1': %2. It is left as it is.",
                                  m_path, CItemFile::errnoMessage(e));
        close();
        return error;
    };
    if (read && S_ISREG(m_st.st_mode))
    {
        // The file the handle holds, not what its name may have been given to since; where the system cannot
        // reopen a handle, the name, checked again on what it opened. Never blocks: a regular file, no link.
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        char held[48];
        std::snprintf(held, sizeof held, "/proc/self/fd/%d", m_handle);
        m_fd = ::open(held, kFlags);
        if (m_fd < 0 && errno == ENOENT) m_fd = ::openat(m_fileFolder, m_fileName.c_str(), kFlags | O_NOFOLLOW);
        if (m_fd < 0) return refused(errno);
        if (::fstat(m_fd, &m_st) != 0) return refused(errno);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (!S_ISREG(m_st.st_mode))
    {
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CItemFile_open_NotAFile '%1' is %2, not a file; it is neither read nor "
                                  "replaced.",
                                  m_path, CString(kindOf(m_st.st_mode)));
        close();
        return error;
    }
    if (isForeignFile(m_st, m_fileFolder))
    {
        // He could have put it there before this user's first save: it holds his items, not this user's, and
        // replacing it would make his file this user's, or fail for good in a folder whose sticky bit keeps it his.
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CItemFile_open_ForeignFile '%1'%2 is a file of another user's (%3) in a "
                                  "folder that others may write; it is neither read nor replaced, and it is left as it "
                                  "is.",
                                  m_path, where(), CItemFile::userName(uint32_t(m_st.st_uid)));
        close();
        return error;
    }
    if (uint64_t(m_st.st_size) > maxBytes)
    {
        // Not read, not copied, not replaced: a file this large is no item, and copying it could fill the disk.
        if (overCap) *overCap = true;
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CItemFile_open_OverCap '%1' takes %2 bytes, more than it may hold (%3); it "
                                  "is neither read nor replaced until it is made smaller.",
                                  m_path, CString::fromInt(int64_t(m_st.st_size)), CString::fromInt(int64_t(maxBytes)));
        close();
        return error;
    }
    return nullptr;
}

CError* CItemFile::makeFolders(const CString& root, const CString& below)
{
    CItemFile folder;
    folder.m_path = root + below;
    folder.m_makeFolders = true;
    const CByteBuffer rootText = CSystem::toSystemPath(root);
    const CByteBuffer belowText = CSystem::toSystemPath(below);
    if (CError* error = folder.walk(textOf(rootText), textOf(belowText))) return error;
    if (folder.m_exists && S_ISDIR(folder.m_st.st_mode)) return nullptr;
    return folder.folderFailed(folder.m_missing ? folder.m_missing : ENOTDIR, std::string());
}

CError* CItemFile::folderFailed(int e, const std::string& folder) const
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CItemFile_makeFolders_Failed Unable to create folder '%1': %2.",
                     folder.empty() ? m_path : shown(folder), CItemFile::errnoMessage(e));
}

CString CItemFile::where() const
{
    if (m_linked) return CString(" (a link to '") + shown(m_fileFolderText + m_fileName) + "')";
    if (!m_linkedFolder.empty())
        return CString(" (in '") + shown(m_linkedFolder) + "', a link to '" + shown(m_linkedFolderTarget) + "')";
    return CString();
}

CError* CItemFile::failed(int e) const
{
    return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CItemFile_replace_Failed Unable to save '%1'%2: %3.",
                     m_path, where(), CItemFile::errnoMessage(e));
}

CError* CItemFile::keep(CString& keptAs, bool* foreign, struct timespec* changeTime)
{
    keptAs.clear();
    if (foreign) *foreign = false;
    if (m_fd < 0 || m_nameFolder < 0) return nullptr;
    struct stat folder;
    if (m_st.st_uid != ::geteuid() && ::fstat(m_fileFolder, &folder) == 0 && othersMayWrite(folder))
    {
        if (foreign) *foreign = true;
        return nullptr;
    }
    CByteBuffer copy; // the copy under its temporary name, once made
    std::string found;
    int e = 0;
    int32_t n = 0;
    // Names made by another writer meanwhile are looked at again, a few times at most.
    for (int32_t looks = 0; n <= kMaxCopies && looks <= kMaxCopies + 16; ++looks)
    {
        const std::string kept = m_itemName + kKeptSuffix + (n > 0 ? "." + std::to_string(n) : std::string());
        struct stat there;
        if (::fstatat(m_nameFolder, kept.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        {
            if (S_ISREG(there.st_mode) &&
                (sameFile(there, m_st) || sameBytes(m_fd, m_st.st_size, m_nameFolder, kept.c_str())))
            {
                found = kept;
                break;
            }
            ++n;
            continue;
        }
        if (errno != ENOENT)
        {
            e = errno;
            break;
        }
        bool made = false;
        if (copy.isEmpty())
        {
            struct stat before, after;
            const bool known = changeTime && ::fstat(m_fd, &before) == 0 &&
                               before.st_ctim.tv_sec == changeTime->tv_sec &&
                               before.st_ctim.tv_nsec == changeTime->tv_nsec;
            // The file open here, by its descriptor: no name that may have been given to another since.
            char opened[48];
            std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", m_fd);
            made = ::linkat(AT_FDCWD, opened, m_nameFolder, kept.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!made && errno == EEXIST) continue;
            // This link changed the file's change time, and nothing else did.
            if (made && known && ::fstat(m_fd, &after) == 0) *changeTime = after.st_ctim;
            if (!made && !copyToTemp(m_fd, m_st, m_nameFolder, m_itemName.c_str(), copy))
            {
                e = errno;
                break;
            }
        }
        if (!made)
        {
            bool moved = false;
            e = nameCopy(m_nameFolder, textOf(copy), kept.c_str(), moved);
            if (moved) copy.release();
            if (e == EEXIST)
            {
                e = 0;
                continue;
            }
            if (e) break;
        }
        found = kept;
        break;
    }
    if (!copy.isEmpty()) ::unlinkat(m_nameFolder, textOf(copy), 0);
    if (!found.empty())
    {
        keptAs = m_path + CSystem::fromSystemText(found.c_str() + m_itemName.size());
        return nullptr;
    }
    if (e != 0)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CItemFile_keep_Failed Unable to keep a copy of '%1' beside it: %2.", m_path,
                         CItemFile::errnoMessage(e));
    const CString folderText = m_path.mid(0, m_path.length() - CSystem::fromSystemText(m_itemName.c_str()).length());
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CItemFile_keep_NamesTaken Unable to keep a copy of '%1' beside it: every copy name is "
                     "taken, from '%2' to '%3'. Move the copies out of the folder '%4' or delete those no longer "
                     "needed.",
                     m_path, m_path + kKeptSuffix, m_path + kKeptSuffix + "." + CString::fromInt(kMaxCopies),
                     folderText);
}

CError* CItemFile::replace(const std::function<CError*(COutputStream& out)>& write,
                           const std::function<CError*()>& beforeReplace, bool* renamed,
                           const std::function<void()>& afterRename)
{
    if (renamed) *renamed = false;
    if (m_fileFolder < 0) return failed(m_missing ? m_missing : ENOENT);
    const char* name = m_fileName.c_str();
    // Where another user may write the folder, he could exchange the temporary file for another one of this
    // user's (an older save's) before the rename: it is made in a folder of this user's alone beside the item,
    // on the same file system, and renamed from there through the two folders' handles.
    struct stat folderStatus;
    CByteBuffer privateName;
    int privateFolder = -1;
    const bool shared = ::fstat(m_fileFolder, &folderStatus) != 0 || othersMayWrite(folderStatus);
    if (shared)
    {
        privateFolder = createRewriteTempFolder(m_fileFolder, name, privateName);
        if (privateFolder < 0) return failed(errno);
    }
    const int tempFolder = shared ? privateFolder : m_fileFolder;
    const auto dropFolder = [&] {
        if (privateFolder < 0) return;
        // Gone when it is no more the one made (another user may rename it): one left is removed by a later save.
        struct stat made, there;
        if (::fstat(privateFolder, &made) == 0 &&
            ::fstatat(m_fileFolder, textOf(privateName), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(made, there))
            ::unlinkat(m_fileFolder, textOf(privateName), AT_REMOVEDIR);
        closeFd(privateFolder);
    };
    CByteBuffer temp;
    const int fd = createRewriteTemp(tempFolder, name, temp);
    if (fd < 0)
    {
        const int e = errno;
        dropFolder();
        return failed(e);
    }
    const auto drop = [&](int e, CError* error) {
        ::unlinkat(tempFolder, textOf(temp), 0);
        ::close(fd);
        dropFolder();
        if (!error) return failed(e);
        if (!e) return error;
        // The system's failure in its words rather than the stream's.
        CError::release(error);
        return failed(e);
    };
    // Given its mode only now that nobody else holds it open; another user's file gives none.
    // A new item is at least its owner's to read and replace, whatever the umask takes from others.
    const mode_t mode =
        m_exists && m_st.st_uid == ::geteuid() ? m_st.st_mode & 07777 : newFileMode() | S_IRUSR | S_IWUSR;
    if (::fchmod(fd, mode) != 0) return drop(errno, nullptr);
    CDescriptorOutput out(fd);
    if (CError* error = write(out)) return drop(out.lastErrno(), error);
    // The new contents reach the disk before they replace the old file.
    if (::fsync(fd) != 0) return drop(errno, nullptr);
    if (beforeReplace)
    {
        if (CError* error = beforeReplace()) return drop(0, error);
    }
    const SRewriteHooks* hooks = rewriteHooks();
    if (hooks && hooks->beforeRename)
    {
        const std::string inside = shared ? std::string(textOf(privateName)) + "/" : std::string();
        hooks->beforeRename((m_fileFolderText + inside + textOf(temp)).c_str());
    }
    const auto displaced = [&] {
        ::close(fd);
        dropFolder();
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CItemFile_replace_Displaced '%1'%2 is not the file saved: something else took the "
                         "temporary file's name before it was renamed. The change was not saved.",
                         m_path, where());
    };
    // What is renamed is checked to be what was written, before and after, so the item never becomes another
    // user's file unnoticed. After the rename, in a folder only this user writes, any file of this user's there
    // is a later save's of the same item; where others may write, only the very file written is this save.
    struct stat mine, there;
    if (::fstat(fd, &mine) != 0 || ::fstatat(tempFolder, textOf(temp), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(mine, there))
        return displaced();
    if (::renameat(tempFolder, textOf(temp), m_fileFolder, name) != 0) return drop(errno, nullptr);
    dropFolder();
    const bool placed = ::fstatat(m_fileFolder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (sameFile(mine, there) || (!shared && S_ISREG(there.st_mode) && there.st_uid == ::geteuid()));
    if (afterRename) afterRename();
    if (!placed)
    {
        ::close(fd);
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CItemFile_replace_Replaced '%1'%2 is not the file saved: something else took its "
                         "name right after the save renamed it there. The change may not be saved.",
                         m_path, where());
    }
    if (renamed) *renamed = true;
    // The new name lasts only once the folder is on the disk too, and the link's folder when the name is one.
    int e = syncFolder(m_fileFolder);
    struct stat fileFolder, nameFolder;
    if (!e && m_nameFolder >= 0 && ::fstat(m_fileFolder, &fileFolder) == 0 && ::fstat(m_nameFolder, &nameFolder) == 0 &&
        !sameFile(fileFolder, nameFolder))
        e = syncFolder(m_nameFolder);
    // Closing lets go of the lock that tells a writer's temporary file from a killed one's.
    ::close(fd);
    if (!e) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CItemFile_replace_NotSynced '%1'%2 holds what was saved, but its folder could not be "
                     "synced to the disk: %3. Should the system stop before the disk catches up, it may hold what it "
                     "held before.",
                     m_path, where(), CItemFile::errnoMessage(e));
}

CString CItemFile::errnoMessage(int e)
{
    return CString::fromUtf8(std::strerror(e));
}

CString CItemFile::userName(uint32_t uid)
{
    CString text = CString("user ") + CString::fromInt(int64_t(uid));
    const std::string name = platform::userNameOf(uid);
    if (!name.empty()) text = text + " (" + CSystem::fromSystemText(name.c_str()) + ")";
    return text;
}

int32_t CItemFile::removeStaleTemps()
{
    int32_t removed = 0;
    if (m_nameFolder >= 0) removed += removeTempsIn(m_nameFolder, m_itemName.c_str());
    if (m_linked && m_fileFolder >= 0) removed += removeTempsIn(m_fileFolder, m_fileName.c_str());
    return removed;
}

} // namespace ulm
