/*
 * Shows the platform's file chooser for an object and sends the answer back to it as an event.
 * open stores the request in the registry under an id and queues handleEvent on the requester's
 * main loop; handleEvent passes it to a backend, whose callback turns the chosen paths into a list
 * for postResult, which sends the event, keeps the folder and closes the entry. The queued steps
 * carry the id and look the entry up again, so a step whose entry has gone ends quietly. The
 * registry's mutex guards the entries, and getEntry hands out copies.
 */
#include "UI/CFileDialog.h"

#include <cstring>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CProcessGlobal.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/CUIEventBridge.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CFileDialog";
constexpr uint32_t kFolderContainerId = makeDataId("adat");

constinit CProcessGlobal<CFileDialogRegistry> g_registry;

ULM_STARTUP_FILL void fillRegistryRow()
{
    fillStartupRow("file-dialog registry", CFileDialogRegistry::build, CFileDialogRegistry::release);
}

struct BackendSlot
{
    // Covers just the pointer: handleEvent copies it out under the lock and runs the backend
    // unlocked, so setBackend can replace it while a chooser is being shown.
    std::mutex mutex;
    std::shared_ptr<platform::FileDialogBackend> backend;
};

// Only built when a test sets a backend.
constinit CProcessGlobal<BackendSlot> g_backend;

std::string utf8Of(const CString& text)
{
    CByteBuffer bytes;
    text.toUtf8(bytes);
    const char* data = reinterpret_cast<const char*>(bytes.data());
    return bytes.size() ? std::string(data, strnlen(data, bytes.size())) : std::string();
}

// A name gets the default extension when it has none.
CString withExtension(const CString& name, const CString& defaultExtension)
{
    // With the default wav, take becomes take.wav and take.mp3 stays as it is; an empty name, as a
    // folder choice gives, stays empty rather than turning into .wav.
    if (name.isEmpty() || defaultExtension.isEmpty() || !CSystem::getFileExtension(name).isEmpty())
        return name;
    return name + "." + defaultExtension;
}

CAppData* folderScope(const CString& folderItem, CString& item)
{
    return folderItem.isEmpty() ? nullptr : CAppData::forItemPath(folderItem, item);
}

// Removes an entry whose chooser was dropped before it answered (its loop closed).
struct SUnansweredEntry
{
    explicit SUnansweredEntry(int32_t entryId) : id(entryId) {}
    SUnansweredEntry(const SUnansweredEntry&) = delete;
    SUnansweredEntry& operator=(const SUnansweredEntry&) = delete;
    ~SUnansweredEntry()
    {
        // Looked up here rather than kept as a reference, because the closure holding this guard
        // can be destroyed after the registry has been released.
        if (!answered)
            if (CFileDialogRegistry* current = CFileDialogRegistry::find())
                current->removeEntry(id);
    }
    const int32_t id;
    bool answered = false;
};

// Queues the chooser of entry id on loop; false when the loop takes nothing more.
bool queueChooser(const std::shared_ptr<platform::MainLoop>& loop, int32_t id)
{
    // The guard lives as long as the posted closure: if the loop refuses the closure or drops it
    // unrun, the last copy to go removes the entry.
    std::shared_ptr<SUnansweredEntry> unshown(new SUnansweredEntry(id));
    return loop && loop->post([id, unshown] {
        // From here the chooser's answer owns the entry.
        unshown->answered = true;
        CFileDialogRegistry* current = CFileDialogRegistry::find();
        if (!current)
            return;
        if (CError* error = CFileDialog::handleEvent(*current, id))
        {
            CError::log(error);
            CError::release(error);
        }
    });
}

// A save whose chosen name gets the default extension here names another file than the one the chooser asked
// about: when that file exists, the chooser is shown again with it, so that the user is asked before it is
// replaced. True when the answer waits for that.
bool askAgainBeforeReplacing(CFileDialogRegistry& registry, int32_t id, const std::vector<std::string>& paths)
{
    const CFileDialogRegistry::SEntry entry = registry.getEntry(id);
    if (!entry.open || entry.request.mode != CFileDialogOptions::kSave || paths.size() != 1)
        return false;
    const CString path = CString::fromUtf8(paths.front().c_str());
    CString folder, name;
    CFileDialog::splitPath(path, folder, name);
    // The chooser asked about take, but the result would name take.wav. Once take.wav itself is
    // chosen in the second round, extended equals name and the answer goes through.
    const CString extended = withExtension(name, entry.request.defaultExtension);
    if (name.isEmpty() || extended == name || !CSystem::fileExists(folder + "/" + extended))
        return false;
    CFileDialogOptions request = entry.request;
    request.folder = folder + "/";
    request.fileName = extended;
    if (registry.replaceRequest(id, request) && queueChooser(entry.loop.lock(), id))
        return true;
    // Asking again failed, so the answer is dropped; returning false here would let the file be
    // replaced without the question.
    registry.removeEntry(id);
    return true;
}

} // namespace

