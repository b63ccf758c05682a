// The user-bank store: the banks that the preset controls keep in one application-data item ("alst"
// container). Its bytes are a u32 bank count, then that many banks in list order, each in the bank form of
// CAudioPresetBank (little-endian throughout). The preset manager writes stores; the preset lists and the quick
// selector only read them, and all of them load through here.
//
// Stores may have been written by another instance or damaged on disk: every count is checked against the bytes
// left before anything is sized for it, and a store that breaks off keeps the banks read completely before the
// fault.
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

    // Replaces banks by the store read from in. On an error banks holds the banks read completely before it.
    [[nodiscard]] static CError* read(CInputStream& in, CPresetBankList& banks);
    // Writes the store form of banks; the first error stops it (a part of a bank must never reach a store).
    [[nodiscard]] static CError* write(COutputStream& out, const CPresetBankList& banks);

    // The maker scope with global set, else the product scope; null before the scopes exist.
    static CAppData* scope(bool global);

    // Loads the item name of scope into banks. An empty name, a missing scope or an item without bytes leaves
    // banks as they are and returns no error; *loaded (when given) tells whether banks were replaced. reload
    // reads the file again instead of the scope's cache.
    [[nodiscard]] static CError* load(CAppData* scope, const CString& name, CPresetBankList& banks, bool reload,
                                      bool* loaded = nullptr);
    // Writes banks as the item name of scope, naming sender as the writer; the item's listeners are told. Nothing
    // is written when the banks do not serialise.
    [[nodiscard]] static CError* save(CAppData* scope, const CString& name, const CPresetBankList& banks,
                                      const void* sender);
};

// The name a preset list shows: the text after the first ':' (stored names carry the registry's id and ':'
// in front), the whole name when it has none.
CString presetDisplayName(const CString& name);

} // namespace ulm
