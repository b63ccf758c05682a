#include "Core/CAppData.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CItemFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CAppData";
constexpr uint32_t kStringDataId = makeDataId("dstr");

// A folder given by the system or a test is used only when it is absolute: nothing is read or written
// relative to the host's working folder.
CString absoluteOrEmpty(const CString& folder)
{
    if (folder.isEmpty() || folder.at(0) != '/') return CString();
    return folder;
}

void logAndRelease(CError* error)
{
    CError::log(error);
    CError::release(error);
}

std::atomic<CAppData*> g_scopes[3];

// Contents held whole, written from where they are held.
CAppData::SItemContent wholeContent(const std::shared_ptr<const CByteBuffer>& bytes)
{
    return {bytes->size(), [bytes](COutputStream& out) {
                return bytes->isEmpty() ? nullptr : out.write(bytes->data(), bytes->size());
            }};
}

CError* readContainer(CInputStream& in, CByteBuffer& contents, uint32_t containerId, const SContentLimits* limits)
{
    return limits ? in.readCompressedData(contents, containerId, *limits) : in.readCompressedData(contents, containerId);
}

const char* systemText(const CByteBuffer& path)
{
    return reinterpret_cast<const char*>(path.data());
}

// A read that the system failed (an input/output error of a failing disk, say) in its words; the error of content
// that does not read as it came.
CError* readFailure(CError* error, int e, const CString& path)
{
    if (e == 0) return error;
    CError::release(error);
    return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CAppData_item_ReadFailed Unable to read '%1': %2.", path,
                     CItemFile::errnoMessage(e));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether name, in the folder held by dir, names the file open as fd (a file deleted or replaced since it was
// opened does not).
bool namesFile(int dir, const char* name, int fd)
{
    struct stat atName, opened;
    return ::fstatat(dir, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           sameFile(atName, opened);
}

// Whether the two descriptors hold the same file (or folder).
bool sameHeld(int a, int b)
{
    struct stat sa, sb;
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sameFile(sa, sb);
}

// A lock file is this user's alone: another user who may open it could hold its lock for as long as he likes.
// Only where the folder (held by dir) lets the group, or others, write it and has no sticky bit (a folder shared
// on purpose) may they open it too, for reading and writing (a network file system carries an exclusive lock out
// as a write lock): they could delete or replace it anyway. A lock file of this user's is given that mode,
// whatever the umask, or whatever an older version made it with.
void giveLockFileMode(int fd, int dir)
{
    struct stat folder, file;
    if (::fstat(dir, &folder) != 0 || ::fstat(fd, &file) != 0 || file.st_uid != ::geteuid()) return;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (!(folder.st_mode & S_ISVTX))
    {
        if ((folder.st_mode & (S_IXGRP | S_IWGRP)) == (S_IXGRP | S_IWGRP)) mode |= S_IRGRP | S_IWGRP;
        if ((folder.st_mode & (S_IXOTH | S_IWOTH)) == (S_IXOTH | S_IWOTH)) mode |= S_IROTH | S_IWOTH;
    }
    if (mode != (file.st_mode & 07777)) (void)::fchmod(fd, mode);
}

// The lock file name in the folder held by dir, made only when missing, opened for reading and writing (a network
// file system needs a descriptor open for writing to lock it exclusively), read-only where writing it is refused
// (another user's lock file in a shared folder, a read-only file system); -1 with errno set otherwise: EACCES for
// another user's lock file this user may not open, EINVAL for something that is not a regular file. Never blocks
// on a pipe put in its place, never follows a link.
int openLockFile(int dir, const char* name)
{
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        int fd = ::openat(dir, name, O_RDWR | kFlags);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR))
            fd = ::openat(dir, name, O_RDONLY | kFlags);
        if (fd < 0 && errno == ENOENT)
        {
            fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | kFlags, 0600);
            if (fd < 0 && errno == EEXIST) continue; // made by another writer meanwhile: open that one
        }
        if (fd < 0) return errno == ELOOP ? (errno = EINVAL, -1) : -1;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        giveLockFileMode(fd, dir);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

using Clock = std::chrono::steady_clock;

