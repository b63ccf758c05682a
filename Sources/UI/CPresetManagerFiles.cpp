// The preset manager's bank and preset files (one zlib container each, written through a temporary file so that
// a failed save keeps the old file), and the default preset.
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CFile.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetManager";

// A missing argument reads as empty text, so the handlers below treat an event without "filename"
// like one with an empty name.
CString argText(CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(name);
    return value ? value->getString() : CString();
}

// Works for banks and presets alike, through their write(). On failure the error is logged under
// context and bytes is left untouched, so callers need only the bool.
template <class T>
bool writeForm(const T& content, CByteBuffer& bytes, const CString& context)
{
    CWriteSeqBuffer buffer;
    if (CError* error = content.write(buffer))
    {
        ULM_ERROR_LOG_DROP(error, kUnit, context);
        return false;
    }
    buffer.getContents(bytes);
    return true;
}

} // namespace

// The item name writeDefaultPreset stores under, and the registry name canSetDefault compares
// with.
const char* const CPresetManager::kDefaultPresetItem = "default-preset";
const char* const CPresetManager::kDefaultPresetRegistry = "plugin.param-registry";

bool CPresetManager::serialize(const CAudioPreset& preset, CByteBuffer& bytes) const
{
    return writeForm(preset, bytes, getFullName());
}

bool CPresetManager::serialize(const CAudioPresetBank& bank, CByteBuffer& bytes) const
{
    return writeForm(bank, bytes, getFullName());
}

