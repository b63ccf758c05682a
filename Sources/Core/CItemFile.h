// A stored item's file, from finding it to replacing it: the one place that decides which file a read, a kept
// copy and a save touch, and who else may read what is written.
//
// Finding. An item lies below a settings root (a folder of this user's, taken as it is). Every folder between the
// root and the item, and the item itself, is opened through one handle that does not follow links and is looked
// at on that handle, never through its path again. A link on the way, in a folder's place or the item's, is
// followed only when this user or root owns it, or when the folder holding it is one nobody else may write
// (another user's link there could point a save at any file of this user's); it is read on the handle its owner
// was checked on, so it cannot be exchanged between the check and the read. A folder on the way that is another
// user's (not root's), in a folder others may write, is refused alike: he could have put it in place of one of
// this user's, and would read what is saved in it. A folder this user may not go through is named as the one at
// fault. At most 40 links are followed. A
// link to a file (an item kept in a dotfiles folder) stays one: the file it names is read, kept and replaced,
// beside itself; a link to nothing yet leads where the first save makes the file.
//
// Only a regular file no larger than the cap given to open (the most a sound item can take) is an item. Anything
// else in its place (a folder, a pipe, a device, a link to one, another user's link as above, a file past the cap,
// a file this user may not read, another user's file in a folder others may write, refused as his folder would be,
// or root's where a sticky bit keeps this user from replacing it) is neither read, kept nor replaced: open says so,
// naming it (and its owner), checked on the descriptor it would be read from, and nothing here blocks on it or
// opens a device.
//
// Keeping. A damaged item is kept beside its name as the first free of "<name>.damaged", "<name>.damaged.1", ...
// up to kMaxCopies, or under a name that holds that file or its bytes already (a save that then failed kept it).
// What is kept is the file open here: a second name for the descriptor's file, or a copy read from the descriptor
// where the file system has no links; never a path resolved again. A copy is written under a temporary name and
// given its kept name without replacing anything. Another user's file in a folder others may write is never
// kept (nor opened, above): he could fill the folder with copies.
//
// Folders made on the way (makeFolders) are this user's alone, 0700 whatever the umask: the mode is given through
// the handle of what was made.
//
// Writing. Every file made here (a new item, a copy, a name taken for a copy) is created readable by this user
// alone and given its mode only then: a replaced item of this user's keeps its mode, a new one (or one in place of
// another user's file, whose mode says nothing of this user's wishes) gets 0644 less the umask but never less than
// 0600 (an item its user may not read is lost to him), a copy the mode of what it copies. A new item is written to
// "<name>.XXXXXXXX.tmp" beside the file (see CFile), synced, renamed over it while still open and locked, and
// checked to be the file at the name afterwards; then the folders whose entries changed are synced. The save is done only when all of that held. Where users other than this one may
// write the item's folder, the temporary file is made instead in a folder of this user's alone beside the item
// ("<name>.XXXXXXXX.tmp/", held locked while the save lives, so no other user can rename or exchange what is
// renamed), and afterwards the item must be the very file written.
//
// Failures of the system are told in its words, naming the item and the link through which it lies elsewhere.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Core/CString.h"

namespace ulm
{

class CError;
class COutputStream;

class CItemFile
{
public:
    CItemFile() = default;
    ~CItemFile();
    CItemFile(const CItemFile&) = delete;
    CItemFile& operator=(const CItemFile&) = delete;

    // Finds root + below (root an absolute folder ending in "/", below the folders and the item's name). Null
    // when the item is a file (isFile) or nothing is there (a name or a folder on the way missing); otherwise the
    // error that refuses it, with *overCap (when given) set when that is a file past maxBytes. read: the file is
    // opened for reading as well (descriptor).
    [[nodiscard]] CError* open(const CString& root, const CString& below, uint64_t maxBytes, bool read,
                               bool* overCap = nullptr);
    void close();

