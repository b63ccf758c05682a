// The preset manager's user-bank store and the selection kept between windows.

#include <functional>
#include <utility>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetManager";

} // namespace

CError* CPresetManager::loadStore(bool reload)
{
    const CString& fullName = getFullName();
    const CString& name = getAttrString("store-name");
    // The banks go before their successors are built; what following them needs is taken first.
    SBanksOutline before;
    bool loaded = false;
    CError* error = CPresetStore::load(scope(), name, m_userBanks, reload, &loaded, &m_store,
                                       [&] { before = outlineUserBanks(); });
    if (!loaded)
    {
        if (error) return ULM_ERROR_PASS(error, kUnit, fullName);
        return nullptr;
    }
    followUserBanks(before, m_userBanks);
    // The lists follow the banks even when the store broke off or is not shown: rows must never name banks that
    // are gone.
    CError* shown = onPresetUpdate();
    if (error)
    {
        if (shown) ULM_ERROR_LOG_DROP(shown, kUnit, fullName);
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (shown) return ULM_ERROR_PASS(shown, kUnit, fullName);
    return nullptr;
}

CError* CPresetManager::saveStore(bool* refused)
{
    if (refused) *refused = false;
    const CString& fullName = getFullName();
    const CString& name = getAttrString("store-name");
    if (name.isEmpty()) return nullptr;
    // Another instance or process may have written the store since this window read it: the change made here
    // is applied to what is on disk now, so that no writer's banks are lost. A rebase replaces the banks.
    SBanksOutline before;
    bool replaced = false;
    CError* error = CPresetStore::commit(scope(), name, m_userBanks, m_store, this, [&] {
        before = outlineUserBanks();
        replaced = true;
    });
    // Whatever the save says (a rebase kept though the folder's sync failed, banks read back), the selection,
    // the open question, the waiting captures and the file dialogs follow the banks now in memory.
    if (replaced) followUserBanks(before, m_userBanks);
    if (error)
    {
        if (refused) *refused = m_store.refused;
        CError* passed = ULM_ERROR_PASS(error, kUnit, fullName);
        CError::log(passed);
        return passed;
    }
    if (m_store.rebased)
        if (CError* shown = onPresetUpdate()) ULM_ERROR_LOG_DROP(shown, kUnit, fullName);
    return nullptr;
}

CPresetManager::SBanksOutline CPresetManager::outlineUserBanks() const
{
    SBanksOutline outline;
    outline.banks = CPresetStore::outline(m_userBanks);
    // The presets of the banks that the selection and the waiting captures are on.
    const auto addPresets = [&](int32_t bank) {
        if (bank >= 0 && bank < m_userBanks.count() && !outline.presets.count(bank))
            outline.presets[bank] = CPresetStore::outline(m_userBanks[bank]->presets());
    };
    addPresets(m_bankList ? selectedBankRow() - kFirstUserRow : 0);
    for (const auto& node : m_pendingRequests)
        if (node.value.storeInUserBank) addPresets(node.value.userBank);
    if (m_question.open) addPresets(m_question.bank);
    for (const auto& [id, dialog] : m_dialogs)
        addPresets(dialog.bank);
    return outline;
}

const CPresetStore::SOutline& CPresetManager::SBanksOutline::presetsOf(int32_t bank) const
{
    static const CPresetStore::SOutline none;
    const auto found = presets.find(bank);
    return found == presets.end() ? none : found->second;
}

void CPresetManager::followUserBanks(const SBanksOutline& before, const CPresetBankList& after)
{
    // The selection keeps its bank and preset; where they are gone the rebuild keeps the row in range as before.
    const int32_t shown = m_bankList ? selectedBankRow() - kFirstUserRow : 0;
    const int32_t bankNow = shown >= 0 ? CPresetStore::follow(before.banks, after, shown) : -1;
    const auto presetNow = [&](int32_t row) {
        if (bankNow < 0 || row < 0) return -1;
        return CPresetStore::follow(before.presetsOf(shown), after[bankNow]->presets(), row);
    };
    // A name editor commits to the row it opened on: when another bank or preset is there now, it closes
    // rather than rename that one.
    if (m_bankList)
    {
        const int32_t edited = m_bankList->getEditedParagraph() - kFirstUserRow;
        if (edited >= 0 && CPresetStore::follow(before.banks, after, edited) != edited) m_bankList->closeEditBox();
    }
    const int32_t editedPreset = m_presetList ? m_presetList->getEditedParagraph() : -1;
    if (shown >= 0 && editedPreset >= 0 && (bankNow != shown || presetNow(editedPreset) != editedPreset))
        m_presetList->closeEditBox();
    const int32_t preset = selectedPresetRow();
    if (bankNow >= 0)
    {
        if (m_bankList && bankNow != shown)
            m_bankList->getTextWrapper()->selectParagraph(bankNow + kFirstUserRow);
        const int32_t now = presetNow(preset);
        if (now >= 0 && now != preset) m_presetList->getTextWrapper()->selectParagraph(now);
    }
    // A bank and a preset row in it, where the change moved them (-1 for what it took away).
    moveTargets([&](int32_t& bank, int32_t& row) {
        const int32_t now = CPresetStore::follow(before.banks, after, bank);
        if (now >= 0 && row >= 0) row = CPresetStore::follow(before.presetsOf(bank), after[now]->presets(), row);
        bank = now;
    });
}

void CPresetManager::moveTargets(const std::function<void(int32_t& bank, int32_t& preset)>& move)
{
    // An open question keeps to the bank and preset it asked about; when they are gone it is over.
    if (m_question.open && m_question.bank >= 0)
    {
        const int32_t asked = m_question.preset;
        move(m_question.bank, m_question.preset);
        if (m_question.bank < 0 || (m_question.aboutPreset && asked >= 0 && m_question.preset < 0))
        {
            m_question.open = false;
            m_questionLost = true;
        }
    }
    for (auto& node : m_pendingRequests)
    {
        CPendingRequest& request = node.value;
        if (request.storeInUserBank && request.userBank >= 0) move(request.userBank, request.presetRow);
    }
    for (auto& [id, dialog] : m_dialogs)
    {
        if (dialog.bank < 0) continue;
        const int32_t opened = dialog.preset;
        move(dialog.bank, dialog.preset);
        dialog.bankGone = dialog.bank < 0;
        dialog.presetGone = dialog.presetGone || dialog.bankGone || (opened >= 0 && dialog.preset < 0);
    }
}

void CPresetManager::followBankEdit(int32_t index, int32_t delta)
{
    moveTargets([&](int32_t& bank, int32_t&) {
        if (delta < 0 && bank == index) bank = -1;
        else if (bank >= index) bank += delta;
    });
}

void CPresetManager::followPresetEdit(int32_t bank, int32_t row, int32_t delta)
{
    moveTargets([&](int32_t& on, int32_t& preset) {
        if (on != bank || preset < 0) return;
        if (delta < 0 && preset == row) preset = -1;
        else if (preset >= row) preset += delta;
    });
}

void CPresetManager::followPresetOrder(int32_t bank, const std::vector<int32_t>& rowOf)
{
    moveTargets([&](int32_t& on, int32_t& preset) {
        if (on == bank && preset >= 0 && preset < int32_t(rowOf.size())) preset = rowOf[size_t(preset)];
    });
}

CString CPresetManager::storeErrorText(const CError* error) const
{
    const CString said = error && error->lineCount() > 0 ? error->line(0) : CString();
    CAppData* data = scope();
    const CString& name = getAttrString("store-name");
    if (!data || name.isEmpty()) return said;
    const CString quoted = CString("'") + data->getPrimaryFolder() + name + CString("'");
    return said.find(quoted) < 0 ? quoted + CString(": ") + said : said;
}

void CPresetManager::tellUnreadableStore(const CError* error)
{
    if (!scope() || getAttrString("store-name").isEmpty()) return;
    // First what happened and what the user can do, in plain words; then the reader's own words, which name the
    // file unless they already do.
    CString message("The user banks could not be read, so none are shown.");
    // The store says what its load found there: a file whose content is damaged is kept beside the store by the
    // next save; a store over a cap, or what is no file (a folder in its place), no save replaces.
    if (m_store.keptBySave())
        message += CString(" You can go on: the next save keeps the unreadable file beside the store under another "
                           "name.");
    else
        message += CString(" ") + kNotReplaced;
    message += CString("\n") + storeErrorText(error);
    CAttributeMap arguments;
    CAttribute& text = arguments.getOrAdd("title-message");
    text.setLiteralString(message);
    text.markLiteral();
    postBridgedEvent(getFullName(), CString("store-unreadable"), arguments);
}

CError* CPresetManager::onStoreUnreadable(CAttributeMap& arguments)
{
    CAttribute* message = arguments.find("title-message");
    if (CError* error = showStoreMessage("error-store-unreadable", message ? message->getString() : CString()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CPresetManager::onSharedBanksUpdate()
{
    if (CError* error = loadStore(false)) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    closeLostQuestion();
    return nullptr;
}

CString CPresetManager::questionWindowName(uint32_t id) const
{
    CString found;
    const auto collect = [&](const auto& self, const CObject* object) -> void {
        for (int32_t i = 0; i < object->getChildCount() && found.isEmpty(); ++i)
        {
            const CObject* child = object->getChild(i);
            if (child->getAttrString("window-tag") != CString("ui:win-confirmation"))
            {
                self(self, child);
                continue;
            }
            // Question ids start at 1: a window without one is no match. One the user closed goes on its own.
            const auto* view = dynamic_cast<const CView*>(child);
            const CWindowRenderer* renderer = view ? view->getWindowRenderer() : nullptr;
            if (uint32_t(child->getAttrInt("confirm-question")) == id && !(renderer && renderer->isClosePending))
                found = child->getFullName();
        }
    };
    collect(collect, this);
    return found;
}

bool CPresetManager::questionShown() const
{
    return m_question.open && !questionWindowName(m_question.id).isEmpty();
}

bool CPresetManager::closeQuestionWindow(uint32_t id)
{
    const CString found = questionWindowName(id);
    CObject* window = found.isEmpty() ? nullptr : findObject(found);
    if (!window) return false;
    if (CError* error = window->runEvent(CString("close-window"))) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    return true;
}

void CPresetManager::closeLostQuestion()
{
    if (!m_questionLost) return;
    m_questionLost = false;
    // A question the user cancelled has no window left to close and nothing to say.
    if (!closeQuestionWindow(m_question.id)) return;
    if (CError* error = showFailure("error-question-gone")) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
}

void CPresetManager::selectLanded(int32_t bank, int32_t row, bool inserted, bool show, bool rename)
{
    // Only the list that shows the bank follows it.
    if (getBankIndex() != bank) return;
    CTextWrapper* rows = m_presetList->getTextWrapper();
    if (questionShown())
    {
        const int32_t selected = selectedPresetRow();
        if (inserted && selected >= row) rows->selectParagraph(selected + 1);
        return;
    }
    rows->selectParagraph(row);
    if (show) showSelection(m_presetList);
    if (rename) presetRenamePending = true;
}

bool CPresetManager::dialogTarget(CAttributeMap& arguments, bool needPreset, int32_t& bank, int32_t& preset)
{
    CAttribute* named = arguments.find("dialog");
    int32_t id = -1;
    const auto found = named && named->readInt(id) ? m_dialogs.find(uint32_t(id)) : m_dialogs.end();
    if (found == m_dialogs.end())
    {
        bank = getBankIndex();
        preset = selectedPresetRow();
        return true;
    }
    const SDialogTarget dialog = found->second;
    m_dialogs.erase(found);
    bank = dialog.bank;
    preset = dialog.preset;
    return !dialog.bankGone && !(needPreset && dialog.presetGone);
}

// ---- Selection

void CPresetManager::saveSelection()
{
    auto selectedRow = [](CTextView* list) {
        return list->showsNoItems() ? -1 : list->getTextWrapper()->getSelectedParagraph();
    };
    const CString text = CString::fromInt(selectedRow(m_bankList)) + CString(" ") +
                         CString::fromInt(selectedRow(m_presetList));
    // One value for every manager window of the product, whatever scope the window's store uses.
    CAudioParamCollector::writeSharedString(CAppData::getLocal(), CString(kSelectionItem), text, this);
}

CError* CPresetManager::restoreSelection()
{
    if (!m_bankList) return nullptr;
    const CString text =
        CAudioParamCollector::readSharedString(CAppData::getLocal(), CString(kSelectionItem), CString());
    CPtrArray<CString> parts;
    text.split(' ', parts, true, true);
    if (parts.count() != 2) return nullptr;
    const int32_t bank = parts[0]->toInt(0);
    const int32_t preset = parts[1]->toInt(0);
    CTextWrapper* banks = m_bankList->getTextWrapper();
    const int32_t rows = m_bankList->showsNoItems() ? 0 : banks->getParagraphCount();
    if (bank < 0 || bank >= rows || preset < 0) return nullptr;
    banks->selectParagraph(bank);
    showSelection(m_bankList);
    m_pendingPresetSelection = preset;
    if (CError* error = onPresetUpdate()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm
