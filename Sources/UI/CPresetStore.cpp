#include "UI/CPresetStore.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CWriteSeqBuffer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetStore";

CError* countBeyondCap(uint32_t n)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_read_TooManyBanks The store holds %1 banks, more than the %2 a store may "
                     "hold.",
                     CString::fromInt(n), CString::fromInt(CPresetStore::kMaxBanks));
}

CError* noScope(const CString& name)
{
    return ULM_ERROR(nullptr, kUnit, name,
                     "@ulmstr_CPresetStore_save_NoScope No application data scope for the store '%1'.", name);
}

CError* checkStoreHead(const uint8_t* head, uint32_t size, uint32_t)
{
    if (size < 4) return nullptr; // the reader reports a store that short
    const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    return n > CPresetStore::kMaxBanks ? countBeyondCap(n) : nullptr;
}

// ---- Rebasing a change: lists compared by the stream forms of their items.

using Keys = std::vector<std::string>;

template <class T>
std::string keyOf(const T& item)
{
    CWriteSeqBuffer out;
    CError* error = item.write(out);
    if (error)
    {
        // Never equal to anything: the item cannot be located.
        CError::release(error);
        return std::string("\x01unwritable") + std::to_string(reinterpret_cast<uintptr_t>(&item));
    }
    CByteBuffer bytes;
    out.getContents(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class T>
Keys keysOf(const CPtrArray<T>& items)
{
    Keys keys;
    keys.reserve(size_t(items.count()));
    for (const T* item : items) keys.push_back(keyOf(*item));
    return keys;
}

// The one run that differs: base[at, at + baseLen) became mine[at, at + mineLen).
struct SHunk
{
    size_t at = 0;
    size_t baseLen = 0;
    size_t mineLen = 0;
};

SHunk hunkOf(const Keys& base, const Keys& mine)
{
    size_t prefix = 0;
    while (prefix < base.size() && prefix < mine.size() && base[prefix] == mine[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < base.size() - prefix && suffix < mine.size() - prefix &&
           base[base.size() - 1 - suffix] == mine[mine.size() - 1 - suffix])
        ++suffix;
    return {prefix, base.size() - prefix - suffix, mine.size() - prefix - suffix};
}

// Where the hunk's base run sits in theirs, the occurrence nearest its old place; -1 when it is not there.
// An insertion goes after the item before it (at the start or the end when it was there).
int64_t locate(const Keys& base, const SHunk& hunk, const Keys& theirs)
{
    auto nearest = [&](size_t from, size_t len, size_t near) -> int64_t {
        int64_t best = -1;
        for (size_t q = 0; q + len <= theirs.size(); ++q)
        {
            if (!std::equal(base.begin() + int64_t(from), base.begin() + int64_t(from + len),
                            theirs.begin() + int64_t(q)))
                continue;
            const auto distance = [&](int64_t at) { return at > int64_t(near) ? at - int64_t(near) : int64_t(near) - at; };
            if (best < 0 || distance(int64_t(q)) < distance(best)) best = int64_t(q);
        }
        return best;
    };
    if (hunk.baseLen > 0) return nearest(hunk.at, hunk.baseLen, hunk.at);
    if (hunk.at == 0) return 0;
    if (hunk.at == base.size()) return int64_t(theirs.size());
    const int64_t before = nearest(hunk.at - 1, 1, hunk.at - 1);
    if (before >= 0) return before + 1;
    const int64_t after = nearest(hunk.at, 1, hunk.at);
    return after >= 0 ? after : int64_t(theirs.size());
}

// theirs with its run [q, q + hunk.baseLen) replaced by copies of mine's run.
template <class T>
CPtrArray<T> spliced(const CPtrArray<T>& theirs, size_t q, const SHunk& hunk, const CPtrArray<T>& mine)
{
    CPtrArray<T> out;
    for (size_t i = 0; i < q; ++i) out.addNew(*theirs[int32_t(i)]);
    for (size_t i = 0; i < hunk.mineLen; ++i) out.addNew(*mine[int32_t(hunk.at + i)]);
    for (size_t i = q + hunk.baseLen; i < size_t(theirs.count()); ++i) out.addNew(*theirs[int32_t(i)]);
    return out;
}

// A bank changed here and there: its name and its one run of presets, applied to their only bank of that name
// (new banks share a name, so a guess among several, even the one at the same place, could change the wrong
// one). False when that bank or that run is not found.
bool rebaseBank(const CAudioPresetBank& base, const CAudioPresetBank& mine, size_t at, CPresetBankList& theirs,
                int32_t* shift)
{
    int64_t found = -1;
    for (int32_t j = 0; j < theirs.count(); ++j)
    {
        if (theirs[j]->getName() != base.getName()) continue;
        if (found >= 0) return false;
        found = j;
    }
    if (found < 0) return false;
    CAudioPresetBank& target = *theirs[int32_t(found)];
    const Keys basePresets = keysOf(base.presets());
    const Keys minePresets = keysOf(mine.presets());
    const Keys theirPresets = keysOf(target.presets());
    const SHunk hunk = hunkOf(basePresets, minePresets);
    if (hunk.baseLen > 0 || hunk.mineLen > 0)
    {
        const int64_t q = locate(basePresets, hunk, theirPresets);
        if (q < 0) return false;
        target.presets() = spliced(target.presets(), size_t(q), hunk, mine.presets());
    }
    target.setName(mine.getName());
    if (shift) *shift = int32_t(found - int64_t(at));
    return true;
}

// The item's stream form without its name: equal for an item only renamed.
template <class T>
std::string contentKeyOf(const T& item)
{
    T unnamed(item);
    unnamed.setName(CString());
    return keyOf(unnamed);
}

template <class T>
int32_t followItem(const CPtrArray<T>& before, const CPtrArray<T>& after, int32_t index)
{
    if (index < 0 || index >= before.count()) return -1;
    const Keys beforeKeys = keysOf(before);
    const Keys afterKeys = keysOf(after);
    const SHunk hunk = hunkOf(beforeKeys, afterKeys);
    const size_t i = size_t(index);
    if (i < hunk.at) return index;
    if (i >= hunk.at + hunk.baseLen) return int32_t(i - hunk.baseLen + hunk.mineLen);

    // Inside the run that differs, items are paired one to one: equal ones first (equal items are one and the
    // same to whoever reads them, the nearest is taken), then by the same name, then by the same content (one
    // of the two changed elsewhere), each only where it is the one such pair on both sides.
    std::vector<int64_t> pairOf(hunk.baseLen, -1);
    std::vector<bool> taken(hunk.mineLen, false);
    const auto distance = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
    for (size_t b = 0; b < hunk.baseLen; ++b)
    {
        int64_t best = -1;
        for (size_t a = 0; a < hunk.mineLen; ++a)
            if (!taken[a] && afterKeys[hunk.at + a] == beforeKeys[hunk.at + b] &&
                (best < 0 || distance(a, b) < distance(size_t(best), b)))
                best = int64_t(a);
        if (best < 0) continue;
        pairOf[b] = best;
        taken[size_t(best)] = true;
    }
    std::vector<std::string> beforeContent(hunk.baseLen), afterContent(hunk.mineLen);
    for (size_t b = 0; b < hunk.baseLen; ++b) beforeContent[b] = contentKeyOf(*before[int32_t(hunk.at + b)]);
    for (size_t a = 0; a < hunk.mineLen; ++a) afterContent[a] = contentKeyOf(*after[int32_t(hunk.at + a)]);
    const auto pairUnique = [&](auto same) {
        for (size_t b = 0; b < hunk.baseLen; ++b)
        {
            if (pairOf[b] >= 0) continue;
            int64_t found = -1;
            int32_t count = 0;
            for (size_t a = 0; a < hunk.mineLen; ++a)
                if (!taken[a] && same(b, a)) found = int64_t(a), ++count;
            if (count != 1) continue;
            int32_t rivals = 0;
            for (size_t other = 0; other < hunk.baseLen; ++other)
                if (pairOf[other] < 0 && same(other, size_t(found))) ++rivals;
            if (rivals != 1) continue;
            pairOf[b] = found;
            taken[size_t(found)] = true;
        }
    };
    pairUnique([&](size_t b, size_t a) {
        return before[int32_t(hunk.at + b)]->getName() == after[int32_t(hunk.at + a)]->getName();
    });
    pairUnique([&](size_t b, size_t a) { return beforeContent[b] == afterContent[a]; });
    const int64_t paired = pairOf[i - hunk.at];
    return paired < 0 ? -1 : int32_t(hunk.at + size_t(paired));
}

} // namespace

const SContentLimits CPresetStore::kLimits{kMaxContentBytes, 4, &checkStoreHead};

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
    if (n > kMaxBanks) return countBeyondCap(n);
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
    if (uint32_t(banks.count()) > kMaxBanks) return countBeyondCap(uint32_t(banks.count()));
    if (CError* error = out.writeU32(uint32_t(banks.count()))) return ULM_ERROR_PASS(error, kUnit, emptyString());
    for (const CAudioPresetBank* bank : banks)
        if (CError* error = bank->write(out)) return ULM_ERROR_PASS(error, kUnit, bank->getName());
    return nullptr;
}

CError* CPresetStore::serialize(const CPresetBankList& banks, CByteBuffer& bytes)
{
    bytes.clear();
    CWriteSeqBuffer buffer;
    if (CError* error = write(buffer, banks)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    buffer.getContents(bytes);
    if (bytes.size() > kMaxContentBytes)
    {
        const uint32_t size = bytes.size();
        bytes.clear();
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_write_TooLarge The banks take %1 bytes, more than the %2 a store may "
                         "hold.",
                         CString::fromInt(size), CString::fromInt(kMaxContentBytes));
    }
    return nullptr;
}

bool CPresetStore::rebase(const CPresetBankList& base, const CPresetBankList& mine, CPresetBankList& theirs,
                          int32_t* shift)
{
    if (shift) *shift = 0;
    const Keys baseKeys = keysOf(base);
    const Keys mineKeys = keysOf(mine);
    const SHunk hunk = hunkOf(baseKeys, mineKeys);
    if (hunk.baseLen == 0 && hunk.mineLen == 0) return true;
    const Keys theirKeys = keysOf(theirs);
    const int64_t q = locate(baseKeys, hunk, theirKeys);
    if (q >= 0)
    {
        theirs = spliced(theirs, size_t(q), hunk, mine);
        if (shift) *shift = int32_t(q - int64_t(hunk.at));
        return true;
    }
    // One bank changed here that changed there too.
    if (hunk.baseLen == 1 && hunk.mineLen == 1)
        return rebaseBank(*base[int32_t(hunk.at)], *mine[int32_t(hunk.at)], hunk.at, theirs, shift);
    return false;
}

int32_t CPresetStore::follow(const CPresetBankList& before, const CPresetBankList& after, int32_t index)
{
    return followItem(before, after, index);
}

int32_t CPresetStore::follow(const CPtrArray<CAudioPreset>& before, const CPtrArray<CAudioPreset>& after,
                             int32_t index)
{
    return followItem(before, after, index);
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
    scope->readItem(name, bytes, kPresetStoreContainerId, reload, &failure, &kLimits);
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
    if (!scope) return noScope(name);
    CByteBuffer bytes;
    if (CError* error = serialize(banks, bytes)) return ULM_ERROR_PASS(error, kUnit, name);
    if (CError* error = scope->writeItem(name, bytes, sender, kPresetStoreContainerId))
        return ULM_ERROR_PASS(error, kUnit, name);
    return nullptr;
}

CError* CPresetStore::commit(CAppData* scope, const CString& name, CPresetBankList& banks, SWriter& writer,
                             const void* sender)
{
    writer.refused = false;
    writer.rebased = false;
    writer.shift = 0;
    if (name.isEmpty()) return nullptr;
    if (!scope) return noScope(name);
    CByteBuffer mine;
    if (CError* error = serialize(banks, mine)) return ULM_ERROR_PASS(error, kUnit, name);
    CPresetBankList merged;
    CByteBuffer written;
    CError* keepError = nullptr;
    auto update = [&](const CByteBuffer& current, CError* unreadable, CByteBuffer& next) {
        // What the last load could not read is kept before the store is replaced, so that the banks after the
        // fault are not lost with it. An item that does not read at all is kept aside by the write itself.
        CByteBuffer aside = writer.damaged;
        if (!unreadable && !current.isEmpty() && !(current == writer.base))
        {
            CMemoryReader in(current);
            if (CError* damaged = read(in, merged))
            {
                CError::release(damaged);
                aside = current;
            }
            else
            {
                // The banks read before a fault are what this writer changed.
                CPresetBankList base;
                CMemoryReader baseIn(writer.base);
                CError* partial = read(baseIn, base);
                CError::release(partial);
                CByteBuffer bytes;
                CError* tooMuch = nullptr;
                if (!rebase(base, banks, merged, &writer.shift) || (tooMuch = serialize(merged, bytes)))
                {
                    CError::release(tooMuch);
                    writer.refused = true;
                    return false;
                }
                next = std::move(bytes);
                writer.rebased = true;
            }
        }
        if (!aside.isEmpty())
        {
            const CString asideName = writer.asideName.isEmpty() ? name + CString("-damaged") : writer.asideName;
            keepError = scope->writeItem(asideName, aside, sender, kPresetStoreContainerId);
            if (keepError) return false;
            CError* note = ULM_ERROR(nullptr, kUnit, name,
                                     "@ulmstr_CPresetStore_commit_DamagedKept The store '%1' did not read; its "
                                     "bytes were kept as '%2' before it was rewritten.",
                                     name, asideName);
            CError::log(note);
            CError::release(note);
            writer.damaged.clear();
        }
        if (!writer.rebased) next = mine;
        written = next;
        return true;
    };
    bool wrote = false;
    CError* error = scope->updateItem(name, kPresetStoreContainerId, sender, &kLimits, update, &wrote);
    if (!error) error = keepError;
    if (!error && writer.refused)
        error = ULM_ERROR(nullptr, kUnit, name,
                          "@ulmstr_CPresetStore_commit_Refused The store '%1' was changed elsewhere where this change "
                          "applies; the change was not saved.",
                          name);
    if (error)
    {
        writer.rebased = false;
        return ULM_ERROR_PASS(error, kUnit, name);
    }
    if (!wrote) return nullptr;
    writer.base = std::move(written);
    if (writer.rebased) banks = std::move(merged);
    return nullptr;
}

CString presetDisplayName(const CString& name)
{
    CString prefix, rest;
    name.splitAt(prefix, rest);
    return rest;
}

} // namespace ulm
