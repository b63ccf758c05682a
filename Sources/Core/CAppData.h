// Application data: small named items kept outside presets (the controller map, bank lists, shared settings,
// caches), each one file holding one tagged zlib container, in three scopes: the maker, the maker's audio
// plug-ins, and the product. A scope caches what it read and wrote, falls back to a default embedded in the
// executable, and tells the item's listeners after a successful write, so every plug-in instance in the
// process follows a change another one made. An item too large to hold twice (the user-bank store) can be read
// and updated without being cached.
//
// Folders of a scope (all absolute, ending in "/"):
//   primary   the scope folder inside "<maker> Settings" beside the bundle when that folder exists, else inside
//             the user's preferences folder; the only folder written;
//   fallback  the scope folder inside the preferences folder, read after the primary one when the primary one
//             is the settings folder;
//   bundle product folder   (product scope) "<product>/" beside the bundle, read when it exists.
// Read order: primary, fallback, bundle product folder, the embedded default "<prefix><item>". Files are only
// ever opened inside these folders; without a preferences folder only the embedded defaults are read.
//
// Item names are plain file names: not empty, no "/" or "\", no "..", no control characters.
//
// Reading never fails: a missing, unreadable or damaged item reads as empty contents (or, when reloading, the
// contents cached before); a caller that asks is handed the error of a damaged item. Writing replaces the item
// file through a temporary file in the same folder, renamed over it in one step, so readers and other writers
// (other processes included) always find the old or the new item, never none and never a part of one. The cache
// takes what was written only once the file holds it.
//
// Which file an item is, and how it is read, kept and replaced, is CItemFile's: every folder from the preferences
// folder (or the one holding the bundle) down to the item is checked, and another user's link on the way, in a
// folder others may write, is not followed; an item file that is a symbolic link (a store kept in a dotfiles
// folder) stays one; only a regular file within the item's cap (its content limit as a file) is read or replaced,
// and anything else in its place is neither, with a message naming it: another user's file in a folder others may
// write (as his folder there), or root's that a sticky bit keeps this user from replacing, is not this user's
// item, and the message names its owner; what is written is no more readable than the item. An item file that does not read is not lost to the next write: before it is replaced it
// is kept beside it as "<name>.damaged" (then ".1", ".2", ...), never over an older copy, and a log line says so.
//
// Other processes share the folders: updateItem is a read-modify-write under an advisory lock (flock) on
// "<name>.lock" beside the item, so writers that go through it never interleave and never write back a copy that
// another one replaced meanwhile; writeItem takes the lock too once the item has a lock file. Saves of one item
// wait only for each other: another item's save, or one this save runs inside, is not waited for. A lock file
// can be deleted while it is held (a cleaning tool), letting a second writer in through a new one; so the last
// look at the item and its rename are made holding a lock on the folder, which cannot be deleted while it holds
// the item, and the update goes on only when the item file is still the one it was decided on (the lock file,
// when it was deleted, taken again first: a writer that locks only the file, an older one or any on a network
// file system, where a folder cannot be locked, may have come in through a new one). A lock file deleted or
// replaced while it was waited for is taken again. Every lock, turn and folder lock is made, opened, checked and
// held through the handle of the item's folder that the walk checked (CItemFile), never by a path again: another
// user's link or folder exchanged for one on the way meanwhile leads none of them elsewhere, and a folder moved
// or replaced while a save ran is said to be, the save not made. Lock files are made only when missing, for this
// user alone
// unless the folder lets others write it (then for them too: they could replace it anyway), and opened for
// reading and writing (an exclusive lock on a network file system needs that), read-only where writing it is
// refused; another user's lock file this user may not open is an error that names its owner, and, where the
// folder's sticky bit keeps this user from deleting it, who may. The new file gets
// its name while it is still open and locked, and the save is done once the folder is synced (CItemFile); the
// folder's lock is let go of before that sync.
// Folders made for the scope are this user's alone (0700, whatever the umask), the preferences folder too when it
// is missing, and made only through folders and links a save would go through (CItemFile); folders that exist
// keep their modes. Another user's folder on the
// way, in a folder others may write, is refused as his link is. Where others may write the item's folder, a save
// writes in a private folder of this user's beside the item, and is done only when the item is the very file it
// wrote (CItemFile).
// Waiters take turns through a second lock, on "<name>.turn": a writer that saves again and again cannot starve
// another one. Holding the lock, a writer removes the temporary files that killed saves of the item left
// ("<name>.XXXXXXXX.tmp", and private folders of that name with theirs inside; one a writer still holds, locked,
// is left).
//
// Failures of the system are told in its words ("No space left on device"), with the file they concern.
//
// Every scope has one recursive mutex; item listeners are called on the writing thread after it is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "Core/CByteBuffer.h"
#include "Core/CItemFile.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace ulm
{

class CError;

// Listeners of an item (CAppDataListener<T>, Core/CUpdateNotifier.h) attach to a scope with the item's name
// and receive, after each successful write of it, {sender given by the writer, item id}.
class CAppData : public CUpdateNotifier
{
public:
    // folder: the scope's folder below a data root, ending in "/"; secondName: "<product>/" for the product
    // scope, else empty; resourcePrefix: the name prefix of the embedded defaults.
    CAppData(const CString& folder, const CString& secondName, const CString& resourcePrefix);
    ~CAppData() override;
    CAppData(const CAppData&) = delete;
    CAppData& operator=(const CAppData&) = delete;

    // Fills contents with the item's data unpacked from a container with containerId: from the cache unless
    // reload is set, else from the first source that opens (see the read order above). The cache keeps what
    // was read. Cached under another container id: empty, the disk untouched. An invalid name reads as empty.
    // With failure given, the error of an item that is there but does not read is handed there instead of
    // being logged (null otherwise).
    // limits (when given) bound what the item may hold: content past them is damaged like any that does not
    // read.
    void readItem(const CString& name, CByteBuffer& contents, uint32_t containerId, bool reload,
                  CError** failure = nullptr, const SContentLimits* limits = nullptr);
    // The same, handing out the cache's own contents rather than a copy (null when there are none): a large
    // item is then held once however many readers take it. With keep false the item is read from its sources
    // and not cached (any cached contents are let go first): for an item so large that its reader cannot hold
    // it beside what it makes of it longer than it takes to make that.
    // primaryFile (when given) tells whether the sources were read and the item's file in the primary folder was
    // opened through its handle as a file and read, whatever its contents: the file a save keeps beside it when
    // those do not read.
    [[nodiscard]] std::shared_ptr<const CByteBuffer> readItemShared(const CString& name, uint32_t containerId,
                                                                    bool reload, CError** failure = nullptr,
                                                                    const SContentLimits* limits = nullptr,
                                                                    bool keep = true, bool* primaryFile = nullptr);

    // Stores contents as the item: as one container with containerId in the item file of the primary folder
    // (created when missing), then in the cache. After the file was replaced, and outside the scope's mutex, the
    // item's listeners receive {sender, item id}. A failure is logged here and returned and nobody is told; the
    // file keeps what it held. Only a write whose file took the item's place and whose folder could not be synced
    // afterwards is both: its error says so (the save may not outlast a crash), and the cache and the listeners
    // follow what the file holds.
    // limits (when given) are the item's, as its reader gives them: contents past their size are refused before
    // anything is written, and a file past their cap in its place is named with the same figure.
    [[nodiscard]] CError* writeItem(const CString& name, const CByteBuffer& contents, const void* sender,
                                    uint32_t containerId, const SContentLimits* limits = nullptr);

    // Decides an update of an item from what it holds now: current is the item read again from its sources
    // (empty when there is none), damaged the error of an item that is there but does not read (current then
    // empty; not owned). Fills next and returns true to write it; false leaves the item as it is.
    using FItemUpdate = std::function<bool(const CByteBuffer& current, CError* damaged, CByteBuffer& next)>;
    // A read-modify-write of the item: holding the scope's mutex and the item's advisory file lock (waited for
    // at most kLockWaitMs; a lock that does not come is an error), reads the item again, asks update and writes
    // what it gives as writeItem does (a damaged item kept aside first, the listeners told afterwards). An item
    // that is not a file, or cannot be read, is an error, and update is not asked. When the item file changed
    // while the lock was held (its lock file deleted), nothing is written and the error says so.
    // *written tells whether the item file now holds what update gave (with the error of writeItem's when only
    // the folder's sync failed), *stored (when given) is that as the cache now holds it. Errors of the lock and
    // of the write are logged and returned.
    [[nodiscard]] CError* updateItem(const CString& name, uint32_t containerId, const void* sender,
                                     const SContentLimits* limits, const FItemUpdate& update,
                                     bool* written = nullptr, std::shared_ptr<const CByteBuffer>* stored = nullptr);
    // Contents written as they are made: size bytes, given out by write in order, never held whole.
    struct SItemContent
    {
        uint32_t size = 0;
        std::function<CError*(COutputStream& out)> write;
    };
    using FItemStreamUpdate = std::function<bool(const CByteBuffer& current, CError* damaged, SItemContent& next)>;
    // The same for an item too large to hold twice: what update gives is compressed into the file as it is
    // made (current is let go first, so next must not write from it), and the item is not cached (the cached
    // contents are let go before current is read).
    [[nodiscard]] CError* updateItem(const CString& name, uint32_t containerId, const void* sender,
                                     const SContentLimits* limits, const FItemStreamUpdate& update,
                                     bool* written = nullptr);
    // How long updateItem waits for another process's lock: far longer than any update of an item takes.
    static constexpr int kLockWaitMs = 1000;

    // Gives the item file of the primary folder a damaged name (see above), so that the write about to replace it
    // loses nothing; *keptAs (when given) is that path, empty when there was no file to keep. For an update that
    // finds the item's content damaged: call it inside the update. An error when no copy could be made (when
    // every name is taken it says which folder to clear), or when the item is not a file or cannot be read; the
    // item must not be replaced then.
    [[nodiscard]] CError* keepDamagedCopy(const CString& name, CString* keptAs = nullptr);
    // The most numbered damaged copies of one item: "<name>.damaged.1" up to this.
    static constexpr int32_t kMaxDamagedCopies = CItemFile::kMaxCopies;

    // The id of an item name, assigned on first use from 1 upward; never reused, private to this scope.
    int64_t getItemId(const CString& name);
    // A listener attaching with an item name is registered under the item's id; a number is taken as it is.
    int64_t getUpdateKey(const CUpdateKey& key) override;

    // Text items ("dstr": one stream string). readSharedString gives the stored text, the default when the
    // item is missing or empty, and the empty text when its contents do not decode. writeSharedString
    // stores text (as writeItem); a text longer than one stream string is refused, the item left as it was.
    // An item past kMaxSharedStringContent (its count and the longest stream string) reads as missing.
    CString readSharedString(const CString& name, const CString& defaultText);
    static constexpr uint32_t kMaxSharedStringContent = 4 + kMaxStreamStringBytes;
    [[nodiscard]] CError* writeSharedString(const CString& name, const CString& text, const void* sender);

    static bool isValidItemName(const CString& name);

    // The user's interface zoom: the product scope's "ui-scale" read as a decimal number and clamped to 0.5..4;
    // 1.0 when it is missing, not a finite number, or there is no product scope. The plug-in core and the
    // window renderer both take it from here.
    static double getUiScale();

    const CString& getFolder() const noexcept { return m_folder; }
    const CString& getResourcePrefix() const noexcept { return m_resourcePrefix; }
    // The folders as computed on the first read or write (empty before).
    CString getPrimaryFolder();
    CString getFallbackFolder();
    CString getBundleProductFolder();

    // Replaces the folder that holds the bundle (tests); it takes effect when the folders are prepared, on the
    // first read or write. Without it the scope uses CSystem::bundleFolder().
    void setBundleFolder(const CString& folder);
    // Whether a save under the item's lock locks the folder too (it does unless turned off). Off, the scope
    // locks as older writers do, and as every writer does on a network file system, where a folder cannot be
    // locked: by the lock file alone (tests).
    void setLocksFolder(bool on);

    // ---- The process-wide scopes

    enum EScope
    {
        kScopeGlobal = 0, // the maker
        kScopeGroup = 1,  // the maker's audio plug-ins
        kScopeLocal = 2   // the product
    };
    // Builds one scope from the names it uses; nothing when it exists.
    static void createScope(EScope which, const CString& maker, const CString& group, const CString& product);
    static void destroyScope(EScope which);
    // All three, and all three again in reverse order (the product scope first).
    static void createScopes(const CString& maker, const CString& group, const CString& product);
    static void destroyScopes();
    // Null before createScopes.
    static CAppData* getGlobal() noexcept;
    static CAppData* getGroup() noexcept;
    static CAppData* getLocal() noexcept;
    // "local", "group" or "global" (exactly); null for anything else.
    static CAppData* forStorageType(const CString& storageType);
    // A name beginning with "/" selects the maker scope and item is the rest; any other the product scope.
    static CAppData* forItemPath(const CString& path, CString& item);

private:
    struct SCacheEntry
    {
        uint32_t containerId = 0;
        // Shared with readers that took it (readItemShared); replaced, never changed.
        std::shared_ptr<const CByteBuffer> contents;
    };
    // The item's file lock (updateItem).
    class CItemLock;
    // How an item file stood when it was read.
    struct SFileMark;
    // Sets the mark of the update running (m_updateMark) for its life.
    class CMarkScope;
    enum EItemRead
    {
        kItemNone,    // no source
        kItemRead,    // the first source read
        kItemDamaged, // the first source is there but does not read
        kItemRefused  // the first source is not a file, or cannot be read: never to be replaced
    };

    // Computes the folders once (under the mutex).
    void prepareFolders();
    // The three folders from the bundle parent and preferences folders; true when there is a primary folder.
    bool initFolders();
    int64_t itemIdLocked(const CString& name);
    // Reads one container from the first source there is. The error of a source that is there and is not read
    // goes to failure (else to the log). seen (when given) marks how the primary folder's file stood.
    EItemRead readFromSources(const CString& name, CByteBuffer& contents, uint32_t containerId, CError** failure,
                              const SContentLimits* limits, SFileMark* seen = nullptr);
    // The number of folders in a scope folder ("a/b/" has 2).
    static int32_t depthOf(const CString& folder);
    // Finds the item name in folder, checking every folder on the way below the one depth folders up (CItemFile),
    // with the file cap of limits (the most any container may hold without); a file past it sets
    // limits->exceeded.
    CError* openItem(const CString& folder, int32_t depth, const CString& name, CItemFile& file,
                     const SContentLimits* limits, bool read);
    CError* openPrimary(const CString& name, CItemFile& file, const SContentLimits* limits, bool read);
    // Keeps the item open as file (see keepDamagedCopy); another user's file in a folder others may write is
    // not kept, and the log says so.
    CError* keepFile(CItemFile& file, CString* keptAs);
    // Keeps the primary folder's item file (keepCopyOf) when it does not read as a container with containerId
    // (within limits), so that the write about to replace it loses nothing; an error when it could not be kept,
    // or when the item is not a file or cannot be read.
    CError* keepDamaged(const CString& name, uint32_t containerId, const SContentLimits* limits);
    // beforeReplace (when given) is asked just before the file is replaced (CItemFile::replace); lock (when given)
    // lets go of the folder once the file is renamed. replaced: the file written took the item's place, though an
    // error followed (the folder's sync).
    CError* writeFile(const CString& name, const SItemContent& contents, uint32_t containerId,
                      const SContentLimits* limits, const std::function<CError*()>& beforeReplace, CItemLock* lock,
                      bool& replaced);
    // The file, then the cache, under the mutex (the primary folder ready); the item id is set for the
    // notification. readSound: the item's sources were just read and did read, so no damaged file is there to
    // keep. cached: what the cache holds once the file does (the contents written), null to leave the item
    // uncached. replaced as writeFile gives it: the cache then follows the file, error or not.
    CError* writeLocked(const CString& name, const SItemContent& contents,
                        std::shared_ptr<const CByteBuffer> cached, uint32_t containerId,
                        const SContentLimits* limits, bool readSound, int64_t& id, bool& replaced,
                        CItemLock* lock = nullptr, const std::function<CError*()>& beforeReplace = nullptr);
    // Logs the error of a write and tells the listeners of one that replaced the item file; returns error.
    CError* finishWrite(CError* error, bool replaced, const CString& name, const void* sender, int64_t id);
    // updateItem: cached (when given) is what the cache holds once the update's contents are written (set by
    // update); without, the item is not cached.
    CError* runUpdate(const CString& name, uint32_t containerId, const void* sender, const SContentLimits* limits,
                      const FItemStreamUpdate& update, const std::shared_ptr<const CByteBuffer>* cached,
                      bool* written);
    // The primary folder, made when missing; an error when there is none.
    CError* primaryFolderReady(const CString& name);
    // Takes the item's file lock, then removes the temporary files killed saves of the item left. A save nested
    // in a save of the same item fails at once.
    // The item's folder is found as a save finds it (limits: the item's cap), and the lock files in it are
    // reached through its handle.
    CError* lockItem(const CString& name, CItemLock& lock, const SContentLimits* limits);
    // Locks the item's folder for the rename and finds the item again as now: the folder its name leads to must
    // still be the one locked.
    CError* holdItemFolder(const CString& name, CItemLock& lock, std::chrono::steady_clock::time_point deadline,
                           CItemFile& now, const SContentLimits* limits);
    // Just before an update replaces the item: the lock file still the one locked, the folder locked until the
    // rename, the item as it was read.
    CError* confirmUpdate(const CString& name, CItemLock& lock, const SFileMark& seen, const SContentLimits* limits);
    bool hasLockFile(const CString& name, const SContentLimits* limits);

    const CString m_folder;
    const CString m_secondName;
    const CString m_resourcePrefix;
    CString m_primaryFolder;
    CString m_fallbackFolder;
    CString m_bundleProductFolder;
    CString m_bundleFolderOverride;
    bool m_bundleFolderSet = false;
    bool m_foldersPrepared = false;
    bool m_locksFolder = true;
    std::recursive_mutex m_mutex;
    int64_t m_lastItemId = 0;
    CMap<CString, int64_t> m_itemIds;
    CMap<int64_t, SCacheEntry> m_cache;
    // The mark of the update running (under the mutex), null otherwise.
    SFileMark* m_updateMark = nullptr;
    // Items whose lock a save of this scope holds (under the mutex).
    std::vector<CString> m_lockedItems;
};

// The maker's scope: "<maker>/", defaults "AppDataGlobal_<item>".
class CAppDataGlobal : public CAppData
{
public:
    explicit CAppDataGlobal(const CString& maker);
};

// Every audio plug-in of the maker: "<maker>/<group>/", defaults "AppDataGroup_<item>".
class CAppDataGroup : public CAppData
{
public:
    CAppDataGroup(const CString& maker, const CString& group);
};

// The product: "<maker>/<group>/<product>/", also read from "<product>/" beside the bundle; defaults
// "AppDataLocal_<item>".
class CAppDataLocal : public CAppData
{
public:
    CAppDataLocal(const CString& maker, const CString& group, const CString& product);
};

} // namespace ulm
