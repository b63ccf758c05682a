// The user-bank store: the banks that the preset controls keep in one application-data item ("alst"
// container). Its bytes are a u32 bank count, then that many banks in list order, each in the bank form of
// CAudioPresetBank (little-endian throughout). The preset manager writes stores; the preset lists and the quick
// selector only read them, and all of them load through here.
//
// Stores may have been written by another instance or damaged on disk: every count is checked against the bytes
// left and against kMaxBanks before anything is sized for it, and a store that breaks off keeps the banks read
// completely before the fault. Read from application data, a store past kMaxContentBytes, or announcing more
// than kMaxBanks in its first bytes, is refused before the rest inflates: it is damaged like any other that
// does not read.
//
// Other processes write the same store: a writer rebases its change onto what is on disk now (rebase), under
// the item's lock (CAppData::updateItem).
//
// Editor thread; the scopes lock themselves.
#pragma once

#include <cstdint>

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
    // Far more banks than a list a user scrolls through holds; a count from a file above it is refused before
    // any bank is made, so that a few kilobytes cannot fill memory with a million empty banks.
    static constexpr uint32_t kMaxBanks = 1024;
    // The most a store's content may hold: thousands of presets of every parameter, far below what the
    // editor could keep parsed several times over.
    static constexpr uint32_t kMaxContentBytes = 32u << 20;
    // The bounds above as application data reads the store item.
    static const SContentLimits kLimits;

    // Replaces banks by the store read from in. On an error banks holds the banks read completely before it.
    [[nodiscard]] static CError* read(CInputStream& in, CPresetBankList& banks);
    // Writes the store form of banks; the first error stops it (a part of a bank must never reach a store).
    // More than kMaxBanks banks are refused: no reader would take them.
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

    // The maker scope with global set, else the product scope; null before the scopes exist.
    static CAppData* scope(bool global);

    // Loads the item name of scope into banks. An empty name, a missing scope or an item without bytes leaves
    // banks as they are and returns no error; *loaded (when given) tells whether banks were replaced. reload
    // reads the file again instead of the scope's cache.
    [[nodiscard]] static CError* load(CAppData* scope, const CString& name, CPresetBankList& banks, bool reload,
                                      bool* loaded = nullptr);
    // What a writer keeps of the store between its saves, and what the last save did.
    struct SWriter
    {
        // The store's bytes as this writer last read or wrote them: its change is found against them.
        CByteBuffer base;
        // Bytes of the store that did not read when last loaded: kept as the item asideName before the store
        // is replaced (with a line in the log), then cleared.
        CByteBuffer damaged;
        CString asideName;
        // Outcome of the last commit.
        bool refused = false;
        bool rebased = false;
        int32_t shift = 0;
    };
    // Writes banks as the item name of scope as a read-modify-write under the item's lock: when the store on
    // disk is not writer.base any more, the change from base to banks is applied to it (rebase) and banks
    // become the result; when that cannot be done nothing is written, writer.refused is set and the error says
    // so. A store on disk that does not read is replaced by banks (kept aside first). On success writer.base
    // is what was written. The item's listeners are told, naming sender.
    [[nodiscard]] static CError* commit(CAppData* scope, const CString& name, CPresetBankList& banks,
                                        SWriter& writer, const void* sender);
    // Writes banks as the item name of scope, naming sender as the writer; the item's listeners are told. Nothing
    // is written when the banks do not serialise.
    [[nodiscard]] static CError* save(CAppData* scope, const CString& name, const CPresetBankList& banks,
                                      const void* sender);
};

// The name a preset list shows: the text after the first ':' (stored names carry the registry's id and ':'
// in front), the whole name when it has none.
CString presetDisplayName(const CString& name);

} // namespace ulm