// Polled rather than blocked on, so a process that never lets go cannot hang the caller: 0 once locked,
// EWOULDBLOCK past the deadline, else the error.
int pollLock(int fd, Clock::time_point deadline)
{
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int e = errno;
        if (e != EWOULDBLOCK && e != EINTR) return e;
        if (Clock::now() >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Locks the lock file name in the folder held by dir (made when missing). A lock file that a cleaning tool
// deleted, or that was replaced, while it was waited for is no lock at all (another writer may have made a new
// one and locked that), so once the lock is held the name must still name the file locked; otherwise it is taken
// again. 0 with fd set once locked; EWOULDBLOCK past the deadline; else the errno of the failure (EINVAL: not a
// regular file).
int lockFileAt(int dir, const char* name, Clock::time_point deadline, int& fd)
{
    fd = -1;
    for (;;)
    {
        const int opened = openLockFile(dir, name);
        if (opened < 0) return errno;
        if (const int e = pollLock(opened, deadline))
        {
            ::close(opened);
            return e;
        }
        if (namesFile(dir, name, opened))
        {
            fd = opened;
            return 0;
        }
        ::close(opened);
        if (Clock::now() >= deadline) return EWOULDBLOCK;
    }
}

// Locks the folder held by dir itself. Unlike a lock file it cannot be deleted while it holds the item (a folder
// that is not empty is not removed), so no cleaning tool breaks this lock. 0 with fd set once locked; 0 with fd
// -1 where the folder cannot be locked (a network file system locks only files open for writing; a folder this
// user may enter but not read); EWOULDBLOCK past the deadline.
int lockFolderAt(int dir, Clock::time_point deadline, int& fd)
{
    fd = -1;
    const int opened = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return 0;
    if (const int e = pollLock(opened, deadline))
    {
        ::close(opened);
        return e == EWOULDBLOCK ? e : 0;
    }
    fd = opened;
    return 0;
}

// The length of the folder depth folders up from folder (ending in "/"): links are checked from there, the folder
// the scope's folders were made in (the preferences folder, or the one holding the bundle).
int32_t rootLength(const CString& folder, int32_t depth)
{
    int32_t cut = folder.length() - 1;
    for (int32_t i = 0; i < depth && cut > 0; ++i)
    {
        do
            --cut;
        while (cut > 0 && folder.at(cut) != '/');
    }
    return cut + 1;
}

} // namespace

// An exclusive advisory lock on a file beside the item, held while the object lives, and on the item's folder
// for the moment a save replaces the item. Locks are per open file, so two scopes of one process on one folder
// exclude each other as two processes do.
//
// "<name>.lock" keeps other saves of the item out while one is decided and written; saves of other items do not
// wait for it. A cleaning tool may delete it while a writer holds it (or while that writer is stopped just before
// its rename), and another writer then makes a new one: so the last look at the item and the rename are made
// holding the folder, which no one can delete while it holds the item. Whichever of two such writers comes
// second finds the item changed and does not write over the other's save. The folder is taken last, and nothing
// is waited for while it is held, so no two writers ever wait for each other through it.
//
// Waiters take turns: one first takes "<name>.turn" and holds it while it waits for "<name>.lock", and a writer
// that lets go of the item lock and comes straight back needs the turn too, so it cannot take the item lock again
// and again in the instant it is free while a waiter polling on the clock never sees it free.
class CAppData::CItemLock
{
public:
    CItemLock() = default;
    CItemLock(const CItemLock&) = delete;
    CItemLock& operator=(const CItemLock&) = delete;
    ~CItemLock()
    {
        // Closing releases the locks.
        if (m_fd >= 0) ::close(m_fd);
        releaseFolder();
        if (m_dir >= 0) ::close(m_dir);
        if (!m_held) return;
        const auto at = std::find(m_held->begin(), m_held->end(), m_name);
        if (at != m_held->end()) m_held->erase(at);
    }

    // folder: the handle of the item's folder as a walk checked it (taken as it is; kept here), folderText its
    // path for messages. Every lock is made, opened and checked through that handle, never by a path again.
    // lockFolder false: the lock file only, as older writers lock.
    CError* acquire(int folder, const CString& folderText, const CString& name, int waitMs, bool lockFolder)
    {
        if (m_dir >= 0) ::close(m_dir);
        m_dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
        m_folder = folderText;
        m_path = folderText + name + ".lock";
        m_lockName = CSystem::toSystemPath(name + ".lock");
        m_lockFolder = lockFolder;
        if (m_dir < 0) return failed(m_path, errno);
        const CString turnPath = folderText + name + ".turn";
        const CByteBuffer turnName = CSystem::toSystemPath(name + ".turn");
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        int turn = -1;
        const int turnError = lockFileAt(m_dir, systemText(turnName), deadline, turn);
        // Without a turn file (one that cannot be made or locked) the item lock still excludes; only the order
        // is lost. A turn held past the wait is another writer's, waiting for the item lock.
        if (turnError == EWOULDBLOCK) return busy(turnPath);
        int fd = -1;
        const int e = lockFileAt(m_dir, systemText(m_lockName), deadline, fd);
        if (turn >= 0) ::close(turn); // the next waiter's turn
        if (e != 0) return failed(m_path, e);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
        return nullptr;
    }

    // Names the item in held while the lock lives.
    void enlist(std::vector<CString>& held, const CString& name)
    {
        m_held = &held;
        m_name = name;
        held.push_back(name);
    }

    // Whether folder (a handle) is the folder locked here.
    bool holds(int folder) const { return sameHeld(m_dir, folder); }

    // Whether the lock file is still the one locked: when it was deleted or replaced, another writer may have
    // made a new one and taken it.
    bool isKept() const { return m_fd >= 0 && namesFile(m_dir, systemText(m_lockName), m_fd); }

    // Takes the lock again where the name now leads, still holding the one taken before (a writer waiting on
    // that one finds it is no lock any more and comes to the new one), without a turn: a waiter holding the
    // turn may be waiting on the one held here.
    CError* retake(Clock::time_point deadline)
    {
        int fd = -1;
        const int e = lockFileAt(m_dir, systemText(m_lockName), deadline, fd);
        if (e != 0) return failed(m_path, e);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
        return nullptr;
    }

    // Locks the folder until the object ends or releaseFolder: only around the last look at the item and its
    // rename. Nothing where the folder cannot be locked (see lockFolderAt) or is not to be.
    CError* holdFolder(Clock::time_point deadline)
    {
        if (!m_lockFolder || m_folderFd >= 0) return nullptr;
        if (lockFolderAt(m_dir, deadline, m_folderFd) == EWOULDBLOCK) return busy(m_folder);
        return nullptr;
    }
    void releaseFolder()
    {
        if (m_folderFd >= 0) ::close(m_folderFd);
        m_folderFd = -1;
    }

    static CError* busy(const CString& path)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_lock_Busy '%1' stayed locked by another writer.", path);
    }

    // The folder the item lies in is no more the one locked: it was moved or replaced while the save ran.
    CError* moved() const
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_lock_Moved The folder '%1' was moved or replaced while a save in it ran; "
                         "the change was not saved.",
                         m_folder);
    }

private:
    CError* failed(const CString& path, int e) const
    {
        if (e == EWOULDBLOCK) return busy(path);
        if (e == EACCES)
        {
            // In a folder shared with other users: a lock file one of them made private.
            struct stat st, folder;
            if (m_dir >= 0 && ::fstatat(m_dir, systemText(m_lockName), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_uid != ::geteuid())
            {
                // A sticky folder lets only the file's owner, the folder's and the administrator delete it.
                if (::fstat(m_dir, &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != ::geteuid())
                {
                    const CString who = folder.st_uid != 0 && folder.st_uid != st.st_uid
                                            ? CString("him, ") + CItemFile::userName(folder.st_uid) +
                                                  " (the folder's owner) or the administrator"
                                            : CString("him or the administrator");
                    return ULM_ERROR(nullptr, kUnit, emptyString(),
                                     "@ulmstr_CAppData_lock_ForeignSticky Unable to lock '%1': it belongs to %2 and "
                                     "this user may not open it, nor delete it: the folder's sticky bit leaves that to "
                                     "%3. Saves by this user are refused until it is deleted, which is safe while no "
                                     "save runs.",
                                     path, CItemFile::userName(st.st_uid), who);
                }
                return ULM_ERROR(nullptr, kUnit, emptyString(),
                                 "@ulmstr_CAppData_lock_Foreign Unable to lock '%1': it belongs to %2 and this user "
                                 "may not open it. Saves by this user are refused until it is deleted, which is safe "
                                 "while no save runs.",
                                 path, CItemFile::userName(st.st_uid));
            }
        }
        return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CAppData_lock_Failed Unable to lock '%1': %2.", path,
                         e == EINVAL ? CString("not a regular file") : CItemFile::errnoMessage(e));
    }

    CString m_folder;
    CString m_path;
    CString m_name;
    CByteBuffer m_lockName;
    std::vector<CString>* m_held = nullptr;
    bool m_lockFolder = true;
    int m_dir = -1;      // the item's folder, as walked
    int m_fd = -1;
    int m_folderFd = -1; // -1 while the folder is not locked
};

// How an item file stood when it was read: a later look tells whether it was replaced or changed since.
struct CAppData::SFileMark
{
    bool present = false;
    struct stat st {};

    static SFileMark of(const struct stat& st) { return SFileMark{true, st}; }
    bool operator==(const SFileMark& o) const
    {
        if (present != o.present) return false;
        // The change time too: a rewrite in place that put the old modification time back still changes that.
        // (Keeping a damaged file by a link changes it as well; keepCopyOf then takes the new one here.)
        return !present || (sameFile(st, o.st) && st.st_size == o.st.st_size && sameTime(st.st_mtim, o.st.st_mtim) &&
                            sameTime(st.st_ctim, o.st.st_ctim));
    }
};

// While an update runs: the mark it was decided on, which its own links to the item file do not change.
class CAppData::CMarkScope
{
public:
    CMarkScope(SFileMark*& slot, SFileMark& mark) : m_slot(slot), m_before(slot) { m_slot = &mark; }
    ~CMarkScope() { m_slot = m_before; }
    CMarkScope(const CMarkScope&) = delete;
    CMarkScope& operator=(const CMarkScope&) = delete;

private:
    SFileMark*& m_slot;
    SFileMark* m_before;
};


// ---- Scope

CAppData::CAppData(const CString& folder, const CString& secondName, const CString& resourcePrefix)
    : m_folder(folder), m_secondName(secondName), m_resourcePrefix(resourcePrefix)
{
}

CAppData::~CAppData()
{
    // Listeners attaching meanwhile would ask getUpdateKey, which needs the item map.
    retire();
}

bool CAppData::isValidItemName(const CString& name)
{
    if (name.isEmpty() || name == CString(".") || name.find(CString("..")) >= 0) return false;
    for (int32_t i = 0; i < name.length(); ++i)
    {
        const uint32_t c = name.at(i);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

void CAppData::setBundleFolder(const CString& folder)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bundleFolderOverride = folder;
    m_bundleFolderSet = true;
}

void CAppData::setLocksFolder(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_locksFolder = on;
}

CString CAppData::getPrimaryFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_primaryFolder;
}

CString CAppData::getFallbackFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_fallbackFolder;
}

CString CAppData::getBundleProductFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_bundleProductFolder;
}

bool CAppData::initFolders()
{
    const CString bundleParent =
        absoluteOrEmpty(m_bundleFolderSet ? m_bundleFolderOverride : CSystem::bundleFolder());
    const CString preferences = absoluteOrEmpty(CSystem::getUserPreferencesFolder());
    m_primaryFolder.clear();
    m_fallbackFolder.clear();
    m_bundleProductFolder.clear();
    if (!bundleParent.isEmpty())
    {
        if (!m_secondName.isEmpty())
        {
            m_bundleProductFolder = bundleParent + m_secondName;
            if (!CSystem::folderExists(m_bundleProductFolder)) m_bundleProductFolder.clear();
        }
        // "<maker> Settings" beside the bundle takes the place of the preferences folder.
        const int32_t slash = m_folder.findChar('/');
        if (slash > 0)
        {
            const CString settings = bundleParent + m_folder.mid(0, slash) + " Settings";
            if (CSystem::folderExists(settings)) m_primaryFolder = settings + m_folder.mid(slash);
        }
    }
    if (!m_primaryFolder.isEmpty())
    {
        if (!preferences.isEmpty()) m_fallbackFolder = preferences + m_folder;
        return true;
    }
    if (preferences.isEmpty()) return false;
    m_primaryFolder = preferences + m_folder;
    return true;
}

void CAppData::prepareFolders()
{
    if (m_foldersPrepared) return;
    m_foldersPrepared = true;
    initFolders();
}

int64_t CAppData::itemIdLocked(const CString& name)
{
    bool inserted = false;
    auto* node = m_itemIds.findOrInsert(name, &inserted);
    if (inserted) node->value = ++m_lastItemId;
    return node->value;
}

int64_t CAppData::getItemId(const CString& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return itemIdLocked(name);
}

int64_t CAppData::getUpdateKey(const CUpdateKey& key)
{
    return key.isName() ? getItemId(key.name()) : key.value();
}

// ---- Reading

CAppData::EItemRead CAppData::readFromSources(const CString& name, CByteBuffer& contents, uint32_t containerId,
                                              CError** failure, const SContentLimits* limits, SFileMark* seen)
{
    // A damaged item, or something in an item's place that is not read, is worth a line in the log unless the
    // caller takes the error; either reads as missing.
    auto report = [&](CError* error, EItemRead what) {
        error = ULM_ERROR_PASS(error, kUnit, name);
        if (failure)
            *failure = error;
        else
            logAndRelease(error);
        return what;
    };
    if (seen) *seen = SFileMark();
    const CString* folders[] = {&m_primaryFolder, &m_fallbackFolder, &m_bundleProductFolder};
    for (const CString* folder : folders)
    {
        if (folder->isEmpty()) continue;
        const CString path = *folder + name;
        CItemFile file;
        const int32_t depth = folder == &m_bundleProductFolder ? depthOf(m_secondName) : depthOf(m_folder);
        if (CError* refused = openItem(*folder, depth, name, file, limits, true))
            return report(refused, kItemRefused);
        if (!file.isFile()) continue;
        if (seen && folder == &m_primaryFolder) *seen = SFileMark::of(file.status());
        CFileReader reader;
        reader.adopt(file.takeDescriptor(), path);
        if (CError* error = readContainer(reader, contents, containerId, limits))
            return report(readFailure(error, reader.getLastErrno(), path), kItemDamaged);
        return kItemRead;
    }
    CResourceReader resource;
    if (CError* error = resource.open(m_resourcePrefix + name))
    {
        CError::release(error);
        return kItemNone;
    }
    if (CError* error = readContainer(resource, contents, containerId, limits)) return report(error, kItemDamaged);
    return kItemRead;
}