// ---- CFileDialogRegistry

CFileDialogRegistry& CFileDialogRegistry::instance() { return g_registry.get(); }

CFileDialogRegistry* CFileDialogRegistry::find() noexcept { return g_registry.find(); }

void CFileDialogRegistry::build() { g_registry.get().reset(); }

void CFileDialogRegistry::release() noexcept { g_registry.release(); }

void CFileDialogRegistry::reset()
{
    // Declared before the lock, so it is destroyed after the unlock and the old entries'
    // destructors run without the mutex.
    std::map<int32_t, SEntry> dropped;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    dropped.swap(m_entries);
    m_nextId = 1;
    m_default = SEntry{};
}

CFileDialogRegistry::SEntry CFileDialogRegistry::getEntry(int32_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    return it == m_entries.end() ? m_default : it->second;
}

int32_t CFileDialogRegistry::addEntry(SEntry entry)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // This id is already known to be free, since the loop below moves m_nextId past open ids in
    // advance: after 2147483647 comes 1, or 2 while 1 is still open.
    const int32_t id = m_nextId;
    // Past the largest id the count starts at 1 again, skipping ids still open.
    do
        m_nextId = m_nextId == INT32_MAX ? 1 : m_nextId + 1;
    while (m_entries.count(m_nextId));
    // Callers of getEntry test this flag to tell a stored entry from the default one that an
    // unknown id yields.
    entry.open = true;
    m_entries[id] = std::move(entry);
    return id;
}

bool CFileDialogRegistry::replaceRequest(int32_t id, const CFileDialogOptions& request)
{
    CFileDialogOptions old; // destroyed outside the lock
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    old = std::move(it->second.request);
    it->second.request = request;
    return true;
}

void CFileDialogRegistry::removeEntry(int32_t id)
{
    SEntry removed; // destroyed outside the lock
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    removed = std::move(it->second);
    m_entries.erase(it);
}

size_t CFileDialogRegistry::entryCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_entries.size();
}

// ---- CFileDialog

void CFileDialog::setBackend(std::shared_ptr<platform::FileDialogBackend> backend)
{
    BackendSlot& slot = g_backend.get();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.backend = std::move(backend);
}

void CFileDialog::splitPath(const CString& path, CString& folder, CString& name)
{
    // /a/take.wav gives /a and take.wav, and /take.wav gives an empty folder and take.wav. Without
    // a slash both come back empty, which askAgainBeforeReplacing takes as nothing to check.
    const int32_t slash = path.findLast(CString("/"));
    if (slash < 0)
    {
        folder = CString();
        name = CString();
        return;
    }
    folder = path.mid(0, slash);
    name = path.mid(slash + 1);
}

