/*
 * Shows presets as dynamic lists and turns a chosen line back into an activation. In bank mode the
 * root list has one line per bank and each bank has a list of its own; otherwise a single list
 * joins the first bank of the store with that of the user store. Session and factory names arrive
 * through onRegistryUpdate, store banks through onSharedBanksUpdate, and both end in a list update
 * that makes readers build again. buildList and onActivatePreset must agree on the order of lines
 * and the numbering of lists, since an activation carries just numbers.
 */
#include "UI/CDynListPresets.h"

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CDynListPresets";
// The group argument of an activation that sets every channel group.
constexpr uint32_t kAllGroups = 0xFFFFFFFFu;

// An integer argument; false when it is absent or not one.
bool readIntArg(CAttributeMap& arguments, const char* name, int32_t& out)
{
    CAttribute* value = arguments.find(name);
    return value && value->readInt(out);
}

// Appends one line, recording its index as its value and its flag.
void addLine(CDynList::CItemMap& items, CPtrArray<CString>& out, const CString& text, bool unavailable)
{
    // The count is read before the text is added, so key, value and line index agree. It also lets
    // a second bank continue the numbering of the first in the same out.
    CDynList::SItem& item = items[out.count()];
    item.value = out.count();
    item.flag = unavailable ? 1 : 0;
    out.add(text);
}

} // namespace

const char* const CDynListPresets::kSeparatorLine = "[IMG=is.button#HR:Action]";

void CDynListPresetsListListener::onUpdate(const SUpdateInfo*)
{
    if (!m_owner) return;
    CAttributeMap arguments;
    // The update is posted to the owner as an event, which setupClass binds to
    // onSharedBanksUpdate, so the banks are not reloaded inside this callback.
    m_owner->postBridgedEvent(m_owner->getFullName(), CString("shared-banks-update"), arguments);
}

CObject* CDynListPresets::create()
{
    return new CDynListPresets;
}

void CDynListPresets::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_ARGS(record, kUnit, CDynListPresets, "activate-preset", onActivatePreset);
    ULM_BIND_EVENT(record, kUnit, CDynListPresets, "shared-banks-update", onSharedBanksUpdate);
}

CDynListPresets::CDynListPresets() = default;

CDynListPresets::~CDynListPresets()
{
    m_userStoreListener.detach();
    m_storeListener.detach();
    m_client.reset();
}

CError* CDynListPresets::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_checkRouting = getAttrBool("is-check-routing-compatibility");
    m_globalData = getAttrBool("is-global-data");
    m_midSide = getAttrBool("is-mid-side");
    m_sidechain = getAttrBool("is-sidechain");
    m_showBanks = getAttrBool("is-show-banks");
    return nullptr;
}

CError* CDynListPresets::initChilds()
{
    if (CError* error = CObject::initChilds()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get())
            client->listenRegistry(registry, this, m_listenerId);
    m_storeName = getAttrString("store-name");
    // Listening starts before the first load below, so no store change can fall between the two
    // unnoticed.
    if (!m_storeName.isEmpty()) m_storeListener.attach(scope(), m_storeName);
    if (!m_showBanks)
    {
        m_userStoreName = getAttrString("store-name-user");
        if (!m_userStoreName.isEmpty()) m_userStoreListener.attach(scope(), m_userStoreName);
    }
    // Load errors are logged where they arise; anything else the first load reports is logged here.
    if (CError* error = onSharedBanksUpdate()) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    return nullptr;
}

void CDynListPresets::deinit()
{
    m_storeListener.detach();
    if (!m_userStoreName.isEmpty()) m_userStoreListener.detach();
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve()) client->unlistenRegistry(m_listenerId);
    // With the id reset, onActivatePreset does nothing and the session and factory lists are built
    // empty.
    m_listenerId = kNoListener;
    CObject::deinit();
}

CAppData* CDynListPresets::scope() const
{
    return CPresetStore::scope(m_globalData);
}

// For callers that have no way to return an error: it is logged and released here.
void CDynListPresets::notifyLogged()
{
    if (CError* error = notifyListUpdated())
    {
        CError::log(error);
        CError::release(error);
    }
}

void CDynListPresets::onRegistryUpdate(bool factoryList, const CString&, const CPtrArray<CString>& names,
                                       uint32_t index)
{
    // The known flags gate activation: until the matching list has arrived, onActivatePreset
    // passes no choice from it to the client. The index is used for the session list alone.
    if (factoryList)
    {
        m_factoryNames = names;
        m_factoryKnown = true;
    }
    else
    {
        m_sessionNames = names;
        m_currentProgram = int32_t(index);
        m_sessionKnown = true;
    }
    notifyLogged();
}

// The result is separate from the error: a load may report a problem and still have set loaded, in
// which case the caller shows the banks.
bool CDynListPresets::loadStore(const CString& name, CPresetBankList& banks)
{
    bool loaded = false;
    if (CError* error = CPresetStore::load(scope(), name, banks, false, &loaded))
    {
        CError* passed = ULM_ERROR_PASS(error, kUnit, getFullName());
        CError::log(passed);
        CError::release(passed);
    }
    return loaded;
}

CError* CDynListPresets::onSharedBanksUpdate()
{
    // Banks that a damaged store replaced are shown as they now stand, like a clean load.
    const bool storeLoaded = loadStore(m_storeName, m_storeBanks);
    const bool userStoreLoaded = loadStore(m_userStoreName, m_userStoreBanks);
    // Both loads have run by now, so a loaded first store cannot skip the second by short-circuit,
    // and listeners get one update for the two.
    if (storeLoaded || userStoreLoaded) notifyLogged();
    return nullptr;
}

