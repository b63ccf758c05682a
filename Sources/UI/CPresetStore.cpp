#include "UI/CPresetStore.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CStream.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/LittleEndian.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPresetStore";

CString num(uint64_t n)
{
    return CString::fromInt(int64_t(n));
}

CError* beyondCap(const char* what, uint64_t n, uint64_t cap)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_read_OverCap The store holds %1 %2, more than the %3 a store may hold.",
                     num(n), CString(what), num(cap));
}

CError* countBeyondCap(uint32_t n)
{
    return beyondCap("banks", n, CPresetStore::kMaxBanks);
}

CError* noScope(const CString& name)
{
    return ULM_ERROR(nullptr, kUnit, name,
                     "@ulmstr_CPresetStore_save_NoScope No application data scope for the store '%1'.", name);
}

CError* checkStoreHead(const uint8_t* head, uint32_t size, uint32_t declared)
{
    if (size < 4) return nullptr; // the reader reports a store that short
    const uint32_t n = loadLE32(head);
    // A count that the content cannot hold is damage, for the reader to find; one it could hold is over the cap.
    if (n <= CPresetStore::kMaxBanks || uint64_t(n) * CPresetStore::kMinBankBytes > uint64_t(declared) - 4)
        return nullptr;
    return countBeyondCap(n);
}

// ---- What banks take in memory, counted as the pool hands out blocks: an object's size rounded up to 16, and
// 16 more; past the pool's largest class a block of the system heap. The same count is made from a store's
// bytes (by the first pass, before anything is built) and from banks in hand (before they are written), so that
// what a writer writes, a reader takes.

constexpr uint64_t poolBlock(uint64_t bytes)
{
    if (bytes == 0) return 0;
    return bytes <= CUlmMemPool::kMaxPooledSize ? (bytes + 15) / 16 * 16 + 16 : bytes + 48;
}

// A text of chars characters: in its string's inline room, else a block of 8-bit characters or, when one is past
// U+00FF, of 32-bit ones. Counted from the characters, never from the bytes they are stored in: a stray byte read
// becomes U+FFFD, three bytes when written again, one character either way.
constexpr uint64_t textMemory(uint64_t chars, bool wide)
{
    const uint64_t storage = wide ? 4 * chars + 4 : chars + 1;
    return storage > CString::kInlineBytes ? poolBlock(storage) : 0;
}

// The text as a stream writes it (Core/CStream writeString: up to the first NUL), and as a reader builds it from
// what was written (at most as many characters, none wider).
uint64_t textMemory(const CString& text)
{
    uint64_t chars = 0;
    bool wide = false;
    if (text.isWide())
        for (const uint32_t* w = text.wideData(); *w; ++w, ++chars) wide = wide || *w > 0xFF;
    else
        for (const uint8_t* b = text.narrowData(); *b; ++b) ++chars;
    return textMemory(chars, wide);
}

constexpr uint64_t blockMemory(uint64_t n)
{
    return n > CByteBuffer::kInlineBytes ? poolBlock(n) : 0;
}

// Without their texts and blocks: an entry's map node, a preset or bank object with its place in its list.
constexpr uint64_t kEntryMemory = poolBlock(sizeof(CMapNode<CString, CByteBuffer>));
constexpr uint64_t kPresetMemory = poolBlock(sizeof(CAudioPreset)) + 2 * sizeof(void*);
constexpr uint64_t kBankMemory = poolBlock(sizeof(CAudioPresetBank)) + 2 * sizeof(void*);

uint64_t banksMemory(const CPresetBankList& banks)
{
    uint64_t memory = 0;
    for (const CAudioPresetBank* bank : banks)
    {
        memory += kBankMemory + textMemory(bank->getName());
        for (const CAudioPreset* preset : bank->presets())
        {
            memory += kPresetMemory + textMemory(preset->getName());
            for (const auto& entry : preset->entries())
                memory += kEntryMemory + textMemory(entry.key) + blockMemory(entry.value.size());
        }
    }
    return memory;
}

// ---- The first pass: a store's shape, found without building anything.

// What a store's bytes hold. The rules are those of the readers that build it (CAudioPresetBank::read and the
// stream strings), so that a store this pass finds whole is one they read.
struct SShape
{
    enum EFault
    {
        kIntact,
        kNoCount,        // not even a bank count
        kCountBeyondEnd, // more banks than the bytes can hold
        kBankBroken,     // a bank breaks off
        kBytesAfter      // bytes follow the last bank
    };
    uint32_t banks = 0;   // announced
    uint32_t whole = 0;   // banks that read, from the first, before any fault (all of them when intact)
    uint32_t fitting = 0; // of those, the banks from the first whose running totals stay within the caps
    uint64_t presets = 0; // totals of the whole banks
    uint64_t entries = 0;
    uint64_t memory = 0;  // what they take once built
    // Where each whole bank starts (up to the cap of banks), then where the last one ends.
    std::vector<uint32_t> starts;
    EFault fault = kIntact;
    // Of a bank that breaks off: where and why; of bytes after the last bank, where they start.
    uint32_t faultAt = 0;
    const char* why = nullptr;
};

