#include "UI/CPresetStore.h"

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetStore";

} // namespace

CError* CPresetStore::read(CInputStream& in, CPresetBankList& banks)
{
    banks.clear();
    uint32_t n = 0;
    if (CError* error = in.readU32(n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    const int64_t left = in.bytesLeft();
    if (left >= 0 && uint64_t(n) * kMinBankBytes > uint64_t(left))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_CountBeyondEnd Bank count %1 exceeds what the %2 bytes left in "
                         "the store can hold.",
                         CString::fromInt(n), CString::fromInt(left));
    // Banks are added as they arrive: a count that a stream of unknown length does not bear out sizes nothing.
    for (uint32_t i = 0; i < n; ++i)
    {
        CAudioPresetBank* bank = banks.addNew();
        if (CError* error = bank->read(in))
        {
            // Only whole banks are listed: one that broke off is damaged data.
            banks.removeAt(banks.count() - 1);
            return ULM_ERROR(error, kUnit, emptyString(),
                             "@ulmstr_CPresetStore_read_BankDamaged Bank %1 of %2 in the store is damaged.",
                             CString::fromInt(int64_t(i) + 1), CString::fromInt(n));
        }
    }
    return nullptr;
}

CError* CPresetStore::write(COutputStream& out, const CPresetBankList& banks)
{
    if (CError* error = out.writeU32(uint32_t(banks.count()))) return ULM_ERROR_PASS(error, kUnit, emptyString());
    for (const CAudioPresetBank* bank : banks)
        if (CError* error = bank->write(out)) return ULM_ERROR_PASS(error, kUnit, bank->getName());
    return nullptr;
}

CAppData* CPresetStore::scope(bool global)
{
    return global ? CAppData::getGlobal() : CAppData::getLocal();
}

CError* CPresetStore::load(CAppData* scope, const CString& name, CPresetBankList& banks, bool reload, bool* loaded)
{
    if (loaded) *loaded = false;
    if (name.isEmpty() || !scope) return nullptr;
    CByteBuffer bytes;
    CError* failure = nullptr;
    scope->readItem(name, bytes, kPresetStoreContainerId, reload, &failure);
    if (failure) return ULM_ERROR_PASS(failure, kUnit, name);
    if (bytes.isEmpty()) return nullptr;
    if (loaded) *loaded = true;
    CMemoryReader in(bytes);
    if (CError* error = read(in, banks)) return ULM_ERROR_PASS(error, kUnit, name);
    return nullptr;
}

CError* CPresetStore::save(CAppData* scope, const CString& name, const CPresetBankList& banks, const void* sender)
{
    if (name.isEmpty()) return nullptr;
    if (!scope)
        return ULM_ERROR(nullptr, kUnit, name,
                         "@ulmstr_CPresetStore_save_NoScope No application data scope for the store '%1'.", name);
    CWriteSeqBuffer buffer;
    if (CError* error = write(buffer, banks)) return ULM_ERROR_PASS(error, kUnit, name);
    CByteBuffer bytes;
    buffer.getContents(bytes);
    if (CError* error = scope->writeItem(name, bytes, sender, kPresetStoreContainerId))
        return ULM_ERROR_PASS(error, kUnit, name);
    return nullptr;
}

CString presetDisplayName(const CString& name)
{
    CString prefix, rest;
    name.splitAt(prefix, rest);
    return rest;
}

} // namespace ulm