std::shared_ptr<const CByteBuffer> CAppData::readItemShared(const CString& name, uint32_t containerId, bool reload,
                                                            CError** failure, const SContentLimits* limits, bool keep,
                                                            bool* primaryFile)
{
    if (failure) *failure = nullptr;
    if (primaryFile) *primaryFile = false;
    if (!isValidItemName(name))
    {
        logAndRelease(ULM_ERROR(nullptr, kUnit, emptyString(),
                                "@ulmstr_CAppData_readItem_InvalidName Invalid application data item name '%1'.",
                                name));
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    prepareFolders();
    const int64_t id = itemIdLocked(name);
    if (!keep) m_cache.erase(id);
    SCacheEntry* cached = m_cache.findValue(id);
    if (cached && !reload) return cached->containerId == containerId ? cached->contents : nullptr;
    auto data = std::make_shared<CByteBuffer>();
    SFileMark seen;
    const EItemRead read = readFromSources(name, *data, containerId, failure, limits, &seen);
    if (primaryFile) *primaryFile = seen.present;
    if (read == kItemRead)
    {
        if (!keep) return data;
        SCacheEntry& entry = m_cache[id];
        entry.containerId = containerId;
        entry.contents = data;
        return data;
    }
    // Nothing usable on disk: a reload keeps answering with what the cache holds for that container id.
    if (cached && cached->containerId == containerId) return cached->contents;
    return nullptr;
}

void CAppData::readItem(const CString& name, CByteBuffer& contents, uint32_t containerId, bool reload,
                        CError** failure, const SContentLimits* limits)
{
    const std::shared_ptr<const CByteBuffer> data = readItemShared(name, containerId, reload, failure, limits);
    if (data)
        contents = *data;
    else
        contents.clear();
}

// ---- Writing

int32_t CAppData::depthOf(const CString& folder)
{
    int32_t depth = 0;
    for (int32_t i = 0; i < folder.length(); ++i)
        depth += folder.at(i) == '/' ? 1 : 0;
    return depth;
}

CError* CAppData::openItem(const CString& folder, int32_t depth, const CString& name, CItemFile& file,
                           const SContentLimits* limits, bool read)
{
    const int32_t cut = rootLength(folder, depth);
    const CString root = folder.mid(0, cut);
    const uint32_t content = limits && limits->maxBytes != 0 ? std::min(limits->maxBytes, kMaxContainerContent)
                                                            : kMaxContainerContent;
    bool overCap = false;
    CError* error = file.open(root, folder.mid(cut) + name, CItemFile::fileCap(content), read, &overCap);
    if (overCap && limits && limits->exceeded) *limits->exceeded = true;
    return error;
}

CError* CAppData::openPrimary(const CString& name, CItemFile& file, const SContentLimits* limits, bool read)
{
    return openItem(m_primaryFolder, depthOf(m_folder), name, file, limits, read);
}

// A copy kept of the item open as file. A link made here changes the file's change time; the update running
// then goes on as if it had not.
CError* CAppData::keepFile(CItemFile& file, CString* keptAs)
{
    CString kept;
    bool foreign = false;
    timespec* changeTime = m_updateMark && m_updateMark->present && sameFile(m_updateMark->st, file.status())
                               ? &m_updateMark->st.st_ctim
                               : nullptr;
    if (CError* error = file.keep(kept, &foreign, changeTime)) return error;
    if (foreign)
        CConsole::printLog(CString("'") + file.path() +
                           "' is another user's, in a folder that others may write; no copy of it was kept.");
    if (keptAs) *keptAs = kept;
    return nullptr;
}

CError* CAppData::keepDamagedCopy(const CString& name, CString* keptAs)
{
    if (keptAs) keptAs->clear();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    prepareFolders();
    if (m_primaryFolder.isEmpty()) return nullptr;
    CItemFile file;
    if (CError* refused = openPrimary(name, file, nullptr, true)) return refused;
    if (!file.isFile()) return nullptr;
    return keepFile(file, keptAs);
}

CError* CAppData::keepDamaged(const CString& name, uint32_t containerId, const SContentLimits* limits)
{
    CItemFile file;
    // Something that is not a file, or one that cannot be read, is never replaced: nothing could keep it.
    if (CError* refused = openPrimary(name, file, limits, true)) return refused;
    if (!file.isFile()) return nullptr;
    CError* error = nullptr;
    {
        CFileReader reader;
        reader.adopt(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 3), file.path());
        CByteBuffer contents;
        error = readContainer(reader, contents, containerId, limits);
    }
    if (!error) return nullptr;
    CError::release(error);
    CString kept;
    if (CError* failed = keepFile(file, &kept))
        return ULM_ERROR(failed, kUnit, name,
                         "@ulmstr_CAppData_writeItem_DamagedNotKept Application data item '%1' does not read and "
                         "could not be kept; it was not replaced.",
                         name);
    if (!kept.isEmpty())
        CConsole::printLog(CString("Application data item '") + name + "' does not read; kept as '" + kept + "'.");
    return nullptr;
}

CError* CAppData::writeFile(const CString& name, const SItemContent& contents, uint32_t containerId,
                            const SContentLimits* limits, const std::function<CError*()>& beforeReplace,
                            CItemLock* lock, bool& replaced)
{
    // Found again as it stands now; through a link the file it names is rewritten, beside itself, and the link
    // stays.
    CItemFile file;
    if (CError* refused = openPrimary(name, file, limits, false)) return refused;
    if (lock && !lock->holds(file.folderHandle())) return lock->moved();
    // The folder is held only for the last look and the rename: other items' saves need not wait for the sync.
    const auto renamed = [lock] {
        if (lock) lock->releaseFolder();
    };
    return file.replace(
        [&](COutputStream& out) { return writeCompressedContent(out, contents.size, contents.write, containerId); },
        beforeReplace, &replaced, renamed);
}