CError* CFileDialog::open(CObject& requester, const CFileDialogOptions& request)
{
    CFileDialogRegistry::SEntry entry;
    entry.request = request;
    entry.requester = requester.getFullName();
    entry.serverId = requester.getNotifyServerId();
    // Refers into entry, so the changes below are what gets stored; it must not be used once entry
    // has been moved into the registry.
    CFileDialogOptions& options = entry.request;

    if (options.mode == CFileDialogOptions::kSave)
    {
        // A proposed name comes from a bank or preset name: no control character reaches the chooser.
        options.fileName = options.fileName.withoutControls();
        // Each hit becomes a space: Bass/Lead is proposed as Bass Lead, not as a file Lead in a
        // folder Bass.
        for (const char* bad : {"|", "\\", "/", "*", ">", "<", "?", "\""})
            options.fileName.replaceAll(bad, " ");
    }
    // The first filter's key becomes the extension, so keys are written without a dot, as in wav;
    // withExtension adds the dot.
    if (options.defaultExtension.isEmpty() && !options.filters.isEmpty())
        options.defaultExtension = options.filters.first()->key;

    CString item;
    if (CAppData* scope = folderScope(options.folderItem, item))
    {
        CByteBuffer data;
        // One stream string: a larger item is no folder, and is not read whole.
        SContentLimits limits;
        limits.maxBytes = CAppData::kMaxSharedStringContent;
        scope->readItem(item, data, kFolderContainerId, false, nullptr, &limits);
        if (data.size() > 0)
        {
            CMemoryReader reader(data.data(), data.size());
            CString folder;
            // Nothing is registered yet, so an unreadable stored folder can end the call without
            // leaving an entry behind.
            if (CError* error = reader.readString(folder))
                return ULM_ERROR_PASS(error, kUnit, entry.requester);
            options.folder = folder;
        }
    }

    std::shared_ptr<platform::MainLoop> loop = CUIEventBridge::loopOf(requester);
    // entry is moved away below, so loop stays as a separate pointer for queueChooser. The one in
    // the entry has to be locked before use and may by then yield null.
    entry.loop = loop;
    CFileDialogRegistry& registry = CFileDialogRegistry::instance();
    const int32_t id = registry.addEntry(std::move(entry));
    if (!queueChooser(loop, id))
    {
        // The guard in queueChooser may have removed the entry already; removeEntry ignores an id
        // it does not find.
        registry.removeEntry(id);
        return ULM_ERROR(nullptr, kUnit, requester.getFullName(),
                         "@ulmstr_CFileDialog_open_NoLoop File dialog not opened: no main loop takes it.");
    }
    return nullptr;
}

CError* CFileDialog::handleEvent(CFileDialogRegistry& registry, int32_t id)
{
    const CFileDialogRegistry::SEntry entry = registry.getEntry(id);
    if (!entry.open)
        return nullptr;
    const CFileDialogOptions& options = entry.request;
    platform::FileDialogRequest request;
    switch (options.mode)
    {
    case CFileDialogOptions::kOpen:
        request.mode = platform::FileDialogRequest::Mode::Open;
        break;
    case CFileDialogOptions::kSave:
        request.mode = platform::FileDialogRequest::Mode::Save;
        break;
    case CFileDialogOptions::kFolder:
        request.mode = platform::FileDialogRequest::Mode::Folder;
        break;
    default:
        // Nothing will ever answer it: the entry goes now rather than at exit.
        registry.removeEntry(id);
        return ULM_ERROR(nullptr, kUnit, entry.requester,
                         "@ulmstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
    }
    // A multiple flag on a save or folder request does not reach the chooser, but postResult still
    // follows it when it picks the attribute names.
    request.multiple = options.multiple && options.mode == CFileDialogOptions::kOpen;
    request.folder = utf8Of(options.folder);
    request.fileName = utf8Of(options.fileName);
    for (const auto& node : options.filters)
        request.filters.emplace_back(utf8Of(node.key), utf8Of(node.value));

    std::shared_ptr<platform::FileDialogBackend> backend;
    if (BackendSlot* slot = g_backend.find())
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        backend = slot->backend;
    }
    if (!backend)
    {
        // The spawned chooser needs the requester's loop. With the loop gone, no chooser is
        // started, so the entry is removed and no error is reported.
        std::shared_ptr<platform::MainLoop> loop = entry.loop.lock();
        if (!loop)
        {
            registry.removeEntry(id);
            return nullptr;
        }
        backend.reset(new platform::SpawnFileDialog(std::move(loop)));
    }

    const bool numbered = request.multiple;
    // If the backend drops the callback without calling it, the last copy of this guard removes
    // the entry.
    std::shared_ptr<SUnansweredEntry> unanswered(new SUnansweredEntry(id));
    backend->run(request, [id, numbered, unanswered](std::vector<std::string> paths) {
        // Without this the guard would remove the entry that a second chooser still needs.
        unanswered->answered = true;
        CFileDialogRegistry* current = CFileDialogRegistry::find();
        // When the chooser is shown again, the entry stays open under the same id and no result
        // may be posted for this answer.
        if (!current || askAgainBeforeReplacing(*current, id, paths))
            return;
        // One path, or with several files the folder first, then each name.
        std::vector<CString> list;
        // With several files allowed, /a/x.wav and /a/y.wav become /a, x.wav, y.wav, and one file
        // alone still gives two items, /a and x.wav. An empty answer leaves the list empty, and
        // postResult then just closes the entry.
        if (!numbered && !paths.empty())
            list.push_back(CString::fromUtf8(paths.front().c_str()));
        else
            for (const std::string& path : paths)
            {
                CString folder, name;
                splitPath(CString::fromUtf8(path.c_str()), folder, name);
                if (list.empty())
                    list.push_back(folder);
                list.push_back(name);
            }
        postResult(*current, id, list);
    });
    const std::string failure = backend->lastFailure();
    if (!failure.empty())
    {
        // Nothing was shown: without a word the user would see a button that does nothing.
        const CString message = CString::fromUtf8(failure.c_str());
        CObject::logWithContext(CString("File dialog not shown: ") + message, entry.requester);
        CAttributeMap attributes;
        attributes.getOrAdd("message").setString(message);
        // Addressed by server id and name, since the entry keeps no pointer to the requester,
        // which may have gone by now.
        if (CError* error = CNotifyServer::sendEventById(entry.serverId, entry.requester, CString(kFailedEvent),
                                                         attributes))
        {
            CError::log(error);
            CError::release(error);
        }
    }
    return nullptr;
}