class CShapeWalker
{
public:
    CShapeWalker(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

    uint32_t at() const noexcept { return m_at; }
    uint32_t left() const noexcept { return m_size - m_at; }
    const char* fault() const noexcept { return m_fault; }

    bool u32(uint32_t& out)
    {
        if (left() < 4) return fail("the bytes end within a count");
        out = loadLE32(m_data + m_at);
        m_at += 4;
        return true;
    }
    // A count of items that take at least 8 bytes each, at most most.
    bool count(uint32_t& n, uint32_t most)
    {
        if (!u32(n)) return false;
        if (n > most) return fail("a count above what its reader takes");
        if (uint64_t(n) * 8 > left()) return fail("a count beyond the bytes left");
        return true;
    }
    // A name (readName) or another text (readString).
    bool string(uint64_t& memory, bool name)
    {
        uint32_t n = 0;
        if (!u32(n)) return false;
        if (n > kMaxStreamStringBytes) return fail("a text too long");
        const uint8_t* text = m_data + m_at;
        if (!skip(n)) return false;
        // Printable ASCII is built as it is; anything else as its reader decodes it, as a writer counts it.
        if (std::all_of(text, text + n, [](uint8_t b) { return b >= 0x20 && b < 0x7F; }))
            memory += textMemory(n, false);
        else
            memory += textMemory(decodeStreamString(text, n, name));
        return true;
    }
    bool block(uint64_t& memory)
    {
        uint32_t n = 0;
        if (!u32(n)) return false;
        memory += blockMemory(n);
        return skip(n);
    }
    bool bank(uint64_t& presets, uint64_t& entries, uint64_t& memory)
    {
        uint32_t n = 0;
        memory += kBankMemory;
        if (!string(memory, true) || !count(n, CAudioPresetBank::kMaxPresetCount)) return false;
        presets += n;
        for (uint32_t p = 0; p < n; ++p)
            if (!preset(entries, memory)) return false;
        return true;
    }
    bool preset(uint64_t& entries, uint64_t& memory)
    {
        uint32_t e = 0;
        memory += kPresetMemory;
        if (!string(memory, true) || !count(e, CAudioPreset::kMaxEntryCount)) return false;
        entries += e;
        memory += e * kEntryMemory;
        for (uint32_t i = 0; i < e; ++i)
            if (!string(memory, false) || !block(memory)) return false;
        return true;
    }

private:
    bool skip(uint32_t n)
    {
        if (n > left()) return fail("the bytes end within a text or a block");
        m_at += n;
        return true;
    }
    bool fail(const char* what)
    {
        m_fault = what;
        return false;
    }

    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_at = 0;
    const char* m_fault = nullptr;
};

bool withinCaps(uint64_t banks, uint64_t presets, uint64_t entries, uint64_t memory)
{
    return banks <= CPresetStore::kMaxBanks && presets <= CPresetStore::kMaxPresets &&
           entries <= CPresetStore::kMaxEntries && memory <= CPresetStore::kMaxBankMemory;
}

// The first cap that totals pass, named; null within them all.
CError* overCap(uint64_t banks, uint64_t presets, uint64_t entries, uint64_t memory)
{
    if (banks > CPresetStore::kMaxBanks) return beyondCap("banks", banks, CPresetStore::kMaxBanks);
    if (presets > CPresetStore::kMaxPresets) return beyondCap("presets", presets, CPresetStore::kMaxPresets);
    if (entries > CPresetStore::kMaxEntries)
        return beyondCap("preset entries", entries, CPresetStore::kMaxEntries);
    if (memory > CPresetStore::kMaxBankMemory)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_OverMemory The store's banks take %1 bytes in memory, more than "
                         "the %2 a store's banks may take.",
                         num(memory), num(CPresetStore::kMaxBankMemory));
    return nullptr;
}

SShape shapeOf(const uint8_t* data, uint32_t size)
{
    SShape shape;
    CShapeWalker walk(data, size);
    if (!walk.u32(shape.banks))
    {
        shape.fault = SShape::kNoCount;
        return shape;
    }
    if (uint64_t(shape.banks) * CPresetStore::kMinBankBytes > walk.left())
    {
        shape.fault = SShape::kCountBeyondEnd;
        return shape;
    }
    shape.starts.reserve(std::min(shape.banks, CPresetStore::kMaxBanks) + 1u);
    for (uint32_t i = 0; i < shape.banks; ++i)
    {
        const uint32_t start = walk.at();
        uint64_t presets = 0, entries = 0, memory = 0;
        if (!walk.bank(presets, entries, memory))
        {
            shape.fault = SShape::kBankBroken;
            shape.faultAt = walk.at();
            shape.why = walk.fault();
            break;
        }
        shape.presets += presets;
        shape.entries += entries;
        shape.memory += memory;
        if (shape.fitting == shape.whole &&
            withinCaps(uint64_t(shape.whole) + 1, shape.presets, shape.entries, shape.memory))
            ++shape.fitting;
        ++shape.whole;
        // Past the cap of banks only the totals are counted.
        if (shape.starts.size() <= CPresetStore::kMaxBanks) shape.starts.push_back(start);
    }
    if (shape.starts.size() <= CPresetStore::kMaxBanks) shape.starts.push_back(walk.at());
    // Bytes no reader takes would be lost with the next save unless the store counts as damaged.
    if (shape.fault == SShape::kIntact && walk.left() > 0)
    {
        shape.fault = SShape::kBytesAfter;
        shape.faultAt = walk.at();
    }
    return shape;
}

// The bank count of a store whose first bytes announce more than its bytes hold.
CError* countBeyondEnd(uint32_t n, uint32_t left)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_read_CountBeyondEnd Bank count %1 exceeds what the %2 bytes left in the "
                     "store can hold.",
                     num(n), num(left));
}

// Why a store is damaged or over a cap; null for a whole store within the caps.
CError* verdict(const SShape& shape, uint32_t size, CPresetStore::EReadState& state)
{
    state = CPresetStore::kStoreDamaged;
    switch (shape.fault)
    {
    case SShape::kNoCount:
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_NoCount The store has no bank count (%1 bytes).", num(size));
    case SShape::kCountBeyondEnd: return countBeyondEnd(shape.banks, size - 4);
    case SShape::kBankBroken:
    {
        CError* fault = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CPresetStore_read_Fault The store does not read from byte %1 on: %2.",
                                  num(shape.faultAt), CString(shape.why));
        return ULM_ERROR(fault, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_BankDamaged Bank %1 of %2 in the store is damaged.",
                         num(uint64_t(shape.whole) + 1), num(shape.banks));
    }
    case SShape::kBytesAfter:
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_BytesAfter The store holds %1 bytes after its last bank, from "
                         "byte %2 on.",
                         num(size - shape.faultAt), num(shape.faultAt));
    case SShape::kIntact: break;
    }
    CError* error = overCap(shape.banks, shape.presets, shape.entries, shape.memory);
    state = error ? CPresetStore::kStoreOverCap : CPresetStore::kStoreWhole;
    return error;
}

// What a store holds, where a save knows it.
struct SHeld
{
    uint64_t banks = 0;
    uint64_t presets = 0;
};

// A save that would take the store past a cap, said of the store it would make; with held given, what the store
// holds as well (a store at its cap does not hold the one more this save would add).
CError* pastCap(const char* what, uint64_t n, uint64_t cap, const uint64_t* held)
{
    if (held)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_write_PastCapHeld The store holds %1 %2, and this save would bring them "
                         "to %3, more than the %4 a store may hold.",
                         num(*held), CString(what), num(n), num(cap));
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_write_PastCap This save would bring the store to %1 %2, more than the %3 a "
                     "store may hold.",
                     num(n), CString(what), num(cap));
}

// A text of a bank that its reader would refuse; what (bank and preset 1-based, preset 0 for the bank's name) says
// which it is.
CError* textPastCap(const CString& text, size_t bank, size_t preset, bool key)
{
    const size_t n = text.utf8Size();
    if (n <= kMaxStreamStringBytes) return nullptr;
    CString what = preset == 0 ? CString("The name of bank ") + num(bank)
                               : CString(key ? "A key of preset " : "The name of preset ") + num(preset) +
                                     CString(" of bank ") + num(bank);
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_write_TextPastCap %1 takes %2 bytes, more than the %3 a text may take.",
                     what, num(n), num(kMaxStreamStringBytes));
}