CError* CAppData::primaryFolderReady(const CString& name)
{
    prepareFolders();
    if (m_primaryFolder.isEmpty())
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_writeItem_NoFolder No folder to store application data item '%1'.", name);
    // Made again when it went missing meanwhile; this user's alone, as what it will hold, only through folders and
    // links that saves would go through. The preferences folder itself too when it is missing (a new account's
    // ~/.config): made by the same walk from the nearest folder above it that exists, so that no umask leaves it
    // closed to its user, or open to others, for this and every other program.
    CString from = m_primaryFolder.mid(0, rootLength(m_primaryFolder, depthOf(m_folder)));
    while (from.length() > 1 && !CSystem::folderExists(from))
        from = from.mid(0, rootLength(from, 1));
    return CItemFile::makeFolders(from, m_primaryFolder.mid(from.length()));
}

CError* CAppData::lockItem(const CString& name, CItemLock& lock, const SContentLimits* limits)
{
    // Only a save nested in another of the same item, on this thread, finds it here (the mutex is held): it would
    // wait for itself.
    for (const CString& held : m_lockedItems)
        if (held == name)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAppData_lock_Nested '%1' is being saved by the save this one runs inside; this "
                             "one was not saved.",
                             m_primaryFolder + name);
    // The lock files lie in the folder the walk checked, reached through its handle: none is made, opened or
    // looked at through another user's link or folder, whatever is renamed meanwhile.
    CItemFile file;
    if (CError* refused = openPrimary(name, file, limits, false)) return refused;
    if (file.folderHandle() < 0)
        return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CAppData_lock_Failed Unable to lock '%1': %2.",
                         m_primaryFolder + name + ".lock", CItemFile::errnoMessage(ENOENT));
    if (CError* error = lock.acquire(file.folderHandle(), m_primaryFolder, name, kLockWaitMs, m_locksFolder))
        return error;
    lock.enlist(m_lockedItems, name);
    // Found again now that it is locked (it may have become a link meanwhile); only the folder locked is cleaned.
    if (CError* refused = openPrimary(name, file, limits, false)) return refused;
    if (!lock.holds(file.folderHandle())) return lock.moved();
    const int32_t removed = file.removeStaleTemps();
    if (removed > 0)
        CConsole::printLog(CString("Removed ") + CString::fromInt(removed) + " temporary file" +
                           (removed > 1 ? "s" : "") + " of '" + file.path() + "' that unfinished saves left.");
    return nullptr;
}

CError* CAppData::holdItemFolder(const CString& name, CItemLock& lock, Clock::time_point deadline, CItemFile& now,
                                 const SContentLimits* limits)
{
    if (CError* error = lock.holdFolder(deadline)) return error;
    // The folder locked must still be the one the item's name leads to, for the writers that come next.
    if (CError* refused = openPrimary(name, now, limits, false)) return refused;
    if (lock.holds(now.folderHandle())) return nullptr;
    lock.releaseFolder();
    return lock.moved();
}

// Just before an update replaces the item, holding the folder until the rename is made. A cleaning tool may have
// deleted the lock file while it was held, and another writer then made a new one and took it: the lock is taken
// again where the path now leads, before the folder (whoever holds the folder waits for nothing). Either way the
// item file must still be the one the update was decided on, or the update would write over another writer's
// save.
CError* CAppData::confirmUpdate(const CString& name, CItemLock& lock, const SFileMark& seen,
                                const SContentLimits* limits)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLockWaitMs);
    bool lost = false;
    CItemFile file;
    for (;;)
    {
        if (!lock.isKept())
        {
            lost = true;
            if (CError* error = lock.retake(deadline)) return error;
        }
        if (CError* error = holdItemFolder(name, lock, deadline, file, limits)) return error;
        if (lock.isKept()) break;
        // Deleted again meanwhile.
        lock.releaseFolder();
        if (Clock::now() >= deadline) return CItemLock::busy(m_primaryFolder + name + ".lock");
    }
    const CString path = m_primaryFolder + name;
    const SFileMark now = file.isFile() ? SFileMark::of(file.status()) : SFileMark();
    if (now == seen) return nullptr;
    if (lost)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_update_LockLost The lock file '%1' was removed while '%2' was being saved, "
                         "and another writer changed it meanwhile; the change was not saved.",
                         path + ".lock", path);
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAppData_update_Changed '%1' was changed elsewhere while it was being saved; the change "
                     "was not saved.",
                     path);
}

