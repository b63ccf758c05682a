#include "Audio/CAudioPreset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CStream.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Audio/CAudioPreset";

// The least an entry (key string and block length) and a preset (name string and entry count) take in a stream.
constexpr uint32_t kMinItemBytes = 8;
// Counts from outside above the caps are refused before anything is read, so that a small compressed file cannot
// fill memory with millions of empty items.
constexpr uint32_t kMaxPresetEntries = CAudioPreset::kMaxEntryCount;
constexpr uint32_t kMaxBankPresets = CAudioPresetBank::kMaxPresetCount;
constexpr const char* kEntriesTooMany =
    "@ulmstr_CAudioPreset_write_CountTooLarge A preset of %1 entries cannot be stored (at most %2).";
constexpr const char* kPresetsTooMany =
    "@ulmstr_CAudioPresetBank_write_CountTooLarge A bank of %1 presets cannot be stored (at most %2).";

CError* pass(CError* error, const CString& context = emptyString())
{
    return error ? ULM_ERROR_PASS(error, kUnit, context) : nullptr;
}

// A count past its cap: refused by its reader (readCount), and by its writer before it writes anything.
CError* countPastCap(uint32_t n, uint32_t most, const char* tooLarge)
{
    if (n <= most) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(), tooLarge, CString::fromInt(n), CString::fromInt(most));
}

// A count read from data, refused before anything is sized for it when the bytes left cannot hold that many
// items, or when it is no i32.
CError* readCount(CInputStream& in, uint32_t& n, uint32_t most, const char* tooLarge, const char* beyondEnd)
{
    if (CError* error = in.readU32(n)) return pass(error);
    if (CError* error = countPastCap(n, most, tooLarge)) return error;
    const int64_t left = in.bytesLeft();
    if (left >= 0 && uint64_t(n) * kMinItemBytes > uint64_t(left))
        return ULM_ERROR(nullptr, kUnit, emptyString(), beyondEnd, CString::fromInt(n), CString::fromInt(left));
    return nullptr;
}

// The decompressed content of the container with this id in the named resource or file.
CError* readContainer(const CString& name, uint32_t id, CByteBuffer& content)
{
    CResourceReader reader;
    if (CError* error = reader.open(name)) return pass(error, name);
    if (CError* error = reader.readCompressedData(content, id, presetContentLimit(id))) return pass(error, name);
    return nullptr;
}

// Reads what a form reader puts into a scratch object from the content of the named container, and hands the
// scratch over to target only when all of it read.
template <class T>
CError* loadContainer(T& target, const CString& name, uint32_t id)
{
    CByteBuffer content;
    if (CError* error = readContainer(name, id, content)) return error;
    CMemoryReader reader(content);
    return pass(target.read(reader), name);
}

} // namespace

// ---- CAudioPreset

CError* CAudioPreset::write(COutputStream& out) const
{
    if (CError* error = countPastCap(m_entries.count(), kMaxPresetEntries, kEntriesTooMany)) return error;
    if (CError* error = out.writeString(m_name)) return pass(error);
    if (CError* error = out.writeU32(m_entries.count())) return pass(error);
    for (const auto& entry : m_entries)
    {
        if (CError* error = out.writeString(entry.key)) return pass(error);
        if (CError* error = out.writeBlock(entry.value)) return pass(error);
    }
    return nullptr;
}

CError* CAudioPreset::readForm(CInputStream& in)
{
    if (CError* error = in.readName(m_name)) return pass(error);
    uint32_t n = 0;
    if (CError* error = readCount(in, n, kMaxPresetEntries,
                                  "@ulmstr_CAudioPreset_read_CountTooLarge Entry count %1 too large (at most %2).",
                                  "@ulmstr_CAudioPreset_read_CountBeyondEnd Entry count %1 exceeds what the %2 "
                                  "bytes left in the stream can hold."))
        return error;
    CString key;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (CError* error = in.readString(key)) return pass(error);
        if (CError* error = in.readBlock(findOrAddEntry(key))) return pass(error);
    }
    return nullptr;
}

CError* CAudioPreset::read(CInputStream& in)
{
    CAudioPreset scratch;
    if (CError* error = scratch.readForm(in)) return error;
    *this = std::move(scratch);
    return nullptr;
}

CError* CAudioPreset::loadFile(const CString& name)
{
    return loadContainer(*this, name, kPresetContainerId);
}

