// The preset manager's bank and preset commands, and the answers of the audio side that complete them.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "Core/CError.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetManager";

bool argBool(CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(name);
    return value && value->getBool(false);
}

// The text a list shows in row, empty outside its rows.
CString rowText(CTextView* list, int32_t row)
{
    if (!list || list->showsNoItems()) return CString();
    const CTextWrapper* rows = list->getTextWrapper();
    if (row < 0 || row >= rows->getParagraphCount()) return CString();
    return rows->getParagraph(row).text;
}

// Where each preset of before sits in sorted, the same presets in another order; equal presets keep their order
// among themselves, so that one asked about is told apart from its copies.
std::vector<int32_t> sortedRows(const CPtrArray<CAudioPreset>& before, const CPtrArray<CAudioPreset>& sorted)
{
    using Key = std::tuple<uint64_t, uint64_t, uint64_t>;
    const auto keyOf = [](const CPresetStore::SOutline::SItem& item) {
        return Key{item.key.a, item.key.b, item.key.size};
    };
    const CPresetStore::SOutline from = CPresetStore::outline(before);
    const CPresetStore::SOutline to = CPresetStore::outline(sorted);
    // The rows of each preset in sorted, the last first.
    std::map<Key, std::vector<int32_t>> rows;
    for (int32_t i = to.count() - 1; i >= 0; --i)
        rows[keyOf(to.items[size_t(i)])].push_back(i);
    std::vector<int32_t> rowOf(from.items.size(), -1);
    for (size_t i = 0; i < from.items.size(); ++i)
    {
        std::vector<int32_t>& free = rows[keyOf(from.items[i])];
        if (free.empty()) continue;
        rowOf[i] = free.back();
        free.pop_back();
    }
    return rowOf;
}

} // namespace

// ---- Helpers

int32_t CPresetManager::selectedPresetRow() const
{
    if (!m_presetList || m_presetList->showsNoItems()) return -1;
    return m_presetList->getTextWrapper()->getSelectedParagraph();
}

int32_t CPresetManager::selectedBankRow() const
{
    return m_bankList ? m_bankList->getTextWrapper()->getSelectedParagraph() : 0;
}

CAudioPresetBank* CPresetManager::userBank(int32_t index) const
{
    return index >= 0 && index < m_userBanks.count() ? m_userBanks[index] : nullptr;
}

uint32_t CPresetManager::activeGroup() const
{
    return m_groupSelector ? uint32_t(m_groupSelector->getActiveGroup()) : kAllGroups;
}

CAudioInterfaceClient* CPresetManager::registryClient()
{
    return m_listenerId == kNoListener ? nullptr : m_client.resolve();
}