bool CAppData::hasLockFile(const CString& name, const SContentLimits* limits)
{
    // Looked for in the folder a save would walk to; one that is refused is the save's to tell.
    CItemFile file;
    if (CError* refused = openPrimary(name, file, limits, false))
    {
        CError::release(refused);
        return false;
    }
    const CByteBuffer system = CSystem::toSystemPath(name + ".lock");
    struct stat st;
    return file.folderHandle() >= 0 && ::fstatat(file.folderHandle(), systemText(system), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

CError* CAppData::writeLocked(const CString& name, const SItemContent& contents,
                              std::shared_ptr<const CByteBuffer> cached, uint32_t containerId,
                              const SContentLimits* limits, bool readSound, int64_t& id, bool& replaced,
                              CItemLock* lock, const std::function<CError*()>& beforeReplace)
{
    replaced = false;
    id = itemIdLocked(name);
    if (!readSound)
    {
        if (CError* error = keepDamaged(name, containerId, limits)) return error;
    }
    CError* error = writeFile(name, contents, containerId, limits, beforeReplace, lock, replaced);
    // Only what the file now holds: a reader must never be shown as stored what a failed write left unstored.
    // A write whose file took the item's place and only the folder's sync failed is what the file holds.
    if ((error && !replaced) || !cached)
    {
        m_cache.erase(id);
        return error;
    }
    SCacheEntry& entry = m_cache[id];
    entry.containerId = containerId;
    entry.contents = std::move(cached);
    return error;
}

CError* CAppData::writeItem(const CString& name, const CByteBuffer& contents, const void* sender,
                            uint32_t containerId, const SContentLimits* limits)
{
    CError* error = nullptr;
    int64_t id = 0;
    bool replaced = false;
    if (!isValidItemName(name))
    {
        error = ULM_ERROR(nullptr, kUnit, emptyString(),
                          "@ulmstr_CAppData_writeItem_InvalidName Invalid application data item name '%1'.", name);
    }
    // More than the item's reader takes is never written: the item stays as it is.
    else if (!(error = checkContentSize(contents.size(), limits ? limits->maxBytes : 0)))
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        CItemLock fileLock;
        error = primaryFolderReady(name);
        // An item that is updated under its lock is written under it too, so that its temporary files are only
        // ever made under the lock, and replaced holding the folder, as updates replace it.
        const bool locked = !error && hasLockFile(name, limits);
        if (locked) error = lockItem(name, fileLock, limits);
        if (!error)
        {
            auto cached = std::make_shared<const CByteBuffer>(contents);
            const auto holdFolder = [&] {
                CItemFile now;
                return holdItemFolder(name, fileLock, Clock::now() + std::chrono::milliseconds(kLockWaitMs), now,
                                      limits);
            };
            error = writeLocked(name, wholeContent(cached), cached, containerId, limits, false, id, replaced,
                                locked ? &fileLock : nullptr, locked ? std::function<CError*()>(holdFolder) : nullptr);
        }
    }
    return finishWrite(error, replaced, name, sender, id);
}

// A write whose file took the item's place is told to the item's listeners, even when only the folder's sync
// failed afterwards: the file holds it.
CError* CAppData::finishWrite(CError* error, bool replaced, const CString& name, const void* sender, int64_t id)
{
    if (error)
    {
        error = ULM_ERROR_PASS(error, kUnit, name);
        CError::log(error);
    }
    if (!error || replaced)
    {
        const SUpdateInfo update{sender, id};
        notifyListeners(&update);
    }
    return error;
}

CError* CAppData::updateItem(const CString& name, uint32_t containerId, const void* sender,
                             const SContentLimits* limits, const FItemUpdate& update, bool* written,
                             std::shared_ptr<const CByteBuffer>* stored)
{
    if (stored) stored->reset();
    // Made whole, written from that and cached.
    std::shared_ptr<const CByteBuffer> next;
    const auto whole = [&](const CByteBuffer& current, CError* damaged, SItemContent& contents) {
        auto made = std::make_shared<CByteBuffer>();
        if (!update(current, damaged, *made)) return false;
        contents = wholeContent(made);
        next = std::move(made);
        return true;
    };
    bool write = false;
    CError* error = runUpdate(name, containerId, sender, limits, whole, &next, &write);
    if (written) *written = write;
    if (write && stored) *stored = std::move(next);
    return error;
}

CError* CAppData::updateItem(const CString& name, uint32_t containerId, const void* sender,
                             const SContentLimits* limits, const FItemStreamUpdate& update, bool* written)
{
    return runUpdate(name, containerId, sender, limits, update, nullptr, written);
}

CError* CAppData::runUpdate(const CString& name, uint32_t containerId, const void* sender,
                            const SContentLimits* limits, const FItemStreamUpdate& update,
                            const std::shared_ptr<const CByteBuffer>* cached, bool* written)
{
    if (written) *written = false;
    CError* error = nullptr;
    int64_t id = 0;
    bool write = false;
    bool replaced = false;
    if (!isValidItemName(name))
    {
        error = ULM_ERROR(nullptr, kUnit, emptyString(),
                          "@ulmstr_CAppData_writeItem_InvalidName Invalid application data item name '%1'.", name);
    }
    else
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        CItemLock fileLock;
        error = primaryFolderReady(name);
        if (!error) error = lockItem(name, fileLock, limits);
        if (!error)
        {
            // An item not to be held twice lets go of what the cache holds before it is read again.
            if (!cached) m_cache.erase(itemIdLocked(name));
            auto current = std::make_shared<CByteBuffer>();
            CError* damaged = nullptr;
            SFileMark seen;
            const EItemRead read = readFromSources(name, *current, containerId, &damaged, limits, &seen);
            if (read == kItemRefused)
            {
                // Not a file, or not readable: nothing to decide on, and never replaced.
                error = damaged;
            }
            else
            {
                if (read != kItemRead) current->clear();
                const CMarkScope marking(m_updateMark, seen);
                SItemContent next;
                write = update(*current, damaged, next);
                CError::release(damaged);
                if (write)
                {
                    // What the update was decided on is not needed any more. The first source is the item file
                    // when there is one: when it read, there is nothing damaged to keep.
                    current.reset();
                    error = writeLocked(name, next, cached ? *cached : nullptr, containerId, limits,
                                        read == kItemRead, id, replaced, &fileLock,
                                        [&] { return confirmUpdate(name, fileLock, seen, limits); });
                }
                else if (read == kItemRead && cached)
                {
                    // Readers of the cache see what the update was refused against.
                    SCacheEntry& entry = m_cache[itemIdLocked(name)];
                    entry.containerId = containerId;
                    entry.contents = std::move(current);
                }
            }
        }
    }
    if (error && !replaced) return finishWrite(error, false, name, sender, id);
    if (!write) return nullptr;
    // Written, though perhaps with an error: the file holds it.
    if (written) *written = true;
    return finishWrite(error, replaced, name, sender, id);
}