    // Makes the folders of root + below (below ends in "/") that are missing, each this user's alone (0700), walking
    // as open does: nothing is made through a link open would not follow, and that link is the error. Null once
    // they all are folders.
    [[nodiscard]] static CError* makeFolders(const CString& root, const CString& below);

    bool isFile() const noexcept { return m_exists; }
    // Open for reading (-1 otherwise), owned here until taken.
    int descriptor() const noexcept { return m_fd; }
    int takeDescriptor() noexcept;
    // The file's status as opened (isFile).
    const struct stat& status() const noexcept { return m_st; }
    // The item as named: root + below.
    const CString& path() const noexcept { return m_path; }
    // A handle (no reading) of the folder holding the item's name, as walked and checked: what lies beside the
    // item (its lock files) is reached through it. -1 when a folder on the way is missing.
    int folderHandle() const noexcept { return m_nameFolder; }

    // Keeps the file open for reading (see above); keptAs is the copy's path, empty when nothing was kept because
    // the file is another user's in a folder others may write (*foreign set). changeTime (when given) is the
    // change time the caller knows the file by: a second name made here changes it, and it follows when nothing
    // else changed the file meanwhile. An error when no copy could be made (the item must not be replaced then);
    // when every name is taken it says which folder to clear.
    [[nodiscard]] CError* keep(CString& keptAs, bool* foreign = nullptr, struct timespec* changeTime = nullptr);
    static constexpr int32_t kMaxCopies = 999;

    // Replaces the item (or makes it) with what write gives. beforeReplace (when given) is asked once the new
    // contents are on the disk, just before the rename; an error from it keeps the old file and is returned.
    // afterRename (when given) is called once the new file has the item's name, before the folders are synced.
    // *renamed tells whether the new file took the item's name (a later failure, a folder that cannot be synced,
    // then leaves it there, and the error says the save may not outlast a crash). Errors of the system name the
    // item and the link it lies behind.
    [[nodiscard]] CError* replace(const std::function<CError*(COutputStream& out)>& write,
                                  const std::function<CError*()>& beforeReplace = nullptr, bool* renamed = nullptr,
                                  const std::function<void()>& afterRename = nullptr);

    // Removes the temporary files (and private folders of them) that killed saves left beside the item's name
    // and, when it is a link, beside the file it names (one a writer still holds is left); the number removed. For a caller holding the
    // item's lock, under which every save of it is made.
    int32_t removeStaleTemps();

    // The most a file holding one container of up to contentBytes can take, however it was compressed.
    static uint64_t fileCap(uint64_t contentBytes) noexcept;
    // "user 1001 (ana)", or without the name when the system knows none: for messages.
    static CString userName(uint32_t uid);
    // What the system says of an error, in its words ("No space left on device").
    static CString errnoMessage(int e);

private:
    CError* walk(const std::string& root, const std::string& below);
    CError* failed(int e) const;
    // folder: the one that could not be made (as walked, ending in "/"); empty for the item's.
    CError* folderFailed(int e, const std::string& folder) const;
    CString where() const;

    CString m_path;
    std::string m_itemName;
    // Handles (no following, no reading) of the folder holding the item's name and of the one holding the file
    // it leads to (the same folder unless the name is a link), and of the file.
    int m_nameFolder = -1;
    int m_fileFolder = -1;
    int m_handle = -1;
    int m_fd = -1;
    std::string m_fileName;
    // Where the file lies, for messages and hooks: its folder ending in "/".
    std::string m_fileFolderText;
    // The deepest folder on the way that is a link, as named, and where it leads.
    std::string m_linkedFolder;
    std::string m_linkedFolderTarget;
    bool m_linked = false;
    bool m_exists = false;
    // walk makes the missing folders on the way (makeFolders).
    bool m_makeFolders = false;
    // Why the walk ended short of the item's folder (ENOENT, ENOTDIR), 0 when it reached it.
    int m_missing = 0;
    struct stat m_st {};
};

} // namespace ulm