bool CAudioPreset::isEntryActive(const CByteBuffer& block, int32_t mode)
{
    CMemoryReader in(block.data(), block.size());
    CString name;
    CAudioParamStorage values;
    values.reset(SAudioParamFormat{1, kParamDataFloat, 0, 0});
    if (CError* error = in.readString(name))
    {
        CError::release(error);
        return false;
    }
    if (CError* error = values.load(in))
    {
        CError::release(error);
        return false;
    }
    const int32_t n = values.groupCount() > 0 ? values.elementCount(0) : 0;
    const double* v = values.groupValues(0);
    for (int32_t i = 0; i < n; ++i)
    {
        const double rounded = std::round(v[i]);
        if ((mode == 0 || mode == 2) && rounded != 0.0) return true;
        if (mode == 1 && rounded != double(i)) return true;
    }
    return false;
}

bool CAudioPreset::hasActiveRouting(bool midSideAvailable, bool sideChainAvailable) const
{
    auto active = [this](const char* key, int32_t mode) {
        const CByteBuffer* block = findEntry(CString(key));
        return block && isEntryActive(*block, mode);
    };
    if (!midSideAvailable && active("ms-pairs", 0)) return false;
    if (sideChainAvailable) return true;
    return !active("sidechain", 1) && !active("sidechain-mute", 2);
}

// ---- CAudioPresetBank

void CAudioPresetBank::assign(const CAudioPresetBank& other)
{
    // Copied before the old presets go, so that a bank may be assigned to itself.
    CPtrArray<CAudioPreset> copies(other.m_presets);
    m_presets = std::move(copies);
}

int CAudioPresetBank::comparePresetNames(const CAudioPreset& a, const CAudioPreset& b)
{
    return CString::compare(a.getName().toLower(), b.getName().toLower());
}

void CAudioPresetBank::sortByName(CAudioPresetBank& destination) const
{
    // Each lower-case name made once rather than at every comparison.
    struct SKeyed
    {
        CString lower;
        const CAudioPreset* preset;
    };
    CArray<SKeyed> order;
    order.reserve(uint32_t(m_presets.count()));
    for (const CAudioPreset* preset : m_presets)
        order.add(SKeyed{preset->getName().toLower(), preset});
    std::sort(order.begin(), order.end(),
              [](const SKeyed& a, const SKeyed& b) { return CString::compare(a.lower, b.lower) < 0; });

    CPtrArray<CAudioPreset> copies;
    copies.reserve(uint32_t(order.count()));
    for (const SKeyed& keyed : order)
        copies.addNew(*keyed.preset);
    destination.m_name = m_name;
    destination.m_presets = std::move(copies);
}

CError* CAudioPresetBank::writeHead(COutputStream& out, const CString& name, uint32_t count)
{
    if (CError* error = countPastCap(count, kMaxBankPresets, kPresetsTooMany)) return error;
    if (CError* error = out.writeString(name)) return pass(error);
    if (CError* error = out.writeU32(count)) return pass(error);
    return nullptr;
}

CError* CAudioPresetBank::readHead(CInputStream& in, CString& name, uint32_t& count)
{
    if (CError* error = in.readName(name)) return pass(error);
    return readCount(in, count, kMaxBankPresets,
                     "@ulmstr_CAudioPresetBank_read_CountTooLarge Preset count %1 too large (at most %2).",
                     "@ulmstr_CAudioPresetBank_read_CountBeyondEnd Preset count %1 exceeds what the %2 bytes left "
                     "in the stream can hold.");
}

CError* CAudioPresetBank::write(COutputStream& out) const
{
    if (CError* error = writeHead(out, m_name, uint32_t(m_presets.count()))) return error;
    for (const CAudioPreset* preset : m_presets)
    {
        if (CError* error = preset->write(out)) return pass(error);
    }
    return nullptr;
}

CError* CAudioPresetBank::readForm(CInputStream& in)
{
    uint32_t n = 0;
    if (CError* error = readHead(in, m_name, n)) return error;
    // Presets are added as they arrive, so a count that the stream does not bear out sizes nothing.
    for (uint32_t i = 0; i < n; ++i)
    {
        if (CError* error = addPreset()->readForm(in)) return pass(error);
    }
    return nullptr;
}

CError* CAudioPresetBank::read(CInputStream& in)
{
    CAudioPresetBank scratch;
    if (CError* error = scratch.readForm(in)) return error;
    m_name = std::move(scratch.m_name);
    m_presets = std::move(scratch.m_presets);
    return nullptr;
}

CError* CAudioPresetBank::loadFile(const CString& name)
{
    return loadContainer(*this, name, kBankContainerId);
}

} // namespace ulm