// ---- Text items

CString CAppData::readSharedString(const CString& name, const CString& defaultText)
{
    CByteBuffer data;
    // No more than one stream string can take: anything larger is no text item, and is not read whole.
    SContentLimits limits;
    limits.maxBytes = kMaxSharedStringContent;
    readItem(name, data, kStringDataId, false, nullptr, &limits);
    if (data.isEmpty()) return defaultText;
    CMemoryReader reader(data);
    CString text;
    if (CError* error = reader.readString(text))
    {
        CError::release(error);
        return CString();
    }
    return text;
}

CError* CAppData::writeSharedString(const CString& name, const CString& text, const void* sender)
{
    CWriteSeqBuffer buffer;
    if (CError* error = buffer.writeString(text)) return ULM_ERROR_PASS(error, kUnit, name);
    CByteBuffer data;
    buffer.getContents(data);
    return writeItem(name, data, sender, kStringDataId);
}

double CAppData::getUiScale()
{
    constexpr double kMinUiScale = 0.5;
    constexpr double kMaxUiScale = 4.0;
    CAppData* scope = getLocal();
    if (!scope) return 1.0;
    bool ok = false;
    const double scale = scope->readSharedString(CString("ui-scale"), CString("1.0")).toDouble(1.0, &ok);
    if (!ok || !std::isfinite(scale)) return 1.0;
    return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

// ---- The process-wide scopes

void CAppData::createScope(EScope which, const CString& maker, const CString& group, const CString& product)
{
    std::atomic<CAppData*>& slot = g_scopes[which];
    if (slot.load(std::memory_order_acquire)) return;
    CAppData* scope = nullptr;
    switch (which)
    {
    case kScopeGlobal: scope = new CAppDataGlobal(maker); break;
    case kScopeGroup: scope = new CAppDataGroup(maker, group); break;
    case kScopeLocal: scope = new CAppDataLocal(maker, group, product); break;
    }
    // Threads making the scope at once: the first one's scope stays, the others drop theirs.
    CAppData* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, scope, std::memory_order_acq_rel, std::memory_order_acquire))
        delete scope;
}

void CAppData::destroyScope(EScope which)
{
    delete g_scopes[which].exchange(nullptr, std::memory_order_acq_rel);
}

void CAppData::createScopes(const CString& maker, const CString& group, const CString& product)
{
    for (EScope which : {kScopeGlobal, kScopeGroup, kScopeLocal})
        createScope(which, maker, group, product);
}

void CAppData::destroyScopes()
{
    for (EScope which : {kScopeLocal, kScopeGroup, kScopeGlobal})
        destroyScope(which);
}

CAppData* CAppData::getGlobal() noexcept
{
    return g_scopes[kScopeGlobal].load(std::memory_order_acquire);
}

CAppData* CAppData::getGroup() noexcept
{
    return g_scopes[kScopeGroup].load(std::memory_order_acquire);
}

CAppData* CAppData::getLocal() noexcept
{
    return g_scopes[kScopeLocal].load(std::memory_order_acquire);
}

CAppData* CAppData::forStorageType(const CString& storageType)
{
    if (storageType == CString("local")) return getLocal();
    if (storageType == CString("group")) return getGroup();
    if (storageType == CString("global")) return getGlobal();
    return nullptr;
}

CAppData* CAppData::forItemPath(const CString& path, CString& item)
{
    if (!path.isEmpty() && path.at(0) == '/')
    {
        item = path.mid(1);
        return getGlobal();
    }
    item = path;
    return getLocal();
}

// ---- The three scopes

CAppDataGlobal::CAppDataGlobal(const CString& maker)
    : CAppData(maker + "/", CString(), CString("AppDataGlobal_"))
{
}

CAppDataGroup::CAppDataGroup(const CString& maker, const CString& group)
    : CAppData(maker + "/" + group + "/", CString(), CString("AppDataGroup_"))
{
}

CAppDataLocal::CAppDataLocal(const CString& maker, const CString& group, const CString& product)
    : CAppData(maker + "/" + group + "/" + product + "/", product + "/", CString("AppDataLocal_"))
{
}

} // namespace ulm
