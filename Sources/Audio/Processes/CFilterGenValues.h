// What the filter modules share: the generator array named by the definition's "gen-array" and the generator
// values, the module's linked values other than its own ones, by name.
#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/Filters/CAudioFilterGen.h"

namespace ulm {

struct SFilterGenValues
{
    CMap<CString, int32_t> names; // name -> position
    CArray<const CAudioParamStorage*, 8> slots; // by position
    uint8_t changed = 0; // the changed-table entry of every generator value; the module compares values instead

    // True when every value set has its format.
    bool allFormatted() const noexcept;
    // The values of the module's group and element (plus elementOffset), by position.
    void read(const CAudioModule& module, CArray<double, 8>& out, uint32_t elementOffset = 0) const;
};

// Resolves "gen-array" of the module's definition (an empty or unresolved reference is logged, with "The
// 'gen-array' '<path>' not found." and the owner's name, and gives null), then binds the generator values of
// the definition's allocations in ascending index, skipping the module's own names (ownNames, ownCount). Runs
// once per module, at its first init.
CAudioFilterGenArray* resolveFilterGenArray(CAudioModule& module, SFilterGenValues& values,
                                            const char* const* ownNames, int32_t ownCount);

} // namespace ulm
