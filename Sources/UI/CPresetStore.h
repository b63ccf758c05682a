// The user-bank store: the banks that the preset controls keep in one application-data item ("alst"
// container). Its bytes are a u32 bank count, then that many banks in list order, each in the bank form of
// CAudioPresetBank (little-endian throughout). The preset manager writes stores; the preset lists and the quick
// selector only read them, and all of them load through here.
//
// Stores may have been written by another instance, by an older version or damaged on disk. A store is read in
// two passes: the first walks its bytes and builds nothing, checking every count against the bytes left and
// adding up its banks, presets and entries; only then are banks made, so what a store costs is bounded by the
// caps below, never by what its counts announce. A store is then one of:
//   whole      every bank reads, within every cap: all of it is built;
//   damaged    it breaks off: the whole banks before the fault are built (as far as they stay within the caps);
//              a writer replaces it, keeping the old file beside it first (CAppData::keepDamagedCopy);
//   over a cap it reads whole but holds more than a cap allows, or announces more banks or bytes than the caps
//              allow: nothing is built, and no writer replaces it (a save is refused), so that a store written
//              by another version is never lost for being large.
//
// Other processes write the same store: a writer rebases its change onto what is on disk now (rebase), under
// the item's lock (CAppData::updateItem).
//
// A store is never held whole beside the banks longer than it takes to build them or to decide a save: it is
// not cached, a writer keeps an outline of it (SStored), and a save compresses the banks into the file as it
// writes them out.
//
// Editor thread; the scopes lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CZipStream.h"

namespace ulm {

class CAppData;
class CError;
class CInputStream;
class COutputStream;

constexpr uint32_t kPresetStoreContainerId = makeDataId("alst");

using CPresetBankList = CPtrArray<CAudioPresetBank>;

class CPresetStore
{
public:
    // The least a bank takes in a store: its name's length and its preset count.
    static constexpr uint32_t kMinBankBytes = 8;
    // The caps of a store, far beyond a real one (100 banks of 20 presets of 60 entries are 2,000 presets and
    // 120,000 entries; a preset of this product has 29 entries in 3.5 KB). An entry costs 176 bytes in memory
    // however few it takes on disk, more with a key or a block past the inline room of a string or a buffer,
    // so what its banks take in memory is a cap of its own: with the content read beside them once, the worst
    // store within the caps is loaded and saved in less than 64 MB. The banks of real stores take about twice
    // their bytes on disk; the worst store of 1,024 presets in each of 16 banks, of 12 small entries each,
    // takes 34.5 MiB.
    static constexpr uint32_t kMaxBanks = 1024;
    static constexpr uint32_t kMaxPresets = 16384;
    static constexpr uint32_t kMaxEntries = 196608;
    static constexpr uint32_t kMaxContentBytes = 12u << 20;
    static constexpr uint64_t kMaxBankMemory = 36u << 20;
    // The bounds above as application data reads the store item: past the bytes, or announcing more banks than
    // the cap in its first bytes, the content is refused before the rest inflates (limits.exceeded set). Bytes
    // after the container make the item damaged, so that the next save keeps them.
    static const SContentLimits kLimits;

    enum EReadState
    {
        kStoreWhole,
        kStoreDamaged,
        kStoreOverCap
    };

    // Replaces banks by the store in data (see above); *state (when given) says which it was. An over-cap store
    // leaves banks empty; a damaged one the whole banks before the fault (all of them when bytes follow the
    // last). Both return an error that names the fault or the cap.
    [[nodiscard]] static CError* read(const uint8_t* data, uint32_t size, CPresetBankList& banks,
                                      EReadState* state = nullptr);
    [[nodiscard]] static CError* read(const CByteBuffer& bytes, CPresetBankList& banks, EReadState* state = nullptr);
    // The rest of in, which must tell how much is left.
    [[nodiscard]] static CError* read(CInputStream& in, CPresetBankList& banks, EReadState* state = nullptr);
    // Writes the store form of banks; the first error stops it (a part of a bank must never reach a store).
    // Banks past a cap are refused before anything is written: no reader would take them. The caps are those
    // above and those of one bank, one preset and one text (CAudioPresetBank, CAudioPreset, stream strings); what
    // banks take in memory is counted from their characters, as a reader counts what it builds.
    [[nodiscard]] static CError* write(COutputStream& out, const CPresetBankList& banks);
    // The store form of banks as an item's content, refused past kMaxContentBytes.
    [[nodiscard]] static CError* serialize(const CPresetBankList& banks, CByteBuffer& bytes);

    // Applies the change that turned base into mine to theirs, a store that another writer changed meanwhile.
    // The change is found as the one run of banks that differs (a command changes one bank, or adds or removes
    // one) and is applied where that run sits in theirs; a bank changed on both sides takes the change of its
    // name and of the one run of presets that differs here, when the bank and that run are still there.
    // Returns false, theirs untouched, when the change cannot be applied. *shift (when given) is how far the
    // changed banks moved in theirs from where they were in mine.
    static bool rebase(const CPresetBankList& base, const CPresetBankList& mine, CPresetBankList& theirs,
                       int32_t* shift = nullptr);