// Returns once the dialog is opened. The chosen file comes back later as one of the events in
// kEvents, handled by the onPerform methods.
CError* CPresetManager::openFileDialog(bool bank, bool save, const CString& proposed)
{
    CFileDialogOptions request;
    request.mode = save ? CFileDialogOptions::kSave : CFileDialogOptions::kOpen;
    request.fileName = proposed;
    if (bank) request.filters[CString("cbf")] = CString("Compressed bank files");
    else request.filters[CString("cpf")] = CString("Compressed preset files");
    request.folderItem = CString(bank ? "defpath-bank" : "defpath-preset");
    // Indexed by the two bools as 0 or 1: bank true and save false picks [1][0], "on-bank-load".
    static const char* const kEvents[2][2] = {{"on-preset-load", "on-preset-save"}, {"on-bank-load", "on-bank-save"}};
    request.resultEvent = CString(kEvents[bank][save]);
    // The answer comes later: it acts on what is selected now, wherever that moves meanwhile.
    const uint32_t id = ++m_dialogCounter;
    // The id is both the key here and the "dialog" attribute sent along, so each answer leads back
    // to the target of its own dialog.
    m_dialogs[id] = SDialogTarget{getBankIndex(), selectedPresetRow()};
    request.resultAttributes.getOrAdd("dialog").setInt(int32_t(id));
    if (CError* error = CFileDialog::open(*this, request)) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Null means the failure, if there was one, has been logged and shown. It does not mean that the
// file was written; an error comes back only when showing the failure itself fails.
CError* CPresetManager::writeFile(const CString& path, const CByteBuffer& bytes, uint32_t containerId,
                                  const char* failureEvent)
{
    // The writer replaces the file only at a successful close: a failure keeps the old one whole.
    CFileWriter file;
    // Each step runs only if the one before it succeeded, so close(), which puts the new file in
    // place, is not reached after a failed write.
    CError* error = file.open(path, false);
    if (!error) error = file.writeCompressedData(bytes, containerId, presetContentLimit(containerId));
    if (!error) error = file.close();
    if (!error) return nullptr;
    ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    return showFailure(failureEvent);
}

CError* CPresetManager::writeBankFile(const CString& path, const CByteBuffer& bytes)
{
    return writeFile(path, bytes, kBankContainerId, "error-bank-save");
}

CError* CPresetManager::writePresetFile(const CString& path, const CByteBuffer& bytes)
{
    return writeFile(path, bytes, kPresetContainerId, "error-preset-save");
}

bool CPresetManager::canSetDefault() const
{
    return getAttrString("param-registry") == CString(kDefaultPresetRegistry);
}

void CPresetManager::writeDefaultPreset(const CByteBuffer& bytes)
{
    // The plug-in control reads it from the product scope, whatever scope this window's store uses.
    CAppData* product = CAppData::getLocal();
    if (!product) return;
    // No more than the plug-in control reads (CPluginControl::loadDefaultPreset).
    SContentLimits limits;
    limits.maxBytes = CPresetStore::kMaxContentBytes;
    // A failure is only logged, with no popup, unlike the file writes above.
    if (CError* error = product->writeItem(CString(kDefaultPresetItem), bytes, this, kPresetContainerId, &limits))
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
}

// ---- Banks

CError* CPresetManager::onPerformBankLoad(CAttributeMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    int32_t index = 0;
    int32_t preset = -1;
    const bool kept = dialogTarget(arguments, false, index, preset);
    // Without a file name nothing happens and no message appears, even if the target has gone
    // meanwhile.
    if (fileName.isEmpty()) return nullptr;
    if (!kept) return refuseGoneTarget();
    // Below the user bank the dialog was opened on; first when it was on a bank of the audio side.
    if (index < 0) index = -1;
    else if (index >= m_userBanks.count()) index = m_userBanks.count() - 1;

    // Read and checked in a local bank first, so a bad file leaves m_userBanks as it was.
    CAudioPresetBank loaded;
    if (CError* error = loaded.loadFile(argText(arguments, "path") + fileName))
    {
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
        return showFailure("error-bank-load");
    }
    // One preset that is not accepted refuses the whole bank. The call may also rewrite a name,
    // putting the registry id in place of the compatible prefix.
    for (CAudioPreset* preset : loaded.presets())
        if (!acceptFilePreset(*preset)) return showFailure("error-bank-load");

    // The name stored in the file, not the file's name.
    CAudioPresetBank* added = m_userBanks.insertNew(index + 1);
    // Reports one bank put in at this index, as onBankDelete reports -1 for one taken out. It must
    // give the same index as the insertion.
    followBankEdit(index + 1, 1);
    added->assign(loaded);
    added->setName(loaded.getName());
    if (m_bankList)
    {
        // Under an open question the selection stays on its bank.
        CTextWrapper* rows = m_bankList->getTextWrapper();
        const int32_t row = index + 1 + kFirstUserRow;
        const int32_t selected = selectedBankRow();
        if (!questionShown())
        {
            rows->selectParagraph(row);
            showSelection(m_bankList);
        }
        else if (selected >= row)
            rows->selectParagraph(selected + 1);
    }
    return commitUserBanks();
}

CError* CPresetManager::onPerformBankSave(CAttributeMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    int32_t index = 0;
    int32_t preset = -1;
    const bool kept = dialogTarget(arguments, false, index, preset);
    if (fileName.isEmpty()) return nullptr;
    const CString target = argText(arguments, "path") + fileName;
    if (!kept) return refuseGoneTarget();
    if (index < 0)
    {
        // The audio side's banks are written when their data arrive.
        CAudioInterfaceClient* client = registryClient();
        if (!client) return nullptr;
        // onBankData finds this request by its id, writes the file to path and then removes the
        // request.
        CPendingRequest& request = addPendingRequest();
        request.writeBankFile = true;
        request.path = target;
        client->requestBank(m_listenerId, request.id, index == kFactoryRow - kFirstUserRow);
        return nullptr;
    }
    CAudioPresetBank* bank = userBank(index);
    if (!bank) return nullptr;
    CByteBuffer bytes;
    // Serialized before the file is opened, so a failure here does not touch an existing file.
    if (!serialize(*bank, bytes)) return showFailure("error-bank-save");
    return writeBankFile(target, bytes);
}

// ---- Presets

CError* CPresetManager::onPerformPresetLoad(CAttributeMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    int32_t index = 0;
    int32_t selected = -1;
    const bool kept = dialogTarget(arguments, false, index, selected);
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset loaded;
    if (CError* error = loaded.loadFile(argText(arguments, "path") + fileName))
    {
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
        return showFailure("error-preset-load");
    }
    // Checked before the target, so a bad file is reported as such even when the target has gone
    // too.
    if (!acceptFilePreset(loaded)) return showFailure("error-preset-load");

    if (!kept) return refuseGoneTarget();
    if (index == kSessionRow - kFirstUserRow)
    {
        // Into the current program.
        CAudioInterfaceClient* client = registryClient();
        // The whole preset is applied, whatever group is selected, unlike onPresetActivate, which
        // passes activeGroup().
        if (client && !client->activatePreset(m_listenerId, loaded, kAllGroups)) return showFailure("error-preset-type");
        return nullptr;
    }
    CAudioPresetBank* bank = userBank(index);
    const int32_t row = selected >= -1 ? selected : -1;
    // A factory row has no user bank and ends here without a message. The row check keeps row + 1
    // within the bank: in an empty bank, row -1 passes and the preset goes in at 0.
    if (!bank || row >= bank->getPresetCount()) return nullptr;
    // Below the preset the dialog was opened on; first when none was selected, or when it went.
    bank->presets().insertNew(row + 1)->assign(loaded);
    followPresetEdit(index, row + 1, 1);
    selectLanded(index, row + 1, true, true, false);
    return commitUserBanks();
}

// Asks the audio side for one of its presets; onPresetData completes the request. A null filePath
// means the answer becomes the default preset, otherwise it is written to that path.
void CPresetManager::requestSidePreset(int32_t index, int32_t row, const CString* filePath)
{
    CAudioInterfaceClient* client = registryClient();
    if (!client) return;
    CPendingRequest& request = addPendingRequest();
    request.writePresetFile = filePath != nullptr;
    request.setDefault = filePath == nullptr;
    if (filePath) request.path = *filePath;
    // Callers must rule out a negative row first: -1 would turn into 0xFFFFFFFF, the value
    // requestCapture sends instead of a row.
    client->requestPreset(m_listenerId, request.id, index == kFactoryRow - kFirstUserRow, uint32_t(row), kAllGroups);
}

// Null for a bank of the audio side, whose index is negative, and for a row outside the bank. The
// result points at the bank's own preset, not a copy, so use it before the banks change.
const CAudioPreset* CPresetManager::userPreset(int32_t index, int32_t row) const
{
    CAudioPresetBank* bank = userBank(index);
    return bank && row >= 0 && row < bank->getPresetCount() ? bank->getPreset(row) : nullptr;
}

CError* CPresetManager::onPerformPresetSave(CAttributeMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    int32_t index = 0;
    int32_t row = -1;
    const bool kept = dialogTarget(arguments, true, index, row);
    if (fileName.isEmpty()) return nullptr;
    if (!kept) return refuseGoneTarget();
    if (row < 0) return nullptr;
    const CString target = argText(arguments, "path") + fileName;
    if (index < 0)
    {
        requestSidePreset(index, row, &target);
        return nullptr;
    }
    const CAudioPreset* preset = userPreset(index, row);
    if (!preset) return nullptr;
    CByteBuffer bytes;
    if (!serialize(*preset, bytes)) return showFailure("error-preset-save");
    return writePresetFile(target, bytes);
}

CError* CPresetManager::onPresetSetDefault(CAttributeMap& arguments)
{
    int32_t index = 0;
    int32_t row = -1;
    // Takes the bank and row the question was asked about, or the current selection when the
    // command came without a question.
    if (!answeredTarget(arguments, "preset-set-default", index, row)) return nullptr;
    if (!canSetDefault() || row < 0) return nullptr;
    if (index < 0)
    {
        requestSidePreset(index, row, nullptr);
        return nullptr;
    }
    CByteBuffer bytes;
    // If the preset is gone or cannot be serialized, nothing is written and the earlier default
    // stays.
    if (const CAudioPreset* preset = userPreset(index, row); preset && serialize(*preset, bytes))
        writeDefaultPreset(bytes);
    return nullptr;
}

} // namespace ulm
