// "ui:quick-preset-selector": a push button whose caption names the preset in use for one parameter registry
// and whose popup lists the presets of two application-data stores; it is its own dynamic list.
//
// List 0 holds the display names of the presets of the first bank of "store-name", then, when "store-name-user"
// has any, the separator line and the display names of the first bank of that store. A chosen line arrives as
// "popup-result" with "selected-list" ("preset-list" or "preset-list-user") and "selected-index" (-1 for the
// separator) and is activated on the audio side: for every group when the title parameter exists once for all
// groups, else for the title parameter's group. The mouse's extra buttons step through both sections as one
// list, starting from the entry that matches the caption.
//
// The caption ("title") is the text of the UI parameter ".ui-param-title" (the name of the preset in use);
// "forced-title" replaces it when there is no such parameter, or when its text matches the wildcard pattern
// "forced-title-filter".
//
// Files: "load-preset" and "save-preset" open the file dialog ("preset-file-ext", "preset-file-descr", last folder
// kept under "preset-file-defpath"); a chosen file is loaded and activated for all groups, or the current state
// is asked of the audio side and written when it arrives (the old file stays whole when the write fails).
// Failures run the view commands "error-preset-load" (unreadable or foreign file), "error-preset-type" (the audio
// side refused the preset) and "error-preset-save" (the file could not be written), where the description puts
// its message popups.
//
// Attributes: "interface-client" (required), "param-registry" (empty: nothing is activated or saved),
// "store-name", "store-name-user", "is-global-data" (both stores in the maker scope instead of the product's).
//
// Editor thread; the store listeners may be called on a writer's thread and only post "shared-banks-update".
#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/CPresetStore.h"
#include "UI/Controls/CButton.h"

namespace ulm {

class CAppData;
class CQuickPresetSelector;
class CUIParam;

// Turns a write of a store item into "shared-banks-update" on the owner's thread.
class CQuickPresetSelectorListListener : public CAppDataListener<CQuickPresetSelector>
{
public:
    using CAppDataListener<CQuickPresetSelector>::CAppDataListener;
    void onUpdate(const SUpdateInfo* info) override;
};

class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener
{
public:
    using CButton::operator new;
    using CButton::operator delete;

    static constexpr uint32_t kNoListener = 0xFFFFFFFFu;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    // Binds the interface client, declares the title parameter and routes the file dialog's answers.
    [[nodiscard]] CError* init() override;
    // Listens to the registry, follows both store items and loads them afresh.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    // A chosen line activated (see above).
    [[nodiscard]] CError* onPopupResult(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;
    // Steps through both sections as one list from the entry matching the caption, wrapping at both ends.
    [[nodiscard]] CError* selectNextItem(int32_t step, bool combineChanges) override;

    [[nodiscard]] virtual CError* attrForcedTitle(CAttribute& value);
    [[nodiscard]] virtual CError* attrForcedTitleFilter(CAttribute& value);
    [[nodiscard]] virtual CError* onLoadPreset();
    [[nodiscard]] virtual CError* onSavePreset();
    // "path", "filename" of the dialog's answer.
    [[nodiscard]] virtual CError* onPerformLoadPreset(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPerformSavePreset(CAttributeMap& arguments);
    // Both stores read again from the scope's cache; load errors are logged.
    [[nodiscard]] virtual CError* onSharedBanksUpdate();

    // CDynList
    [[nodiscard]] CError* getItemParams(int32_t listId, int32_t item, CMap<CString, CString>& out) override;
    void buildList(int32_t listId, CPtrArray<CString>& out) override;

    // CParamInterfaceRegistryListener
    void onRegistryConnected() override {}
    // The answer to a save: the preset written to the file recorded under the request id.
    [[nodiscard]] CError* onPresetData(uint32_t tag, const CAudioPreset& preset) override;

    uint32_t getListenerId() const noexcept { return m_listenerId; }
    uint32_t getNextRequestId() const noexcept { return m_nextRequestId; }
    size_t getPendingSaveCount() const noexcept { return size_t(m_pendingSaves.count()); }
    const CPtrArray<CString>& getPresetNames() const noexcept { return m_presetNames; }
    const CPtrArray<CString>& getUserPresetNames() const noexcept { return m_userPresetNames; }

private:
    struct SPendingSave
    {
        CString path;
        bool isSave = false;
    };

    CAppData* scope() const;
    // The title parameter while the parameter handling is active, else null.
    CUIParam* titleParam() const;
    // The caption's text now.
    CString titleText();
    [[nodiscard]] CError* updateTitle();
    // "selected-item": the row of list 0 that names the preset in use, -1 when none does; the popup shows that
    // row chosen.
    [[nodiscard]] CError* updateSelectedItem();
    // Loads one section's store; its names follow when it now holds a bank.
    [[nodiscard]] CError* loadStore(const CString& name, bool userSection, bool reload);
    void loadStoresLogged(bool reload);
    [[nodiscard]] CError* openFileDialog(bool save);
    // Runs the view command that shows a failure's message.
    void reportFailure(const char* event);

    CMap<uint32_t, SPendingSave> m_pendingSaves;
    uint32_t m_listenerId = kNoListener;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_globalData = false;
    uint32_t m_nextRequestId = 1;
    CPtrArray<CString> m_presetNames;
    CPtrArray<CString> m_userPresetNames;
    CPresetBankList m_storeBanks;
    CPresetBankList m_userStoreBanks;
    CQuickPresetSelectorListListener m_storeListener{this};
    CQuickPresetSelectorListListener m_userStoreListener{this};
    int32_t m_titleDeclaration = -1;
    int32_t m_position = -1;
    CString m_storeName;
    CString m_userStoreName;
};

} // namespace ulm