// What one bank, one preset or one text may hold, as the readers take them (CAudioPresetBank, CAudioPreset,
// stream strings).
CError* checkItems(const CPresetBankList& banks)
{
    for (int32_t b = 0; b < banks.count(); ++b)
    {
        const CAudioPresetBank& bank = *banks[b];
        const size_t bankNumber = size_t(b) + 1;
        if (uint32_t(bank.getPresetCount()) > CAudioPresetBank::kMaxPresetCount)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CPresetStore_write_BankPastCap Bank %1 would hold %2 presets, more than the %3 a "
                             "bank may hold.",
                             num(bankNumber), num(uint64_t(bank.getPresetCount())),
                             num(CAudioPresetBank::kMaxPresetCount));
        if (CError* error = textPastCap(bank.getName(), bankNumber, 0, false)) return error;
        for (int32_t p = 0; p < bank.getPresetCount(); ++p)
        {
            const CAudioPreset& preset = *bank.getPreset(p);
            const size_t presetNumber = size_t(p) + 1;
            if (uint32_t(preset.getEntryCount()) > CAudioPreset::kMaxEntryCount)
                return ULM_ERROR(nullptr, kUnit, emptyString(),
                                 "@ulmstr_CPresetStore_write_PresetPastCap Preset %1 of bank %2 would hold %3 entries, "
                                 "more than the %4 a preset may hold.",
                                 num(presetNumber), num(bankNumber), num(uint64_t(preset.getEntryCount())),
                                 num(CAudioPreset::kMaxEntryCount));
            if (CError* error = textPastCap(preset.getName(), bankNumber, presetNumber, false)) return error;
            for (const auto& entry : preset.entries())
                if (CError* error = textPastCap(entry.key, bankNumber, presetNumber, true)) return error;
        }
    }
    return nullptr;
}

// Banks past a cap: refused before anything is written.
CError* checkCaps(const CPresetBankList& banks, const SHeld* held = nullptr)
{
    uint64_t presets = 0, entries = 0;
    for (const CAudioPresetBank* bank : banks)
    {
        presets += uint64_t(bank->getPresetCount());
        for (const CAudioPreset* preset : bank->presets()) entries += uint64_t(preset->getEntryCount());
    }
    if (uint64_t(banks.count()) > CPresetStore::kMaxBanks)
        return pastCap("banks", uint64_t(banks.count()), CPresetStore::kMaxBanks, held ? &held->banks : nullptr);
    if (presets > CPresetStore::kMaxPresets)
        return pastCap("presets", presets, CPresetStore::kMaxPresets, held ? &held->presets : nullptr);
    if (entries > CPresetStore::kMaxEntries)
        return pastCap("preset entries", entries, CPresetStore::kMaxEntries, nullptr);
    // Checked and counted only within the caps above, which bound their walks.
    if (CError* error = checkItems(banks)) return error;
    const uint64_t memory = banksMemory(banks);
    if (memory > CPresetStore::kMaxBankMemory)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_write_PastMemory With this save the store's banks would take %1 bytes in "
                         "memory, more than the %2 a store's banks may take.",
                         num(memory), num(CPresetStore::kMaxBankMemory));
    return nullptr;
}

// CPresetStore::write, with what the store holds when that is known.
CError* writeBanks(COutputStream& out, const CPresetBankList& banks, const SHeld* held)
{
    if (CError* error = checkCaps(banks, held)) return error;
    if (CError* error = out.writeU32(uint32_t(banks.count()))) return ULM_ERROR_PASS(error, kUnit, emptyString());
    for (const CAudioPresetBank* bank : banks)
        if (CError* error = bank->write(out)) return ULM_ERROR_PASS(error, kUnit, bank->getName());
    return nullptr;
}

// True, the error let go, when there was one.
bool failed(CError* error)
{
    const bool was = error != nullptr;
    CError::release(error);
    return was;
}

// The first line of an error's text, for a message of another layer that does not take the chain.
CString firstLine(const CError* error)
{
    return error && error->lineCount() > 0 ? error->line(0) : CString();
}

// ---- Keys: items compared by a 128-bit digest of their stream forms, so that lists are compared without a
// copy of their bytes.

using SKey = CPresetStore::SItemKey;
using Keys = std::vector<SKey>;

// A 128-bit digest of a byte stream and its length.
class CDigest
{
public:
    void add(const uint8_t* p, uint32_t count)
    {
        m_size += count;
        for (; count > 0; --count)
        {
            m_word |= uint64_t(*p++) << (8 * m_fill);
            if (++m_fill == 8) mixWord();
        }
    }
    SKey finish()
    {
        if (m_fill > 0) mixWord();
        SKey key;
        key.a = avalanche(m_a ^ m_size);
        key.b = avalanche(m_b + key.a);
        key.size = m_size;
        return key;
    }

private:
    static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t avalanche(uint64_t h)
    {
        h ^= h >> 33;
        h *= 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0x165667B19E3779F9ull;
        h ^= h >> 32;
        return h;
    }
    void mixWord()
    {
        m_a = rotl(m_a ^ (m_word * 0xC2B2AE3D27D4EB4Full), 31) * 0x9E3779B185EBCA87ull;
        m_b = rotl(m_b + (m_word * 0x27D4EB2F165667C5ull), 27) * 0x85EBCA77C2B2AE63ull + m_a;
        m_word = 0;
        m_fill = 0;
    }

    uint64_t m_a = 0x60EA27EEADC0B5D6ull;
    uint64_t m_b = 0x2D358DCCAA6C78A5ull;
    uint64_t m_word = 0;
    uint32_t m_fill = 0;
    uint64_t m_size = 0;
};

// Digests an item's stream form as it is written: the whole of it, and with content set also what follows its
// first stream string (the name).
class CKeySink : public COutputStream
{
public:
    explicit CKeySink(bool content) : m_content(content) {}

    CError* write(const void* buffer, uint32_t count) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        m_whole.add(p, count);
        if (!m_content) return nullptr;
        while (count > 0 && (m_headLeft > 0 || m_nameLeft > 0))
        {
            if (m_headLeft > 0)
            {
                m_nameLeft |= uint32_t(*p) << (8 * (4 - m_headLeft));
                --m_headLeft;
                ++p;
                --count;
                continue;
            }
            const uint32_t n = std::min(count, m_nameLeft);
            m_nameLeft -= n;
            p += n;
            count -= n;
        }
        m_rest.add(p, count);
        return nullptr;
    }

    SKey key() { return m_whole.finish(); }
    SKey contentKey() { return m_rest.finish(); }

