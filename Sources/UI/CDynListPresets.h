// "ui:dynlist-presets": the invisible dynamic list behind a preset pop-up. Its items are the program names of
// one parameter registry (reported by the audio side through the interface client) and the user banks of one or
// two application-data stores; a picked item arrives as "activate-preset" ("list-id", "index") and is asked of
// the audio side.
//
// Two shapes:
//   banks shown ("is-show-banks")  list 0: "Session Bank", "Factory ROM", then the store's banks; row i opens
//                                  list i + 1: list 1 the session programs (the current one selected), list 2 the
//                                  factory presets, list 3 + k the presets of store bank k;
//   flat                           list 0 only: the presets of the store's first bank, then, when the user store
//                                  ("store-name-user") has a first bank with presets, a separator line and those.
// With "is-check-routing-compatibility", stored presets whose routing this instance cannot take ("is-mid-side",
// "is-sidechain" tell what it offers) are shown "(n/a) " + name with item flag 1; they still activate (the audio
// side decides).
//
// Attributes: "interface-client" (required), "param-registry", "store-name", "store-name-user",
// "is-global-data" (maker scope instead of the product scope), "is-show-banks", "is-check-routing-compatibility",
// "is-mid-side", "is-sidechain". Events: "activate-preset", "shared-banks-update" (reload both stores). Every
// change of content ends in "dynamic-list-updated".
//
// Editor thread; the store listeners may be called on a writer's thread and only post "shared-banks-update".
#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/CValueList.h" // completes what CDynList.h uses inline
#include "UI/CPresetStore.h"

namespace ulm {

class CAppData;
class CDynListPresets;

// Turns a write of a store item into "shared-banks-update" on the owner's thread.
class CDynListPresetsListListener : public CAppDataListener<CDynListPresets>
{
public:
    using CAppDataListener<CDynListPresets>::CAppDataListener;
    void onUpdate(const SUpdateInfo* info) override;
};

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener
{
public:
    using CDynListObject::operator new;
    using CDynListObject::operator delete;

    static constexpr uint32_t kNoListener = 0xFFFFFFFFu;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CDynListPresets();
    ~CDynListPresets() override;

    // Binds the interface client and reads the flags.
    [[nodiscard]] CError* init() override;
    // Listens to the registry, follows the store items and loads them.
    [[nodiscard]] CError* initChilds() override;
    // Stops following the stores and the registry.
    void deinit() override;

    // CParamInterfaceRegistryListener
    void onRegistryConnected() override {}
    // The session list (with the current program) or the factory list replaced, then the views told.
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          uint32_t index) override;

    // CDynList
    int32_t getSelectedItem(int32_t listId) override;
    int32_t getSubListId(int32_t parentListId, int32_t item) override;
    void buildList(int32_t listId, CPtrArray<CString>& out) override;

    // "activate-preset": the item "index" of list "list-id" asked of the audio side; nothing for an item that
    // names no preset.
    [[nodiscard]] virtual CError* onActivatePreset(CAttributeMap& arguments);
    // "shared-banks-update": both stores loaded again; load errors are logged.
    [[nodiscard]] virtual CError* onSharedBanksUpdate();

    uint32_t getListenerId() const noexcept { return m_listenerId; }
    const CPresetBankList& getStoreBanks() const noexcept { return m_storeBanks; }
    const CPresetBankList& getUserStoreBanks() const noexcept { return m_userStoreBanks; }

    static const char* const kSeparatorLine;

private:
    CAppData* scope() const;
    // Loads one store; true when its banks were replaced.
    bool loadStore(const CString& name, CPresetBankList& banks);
    // Appends the presets of bank to out, marking those whose routing is not available.
    void addBankPresets(const CAudioPresetBank& bank, int32_t listId, CPtrArray<CString>& out);
    void activate(const CAudioPreset& preset);
    void notifyLogged();

    uint32_t m_listenerId = kNoListener;
    int32_t m_currentProgram = -1;
    CPtrArray<CString> m_factoryNames;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_checkRouting = false;
    bool m_globalData = false;
    bool m_midSide = false;
    bool m_sidechain = false;
    bool m_showBanks = false;
    // Whether the registry has reported each list yet: nothing is activated from a list never shown.
    bool m_sessionKnown = false;
    bool m_factoryKnown = false;
    CPtrArray<CString> m_sessionNames;
    CPresetBankList m_storeBanks;
    CPresetBankList m_userStoreBanks;
    CDynListPresetsListListener m_storeListener{this};
    CDynListPresetsListListener m_userStoreListener{this};
    CString m_storeName;
    CString m_userStoreName;
};

} // namespace ulm
