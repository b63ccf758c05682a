// Declarations of parameter filters in the shared description. A process definition holds them; the process
// asks each for a filter, resolves the names against its own path and owns the filter it initialised.
//
//     <audio:param-filter-slope src="comp-params.hislope" dst="hislope-gain"/>
//     <audio:param-filter-invert src="hislope-gain" dst="hislope-outgain" is-division="false"/>
//
// "src" and "dst" list parameter names relative to the process, separated by ","; names are taken as written
// (no blanks trimmed) and empty ones skipped.
#pragma once

#include "Audio/ParamFilters/CAudioParamFilterKinds.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamFilterDef : public CObject
{
public:
    // Reads the source and destination names; either list empty is an error.
    [[nodiscard]] CError* init() override;

    // A new filter of the definition's kind, not initialised; the caller owns it.
    virtual CAudioParamFilter* createFilter() const = 0;

    const CPtrArray<CString>& getSourceNames() const noexcept { return m_sourceNames; }
    const CPtrArray<CString>& getDestinationNames() const noexcept { return m_destinationNames; }

protected:
    CAudioParamFilterDef() = default;

private:
    CPtrArray<CString> m_sourceNames;
    CPtrArray<CString> m_destinationNames;
};

// The definition of one kind: its creator and the filter it makes.
template <class Kind>
class CAudioParamFilterKindDef : public CAudioParamFilterDef
{
public:
    static CObject* create() { return new CAudioParamFilterKindDef; }
    CAudioParamFilter* createFilter() const override { return new Kind; }
};

// "audio:param-filter-bypass-group-solo", "-bypass-ms", "-bypass-os", "-invert" and "-slope".
using CAudioParamFilterBypassGroupSoloDef = CAudioParamFilterKindDef<CAudioParamFilterBypassGroupSolo>;
using CAudioParamFilterBypassMSDef = CAudioParamFilterKindDef<CAudioParamFilterBypassMS>;
using CAudioParamFilterBypassOSDef = CAudioParamFilterKindDef<CAudioParamFilterBypassOS>;
using CAudioParamFilterInvertDef = CAudioParamFilterKindDef<CAudioParamFilterInvert>;
using CAudioParamFilterSlopeDef = CAudioParamFilterKindDef<CAudioParamFilterSlope>;

} // namespace ulm