private:
    bool m_content;
    uint32_t m_headLeft = 4;
    uint32_t m_nameLeft = 0;
    CDigest m_whole;
    CDigest m_rest;
};

// An item that does not write is equal to nothing: it cannot be located.
SKey unwritableKey()
{
    static std::atomic<uint64_t> next{0};
    return SKey{++next, ~uint64_t(0), ~uint64_t(0)};
}

template <class T>
SKey keyOf(const T& item)
{
    CKeySink sink(false);
    if (CError* error = item.write(sink))
    {
        CError::release(error);
        return unwritableKey();
    }
    return sink.key();
}

template <class T>
Keys keysOf(const CPtrArray<T>& items)
{
    Keys keys;
    keys.reserve(size_t(items.count()));
    for (const T* item : items) keys.push_back(keyOf(*item));
    return keys;
}

template <class T>
CPresetStore::SOutline outlineOf(const CPtrArray<T>& items)
{
    CPresetStore::SOutline outline;
    outline.items.reserve(size_t(items.count()));
    for (const T* item : items)
    {
        CKeySink sink(true);
        CPresetStore::SOutline::SItem& entry = outline.items.emplace_back();
        if (CError* error = item->write(sink))
        {
            CError::release(error);
            entry.key = unwritableKey();
            entry.content = unwritableKey();
        }
        else
        {
            entry.key = sink.key();
            entry.content = sink.contentKey();
        }
        entry.name = item->getName();
    }
    return outline;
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

// theirs with its run [q, q + hunk.baseLen) replaced, in place, by copies of mine's run.
template <class T>
void splice(CPtrArray<T>& theirs, size_t q, const SHunk& hunk, const CPtrArray<T>& mine)
{
    for (size_t i = 0; i < hunk.baseLen; ++i) theirs.removeAt(int32_t(q));
    for (size_t i = 0; i < hunk.mineLen; ++i) theirs.insert(int32_t(q + i), *mine[int32_t(hunk.at + i)]);
}

// A bank changed here and there: its name and its one run of presets, applied to their only bank of that name
// (new banks share a name, so a guess among several, even the one at the same place, could change the wrong
// one). False when that bank or that run is not found.
bool rebaseBank(const CPresetStore::SStored::SBank& base, const CAudioPresetBank& mine, size_t at,
                CPresetBankList& theirs, int32_t* shift)
{
    int64_t found = -1;
    for (int32_t j = 0; j < theirs.count(); ++j)
    {
        if (theirs[j]->getName() != base.name) continue;
        if (found >= 0) return false;
        found = j;
    }
    if (found < 0) return false;
    CAudioPresetBank& target = *theirs[int32_t(found)];
    const Keys& basePresets = base.presets;
    const Keys minePresets = keysOf(mine.presets());
    const Keys theirPresets = keysOf(target.presets());
    const SHunk hunk = hunkOf(basePresets, minePresets);
    if (hunk.baseLen > 0 || hunk.mineLen > 0)
    {
        const int64_t q = locate(basePresets, hunk, theirPresets);
        if (q < 0) return false;
        splice(target.presets(), size_t(q), hunk, mine.presets());
    }
    target.setName(mine.getName());
    if (shift) *shift = int32_t(found - int64_t(at));
    return true;
}

// Exchanges the names and presets of two banks without copying them.
void exchange(CAudioPresetBank& a, CAudioPresetBank& b)
{
    CString name = a.getName();
    a.setName(b.getName());
    b.setName(name);
    CPtrArray<CAudioPreset> presets = std::move(a.presets());
    a.presets() = std::move(b.presets());
    b.presets() = std::move(presets);
}

// Bank i of a store's bytes (shape found by shapeOf) read into bank.
bool readBankAt(const CByteBuffer& bytes, const SShape& shape, size_t i, CAudioPresetBank& bank)
{
    if (i + 1 >= shape.starts.size()) return false;
    CMemoryReader in(bytes.data(), bytes.size());
    CError* error = in.setPosition(shape.starts[i]);
    if (!error) error = bank.read(in);
    const bool read = error == nullptr;
    CError::release(error);
    return read;
}

// Bank i of a store's bytes (shape found by shapeOf) read a preset at a time, so that a large bank is never
// built only to be looked at.
class CBankReader
{
public:
    CBankReader(const CByteBuffer& bytes, const SShape& shape, size_t i)
        : m_bytes(bytes), m_in(bytes.data(), bytes.size())
    {
        m_ok = i + 1 < shape.starts.size() && accept(m_in.setPosition(shape.starts[i]));
    }

    bool head(CString& name, uint32_t& presets)
    {
        return m_ok && accept(CAudioPresetBank::readHead(m_in, name, presets));
    }
    bool read(CAudioPreset& preset) { return m_ok && accept(preset.read(m_in)); }
    // Moves past the next preset, giving its bytes.
    bool pass(const uint8_t*& data, uint32_t& size)
    {
        if (!m_ok) return false;
        const uint32_t at = m_bytes.size() - uint32_t(m_in.bytesLeft());
        CShapeWalker walk(m_bytes.data() + at, m_bytes.size() - at);
        uint64_t entries = 0, memory = 0;
        if (!walk.preset(entries, memory)) return m_ok = false;
        data = m_bytes.data() + at;
        size = walk.at();
        return accept(m_in.setPosition(at + size));
    }

private:
    bool accept(CError* error)
    {
        m_ok = error == nullptr;
        CError::release(error);
        return m_ok;
    }

    const CByteBuffer& m_bytes;
    CMemoryReader m_in;
    bool m_ok = false;
};

// The keys (and names) of the first count banks of a store's bytes, each bank read a preset at a time.
void listBanks(const CByteBuffer& bytes, const SShape& shape, uint32_t count, Keys& keys, std::vector<CString>* names)
{
    for (size_t i = 0; i < count; ++i)
    {
        CBankReader in(bytes, shape, i);
        CString name;
        uint32_t presets = 0;
        CKeySink sink(false);
        bool read = in.head(name, presets) && !failed(CAudioPresetBank::writeHead(sink, name, presets));
        for (uint32_t p = 0; read && p < presets; ++p)
        {
            CAudioPreset preset;
            read = in.read(preset) && !failed(preset.write(sink));
        }
        keys.push_back(read ? sink.key() : unwritableKey());
        if (names) names->push_back(name);
    }
}

// The key of bytes, as the key of an item written into them (CKeySink) gives it.
SKey keyOfBytes(const uint8_t* data, uint32_t size)
{
    CDigest digest;
    digest.add(data, size);
    return digest.finish();
}

SKey keyOfBytes(const CByteBuffer& bytes)
{
    return keyOfBytes(bytes.data(), bytes.size());
}

// What a writer keeps of a store whose bytes have the key bytes and whose load shows banks.
std::shared_ptr<const CPresetStore::SStored> storedOf(const SKey& bytes, const CPresetBankList& banks)
{
    auto stored = std::make_shared<CPresetStore::SStored>();
    stored->bytes = bytes;
    stored->banks.reserve(size_t(banks.count()));
    for (const CAudioPresetBank* bank : banks)
        stored->banks.push_back({keyOf(*bank), bank->getName(), keysOf(bank->presets())});
    return stored;
}

// What merged took from mine instead of building its equal: a whole bank (presets -1), or one preset of a bank.
struct SLent
{
    int32_t merged;
    int32_t mine;
    int32_t mergedPreset = -1;
    int32_t minePreset = -1;
};
using Lent = std::vector<SLent>;

// Gives mine back what merged took, and lets merged go: for a result that is not kept.
void giveBack(Lent& lent, CPresetBankList& merged, CPresetBankList& mine)
{
    for (const SLent& l : lent)
    {
        if (l.mergedPreset < 0)
            exchange(*merged[l.merged], *mine[l.mine]);
        else
            std::swap(*merged[l.merged]->getPreset(l.mergedPreset), *mine[l.mine]->getPreset(l.minePreset));
    }
    lent.clear();
    merged.clear();
}

// A preset of a bank of mine.
struct SPlace
{
    int32_t bank = -1;
    int32_t preset = -1;
};

// Presets of mine that nothing in merged takes over, let go while merged is built: in the worst case they are
// as large as what merged builds. Their forms are kept compressed (a small part of what they take in memory)
// and read back into their places when merged is not kept.
class CSetAside
{
public:
    // Keeps the forms of mine's presets at places, then lets those presets go (their objects stay, empty);
    // false, nothing let go, when the forms cannot be kept.
    bool take(CPresetBankList& mine, std::vector<SPlace> places)
    {
        if (places.empty() || !m_places.empty()) return places.empty();
        CWriteSeqBuffer buffer;
        COutputZipStream zip;
        // The fastest level: the forms are read back at most once, within this save.
        CError* error = zip.open(&buffer, 1);
        for (size_t i = 0; !error && i < places.size(); ++i)
            error = mine[places[i].bank]->getPreset(places[i].preset)->write(zip);
        const bool closed = !failed(zip.close());
        if (failed(error) || !closed) return false;
        buffer.getContents(m_bytes);
        for (const SPlace& place : places) *mine[place.bank]->getPreset(place.preset) = CAudioPreset();
        m_places = std::move(places);
        return true;
    }
    // Reads the presets let go back into their places; false when they do not read (mine is then not whole).
    bool restore(CPresetBankList& mine)
    {
        if (m_places.empty()) return true;
        CMemoryReader source(m_bytes.data(), m_bytes.size());
        CInputZipStream zip;
        CError* error = zip.open(&source);
        for (size_t i = 0; !error && i < m_places.size(); ++i)
            error = mine[m_places[i].bank]->getPreset(m_places[i].preset)->read(zip);
        if (!error) error = zip.finish();
        m_places.clear();
        m_bytes = CByteBuffer();
        return !failed(error);
    }

private:
    std::vector<SPlace> m_places;
    CByteBuffer m_bytes;
};

// Presets of mine by key, each to be taken once by a bank of theirs that holds its equal.
class CPresetLender
{
public:
    void add(const CPresetBankList& mine, int32_t bank)
    {
        const Keys keys = keysOf(mine[bank]->presets());
        for (size_t p = 0; p < keys.size(); ++p) m_items.push_back({keys[p], bank, int32_t(p), false});
        m_sorted = false;
    }
    bool take(const SKey& key, int32_t& bank, int32_t& preset)
    {
        const auto before = [](const SItem& item, const SKey& k) {
            return std::tie(item.key.a, item.key.b, item.key.size) < std::tie(k.a, k.b, k.size);
        };
        if (!m_sorted)
            std::sort(m_items.begin(), m_items.end(), [&](const SItem& x, const SItem& y) { return before(x, y.key); });
        m_sorted = true;
        for (auto it = std::lower_bound(m_items.begin(), m_items.end(), key, before);
             it != m_items.end() && it->key == key; ++it)
        {
            if (it->taken) continue;
            it->taken = true;
            bank = it->bank;
            preset = it->preset;
            return true;
        }
        return false;
    }

private:
    struct SItem
    {
        SKey key;
        int32_t bank;
        int32_t preset;
        bool taken;
    };
    std::vector<SItem> m_items;
    bool m_sorted = true;
};

// Bank j of a store's bytes read into a new bank of merged, a preset at a time; a preset that takes one of
// mine (takes[next], in order; bank -1 for none) takes its contents instead of being built (noted in lent).
bool readBankLending(const CByteBuffer& bytes, const SShape& shape, size_t j, CPresetBankList& merged,
                     const std::vector<SPlace>& takes, size_t& next, CPresetBankList& mine, Lent& lent)
{
    CAudioPresetBank& bank = *merged.addNew();
    CBankReader in(bytes, shape, j);
    CString name;
    uint32_t presets = 0;
    if (!in.head(name, presets)) return false;
    bank.setName(name);
    for (uint32_t p = 0; p < presets; ++p)
    {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!in.pass(data, size) || next >= takes.size()) return false;
        CAudioPreset& preset = *bank.addPreset();
        const SPlace take = takes[next++];
        if (take.bank >= 0)
        {
            std::swap(preset, *mine[take.bank]->getPreset(take.preset));
            lent.push_back({merged.count() - 1, take.bank, int32_t(p), take.preset});
            continue;
        }
        CMemoryReader one(data, size);
        if (failed(preset.read(one))) return false;
    }
    return true;
}