void CFileDialog::postResult(CFileDialogRegistry& registry, int32_t id, const std::vector<CString>& list)
{
    const CFileDialogRegistry::SEntry entry = registry.getEntry(id);
    if (!entry.open)
        return;
    const CFileDialogOptions& options = entry.request;
    if (!list.empty() && !list.front().isEmpty())
    {
        // Starts from the caller's attributes; a key of theirs that the result also uses, such as
        // path or count, is overwritten.
        CAttributeMap attributes = options.resultAttributes;
        CString path = list.front();
        if (list.size() == 1)
        {
            CString name;
            // /a/x.wav splits into /a/ and x.wav, the slash staying with the path. A chosen folder
            // stays whole in path and leaves the name empty.
            if (options.mode != CFileDialogOptions::kFolder)
            {
                const int32_t slash = path.findLast(CString("/"));
                if (slash < 0)
                {
                    name = path;
                    path = CString();
                }
                else
                {
                    name = path.mid(slash + 1);
                    path = path.mid(0, slash + 1);
                }
            }
            name = withExtension(name, options.defaultExtension);
            if (options.multiple)
            {
                attributes.getOrAdd("count").setInt(1);
                attributes.getOrAdd("0").setString(name);
            }
            else
                attributes.getOrAdd("filename").setString(name);
        }
        else
        {
            path += "/";
            int32_t n = 0;
            for (size_t i = 1; i < list.size(); ++i)
            {
                // Keys follow n, not i, so a skipped name leaves no gap: x.wav, an empty name and
                // y.wav give 0, 1 and a count of 2.
                if (list[i].isEmpty())
                    continue;
                CString number;
                number.setInt(n++);
                attributes[number].setString(withExtension(list[i], options.defaultExtension));
            }
            attributes.getOrAdd("count").setInt(n);
        }
        attributes.getOrAdd("path").setString(path);

        CString item;
        if (CAppData* scope = folderScope(options.folderItem, item))
        {
            CWriteSeqBuffer buffer;
            // Keeping the folder for the next open is secondary: when it cannot be written, the
            // result event below is still sent.
            if (CError* error = buffer.writeString(path))
            {
                // A folder its reader would not take: the one kept stays.
                CError::log(error);
                CError::release(error);
            }
            else
            {
                CByteBuffer contents;
                buffer.getContents(contents);
                if (CError* error = scope->writeItem(item, contents, nullptr, kFolderContainerId))
                    CError::release(error); // the scope has logged it
            }
        }
        if (CError* error = CNotifyServer::sendEventById(entry.serverId, entry.requester, options.resultEvent, attributes))
        {
            CError::log(error);
            CError::release(error);
        }
    }
    // The entry closes on a later turn, or now when no loop takes it.
    const std::shared_ptr<platform::MainLoop> loop = entry.loop.lock();
    // The closure looks the registry up again, as it may have been released before that turn
    // comes.
    if (!loop || !loop->post([id] {
            if (CFileDialogRegistry* current = CFileDialogRegistry::find())
                close(*current, id);
        }))
        close(registry, id);
}

void CFileDialog::close(CFileDialogRegistry& registry, int32_t id)
{
    if (registry.getEntry(id).open)
        registry.removeEntry(id);
}

} // namespace ulm
