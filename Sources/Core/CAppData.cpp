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
#include <thread>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "Platform/SafeWrite.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CAppData";
constexpr uint32_t kStringDataId = makeDataId("dstr");
constexpr const char* kDamagedSuffix = ".damaged";

// A folder given by the system or a test is used only when it is absolute: nothing is read or written
// relative to the host's working folder.
CString absoluteOrEmpty(const CString& folder)
{
    if (folder.isEmpty() || folder.at(0) != '/') return CString();
    return folder;
}

// Only regular files are opened: a pipe or device under an item's name would block or never end.
bool isRegularFile(const CString& path)
{
    const CByteBuffer system = CSystem::toSystemPath(path);
    struct stat st;
    return ::stat(reinterpret_cast<const char*>(system.data()), &st) == 0 && S_ISREG(st.st_mode);
}

void logAndRelease(CError* error)
{
    CError::log(error);
    CError::release(error);
}

CString errnoText(int e)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", e);
    return CString(text);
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

CString errnoMessage(int e)
{
    return CString::fromUtf8(std::strerror(e));
}

// A lock file just made gets read access for whoever may enter its folder: locking takes no more, so every user
// of a shared settings folder can lock a file that one of them made, whatever that one's umask.
void shareLikeFolder(int fd, const CString& folderPath)
{
    const CByteBuffer folder = CSystem::toSystemPath(folderPath);
    struct stat dir, file;
    if (::stat(systemText(folder), &dir) != 0 || ::fstat(fd, &file) != 0) return;
    mode_t mode = file.st_mode & 07777;
    mode |= S_IRUSR;
    if (dir.st_mode & S_IXGRP) mode |= S_IRGRP;
    if (dir.st_mode & S_IXOTH) mode |= S_IROTH;
    if (mode != (file.st_mode & 07777)) (void)::fchmod(fd, mode);
}