// A rebase of mine's change onto theirs, a whole store in bytes, into merged: the same result as rebase, but
// what merged takes from mine is not built again. A bank of theirs equal to one of mine outside mine's changed
// run takes that one's contents, mine's changed run is taken whole, and the other banks of theirs, built, take
// the presets equal to one of a bank of mine that nothing takes whole (lent: what merged took, so that mine
// takes it back when the result is not kept). With aside given, mine's presets that merged does not take are let
// go into it before anything is built, to be read back when the result is not kept. base: the store mine was
// loaded from, null for none.
bool rebaseBytes(const CPresetStore::SStored* base, const Keys& mineKeys, CPresetBankList& mine,
                 const CByteBuffer& bytes, CPresetBankList& merged, Lent& lent, CSetAside* aside, int32_t* shift)
{
    *shift = 0;
    const SShape shape = shapeOf(bytes.data(), bytes.size());
    Keys theirKeys;
    std::vector<CString> theirNames;
    listBanks(bytes, shape, shape.banks, theirKeys, &theirNames);
    Keys baseKeys;
    if (base)
        for (const auto& bank : base->banks) baseKeys.push_back(bank.key);
    const SHunk hunk = hunkOf(baseKeys, mineKeys);
    const size_t n = theirKeys.size();
    const bool changed = hunk.baseLen > 0 || hunk.mineLen > 0;
    const int64_t q = changed ? locate(baseKeys, hunk, theirKeys) : int64_t(n);
    // Where mine's changed run is not found: one bank changed here that changed there too, whose bank of theirs
    // (the only one of its name) is built to take the change.
    const CPresetStore::SStored::SBank* both = nullptr;
    if (q < 0)
    {
        if (hunk.baseLen != 1 || hunk.mineLen != 1) return false;
        both = &base->banks[hunk.at];
        if (std::count(theirNames.begin(), theirNames.end(), both->name) != 1) return false;
    }
    // What merged takes in order: bank j of theirs, or (j -1) the bank of mine's changed run it takes whole.
    struct SStep
    {
        int64_t j;
        int64_t whole;
    };
    std::vector<SStep> steps;
    const size_t at = both ? n : size_t(q);
    for (size_t j = 0; j < at; ++j) steps.push_back({int64_t(j), -1});
    for (size_t i = 0; !both && i < hunk.mineLen; ++i) steps.push_back({-1, int64_t(hunk.at + i)});
    for (size_t j = changed ? at + hunk.baseLen : at; !both && j < n; ++j) steps.push_back({int64_t(j), -1});
    // Each bank of theirs equal to one of mine outside the changed run takes the first such one.
    std::vector<bool> lendable(mineKeys.size(), true);
    for (size_t i = hunk.at; i < hunk.at + hunk.mineLen; ++i) lendable[i] = false;
    for (SStep& step : steps)
    {
        if (step.j < 0 || (both && theirNames[size_t(step.j)] == both->name)) continue;
        for (size_t m = 0; m < mineKeys.size() && step.whole < 0; ++m)
        {
            if (!lendable[m] || !(mineKeys[m] == theirKeys[size_t(step.j)])) continue;
            step.whole = int64_t(m);
            lendable[m] = false;
        }
    }
    // Which preset of mine each preset of the banks of theirs to be built takes, found before anything is built,
    // so that what nothing takes is let go first.
    const auto built = [&](const SStep& step) {
        return step.whole < 0 && !(both && theirNames[size_t(step.j)] == both->name);
    };
    std::vector<SPlace> takes;
    const bool builds = std::any_of(steps.begin(), steps.end(), built);
    if (builds)
    {
        CPresetLender lender;
        for (size_t m = 0; m < mineKeys.size(); ++m)
            if (lendable[m]) lender.add(mine, int32_t(m));
        for (const SStep& step : steps)
        {
            if (!built(step)) continue;
            CBankReader in(bytes, shape, size_t(step.j));
            CString name;
            uint32_t presets = 0;
            if (!in.head(name, presets)) return false;
            for (uint32_t p = 0; p < presets; ++p)
            {
                const uint8_t* data = nullptr;
                uint32_t size = 0;
                if (!in.pass(data, size)) return false;
                SPlace& take = takes.emplace_back();
                if (!lender.take(keyOfBytes(data, size), take.bank, take.preset)) take = SPlace();
            }
        }
    }
    if (aside && builds)
    {
        std::vector<std::vector<bool>> taken(mineKeys.size());
        for (size_t m = 0; m < mineKeys.size(); ++m)
            if (lendable[m]) taken[m].assign(size_t(mine[int32_t(m)]->getPresetCount()), false);
        for (const SPlace& take : takes)
            if (take.bank >= 0) taken[size_t(take.bank)][size_t(take.preset)] = true;
        std::vector<SPlace> unused;
        for (size_t m = 0; m < taken.size(); ++m)
            for (size_t p = 0; p < taken[m].size(); ++p)
                if (!taken[m][p]) unused.push_back({int32_t(m), int32_t(p)});
        // Where they cannot be kept aside they stay: more memory, the same result.
        aside->take(mine, std::move(unused));
    }
    size_t next = 0;
    for (const SStep& step : steps)
    {
        if (step.whole >= 0)
        {
            exchange(*merged.addNew(), *mine[int32_t(step.whole)]);
            lent.push_back({merged.count() - 1, int32_t(step.whole)});
            continue;
        }
        const size_t j = size_t(step.j);
        if (!built(step))
        {
            if (!readBankAt(bytes, shape, j, *merged.addNew())) return false;
            continue;
        }
        if (!readBankLending(bytes, shape, j, merged, takes, next, mine, lent)) return false;
    }
    if (both) return rebaseBank(*both, *mine[int32_t(hunk.at)], hunk.at, merged, shift);
    *shift = changed ? int32_t(q - int64_t(hunk.at)) : 0;
    return true;
}

int32_t followOutline(const CPresetStore::SOutline& before, const CPresetStore::SOutline& after, int32_t index)
{
    if (index < 0 || index >= before.count()) return -1;
    Keys beforeKeys, afterKeys;
    for (const auto& item : before.items) beforeKeys.push_back(item.key);
    for (const auto& item : after.items) afterKeys.push_back(item.key);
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
    const auto& was = before.items;
    const auto& now = after.items;
    pairUnique([&](size_t b, size_t a) { return was[hunk.at + b].name == now[hunk.at + a].name; });
    pairUnique([&](size_t b, size_t a) { return was[hunk.at + b].content == now[hunk.at + a].content; });
    const int64_t paired = pairOf[i - hunk.at];
    return paired < 0 ? -1 : int32_t(hunk.at + size_t(paired));
}

CError* tooLarge(uint64_t size)
{
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_CPresetStore_write_TooLarge The banks take %1 bytes, more than the %2 a store may hold.",
                     num(size), num(CPresetStore::kMaxContentBytes));
}

// next: the store form of banks, written out as it is made rather than held; *bytes the key of its bytes. held:
// what the store holds, when known.
CError* contentOf(const CPresetBankList& banks, CAppData::SItemContent& next, SKey& bytes,
                  const SHeld* held = nullptr)
{
    CKeySink sink(false);
    if (CError* error = writeBanks(sink, banks, held)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    bytes = sink.key();
    if (bytes.size > CPresetStore::kMaxContentBytes) return tooLarge(bytes.size);
    next.size = uint32_t(bytes.size);
    next.write = [&banks](COutputStream& out) { return CPresetStore::write(out, banks); };
    return nullptr;
}

} // namespace

const SContentLimits CPresetStore::kLimits{kMaxContentBytes, 4, &checkStoreHead, nullptr, true};

CError* CPresetStore::read(const uint8_t* data, uint32_t size, CPresetBankList& banks, EReadState* state)
{
    banks.clear();
    EReadState found = kStoreOverCap;
    CError* error = nullptr;
    SShape shape;
    if (size > kMaxContentBytes)
        error = beyondCap("bytes", size, kMaxContentBytes);
    else
    {
        shape = shapeOf(data, size);
        error = verdict(shape, size, found);
    }
    if (state) *state = found;
    if (found == kStoreOverCap) return error;
    // Only banks that the first pass found whole and within the caps are built.
    const uint32_t build = found == kStoreWhole ? shape.banks : shape.fitting;
    if (build == 0) return error;
    CMemoryReader in(data, size);
    CError* failed = in.setPosition(shape.starts[0]);
    for (uint32_t i = 0; !failed && i < build; ++i)
    {
        failed = banks.addNew()->read(in);
        // Only whole banks are listed.
        if (failed) banks.removeAt(banks.count() - 1);
    }
    if (failed)
    {
        // Not when both passes agree; a store they disagree on is damaged.
        CError::release(error);
        error = ULM_ERROR(failed, kUnit, emptyString(),
                          "@ulmstr_CPresetStore_read_BankDamaged Bank %1 of %2 in the store is damaged.",
                          num(uint64_t(banks.count()) + 1), num(shape.banks));
        if (state) *state = kStoreDamaged;
    }
    return error;
}

CError* CPresetStore::read(const CByteBuffer& bytes, CPresetBankList& banks, EReadState* state)
{
    return read(bytes.data(), bytes.size(), banks, state);
}

