// File dialogs that never block their caller: open files the request in a process-wide registry and returns; on
// a later turn of the requester's main loop the chooser is shown (asynchronously: the loop keeps running), its
// answer comes back to the requester as an event sent by the notify server's id, and the entry is closed on the
// turn after. The folder of the last choice is remembered in an application-data item named by the request.
//
// The result event carries "path" and either "filename" (one file or a folder) or "count" and the names "0",
// "1", ... (multiple); a cancel sends nothing. A chooser that could not be shown at all (none installed) sends
// "on-file-dialog-failed" with the reason for the user in "message".
//
// A save never replaces a file the user was not asked about: the chooser asks for the name it returns, and when
// the default extension, appended here, names an existing file, the chooser is shown again proposing that name.
// A chooser whose loop closes (the editor went) is stopped; its entry goes with it and nothing is sent.
//
// Threads: requests, the chooser and the answer run on the requester's main loop (the editor thread). The
// process-wide registry of open requests is guarded by its recursive mutex, the test backend's slot by a mutex of
// its own.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/CAttribute.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/FileDialogBackend.h"
#include "Platform/MainLoop.h"

namespace ulm {

struct CFileDialogOptions
{
    enum EMode : int32_t
    {
        kOpen = 0,   // one file, or several with multiple
        kSave = 1,
        kFolder = 2, // any other value is invalid
    };

    int32_t mode = kOpen;
    CString folder = CString(".");  // replaced by the remembered folder when the folder item holds one
    CString fileName;               // proposed
    CString defaultExtension;       // appended to chosen names without one; empty: the first filter's
    CMap<CString, CString> filters; // extension without the dot -> description
    bool multiple = false;          // open mode: several files; every mode: the numbered form of the result
    CString resultEvent;
    CAttributeMap resultAttributes; // copied into the result event
    // Application-data item of the last folder, empty for none: "/name" the maker's scope, "name" the product's.
    CString folderItem;
};

class CFileDialogRegistry
{
public:
    struct SEntry
    {
        bool open = false; // false: the default entry, handed out for ids that are not registered
        CFileDialogOptions request;
        CString requester;             // full name
        uint32_t serverId = 0;         // the requester's notify server
        // The requester's tree's loop; not kept alive by the entry, which goes when the loop does.
        std::weak_ptr<platform::MainLoop> loop;
    };

    // The process-wide registry; built on first use when no start-up ran (tests, tools).
    static CFileDialogRegistry& instance();
    // Null after its teardown.
    static CFileDialogRegistry* find() noexcept;
    // Start-up row: builds and resets it; the teardown frees it.
    static void build();
    static void release() noexcept;

    // Empties the entries and starts the ids at 1 again.
    void reset();
    // A copy of the entry, or of the default entry when id is not registered.
    SEntry getEntry(int32_t id) const;
    // Files entry under the next id and returns the id.
    int32_t addEntry(SEntry entry);
    // Replaces the request of an open entry; false when id is not registered.
    bool replaceRequest(int32_t id, const CFileDialogOptions& request);
    void removeEntry(int32_t id);
    size_t entryCount() const;

private:
    mutable std::recursive_mutex m_mutex;
    std::map<int32_t, SEntry> m_entries;
    int32_t m_nextId = 1;
    SEntry m_default;
};

class CFileDialog
{
public:
    // Sent by the requester's name when no chooser could be shown.
    static constexpr const char* kFailedEvent = "on-file-dialog-failed";

    // Files the request of requester (its full name and notify server are kept) and queues the chooser on the
    // requester's loop. Fails, registering nothing, when the remembered folder cannot be read or no loop takes
    // the request.
    [[nodiscard]] static CError* open(CObject& requester, const CFileDialogOptions& request);

    // On the loop: shows the chooser of an open entry; its answer goes to postResult. An invalid mode is an
    // error and removes the entry.
    [[nodiscard]] static CError* handleEvent(CFileDialogRegistry& registry, int32_t id);
    // Sends the result of list (a path, or a folder followed by names; empty or an empty first text: a cancel,
    // which sends nothing), remembers the folder, and queues the close.
    static void postResult(CFileDialogRegistry& registry, int32_t id, const std::vector<CString>& list);
    static void close(CFileDialogRegistry& registry, int32_t id);

    // Splits at the last "/": the folder without it, then the name; both empty without "/".
    static void splitPath(const CString& path, CString& folder, CString& name);

    // The chooser every dialog uses; null goes back to the desktop's on the requester's loop.
    static void setBackend(std::shared_ptr<platform::FileDialogBackend> backend);
};

} // namespace ulm