CError* CPresetManager::showFailure(const char* event)
{
    if (CError* error = runCommand(CString(event), nullptr)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::refuseGoneTarget()
{
    // Removed here or by another writer: either way nothing was written, and the store is as it was.
    CError* gone = ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CPresetManager_refuseGoneTarget_Gone The bank or preset this answer is for was "
                             "removed; nothing was stored or written.");
    CError::log(gone);
    CError::release(gone);
    return showFailure("error-question-gone");
}

CError* CPresetManager::showStoreMessage(const char* event, const CString& message)
{
    CAttributeMap arguments;
    // Paths and system texts: shown as they are.
    CAttribute& text = arguments.getOrAdd("title-message");
    text.setLiteralString(message);
    text.markLiteral();
    if (CError* error = runCommand(CString(event), &arguments)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::commitUserBanks(const char* refusedEvent)
{
    bool refused = false;
    CError* failed = saveStore(&refused);
    if (!failed)
    {
        closeLostQuestion();
        return nullptr;
    }
    // What the store says, which names its file and the reason: the change is there though its folder's sync
    // failed, or it was not saved.
    const CString said = storeErrorText(failed);
    const bool unsynced = m_store.unsynced;
    const bool overCap = m_store.overCap;
    // saveStore logged it. No store notification comes back, so the lists show from here the change kept in
    // memory, or the store as it now is when the change was refused.
    CError::release(failed);
    CError* shown = refused ? loadStore(true) : onPresetUpdate();
    if (shown) ULM_ERROR_LOG_DROP(shown, kUnit, getFullName());
    closeLostQuestion();
    // A refusal with a popup of its own shows that; one without, or by a store over a cap (which refuses every
    // save until it is moved, whatever was asked), says why in the store's words.
    if (refused && !overCap && std::strcmp(refusedEvent, "error-store-save") != 0) return showFailure(refusedEvent);
    if (unsynced) return showStoreMessage("error-store-save", said);
    CString message = CString("The user banks could not be saved. ") + said;
    if (overCap) message += CString(" ") + kNotReplaced;
    return showStoreMessage("error-store-save", message);
}

// ---- Questions

CError* CPresetManager::onAskConfirmation(CAttributeMap& arguments)
{
    CAttribute* event = arguments.find("confirm-event");
    m_question = SQuestion();
    m_question.id = ++m_questionCounter;
    m_question.open = true;
    m_question.event = event ? event->getString() : CString();
    m_question.aboutPreset = m_question.event.startsWith(CString("preset-"));
    m_question.bank = getBankIndex();
    m_question.preset = selectedPresetRow();
    m_questionLost = false;

    CAttributeMap question(arguments);
    CAttribute* asker = arguments.find("asker");
    CObject* opener = asker ? findObject(asker->getString()) : nullptr;
    question.remove(CString("asker"));
    question.getOrAdd("confirm-question").setInt(int32_t(m_question.id));
    // The question's window belongs to the button that asked, as its other pop-ups do.
    if (CError* error = (opener ? opener : this)->runEvent(CString("popup-toggle"), question))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

bool CPresetManager::answeredTarget(CAttributeMap& arguments, const char* event, int32_t& bank, int32_t& preset)
{
    CAttribute* asked = arguments.find("question");
    if (!asked || asked->getString().isEmpty())
    {
        bank = getBankIndex();
        preset = selectedPresetRow();
        return true;
    }
    int32_t id = -1;
    if (!asked->readInt(id) || !m_question.open || uint32_t(id) != m_question.id || m_question.event != event)
    {
        CError* stale = ULM_ERROR(nullptr, kUnit, getFullName(),
                                  "@ulmstr_CPresetManager_answeredTarget_Closed The question '%1' was answered "
                                  "after it closed; nothing was changed.",
                                  CString(event));
        CError::log(stale);
        CError::release(stale);
        return false;
    }
    m_question.open = false;
    bank = m_question.bank;
    preset = m_question.preset;
    return true;
}

bool CPresetManager::acceptFilePreset(CAudioPreset& preset) const
{
    // Until the registry has said who it is, no preset is known to be this product's: one without a prefix
    // would match the empty id.
    if (m_registryId.isEmpty()) return false;
    const CString& name = preset.getName();
    const int32_t colon = name.findChar(':');
    const CString prefix = colon < 0 ? CString() : name.mid(0, colon);
    const CString& compatible = getAttrString("preset-id-compat");
    if (!compatible.isEmpty() && prefix == compatible)
    {
        const CString rest = colon < 0 ? name : name.mid(colon + 1);
        preset.setName(m_registryId + CString(":") + rest);
        return true;
    }
    return prefix == m_registryId;
}

// ---- Banks

CError* CPresetManager::onBankAdd(CAttributeMap& arguments)
{
    if (!m_bankList) return nullptr;
    int32_t row = m_userBanks.count() + kFirstUserRow;
    CAudioPresetBank* bank = nullptr;
    if (argBool(arguments, "is-insert"))
    {
        // In place of the selected user bank, or first when a bank of the audio side is selected.
        row = std::max(selectedBankRow(), kFirstUserRow);
        bank = m_userBanks.insertNew(row - kFirstUserRow);
        followBankEdit(row - kFirstUserRow, 1);
    }
    else
        bank = m_userBanks.addNew();
    bank->setName(getAttrString("defbankname"));
    m_bankList->getTextWrapper()->selectParagraph(row);
    showSelection(m_bankList);
    // The name editor opens once the lists show the new bank.
    bankRenamePending = true;
    return commitUserBanks();
}

CError* CPresetManager::onBankCanRename()
{
    // "Session Bank" and "Factory ROM" keep their names.
    if (!m_bankList || selectedBankRow() < kFirstUserRow) return nullptr;
    if (CError* error = m_bankList->checkEditBoxRename(-1, false)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::onBankRename()
{
    if (!m_bankList) return nullptr;
    const int32_t row = selectedBankRow();
    CAudioPresetBank* bank = row < kFirstUserRow ? nullptr : userBank(row - kFirstUserRow);
    if (!bank) return nullptr;
    bank->setName(rowText(m_bankList, row).withoutControls());
    return commitUserBanks();
}

CError* CPresetManager::onBankDelete(CAttributeMap& arguments)
{
    int32_t index = 0;
    int32_t preset = -1;
    if (!m_bankList || !answeredTarget(arguments, "bank-delete", index, preset)) return nullptr;
    if (!userBank(index)) return nullptr;
    m_userBanks.removeAt(index);
    followBankEdit(index, -1);
    return commitUserBanks("error-delete-refused");
}

CError* CPresetManager::onBankSort(CAttributeMap& arguments)
{
    int32_t index = 0;
    int32_t preset = -1;
    if (!answeredTarget(arguments, "bank-sort", index, preset)) return nullptr;
    CAudioPresetBank* bank = userBank(index);
    if (!bank) return nullptr;
    CAudioPresetBank sorted;
    bank->sortByName(sorted);
    const std::vector<int32_t> rowOf = sortedRows(bank->presets(), sorted.presets());
    bank->assign(sorted);
    followPresetOrder(index, rowOf);
    return commitUserBanks();
}

CError* CPresetManager::onBankLoad()
{
    return openFileDialog(true, false, CString());
}

CError* CPresetManager::onBankSave()
{
    if (!m_bankList) return nullptr;
    return openFileDialog(true, true, getAttrString("filename-prefix") + rowText(m_bankList, selectedBankRow()));
}

CError* CPresetManager::onBankData(uint32_t tag, const CAudioPresetBank& bank)
{
    CPendingRequest* request = findPendingRequest(tag);
    if (!request) return nullptr;
    if (request->writeBankFile)
    {
        CByteBuffer bytes;
        if (!serialize(bank, bytes))
        {
            if (CError* error = showFailure("error-bank-save")) return error;
        }
        else if (CError* error = writeBankFile(request->path, bytes))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    removePendingRequest(tag);
    return nullptr;
}

// ---- Presets

CError* CPresetManager::onPresetActivate()
{
    CAudioInterfaceClient* client = registryClient();
    const int32_t preset = selectedPresetRow();
    if (!client || preset < 0) return nullptr;
    const int32_t index = getBankIndex();
    if (index == kFactoryRow - kFirstUserRow)
        client->activateFactoryPreset(m_listenerId, uint32_t(preset));
    else if (index == kSessionRow - kFirstUserRow)
        client->setCurrentProgram(m_listenerId, uint32_t(preset));
    else if (const CAudioPreset* stored = userPreset(index, preset))
        client->activatePreset(m_listenerId, *stored, activeGroup());
    return nullptr;
}

CError* CPresetManager::requestCapture(bool insert, bool replace, int32_t index, int32_t row)
{
    CAudioInterfaceClient* client = registryClient();
    if (!client || (m_bankList && index < 0) || m_registryId.isEmpty()) return nullptr;
    if (m_userBanks.isEmpty()) m_userBanks.addNew();
    if (!userBank(index)) return nullptr;
    CPendingRequest& request = addPendingRequest();
    request.storeInUserBank = true;
    request.userBank = index;
    request.insert = insert;
    request.replace = replace;
    // The target is the preset chosen now, not the one selected when the answer arrives.
    request.presetRow = row;
    client->requestPreset(m_listenerId, request.id, false, 0xFFFFFFFFu, activeGroup());
    return nullptr;
}

CError* CPresetManager::onPresetAdd(CAttributeMap& arguments)
{
    return requestCapture(argBool(arguments, "is-insert"), false, getBankIndex(), selectedPresetRow());
}

CError* CPresetManager::onPresetReplace(CAttributeMap& arguments)
{
    int32_t index = 0;
    int32_t row = -1;
    if (!answeredTarget(arguments, "preset-replace", index, row)) return nullptr;
    return requestCapture(false, true, index, row);
}

CError* CPresetManager::storeReceivedPreset(const CPendingRequest& request, const CAudioPreset& received)
{
    // The bank went while the answer was awaited: the capture goes nowhere else.
    CAudioPresetBank* bank = userBank(request.userBank);
    if (!bank) return refuseGoneTarget();
    const int32_t row = request.presetRow;
    const bool inRange = row >= 0 && row < bank->getPresetCount();
    const bool replace = request.replace && inRange;
    const bool inserted = request.insert && inRange;
    CAudioPreset* target = nullptr;
    int32_t targetRow = row;
    if (inserted)
    {
        target = bank->presets().insertNew(row);
        followPresetEdit(request.userBank, row, 1);
    }
    else if (replace)
        target = bank->getPreset(row);
    else
    {
        target = bank->addPreset();
        targetRow = bank->getPresetCount() - 1;
    }
    CString name = presetDisplayName(replace ? target->getName() : received.getName()).withoutControls();
    if (name.isEmpty()) name = getAttrString("defpresetname");
    target->assign(received);
    target->setName(m_registryId + CString(":") + name);

    selectLanded(request.userBank, targetRow, inserted, !replace, !replace);
    // An update refused by another writer's store: the preset it was for went there.
    return commitUserBanks(replace ? "error-question-gone" : "error-store-save");
}

CError* CPresetManager::onPresetData(uint32_t tag, const CAudioPreset& preset)
{
    CPendingRequest* found = findPendingRequest(tag);
    if (!found) return nullptr;
    const CPendingRequest request = *found;
    if (request.storeInUserBank)
    {
        removePendingRequest(tag);
        if (CError* error = storeReceivedPreset(request, preset)) return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    CByteBuffer bytes;
    if (!serialize(preset, bytes))
    {
        if (request.writePresetFile)
            if (CError* error = showFailure("error-preset-save")) return error;
    }
    else if (request.writePresetFile)
    {
        if (CError* error = writePresetFile(request.path, bytes)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    else if (request.setDefault)
        writeDefaultPreset(bytes);
    removePendingRequest(tag);
    return nullptr;
}

CError* CPresetManager::onPresetCanRename()
{
    // Factory names cannot change.
    if (m_bankList && selectedBankRow() == kFactoryRow) return nullptr;
    if (CError* error = m_presetList->checkEditBoxRename(-1, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::onPresetRename(CAttributeMap& arguments)
{
    CAttribute* argument = arguments.find("paragraph-index");
    int32_t row = -1;
    if (!argument || !argument->readInt(row) || row < 0) return nullptr;
    const int32_t index = getBankIndex();
    // Typed or pasted text: no control character goes into a name.
    const CString text = rowText(m_presetList, row).withoutControls();
    if (index == kSessionRow - kFirstUserRow)
    {
        if (m_presetList->showsNoItems() || row >= m_presetList->getTextWrapper()->getParagraphCount()) return nullptr;
        // The registry answers with the new session names.
        if (CAudioInterfaceClient* client = registryClient()) client->renamePreset(m_listenerId, uint32_t(row), text);
        return nullptr;
    }
    CAudioPresetBank* bank = userBank(index);
    if (!bank || row >= bank->getPresetCount()) return nullptr;
    CAudioPreset* preset = bank->getPreset(row);
    // The registry prefix stays; only the name after it is the user's.
    const CString& old = preset->getName();
    const int32_t colon = old.findChar(':');
    preset->setName((colon < 0 ? CString() : old.mid(0, colon)) + CString(":") + text);
    return commitUserBanks();
}

CError* CPresetManager::onPresetDelete(CAttributeMap& arguments)
{
    int32_t index = 0;
    int32_t row = -1;
    if (!answeredTarget(arguments, "preset-delete", index, row)) return nullptr;
    if (m_bankList && index < 0) return nullptr;
    CAudioPresetBank* bank = userBank(index);
    if (!bank || row < 0 || row >= bank->getPresetCount()) return nullptr;
    bank->presets().removeAt(row);
    followPresetEdit(index, row, -1);
    CError* shown = commitUserBanks("error-delete-refused");
    if (shown || !m_bankList) return shown;
    if (CError* error = m_presetList->setSelectedParagraph(true)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::onPresetLoad()
{
    return openFileDialog(false, false, CString());
}

CError* CPresetManager::onPresetSave()
{
    return openFileDialog(false, true, getAttrString("filename-prefix") + rowText(m_presetList, selectedPresetRow()));
}

} // namespace ulm
