// "ui:preset-manager": the preset and bank manager window. A bank list (row 0 "Session Bank", the host's
// programs; row 1 "Factory ROM"; row k + 2 user bank k) beside a preset list of the selected bank, with button
// rows that run the bank and preset commands. The session and factory banks live on the audio side: the manager
// knows their names from the registry it listens to and asks for their data when a command needs it. The user
// banks live in one application-data item (the store) shared by every instance: each change is written at once
// and every open manager reloads, on its own thread, when the item changes.
//
// Units: CPresetManager.cpp (the object, its events, the lists, the button states and the registry updates),
// CPresetManagerStore.cpp (loading and saving the store, the selection kept between windows),
// CPresetManagerCommands.cpp (the bank and preset commands and the answers they wait for) and
// CPresetManagerFiles.cpp (bank and preset files, the default preset).
//
// Attributes (read by init and initChilds): "interface-client", "param-registry", "store-name", "is-global-data"
// (maker scope instead of the product scope), "is-check-routing-compatibility", "is-mid-side", "is-sidechain",
// "group-selector", "bank-list-path", "preset-list-path" (required), "bank-buttons-path" ("add", "delete",
// "load", "save"), "preset-buttons-path" ("add", "delete", "replace", "load", "save", "activate",
// "set-default"), "defbankname", "defpresetname", "filename-prefix", "preset-id-compat"; written:
// "is-sort-button-hidden".
//
// A step that cannot be undone is asked about first ("ask-confirmation"): the manager notes the bank and preset
// selected then and opens the question, which answers with the note's id; the step acts on what was asked about
// whatever is selected by the time the user confirms. The note, like each capture that waits for the audio side,
// moves with every change of the banks made here or elsewhere; a question whose bank or preset goes closes, saying
// so ("error-question-gone"). A file dialog acts likewise on the bank and preset it was opened on.
//
// Editor thread; the store listener may be called on a writer's thread and only posts "shared-banks-update".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CPresetStore.h"
#include "UI/Controls/CWinDrag.h"

namespace ulm {

class CAppData;
class CParamGroupSelector;
class CPresetManager;
class CTextView;
class CValueList;

// Turns a write of the store item into "shared-banks-update" on the owner's thread.
class CPresetManagerListListener : public CAppDataListener<CPresetManager>
{
public:
    using CAppDataListener<CPresetManager>::CAppDataListener;
    void onUpdate(const SUpdateInfo* info) override;
};

class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener
{
public:
    using CWinDrag::operator new;
    using CWinDrag::operator delete;

    static constexpr uint32_t kNoListener = 0xFFFFFFFFu;
    // Bank rows before the user banks.
    static constexpr int32_t kSessionRow = 0;
    static constexpr int32_t kFactoryRow = 1;
    static constexpr int32_t kFirstUserRow = 2;
    // The shared string of the product scope that keeps "<bank row> <preset row>" between windows.
    static const char* const kSelectionItem;
    // The app-data item of the default preset, and the one registry whose default it is.
    static const char* const kDefaultPresetItem;
    static const char* const kDefaultPresetRegistry;
    // What a store over a cap, or what is no file in its place, leaves the user to do.
    static constexpr const char* kNotReplaced =
        "No save replaces what is there: move it elsewhere to keep user banks again.";
    static constexpr uint32_t kAllGroups = 0xFFFFFFFFu;

    // One request sent to the audio side and not answered yet; what to do with the answer.
    struct CPendingRequest
    {
        uint32_t id = 0;
        bool writePresetFile = false;
        bool writeBankFile = false;
        bool storeInUserBank = false;
        bool insert = false;
        bool replace = false;
        bool setDefault = false;
        CString path;
        // The user bank the command was given on, followed to wherever it moves while the answer is awaited;
        // -1 once it is gone.
        int32_t userBank = 0;
        // The preset row selected when the command was given: an add inserts there, an update replaces it.
        // Followed like the bank; -1 once that preset is gone.
        int32_t presetRow = -1;
    };

    // The bank and preset a question asked about; followed like a capture while it is open.
    struct SQuestion
    {
        uint32_t id = 0;
        bool open = false;
        // The step the question asked before: a bank step ("bank-delete", "bank-sort") needs only the bank.
        CString event;
        bool aboutPreset = false;
        // Bank index (-2 session, -1 factory, 0 and up a user bank) and preset row when asked.
        int32_t bank = 0;
        int32_t preset = -1;
    };