// The lock file, opened read-only (flock needs no more) and made only when missing; -1 with errno set otherwise.
// Never blocks on a pipe put in its place.
int openLockFile(const CString& folder, const CString& path)
{
    const CByteBuffer system = CSystem::toSystemPath(path);
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        int fd = ::open(systemText(system), kFlags);
        if (fd < 0 && errno == ENOENT)
        {
            fd = ::open(systemText(system), kFlags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0)
                shareLikeFolder(fd, folder);
            else if (errno == EEXIST)
                continue; // made by another writer meanwhile: open that one
        }
        if (fd < 0) return -1;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// An exclusive advisory lock on a file beside an item, held while the object lives. Locks are per open file, so
// two scopes of one process on one folder exclude each other as two processes do.
//
// Waiters take turns: one first takes "<name>.turn" and holds it while it waits for "<name>.lock", and a writer
// that lets go of the item lock and comes straight back needs the turn too, so it cannot take the item lock
// again and again in the instant it is free while a waiter polling on the clock never sees it free.
class CItemLock
{
public:
    ~CItemLock()
    {
        if (m_fd >= 0) ::close(m_fd); // releases the lock
    }

    CError* acquire(const CString& folder, const CString& name, int waitMs)
    {
        const CString path = folder + name + ".lock";
        m_fd = openLockFile(folder, path);
        if (m_fd < 0)
        {
            const int e = errno;
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAppData_lock_OpenFailed Unable to open the lock file '%1': %2 (error %3).",
                             path, e == EINVAL ? CString("not a regular file") : errnoMessage(e), errnoText(e));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Without a turn file (one that cannot be made) the item lock still excludes; only the order is lost.
        const int turn = openLockFile(folder, folder + name + ".turn");
        int e = 0;
        if (turn >= 0)
        {
            e = pollLock(turn, deadline);
            if (e == 0 || e != EWOULDBLOCK) e = pollLock(m_fd, deadline);
            ::close(turn); // the next waiter's turn
        }
        else
        {
            e = pollLock(m_fd, deadline);
        }
        if (e == 0) return nullptr;
        if (e == EWOULDBLOCK)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CAppData_lock_Busy '%1' stayed locked by another writer.", path);
        return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CAppData_lock_Failed Unable to lock '%1' (error %2).",
                         path, errnoText(e));
    }

private:
    // Polled rather than blocked on, so a process that never lets go cannot hang the caller: 0 once locked,
    // EWOULDBLOCK past the deadline, else the error.
    static int pollLock(int fd, std::chrono::steady_clock::time_point deadline)
    {
        for (;;)
        {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
            const int e = errno;
            if (e != EWOULDBLOCK && e != EINTR) return e;
            if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int m_fd = -1;
};

// Copies the file at from to the new file to (made exclusively); errno set on failure, the partial copy removed.
bool copyNewFile(const CByteBuffer& from, const CByteBuffer& to)
{
    const int in = ::open(systemText(from), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    const int out = ::open(systemText(to), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
    {
        const int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;)
    {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0)
        {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (const int failed = platform::writeAllNoSigpipe(out, buffer, size_t(n)))
        {
            errno = failed;
            ok = false;
            break;
        }
    }
    const int e = errno;
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok)
    {
        ::unlink(systemText(to));
        errno = e;
    }
    return ok;
}

} // namespace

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

bool CAppData::readFromSources(const CString& name, CByteBuffer& contents, uint32_t containerId, CError** failure,
                               const SContentLimits* limits)
{
    // A damaged item is worth a line in the log, unless the caller takes the error; it reads as missing.
    auto damaged = [&](CError* error) {
        error = ULM_ERROR_PASS(error, kUnit, name);
        if (failure)
            *failure = error;
        else
            logAndRelease(error);
        return false;
    };
    const CString* folders[] = {&m_primaryFolder, &m_fallbackFolder, &m_bundleProductFolder};
    for (const CString* folder : folders)
    {
        if (folder->isEmpty()) continue;
        const CString path = *folder + name;
        if (!isRegularFile(path)) continue;
        CFileReader reader;
        if (CError* error = reader.open(path, false))
        {
            CError::release(error);
            continue;
        }
        if (CError* error = readContainer(reader, contents, containerId, limits)) return damaged(error);
        return true;
    }
    CResourceReader resource;
    if (CError* error = resource.open(m_resourcePrefix + name))
    {
        CError::release(error);
        return false;
    }
    if (CError* error = readContainer(resource, contents, containerId, limits)) return damaged(error);
    return true;
}

std::shared_ptr<const CByteBuffer> CAppData::readItemShared(const CString& name, uint32_t containerId, bool reload,
                                                            CError** failure, const SContentLimits* limits, bool keep)
{
    if (failure) *failure = nullptr;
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
    if (readFromSources(name, *data, containerId, failure, limits))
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

CError* CAppData::keepDamagedCopy(const CString& name, CString* keptAs)
{
    if (keptAs) keptAs->clear();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    prepareFolders();
    if (m_primaryFolder.isEmpty()) return nullptr;
    const CString path = m_primaryFolder + name;
    if (!isRegularFile(path)) return nullptr;
    const CByteBuffer from = CSystem::toSystemPath(path);
    int e = 0;
    for (int32_t n = 0; n <= kMaxDamagedCopies; ++n)
    {
        const CString kept = path + kDamagedSuffix + (n > 0 ? CString(".") + CString::fromInt(n) : CString());
        const CByteBuffer to = CSystem::toSystemPath(kept);
        // A second name for the same file: the item's name goes on naming it until the rename of the write.
        bool made = ::link(systemText(from), systemText(to)) == 0;
        e = errno;
        if (!made && e != EEXIST)
        {
            // A file system without hard links gets a copy.
            made = copyNewFile(from, to);
            e = errno;
        }
        if (made)
        {
            if (keptAs) *keptAs = kept;
            return nullptr;
        }
        if (e != EEXIST) break;
    }
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CAppData_keepDamaged_Failed Unable to keep a copy of '%1' beside it: %2 (error %3).",
                     path, e == EEXIST ? CString("every copy name is taken") : errnoMessage(e), errnoText(e));
}

CError* CAppData::keepDamaged(const CString& name, uint32_t containerId, const SContentLimits* limits)
{
    const CString path = m_primaryFolder + name;
    if (!isRegularFile(path)) return nullptr;
    CFileReader reader;
    if (CError* error = reader.open(path, false))
    {
        // Not readable at all (no permission, say): nothing to judge, and the write will tell.
        CError::release(error);
        return nullptr;
    }
    CByteBuffer contents;
    CError* error = readContainer(reader, contents, containerId, limits);
    CError* closed = reader.close();
    CError::release(closed);
    if (!error) return nullptr;
    CError::release(error);
    CString kept;
    if (CError* failed = keepDamagedCopy(name, &kept))
        return ULM_ERROR(failed, kUnit, name,
                         "@ulmstr_CAppData_writeItem_DamagedNotKept Application data item '%1' does not read and "
                         "could not be kept; it was not replaced.",
                         name);
    CConsole::printLog(CString("Application data item '") + name + "' does not read; kept as '" + kept + "'.");
    return nullptr;
}

CError* CAppData::writeFile(const CString& name, const SItemContent& contents, uint32_t containerId)
{
    CFileWriter writer;
    CError* error = writer.open(m_primaryFolder + name, false);
    if (!error) error = writeCompressedContent(writer, contents.size, contents.write, containerId);
    if (error)
    {
        // The old item stays as it was.
        CError* discarded = writer.discard();
        CError::release(discarded);
        return error;
    }
    return writer.close();
}

CError* CAppData::primaryFolderReady(const CString& name)
{
    prepareFolders();
    if (m_primaryFolder.isEmpty())
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_writeItem_NoFolder No folder to store application data item '%1'.", name);
    // Made again when it went missing meanwhile.
    if (!CSystem::folderExists(m_primaryFolder) && !CSystem::createFolderPath(m_primaryFolder))
    {
        const int e = errno;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CAppData_writeItem_FolderError Unable to create folder '%1' (error %2).",
                         m_primaryFolder, errnoText(e));
    }
    return nullptr;
}

CError* CAppData::writeLocked(const CString& name, const SItemContent& contents,
                              std::shared_ptr<const CByteBuffer> cached, uint32_t containerId,
                              const SContentLimits* limits, bool readSound, int64_t& id)
{
    if (CError* error = primaryFolderReady(name)) return error;
    id = itemIdLocked(name);
    if (!readSound)
    {
        if (CError* error = keepDamaged(name, containerId, limits)) return error;
    }
    if (CError* error = writeFile(name, contents, containerId)) return error;
    // Only what the file now holds: a reader must never be shown as stored what a failed write left unstored.
    if (!cached)
    {
        m_cache.erase(id);
        return nullptr;
    }
    SCacheEntry& entry = m_cache[id];
    entry.containerId = containerId;
    entry.contents = std::move(cached);
    return nullptr;
}

CError* CAppData::writeItem(const CString& name, const CByteBuffer& contents, const void* sender,
                            uint32_t containerId)
{
    CError* error = nullptr;
    int64_t id = 0;
    if (!isValidItemName(name))
    {
        error = ULM_ERROR(nullptr, kUnit, emptyString(),
                          "@ulmstr_CAppData_writeItem_InvalidName Invalid application data item name '%1'.", name);
    }
    else
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto cached = std::make_shared<const CByteBuffer>(contents);
        error = writeLocked(name, wholeContent(cached), cached, containerId, nullptr, false, id);
    }
    if (error)
    {
        error = ULM_ERROR_PASS(error, kUnit, name);
        CError::log(error);
        return error;
    }
    const SUpdateInfo update{sender, id};
    notifyListeners(&update);
    return nullptr;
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
    if (!error && write && stored) *stored = std::move(next);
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
        if (!error) error = fileLock.acquire(m_primaryFolder, name, kLockWaitMs);
        if (!error)
        {
            // An item not to be held twice lets go of what the cache holds before it is read again.
            if (!cached) m_cache.erase(itemIdLocked(name));
            auto current = std::make_shared<CByteBuffer>();
            CError* damaged = nullptr;
            const bool read = readFromSources(name, *current, containerId, &damaged, limits);
            if (!read) current->clear();
            SItemContent next;
            write = update(*current, damaged, next);
            CError::release(damaged);
            if (write)
            {
                // What the update was decided on is not needed any more. The first source is the item file
                // when there is one: when it read, there is nothing damaged to keep.
                current.reset();
                error = writeLocked(name, next, cached ? *cached : nullptr, containerId, limits, read, id);
            }
            else if (read && cached)
            {
                // Readers of the cache see what the update was refused against.
                SCacheEntry& entry = m_cache[itemIdLocked(name)];
                entry.containerId = containerId;
                entry.contents = std::move(current);
            }
        }
    }
    if (error)
    {
        error = ULM_ERROR_PASS(error, kUnit, name);
        CError::log(error);
        return error;
    }
    if (written) *written = write;
    if (!write) return nullptr;
    const SUpdateInfo info{sender, id};
    notifyListeners(&info);
    return nullptr;
}

// ---- Text items

CString CAppData::readSharedString(const CString& name, const CString& defaultText)
{
    CByteBuffer data;
    readItem(name, data, kStringDataId, false);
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
