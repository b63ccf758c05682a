// The preset manager's user-bank store and the selection kept between windows.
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
    data->readItem(name, bytes, kPresetStoreContainerId, reload, &failure);
    if (failure) return ULM_ERROR_PASS(failure, kUnit, fullName);
    if (bytes.isEmpty()) return nullptr;

    CMemoryReader in(bytes);
    CError* damaged = CPresetStore::read(in, m_userBanks);
    if (damaged)
        m_damagedStore = bytes;
    else
        m_damagedStore.clear();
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

CError* CPresetManager::saveStore()
{
    const CString& fullName = getFullName();
    const CString& name = getAttrString("store-name");
    if (name.isEmpty()) return nullptr;
    CAppData* data = scope();
    // What the last load could not read is kept before the store is replaced, so that the banks after the fault
    // are not lost with it.
    if (!m_damagedStore.isEmpty() && data)
    {
        const CString aside = name + CString(kDamagedSuffix);
        if (CError* error = data->writeItem(aside, m_damagedStore, this, kPresetStoreContainerId))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        CError* note = ULM_ERROR(nullptr, kUnit, fullName,
                                 "@ulmstr_CPresetManager_saveStore_DamagedKept The store '%1' did not read; its "
                                 "bytes were kept as '%2' before it was rewritten.",
                                 name, aside);
        CError::log(note);
        CError::release(note);
        m_damagedStore.clear();
    }
    if (CError* error = CPresetStore::save(data, name, m_userBanks, this))
    {
        CError* passed = ULM_ERROR_PASS(error, kUnit, fullName);
        CError::log(passed);
        return passed;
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