    enum EButton : int32_t
    {
        kBankAdd,
        kBankDelete,
        kBankLoad,
        kBankSave,
        kPresetAdd,
        kPresetDelete,
        kPresetReplace,
        kPresetLoad,
        kPresetSave,
        kPresetActivate,
        kPresetSetDefault,
        kButtonCount
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CPresetManager();
    ~CPresetManager() override;

    // The window drag, the flags, the client, the group selector and the file-dialog answers.
    [[nodiscard]] CError* init() override;
    // The lists and buttons, the registry, the store; then the lists filled and the saved selection restored.
    [[nodiscard]] CError* initChilds() override;
    // Saves the selection, lets go of the store and the registry.
    void deinit() override;

    // ---- Store and selection (CPresetManagerStore.cpp)
    // Replaces the user banks by the store's (reload: from the file rather than the scope's cache) and rebuilds
    // the lists. No item, no bytes, or an item that does not read as a container keeps the banks (the last with
    // an error). A store that breaks off keeps the whole banks before the fault, is shown as it stands and
    // returns the error; the next save keeps its file beside it before replacing it. A store over a cap of
    // CPresetStore shows no user banks and returns the error naming the cap; no save replaces it.
    [[nodiscard]] CError* loadStore(bool reload);
    // Writes the user banks as the store: a read-modify-write under the store's lock that applies this window's
    // change to what is on disk now when another writer changed it since this window read it (the merged banks
    // are then shown). Nothing is written when a bank does not serialise, the change cannot be applied there or
    // the store on disk is over a cap (*refused then set); the error is returned and logged, the banks stay in
    // memory.
    [[nodiscard]] CError* saveStore(bool* refused = nullptr);
    [[nodiscard]] CError* restoreSelection();
    void saveSelection();

    // ---- Lists
    [[nodiscard]] CError* updateButtons();
    // Brings the list's selected row into view (after a selection made here, not by the user).
    static void showSelection(CTextView* list);

    // ---- CParamInterfaceRegistryListener
    void onRegistryConnected() override {}
    // The session names with the current program, or the factory names, then the lists rebuilt.
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          uint32_t index) override;
    // Answers to requestPreset and requestBank: the pending request of the id says what to do with them.
    [[nodiscard]] CError* onPresetData(uint32_t tag, const CAudioPreset& preset) override;
    [[nodiscard]] CError* onBankData(uint32_t tag, const CAudioPresetBank& bank) override;

    // ---- Files (CPresetManagerFiles.cpp)
    // Writes bytes as the whole file path in one container; a failure shows "error-bank-save" and keeps the
    // file that was there. Returns only an error of showing the failure.
    [[nodiscard]] CError* writeBankFile(const CString& path, const CByteBuffer& bytes);
    [[nodiscard]] CError* writePresetFile(const CString& path, const CByteBuffer& bytes);
    // Writes bytes as the default preset item of the product scope; an error is logged.
    void writeDefaultPreset(const CByteBuffer& bytes);
    // Only the manager of the plug-in's own registry sets the default preset that new instances start with.
    bool canSetDefault() const;