CError* CPresetStore::read(CInputStream& in, CPresetBankList& banks, EReadState* state)
{
    const int64_t left = in.bytesLeft();
    if (left < 0)
    {
        banks.clear();
        if (state) *state = kStoreDamaged;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPresetStore_read_UnknownSize A store is read from bytes of a known size.");
    }
    if (left > int64_t(kMaxContentBytes))
    {
        banks.clear();
        if (state) *state = kStoreOverCap;
        return beyondCap("bytes", uint64_t(left), kMaxContentBytes);
    }
    CByteBuffer bytes;
    if (CError* error = in.readSized(bytes, uint32_t(left)))
    {
        banks.clear();
        if (state) *state = kStoreDamaged;
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    return read(bytes, banks, state);
}

CError* CPresetStore::write(COutputStream& out, const CPresetBankList& banks)
{
    return writeBanks(out, banks, nullptr);
}

CError* CPresetStore::serialize(const CPresetBankList& banks, CByteBuffer& bytes)
{
    bytes.clear();
    CWriteSeqBuffer buffer;
    if (CError* error = write(buffer, banks)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (buffer.getSize() > kMaxContentBytes) return tooLarge(buffer.getSize());
    buffer.getContents(bytes);
    return nullptr;
}

bool CPresetStore::rebase(const CPresetBankList& base, const CPresetBankList& mine, CPresetBankList& theirs,
                          int32_t* shift)
{
    // As a writer does it: base as it was loaded from its bytes, theirs as their store's bytes, mine as the
    // banks in hand.
    int32_t moved = 0;
    CByteBuffer baseBytes, theirBytes;
    CPresetBankList loaded;
    CError* error = serialize(base, baseBytes);
    if (!error) error = serialize(theirs, theirBytes);
    if (!error) error = read(baseBytes, loaded);
    if (error)
    {
        CError::release(error);
        return false;
    }
    CPresetBankList lender = mine;
    CPresetBankList merged;
    Lent lent;
    const auto stored = storedOf(keyOfBytes(baseBytes), loaded);
    // lender is a copy: nothing of it needs to be read back.
    if (!rebaseBytes(stored.get(), keysOf(lender), lender, theirBytes, merged, lent, nullptr, &moved)) return false;
    theirs = std::move(merged);
    if (shift) *shift = moved;
    return true;
}

int32_t CPresetStore::follow(const CPresetBankList& before, const CPresetBankList& after, int32_t index)
{
    return followOutline(outlineOf(before), outlineOf(after), index);
}

int32_t CPresetStore::follow(const CPtrArray<CAudioPreset>& before, const CPtrArray<CAudioPreset>& after,
                             int32_t index)
{
    return followOutline(outlineOf(before), outlineOf(after), index);
}

int32_t CPresetStore::follow(const SOutline& before, const CPresetBankList& after, int32_t index)
{
    return followOutline(before, outlineOf(after), index);
}

int32_t CPresetStore::follow(const SOutline& before, const CPtrArray<CAudioPreset>& after, int32_t index)
{
    return followOutline(before, outlineOf(after), index);
}

CPresetStore::SOutline CPresetStore::outline(const CPresetBankList& items)
{
    return outlineOf(items);
}

CPresetStore::SOutline CPresetStore::outline(const CPtrArray<CAudioPreset>& items)
{
    return outlineOf(items);
}

CAppData* CPresetStore::scope(bool global)
{
    return global ? CAppData::getGlobal() : CAppData::getLocal();
}

CError* CPresetStore::load(CAppData* scope, const CString& name, CPresetBankList& banks, bool reload, bool* loaded,
                           SWriter* writer, const std::function<void()>& replacing)
{
    if (loaded) *loaded = false;
    if (name.isEmpty() || !scope) return nullptr;
    CError* failure = nullptr;
    bool exceeded = false;
    SContentLimits limits = kLimits;
    limits.exceeded = &exceeded;
    // Not kept by the scope: read once and let go once the banks are built.
    bool fileRead = false;
    std::shared_ptr<const CByteBuffer> bytes =
        scope->readItemShared(name, kPresetStoreContainerId, reload, &failure, &limits, false, &fileRead);
    if (writer) writer->fileRead = fileRead;
    if (failure && exceeded)
    {
        // Announcing more than a store may hold: not shown, and never replaced.
        if (replacing) replacing();
        banks.clear();
        if (loaded) *loaded = true;
        if (writer) writer->overCapRead = true;
        return ULM_ERROR_PASS(failure, kUnit, name);
    }
    if (failure) return ULM_ERROR_PASS(failure, kUnit, name);
    if (!bytes || bytes->isEmpty()) return nullptr;
    if (loaded) *loaded = true;
    if (replacing) replacing();
    EReadState state = kStoreWhole;
    CError* error = read(*bytes, banks, &state);
    if (writer) writer->overCapRead = state == kStoreOverCap;
    if (writer && state != kStoreOverCap)
    {
        writer->base = storedOf(keyOfBytes(*bytes), banks);
        writer->damaged = state == kStoreDamaged;
    }
    if (error) return ULM_ERROR_PASS(error, kUnit, name);
    return nullptr;
}

CError* CPresetStore::save(CAppData* scope, const CString& name, const CPresetBankList& banks, const void* sender)
{
    if (name.isEmpty()) return nullptr;
    if (!scope) return noScope(name);
    CByteBuffer bytes;
    if (CError* error = serialize(banks, bytes)) return ULM_ERROR_PASS(error, kUnit, name);
    if (CError* error = scope->writeItem(name, bytes, sender, kPresetStoreContainerId, &kLimits))
        return ULM_ERROR_PASS(error, kUnit, name);
    return nullptr;
}

CError* CPresetStore::commit(CAppData* scope, const CString& name, CPresetBankList& banks, SWriter& writer,
                             const void* sender, const std::function<void()>& replacing)
{
    writer.refused = false;
    writer.overCap = false;
    writer.rebased = false;
    writer.shift = 0;
    writer.unsynced = false;
    if (name.isEmpty()) return nullptr;
    if (!scope) return noScope(name);
    // Banks past a cap are never written; this also bounds every copy made below. The store holds what this
    // writer last found in it, unless another one changed it since (then a rebase checks again).
    SHeld held;
    if (writer.base)
    {
        held.banks = writer.base->banks.size();
        for (const SStored::SBank& bank : writer.base->banks) held.presets += bank.presets.size();
    }
    if (CError* error = checkCaps(banks, writer.base ? &held : nullptr)) return ULM_ERROR_PASS(error, kUnit, name);
    CPresetBankList merged;
    // What merged took of this writer's banks, and what it let go of; given back and read back unless merged is
    // kept (whole: what was let go did read back).
    Lent lent;
    CSetAside aside;
    bool whole = true;
    const auto undo = [&] {
        giveBack(lent, merged, banks);
        whole = aside.restore(banks) && whole;
    };
    CError* reason = nullptr;
    bool exceeded = false;
    SContentLimits limits = kLimits;
    limits.exceeded = &exceeded;
    // The key of the bytes written.
    SKey written;
    auto update = [&](const CByteBuffer& current, CError* unreadable, CAppData::SItemContent& next) {
        if (unreadable && exceeded)
        {
            reason = ULM_ERROR(nullptr, kUnit, name, "@ulmstr_CPresetStore_commit_Announces %1", firstLine(unreadable));
        }
        // A container that does not read is kept aside by the write itself; content that breaks off is kept
        // here, before the store is replaced, so that the banks after the fault are not lost with it.
        else if (!unreadable && !current.isEmpty())
        {
            EReadState state = kStoreWhole;
            const SShape shape = shapeOf(current.data(), current.size());
            reason = verdict(shape, current.size(), state);
            if (state == kStoreDamaged)
            {
                CError::release(reason);
                CString kept;
                if ((reason = scope->keepDamagedCopy(name, &kept))) return false;
                if (!kept.isEmpty())
                {
                    CError* note = ULM_ERROR(nullptr, kUnit, name,
                                             "@ulmstr_CPresetStore_commit_DamagedKept The store '%1' did not read; it "
                                             "was kept as '%2' before it was rewritten.",
                                             name, kept);
                    CError::log(note);
                    CError::release(note);
                }
            }
            else if (state == kStoreWhole && !(writer.base && keyOfBytes(current) == writer.base->bytes))
            {
                // Another writer changed it: this change applies to what they left.
                if (replacing) replacing();
                const SHeld theirs{shape.banks, shape.presets};
                if (!rebaseBytes(writer.base.get(), keysOf(banks), banks, current, merged, lent, &aside,
                                 &writer.shift) ||
                    (reason = contentOf(merged, next, written, &theirs)))
                {
                    // Not applied here (or the two changes together would pass a cap).
                    undo();
                    writer.refused = true;
                    return false;
                }
                writer.rebased = true;
                return true;
            }
        }
        if (reason)
        {
            // Whole but over a cap, or announcing more than the caps: left as it is.
            writer.refused = true;
            writer.overCap = true;
            return false;
        }
        return (reason = contentOf(banks, next, written)) == nullptr;
    };
    bool wrote = false;
    CError* error = scope->updateItem(name, kPresetStoreContainerId, sender, &limits, update, &wrote);
    if (!error && reason)
        error = writer.overCap ? ULM_ERROR(reason, kUnit, name,
                                           "@ulmstr_CPresetStore_commit_OverCap The store '%1' holds more than a "
                                           "store may; it is left as it is and the change was not saved.",
                                           name)
                               : reason;
    else
        CError::release(reason);
    if (!error && writer.refused)
        error = ULM_ERROR(nullptr, kUnit, name,
                          "@ulmstr_CPresetStore_commit_Refused The store '%1' was changed elsewhere where this change "
                          "applies; the change was not saved.",
                          name);
    if (!wrote)
    {
        undo();
        writer.rebased = false;
        if (!whole)
        {
            // Banks with holes must never be saved: they become the store as it is now.
            CError* lost = ULM_ERROR(error, kUnit, name,
                                     "@ulmstr_CPresetStore_commit_NotRestored The change to the store '%1' was not "
                                     "saved and could not be kept; the banks were read again from the store.",
                                     name);
            bool loaded = false;
            CError* reloaded = load(scope, name, banks, true, &loaded, &writer);
            CError::release(reloaded);
            if (!loaded)
            {
                banks.clear();
                writer.base.reset();
            }
            return lost;
        }
        return error ? ULM_ERROR_PASS(error, kUnit, name) : nullptr;
    }
    // Written, even when only the folder's sync failed afterwards (the error says the change may not outlast a
    // crash): the banks and the base are what the store holds.
    if (writer.rebased) banks = std::move(merged);
    writer.base = storedOf(written, banks);
    writer.damaged = false;
    writer.unsynced = error != nullptr;
    return error ? ULM_ERROR_PASS(error, kUnit, name) : nullptr;
}

CString presetDisplayName(const CString& name)
{
    CString prefix, rest;
    name.splitAt(prefix, rest);
    return rest;
}

} // namespace ulm
