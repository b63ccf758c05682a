/*
 * Keeps a preset button's popup rows, caption and selected row in step with two stores and the
 * title parameter, and passes a chosen, stepped-to or loaded preset to the audio side. A store
 * write posts an event that reloads both name lists; a popup row is turned into list and index by
 * getItemParams and comes back to onPopupResult, which selectNextItem also reaches through the
 * same event. Saving runs in two halves, a request and a later answer, joined by a request id.
 * initChilds must follow init, whose client and scope flag it uses.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include "Audio/CAudioParamInfo.h"
#include "Core/CAppData.h"
#include "Core/CAttribute.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CQuickPresetSelector";
constexpr const char* kHeaderUnit = "UI/Controls/CQuickPresetSelector.h";
constexpr uint32_t kAllGroups = 0xFFFFFFFFu;
// Written by getItemParams and selectNextItem and compared in onPopupResult, where any other text,
// even a missing one, means the main store.
const char* const kUserList = "preset-list-user";

// A missing argument reads as empty text, so callers need just one test for "not given" and "given
// but empty".
CString argText(CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(name);
    return value ? value->getString() : CString();
}

// Adds one name per preset in bank order. onPopupResult uses a position in the names as an index
// into the same bank, so leaving out or sorting entries here would activate the wrong preset.
void addDisplayNames(const CAudioPresetBank& bank, CPtrArray<CString>& names)
{
    for (const CAudioPreset* preset : bank.presets())
        names.add(presetDisplayName(preset->getName()));
}

} // namespace

// Posts instead of loading here, because loadStore rewrites the name arrays and banks without a
// lock while the editor thread may be reading them.
void CQuickPresetSelectorListListener::onUpdate(const SUpdateInfo*)
{
    if (!m_owner) return;
    CAttributeMap arguments;
    m_owner->postBridgedEvent(m_owner->getFullName(), CString("shared-banks-update"), arguments);
}

CObject* CQuickPresetSelector::create()
{
    return new CQuickPresetSelector;
}

// The event names bound here are the targets that init's listenObject calls and the store
// listener's post refer to, so a name has to change in both places.
void CQuickPresetSelector::setupClass(CClassRecord& record)
{
    CButton::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CQuickPresetSelector, "forced-title", attrForcedTitle);
    ULM_BIND_ATTR(record, kHeaderUnit, CQuickPresetSelector, "forced-title-filter", attrForcedTitleFilter);
    ULM_BIND_EVENT(record, kHeaderUnit, CQuickPresetSelector, "load-preset", onLoadPreset);
    ULM_BIND_EVENT(record, kHeaderUnit, CQuickPresetSelector, "save-preset", onSavePreset);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CQuickPresetSelector, "perform-load-preset", onPerformLoadPreset);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CQuickPresetSelector, "perform-save-preset", onPerformSavePreset);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CQuickPresetSelector, "file-dialog-failed", onFileDialogFailed);
    ULM_BIND_EVENT(record, kHeaderUnit, CQuickPresetSelector, "shared-banks-update", onSharedBanksUpdate);
}

CQuickPresetSelector::CQuickPresetSelector() = default;

// Repeats deinit's detaching for an object destroyed without it: a listener may be called from a
// writer's thread and must not reach an owner whose members are going away.
CQuickPresetSelector::~CQuickPresetSelector()
{
    m_userStoreListener.detach();
    m_storeListener.detach();
    m_client.reset();
}

CError* CQuickPresetSelector::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CButton::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    // The index is kept because later lookups and the test in onRegisteredUIParamChanged identify
    // the title parameter by it.
    m_titleDeclaration = declareUIParam(CString(".ui-param-title"), true);
    m_globalData = getAttrBool("is-global-data");
    // The file dialog answers with these events from this object.
    listenObject(fullName, CString("on-load-preset"), CString("perform-load-preset"));
    listenObject(fullName, CString("on-save-preset"), CString("perform-save-preset"));
    listenObject(fullName, CString(CFileDialog::kFailedEvent), CString("file-dialog-failed"));
    return nullptr;
}

CError* CQuickPresetSelector::initChilds()
{
    if (CError* error = CButton::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Without a registry name or a client the id stays kNoListener, and popup choices, loaded
    // files and saves then end early without reaching the audio side.
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get())
            client->listenRegistry(registry, this, m_listenerId);
    m_storeName = getAttrString("store-name");
    m_userStoreName = getAttrString("store-name-user");
    // Attached before the first load, so a write that lands between the two posts a reload instead
    // of being missed.
    if (!m_storeName.isEmpty()) m_storeListener.attach(scope(), m_storeName);
    if (!m_userStoreName.isEmpty()) m_userStoreListener.attach(scope(), m_userStoreName);
    loadStoresLogged(true);
    return nullptr;
}

void CQuickPresetSelector::deinit()
{
    m_storeListener.detach();
    m_userStoreListener.detach();
    // The id is given back while the client can still be resolved, then reset, so that a late
    // event stops at the kNoListener tests and a second deinit does not unlisten again.
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve()) client->unlistenRegistry(m_listenerId);
    m_listenerId = kNoListener;
    CButton::deinit();
}

// Attaching the listeners and loading both go through here, so a listener watches the same scope
// its store is read from.
CAppData* CQuickPresetSelector::scope() const
{
    return CPresetStore::scope(m_globalData);
}

// ---- Stores and the list ----

CError* CQuickPresetSelector::loadStore(const CString& name, bool userSection, bool reload)
{
    // Banks and names are picked as a pair and must stay one: name i of a section stands for
    // preset i of that section's first bank.
    CPresetBankList& banks = userSection ? m_userStoreBanks : m_storeBanks;
    CPtrArray<CString>& names = userSection ? m_userPresetNames : m_presetNames;
    bool loaded = false;
    if (CError* error = CPresetStore::load(scope(), name, banks, reload, &loaded))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A store that now holds no bank leaves the names shown as they were.
    if (!loaded || banks.isEmpty()) return nullptr;
    names.clear();
    addDisplayNames(*banks[0], names);
    // The maps describe rows of the list built from the old names. They go before the selected row
    // is worked out again, and the event comes last, so its receivers find names, maps and
    // "selected-item" in agreement.
    dropItemMaps();
    if (CError* error = updateSelectedItem())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = sendEvent(CString("dynamic-list-updated")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Each store's error is logged and dropped by itself, so a failure in the main store does not keep
// the user's store from loading.
void CQuickPresetSelector::loadStoresLogged(bool reload)
{
    ULM_ERROR_LOG_DROP(loadStore(m_storeName, false, reload), kUnit, getFullName());
    ULM_ERROR_LOG_DROP(loadStore(m_userStoreName, true, reload), kUnit, getFullName());
}

// The event does not say which store was written, so both are loaded.
CError* CQuickPresetSelector::onSharedBanksUpdate()
{
    loadStoresLogged(false);
    return nullptr;
}

void CQuickPresetSelector::buildList(int32_t listId, CPtrArray<CString>& out)
{
    // Dropped before the test of the list id, so a list other than 0 ends up with neither rows nor
    // a leftover map.
    dropItemMap(listId);
    if (listId != 0) return;
    CItemMap& items = itemMap(listId);
    auto addLine = [&](const CString& text) {
        // The count before the add is the new line's own row, so row and item number are equal,
        // the separator included; getItemParams relies on that numbering.
        items[out.count()] = SItem{out.count(), 0};
        out.add(text);
    };
    for (const CString* name : m_presetNames)
        addLine(*name);
    if (m_userPresetNames.isEmpty()) return;
    addLine(CString(CDynListPresets::kSeparatorLine));
    for (const CString* name : m_userPresetNames)
        addLine(*name);
}

CError* CQuickPresetSelector::getItemParams(int32_t listId, int32_t item, CMap<CString, CString>& out)
{
    out.clear();
    // Rows of list 0 are split at the main section's size. With 3 main names, row 2 gives
    // "preset-list" index 2, row 3 is the separator, and row 5 gives "preset-list-user" index 5 -
    // 3 - 1 = 1.
    if (listId != 0 || item < 0) return nullptr;
    const int32_t n = m_presetNames.count();
    const bool user = item >= n;
    out[CString("selected-list")] = CString(user ? kUserList : "preset-list");
    // The separator takes position n: it gives -1.
    out[CString("selected-index")] = CString::fromInt(user ? int64_t(item) - n - 1 : item);
    return nullptr;
}

// ---- Title ----

CUIParam* CQuickPresetSelector::titleParam() const
{
    return registeredUIParam(m_titleDeclaration);
}

// Gives empty text when there is no title parameter; updateTitle and updateSelectedItem ask
// titleParam first because they treat that case differently from an empty name.
CString CQuickPresetSelector::titleText()
{
    CString text;
    if (CUIParam* title = titleParam()) title->getValueText(0, text, -1, -1, 0);
    return text;
}

// With forced title "Custom" and filter "Untitled*", a parameter text of "Untitled 3" shows
// "Custom", while "Bass" shows "Bass". An empty forced title lets the parameter's text through
// whatever the filter says.
CError* CQuickPresetSelector::updateTitle()
{
    const CString& forced = getAttrString("forced-title");
    CString shown = forced;
    if (titleParam())
    {
        const CString text = titleText();
        if (forced.isEmpty() || !CString::matchWildcard(text, getAttrString("forced-title-filter")))
            shown = text;
    }
    // Preset names come from files: the caption takes them literally.
    if (CError* error = setAttrLiteral(CString("title"), shown, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The row is matched against the parameter's text, not the caption, so a preset hidden behind
    // a forced title still has its row marked.
    if (CError* error = updateSelectedItem())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The inverse of getItemParams: with 3 main names, user name 1 is row 3 + 1 + 1 = 5. The first
// match wins and the main section is searched first, so a name found in both sections marks the
// main one.
CError* CQuickPresetSelector::updateSelectedItem()
{
    int32_t row = -1;
    if (titleParam())
    {
        const CString text = titleText();
        const int32_t first = m_presetNames.count();
        for (int32_t i = 0; i < first && row < 0; ++i)
            if (*m_presetNames[i] == text) row = i;
        // The user's presets follow the separator line.
        for (int32_t i = 0; i < m_userPresetNames.count() && row < 0; ++i)
            if (*m_userPresetNames[i] == text) row = first + 1 + i;
    }
    // An unchanged row is not set again, which spares the attribute's update on reloads that leave
    // the choice where it was.
    if (row == getAttrInt("selected-item")) return nullptr;
    if (CError* error = setAttrInt(CString("selected-item"), row, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// The passed value is ignored, since the caption depends on both forced-title attributes and the
// parameter together; updateTitle reads them all.
CError* CQuickPresetSelector::attrForcedTitle(CAttribute&)
{
    if (CError* error = updateTitle())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttribute&)
{
    if (CError* error = updateTitle())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// This is how the caption follows an activated preset: the code that activates one does not set
// the title itself but leaves it to the parameter's change report.
CError* CQuickPresetSelector::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    if (CError* error = CButton::onRegisteredUIParamChanged(change))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (change.declarationIndex == m_titleDeclaration)
        if (CError* error = updateTitle())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Choosing and stepping ----

CError* CQuickPresetSelector::onPopupResult(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CButton::onPopupResult(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CUIParam* title = getDeclaredUIParam(m_titleDeclaration);
    if (!title)
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter.");
    const bool userList = argText(arguments, "selected-list") == kUserList;
    const CPresetBankList& banks = userList ? m_userStoreBanks : m_storeBanks;
    // The names can outlive their bank, because loadStore keeps them when a store becomes empty; a
    // row chosen from such a list ends here.
    if (m_listenerId == kNoListener || banks.isEmpty()) return nullptr;
    CAttribute* given = arguments.find("selected-index");
    const int32_t index = given ? given->getInt(-1) : -1;
    const CAudioPresetBank& bank = *banks[0];
    // Stops the separator's -1, a missing index and a row from a list older than the bank now
    // loaded.
    if (index < 0 || index >= bank.getPresetCount()) return nullptr;

    // A title that exists once for all groups names a preset of all groups; otherwise the title's group.
    const CParamBridge* bridge = title->getBridge();
    const CAudioParamInfo* info = bridge ? bridge->getInfo() : nullptr;
    // A title that is inactive, or has no bridge or info, counts as belonging to one group. For a
    // title in group 2 that gives 2, and for a single-group title kAllGroups.
    const bool singleGroup = title->updateActive() && info && info->singleGroup;
    const uint32_t group = singleGroup ? kAllGroups : uint32_t(title->getGroup());
    if (CAudioInterfaceClient* client = m_client.get())
        client->activatePreset(m_listenerId, *bank.getPreset(index), group);
    return nullptr;
}

CError* CQuickPresetSelector::selectNextItem(int32_t step, bool combineChanges)
{
    const CString& fullName = getFullName();
    const int32_t first = m_presetNames.count();
    const int32_t n = first + m_userPresetNames.count();
    // Joins the sections without the separator, so positions are not popup rows: with 3 main and 2
    // user names, position 3 is the first user preset, which the popup shows in row 4.
    auto entry = [&](int32_t i) -> const CString& {
        return i < first ? *m_presetNames[i] : *m_userPresetNames[i - first];
    };
    if (!getDeclaredUIParam(m_titleDeclaration))
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter.");
    // Past this point n is at least 1, which the wrap below needs to end on a valid entry.
    if (n == 0) return nullptr;
    const CString text = titleText();
    // The remembered position is kept while its name still equals the title. With names A, B, A
    // and position 2, a step goes on from 2; a fresh search would fall back to the first A.
    if (m_position < 0 || m_position >= n || entry(m_position) != text)
    {
        m_position = 0;
        for (int32_t i = 0; i < n; ++i)
            if (entry(i) == text)
            {
                m_position = i;
                break;
            }
    }
    m_position += step;
    // Overshoot lands on the opposite end and is not carried over: of 5 entries, position 4 with
    // step 3 gives 0, not 2.
    if (m_position < 0) m_position = n - 1;
    else if (m_position >= n) m_position = 0;

    const bool user = m_position >= first;
    CAttributeMap arguments;
    arguments.getOrAdd("index").setInt(m_position);
    arguments.getOrAdd("combine-changes").setInt(combineChanges ? 1 : 0);
    arguments.getOrAdd("selected-list").setString(CString(user ? kUserList : "preset-list"));
    // No separator to subtract here, unlike in getItemParams: position 4 after 3 main names is
    // user index 1.
    arguments.getOrAdd("selected-index").setInt(user ? m_position - first : m_position);
    if (CError* error = runEvent(CString("popup-result"), arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// ---- Files ----

void CQuickPresetSelector::reportFailure(const char* event)
{
    // An error of the command itself is just logged, so it cannot take the place of the failure
    // the caller is about to pass on.
    ULM_ERROR_LOG_DROP(runCommand(CString(event), nullptr), kUnit, getFullName());
}

CError* CQuickPresetSelector::openFileDialog(bool save)
{
    CFileDialogOptions request;
    request.mode = save ? CFileDialogOptions::kSave : CFileDialogOptions::kOpen;
    const CString& extension = getAttrString("preset-file-ext");
    if (!extension.isEmpty()) request.filters[extension] = getAttrString("preset-file-descr");
    request.folderItem = getAttrString("preset-file-defpath");
    // The dialog answers later with this event, which init has routed to the matching "perform-"
    // handler; the names must agree with those calls.
    request.resultEvent = CString(save ? "on-save-preset" : "on-load-preset");
    if (save) request.fileName = titleText();
    if (CError* error = CFileDialog::open(*this, request))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CQuickPresetSelector::onLoadPreset()
{
    return openFileDialog(false);
}

CError* CQuickPresetSelector::onSavePreset()
{
    return openFileDialog(true);
}

CError* CQuickPresetSelector::onPerformLoadPreset(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset preset;
    // Path and name are joined as they come, so "path" has to end with its own separator.
    if (CError* error = preset.loadFile(argText(arguments, "path") + fileName))
    {
        reportFailure("error-preset-load");
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // Tested after the file is read, so an unreadable file is reported even when no registry is
    // connected.
    if (m_listenerId == kNoListener) return nullptr;
    CAudioInterfaceClient* client = m_client.get();
    // A missing client and a refused preset both fall through to the message below, which ends in
    // a log line and a view command, not in a returned error.
    if (client && client->activatePreset(m_listenerId, preset, kAllGroups)) return nullptr;
    CString line("Error loading preset");
    if (!fullName.isEmpty()) line = line + CString(" // ") + fullName;
    CConsole::printLog(line.mid(0, 1280));
    reportFailure("error-preset-type");
    return nullptr;
}

CError* CQuickPresetSelector::onPerformSavePreset(CAttributeMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty() || m_listenerId == kNoListener) return nullptr;
    CAudioInterfaceClient* client = m_client.get();
    if (!client) return nullptr;
    const uint32_t id = m_nextRequestId++;
    // Recorded before the request goes out, so an answer that arrives during the call already
    // finds its path.
    m_pendingSaves[id] = SPendingSave{argText(arguments, "path") + fileName, true};
    // The current state of every group.
    client->requestPreset(m_listenerId, id, false, 0xFFFFFFFFu, kAllGroups);
    return nullptr;
}

CError* CQuickPresetSelector::onPresetData(uint32_t tag, const CAudioPreset& preset)
{
    const CString& fullName = getFullName();
    // The tag is the id given out in onPerformSavePreset; an answer with no entry under it is
    // ignored.
    SPendingSave* pending = m_pendingSaves.findValue(tag);
    if (!pending) return nullptr;
    if (!pending->isSave)
    {
        m_pendingSaves.erase(tag);
        return nullptr;
    }
    // The preset is first written to memory, so one that cannot be serialised never opens the
    // target file.
    CWriteSeqBuffer buffer;
    CError* error = preset.write(buffer);
    if (!error)
    {
        CByteBuffer bytes;
        buffer.getContents(bytes);
        // The writer replaces the file only at a successful close: a failure keeps the old one whole.
        CFileWriter file;
        error = file.open(pending->path, false);
        if (!error) error = file.writeCompressedData(bytes, kPresetContainerId, kMaxPresetContent);
        // Reached only when opening and writing succeeded; calling it after a failed write could
        // put an incomplete file in place of the old one.
        if (!error) error = file.close();
    }
    if (error)
    {
        reportFailure("error-preset-save");
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // Erased last, because pending points into this map and its path is used above.
    m_pendingSaves.erase(tag);
    return nullptr;
}

} // namespace ulm