    // ---- Events
    // "ask-confirmation": the arguments of a question window ("popup-tag", "confirm-event", texts) and "asker",
    // the view that opens it. The question names what is selected now.
    [[nodiscard]] virtual CError* onAskConfirmation(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onBankAdd(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onBankCanRename();
    // "bank-delete", "bank-sort", "preset-delete", "preset-replace" and "preset-set-default" come after a
    // question: with its "question" they act on the bank and preset it asked about (nothing when that question is
    // no longer open); without one, on the selection.
    [[nodiscard]] virtual CError* onBankDelete(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onBankLoad();
    [[nodiscard]] virtual CError* onBankRename();
    [[nodiscard]] virtual CError* onBankSave();
    [[nodiscard]] virtual CError* onBankSort(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPerformBankLoad(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPerformBankSave(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPerformPresetLoad(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPerformPresetSave(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPresetActivate();
    [[nodiscard]] virtual CError* onPresetAdd(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPresetCanRename();
    [[nodiscard]] virtual CError* onPresetDelete(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPresetLoad();
    [[nodiscard]] virtual CError* onPresetRename(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPresetReplace(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPresetSave();
    [[nodiscard]] virtual CError* onPresetSetDefault(CAttributeMap& arguments);
    // "preset-update": the lists rebuilt.
    [[nodiscard]] virtual CError* onPresetUpdate();
    // "shared-banks-update": the store loaded again; an error is logged.
    [[nodiscard]] virtual CError* onSharedBanksUpdate();
    // "store-unreadable", posted when the window opened on a store that did not read: its "title-message" (which
    // file, why, and what the next save does with it) goes to the "error-store-unreadable" popup.
    [[nodiscard]] virtual CError* onStoreUnreadable(CAttributeMap& arguments);

    // ---- State
    // The selected bank row minus 2: -2 the session bank, -1 the factory bank, 0 and up a user bank; 0 without
    // a bank list.
    int32_t getBankIndex() const;
    // A new request record under the next id.
    CPendingRequest& addPendingRequest();
    CPendingRequest* findPendingRequest(uint32_t id);
    void removePendingRequest(uint32_t id);

    CTextView* getBankList() const noexcept { return m_bankList; }
    CTextView* getPresetList() const noexcept { return m_presetList; }
    CView* getButton(EButton which) const noexcept { return m_buttons[which]; }
    uint32_t getListenerId() const noexcept { return m_listenerId; }
    int32_t getCurrentProgram() const noexcept { return m_currentProgram; }
    const CString& getRegistryId() const noexcept { return m_registryId; }
    CParamGroupSelector* getGroupSelector() const noexcept { return m_groupSelector; }
    CPresetBankList& getUserBanks() noexcept { return m_userBanks; }
    int32_t getPendingPresetSelection() const noexcept { return m_pendingPresetSelection; }
    int32_t pendingRequestCount() const noexcept { return int32_t(m_pendingRequests.count()); }
    bool isStoreDamaged() const noexcept { return m_store.damaged; }
    const SQuestion& getQuestion() const noexcept { return m_question; }

    // Set by commands that add a bank or preset: the in-place editor opens on it at the next rebuild.
    bool bankRenamePending = false;
    bool presetRenamePending = false;

private:
    CAppData* scope() const;
    // ---- Command helpers (CPresetManagerCommands.cpp)
    // The selected row of the preset list, -1 when none or when it shows no items.
    int32_t selectedPresetRow() const;
    // The selected bank row; 0 without a bank list.
    int32_t selectedBankRow() const;
    CAudioPresetBank* userBank(int32_t index) const;
    // Preset row of user bank index; null outside them.
    const CAudioPreset* userPreset(int32_t index, int32_t row) const;
    // Asks the audio side for preset row of bank index (-2 session, -1 factory): the answer is written to
    // *filePath, or without one becomes the default preset. Nothing without a registry.
    void requestSidePreset(int32_t index, int32_t row, const CString* filePath);
    // The active group of the group selector, or every group.
    uint32_t activeGroup() const;
    CAudioInterfaceClient* registryClient();
    // Writes the changed user banks. A failed write keeps the change in memory, shows it at once and shows
    // "error-store-save" with what the store says (its file and the reason; a change the store took though its
    // folder's sync failed is said to be saved, maybe not for good); a change refused because the store changed
    // elsewhere shows refusedEvent's popup over the store loaded again ("error-store-save" with the store's
    // words), one refused because the store is over a cap "error-store-save" with the store's file, the cap and
    // what to do. Only an error of showing the popup
    // is returned.
    [[nodiscard]] CError* commitUserBanks(const char* refusedEvent = "error-store-save");
    // Runs the view command of event (a failure popup); its error is returned.
    [[nodiscard]] CError* showFailure(const char* event);
    // The same with message as the popup's "title-message" (the commands forward it).
    [[nodiscard]] CError* showStoreMessage(const char* event, const CString& message);
    // What an error of the store says first (the layer that found it gives the reason), the store's file named in
    // front unless those words name it already.
    CString storeErrorText(const CError* error) const;
    // The store did not read when the window opened (error says why): posts "store-unreadable" naming the file,
    // the reason and what the next save does with it.
    void tellUnreadableStore(const CError* error);
    // Checks the registry prefix of a preset read from a file, rewriting the compatible id to this registry's;
    // false for every preset while no registry id has been reported.
    bool acceptFilePreset(CAudioPreset& preset) const;
    // The stream form of a preset or bank; a failure is logged and returns false.
    bool serialize(const CAudioPreset& preset, CByteBuffer& bytes) const;
    bool serialize(const CAudioPresetBank& bank, CByteBuffer& bytes) const;
    [[nodiscard]] CError* openFileDialog(bool bank, bool save, const CString& proposed);
    [[nodiscard]] CError* writeFile(const CString& path, const CByteBuffer& bytes, uint32_t containerId,
                                    const char* failureEvent);
    // The bank index and preset row a step after a question acts on: the question's when the arguments name
    // the open one, the selection when they name none; false (nothing to do) for a question no longer open.
    bool answeredTarget(CAttributeMap& arguments, const char* event, int32_t& bank, int32_t& preset);
    // A new request for the live state, stored into user bank index at preset row when it arrives.
    [[nodiscard]] CError* requestCapture(bool insert, bool replace, int32_t index, int32_t row);
    [[nodiscard]] CError* storeReceivedPreset(const CPendingRequest& request, const CAudioPreset& preset);
    // What following the user banks needs of them before they are replaced: their outline, and the outlines of
    // the presets of the banks that the selection and the waiting captures are on.
    struct SBanksOutline
    {
        CPresetStore::SOutline banks;
        std::map<int32_t, CPresetStore::SOutline> presets;
        // Empty for a bank not outlined.
        const CPresetStore::SOutline& presetsOf(int32_t bank) const;
    };
    SBanksOutline outlineUserBanks() const;
    // The user banks outlined in before were replaced by after (the store read again, or this change rebased
    // onto another writer's): the selection, the open question and each waiting capture keep their bank and
    // preset by identity, not by place.
    void followUserBanks(const SBanksOutline& before, const CPresetBankList& after);
    // Moves the open question's and each waiting capture's bank and preset (-1 for one that went) as move says;
    // a question whose bank or preset went is over.
    void moveTargets(const std::function<void(int32_t& bank, int32_t& preset)>& move);
    // Edits made here move what waits on a bank and preset row as they move the rows: a user bank inserted at
    // index (delta 1) or removed there (-1); a preset inserted at or removed from row of user bank bank; the
    // presets of bank reordered, rowOf giving each old row's new one.
    void followBankEdit(int32_t index, int32_t delta);
    void followPresetEdit(int32_t bank, int32_t row, int32_t delta);
    void followPresetOrder(int32_t bank, const std::vector<int32_t>& rowOf);
    // The full name of question id's window, empty when it has none open (the user closed it).
    CString questionWindowName(uint32_t id) const;
    // Whether the open question's window is up: what lands meanwhile leaves the selection to it.
    bool questionShown() const;
    // Closes the window of question id; false when it has none open.
    bool closeQuestionWindow(uint32_t id);
    // A question whose bank or preset went closes its window, saying so.
    void closeLostQuestion();
    // A preset put at row of user bank bank by an answer that came later (a capture, a file): the list showing
    // that bank selects it, brought into view with show, its name editor opening with rename. Under an open
    // question the selection stays on its preset (moved down when inserted went above it) and no editor opens.
    void selectLanded(int32_t bank, int32_t row, bool inserted, bool show, bool rename);
    // The bank and preset a file dialog's answer acts on: those it was opened on, followed since, when the
    // answer names its dialog; the selection otherwise. False when that bank went, or with needPreset that
    // preset (a preset that went reads -1 otherwise).
    bool dialogTarget(CAttributeMap& arguments, bool needPreset, int32_t& bank, int32_t& preset);
    // An answer whose bank or preset another writer removed: logged, the user-banks popup, nothing stored.
    [[nodiscard]] CError* refuseGoneTarget();
    static CValueList* valueListOf(CTextView* list);
    // Appends the display names of user bank index's presets, marking those whose routing is not available.
    void addBankPresets(int32_t index, CPtrArray<CString>& texts) const;
    void setButtonDisabled(EButton which, bool disabled);

    CIntMap<CPendingRequest> m_pendingRequests;
    CTextView* m_bankList = nullptr;
    CView* m_buttons[kButtonCount] = {};
    uint32_t m_listenerId = kNoListener;
    int32_t m_currentProgram = -1;
    CPtrArray<CString> m_factoryNames;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_checkRouting = false;
    bool m_globalData = false;
    bool m_midSide = false;
    bool m_sidechain = false;
    int32_t m_requestCounter = -1;
    int32_t m_pendingPresetSelection = -1;
    CParamGroupSelector* m_groupSelector = nullptr;
    CString m_registryId;
    CTextView* m_presetList = nullptr;
    CPresetBankList m_userBanks;
    CPresetManagerListListener m_storeListener{this};
    CPtrArray<CString> m_sessionNames;
    // The store as this window last read or wrote it, and the bytes of the last load when they did not read.
    CPresetStore::SWriter m_store;
    // The bank and preset each open file dialog was opened on, by dialog id, followed like a question's; a cancel
    // sends no answer, so an entry may stay until the window goes.
    struct SDialogTarget
    {
        int32_t bank = 0;
        int32_t preset = -1;
        bool bankGone = false;
        bool presetGone = false;
    };
    std::map<uint32_t, SDialogTarget> m_dialogs;
    uint32_t m_dialogCounter = 0;
    SQuestion m_question;
    uint32_t m_questionCounter = 0;
    // Set when the open question's bank or preset went, until its window is closed.
    bool m_questionLost = false;
};

} // namespace ulm