int32_t CDynListPresets::getSelectedItem(int32_t listId)
{
    return m_showBanks && listId == 1 ? m_currentProgram : -1;
}

int32_t CDynListPresets::getSubListId(int32_t parentListId, int32_t item)
{
    if (parentListId == -1) return 0;
    if (m_showBanks && parentListId == 0) return item + 1;
    return -1;
}

void CDynListPresets::addBankPresets(const CAudioPresetBank& bank, int32_t listId, CPtrArray<CString>& out)
{
    CItemMap& items = itemMap(listId);
    for (const CAudioPreset* preset : bank.presets())
    {
        CString text = presetDisplayName(preset->getName());
        // Routing is examined only when the check is on. An incompatible preset keeps its line,
        // marked and flagged, because leaving it out would shift the indices that activation
        // relies on.
        const bool unavailable = m_checkRouting && !preset->hasActiveRouting(m_midSide, m_sidechain);
        if (unavailable) text = CString("(n/a) ") + text;
        addLine(items, out, text, unavailable);
    }
}

void CDynListPresets::buildList(int32_t listId, CPtrArray<CString>& out)
{
    // Dropped first, so a shorter build leaves no items of a longer one behind.
    dropItemMap(listId);
    if (!m_showBanks)
    {
        if (listId != 0) return;
        if (!m_storeBanks.isEmpty()) addBankPresets(*m_storeBanks[0], listId, out);
        if (!m_userStoreName.isEmpty() && !m_userStoreBanks.isEmpty() && m_userStoreBanks[0]->getPresetCount() > 0)
        {
            addLine(itemMap(listId), out, CString(kSeparatorLine), false);
            addBankPresets(*m_userStoreBanks[0], listId, out);
        }
        return;
    }
    CItemMap& items = itemMap(listId);
    if (listId == 0)
    {
        addLine(items, out, CString("Session Bank"), false);
        addLine(items, out, CString("Factory ROM"), false);
        for (const CAudioPresetBank* bank : m_storeBanks)
            addLine(items, out, bank->getName(), false);
        return;
    }
    if (listId == 1 || listId == 2)
    {
        // The map was already created above, so lookups without a listener find it empty and do
        // not build again.
        if (m_listenerId == kNoListener) return;
        for (const CString* name : listId == 1 ? m_sessionNames : m_factoryNames)
            addLine(items, out, presetDisplayName(*name), false);
        return;
    }
    // Widened because subtracting 3 from an id near the lowest 32-bit value would overflow; a
    // negative id ends at the error line below.
    const int64_t bank = int64_t(listId) - 3;
    if (bank >= 0 && bank < m_storeBanks.count())
    {
        addBankPresets(*m_storeBanks[int32_t(bank)], listId, out);
        return;
    }
    out.clear();
    items.clear();
    addLine(items, out, CString("Invalid list identifier ") + CString::fromInt(listId), true);
}

void CDynListPresets::activate(const CAudioPreset& preset)
{
    if (CAudioInterfaceClient* client = m_client.get()) client->activatePreset(m_listenerId, preset, kAllGroups);
}

CError* CDynListPresets::onActivatePreset(CAttributeMap& arguments)
{
    if (m_listenerId == kNoListener) return nullptr;
    int32_t row = -1;
    int32_t listId = 0;
    if (m_showBanks && readIntArg(arguments, "list-id", listId)) row = int32_t(int64_t(listId) - 1);
    int32_t index = 0;
    // A missing or unreadable index means the first line, whereas a negative one activates
    // nothing.
    if (!readIntArg(arguments, "index", index)) index = 0;
    if (index < 0) return nullptr;

    if (row == 0 || row == 1)
    {
        CAudioInterfaceClient* client = m_client.get();
        if (!client) return nullptr;
        if (row == 0 && m_sessionKnown) client->setCurrentProgram(m_listenerId, uint32_t(index));
        if (row == 1 && m_factoryKnown) client->activateFactoryPreset(m_listenerId, uint32_t(index));
        return nullptr;
    }
    if (m_showBanks)
    {
        // Turns away the missing list id, the root list and ids past the last bank before the
        // array is indexed.
        if (row < 2 || row - 2 >= m_storeBanks.count()) return nullptr;
        const CAudioPresetBank& bank = *m_storeBanks[row - 2];
        if (index < bank.getPresetCount()) activate(*bank.getPreset(index));
        return nullptr;
    }
    // Flat: the store's presets, the separator line, then the user store's.
    const int32_t n = m_storeBanks.isEmpty() ? 0 : m_storeBanks[0]->getPresetCount();
    if (index < n)
    {
        activate(*m_storeBanks[0]->getPreset(index));
        return nullptr;
    }
    // With 3 store presets, indices 0 to 2 are theirs, 3 is the separator and matches neither
    // test, and 4 gives j = 4 - 3 - 1 = 0, the first user preset.
    if (index > n && !m_userStoreBanks.isEmpty())
    {
        const CAudioPresetBank& user = *m_userStoreBanks[0];
        const int32_t j = index - n - 1;
        if (j < user.getPresetCount()) activate(*user.getPreset(j));
    }
    return nullptr;
}

} // namespace ulm
