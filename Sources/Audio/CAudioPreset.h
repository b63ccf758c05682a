// Presets and banks: a preset is a named set of saved parameter values, one opaque block per parameter under
// the parameter's name relative to its registry; a bank is a named list of presets. Both travel as stream forms
// (host state, interface messages) and as compressed files or embedded resources ("aprs" and "abnk"
// containers).
//
// Preset form (u32 little-endian): name (stream string), entry count, then per entry in ascending code-point
// order of the keys: the key (stream string) and the block (u32 length, bytes).
// Bank form: name (stream string), preset count, then each preset in the preset form, in bank order.
//
// A read that fails leaves the preset or bank as it was: host state and files from outside may be damaged.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/CZipStream.h"

namespace ulm
{

class CError;
class CInputStream;
class COutputStream;

constexpr uint32_t kPresetContainerId = makeDataId("aprs");
// Largest content of a preset container taken from outside (host state, preset files): hundreds of times what a
// preset of every parameter takes, refused before anything inflates.
constexpr uint32_t kMaxPresetContent = 4u << 20;
constexpr uint32_t kBankContainerId = makeDataId("abnk");
// The most content a container of this id read by loadFile (and by the host state) holds: what its writers check.
constexpr uint32_t presetContentLimit(uint32_t containerId)
{
    return containerId == kPresetContainerId ? kMaxPresetContent : 0;
}

class CAudioPreset : public CPoolObject
{
public:
    // Entry key -> the parameter's saved block, in code-point order of the keys.
    using Entries = CMap<CString, CByteBuffer>;
    // Far more than a plug-in has parameters: an entry count read above it is refused before anything is read.
    static constexpr uint32_t kMaxEntryCount = 16384;

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset& other) = default;
    CAudioPreset& operator=(const CAudioPreset& other) = default;
    CAudioPreset(CAudioPreset&& other) noexcept = default;
    CAudioPreset& operator=(CAudioPreset&& other) noexcept = default;

    const CString& getName() const noexcept { return m_name; }
    void setName(const CString& name) { m_name = name; }

    Entries& entries() noexcept { return m_entries; }
    const Entries& entries() const noexcept { return m_entries; }
    int32_t getEntryCount() const noexcept { return int32_t(m_entries.count()); }
    // The block of key, added empty when absent.
    CByteBuffer& findOrAddEntry(const CString& key) { return m_entries[key]; }
    // The block of key, or null.
    const CByteBuffer* findEntry(const CString& key) const { return m_entries.findValue(key); }

    // Removes all entries; the name stays.
    void clear() noexcept { m_entries.clear(); }
    // Becomes a copy of other: name and every block.
    void assign(const CAudioPreset& other) { *this = other; }

    // Refuses, before anything is written, more entries than read takes.
    CError* write(COutputStream& out) const;
    // Replaces name and entries with the preset form read from in; a key given twice keeps its later block.
    CError* read(CInputStream& in);
    // The preset of an "aprs" container: the embedded resource of that name, else the file at that path.
    CError* loadFile(const CString& name);

    // True when the preset can be used with the routing available: mid/side pairs need mid/side, an active
    // side-chain or side-chain mute needs a side-chain.
    bool hasActiveRouting(bool midSideAvailable, bool sideChainAvailable) const;
    // Whether a saved one-value float block is active: mode 0 and 2 some element not 0, mode 1 some element not
    // its own index (elements rounded half away from zero). Unreadable blocks are not active.
    static bool isEntryActive(const CByteBuffer& block, int32_t mode);

private:
    friend class CAudioPresetBank;

    // Reads the form into this preset as it stands (a fresh one): what read does once it has a scratch preset.
    CError* readForm(CInputStream& in);

    CString m_name;
    Entries m_entries;
};

class CAudioPresetBank : public CPoolObject
{
public:
    // Far more than a bank holds programs: a preset count read above it is refused before anything is read.
    static constexpr uint32_t kMaxPresetCount = 4096;
    CAudioPresetBank() = default;
    CAudioPresetBank(const CAudioPresetBank& other) = default;
    CAudioPresetBank& operator=(const CAudioPresetBank& other) = default;

    const CString& getName() const noexcept { return m_name; }
    void setName(const CString& name) { m_name = name; }

    int32_t getPresetCount() const noexcept { return m_presets.count(); }
    // The preset at index i (0..count-1).
    CAudioPreset* getPreset(int32_t i) const noexcept { return m_presets[i]; }
    CPtrArray<CAudioPreset>& presets() noexcept { return m_presets; }
    const CPtrArray<CAudioPreset>& presets() const noexcept { return m_presets; }

    // Grows with empty presets (no name, no entries) or destroys presets from the end down to n; a negative n
    // counts as 0.
    void setPresetCount(int32_t n) { m_presets.setSize(n); }
    // Appends an empty preset and returns it.
    CAudioPreset* addPreset() { return m_presets.addNew(); }
    // Appends a copy of preset (name and all blocks), which may be one of this bank's, and returns it.
    CAudioPreset* addPresetCopy(const CAudioPreset& preset) { return m_presets.addNew(preset); }
    // Replaces the presets by copies of other's, in order; the name stays.
    void assign(const CAudioPresetBank& other);
    // Fills destination with this bank's name and copies of its presets ordered by comparePresetNames (presets
    // whose names are equal up to case end in no particular order). This bank is not changed; destination may be
    // this bank.
    void sortByName(CAudioPresetBank& destination) const;
    // Code-point order of the lower-case copies of the names: negative, 0 or positive.
    static int comparePresetNames(const CAudioPreset& a, const CAudioPreset& b);

    // Refuses, before anything is written, more presets than read takes.
    CError* write(COutputStream& out) const;
    // Replaces name and presets with the bank form read from in.
    CError* read(CInputStream& in);
    // The bank form a preset at a time: its head (name and preset count), then that many presets in the preset
    // form; write and read are these in turn.
    static CError* writeHead(COutputStream& out, const CString& name, uint32_t count);
    static CError* readHead(CInputStream& in, CString& name, uint32_t& count);
    // The bank of an "abnk" container: the embedded resource of that name, else the file at that path.
    CError* loadFile(const CString& name);

private:
    CError* readForm(CInputStream& in);

    CString m_name;
    CPtrArray<CAudioPreset> m_presets;
};

} // namespace ulm
