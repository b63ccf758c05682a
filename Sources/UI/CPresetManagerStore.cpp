// The preset manager's user-bank store and the selection kept between windows.
#include <algorithm>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetManager";

} // namespace

CError* CPresetManager::loadStore(bool reload)
{
    const CString& fullName = getFullName();
    const CString& name = getAttrString("store-name");
    CAppData* data = scope();
    if (name.isEmpty() || !data) return nullptr;
    CByteBuffer bytes;
    CError* failure = nullptr;
    data->readItem(name, bytes, kPresetStoreContainerId, reload, &failure, &CPresetStore::kLimits);
    if (failure) return ULM_ERROR_PASS(failure, kUnit, fullName);
    if (bytes.isEmpty()) return nullptr;

    CMemoryReader in(bytes);
    CError* damaged = CPresetStore::read(in, m_userBanks);
    if (damaged)
        m_store.damaged = bytes;
    else
        m_store.damaged.clear();
    m_store.base = std::move(bytes);
    // The lists follow the banks even when the store broke off: rows must never name banks that are gone.
    CError* shown = onPresetUpdate();
    if (damaged)
    {
        if (shown) ULM_ERROR_LOG_DROP(shown, kUnit, fullName);
        return ULM_ERROR_PASS(damaged, kUnit, fullName);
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
    // is applied to what is on disk now, so that no writer's banks are lost.
    m_store.asideName = name + CString(kDamagedSuffix);
    if (CError* error = CPresetStore::commit(scope(), name, m_userBanks, m_store, this))
    {
        if (refused) *refused = m_store.refused;
        CError* passed = ULM_ERROR_PASS(error, kUnit, fullName);
        CError::log(passed);
        return passed;
    }
    if (m_store.rebased)
    {
        // The rows of the changed banks moved with them.
        const int32_t row = selectedBankRow();
        if (m_bankList && m_store.shift != 0 && row >= kFirstUserRow)
            m_bankList->getTextWrapper()->selectParagraph(
                std::clamp(row + m_store.shift, kFirstUserRow, kFirstUserRow + m_userBanks.count() - 1));
        if (CError* shown = onPresetUpdate()) ULM_ERROR_LOG_DROP(shown, kUnit, fullName);
    }
    return nullptr;
}

CError* CPresetManager::onSharedBanksUpdate()
{
    if (CError* error = loadStore(false)) ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    return nullptr;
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
