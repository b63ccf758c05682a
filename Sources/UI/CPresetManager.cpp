/*
 * Drives the preset manager window: it finds the lists and buttons, joins the registry and the
 * store, and rebuilds what is shown after each change. Registry updates, store writes and
 * selection changes all end in onPresetUpdate, which fills the bank list, then the presets of the
 * selected bank, then sets the buttons through updateButtons. Bank rows and user bank indexes
 * differ by kFirstUserRow, and that offset is applied wherever a row picks a user bank. initChilds
 * has a fixed order: views first, then the registry and the store listener, then the first load,
 * rebuild and restored selection. deinit saves the selection before it lets go of the store and
 * the registry.
 */
#include "UI/CPresetManager.h"

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetManager";
constexpr const char* kHeaderUnit = "UI/CPresetManager.h";
// A row text that the text view shows as an unavailable row (the marker itself is not shown).
constexpr const char* kUnavailableMarker = "[N/A]";

} // namespace

const char* const CPresetManager::kSelectionItem = "preset-manager-selection";

void CPresetManagerListListener::onUpdate(const SUpdateInfo*)
{
    if (!m_owner) return;
    CAttributeMap arguments;
    // Nothing is reloaded here, because this call may come on a writer's thread; the posted event
    // brings the work to onSharedBanksUpdate.
    m_owner->postBridgedEvent(m_owner->getFullName(), CString("shared-banks-update"), arguments);
}

CObject* CPresetManager::create()
{
    return new CPresetManager;
}

void CPresetManager::setupClass(CClassRecord& record)
{
    CFrame::setupClass(record);
    // These names are the targets that init and initChilds pass to listenObject and that the store
    // listener posts, so a name changed here must change there too. The ARGS form goes with
    // handlers that take an attribute map.
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "ask-confirmation", onAskConfirmation);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "bank-add", onBankAdd);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "bank-can-rename", onBankCanRename);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "bank-delete", onBankDelete);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "bank-load", onBankLoad);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "bank-rename", onBankRename);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "bank-save", onBankSave);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "bank-sort", onBankSort);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "perform-bank-load", onPerformBankLoad);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "perform-bank-save", onPerformBankSave);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "perform-preset-load", onPerformPresetLoad);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "perform-preset-save", onPerformPresetSave);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "file-dialog-failed", onFileDialogFailed);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "preset-activate", onPresetActivate);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "preset-add", onPresetAdd);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "preset-can-rename", onPresetCanRename);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "preset-delete", onPresetDelete);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "preset-load", onPresetLoad);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "preset-rename", onPresetRename);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "preset-replace", onPresetReplace);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "preset-save", onPresetSave);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "preset-set-default", onPresetSetDefault);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "preset-update", onPresetUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CPresetManager, "shared-banks-update", onSharedBanksUpdate);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CPresetManager, "store-unreadable", onStoreUnreadable);
}

CPresetManager::CPresetManager() = default;

CPresetManager::~CPresetManager()
{
    // A manager destroyed without deinit must not stay attached to the scope.
    m_storeListener.detach();
    m_userBanks.clear();
    m_client.reset();
    m_pendingRequests.clear();
}

CError* CPresetManager::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CWinDrag::init()) return ULM_ERROR_PASS(error, kUnit, fullName);
    m_checkRouting = getAttrBool("is-check-routing-compatibility");
    m_midSide = getAttrBool("is-mid-side");
    m_sidechain = getAttrBool("is-sidechain");
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    if (CError* error = findObjectByAttr(m_groupSelector, CString("group-selector"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_globalData = getAttrBool("is-global-data");
    // The file dialogs post their answers as these events from the manager itself.
    static const char* const kAnswers[][2] = {{"on-bank-load", "perform-bank-load"},
                                              {"on-bank-save", "perform-bank-save"},
                                              {"on-preset-load", "perform-preset-load"},
                                              {"on-preset-save", "perform-preset-save"},
                                              {CFileDialog::kFailedEvent, "file-dialog-failed"}};
    // The manager listens to its own full name: each first entry is the event a dialog posts, each
    // second one the bound event that handles it.
    for (const auto& [event, handler] : kAnswers)
        listenObject(fullName, CString(event), CString(handler));
    return nullptr;
}

CError* CPresetManager::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CWinDrag::initChilds()) return ULM_ERROR_PASS(error, kUnit, fullName);
    const CString dot(".");
    // A path that finds nothing, or an object of another type, gives null. A missing bank list is
    // allowed and means the window works on user bank 0 alone; a missing preset list ends
    // initChilds with an error.
    m_bankList = dynamic_cast<CTextView*>(findObject(dot + getAttrString("bank-list-path")));
    m_presetList = dynamic_cast<CTextView*>(findObject(dot + getAttrString("preset-list-path")));
    if (!m_presetList)
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CPresetManager_initChilds_NoPresetList No preset list view found.");

    const CString changed("selected-paragraph-changed");
    const CString textChanged("paragraph-text-changed");
    const CString& presetListName = m_presetList->getFullName();
    // Choosing a row in either list runs the full rebuild, since a new bank changes the presets
    // shown and a new preset changes which buttons apply.
    listenObject(presetListName, changed, CString("preset-update"));
    if (m_bankList)
    {
        listenObject(m_bankList->getFullName(), changed, CString("preset-update"));
        listenObject(m_bankList->getFullName(), textChanged, CString("bank-rename"));
    }
    listenObject(presetListName, CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetListName, textChanged, CString("preset-rename"));

    static const char* const kBankButtons[] = {"add", "delete", "load", "save"};
    static const char* const kPresetButtons[] = {"add", "delete", "replace", "load", "save", "activate", "set-default"};
    const CString bankButtons = dot + getAttrString("bank-buttons-path") + dot;
    const CString presetButtons = dot + getAttrString("preset-buttons-path") + dot;
    // One slot counter runs through both loops, so the two name tables together must follow the
    // order of EButton. Bank "add" lands in slot 0 (kBankAdd), bank "save" in 3, preset "add" in 4
    // (kPresetAdd) and "set-default" in 10 (kPresetSetDefault), which fills the kButtonCount
    // slots. A name moved or added in one place only would tie buttons to the wrong states.
    int32_t slot = 0;
    for (const char* name : kBankButtons)
        m_buttons[slot++] = dynamic_cast<CView*>(findObject(bankButtons + CString(name)));
    for (const char* name : kPresetButtons)
        m_buttons[slot++] = dynamic_cast<CView*>(findObject(presetButtons + CString(name)));

    // The link is made only after m_presetList is set, because onRegistryUpdate drops an update
    // that comes before the list exists.
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get()) client->listenRegistry(registry, this, m_listenerId);
    const CString& storeName = getAttrString("store-name");
    // The listener is attached before the first load, so a write made between the two still posts
    // a reload instead of going unnoticed.
    if (!storeName.isEmpty()) m_storeListener.attach(scope(), storeName);

    if (CError* error = loadStore(true))
    {
        // The user banks would vanish without a word: the window says why once it is up.
        tellUnreadableStore(error);
        ULM_ERROR_LOG_DROP(error, kUnit, fullName);
    }
    // The lists are filled before the selection is restored, so that the saved bank row exists
    // when it is looked for. A store that failed to load does not stop this: the window opens with
    // the banks it has.
    if (CError* error = onPresetUpdate()) return ULM_ERROR_PASS(error, kUnit, fullName);
    if (m_bankList)
        if (CError* error = restoreSelection()) return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CPresetManager::deinit()
{
    // Saved first, while the views and the banks they show are still in place; a window without a
    // bank list keeps no selection.
    if (m_bankList && m_presetList) saveSelection();
    m_storeListener.detach();
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve()) client->unlistenRegistry(m_listenerId);
    // The reset id makes a repeated deinit skip the unlisten, and updateButtons and the lists then
    // treat the window as unlinked.
    m_listenerId = kNoListener;
    CWinDrag::deinit();
}

CAppData* CPresetManager::scope() const
{
    return CPresetStore::scope(m_globalData);
}

// A text view names the object that holds its rows in its "text-source" attribute. Null comes back
// for a null view, an empty attribute or a source that is no value list, and onPresetUpdate tests
// for it before filling anything.
CValueList* CPresetManager::valueListOf(CTextView* list)
{
    if (!list) return nullptr;
    const CString& source = list->getAttrString("text-source");
    return source.isEmpty() ? nullptr : dynamic_cast<CValueList*>(list->findObject(source));
}

int32_t CPresetManager::getBankIndex() const
{
    if (!m_bankList) return 0;
    // Row 0 gives -2 (session), row 1 gives -1 (factory) and row 3 gives user bank 1. The result
    // can be negative, so it must be checked before it indexes m_userBanks.
    return m_bankList->getTextWrapper()->getSelectedParagraph() - kFirstUserRow;
}

// ---- Requests

CPresetManager::CPendingRequest& CPresetManager::addPendingRequest()
{
    // The counter starts at -1, so the first request gets id 0; zero is therefore a valid id and
    // cannot stand for "no request".
    const int32_t id = ++m_requestCounter;
    CPendingRequest& request = m_pendingRequests[id];
    // The slot is set back to defaults before the id goes in, so no flag, path or target of an
    // earlier entry can steer the new answer.
    request = CPendingRequest();
    request.id = uint32_t(id);
    return request;
}

CPresetManager::CPendingRequest* CPresetManager::findPendingRequest(uint32_t id)
{
    return m_pendingRequests.findValue(int32_t(id));
}

void CPresetManager::removePendingRequest(uint32_t id)
{
    m_pendingRequests.erase(int32_t(id));
}

// ---- Registry

void CPresetManager::onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                                      uint32_t index)
{
    if (!m_presetList)
    {
        CError* early = ULM_ERROR(nullptr, kUnit, getFullName(),
                                  "@ulmstr_CPresetManager_onRegistryUpdate_NotReady Registry update of '%1' "
                                  "before the lists exist; dropped.",
                                  registryId);
        CError::log(early);
        CError::release(early);
        return;
    }
    m_registryId = registryId;
    // The index counts only with the session names. A factory update leaves m_currentProgram
    // alone, so the active row of the session bank survives it.
    if (factoryList)
        m_factoryNames = names;
    else
    {
        m_sessionNames = names;
        m_currentProgram = int32_t(index);
    }
    // The listener interface returns nothing, so an error of the rebuild can only be logged here.
    if (CError* error = onPresetUpdate()) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
}

// ---- Lists

void CPresetManager::addBankPresets(int32_t index, CPtrArray<CString>& texts) const
{
    // An index outside the user banks adds no rows: with two banks, index 2 or -1 leaves the list
    // empty. This also covers a window without a bank list while no user bank is loaded.
    if (index < 0 || index >= m_userBanks.count()) return;
    for (const CAudioPreset* preset : m_userBanks[index]->presets())
    {
        CString text = presetDisplayName(preset->getName());
        // A preset whose routing does not fit is marked but still listed, so that row n stays
        // preset n of the bank. The view takes the marker off and shows the rest, "(n/a) " and the
        // name.
        if (m_checkRouting && !preset->hasActiveRouting(m_midSide, m_sidechain))
            text = CString(kUnavailableMarker) + CString("(n/a) ") + text;
        texts.add(text);
    }
}

// Rebuilds from the outside in: bank names, the selected bank row, that bank's preset names, the
// active program, a waiting selection, the buttons and last a waiting name editor. Each step reads
// what the one before has set, so the order matters. An error ends the rebuild at that point and
// leaves the later steps undone.
CError* CPresetManager::onPresetUpdate()
{
    const CString& fullName = getFullName();
    CValueList* presetValues = valueListOf(m_presetList);
    // Without a value list behind the preset view there is nothing to fill, and the button states
    // are left as they are too.
    if (!presetValues) return nullptr;
    CTextWrapper* presets = m_presetList->getTextWrapper();
    // The mark is cleared before the rows change and set again only for the session bank;
    // otherwise a factory or user preset would show as the current program.
    presets->setActiveParagraph(-1);

    CPtrArray<CString> texts;
    bool sessionShown = false;
    CValueList* bankValues = valueListOf(m_bankList);
    if (bankValues)
    {
        CPtrArray<CString> banks;
        banks.add(CString("Session Bank"));
        banks.add(CString("Factory ROM"));
        for (const CAudioPresetBank* bank : m_userBanks)
            banks.add(bank->getName());
        // The names go in before the selected row is read below, so the row is taken from the list
        // as it now stands.
        if (CError* error = bankValues->setValues(banks)) return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = m_bankList->setSelectedParagraph(false)) return ULM_ERROR_PASS(error, kUnit, fullName);
        const int32_t row = m_bankList->getTextWrapper()->getSelectedParagraph();
        // Row 2 shows user bank 0, row 3 user bank 1. The session and factory rows need a registry
        // link, and without one, or with no row selected, the preset list comes out empty.
        if (row >= kFirstUserRow)
            addBankPresets(row - kFirstUserRow, texts);
        else if (m_listenerId != kNoListener && (row == kSessionRow || row == kFactoryRow))
        {
            sessionShown = row == kSessionRow;
            for (const CString* name : sessionShown ? m_sessionNames : m_factoryNames)
                texts.add(presetDisplayName(*name));
        }
    }
    else
        addBankPresets(0, texts);

    if (CError* error = presetValues->setValues(texts)) return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = m_presetList->setSelectedParagraph(false)) return ULM_ERROR_PASS(error, kUnit, fullName);
    if (sessionShown) presets->setActiveParagraph(m_currentProgram);

    // A restored preset row waits until its bank's presets are listed.
    if (m_pendingPresetSelection >= 0 && texts.count() > 0)
    {
        // A waiting row past the end is dropped: row 5 in a bank of three presets selects nothing.
        // The wait ends either way, so a later rebuild cannot move the user's selection; only an
        // empty list keeps it waiting.
        if (m_pendingPresetSelection < texts.count())
        {
            presets->selectParagraph(m_pendingPresetSelection);
            showSelection(m_presetList);
        }
        m_pendingPresetSelection = -1;
    }

    // Comes after the waiting selection is applied, because the button states depend on the
    // selected preset row.
    if (CError* error = updateButtons()) return ULM_ERROR_PASS(error, kUnit, fullName);
    // No name editor opens under a question, nor later on a row it may have moved.
    if ((bankRenamePending || presetRenamePending) && questionShown()) bankRenamePending = presetRenamePending = false;
    if (bankRenamePending)
    {
        // Cleared before the editor opens, so neither an error nor a rebuild during the call opens
        // it a second time. The preset flag below is handled the same way.
        bankRenamePending = false;
        if (m_bankList)
            if (CError* error = m_bankList->checkEditBoxRename(-1, true)) return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (presetRenamePending)
    {
        presetRenamePending = false;
        if (CError* error = m_presetList->checkEditBoxRename(-1, true)) return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    return nullptr;
}

void CPresetManager::showSelection(CTextView* list)
{
    if (list) list->bringSelectionIntoView();
}

void CPresetManager::setButtonDisabled(EButton which, bool disabled)
{
    // A button the layout does not have is null and is skipped. A failure is logged rather than
    // returned, so the remaining buttons still get their states.
    if (CView* button = m_buttons[which])
        if (CError* error = button->setDisabled(disabled)) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
}

CError* CPresetManager::updateButtons()
{
    if (!m_presetList) return nullptr;
    const int32_t row = m_bankList ? m_bankList->getTextWrapper()->getSelectedParagraph() : 0;
    // Without a bank list the window shows user bank 0, so it counts as being on a user bank and
    // its editing buttons follow the preset selection alone.
    const bool user = !m_bankList || row >= kFirstUserRow;
    const bool factory = m_bankList && row == kFactoryRow;
    const bool session = m_bankList && row == kSessionRow;
    const CTextWrapper* presets = m_presetList->getTextWrapper();
    // A list that shows no items counts as having no selection, whatever row its wrapper still
    // reports.
    const bool noItems = m_presetList->showsNoItems();
    const int32_t selectedRow = noItems ? -1 : presets->getSelectedParagraph();
    const bool selected = selectedRow != -1;
    // The active row decides loading in the session bank: with program 4 active and row 2 selected
    // the load button is disabled, with row 4 selected it is enabled. In a user bank loading stays
    // enabled even with nothing selected, and in the factory bank it is disabled.
    const int32_t active = presets->getActiveParagraph();

    for (EButton always : {kBankAdd, kBankLoad, kBankSave})
        setButtonDisabled(always, false);
    // Only user banks can be changed here, so deleting a bank or adding a preset needs one;
    // deleting or replacing a preset needs a selected row as well.
    setButtonDisabled(kBankDelete, !user);
    setButtonDisabled(kPresetAdd, !user);
    setButtonDisabled(kPresetDelete, !(user && selected));
    setButtonDisabled(kPresetReplace, !(user && selected));
    // A program loads only into the current program, which must be the one selected.
    setButtonDisabled(kPresetLoad,
                      !user && (factory || !selected || (session && (active == -1 || active != selectedRow))));
    for (EButton followsSelection : {kPresetSave, kPresetActivate})
        setButtonDisabled(followsSelection, !selected);
    setButtonDisabled(kPresetSetDefault, !selected || !canSetDefault());

    // Sorting needs a user bank with at least two presets; one preset, an empty list or the
    // session and factory rows hide the button.
    const bool sortHidden = noItems || (m_bankList && row < kFirstUserRow) || presets->getParagraphCount() < 2;
    if (CError* error = setAttrInt(CString("is-sort-button-hidden"), sortHidden ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