    // Where item index of before sits in after, a list that replaced it (the store read again, or a change
    // rebased onto another writer's): outside the one run that differs by its place; inside it the equal item,
    // else the only one there of the same name or of the same content (changed elsewhere in one of them).
    // -1 when it is gone or cannot be told apart from another: a request must never act on the wrong one.
    static int32_t follow(const CPresetBankList& before, const CPresetBankList& after, int32_t index);
    static int32_t follow(const CPtrArray<CAudioPreset>& before, const CPtrArray<CAudioPreset>& after,
                          int32_t index);

    // Banks and presets are compared by a 128-bit digest of their stream forms (with and without the name) and
    // their length: a list is compared without a copy of its bytes.
    struct SItemKey
    {
        uint64_t a = 0;
        uint64_t b = 0;
        uint64_t size = 0;
        bool operator==(const SItemKey&) const = default;
    };
    // What follow needs of a list: each item's keys and name, none of its data, so that the list can be let go
    // before the one that replaces it is built.
    struct SOutline
    {
        struct SItem
        {
            SItemKey key;
            SItemKey content; // without the name
            CString name;
        };
        std::vector<SItem> items;
        int32_t count() const noexcept { return int32_t(items.size()); }
    };
    static SOutline outline(const CPresetBankList& items);
    static SOutline outline(const CPtrArray<CAudioPreset>& items);
    static int32_t follow(const SOutline& before, const CPresetBankList& after, int32_t index);
    static int32_t follow(const SOutline& before, const CPtrArray<CAudioPreset>& after, int32_t index);

    // The maker scope with global set, else the product scope; null before the scopes exist.
    static CAppData* scope(bool global);

    // What a writer keeps of a store it read or wrote, without its bytes: their key, to tell whether the store
    // is still the one it had, and the key, name and preset keys of each bank a load of it shows, to find a
    // change made since and apply it to another writer's store.
    struct SStored
    {
        SItemKey bytes;
        struct SBank
        {
            SItemKey key;
            CString name;
            std::vector<SItemKey> presets;
        };
        std::vector<SBank> banks;
    };

    // What a writer keeps of the store between its saves, and what the last save did.
    struct SWriter
    {
        // The store as this writer last read or wrote it: its change is found against it.
        std::shared_ptr<const SStored> base;
        // The last load found the store damaged: the banks shown are those before the fault.
        bool damaged = false;
        // The last load found the store over a cap: no banks are shown, and no save replaces it.
        bool overCapRead = false;
        // The last load read the store's own file, as the scope opened it (a file, whatever its contents).
        bool fileRead = false;
        // A store the last load could not read that the next save keeps beside it under another name: a file
        // whose contents did not read. One over a cap, or what is no file, no save replaces.
        bool keptBySave() const noexcept { return fileRead && !overCapRead; }
        // Outcome of the last commit: refused (overCap: because the store on disk is over a cap), or applied
        // to another writer's store (rebased, its banks moved by shift).
        bool refused = false;
        bool overCap = false;
        bool rebased = false;
        int32_t shift = 0;
        // The store took the change but its folder's sync failed: the error says so, and the banks and base
        // are what the store holds.
        bool unsynced = false;
    };

    // Loads the item name of scope into banks. An empty name, a missing scope, an item without bytes or one
    // that does not read as a container leaves banks as they are (the last with an error); a store over a cap
    // empties them and returns the error that names the cap. *loaded (when given) tells whether banks were
    // replaced. The store is read from its file whatever reload says (a scope does not cache it). With writer
    // given, a load that replaced banks makes what it read the writer's base.
    // replacing (when given) runs just before banks are replaced, while they are still whole: a reader takes
    // what it needs of them then, and they go before the new ones are built.
    [[nodiscard]] static CError* load(CAppData* scope, const CString& name, CPresetBankList& banks, bool reload,
                                      bool* loaded = nullptr, SWriter* writer = nullptr,
                                      const std::function<void()>& replacing = nullptr);
    // Writes banks as the item name of scope as a read-modify-write under the item's lock: when the store on
    // disk is not writer.base any more, the change from base to banks is applied to it (rebase) and banks
    // become the result; when that cannot be done nothing is written, writer.refused is set and the error says
    // so. A store on disk that is damaged is replaced by banks, kept beside it first; one over a cap is never
    // replaced (writer.refused and writer.overCap set, the error names the cap). On success writer.base is what
    // was written; so it is, and banks are kept, when the store was replaced and only its folder's sync failed
    // (the error says the change may not outlast a crash). The item's listeners are told, naming sender. A rebase builds only the banks that differ from
    // this writer's: the others are taken from banks, and what of banks the result does not take is let go (kept
    // compressed) before it is built, so that the two are never held whole together. Banks are whole again when
    // it does not go through (should what was let go not read back, they are read again from the store).
    // replacing (when given) runs before a rebase takes banks apart, while they are whole.
    [[nodiscard]] static CError* commit(CAppData* scope, const CString& name, CPresetBankList& banks,
                                        SWriter& writer, const void* sender,
                                        const std::function<void()>& replacing = nullptr);
    // Writes banks as the item name of scope, naming sender as the writer; the item's listeners are told. Nothing
    // is written when the banks do not serialise.
    [[nodiscard]] static CError* save(CAppData* scope, const CString& name, const CPresetBankList& banks,
                                      const void* sender);
};

// The name a preset list shows: the text after the first ':' (stored names carry the registry's id and ':'
// in front), the whole name when it has none.
CString presetDisplayName(const CString& name);

} // namespace ulm
