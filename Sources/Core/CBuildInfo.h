// Build information and the product's identity strings.
//
// The build information is a text of key=value pairs separated by ';' compiled into the module
// ("_build-arch-list", "_build-plat", "_bundle-id", "_is-release-version", "_plugin-format"); it is parsed once
// at load into a process-wide map.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CBuildInfo
{
public:
    using CInfoMap = CMap<CString, CString>;

    // Empties map and fills it from text (nothing for null). Pieces between ';' that are empty are skipped; in a
    // piece the key is the text before the first '=' and the value the text up to the next '=' (or empty);
    // a later key replaces an earlier one. Keys and values are kept as they stand.
    static void parse(CInfoMap& map, const char* text);

    // The process-wide map, filled at load. Built on first use; freed by its start-up row's teardown
    // (releaseGlobal), never at exit.
    static CInfoMap& global();
    static void releaseGlobal() noexcept;
    // The value of key in the process-wide map, or the empty text.
    static const CString& get(const char* key);
};

// The identity strings, in the order the start-up builds them.
enum class EIdentity : uint32_t
{
    Author,      // read by the command-line usage text
    Maker,       // "Ulmerin"
    Group,       // "Audio Plug-Ins"
    Product,     // "Brindlecrest 3"
    ProductName, // "Brindlecrest 3"
    Format,      // "VST3"
    Count
};

// The identity string; empty until the start-up has set it.
const CString& identityString(EIdentity which);
void setIdentityString(EIdentity which, const char* text);
// Empties every identity string and frees their table (teardown); a later set builds it again.
void clearIdentityStrings();

} // namespace ulm
